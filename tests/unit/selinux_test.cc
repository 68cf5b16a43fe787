// The security-context routines, against an in-memory security module
// (this machine's kernel runs none), and the real layer's answers here.
#include "selinux.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "fake_se_layer.h"
#include "harness.h"
#include "se-layer.h"

namespace {

// Each test sets the module's answers through fake.st (policy, enabled, the errno values to fail
// with), calls a routine, and reads back from the same record what that routine did: the call log,
// the labels and the creation context.
class SelinuxTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    // Expected warnings begin with this name.
    set_program_name("plaze");
  }
  // Runs after each test's body, so a context that an error path fails to free makes the test fail
  // even when its own expectations held.
  void TearDown() override {
    // Every context handed out was given back.
    EXPECT_EQ(0, fake.st.outstanding);
    th::TempDir::TearDown();
  }
  // setdefaultfilecon with standard error captured.
  std::string setdefault(const std::string &file) {
    // Only the text is handed back, so an empty string is how the tests say that nothing was
    // reported.
    testing::internal::CaptureStderr();
    setdefaultfilecon(file.c_str());
    return testing::internal::GetCapturedStderr();
  }
  fake_se::Scoped fake;
};

TEST_F(SelinuxTest, SetDefaultGivesThePolicyContext) {
  std::string f = path("f"), l = path("l");
  th::write_file(f, "x", 0640);
  ASSERT_EQ(0, symlink("f", l.c_str()));
  // The link and its target get different contexts, so a routine that followed l would show up as
  // a wrong label.
  fake.st.policy[f] = "u:r:file_t";
  fake.st.policy[l] = "u:r:link_t";

  // The log below gives the mode passed to each lookup in octal: 0100640 is a regular file with
  // 0640, and 0120777 is a symbolic link. A status taken through the link would have logged
  // 0100640 for l as well.
  EXPECT_EQ("", setdefault(f));
  EXPECT_EQ("", setdefault(l));
  // The link itself is labelled, with the type of the link.
  EXPECT_EQ((std::vector<std::string>{
                "matchpathcon " + f + " 0100640", "lsetfilecon " + f + " u:r:file_t",
                "matchpathcon " + l + " 0120777", "lsetfilecon " + l + " u:r:link_t"}),
            fake.st.calls);
  EXPECT_EQ("u:r:file_t", fake.st.labels[f]);
  EXPECT_EQ("u:r:link_t", fake.st.labels[l]);
}

TEST_F(SelinuxTest, SetDefaultDoesNothingWhereItHasNothingToDo) {
  std::string f = path("f"), none = path("none");
  th::write_file(f, "x");
  th::write_file(none, "x");
  // This entry matches the path but says it has no context. f gets no entry at all, so the rows
  // cover both ways of finding nothing.
  fake.st.policy[none] = "<<none>>";
  // calls is the whole log expected for the row. An empty one means the routine stops before the
  // policy lookup; the last two rows get as far as the lookup but set no label.
  struct Row {
    const char *what;
    std::string file;
    int enabled;
    std::vector<std::string> calls;
  } rows[] = {
      {"facility inactive", f, 0, {}},
      {"missing file", path("missing"), 1, {}},
      {"no policy entry", f, 1, {"matchpathcon " + f + " 0100644"}},
      {"policy says none", none, 1, {"matchpathcon " + none + " 0100644"}},
  };
  for (const Row &r : rows) {
    // The fake lasts for all rows, so the log is emptied and enabled is set each time; otherwise
    // the inactive first row would silence the others. labels needs no reset because every row
    // must leave it empty.
    fake.st.calls.clear();
    fake.st.enabled = r.enabled != 0;
    EXPECT_EQ("", setdefault(r.file)) << r.what;
    EXPECT_EQ(r.calls, fake.st.calls) << r.what;
    EXPECT_TRUE(fake.st.labels.empty()) << r.what;
    EXPECT_EQ(0, fake.st.outstanding) << r.what;
  }
}

TEST_F(SelinuxTest, SetDefaultWarnsUnlessUnsupported) {
  // The name and the context are quoted like every name.
  std::string f = path("a b:c");
  th::write_file(f, "x");
  fake.st.policy[f] = "u:r:t";
  // The lookup succeeds and only setting the label fails, so the errno given here decides whether
  // a warning is printed.
  fake.st.lsetfilecon_errno = EPERM;
  EXPECT_EQ(
      "plaze: warning: '" + f + "': failed to change context to 'u:r:t': Operation not permitted\n",
      setdefault(f));
  // Same name, context and failing call with another errno: this one is passed over in silence.
  fake.st.lsetfilecon_errno = ENOTSUP;
  EXPECT_EQ("", setdefault(f));
  EXPECT_TRUE(fake.st.labels.empty());
}

TEST_F(SelinuxTest, DefaultconSetsTheCreationContext) {
  // The file is never created. The type and permissions for the lookup come from the mode
  // argument, which is why the log shows 0100600.
  std::string f = path("new");
  fake.st.policy[f] = "u:r:new_t";
  EXPECT_EQ(0, defaultcon(f.c_str(), S_IFREG | 0600));
  // value_or gives a readable text to compare when no creation context was set, instead of reading
  // an empty optional.
  EXPECT_EQ("u:r:new_t", fake.st.fscreate.value_or("(default)"));
  EXPECT_EQ(
      (std::vector<std::string>{"matchpathcon " + f + " 0100600", "setfscreatecon u:r:new_t"}),
      fake.st.calls);
}

TEST_F(SelinuxTest, DefaultconFailures) {
  std::string f = path("new"), none = path("none"), bad = path("bad");
  fake.st.policy[f] = "u:r:new_t";
  fake.st.policy[none] = "<<none>>";
  fake.st.policy[bad] = "u:r:bad_t";
  // The policy does have an entry for bad, so its row fails because of the context itself and not
  // for want of one.
  fake.st.rejected.insert("u:r:bad_t");
  // err is the errno expected along with the -1 result, and a matchpathcon_errno of 0 leaves the
  // lookup to the policy entries above.
  struct Row {
    const char *what;
    std::string name;
    int matchpathcon_errno;
    bool enabled;
    int err;
  } rows[] = {
      // No entry for the path reads as "no data", which the engine ignores.
      {"no policy entry", path("other"), 0, true, ENODATA},
      {"policy says none", none, 0, true, ENODATA},
      {"context refused", bad, 0, true, EINVAL},
      {"lookup fails", f, EACCES, true, EACCES},
      {"facility inactive", f, 0, false, ENOTSUP},
  };
  for (const Row &r : rows) {
    // Both settings are written for every row, so the EACCES of the fourth row does not reach the
    // fifth, which must fail with ENOTSUP.
    fake.st.matchpathcon_errno = r.matchpathcon_errno;
    fake.st.enabled = r.enabled;
    // Cleared so that a value left by the row before cannot satisfy the check; the first two rows
    // both expect ENODATA.
    errno = 0;
    EXPECT_EQ(-1, defaultcon(r.name.c_str(), S_IFREG | 0644)) << r.what;
    EXPECT_EQ(r.err, errno) << r.what;
    EXPECT_FALSE(fake.st.fscreate.has_value()) << r.what;
  }
}

TEST_F(SelinuxTest, RestoreconGivesThePolicyContext) {
  std::string f = path("f");
  th::write_file(f, "x", 0600);
  fake.st.policy[f] = "u:r:f_t";
  // A decoy: without the preserve argument the creation context must be ignored, and the log must
  // hold no getfscreatecon.
  fake.st.fscreate = "u:r:src_t";
  EXPECT_TRUE(restorecon(f.c_str(), false, false));
  EXPECT_EQ("u:r:f_t", fake.st.labels[f]);
  EXPECT_EQ(
      (std::vector<std::string>{"matchpathcon " + f + " 0100600", "lsetfilecon " + f + " u:r:f_t"}),
      fake.st.calls);
}

TEST_F(SelinuxTest, RestoreconPreserveAppliesTheCreationContext) {
  std::string f = path("f");
  th::write_file(f, "x");
  // The decoy the other way round: the policy has an entry for f, but when preserving it must be
  // neither looked up nor applied.
  fake.st.policy[f] = "u:r:f_t";
  fake.st.fscreate = "u:r:src_t";
  EXPECT_TRUE(restorecon(f.c_str(), false, true));
  EXPECT_EQ("u:r:src_t", fake.st.labels[f]);
  EXPECT_EQ((std::vector<std::string>{"getfscreatecon", "lsetfilecon " + f + " u:r:src_t"}),
            fake.st.calls);

  // With the default creation context there is nothing to apply.
  fake.st.fscreate.reset();
  // The first call left a label on f, which would hide whether the second one set anything.
  fake.st.labels.clear();
  errno = 0;
  // The policy entry for f is still there, so this also shows that preserving does not fall back
  // to the policy.
  EXPECT_FALSE(restorecon(f.c_str(), false, true));
  EXPECT_EQ(ENODATA, errno);
  EXPECT_TRUE(fake.st.labels.empty());
}

TEST_F(SelinuxTest, RestoreconFailures) {
  std::string f = path("f"), none = path("none");
  th::write_file(f, "x");
  th::write_file(none, "x");
  fake.st.policy[none] = "<<none>>";
  // These are cases that setdefaultfilecon passes over quietly; restorecon returns false for them
  // and leaves the reason in errno.
  struct Row {
    const char *what;
    std::string name;
    int lset_errno;
    bool enabled;
    int err;
  } rows[] = {
      {"missing file", path("missing"), 0, true, ENOENT},
      {"no policy entry", f, 0, true, ENODATA},
      {"policy says none", none, 0, true, ENODATA},
      {"facility inactive", f, 0, false, ENOTSUP},
  };
  for (const Row &r : rows) {
    fake.st.enabled = r.enabled;
    errno = 0;
    EXPECT_FALSE(restorecon(r.name.c_str(), false, false)) << r.what;
    EXPECT_EQ(r.err, errno) << r.what;
  }
  // The last row switched the facility off, and f had no entry so far. With both in place the call
  // gets as far as setting the label, where EROFS stops it.
  fake.st.enabled = true;
  fake.st.policy[f] = "u:r:f_t";
  fake.st.lsetfilecon_errno = EROFS;
  errno = 0;
  EXPECT_FALSE(restorecon(f.c_str(), false, false));
  EXPECT_EQ(EROFS, errno);
  EXPECT_TRUE(fake.st.labels.empty());
}

TEST_F(SelinuxTest, RestoreconRecursesWithoutFollowingLinks) {
  th::make_dirs(path("d/sub"));
  th::make_dirs(path("outside"));
  th::write_file(path("d/a"), "a");
  th::write_file(path("d/sub/b"), "b");
  th::write_file(path("outside/x"), "x");
  // The target is resolved from inside d, so the link leads to the outside directory next to it.
  ASSERT_EQ(0, symlink("../outside", path("d/link").c_str()));
  // outside and outside/x get entries although they must stay unlabelled: if the walk went through
  // d/link, they would appear in the label map and break the exact comparison.
  for (const char *n : {"d", "d/sub", "d/sub/b", "d/link", "outside", "outside/x"})
    fake.st.policy[path(n)] = std::string("u:r:") + n;

  // d/a has no policy entry: the walk goes on and reports that failure.
  errno = 0;
  EXPECT_FALSE(restorecon(path("d").c_str(), true, false));
  EXPECT_EQ(ENODATA, errno);
  std::map<std::string, std::string> expected = {
      {path("d"), "u:r:d"},
      {path("d/sub"), "u:r:d/sub"},
      {path("d/sub/b"), "u:r:d/sub/b"},
      {path("d/link"), "u:r:d/link"},
  };
  EXPECT_EQ(expected, fake.st.labels);

  fake.st.policy[path("d/a")] = "u:r:d/a";
  // Emptied so that the next comparison proves the whole tree was labelled again, not just d/a
  // added.
  fake.st.labels.clear();
  EXPECT_TRUE(restorecon(path("d").c_str(), true, false));
  expected[path("d/a")] = "u:r:d/a";
  EXPECT_EQ(expected, fake.st.labels);

  // Without recursion only the directory itself.
  fake.st.labels.clear();
  EXPECT_TRUE(restorecon(path("d").c_str(), false, false));
  EXPECT_EQ((std::map<std::string, std::string>{{path("d"), "u:r:d"}}), fake.st.labels);
}

// A directory that fails its own step and then cannot be read: the result
// still reports the first failure, not the later one.
TEST_F(SelinuxTest, RestoreconReportsTheFirstFailureOfAnUnreadableDirectory) {
  TH_REQUIRE_ROOT();
  // No policy entry is given for d, so its own step fails with ENODATA before its contents are
  // read.
  th::make_dirs(path("d"));
  th::chown_tree(path("d"));
  // Write and search without read: the owner cannot list the directory, which gives the later
  // EACCES. Root would not be stopped by these bits, hence the unprivileged child.
  ASSERT_EQ(0, chmod(path("d").c_str(), 0300));
  std::string d = path("d");
  auto r = th::run_in_child(
      [&] {
        errno = 0;
        if (restorecon(d.c_str(), true, false)) return 1;
        // The exit status tells the cases apart: 0 when the first failure was kept, 2 when EACCES
        // replaced it, 3 for another errno.
        return errno == ENODATA ? 0 : errno == EACCES ? 2 : 3;
      },
      {.unprivileged = true});
  EXPECT_EQ(0, r.status);
}

// Linux gives ENOTSUP and EOPNOTSUPP the same value, though POSIX allows them to differ. An errno
// of 0 does not count as ignorable.
TEST(IgnorableCtxErr, OnlyUnsupportedAndNoData) {
  struct Row {
    int err;
    bool ignorable;
  } rows[] = {{ENOTSUP, true}, {EOPNOTSUPP, true}, {ENODATA, true}, {0, false},
              {EPERM, false},  {ENOENT, false},    {EINVAL, false}};
  for (const Row &r : rows) EXPECT_EQ(r.ignorable, ignorable_ctx_err(r.err)) << r.err;
}

TEST(SeLayer, SetOpsSwapsAndRestoresTheTable) {
  const se_layer_ops *real = se_layer_real_ops();
  fake_se::install();
  EXPECT_EQ(1, is_selinux_enabled());
  // Each call returns the table it replaces, and null selects the real one. So this returns the
  // fake table, the next call returns the real one while putting the fake back, and the last
  // returns the fake again.
  const se_layer_ops *previous = se_layer_set_ops(nullptr);
  EXPECT_NE(real, previous);
  EXPECT_EQ(real, se_layer_set_ops(previous));
  EXPECT_EQ(previous, se_layer_set_ops(nullptr));
  fake_se::uninstall();
}

// The machine's own answers: no security module runs here, so every
// operation fails with ENOTSUP whether or not the build has the library.
class RealLayerTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    // Asks the real table directly, so the answer does not depend on which table is installed. A
    // skip in SetUp keeps the test body from running.
    if (se_layer_real_ops()->is_selinux_enabled())
      GTEST_SKIP() << "this kernel runs the security module";
  }
};

TEST_F(RealLayerTest, EveryOperationIsUnsupported) {
  std::string f = path("f");
  th::write_file(f, "x");
  security_context_t con = nullptr;
  struct Row {
    const char *what;
    int result;
  };
  std::vector<Row> rows;
  // errno is cleared before each operation and read after it, because the next one would overwrite
  // it. The results wait in rows and are compared together at the end.
  errno = 0;
  rows.push_back({"setfscreatecon", setfscreatecon("u:r:t")});
  EXPECT_EQ(ENOTSUP, errno) << "setfscreatecon";
  errno = 0;
  rows.push_back({"getfscreatecon", getfscreatecon(&con)});
  EXPECT_EQ(ENOTSUP, errno) << "getfscreatecon";
  errno = 0;
  rows.push_back({"getfilecon", getfilecon(f.c_str(), &con)});
  EXPECT_EQ(ENOTSUP, errno) << "getfilecon";
  errno = 0;
  rows.push_back({"lgetfilecon", lgetfilecon(f.c_str(), &con)});
  EXPECT_EQ(ENOTSUP, errno) << "lgetfilecon";
  errno = 0;
  rows.push_back({"lsetfilecon", lsetfilecon(f.c_str(), "u:r:t")});
  EXPECT_EQ(ENOTSUP, errno) << "lsetfilecon";
  errno = 0;
  rows.push_back({"matchpathcon", matchpathcon(f.c_str(), S_IFREG | 0644, &con)});
  EXPECT_EQ(ENOTSUP, errno) << "matchpathcon";
  for (const Row &r : rows) EXPECT_GT(0, r.result) << r.what;
  // con started as null and went through three getters and a lookup, so none of the failed calls
  // may leave a pointer in it.
  EXPECT_EQ(nullptr, con);
  EXPECT_EQ(0, is_selinux_enabled());
  // Nothing is asserted here; the call only has to return when given null.
  freecon(nullptr);

  errno = 0;
  // The routines built on the layer pass on the same ENOTSUP, which ignorable_ctx_err accepts.
  EXPECT_EQ(-1, defaultcon(f.c_str(), S_IFREG | 0644));
  EXPECT_EQ(ENOTSUP, errno);
  errno = 0;
  EXPECT_FALSE(restorecon(f.c_str(), true, false));
  EXPECT_EQ(ENOTSUP, errno);
}

}  // namespace
