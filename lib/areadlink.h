// Reading the text of a symbolic link into a buffer of the right size.
#pragma once

#include <stddef.h>

// The target of the symbolic link FILE as a newly allocated NUL-terminated
// string (freed by the caller); SIZE, the link's st_size, is only a hint.
// Null with errno on failure (ENOMEM when memory runs out).
char *areadlink_with_size(const char *file, size_t size);
