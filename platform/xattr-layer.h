#pragma once
// Extended attributes of an open file, in one thin layer, so that nothing
// else includes the platform's header.
#include <stddef.h>
#include <sys/types.h>

// The names of FD's extended attributes, each ended by a NUL, into BUF of
// SIZE bytes: the length used (0: none), or -1 with errno (ERANGE: BUF is
// too small; ENOTSUP: the file system keeps none).
ssize_t xattr_list_fd(int fd, char *buf, size_t size);

// The value of FD's extended attribute NAME into BUF of SIZE bytes: its
// length, or -1 with errno (ENODATA: FD has no such attribute; ENOTSUP: the
// file system keeps none; ERANGE: BUF is too small).
ssize_t xattr_get_fd(int fd, const char *name, void *buf, size_t size);

// Set FD's extended attribute NAME to the SIZE bytes at VALUE: 0, or -1 with
// errno (ENOTSUP: the file system keeps none).
int xattr_set_fd(int fd, const char *name, const void *value, size_t size);
