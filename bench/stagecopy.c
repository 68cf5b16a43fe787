/* Baseline: replace DST by staging: copy SRC to a new exclusive name in
   DST's directory with read/write and a 128 KiB buffer, then rename it over
   DST; or, with more than two operands, replace each DIR/basename(SRC).  */
#include <fcntl.h>
#include <sys/stat.h>

#include "baseline.h"

static int stage_one(const char *src, const char *dst) {
  char tmp[4096];
  const char *slash = strrchr(dst, '/');
  int dirlen = slash ? (int)(slash - dst + 1) : 0;
  snprintf(tmp, sizeof tmp, "%.*s.stage.%ld", dirlen, dst, (long)getpid());
  int in = open(src, O_RDONLY);
  if (in < 0) return perror(src), 1;
  int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) return perror(tmp), close(in), 1;
  if (copy_fd(in, src, out, tmp) != 0) return 1;
  close(in);
  if (fchmod(out, 0755) != 0 || close(out) != 0) return perror(tmp), 1;
  if (rename(tmp, dst) != 0) return perror(dst), unlink(tmp), 1;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: stagecopy SRC... DST\n"), 2;
  if (argc == 3) return stage_one(argv[1], argv[2]);
  return each_into_dir(1, argc, argv, stage_one);
}
