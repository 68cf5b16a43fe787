// Unpredictable names for private files.
#include "random-name.h"

#include <errno.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

void random_name(char *buf, size_t size, const char *prefix) {
  static unsigned long counter;
  unsigned char r[8];
  // With GRND_NONBLOCK, getrandom fails instead of waiting for an uninitialised pool.
  if (getrandom(r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter changes the mix when two calls in one process read the same clock value.
    unsigned long v =
        (unsigned long)ts.tv_nsec ^ ((unsigned long)getpid() << 16) ^ ++counter * 2654435761u;
    for (unsigned char &c : r) c = (unsigned char)(v >>= 5);
  }
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char tail[9];
  for (int i = 0; i < 8; i++) tail[i] = digits[r[i] % 36];
  tail[8] = '\0';
  // BUF needs the prefix length plus 9 bytes; a smaller one cuts the random tail, leaving fewer
  // names to try.
  snprintf(buf, size, "%s%s", prefix, tail);
}

int make_random_name(char *buf, size_t size, const char *prefix,
                     int (*make)(const char *name, void *arg), void *arg) {
  for (int tries = 0; tries < 100; tries++) {
    random_name(buf, size, prefix);
    if (make(buf, arg) == 0) return 0;
    // MAKE must leave errno as its failure set it, since only EEXIST earns another name.
    if (errno != EEXIST) break;
  }
  if (size) buf[0] = '\0';
  return -1;
}
