/* Baseline: copy SRC to DST with read/write and a 128 KiB buffer; or, with
   more than two operands, copy each SRC into the directory DST.  */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buf[128 * 1024];

static int copy_one(const char *src, const char *dst) {
  int in = open(src, O_RDONLY);
  if (in < 0) return perror(src), 1;
  int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(dst), close(in), 1;
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, n - off);
      if (w < 0) return perror(dst), 1;
      off += w;
    }
  }
  if (n < 0) return perror(src), 1;
  close(in);
  return close(out) != 0;
}

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: rwcopy SRC... DST\n"), 2;
  if (argc == 3) return copy_one(argv[1], argv[2]);
  int status = 0;
  char name[4096];
  for (int i = 1; i < argc - 1; i++) {
    const char *base = strrchr(argv[i], '/');
    base = base ? base + 1 : argv[i];
    snprintf(name, sizeof name, "%s/%s", argv[argc - 1], base);
    status |= copy_one(argv[i], name);
  }
  return status;
}
