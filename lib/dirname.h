#pragma once
// Splitting file names into directory part and last component. "/" is the only
// separator; names are arbitrary bytes. Results that are new strings are the caller's to free.
#include <stddef.h>

// Pointer into name at its last component (trailing slashes included); the empty
// tail for a name made only of slashes.
char *last_component(const char *name);

// Length of name without its trailing slashes, but at least 1 unless name is empty.
size_t base_len(const char *name);

// Length of the directory part of file: the prefix that dir_name keeps.
size_t dir_len(const char *file);

// New string holding the directory part of file, or "." when it is empty;
// null when memory is short.
char *mdir_name(const char *file);

// As mdir_name, but ends the program through xalloc_die instead of returning null.
char *dir_name(const char *file);
