/* Baseline, the staging floor: copy SRC to DST the way a staged install
   makes a new file, but with nothing else: the file is made without a name
   (O_TMPFILE, final mode at once) in DST's directory, filled with
   read/write and a 128 KiB buffer, and linked to DST when complete; or,
   with more than two operands, each SRC into the directory DST.  The
   directory is opened once per run for many files, as a copier into one
   directory would.  Eight calls a file: open, openat, read, write, read,
   close, linkat, close.  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "baseline.h"

static int dir_fd = -1;

static int stage_one(const char *src, const char *dst) {
  const char *slash = strrchr(dst, '/');
  const char *base = slash ? slash + 1 : dst;
  int dir = dir_fd;
  if (dir < 0) {
    char parent[4096];
    snprintf(parent, sizeof parent, "%.*s", slash ? (int)(slash - dst + 1) : 1, slash ? dst : ".");
    dir = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return perror(parent), 1;
  }
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return perror(src), 1;
  int out = openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0755);
  if (out < 0) return perror(dst), close(in), 1;
  if (copy_fd(in, src, out, dst) != 0) return 1;
  close(in);
  if (linkat(out, "", dir, base, AT_EMPTY_PATH) != 0) return perror(dst), close(out), 1;
  if (close(out) != 0) return perror(dst), 1;
  if (dir != dir_fd) close(dir);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: tmpcopy SRC... DST\n"), 2;
  if (argc == 3) return stage_one(argv[1], argv[2]);
  dir_fd = open(argv[argc - 1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return perror(argv[argc - 1]), 1;
  return each_into_dir(1, argc, argv, stage_one);
}
