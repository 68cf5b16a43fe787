#include "race_support.h"

#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace race {

int tries(int default_tries) {
  const char *v = getenv("PLAZE_RACE_TRIES");
  if (v) {
    int n = atoi(v);
    if (n > 0) return n;
  }
  return default_tries;
}

Attacker::Attacker(const std::function<void(const std::function<void()> &)> &body) {
  int p[2];
  if (pipe(p) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    close(p[0]);
    // Dies with the test, should the test itself die.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    body([&] {
      char c = 1;
      if (write(p[1], &c, 1) != 1) _exit(3);
      close(p[1]);
    });
    _exit(0);
  }
  close(p[1]);
  if (pid_ > 0) {
    char c;
    started_ = read(p[0], &c, 1) == 1;
  }
  close(p[0]);
}

Attacker::~Attacker() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

int watch_dir(const std::string &dir, uint32_t mask) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return -1;
  if (inotify_add_watch(fd, dir.c_str(), mask) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool wait_event(int fd, uint32_t mask, const char *name) {
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    for (char *p = buf; p < buf + n;) {
      auto *e = reinterpret_cast<struct inotify_event *>(p);
      if ((e->mask & mask) && e->len && strcmp(e->name, name) == 0) return true;
      p += sizeof *e + e->len;
    }
  }
}

}  // namespace race
