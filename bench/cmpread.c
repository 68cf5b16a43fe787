/* Baseline: compare each SRC with the file of the same name in the directory
   DST (or SRC with DST, given two files), the way a compare-only tool does:
   open both, compare their sizes, read both with a 128 KiB buffer until the
   source's end.  Exits 0 when all pairs are equal, 1 otherwise.  */
#include <fcntl.h>
#include <sys/stat.h>

#include "baseline.h"

static char buf_a[128 * 1024], buf_b[128 * 1024];

static int same(const char *a_name, const char *b_name) {
  int a = open(a_name, O_RDONLY);
  if (a < 0) return perror(a_name), 0;
  int b = open(b_name, O_RDONLY);
  if (b < 0) return perror(b_name), close(a), 0;
  struct stat sa, sb;
  int equal = fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
  while (equal) {
    ssize_t n = read(a, buf_a, sizeof buf_a);
    if (n <= 0) {
      equal = n == 0;
      break;
    }
    for (ssize_t got = 0; got < n;) {
      ssize_t m = read(b, buf_b + got, n - got);
      if (m <= 0) return close(a), close(b), 0;
      got += m;
    }
    equal = memcmp(buf_a, buf_b, n) == 0;
  }
  close(a);
  close(b);
  return equal;
}

static int differs(const char *a_name, const char *b_name) {
  return !same(a_name, b_name);
}

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: cmpread SRC... DST\n"), 2;
  struct stat st;
  if (argc == 3 && !(stat(argv[2], &st) == 0 && S_ISDIR(st.st_mode)))
    return !same(argv[1], argv[2]);
  return each_into_dir(1, argc, argv, differs);
}
