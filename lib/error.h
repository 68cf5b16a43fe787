#pragma once
// Diagnostics: one line on standard error per message, prefixed by the program name.

// The prefix of every diagnostic; null until set_program_name runs.
extern const char *program_name;

// When non-zero, error_at_line drops a message whose file name and line number
// are those of the message before it.
extern int error_one_per_line;

// Sets program_name from argv[0]; strips a build-tree "/.libs/" directory and its
// "lt-" prefix. A null argv0 prints a fixed message and aborts.
void set_program_name(const char *argv0);

// Prints "PROGRAM: MESSAGE[: SYSTEM TEXT]\n" on standard error (the system text
// only when errnum is not 0). A non-zero status then ends the process with
// exit(status); status 0 returns.
void error(int status, int errnum, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The message of the last diagnostic that error or error_at_line printed, as
// formatted, without the program name and without the system's text; its
// errnum in *ERRNUM (may be null).  "" before the first diagnostic.  Valid
// until the next diagnostic.
const char *error_last_message(int *errnum);

// As error, with "FILE:LINE: " after the program name (or a blank when
// file_name is null).
void error_at_line(int status, int errnum, const char *file_name, unsigned int line_number,
                   const char *format, ...) __attribute__((format(printf, 5, 6)));
