// Giving a directory its final owner, group and mode.

#include "dirchownmod.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A directory that its owner may not read is held by an O_PATH descriptor,
// which fchown and fchmod refuse (EBADF): then the change goes through the
// descriptor's own entry in /proc, which designates the same directory
// whatever happens to its name.
int fchown_any(int fd, uid_t owner, gid_t group) {
  if (fchown(fd, owner, group) == 0) return 0;
  if (errno != EBADF) return -1;
  return fchownat(fd, "", owner, group, AT_EMPTY_PATH);
}

int fchmod_any(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return -1;
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return chmod(name, mode);
}
}  // namespace

int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits) {
  struct stat st;
  // A directory made here cannot be a symbolic link: if its name is one
  // now, someone replaced it, and following it would change their target.
  int result = 0 <= fd                    ? fstat(fd, &st)
               : mkdir_mode != (mode_t)-1 ? lstat(dir, &st)
                                          : stat(dir, &st);

  if (result == 0) {
    mode_t dir_mode = st.st_mode;

    if (!S_ISDIR(dir_mode)) {
      errno = ENOTDIR;
      result = -1;
    } else {
      // Bits that a change of owner may have cleared.
      mode_t indeterminate = 0;

      if ((owner != (uid_t)-1 && owner != st.st_uid) ||
          (group != (gid_t)-1 && group != st.st_gid)) {
        // A directory made here cannot be a symbolic link; one that
        // already existed is followed as the name says.
        result = (0 <= fd                    ? fchown_any(fd, owner, group)
                  : mkdir_mode != (mode_t)-1 ? lchown(dir, owner, group)
                                             : chown(dir, owner, group));
        if (result == 0 && (dir_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
          indeterminate = dir_mode & (S_ISUID | S_ISGID);
      }

      if (result == 0 && (((dir_mode ^ mode) | indeterminate) & mode_bits)) {
        mode_t chmod_mode = mode | (dir_mode & (S_ISUID | S_ISGID | S_ISVTX | 0777) & ~mode_bits);
        result = 0 <= fd ? fchmod_any(fd, chmod_mode) : chmod(dir, chmod_mode);
      }
    }
  }

  if (0 <= fd) {
    if (result == 0)
      result = close(fd);
    else {
      int saved_errno = errno;
      close(fd);
      errno = saved_errno;
    }
  }

  return result;
}
