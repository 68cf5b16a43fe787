#pragma once
// Creating the missing ancestors of a file name, one component at a time.

#include <stddef.h>

struct savewd;

// Create the missing ancestors of FILE's last component through MAKE_DIR
// (0 made, 1 made with no reading assumed, -1 with errno not made) and move
// into the directory that is to hold it.  Returns the offset of the last
// component in FILE, -1 on failure (FILE left cut after the failing
// component), or -2 when the work was handed to a child.  FILE must be
// writable; it is restored except on failure.
ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                      int (*make_dir)(char const *dir, char const *component, void *arg),
                      void *make_dir_arg);
