// Helpers on struct timespec and the clock.
#include "clock-time.h"

#include <sys/time.h>

void gettime(struct timespec *ts) {
  if (clock_gettime(CLOCK_REALTIME, ts) == 0) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  ts->tv_sec = tv.tv_sec;
  // Microseconds become nanoseconds: 999999 gives 999999000, still under one second.
  ts->tv_nsec = tv.tv_usec * 1000L;
}

struct timespec current_timespec(void) {
  struct timespec ts;
  gettime(&ts);
  return ts;
}

struct timespec make_timespec(time_t s, long ns) {
  struct timespec r;
  r.tv_sec = s;
  r.tv_nsec = ns;
  return r;
}

// Nanoseconds decide only when the seconds are equal, so both values need them below one second:
// {1, 999999999} is earlier than {2, 0}. Comparing instead of subtracting avoids overflow for
// distant times.
int timespec_cmp(struct timespec a, struct timespec b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
  if (a.tv_nsec != b.tv_nsec) return a.tv_nsec < b.tv_nsec ? -1 : 1;
  return 0;
}

struct timespec get_stat_atime(const struct stat *st) {
  return st->st_atim;
}
struct timespec get_stat_mtime(const struct stat *st) {
  return st->st_mtim;
}
struct timespec get_stat_ctime(const struct stat *st) {
  return st->st_ctim;
}
