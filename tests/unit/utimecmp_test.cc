#include "utimecmp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "harness.h"
#include "hash.h"

namespace {
struct timespec ts(time_t s, long ns) {
  struct timespec t;
  t.tv_sec = s;
  t.tv_nsec = ns;
  return t;
}

// A status record with the given times; the device keys the resolution cache, so each
// test uses devices of its own that no real file system has.
struct stat fake_stat(dev_t dev, struct timespec mtime, struct timespec atime,
                      struct timespec ctime, mode_t mode = S_IFREG | 0644) {
  struct stat st = {};
  st.st_dev = dev;
  st.st_mode = mode;
  st.st_atim = atime;
  st.st_mtim = mtime;
  st.st_ctim = ctime;
  return st;
}

struct stat src_at(time_t s, long ns) {
  return fake_stat(1, ts(s, ns), ts(0, 0), ts(0, 0));
}

// Names that do not exist: any probe through them fails, so a result other than -2
// shows that no probe was made.
const char kNoFile[] = "/nonexistent/utimecmp-probe";

TEST(Utimecmp, PlainComparison) {
  const struct {
    struct timespec dst, src;
    int expected;
  } cases[] = {
      {ts(100, 0), ts(100, 0), 0},         {ts(100, 5), ts(100, 6), -1},
      {ts(100, 7), ts(100, 6), 1},         {ts(99, 999999999), ts(100, 0), -1},
      {ts(101, 0), ts(100, 999999999), 1}, {ts(-5, 0), ts(5, 0), -1},
  };
  for (const auto &c : cases) {
    struct stat dst = fake_stat(0x7e570001, c.dst, c.dst, c.dst);
    struct stat src = src_at(c.src.tv_sec, c.src.tv_nsec);
    EXPECT_EQ(utimecmp(kNoFile, &dst, &src, 0), c.expected);
  }
  int res;
  bool exact;
  EXPECT_FALSE(utimecmp_cached_resolution(0x7e570001, &res, &exact));
}

TEST(Utimecmp, QuickAnswersLeaveTheCacheAlone) {
  const dev_t dev = 0x7e570002;
  const struct {
    struct timespec dst, src;
    int expected;
  } cases[] = {
      {ts(100, 0), ts(103, 0), -1},
      {ts(100, 999999999), ts(102, 0), -1},
      {ts(102, 0), ts(100, 999999999), 1},
      {ts(1001, 123456789), ts(1001, 123456789), 0},
  };
  for (const auto &c : cases) {
    struct stat dst = fake_stat(dev, c.dst, ts(0, 0), ts(0, 0));
    struct stat src = src_at(c.src.tv_sec, c.src.tv_nsec);
    EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), c.expected);
  }
  int res;
  bool exact;
  EXPECT_FALSE(utimecmp_cached_resolution(dev, &res, &exact));
}

TEST(Utimecmp, FineTimesNeedNoProbe) {
  // Nanoseconds that are not a multiple of 10 microseconds show the finest resolution.
  const dev_t dev = 0x7e570003;
  struct stat dst = fake_stat(dev, ts(1001, 123456789), ts(1001, 0), ts(1001, 0));
  struct stat src = src_at(1001, 123456999);
  // The source is compared as it would be stored: 123456000 ns, older than the destination.
  EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), 1);
  EXPECT_EQ(utimecmp(kNoFile, &dst, &src, 0), -1);
  int res;
  bool exact;
  ASSERT_TRUE(utimecmp_cached_resolution(dev, &res, &exact));
  EXPECT_EQ(res, 1000);
  EXPECT_TRUE(exact);
}

TEST(Utimecmp, BoundFromTheDestinationsTimes) {
  const struct {
    dev_t dev;
    struct timespec a, c, m;
    struct timespec src;
    int expected;
    int bound;
  } cases[] = {
      // Even seconds only, source older: answered from the bound alone.
      {0x7e570010, ts(1000, 0), ts(1002, 0), ts(1002, 0), ts(1001, 500000000), 1, 2000000000},
      // An odd second somewhere: whole seconds at best.
      {0x7e570011, ts(1001, 0), ts(1002, 0), ts(1002, 0), ts(1001, 0), 1, 1000000000},
      // Source newer by a second: older whatever the probe would show.
      {0x7e570012, ts(1001, 0), ts(1000, 0), ts(1000, 0), ts(1001, 700000000), -1, 1000000000},
      // Tenths of a second.
      {0x7e570013, ts(7, 100000000), ts(7, 0), ts(7, 200000000), ts(7, 100000000), 1, 100000000},
      // Source in a later tenth than the destination can show.
      {0x7e570014, ts(7, 100000000), ts(7, 0), ts(7, 200000000), ts(7, 300000001), -1, 100000000},
      {0x7e570015, ts(7, 10000), ts(7, 0), ts(7, 20000), ts(7, 10000), 1, 10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.dev);
    struct stat dst = fake_stat(c.dev, c.m, c.a, c.c);
    struct stat src = src_at(c.src.tv_sec, c.src.tv_nsec);
    EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), c.expected);
    int res;
    bool exact;
    ASSERT_TRUE(utimecmp_cached_resolution(c.dev, &res, &exact));
    EXPECT_EQ(res, c.bound);
    EXPECT_FALSE(exact);
  }
}

TEST(Utimecmp, FailedProbe) {
  const dev_t dev = 0x7e570020;
  // Undecidable without a probe: destination 1001.0 (whole seconds at best), source 1001.5.
  struct stat dst = fake_stat(dev, ts(1001, 0), ts(1001, 0), ts(1001, 0));
  struct stat src = src_at(1001, 500000000);
  EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), -2);
  int res;
  bool exact;
  ASSERT_TRUE(utimecmp_cached_resolution(dev, &res, &exact));
  EXPECT_EQ(res, 1000000000);
  EXPECT_FALSE(exact);
}

TEST(Utimecmp, KnownResolutions) {
  const struct {
    dev_t dev;
    int resolution;
    struct timespec dst, src;
    int expected;
  } cases[] = {
      {0x7e570030, 2000000000, ts(100, 0), ts(101, 0), 0},  // 101 s is stored as 100 s
      {0x7e570030, 2000000000, ts(100, 0), ts(101, 999999999), 0},
      {0x7e570030, 2000000000, ts(101, 0), ts(101, 999999999), 1},
      {0x7e570031, 1000000000, ts(1001, 0), ts(1001, 500000000), 0},
      {0x7e570031, 1000000000, ts(1000, 0), ts(1001, 500000000), -1},
      {0x7e570032, 1000, ts(1001, 0), ts(1001, 500000000), -1},
      {0x7e570032, 1000, ts(1001, 500000000), ts(1001, 500000999), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.dev);
    ASSERT_TRUE(utimecmp_set_resolution(c.dev, c.resolution));
    struct stat dst = fake_stat(c.dev, c.dst, c.dst, c.dst);
    struct stat src = src_at(c.src.tv_sec, c.src.tv_nsec);
    EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), c.expected);
  }
}

class UtimecmpProbe : public th::TempDir {};

TEST_F(UtimecmpProbe, ProbesOnceThenUsesTheCache) {
  const dev_t dev = 0x7e570040;
  std::string f = path("dst");
  th::write_file(f, "x");
  th::set_times(f, ts(1001, 0), ts(1001, 0));
  // The real file's status, with a status-change time that hides the fine resolution.
  struct stat dst = th::lstat_of(f);
  dst.st_dev = dev;
  dst.st_ctim = ts(1001, 0);
  struct stat src = src_at(1001, 500000000);

  // This file system keeps nanoseconds: the probe shows it, and the time is put back.
  EXPECT_EQ(utimecmp(f.c_str(), &dst, &src, TRUNCATE_SOURCE_OPTION), -1);
  struct stat after = th::lstat_of(f);
  EXPECT_EQ(after.st_mtim.tv_sec, 1001);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  EXPECT_EQ(after.st_atim.tv_sec, 1001);
  EXPECT_EQ(after.st_atim.tv_nsec, 0);
  int res;
  bool exact;
  ASSERT_TRUE(utimecmp_cached_resolution(dev, &res, &exact));
  EXPECT_EQ(res, 1000);
  EXPECT_TRUE(exact);

  // Later calls on the device do not probe: a missing name is no obstacle.
  EXPECT_EQ(utimecmp(kNoFile, &dst, &src, TRUNCATE_SOURCE_OPTION), -1);
  struct stat close_src = src_at(1001, 999);
  EXPECT_EQ(utimecmp(kNoFile, &dst, &close_src, TRUNCATE_SOURCE_OPTION), 0);
}

// A real file system that keeps whole seconds (ext2 with 128-byte inodes, on
// a loop device): the probe's finer time does not stick, so the resolution
// of one second is found and kept, and the half second of the source is
// ignored.
TEST_F(UtimecmpProbe, WholeSecondFileSystemIsFoundByTheProbe) {
  TH_REQUIRE_ROOT();
  std::string image = path("ext2.img"), mnt = path("mnt");
  if (th::sh("truncate -s 8M '" + image + "' && mkfs.ext2 -q -F -I 128 '" + image +
                 "' 2>/dev/null && mkdir '" + mnt + "' && mount -o loop '" + image + "' '" + mnt +
                 "'",
             true)
          .status != 0)
    GTEST_SKIP() << "cannot mount an ext2 image";
  struct Unmount {
    std::string dir;
    ~Unmount() { th::sh("umount '" + dir + "'", true); }
  } unmount{mnt};
  std::string f = mnt + "/dst";
  th::write_file(f, "x");
  th::set_times(f, ts(1001, 0), ts(1001, 0));
  struct stat dst = th::lstat_of(f);
  dst.st_ctim = ts(1001, 0);  // hides the status-change time's stray nanoseconds
  struct stat src = src_at(1001, 500000000);

  EXPECT_EQ(utimecmp(f.c_str(), &dst, &src, TRUNCATE_SOURCE_OPTION), 0);
  struct stat after = th::lstat_of(f);
  EXPECT_EQ(after.st_mtim.tv_sec, 1001);
  EXPECT_EQ(after.st_mtim.tv_nsec, 0);
  int res = 0;
  bool exact = false;
  EXPECT_TRUE(utimecmp_cached_resolution(dst.st_dev, &res, &exact));
  EXPECT_EQ(res, 1000000000);
  EXPECT_TRUE(exact);
  // Whole seconds still count once the resolution is known.
  struct stat later = src_at(1002, 0);
  EXPECT_EQ(utimecmp(kNoFile, &dst, &later, TRUNCATE_SOURCE_OPTION), -1);
}

TEST_F(UtimecmpProbe, SymbolicLinkDestinationCannotBeProbed) {
  const dev_t dev = 0x7e570041;
  th::write_file(path("t"), "x");
  ASSERT_EQ(symlink("t", path("l").c_str()), 0);
  struct stat dst = fake_stat(dev, ts(1001, 0), ts(1001, 0), ts(1001, 0), S_IFLNK | 0777);
  struct stat src = src_at(1001, 500000000);
  EXPECT_EQ(utimecmp(path("l").c_str(), &dst, &src, TRUNCATE_SOURCE_OPTION), -2);
}

// The cache's table takes its memory from here; a test can make it run out.
bool fail_allocations;
void *maybe_calloc(size_t n, size_t size) {
  return fail_allocations ? nullptr : calloc(n, size);
}

TEST(Utimecmp, MemoryShortageFallsBackToAnUncachedAnswer) {
  // Two devices in the same bucket of the 23-bucket table: the second needs a chain cell.
  const dev_t first = 0x7e570050 * 23ULL;
  const dev_t second = first + 23;
  struct stat dst1 = fake_stat(first, ts(5, 1), ts(5, 1), ts(5, 1));
  struct stat src = src_at(5, 1999);
  ASSERT_EQ(utimecmp(kNoFile, &dst1, &src, TRUNCATE_SOURCE_OPTION), -1);

  hash_calloc_for_tests = maybe_calloc;
  fail_allocations = true;
  // 1500 ns shows the finest resolution; the source's 1999 ns is then stored as 1000.
  struct stat dst2 = fake_stat(second, ts(5, 1500), ts(5, 1), ts(5, 1));
  struct stat src2 = src_at(5, 1999);
  struct stat src3 = src_at(5, 2999);
  EXPECT_EQ(utimecmp(kNoFile, &dst2, &src2, TRUNCATE_SOURCE_OPTION), 1);
  EXPECT_EQ(utimecmp(kNoFile, &dst2, &src3, TRUNCATE_SOURCE_OPTION), -1);
  fail_allocations = false;
  hash_calloc_for_tests = nullptr;
  int res;
  bool exact;
  EXPECT_FALSE(utimecmp_cached_resolution(second, &res, &exact));
  EXPECT_TRUE(utimecmp_cached_resolution(first, &res, &exact));
  EXPECT_EQ(utimecmp(kNoFile, &dst2, &src2, TRUNCATE_SOURCE_OPTION), 1);
  ASSERT_TRUE(utimecmp_cached_resolution(second, &res, &exact));
  EXPECT_EQ(res, 1000);
}
}  // namespace
