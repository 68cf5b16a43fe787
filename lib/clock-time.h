#pragma once
// Helpers on struct timespec and the clock.
#include <sys/stat.h>
#include <time.h>

// Store the current wall-clock time, with the best resolution available, into *TS.
void gettime(struct timespec *ts);

// The current wall-clock time.
struct timespec current_timespec(void);

// A timespec of S seconds and NS nanoseconds.
struct timespec make_timespec(time_t s, long ns);

// Negative, zero or positive as A is earlier than, equal to or later than B.
int timespec_cmp(struct timespec a, struct timespec b);

// The access, modification and status-change times of ST with their nanoseconds.
struct timespec get_stat_atime(const struct stat *st);
struct timespec get_stat_mtime(const struct stat *st);
struct timespec get_stat_ctime(const struct stat *st);
