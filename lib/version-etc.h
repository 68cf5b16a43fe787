#pragma once
// The text printed by --version: name and version, copyright, licence, authors.
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

// Format of the copyright line: the translated sign "(C)", then the year.
extern const char version_etc_copyright[];

// Print the version text on STREAM: "COMMAND_NAME (PACKAGE) VERSION" (or
// "PACKAGE VERSION" when COMMAND_NAME is null), the copyright line, the
// licence paragraph and the line naming the N_AUTHORS names of AUTHORS.
// The caller must give at least one author; output errors are left to the
// caller's check of STREAM.
void version_etc_arn(FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, size_t n_authors);

// As version_etc_arn, with NOTE (unless null) printed after the licence
// paragraph, followed by an empty line: more licence terms, such as those of
// a library the program contains.
void version_etc_note(FILE *stream, const char *command_name, const char *package,
                      const char *version, const char *const *authors, size_t n_authors,
                      const char *note);

// As version_etc_arn, with AUTHORS a null-terminated array.
void version_etc_ar(FILE *stream, const char *command_name, const char *package,
                    const char *version, const char *const *authors);

// As version_etc_arn, with the names taken from AUTHORS up to a null pointer
// (at most 10 names are used).
void version_etc_va(FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors);

// As version_etc_va, with the names as trailing arguments ending with a null pointer.
void version_etc(FILE *stream, const char *command_name, const char *package, const char *version,
                 /* const char *author1, ..., */...) __attribute__((sentinel));
