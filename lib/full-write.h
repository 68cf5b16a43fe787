#pragma once
// Reads and writes that keep going until the whole count is done.
#include <stddef.h>

// Writes all COUNT bytes with safe_write. Returns the number written; a result below
// COUNT means failure with errno set (ENOSPC when a write transferred nothing).
size_t full_write(int fd, const void *buf, size_t count);

// Reads COUNT bytes with safe_read. Returns the number read; a result below COUNT means
// end of file (errno 0) or an error (errno set).
size_t full_read(int fd, void *buf, size_t count);
