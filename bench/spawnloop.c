/* Run a command N times in a row and print the wall time in seconds and the
   largest resident set of any run in KiB.  "{}" in an argument is replaced by
   the run's index.  The command's standard output goes to /dev/null, so that
   only the figures appear on ours.  Usage: spawnloop N PROGRAM ARG...  */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) return fprintf(stderr, "usage: spawnloop N PROGRAM ARG...\n"), 2;
  long n = atol(argv[1]);
  int nargs = argc - 2;
  char **args = calloc(nargs + 1, sizeof *args);
  char **bufs = calloc(nargs, sizeof *bufs);  // room for the substituted arguments
  if (!args || !bufs) return perror("spawnloop"), 1;
  for (int a = 0; a < nargs; a++) {
    args[a] = argv[a + 2];
    if (strstr(args[a], "{}") && !(bufs[a] = malloc(strlen(args[a]) + 32)))
      return perror("spawnloop"), 1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (long i = 0; i < n; i++) {
    for (int a = 0; a < nargs; a++) {
      if (!bufs[a]) continue;
      const char *arg = argv[a + 2];
      const char *p = strstr(arg, "{}");
      sprintf(bufs[a], "%.*s%ld%s", (int)(p - arg), arg, i, p + 2);
      args[a] = bufs[a];
    }
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, NULL, args, environ) != 0) return perror(args[0]), 1;
    int st;
    if (waitpid(pid, &st, 0) < 0) return perror("waitpid"), 1;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      fprintf(stderr, "spawnloop: %s failed (status %d)\n", args[0], st);
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  printf("%.6f %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, ru.ru_maxrss);
  return 0;
}
