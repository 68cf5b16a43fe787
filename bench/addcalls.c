/* rwcopy for many files, with the calls that plaze makes beside it added one
   kind at a time, to price each: the first argument is a sum of
     1 stat of the source       2 lstat of the destination   4 fstat of the source
     8 statx of the new file    16 fsetxattr (minimal list)  32 fchmod
     64 exclusive create, mode 0600 (instead of O_TRUNC 0644)
     256 fgetxattr (is a list stored?)
     512 the file made without a name (O_TMPFILE) and linked in (linkat)
     1024 the file made under a private name and renamed (RENAME_NOREPLACE)
   Usage: addcalls MASK SRC... DIR  (DIR must be empty; as root for 512).  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "baseline.h"

static char buf[128 * 1024];
static int mask;
static const char *dir; /* the destination directory */
/* The minimal access list of mode 0600, as the kernel stores it. */
static const char acl[] =
    "\2\0\0\0\1\0\6\0\377\377\377\377\4\0\0\0\377\377\377\377 \0\0\0\377\377\377\377";

static int copy_one(const char *src, const char *dst) {
  struct stat st;
  if (mask & 1) stat(src, &st);
  if (mask & 2) lstat(dst, &st);
  int in = open(src, O_RDONLY);
  if (mask & 4) fstat(in, &st);
  char priv[4200];
  snprintf(priv, sizeof priv, "%s/.addcalls.tmp", dir);
  int out = (mask & 1024)  ? open(priv, O_WRONLY | O_CREAT | O_EXCL, 0600)
            : (mask & 512) ? open(dir, O_WRONLY | O_CLOEXEC | O_TMPFILE, 0600)
            : (mask & 64)  ? open(dst, O_WRONLY | O_CREAT | O_EXCL, 0600)
                           : open(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) {
    perror(src);
    exit(1);
  }
  if (mask & 8) {
    struct statx sx;
    statx(out, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT,
          STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_SIZE |
              STATX_BLOCKS,
          &sx);
  }
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0)
    if (write(out, buf, n) != n) perror(dst);
  if (mask & 16) fsetxattr(out, "system.posix_acl_access", acl, sizeof acl - 1, 0);
  if (mask & 256) fgetxattr(out, "system.posix_acl_access", NULL, 0);
  close(in);
  if (mask & 32) fchmod(out, 0755);
  if (mask & 512) linkat(out, "", AT_FDCWD, dst, AT_EMPTY_PATH);
  if (mask & 1024) renameat2(AT_FDCWD, priv, AT_FDCWD, dst, RENAME_NOREPLACE);
  close(out);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 4) return fprintf(stderr, "usage: addcalls MASK SRC... DIR\n"), 2;
  mask = atoi(argv[1]);
  dir = argv[argc - 1];
  return each_into_dir(2, argc, argv, copy_one);
}
