#pragma once
// Whether two names denote one directory entry, or two statuses one file.
#include <sys/stat.h>

// True when source and dest name the same entry of the same directory (the
// directories are compared by inode; long components are compared up to the
// directory's name-length limit). Ends the program with status 1 when a
// directory that must be examined cannot be.
bool same_name(const char *source, const char *dest);

// True when A and B describe the same file: the same device and inode.
inline bool same_inode(const struct stat *a, const struct stat *b) {
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}
