/* The pieces the minimal copiers share: the read/write loop with one 128 KiB
   buffer, and the walk over SRC... DIR operands.  */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Copy IN to OUT with read and write until IN's end.  0, or 1 after
   reporting the file that failed.  */
static inline int copy_fd(int in, const char *src, int out, const char *dst) {
  static char buf[128 * 1024];
  ssize_t n;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, n - off);
      if (w < 0) return perror(dst), 1;
      off += w;
    }
  }
  if (n < 0) return perror(src), 1;
  return 0;
}

/* Run ONE on each of ARGV[FIRST] ... ARGV[ARGC - 2] and the name of the same
   base name in the directory ARGV[ARGC - 1]; the statuses OR'd together.  */
static inline int each_into_dir(int first, int argc, char **argv,
                                int (*one)(const char *, const char *)) {
  int status = 0;
  char name[4096];
  for (int i = first; i < argc - 1; i++) {
    const char *base = strrchr(argv[i], '/');
    base = base ? base + 1 : argv[i];
    snprintf(name, sizeof name, "%s/%s", argv[argc - 1], base);
    status |= one(argv[i], name);
  }
  return status;
}
