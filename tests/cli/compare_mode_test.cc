// Compare mode (-C) through the binary: when a destination is left alone,
// each reason to copy, and the option checks.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

class CompareCli : public th::CliTest {
 protected:
  // A destination that already is what "plaze -C src dst" would make,
  // with an old modification time that any copy would change.
  void matching_pair() {
    th::write_file(path("src"), "contents\n", 0644);
    th::write_file(path("dst"), "contents\n", 0755);
    ASSERT_EQ(chmod(path("dst").c_str(), 0755), 0);
    th::set_times(path("dst"), old, old);
  }
  bool untouched(const std::string &name) {
    struct timespec m = th::mtime_of(name);
    return m.tv_sec == old.tv_sec && m.tv_nsec == old.tv_nsec;
  }
  const struct timespec old = {946684800, 123456789};  // 2000-01-01
};

TEST_F(CompareCli, MatchingDestinationIsLeftAlone) {
  matching_pair();
  // Any change of the inode, even setting the mode it already has, would
  // move the change time past this.
  usleep(20000);
  struct stat before = th::lstat_of(path("dst"));
  auto r = run({"-v", "-C", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "left 'dst' unchanged\n");
  EXPECT_EQ(r.err, "");
  struct stat after = th::lstat_of(path("dst"));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(untouched(path("dst")));
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << "the change time moved";
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "the change time moved";
  EXPECT_EQ(th::mode_of(path("dst")), 0755u);
}

TEST_F(CompareCli, MatchingWithExplicitModeOwnerAndGroup) {
  TH_REQUIRE_ROOT();
  matching_pair();
  ASSERT_EQ(chown(path("dst").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("dst").c_str(), 0640), 0);
  th::set_times(path("dst"), old, old);
  usleep(20000);
  struct stat before = th::lstat_of(path("dst"));
  auto r = run({"-C", "-m", "640", "-o", "65534", "-g", "65534", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(untouched(path("dst")));
  struct stat after = th::lstat_of(path("dst"));
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec) << "the change time moved";
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "the change time moved";
}

TEST_F(CompareCli, EachReasonToCopy) {
  struct Row {
    const char *what;
    std::function<void()> setup;
    std::vector<std::string> options;
  } rows[] = {
      {"destination missing", [&] { unlink(path("dst").c_str()); }, {}},
      {"contents differ",
       [&] {
         th::write_file(path("dst"), "Contents\n");
         chmod(path("dst").c_str(), 0755);
       },
       {}},
      {"sizes differ",
       [&] {
         th::write_file(path("dst"), "contents!\n");
         chmod(path("dst").c_str(), 0755);
       },
       {}},
      {"destination mode differs", [&] { chmod(path("dst").c_str(), 0644); }, {}},
      {"requested mode differs", [] {}, {"-m", "700"}},
      {"destination is a symlink",
       [&] {
         rename(path("dst").c_str(), path("real").c_str());
         symlink("real", path("dst").c_str());
       },
       {}},
  };
  for (auto &row : rows) {
    th::sh("rm -rf '" + root + "'/*");
    matching_pair();
    row.setup();
    if (th::exists(path("dst"))) th::set_times(path("dst"), old, old);
    std::vector<std::string> args = row.options;
    for (const char *a : {"-C", "src", "dst"}) args.push_back(a);
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << row.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.what;
    EXPECT_EQ(th::type_of(path("dst")), static_cast<mode_t>(S_IFREG)) << row.what;
    EXPECT_EQ(th::read_file(path("dst")), "contents\n") << row.what;
    EXPECT_FALSE(untouched(path("dst"))) << row.what;
  }
}

// A source given as a symbolic link is found as the copy finds it: through
// the link, which the shared-directory rule allows here (the tree is only
// ours to write).  An identical file behind it leaves the destination alone,
// a different one is copied.
TEST_F(CompareCli, SourceGivenAsALinkIsFollowedAsTheCopyFollowsIt) {
  matching_pair();
  th::set_times(path("dst"), old, old);
  ASSERT_EQ(rename(path("src").c_str(), path("real").c_str()), 0);
  ASSERT_EQ(symlink("real", path("src").c_str()), 0);
  auto r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(untouched(path("dst")));

  th::write_file(path("real"), "Contents\n");
  r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("dst")), "Contents\n");
  EXPECT_FALSE(untouched(path("dst")));
}

// Access that a plain install would take away is a difference: an access
// list entry for another user, file capabilities, an extended attribute.
// The copy puts the file back in the state the options ask for.
TEST_F(CompareCli, AccessThatAnInstallWouldRemove) {
  TH_REQUIRE_ROOT();
  struct Row {
    const char *what;
    std::string setup;  // shell commands on dst
    std::string check;  // shell command whose output must be empty afterwards
  } rows[] = {
      {"access list entry for another user", "setfacl -m u:65534:rw dst && chmod 640 dst",
       "getfacl -cs dst"},
      {"file capabilities", "setcap cap_sys_admin+ep dst", "getcap dst"},
      {"extended attribute",
       "setfattr -n user.note -v x dst 2>/dev/null || "
       "python3 -c \"import os; os.setxattr('dst', 'user.note', b'x')\"",
       "python3 -c \"import os; print(*os.listxattr('dst'))\" | grep -v '^$' || true"},
  };
  for (auto &row : rows) {
    SCOPED_TRACE(row.what);
    th::write_file(path("src"), "contents\n", 0644);
    ASSERT_EQ(run({"-m", "640", "src", "dst"}).status, 0);
    th::sh("cd '" + root + "' && " + row.setup);
    ASSERT_EQ(th::mode_of(path("dst")), 0640u);
    th::set_times(path("dst"), old, old);
    ASSERT_NE(th::sh("cd '" + root + "' && " + row.check).out, "");

    auto r = run({"-C", "-m", "640", "src", "dst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(untouched(path("dst")));
    EXPECT_EQ(th::mode_of(path("dst")), 0640u);
    EXPECT_EQ(th::sh("cd '" + root + "' && " + row.check).out, "");
    EXPECT_EQ(th::read_file(path("dst")), "contents\n");
    // Nobody but the owner can read the file now.
    auto reader = th::run_in_child(
        [&] {
          int fd = open(path("dst").c_str(), O_RDONLY);
          return fd < 0 && errno == EACCES ? 0 : 1;
        },
        {.unprivileged = true});
    EXPECT_EQ(reader.status, 0) << "user 65534 can still read the file";
  }
}

TEST_F(CompareCli, DestinationOfAnotherOwnerIsCopied) {
  TH_REQUIRE_ROOT();
  matching_pair();
  ASSERT_EQ(chown(path("dst").c_str(), 65534, 0), 0);
  ASSERT_EQ(chmod(path("dst").c_str(), 0755), 0);
  th::set_times(path("dst"), old, old);
  auto r = run({"-C", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(untouched(path("dst")));
  EXPECT_EQ(th::owner_of(path("dst")), 0u);
}

TEST_F(CompareCli, SpecialModeWarnsAndAlwaysCopies) {
  matching_pair();
  ASSERT_EQ(chmod(path("dst").c_str(), 04755), 0);
  th::set_times(path("dst"), old, old);
  auto r = run({"-C", "-m", "4755", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "plaze: the --compare (-C) option is ignored when you specify a mode with "
            "non-permission bits\n");
  EXPECT_FALSE(untouched(path("dst")));
  EXPECT_EQ(th::mode_of(path("dst")), 04755u);
}

TEST_F(CompareCli, MutuallyExclusiveOptions) {
  struct Row {
    const char *option;
    const char *message;
  } rows[] = {
      {"-p", "plaze: options --compare (-C) and --preserve-timestamps are mutually exclusive\n"},
      {"-s", "plaze: options --compare (-C) and --strip are mutually exclusive\n"},
  };
  for (auto &row : rows) {
    matching_pair();
    th::write_file(path("dst"), "other\n", 0755);
    auto r = run({"-C", row.option, "src", "dst"});
    EXPECT_EQ(r.status, 1) << row.option;
    EXPECT_EQ(r.out, "") << row.option;
    EXPECT_EQ(r.err, std::string(row.message) + "Try 'plaze --help' for more information.\n")
        << row.option;
    EXPECT_EQ(th::read_file(path("dst")), "other\n") << row.option;
  }
}

}  // namespace
