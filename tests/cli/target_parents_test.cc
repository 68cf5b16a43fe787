// -D with -t DIR: DIR and its missing leading directories are made as -D
// makes leading directories (mode 0755, the shared-directory rule), then
// every SOURCE is put into it; the dry run says the same and makes nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"

namespace {

class TargetParents : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("LICENSE"), "licence text\n", 0600);
    th::write_file(path("README"), "read me\n", 0600);
  }
  // Every entry under the tree, with its type and mode, sorted.
  std::string tree() const {
    return th::sh("cd '" + root + "' && find . -mindepth 1 -printf '%y %m %p\\n' | sort").out;
  }
};

TEST_F(TargetParents, NewDeepTarget) {
  const std::string dirs[] = {"pkg", "pkg/usr", "pkg/usr/share", "pkg/usr/share/licenses",
                              "pkg/usr/share/licenses/foo"};
  std::string before = tree();
  th::RunResult dry =
      run({"-n", "-D", "-m", "644", "-t", "pkg/usr/share/licenses/foo", "LICENSE", "README"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  std::string expected;
  for (const std::string &d : dirs) expected += "would create directory '" + d + "' (mode 0755)\n";
  expected +=
      "would copy 'LICENSE' to 'pkg/usr/share/licenses/foo/LICENSE' (mode 0644)\n"
      "would copy 'README' to 'pkg/usr/share/licenses/foo/README' (mode 0644)\n";
  EXPECT_EQ(dry.out, expected);
  EXPECT_EQ(tree(), before);

  th::RunResult r =
      run({"-v", "-D", "-m", "644", "-t", "pkg/usr/share/licenses/foo", "LICENSE", "README"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expected.clear();
  for (const std::string &d : dirs) expected += "plaze: creating directory '" + d + "'\n";
  expected +=
      "'LICENSE' -> 'pkg/usr/share/licenses/foo/LICENSE'\n"
      "'README' -> 'pkg/usr/share/licenses/foo/README'\n";
  EXPECT_EQ(r.out, expected);
  for (const std::string &d : dirs) EXPECT_EQ(th::mode_of(path(d)), 0755u) << d;
  EXPECT_EQ(th::read_file(path("pkg/usr/share/licenses/foo/LICENSE")), "licence text\n");
  EXPECT_EQ(th::mode_of(path("pkg/usr/share/licenses/foo/README")), 0644u);
  EXPECT_EQ(th::list_dir(path("pkg/usr/share/licenses/foo")),
            (std::vector<std::string>{"LICENSE", "README"}));
}

// An existing target is used as it is (its mode is not changed), and a
// partly existing one gets only its missing directories.
TEST_F(TargetParents, ExistingAndPartlyExistingTarget) {
  th::make_dirs(path("have/sub"), 0750);
  th::RunResult dry = run({"-n", "-D", "-t", "have/sub", "LICENSE"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "would copy 'LICENSE' to 'have/sub/LICENSE' (mode 0755)\n");
  EXPECT_FALSE(th::exists(path("have/sub/LICENSE")));

  th::RunResult r = run({"-v", "-D", "-t", "have/sub", "LICENSE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'LICENSE' -> 'have/sub/LICENSE'\n");
  EXPECT_EQ(th::mode_of(path("have/sub")), 0750u);
  EXPECT_EQ(th::read_file(path("have/sub/LICENSE")), "licence text\n");

  dry = run({"-n", "-D", "-t", "have/sub/new/er", "README"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "would create directory 'have/sub/new' (mode 0755)\n"
            "would create directory 'have/sub/new/er' (mode 0755)\n"
            "would copy 'README' to 'have/sub/new/er/README' (mode 0755)\n");
  EXPECT_FALSE(th::exists(path("have/sub/new")));
  r = run({"-D", "-t", "have/sub/new/er", "README"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("have/sub/new/er")), 0755u);
  EXPECT_EQ(th::read_file(path("have/sub/new/er/README")), "read me\n");
}

// A leading component that is a file: each operand fails, nothing is made;
// without -D a missing target is still refused as before, and -D may come
// after -t.
TEST_F(TargetParents, LeadingComponentIsAFile) {
  th::write_file(path("f"), "a file\n");
  std::string before = tree();
  for (bool dry : {true, false}) {
    std::vector<std::string> args = {"-t", "f/x/y", "-D", "LICENSE", "README"};
    if (dry) args.insert(args.begin(), "-n");
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << dry;
    EXPECT_EQ(r.out, "") << dry;
    EXPECT_EQ(r.err,
              "plaze: cannot create directory 'f/x/y/LICENSE': Not a directory\n"
              "plaze: cannot create directory 'f/x/y/README': Not a directory\n")
        << dry;
    EXPECT_EQ(tree(), before) << dry;
  }
  struct Row {
    std::vector<std::string> args;
    const char *err;
  };
  const Row rows[] = {
      {{"-t", "f/x", "LICENSE"}, "plaze: failed to access 'f/x': Not a directory\n"},
      {{"-t", "missing", "LICENSE"},
       "plaze: failed to access 'missing': No such file or directory\n"},
      {{"-n", "-t", "missing", "LICENSE"},
       "plaze: failed to access 'missing': No such file or directory\n"},
      {{"-D", "-t", "f", "LICENSE"}, "plaze: target 'f' is not a directory\n"},
  };
  for (const Row &row : rows) {
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << row.args[1];
    EXPECT_EQ(r.err, row.err) << row.args[1];
    EXPECT_EQ(tree(), before) << row.args[1];
  }
}

// A shared directory on the way with another user's symbolic link planted
// where a leading directory is to be: the link is not followed, nothing is
// made behind it, and the dry run says the same.
TEST_F(TargetParents, PlantedLinkInASharedDirectoryIsRefused) {
  if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  th::make_dirs(path("shared"));
  ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
  th::make_dirs(path("elsewhere"), 0755);
  ASSERT_TRUE(race::owned_link(path("elsewhere"), path("shared/lic")));
  for (bool dry : {true, false}) {
    std::vector<std::string> args = {"-D", "-t", "shared/lic/foo", "LICENSE"};
    if (dry) args.insert(args.begin(), "-n");
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << dry;
    EXPECT_EQ(r.out, "") << dry;
    EXPECT_EQ(r.err, "plaze: not following symbolic link 'shared/lic' in a shared directory\n")
        << dry;
    EXPECT_EQ(th::list_dir(path("elsewhere")), std::vector<std::string>{}) << dry;
    EXPECT_EQ(th::type_of(path("shared/lic")), (mode_t)S_IFLNK) << dry;
  }
}

}  // namespace
