#pragma once
// Rendering of a file mode as the usual "drwxr-xr-x " text.
#include <sys/stat.h>
#include <sys/types.h>

// Write into STR (at least 12 bytes) the type letter, nine permission letters,
// a space and a NUL for MODE. Cannot fail.
void strmode(mode_t mode, char *str);

// strmode of STATP->st_mode.
void filemodestring(const struct stat *statp, char *str);

// The file-type letter of BITS: '-', 'd', 'b', 'c', 'l', 'p', 's', 'D' or '?'.
char ftypelet(mode_t bits);
