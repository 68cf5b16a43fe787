#include "error.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "diag-capture.h"
#include "gettext.h"

const char *program_name = nullptr;
int error_one_per_line = 0;

void set_program_name(const char *argv0) {
  if (argv0 == nullptr) {
    // Nothing sensible can prefix our messages; this only happens when the
    // caller of exec passed no arguments at all.
    fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
    abort();
  }

  const char *slash = strrchr(argv0, '/');
  const char *base = slash != nullptr ? slash + 1 : argv0;
  // A program run from its build tree through a libtool wrapper lives in
  // DIR/.libs/ and may carry an "lt-" prefix; users know it by its plain name.
  if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
    argv0 = base;
    if (strncmp(base, "lt-", 3) == 0) argv0 = base + 3;
  }
  program_name = argv0;
}

namespace {

const char *prefix_name() {
  // Hardening: a diagnostic before set_program_name must not pass a null
  // pointer to printf.
  return program_name != nullptr ? program_name : program_invocation_name;
}

void flush_stdout() {
  // Keep normal output ahead of the diagnostic, but never touch a stream
  // whose descriptor was closed by whoever started us.
  if (fcntl(STDOUT_FILENO, F_GETFL) >= 0) fflush(stdout);
}

void print_errno_message(int errnum) {
  // strerror invents "Unknown error N" for numbers without a description;
  // those get our own translated text instead.
  const char *s = strerrordesc_np(errnum) != nullptr ? strerror(errnum) : _("Unknown system error");
  fprintf(stderr, ": %s", s);
}

// The last message, kept for error_last_message: a small buffer that grows
// on demand (never through xmalloc, whose failure reports through here).
char last_small[512];
char *last_message = last_small;
size_t last_size = sizeof last_small;
int last_errnum = 0;

void keep_message(int errnum, const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(last_message, last_size, format, copy);
  va_end(copy);
  last_errnum = errnum;
  if (n < 0 || (size_t)n < last_size) return;
  char *bigger = static_cast<char *>(malloc((size_t)n + 1));
  if (!bigger) return;  // the message stays cut short
  if (last_message != last_small) free(last_message);
  last_message = bigger;
  last_size = (size_t)n + 1;
  va_copy(copy, args);
  vsnprintf(last_message, last_size, format, copy);
  va_end(copy);
}

void error_tail(int status, int errnum, const char *format, va_list args) {
  keep_message(errnum, format, args);
  vfprintf(stderr, format, args);
  if (errnum != 0) print_errno_message(errnum);
  putc('\n', stderr);
  fflush(stderr);
  if (status != 0) exit(status);
}

}  // namespace

const char *error_last_message(int *errnum) {
  if (errnum) *errnum = last_errnum;
  return last_message;
}

void error(int status, int errnum, const char *format, ...) {
  flush_stdout();
  // The system's text for errnum is in the locale's language.
  locale_ready();
  fprintf(stderr, "%s: ", prefix_name());
  va_list args;
  va_start(args, format);
  if (diag_capture_on) {
    va_list copy;
    va_copy(copy, args);
    diag_capture_message(errnum, format, copy);
    va_end(copy);
  }
  error_tail(status, errnum, format, args);
  va_end(args);
}

void error_at_line(int status, int errnum, const char *file_name, unsigned int line_number,
                   const char *format, ...) {
  if (error_one_per_line) {
    static const char *old_file_name;
    static unsigned int old_line_number;
    bool same_place =
        old_line_number == line_number &&
        (file_name == old_file_name || (file_name != nullptr && old_file_name != nullptr &&
                                        strcmp(file_name, old_file_name) == 0));
    if (same_place) {
      // The repeated message is dropped, but a fatal one still ends the
      // program: its caller does not expect to continue.
      if (status != 0) exit(status);
      return;
    }
    old_file_name = file_name;
    old_line_number = line_number;
  }

  flush_stdout();
  locale_ready();
  fprintf(stderr, "%s:", prefix_name());
  if (file_name != nullptr)
    fprintf(stderr, "%s:%u: ", file_name, line_number);
  else
    putc(' ', stderr);
  va_list args;
  va_start(args, format);
  error_tail(status, errnum, format, args);
  va_end(args);
}
