#pragma once
// Extended attributes of an open file, in one thin layer, so that nothing
// else includes the platform's header.
#include <stddef.h>
#include <sys/types.h>

// The names of FD's extended attributes, each ended by a NUL, into BUF of
// SIZE bytes: the length used (0: none), or -1 with errno (ERANGE: BUF is
// too small; ENOTSUP: the file system keeps none).
ssize_t xattr_list_fd(int fd, char *buf, size_t size);
