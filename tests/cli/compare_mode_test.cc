// Compare mode (-C) through the binary: when a destination is left alone,
// each reason to copy, and the option checks.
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
  ino_t ino = th::inode_of(path("dst"));
  auto r = run({"-v", "-C", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::inode_of(path("dst")), ino);
  EXPECT_TRUE(untouched(path("dst")));
  EXPECT_EQ(th::mode_of(path("dst")), 0755u);
}

TEST_F(CompareCli, MatchingWithExplicitModeOwnerAndGroup) {
  TH_REQUIRE_ROOT();
  matching_pair();
  ASSERT_EQ(chown(path("dst").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(path("dst").c_str(), 0640), 0);
  th::set_times(path("dst"), old, old);
  auto r = run({"-C", "-m", "640", "-o", "65534", "-g", "65534", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(untouched(path("dst")));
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
      {"source is a symlink",
       [&] {
         rename(path("src").c_str(), path("real").c_str());
         symlink("real", path("src").c_str());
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
