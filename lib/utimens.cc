// Setting file times with nanosecond precision.
#include "utimens.h"

#include <errno.h>
#include <fcntl.h>

#include "clock-time.h"

namespace {
bool is_marker(long ns) {
  return ns == UTIME_NOW || ns == UTIME_OMIT;
}

// Check the pair at TS (a private copy) and zero the seconds of marked times.
// -1 with EINVAL for an out-of-range nanosecond field; otherwise 0 when no time is
// marked, 1 when some is, 2 when exactly one is UTIME_OMIT.
int validate_timespec(struct timespec ts[2]) {
  for (int i = 0; i < 2; i++)
    if (!is_marker(ts[i].tv_nsec) && !(0 <= ts[i].tv_nsec && ts[i].tv_nsec < 1000000000)) {
      errno = EINVAL;
      return -1;
    }
  int result = 0;
  for (int i = 0; i < 2; i++)
    if (is_marker(ts[i].tv_nsec)) {
      ts[i].tv_sec = 0;
      result = 1;
    }
  if ((ts[0].tv_nsec == UTIME_OMIT) != (ts[1].tv_nsec == UTIME_OMIT)) result++;
  return result;
}

// Resolve the markers in *TS against the file's current status ST. True when nothing is
// to be done (both times omitted); *TS becomes NULL when both are "now".
bool update_timespec(const struct stat *st, struct timespec **ts) {
  struct timespec *t = *ts;
  if (t[0].tv_nsec == UTIME_OMIT && t[1].tv_nsec == UTIME_OMIT) return true;
  if (t[0].tv_nsec == UTIME_NOW && t[1].tv_nsec == UTIME_NOW) {
    *ts = nullptr;
    return false;
  }
  if (t[0].tv_nsec == UTIME_OMIT)
    t[0] = get_stat_atime(st);
  else if (t[0].tv_nsec == UTIME_NOW)
    gettime(&t[0]);
  if (t[1].tv_nsec == UTIME_OMIT)
    t[1] = get_stat_mtime(st);
  else if (t[1].tv_nsec == UTIME_NOW)
    gettime(&t[1]);
  return false;
}

// Copy and validate TIMESPEC into ADJ; *TS is ADJ or NULL for "both now".
// -1 with errno on invalid input, else the validation result.
int prepare(const struct timespec timespec[2], struct timespec adj[2], struct timespec **ts) {
  *ts = nullptr;
  if (!timespec) return 0;
  adj[0] = timespec[0];
  adj[1] = timespec[1];
  *ts = adj;
  return validate_timespec(adj);
}
}  // namespace

int fdutimens(int fd, const char *file, const struct timespec timespec[2]) {
  struct timespec adj[2];
  struct timespec *ts;
  int adjust = prepare(timespec, adj, &ts);
  if (adjust < 0) return -1;

  if (fd < 0 && !file) {
    errno = EBADF;
    return -1;
  }

  if (adjust) {
    struct stat st;
    if ((fd < 0 ? stat(file, &st) : fstat(fd, &st)) != 0) return -1;
    if (update_timespec(&st, &ts)) return 0;
  }

  if (fd < 0) return utimensat(AT_FDCWD, file, ts, 0);
  if (futimens(fd, ts) == 0) return 0;
  if (!file) return -1;
  return utimensat(AT_FDCWD, file, ts, 0);
}

int utimens(const char *file, const struct timespec timespec[2]) {
  return fdutimens(-1, file, timespec);
}

int lutimens(const char *file, const struct timespec timespec[2]) {
  struct timespec adj[2];
  struct timespec *ts;
  int adjust = prepare(timespec, adj, &ts);
  if (adjust < 0) return -1;
  if (!file) {
    errno = EBADF;
    return -1;
  }

  struct stat st;
  if (adjust) {
    if (lstat(file, &st) != 0) return -1;
    if (update_timespec(&st, &ts)) return 0;
  } else if (lstat(file, &st) != 0)
    return -1;

  if (!S_ISLNK(st.st_mode)) return fdutimens(-1, file, ts);

  // The times of the link itself are left alone; callers decide whether that matters.
  errno = ENOSYS;
  return -1;
}
