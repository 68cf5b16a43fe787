#pragma once
// A copy of each diagnostic in the C locale, for records that must read the
// same under every locale.  While capture is on, translations and quoted names
// are remembered as they are made, so that a diagnostic printed in the
// locale's language can be written again from its original text with every
// quoted name quoted as the C locale quotes it.  Off by default, and then
// costs one test per translation and per quoted name.
#include <stdarg.h>
#include <stddef.h>

#include <string>

// Whether capture is on; set only by diag_capture_start.
extern bool diag_capture_on;

// Turns capture on: from now on every diagnostic printed through error is
// also handed to SINK with its errno value, rendered in the C locale
// (without the program name and without the system's text for the errno);
// REQUOTE quotes a name as the messages quote it, and is called with the C
// locale in force.
void diag_capture_start(void (*sink)(const char *text, int errnum, void *arg),
                        std::string (*requote)(const std::string &name), void *arg);

// Called by the translation and quoting routines while capture is on:
// TRANSLATION was looked up for MSGID; RESULT is ARG (ARGSIZE bytes, or
// SIZE_MAX for a string) quoted in slot N.
void diag_note_translation(const char *msgid, const char *translation);
void diag_note_quote(const char *result, const char *arg, size_t argsize);

// Called by error with the format it printed and its arguments.
void diag_capture_message(int errnum, const char *format, va_list args);

// The C locale's text for ERRNUM ("No such file or directory"), and its
// symbolic name ("ENOENT"); null for a number without one.
const char *diag_errno_text(int errnum);
const char *diag_errno_name(int errnum);
