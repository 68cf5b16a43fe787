#pragma once
// Setting the access and modification times of a file, with nanoseconds.
// A time pair is struct timespec[2]: [0] access, [1] modification. A tv_nsec may be
// UTIME_NOW (the current time) or UTIME_OMIT (leave unchanged); a NULL pair means "both now".
#include <sys/stat.h>
#include <time.h>

// Set the times of the file open on FD (if FD >= 0; FILE, which may be NULL, names it and is
// the fallback), else of the file named FILE. 0 on success, -1 with errno (EINVAL for an
// invalid tv_nsec, EBADF for FD < 0 with FILE NULL).
int fdutimens(int fd, const char *file, const struct timespec timespec[2]);

// fdutimens(-1, FILE, TIMESPEC).
int utimens(const char *file, const struct timespec timespec[2]);

// As utimens, without following a final symbolic link: on a symbolic link, -1 with ENOSYS.
int lutimens(const char *file, const struct timespec timespec[2]);
