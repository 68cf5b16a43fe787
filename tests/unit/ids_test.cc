// Owner and group resolution: names first, then numbers; bad ones end the run.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "error.h"
#include "harness.h"
#include "command-line.h"

namespace {

struct Outcome {
  int status = -1;      // exit status of the child
  std::string err;      // its standard error
  long long owner = 0;  // owner_id and group_id as the child saw them
  long long group = 0;
};

// get_ids may end the process, so it runs in a child, which prints the two
// results on standard output.
Outcome resolve(const char *owner, const char *group) {
  th::RunResult r = th::run_in_child([&] {
    owner_name = owner ? strdup(owner) : nullptr;
    group_name = group ? strdup(group) : nullptr;
    get_ids();
    printf("%lld %lld", (long long)owner_id, (long long)group_id);
    return 0;
  });
  EXPECT_EQ(r.signal, 0);
  Outcome o;
  o.status = r.status;
  o.err = r.err;
  if (o.status == 0) {
    EXPECT_EQ(sscanf(r.out.c_str(), "%lld %lld", &o.owner, &o.group), 2) << r.out;
  }
  return o;
}

const long long kUnchanged = (uid_t)-1;

TEST(GetIds, NeitherGivenLeavesBothUnchanged) {
  Outcome o = resolve(nullptr, nullptr);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.owner, kUnchanged);
  EXPECT_EQ(o.group, kUnchanged);
}

TEST(GetIds, NamesFromTheDatabases) {
  struct passwd *daemon_pw = getpwnam("daemon");
  struct group *daemon_gr = getgrnam("daemon");
  ASSERT_NE(daemon_pw, nullptr);
  ASSERT_NE(daemon_gr, nullptr);

  Outcome root = resolve("root", nullptr);
  EXPECT_EQ(root.status, 0);
  EXPECT_EQ(root.owner, 0);
  EXPECT_EQ(root.group, kUnchanged);

  Outcome both = resolve("daemon", "daemon");
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.owner, (long long)daemon_pw->pw_uid);
  EXPECT_EQ(both.group, (long long)daemon_gr->gr_gid);

  Outcome group_only = resolve(nullptr, "root");
  EXPECT_EQ(group_only.status, 0);
  EXPECT_EQ(group_only.owner, kUnchanged);
  EXPECT_EQ(group_only.group, 0);
}

TEST(GetIds, NumbersWhenNoNameMatches) {
  struct Row {
    const char *arg;
    long long id;
  } rows[] = {
      {"0x10", 16},
      {"010", 8},
      {"+7", 7},
      {" 42", 42},
      {"0", 0},
      {"54321", 54321},
      {"4294967294", 4294967294LL},
  };
  for (const Row &r : rows) {
    Outcome o = resolve(r.arg, r.arg);
    EXPECT_EQ(o.status, 0) << r.arg << ": " << o.err;
    EXPECT_EQ(o.err, "") << r.arg;
    EXPECT_EQ(o.owner, r.id) << r.arg;
    EXPECT_EQ(o.group, r.id) << r.arg;
  }
}

TEST(GetIds, BadOwnerOrGroupEndsTheRun) {
  const char *bad[] = {
      "-5",                          // negative
      "",                            // no name, no digits
      "no-such-user-or-group",       // unknown name, not a number
      "4294967296",                  // one above the type's range
      "99999999999999999999999999",  // overflows the parser
      " -1",
      // Text after the number.
      "5k",
      "1e3",
      "12abc",
      "7 ",
      // The number that means "unchanged", in any base.
      "4294967295",
      "0xffffffff",
      "037777777777",
  };
  for (const char *arg : bad) {
    Outcome user = resolve(arg, nullptr);
    EXPECT_EQ(user.status, 1) << arg;
    EXPECT_EQ(user.err, std::string("plaze: invalid user '") + arg + "'\n");

    Outcome group = resolve(nullptr, arg);
    EXPECT_EQ(group.status, 1) << arg;
    EXPECT_EQ(group.err, std::string("plaze: invalid group '") + arg + "'\n");
  }
}

TEST(GetIds, OwnerIsResolvedFirst) {
  Outcome o = resolve("no-such-user-xyz", "no-such-group-xyz");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "plaze: invalid user 'no-such-user-xyz'\n");

  Outcome good_owner = resolve("root", "no-such-group-xyz");
  EXPECT_EQ(good_owner.status, 1);
  EXPECT_EQ(good_owner.err, "plaze: invalid group 'no-such-group-xyz'\n");
}

}  // namespace
