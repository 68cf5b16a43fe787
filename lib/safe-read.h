#pragma once
// One read or write that survives signals.
#include <stddef.h>

// Largest count handed to one read or write: some kernels refuse larger ones with EINVAL.
enum { SYS_BUFSIZE_MAX = 0x7fffe000 };

// Sentinel result of safe_read and safe_write for a failed call (errno set).
#define SAFE_READ_ERROR ((size_t)-1)
#define SAFE_WRITE_ERROR ((size_t)-1)

// One read(2) of at most COUNT bytes, repeated while interrupted (EINTR); a count above
// SYS_BUFSIZE_MAX refused with EINVAL is retried with SYS_BUFSIZE_MAX.
// Returns the bytes read (0 at end of file) or SAFE_READ_ERROR with errno set.
size_t safe_read(int fd, void *buf, size_t count);

// The same as safe_read for one write(2). Returns the bytes written or SAFE_WRITE_ERROR.
size_t safe_write(int fd, const void *buf, size_t count);
