#include "dir-watch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "holders.h"

int dir_watch_open(void) {
  // A standard stream closed by whoever started us must not become the set.
  // The copy shares the open file, and so its O_NONBLOCK.
  return fd_above_stdio(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

int dir_watch_add(int set, int dir_fd) {
  // Through the descriptor, so that the directory watched is the one that is
  // open, whatever its name leads to by now.
  char name[32];
  snprintf(name, sizeof name, "/proc/self/fd/%d", dir_fd);
  uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_ONLYDIR;
  return inotify_add_watch(set, name, mask);
}

void dir_watch_remove(int set, int watch) {
  int saved = errno;
  inotify_rm_watch(set, watch);
  errno = saved;
}

bool dir_watch_changes(int set,
                       void (*changed)(void *data, int watch, enum dir_change what,
                                       const char *name),
                       void *data) {
  alignas(struct inotify_event) char buf[16384];
  for (;;) {
    ssize_t n = read(set, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN;
    }
    if (n == 0) return true;
    for (char *p = buf; p < buf + n;) {
      struct inotify_event *ev = reinterpret_cast<struct inotify_event *>(p);
      p += sizeof *ev + ev->len;
      if (ev->mask & IN_Q_OVERFLOW)
        changed(data, -1, DIR_CHANGES_LOST, "");
      else if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT))
        changed(data, ev->wd, DIR_WATCH_ENDED, "");
      else if (ev->len && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
        changed(data, ev->wd, DIR_NAME_ADDED, ev->name);
      else if (ev->len && (ev->mask & (IN_DELETE | IN_MOVED_FROM)))
        changed(data, ev->wd, DIR_NAME_REMOVED, ev->name);
    }
  }
}
