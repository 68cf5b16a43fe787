// --validate=COMMAND: a check of each complete new file before it takes its
// name.
#pragma once

#include <stdbool.h>

struct staged_file;

// Take COMMAND as the check of every file put in place.  It is split into
// words now, as a shell splits a simple command (blanks separate words;
// single and double quotes and backslashes group and escape) but with no
// expansion, redirection or pipe; in each word "%s" stands for the file and
// "%%" for "%".  A command that cannot be split or has no "%s" ends the
// program with a message.
void validate_set_command(const char *command);

// The command as given, or null when no check is asked for.
const char *validate_command(void);

// Run the check on the staged file S, complete with its final contents,
// owner, group, mode and times, given a path that nobody else can redirect
// (through the private directory, never beginning with "-").  True when the
// command exited with status 0 and left the file as it was; false after a
// message naming TO, and S must then be discarded.
bool validate_staged(struct staged_file *s, const char *to);
