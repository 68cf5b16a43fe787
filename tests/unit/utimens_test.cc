/*
 * Exercises setting file times by name, by open descriptor and by the form that refuses symbolic
 * links, on real files in the fixture's directory. The fixture gives a file known times, a test
 * passes a pair of times or markers through one of the setters, and a new lstat shows what was
 * stored. Because omitted times keep their old value, tests that change the file in a loop put the
 * starting times back before each case. The last tests cover the clock, the comparison and the
 * status accessors, and need no file.
 */
#include "utimens.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "clock-time.h"

namespace {
struct timespec ts(time_t s, long ns) {
  return make_timespec(s, ns);
}

// Uses lstat, so a link's own times would be read and not its target's. Seconds and nanoseconds
// are checked apart, so a failure names the part that differs.
void expect_times(const std::string &name, struct timespec atime, struct timespec mtime) {
  struct stat st = th::lstat_of(name);
  EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec);
  EXPECT_EQ(st.st_atim.tv_nsec, atime.tv_nsec);
  EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
}

class Utimens : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    file = path("f");
    th::write_file(file, "data");
    // The two times differ in both seconds and nanoseconds, so swapped times or a dropped
    // nanosecond show up in expect_times.
    th::set_times(file, ts(1000, 1), ts(2000, 2));
  }
  std::string file;
};

// The names of the three setters, so every case runs through each of them.
enum Via { BY_NAME, BY_FD, BY_LINK_FORM };

// Returns the setter's own result, with errno as the setter left it. Failures of the helper get -2
// (open), -3 (close) and -4 (no such Via), so a test that expects -1 cannot take one of them for a
// refusal by the setter.
int set_via(Via via, const std::string &file, const struct timespec *t) {
  switch (via) {
    case BY_NAME:
      return utimens(file.c_str(), t);
    case BY_LINK_FORM:
      return lutimens(file.c_str(), t);
    case BY_FD: {
      int fd = open(file.c_str(), O_RDONLY);
      if (fd < 0) return -2;
      int r = fdutimens(fd, nullptr, t);
      // close may change errno, and callers check the setter's value after this returns.
      int saved = errno;
      if (close(fd) != 0) return -3;
      errno = saved;
      return r;
    }
  }
  return -4;
}

TEST_F(Utimens, PairsAndMarkers) {
  const struct {
    const char *what;
    // Access time first, modification time second. The seconds beside a marker do not count: {5,
    // UTIME_OMIT} must leave the access time at 1000 s and 1 ns, not move it to 5 s.
    struct timespec in[2];
    struct timespec atime, mtime;  // expected afterwards
  } cases[] = {
      {"exact nanoseconds",
       {ts(1234567890, 123456789), ts(1234567891, 999999999)},
       ts(1234567890, 123456789),
       ts(1234567891, 999999999)},
      {"access omitted",
       {ts(5, UTIME_OMIT), ts(1234567890, 500000)},
       ts(1000, 1),
       ts(1234567890, 500000)},
      {"modification omitted", {ts(77, 999), ts(0, UTIME_OMIT)}, ts(77, 999), ts(2000, 2)},
      {"sub-microsecond kept", {ts(1, 999), ts(2, 1)}, ts(1, 999), ts(2, 1)},
      {"both omitted", {ts(5, UTIME_OMIT), ts(6, UTIME_OMIT)}, ts(1000, 1), ts(2000, 2)},
      {"before the epoch", {ts(-1, 0), ts(-100000, 5)}, ts(-1, 0), ts(-100000, 5)},
  };
  for (Via via : {BY_NAME, BY_FD, BY_LINK_FORM})
    for (const auto &c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " via " << via);
      // Without this reset an omitted time would still hold what the previous case stored, and the
      // expected 1000/1 or 2000/2 would not match.
      th::set_times(file, ts(1000, 1), ts(2000, 2));
      EXPECT_EQ(set_via(via, file, c.in), 0) << strerror(errno);
      expect_times(file, c.atime, c.mtime);
    }
}

TEST_F(Utimens, NowMarkersAndNullPair) {
  for (Via via : {BY_NAME, BY_FD, BY_LINK_FORM}) {
    SCOPED_TRACE(via);
    // Taken once per setter, ahead of its three calls, so it is a lower bound for each "now"
    // below. The reset to 1000 and 2000 s before each call makes a time that was not updated fall
    // far below it.
    struct timespec before = current_timespec();
    before.tv_sec -= 1;  // file systems may round the clock down
    th::set_times(file, ts(1000, 1), ts(2000, 2));
    ASSERT_EQ(set_via(via, file, nullptr), 0);
    struct stat st = th::lstat_of(file);
    EXPECT_GE(timespec_cmp(st.st_atim, before), 0);
    EXPECT_GE(timespec_cmp(st.st_mtim, before), 0);

    th::set_times(file, ts(1000, 1), ts(2000, 2));
    struct timespec now_and_fixed[2] = {ts(0, UTIME_NOW), ts(3000, 3)};
    ASSERT_EQ(set_via(via, file, now_and_fixed), 0);
    st = th::lstat_of(file);
    EXPECT_GE(timespec_cmp(st.st_atim, before), 0);
    EXPECT_EQ(timespec_cmp(st.st_mtim, ts(3000, 3)), 0);

    th::set_times(file, ts(1000, 1), ts(2000, 2));
    // The mirror case: the 9 s beside each marker must not reach the file.
    struct timespec now_and_omit[2] = {ts(9, UTIME_OMIT), ts(9, UTIME_NOW)};
    ASSERT_EQ(set_via(via, file, now_and_omit), 0);
    st = th::lstat_of(file);
    EXPECT_EQ(timespec_cmp(st.st_atim, ts(1000, 1)), 0);
    EXPECT_GE(timespec_cmp(st.st_mtim, before), 0);
  }
}

TEST_F(Utimens, InvalidNanosecondsLeaveTheFileAlone) {
  // Values outside 0 to 999999999 that are not markers either; 1000000000 is the first one past
  // the range.
  const long bad[] = {1000000000, -3, -1000, 2000000000};
  for (Via via : {BY_NAME, BY_FD, BY_LINK_FORM})
    for (long ns : bad)
      for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(::testing::Message() << ns << " at " << which << " via " << via);
        // With which = 0 the bad value sits beside an omitted time; with which = 1 it sits beside
        // a valid 10 s, which must not be stored on its own before the pair is refused.
        struct timespec t[2] = {ts(10, 0), ts(20, UTIME_OMIT)};
        t[which].tv_nsec = ns;
        errno = 0;
        EXPECT_EQ(set_via(via, file, t), -1);
        EXPECT_EQ(errno, EINVAL);
        expect_times(file, ts(1000, 1), ts(2000, 2));
      }
}

TEST_F(Utimens, DescriptorAndNameFallbacks) {
  struct timespec t[2] = {ts(11, 111), ts(22, 222)};
  errno = 0;
  EXPECT_EQ(fdutimens(-1, nullptr, t), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(fdutimens(-1, nullptr, nullptr), -1);
  EXPECT_EQ(errno, EBADF);

  // A descriptor that cannot set times: the name decides, if there is one.
  int fd = open(file.c_str(), O_PATH);
  ASSERT_GE(fd, 0);
  errno = 0;
  // An O_PATH descriptor only names a place in the file system, so setting times through it gives
  // EBADF. With no name to fall back on, that error reaches the caller.
  EXPECT_EQ(fdutimens(fd, nullptr, t), -1);
  EXPECT_EQ(errno, EBADF);
  expect_times(file, ts(1000, 1), ts(2000, 2));
  EXPECT_EQ(fdutimens(fd, file.c_str(), t), 0);
  expect_times(file, ts(11, 111), ts(22, 222));
  EXPECT_EQ(close(fd), 0);

  // Markers need the current times: a missing file fails with the lookup's errno.
  struct timespec omit[2] = {ts(0, UTIME_OMIT), ts(0, UTIME_OMIT)};
  errno = 0;
  // Even a pair that would change nothing has to report the missing file.
  EXPECT_EQ(utimens(path("missing").c_str(), omit), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(utimens(path("missing").c_str(), t), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(lutimens(path("missing").c_str(), t), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(Utimens, LinkFormLeavesLinksAlone) {
  ASSERT_EQ(symlink("f", path("link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  struct stat link_before = th::lstat_of(path("link"));
  struct timespec t[2] = {ts(11, 111), ts(22, 222)};
  // One link has a target and one has none; both must give ENOSYS, so the answer depends on the
  // link itself and not on what it points to.
  for (const char *name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    errno = 0;
    EXPECT_EQ(lutimens(path(name).c_str(), t), -1);
    EXPECT_EQ(errno, ENOSYS);
    struct timespec now[2] = {ts(0, UTIME_NOW), ts(0, UTIME_OMIT)};
    errno = 0;
    EXPECT_EQ(lutimens(path(name).c_str(), now), -1);
    EXPECT_EQ(errno, ENOSYS);
  }
  expect_times(file, ts(1000, 1), ts(2000, 2));  // the target is not touched either
  struct stat link_after = th::lstat_of(path("link"));
  EXPECT_EQ(timespec_cmp(link_after.st_mtim, link_before.st_mtim), 0);

  // The name forms follow the link.
  EXPECT_EQ(utimens(path("link").c_str(), t), 0);
  expect_times(file, ts(11, 111), ts(22, 222));
}

// Exits 0 when, as an unprivileged user, "now" can be set on FILE but explicit times cannot.
void unprivileged_setters(const std::string &file) {
  // The group goes first, since after setuid the process may no longer change it. Each step has
  // its own exit code, which tells where a failure happened.
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  struct timespec both_now[2] = {ts(0, UTIME_NOW), ts(0, UTIME_NOW)};
  if (utimens(file.c_str(), both_now) != 0) _exit(3);
  struct timespec t[2] = {ts(11, 111), ts(22, 222)};
  if (utimens(file.c_str(), t) != -1 || errno != EPERM) _exit(4);
  _exit(0);
}

// Giving up root cannot be undone, so the check runs in the child process that EXPECT_EXIT starts,
// and the test program keeps its rights.
TEST_F(Utimens, NowNeedsOnlyWriteAccess) {
  TH_REQUIRE_ROOT();
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  // Setting "now" for both times is allowed to anyone who may write the file; any
  // explicit time needs the owner.
  EXPECT_EXIT(unprivileged_setters(file), ::testing::ExitedWithCode(0), "");
}

TEST(Gettime, FollowsTheClock) {
  // The direct clock reading c is taken between a and b, so a <= c <= b holds unless the clock is
  // set back meanwhile.
  struct timespec a, b;
  gettime(&a);
  struct timespec c;
  clock_gettime(CLOCK_REALTIME, &c);
  gettime(&b);
  EXPECT_LE(timespec_cmp(a, c), 0);
  EXPECT_LE(timespec_cmp(c, b), 0);
  EXPECT_GE(a.tv_nsec, 0);
  EXPECT_LT(a.tv_nsec, 1000000000);
}

TEST(TimespecHelpers, Compare) {
  EXPECT_EQ(timespec_cmp(ts(1, 2), ts(1, 2)), 0);
  EXPECT_LT(timespec_cmp(ts(1, 999999999), ts(2, 0)), 0);
  EXPECT_GT(timespec_cmp(ts(2, 1), ts(2, 0)), 0);
  EXPECT_LT(timespec_cmp(ts(-5, 0), ts(3, 0)), 0);
  struct stat st = {};
  // Three different values, so an accessor that reads the wrong field is caught.
  st.st_atim = ts(1, 10);
  st.st_mtim = ts(2, 20);
  st.st_ctim = ts(3, 30);
  EXPECT_EQ(timespec_cmp(get_stat_atime(&st), ts(1, 10)), 0);
  EXPECT_EQ(timespec_cmp(get_stat_mtime(&st), ts(2, 20)), 0);
  EXPECT_EQ(timespec_cmp(get_stat_ctime(&st), ts(3, 30)), 0);
}
}  // namespace
