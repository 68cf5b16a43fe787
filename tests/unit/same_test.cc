/*
 * Tests same_name, which decides whether two paths name the same directory entry. The cases build
 * only directories and one symlink, so the final components compared here don't exist and the
 * answer has to come from the parent directory and the name. A parent that can't be found ends the
 * process, so that case runs through th::run_to_exit.
 */
#include "same.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

class SameName : public th::TempDir {};

TEST_F(SameName, Cases) {
  // sub has to exist for d/sub/../f to resolve through the file system.
  th::make_dirs(path("d/sub"));
  th::make_dirs(path("e"));
  ASSERT_EQ(symlink(path("d").c_str(), path("link").c_str()), 0);
  // 260 and 265 bytes long, these two differ only after byte 255, while short_diff is exactly 255
  // bytes and differs in its last one, so cutting can't hide the difference.
  const std::string long_a = std::string(255, 'x') + "aaaaa";
  const std::string long_b = std::string(255, 'x') + "bbbbbbbbbb";
  const std::string short_diff = std::string(254, 'x') + "a";

  struct Case {
    std::string source;
    std::string dest;
    bool expected;
  };
  const Case cases[] = {
      {path("d/f"), path("d/f"), true},
      {path("d/f"), path("d/./f"), true},
      {path("d/f"), path("d/sub/../f"), true},
      {path("d/f"), path("link/f"), true},
      {path("d/f"), path("d//f//"), true},
      {path("d/f"), path("e/f"), false},
      {path("d/f"), path("d/g"), false},
      {path("d/f"), path("d/ff"), false},
      {path("d"), path("e/../d/"), true},
      // Longer than the directory's limit of 255 and equal up to it: one entry
      // on a file system that cuts names.
      {path("d/") + long_a, path("d/") + long_b, true},
      {path("d/") + long_a, path("e/") + long_b, false},
      {path("d/") + short_diff, path("d/") + std::string(254, 'x') + "b", false},
      {path("d/") + std::string(255, 'x'), path("d/") + long_a, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same_name(c.source.c_str(), c.dest.c_str()), c.expected)
        << c.source << " | " << c.dest;
}

TEST_F(SameName, RelativeNames) {
  th::make_dirs(path("d"));
  ASSERT_EQ(chdir(path("d").c_str()), 0);
  EXPECT_TRUE(same_name("f", "./f"));
  EXPECT_TRUE(same_name("f", (path("d") + "/f").c_str()));
  EXPECT_FALSE(same_name("f", "../f"));
  // The working directory is shared by the whole process, so leave d before another test runs.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(SameName, UnreadableDirectoryIsFatal) {
  th::make_dirs(path("d"));
  struct Case {
    std::string source;
    std::string dest;
    std::string expected_err;
  };
  const Case cases[] = {
      {path("nope/f"), path("d/f"), "plaze: '" + path("nope") + "': No such file or directory\n"},
      {path("d/f"), path("nope/f"), "plaze: '" + path("nope") + "': No such file or directory\n"},
  };
  for (const Case &c : cases) {
    auto r = th::run_to_exit([&] {
      same_name(c.source.c_str(), c.dest.c_str());
      // Reached only if same_name returns; 42 then fails the check for status 1.
      exit(42);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.expected_err);
  }

  // Components that differ are never looked up.
  EXPECT_FALSE(same_name(path("nope/f").c_str(), path("nope/g").c_str()));
}

}  // namespace
