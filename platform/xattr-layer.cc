/*
 * Passes each request straight to the system; the zero flag lets xattr_set_fd create or replace an
 * attribute.
 */
#include "xattr-layer.h"

#include <sys/xattr.h>

ssize_t xattr_list_fd(int fd, char *buf, size_t size) {
  return flistxattr(fd, buf, size);
}

ssize_t xattr_get_fd(int fd, const char *name, void *buf, size_t size) {
  return fgetxattr(fd, name, buf, size);
}

int xattr_set_fd(int fd, const char *name, const void *value, size_t size) {
  return fsetxattr(fd, name, value, size, 0);
}
