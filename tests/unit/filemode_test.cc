/*
 * Checks how a file mode is turned into the ten-character text of a long listing. Most cases feed
 * made-up mode bits straight to the formatter, which covers file types that are awkward to create,
 * and the fixture at the end formats the stat data of a real file and directory.
 */
#include "filemode.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "harness.h"

namespace {
std::string render(mode_t mode) {
  // One byte larger than the output, so that an untouched 'Z' at the end shows nothing was written
  // past the terminator.
  char buf[13];
  memset(buf, 'Z', sizeof buf);
  strmode(mode, buf);
  EXPECT_EQ(buf[10], ' ');
  EXPECT_EQ(buf[11], '\0');
  EXPECT_EQ(buf[12], 'Z');  // exactly twelve bytes written
  return std::string(buf, 10);
}

TEST(StrMode, Table) {
  // A set-id or sticky bit takes the place of the execute letter: lower case if execute is set as
  // well, upper case if not. So 04755 starts "rws" and 04644 starts "rwS".
  const struct {
    mode_t mode;
    const char *text;
  } cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFDIR | 01770, "drwxrwx--T"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},
      {S_IFREG | 02644, "-rw-r-Sr--"},
      {S_IFREG | 04644, "-rwSr--r--"},
      {S_IFDIR | 02750, "drwxr-s---"},
      {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFREG | 07000, "---S--S--T"},
      {S_IFREG | 07777, "-rwsrwsrwt"},
      {S_IFREG | 0, "----------"},
      {S_IFBLK | 0660, "brw-rw----"},
      {S_IFCHR | 0620, "crw--w----"},
      {S_IFIFO | 0644, "prw-r--r--"},
      {S_IFSOCK | 0755, "srwxr-xr-x"},
      {0400, "?r--------"},           // no type bits
      {0xd000 | 0444, "?r--r--r--"},  // no doors on this system
      {S_IFREG | 0421, "-r---w---x"},
  };
  for (const auto &c : cases) EXPECT_EQ(render(c.mode), c.text) << std::oct << c.mode;
}

TEST(StrMode, TypeLetters) {
  EXPECT_EQ(ftypelet(S_IFREG), '-');
  EXPECT_EQ(ftypelet(S_IFDIR | 0755), 'd');
  EXPECT_EQ(ftypelet(S_IFBLK), 'b');
  EXPECT_EQ(ftypelet(S_IFCHR), 'c');
  EXPECT_EQ(ftypelet(S_IFLNK), 'l');
  EXPECT_EQ(ftypelet(S_IFIFO), 'p');
  EXPECT_EQ(ftypelet(S_IFSOCK), 's');
  EXPECT_EQ(ftypelet(0), '?');
  EXPECT_EQ(ftypelet(0xe000), '?');
}

class FileModeString : public th::TempDir {};

TEST_F(FileModeString, RendersStatOfRealFiles) {
  th::write_file(path("f"), "x", 0640);
  ASSERT_EQ(mkdir(path("d").c_str(), 0700), 0);
  // mkdir's mode is filtered by the umask, so the exact bits are set afterwards.
  ASSERT_EQ(chmod(path("d").c_str(), 01705), 0);
  char buf[12];
  struct stat st = th::lstat_of(path("f"));
  filemodestring(&st, buf);
  EXPECT_STREQ(buf, "-rw-r----- ");
  st = th::lstat_of(path("d"));
  filemodestring(&st, buf);
  EXPECT_STREQ(buf, "drwx---r-t ");
}
}  // namespace
