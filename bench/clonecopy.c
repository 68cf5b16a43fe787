/* Baseline, the minimal clone copier: make DST share SRC's blocks the way a
   staged install on a copy-on-write file system can: a file without a name
   (O_TMPFILE, final mode at once) in DST's directory, the whole-file clone
   request (FICLONE), then a link to DST.  Fails where the file system cannot
   clone.  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: clonecopy SRC DST\n"), 2;
  const char *dst = argv[2];
  const char *slash = strrchr(dst, '/');
  char parent[4096];
  snprintf(parent, sizeof parent, "%.*s", slash ? (int)(slash - dst + 1) : 1, slash ? dst : ".");
  int dir = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return perror(parent), 1;
  int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return perror(argv[1]), 1;
  int out = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0755);
  if (out < 0) return perror(dst), 1;
  if (ioctl(out, FICLONE, in) != 0) return perror(dst), 1;
  close(in);
  if (linkat(out, "", dir, slash ? slash + 1 : dst, AT_EMPTY_PATH) != 0) return perror(dst), 1;
  return close(out) != 0;
}
