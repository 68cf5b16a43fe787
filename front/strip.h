// Running the strip program on a file put in place.
#pragma once

#include <stdbool.h>

struct staged_file;

// Run the strip program on NAME and wait for it.  True when it exited with
// status 0; false after a message.
bool strip(char const *name);

// Run the strip program on the staged file S, given a name in a private
// directory that nobody else can redirect (and that does not begin with "-"),
// then take the file the program leaves there as the staged file.  True
// when the program exited with status 0 and left a regular file of ours;
// false after a message naming TO.
bool strip_staged(struct staged_file *s, const char *to);
