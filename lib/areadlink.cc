#include "areadlink.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// Links are seldom longer than this; st_size is trusted below it.
constexpr size_t initial_limit = 1024 + 1;
constexpr size_t maximum_size = SSIZE_MAX;

}  // namespace

char *areadlink_with_size(const char *file, size_t size) {
  size_t buf_size = size < initial_limit ? size + 1 : initial_limit;

  for (;;) {
    // Plain malloc: running out of memory here is the caller's failure to
    // report, not the end of the program.
    char *buffer = static_cast<char *>(malloc(buf_size));
    if (!buffer) {
      errno = ENOMEM;
      return nullptr;
    }

    ssize_t r = readlink(file, buffer, buf_size);
    if (r < 0 && errno != ERANGE) {
      int saved_errno = errno;
      free(buffer);
      errno = saved_errno;
      return nullptr;
    }
    if (r >= 0 && static_cast<size_t>(r) < buf_size) {
      buffer[r] = '\0';
      return buffer;
    }

    // The text filled the buffer, so it may have been cut: try larger.
    free(buffer);
    if (buf_size <= maximum_size / 2)
      buf_size *= 2;
    else if (buf_size < maximum_size)
      buf_size = maximum_size;
    else {
      errno = ENOMEM;
      return nullptr;
    }
  }
}
