/* Baseline: copy SRC to DST in the kernel with copy_file_range.  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* Sizes SRC once with fstat and requests all that is left each round, so an empty file makes no
   copy call. */
int main(int argc, char **argv) {
  if (argc != 3) return fprintf(stderr, "usage: cfrcopy SRC DST\n"), 2;
  int in = open(argv[1], O_RDONLY);
  if (in < 0) return perror(argv[1]), 1;
  struct stat st;
  if (fstat(in, &st) != 0) return perror(argv[1]), 1;
  int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return perror(argv[2]), 1;
  off_t left = st.st_size;
  while (left > 0) {
    /* Null offsets advance both files' own positions, so a short copy resumes where it stopped. */
    ssize_t n = copy_file_range(in, NULL, out, NULL, left, 0);
    if (n <= 0) return perror("copy_file_range"), 1;
    left -= n;
  }
  close(in);
  return close(out) != 0;
}
