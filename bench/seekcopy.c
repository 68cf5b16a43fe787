/* Baseline: copy a sparse SRC to DST, copying only the data regions found
   with SEEK_DATA/SEEK_HOLE and leaving the rest as holes.  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* Goes from one data region of SRC to the next, copying each to the same offset in DST, then sets
   DST's length. */
static char buf[128 * 1024];

int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: seekcopy SRC DST\n"), 2;
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return perror(argv[1]), 1;
  struct stat st;
  if (fstat(in, &st) != 0) return perror(argv[1]), 1;
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(argv[2]), 1;
  off_t pos = 0;
  for (;;) {
    off_t data = lseek(in, pos, SEEK_DATA);
    /* With no data at or after pos, lseek fails with ENXIO, which ends the loop. */
    if (data < 0) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    for (off_t off = data; off < hole;) {
      /* Without short reads, a 300 KiB region takes pieces of 128, 128 and 44 KiB. */
      size_t want = hole - off < (off_t)sizeof buf ? (size_t)(hole - off) : sizeof buf;
      ssize_t n = pread(in, buf, want, off);
      if (n <= 0) return perror(argv[1]), 1;
      if (pwrite(out, buf, n, off) != n) return perror(argv[2]), 1;
      off += n;
    }
    pos = hole;
  }
  /* The writes stop short of a trailing hole, so this extends DST over it. */
  if (ftruncate(out, st.st_size) != 0) return perror(argv[2]), 1;
  close(in);
  return close(out) != 0;
}
