#pragma once
// At-exit checks that the standard streams were written and closed without error.
#include <stdio.h>

// Closes stream: 0 on success, -1 on failure with errno set (0 when only the
// stream's error indicator showed the failure). A stream whose descriptor was
// already closed and had nothing pending is not a failure.
int close_stream(FILE *stream);

// Closes standard output and standard error. A failure on standard output is
// reported as "write error"; either failure ends the process with
// _exit(exit_failure). Returns only when both closed cleanly.
void close_stdout(void);

// Closes standard input (after giving back unread buffered bytes of a seekable
// input), reporting "error closing file" on failure, then runs close_stdout.
// Ends the process with _exit(exit_failure) on any failure. Meant for atexit.
void close_stdin(void);

// Name shown before "write error" (quoted); null for none.
void close_stdout_set_file_name(const char *file);
// When true, a broken pipe on standard output is not reported.
void close_stdout_set_ignore_EPIPE(bool ignore);
// Name shown before "error closing file" (quoted); null for none.
void close_stdin_set_file_name(const char *file);
