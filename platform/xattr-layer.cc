#include "xattr-layer.h"

#include <sys/xattr.h>

ssize_t xattr_list_fd(int fd, char *buf, size_t size) {
  return flistxattr(fd, buf, size);
}
