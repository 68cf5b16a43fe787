#include "canonicalize.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <random>
#include <string>

#include "harness.h"

namespace {
// When non-zero, readlink fails with this errno (the kernel's own shortage, which no
// real set-up produces on demand).
int readlink_errno = 0;
}  // namespace

extern "C" ssize_t readlink(const char *path, char *buf, size_t size) noexcept {
  if (readlink_errno != 0) {
    errno = readlink_errno;
    return -1;
  }
  return syscall(SYS_readlinkat, AT_FDCWD, path, buf, size);
}

namespace {
// The result, or "errno:NAME" when canonicalisation fails.
std::string canon(const std::string &name, int mode) {
  errno = 0;
  char *r = canonicalize_filename_mode(name.c_str(), static_cast<canonicalize_mode_t>(mode));
  if (!r) {
    int e = errno;
    return std::string("errno:") + (e == ENOENT    ? "ENOENT"
                                    : e == ENOTDIR ? "ENOTDIR"
                                    : e == ELOOP   ? "ELOOP"
                                    : e == EINVAL  ? "EINVAL"
                                                   : strerror(e));
  }
  std::string s = r;
  free(r);
  return s;
}

class Canonicalize : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    // The tree's own physical name: the temporary directory may lie behind a link.
    char buf[4096];
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ(chdir(root.c_str()), 0);
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    R = buf;
    ASSERT_EQ(chdir(saved_cwd_), 0);

    th::make_dirs(R + "/d/sub");
    th::write_file(R + "/d/f", "x");
    link("d", "l");
    link(R + "/d", "abs");
    link("d/sub", "ls");
    link("loop2", "loop1");
    link("loop1", "loop2");
    link("self", "self");
    link("nowhere", "dangling");
    link("grow/x", "grow");
    link("d/f", "tofile");
    link("d" + std::string(2000, '/') + "sub", "slashes");
  }
  void TearDown() override {
    if (chdir(saved_cwd_) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd_;
    th::TempDir::TearDown();
  }
  void link(const std::string &target, const std::string &name) {
    ASSERT_EQ(symlink(target.c_str(), (R + "/" + name).c_str()), 0) << name;
  }
  std::string R;
  char saved_cwd_[4096];
};

TEST_F(Canonicalize, Modes) {
  const int E = CAN_EXISTING, B = CAN_ALL_BUT_LAST, M = CAN_MISSING, N = CAN_NOLINKS;
  const struct {
    std::string name;
    int mode;
    std::string expected;
  } cases[] = {
      {R + "/d/f", E, R + "/d/f"},
      {R + "//d/./f", E, R + "/d/f"},
      {R + "/d/", E, R + "/d"},
      {R + "/d/../d/sub/..", E, R + "/d"},
      {R + "/l/f", E, R + "/d/f"},
      {R + "/l", E, R + "/d"},
      {R + "/abs/sub", E, R + "/d/sub"},
      {R + "/ls/..", E, R + "/d"},       // ".." after a link leaves its target
      {R + "/l/../l/f", E, R + "/d/f"},  // one link met twice on different texts
      {R + "/tofile", E, R + "/d/f"},
      {R + "/slashes/../f", E, R + "/d/f"},
      {"/", E, "/"},
      {"///", E, "/"},
      {"/..", E, "/"},
      {"/../.." + R + "/d", E, R + "/d"},  // ".." at the root stays at the root
      // A regular file in the middle.
      {R + "/d/f/", E, "errno:ENOTDIR"},
      {R + "/d/f/x", E, "errno:ENOTDIR"},
      {R + "/d/f/../f", E, "errno:ENOTDIR"},
      {R + "/d/f/x", B, "errno:ENOTDIR"},
      {R + "/d/f/x", M, R + "/d/f/x"},
      // Missing components.
      {R + "/d/missing", E, "errno:ENOENT"},
      {R + "/d/missing", B, R + "/d/missing"},
      {R + "/d/missing//", B, R + "/d/missing"},
      {R + "/d/missing/x", B, "errno:ENOENT"},
      {R + "/d/missing/x/../y", M, R + "/d/missing/y"},
      {R + "/dangling", E, "errno:ENOENT"},
      {R + "/dangling", B, R + "/nowhere"},
      {R + "/dangling/x", M, R + "/nowhere/x"},
      // Loops.
      {R + "/self", E, "errno:ELOOP"},
      {R + "/loop1", E, "errno:ELOOP"},
      {R + "/loop1/x", B, "errno:ELOOP"},
      {R + "/self", M, R + "/self"},
      {R + "/grow", E, "errno:ELOOP"},  // expands without ever repeating a text
      // Links followed by stat instead of being expanded.
      {R + "/l/f", E | N, R + "/l/f"},
      {R + "/ls/..", E | N, R},
      {R + "/dangling", E | N, "errno:ENOENT"},
      {R + "/self", E | N, "errno:ELOOP"},
      {R + "/dangling", B | N, R + "/dangling"},
      {R + "/tofile/x", E | N, "errno:ENOTDIR"},
      // No lookups at all.
      {R + "/self/x/../y", M | N, R + "/self/y"},
      {R + "/d/f/x", M | N, R + "/d/f/x"},
      // Refused requests.
      {"", E, "errno:ENOENT"},
      {"", M, "errno:ENOENT"},
      {R, 3, "errno:EINVAL"},
      {R, 3 | N, "errno:EINVAL"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(canon(c.name, c.mode), c.expected) << c.name << " mode " << c.mode;

  errno = 0;
  EXPECT_EQ(canonicalize_filename_mode(nullptr, CAN_MISSING), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(Canonicalize, LoopInMissingModeStopsExpanding) {
  // The pair of links is followed until a walked text repeats; the link met then stays.
  EXPECT_EQ(canon(R + "/loop1", CAN_MISSING), R + "/loop2");
}

TEST_F(Canonicalize, EndlessExpansionInMissingMode) {
  // grow -> grow/x never repeats a text; after 256 expansions the link is kept as it is,
  // and the components gathered so far follow it.
  std::string expected = R + "/grow";
  for (int i = 0; i < 256; i++) expected += "/x";
  EXPECT_EQ(canon(R + "/grow", CAN_MISSING), expected);
}

TEST_F(Canonicalize, RelativeNames) {
  ASSERT_EQ(chdir((R + "/d").c_str()), 0);
  EXPECT_EQ(canon("f", CAN_EXISTING), R + "/d/f");
  EXPECT_EQ(canon(".", CAN_EXISTING), R + "/d");
  EXPECT_EQ(canon("..", CAN_EXISTING), R);
  EXPECT_EQ(canon("../l/sub/../f", CAN_EXISTING), R + "/d/f");
  EXPECT_EQ(canon("new", CAN_ALL_BUT_LAST), R + "/d/new");
  char *r = canonicalize_file_name("../tofile");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(r), R + "/d/f");
  free(r);
  errno = 0;
  EXPECT_EQ(canonicalize_file_name("nothing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Canonicalize, RemovedWorkingDirectory) {
  th::make_dirs(R + "/gone");
  ASSERT_EQ(chdir((R + "/gone").c_str()), 0);
  ASSERT_EQ(rmdir((R + "/gone").c_str()), 0);
  EXPECT_EQ(canon("x", CAN_MISSING), "errno:ENOENT");
  EXPECT_EQ(canon(R + "/d", CAN_EXISTING), R + "/d");  // absolute names do not need it
}

TEST_F(Canonicalize, LongNamesAndTargets) {
  // Results and expansions beyond the first buffer sizes.
  std::string deep = R;
  std::string name = R;
  for (int i = 0; i < 3000; i++) {
    name += "/./a//";
    deep += "/a";
  }
  EXPECT_EQ(canon(name, CAN_MISSING), deep);
  std::string wide(5000, 'w');
  EXPECT_EQ(canon(R + "/" + wide + "/../d", CAN_MISSING), R + "/d");

  std::string target;
  for (int i = 0; i < 1300; i++) target += "./";
  target += "d/sub/../f";
  link(target, "longlink");
  EXPECT_EQ(canon(R + "/longlink", CAN_EXISTING), R + "/d/f");
  std::string rest;
  for (int i = 0; i < 2000; i++) rest += "/.";
  EXPECT_EQ(canon(R + "/longlink/.." + rest, CAN_MISSING), R + "/d");
}

TEST_F(Canonicalize, ArbitraryNames) {
  std::mt19937 rng(99);
  const char pieces[][4] = {"/", "/", ".", "..", "a", "\xff", "l", "d", "f"};
  ASSERT_EQ(chdir(R.c_str()), 0);
  for (int i = 0; i < 5000; i++) {
    std::string s;
    size_t n = rng() % 10;
    for (size_t j = 0; j < n; j++) s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    for (int mode : {0, 1, 2, 2 | 4})  // existing, all but last, missing, missing without lookups
    {
      std::string r = canon(s, mode);
      if (r.compare(0, 6, "errno:") == 0) continue;
      SCOPED_TRACE(::testing::Message() << '"' << s << "\" -> \"" << r << '"');
      ASSERT_EQ(r[0], '/');
      EXPECT_EQ(r.find("//"), std::string::npos);
      EXPECT_EQ(r.find("/./"), std::string::npos);
      EXPECT_EQ(r.find("/../"), std::string::npos);
      EXPECT_TRUE(r == "/" || r.back() != '/');
    }
  }
}
TEST_F(Canonicalize, UnreadableLinkText) {
#if defined(_FORTIFY_SOURCE) && _FORTIFY_SOURCE > 0 && defined(__OPTIMIZE__)
  GTEST_SKIP() << "fortified readlink bypasses the replacement";
#endif
  // A link whose text cannot be read fails with the reason, in every mode but the
  // missing one, which goes on without it unless memory ran short.
  const struct {
    int err;
    int mode;
    std::string expected;
  } cases[] = {
      {EIO, CAN_EXISTING, "errno:" + std::string(strerror(EIO))},
      {EIO, CAN_ALL_BUT_LAST, "errno:" + std::string(strerror(EIO))},
      {EIO, CAN_MISSING, R + "/l/f"},
      {ENOMEM, CAN_EXISTING, "errno:" + std::string(strerror(ENOMEM))},
      {ENOMEM, CAN_MISSING, "errno:" + std::string(strerror(ENOMEM))},
  };
  for (const auto &c : cases) {
    readlink_errno = c.err;
    std::string r = canon(R + "/l/f", c.mode);
    readlink_errno = 0;
    EXPECT_EQ(r, c.expected) << strerror(c.err) << " mode " << c.mode;
  }
}
}  // namespace
