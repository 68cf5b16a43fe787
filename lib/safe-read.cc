/*
 * Loops until one system call completes or fails for good; a short transfer is returned as is, so
 * callers wanting all COUNT bytes must call again.
 */
#include "safe-read.h"

#include <errno.h>
#include <unistd.h>

size_t safe_read(int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t result = read(fd, buf, count);
    if (0 <= result) return result;
    if (errno == EINTR) continue;
    // COUNT is then at the limit, so a second EINVAL is returned.
    if (errno == EINVAL && SYS_BUFSIZE_MAX < count)
      count = SYS_BUFSIZE_MAX;
    else
      return SAFE_READ_ERROR;
  }
}

size_t safe_write(int fd, const void *buf, size_t count) {
  for (;;) {
    ssize_t result = write(fd, buf, count);
    if (0 <= result) return result;
    if (errno == EINTR) continue;
    if (errno == EINVAL && SYS_BUFSIZE_MAX < count)
      count = SYS_BUFSIZE_MAX;
    else
      return SAFE_WRITE_ERROR;
  }
}
