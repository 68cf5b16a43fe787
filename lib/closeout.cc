#include "closeout.h"

#include <errno.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "error.h"
#include "exitfail.h"
#include "gettext.h"
#include "quotearg.h"

namespace {

const char *stdout_file_name;
bool stdout_ignore_EPIPE;
const char *stdin_file_name;

// glibc marks a stream reading from its push-back area with this flag; the
// value is part of its stable stream layout but not in the public headers.
constexpr int io_in_backup = 0x0100;

// Bytes buffered in an input stream but not yet consumed by the program,
// including a pushed-back area. Zero for a stream in write mode.
size_t freadahead(FILE *fp) {
  if (fp->_IO_write_ptr > fp->_IO_write_base) return 0;
  size_t n = fp->_IO_read_end - fp->_IO_read_ptr;
  if (fp->_flags & io_in_backup) n += fp->_IO_save_end - fp->_IO_save_base;
  return n;
}

}  // namespace

void close_stdout_set_file_name(const char *file) {
  stdout_file_name = file;
}

void close_stdout_set_ignore_EPIPE(bool ignore) {
  stdout_ignore_EPIPE = ignore;
}

void close_stdin_set_file_name(const char *file) {
  stdin_file_name = file;
}

int close_stream(FILE *stream) {
  const bool some_pending = __fpending(stream) != 0;
  const bool prev_fail = ferror(stream) != 0;
  const bool fclose_fail = fclose(stream) != 0;

  // A descriptor that was already closed (EBADF) with nothing left to write
  // lost nothing, so it is no failure.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
    if (!fclose_fail) errno = 0;  // only the error indicator knows; don't print a stale errno
    return -1;
  }
  return 0;
}

void close_stdout(void) {
  if (close_stream(stdout) != 0 && !(stdout_ignore_EPIPE && errno == EPIPE)) {
    const char *write_error = _("write error");
    if (stdout_file_name != nullptr)
      error(0, errno, "%s: %s", quotearg_colon(stdout_file_name), write_error);
    else
      error(0, errno, "%s", write_error);
    // _exit, not exit: we run as an at-exit handler.
    _exit(exit_failure);
  }

  // No channel is left to report this on, but the status still shows it.
  if (close_stream(stderr) != 0) _exit(exit_failure);
}

void close_stdin(void) {
  bool fail = false;

  // Give unread buffered input back to a seekable descriptor, so that a
  // process sharing it goes on at the first byte we did not consume.
  if (freadahead(stdin) > 0) {
    if (fseeko(stdin, 0, SEEK_CUR) == 0 && fflush(stdin) != 0) fail = true;
  }
  if (close_stream(stdin) != 0) fail = true;
  if (fail) {
    const char *close_error = _("error closing file");
    if (stdin_file_name != nullptr)
      error(0, errno, "%s: %s", quotearg_colon(stdin_file_name), close_error);
    else
      error(0, errno, "%s", close_error);
  }

  close_stdout();

  if (fail) _exit(exit_failure);
}
