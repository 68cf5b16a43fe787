/* Baseline: copy SRC to DST with read/write and a 128 KiB buffer; or, with
   more than two operands, copy each SRC into the directory DST.  */
#include <fcntl.h>
#include <sys/stat.h>

#include "baseline.h"

static int copy_one(const char *src, const char *dst) {
  int in = open(src, O_RDONLY);
  if (in < 0) return perror(src), 1;
  int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(dst), close(in), 1;
  if (copy_fd(in, src, out, dst) != 0) return 1;
  close(in);
  return close(out) != 0;
}

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: rwcopy SRC... DST\n"), 2;
  if (argc == 3) return copy_one(argv[1], argv[2]);
  return each_into_dir(1, argc, argv, copy_one);
}
