/*
 * Forks a helper process that drops to uid 65534 and makes a file-system move when inotify reports
 * a chosen event, while the parent test steers it over two pipes. One-byte messages keep the two
 * in step: the child reports once its watch exists, answers each arming after dropping stale
 * events, and reports again when the move has succeeded. A test constructs the object, checks
 * started(), then calls arm() and wait_done() for each try. The free functions prepare links and
 * directories for that user and limit the time and number of tries.
 */
#include "race_support.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace race {

testing::AssertionResult owned_link(const std::string &target, const std::string &at, uid_t owner) {
  if (symlink(target.c_str(), at.c_str()) != 0)
    return testing::AssertionFailure() << "symlink " << at << ": " << strerror(errno);
  // chown would follow the new link and change its target; lchown changes the link itself.
  if (lchown(at.c_str(), owner, owner) != 0)
    return testing::AssertionFailure() << "lchown " << at << ": " << strerror(errno);
  return testing::AssertionSuccess();
}

testing::AssertionResult give_to_attacker(const std::string &dir) {
  if (chown(dir.c_str(), attacker_id, attacker_id) != 0)
    return testing::AssertionFailure() << "chown " << dir << ": " << strerror(errno);
  return testing::AssertionSuccess();
}

th::RunOptions bounded(int seconds, th::RunOptions o) {
  o.timeout_seconds = seconds;
  return o;
}

namespace {

enum : char { READY = 'r', LISTENING = 'l', DONE = 'd' };

void say(int fd, char c) {
  if (write(fd, &c, 1) != 1) _exit(3);
}

// Whether ENTRY is NAME, or begins with NAME's text before a final '*'.
bool name_matches(const std::string &name, const char *entry) {
  // "ab*" compares two characters; a lone "*" compares none and so matches every entry.
  if (!name.empty() && name.back() == '*')
    return strncmp(entry, name.c_str(), name.size() - 1) == 0;
  return name == entry;
}

// Whether the batch of events in BUF (N bytes) has one in MASK on NAME.
bool has_event(const char *buf, ssize_t n, uint32_t mask, const std::string &name) {
  for (const char *p = buf; p < buf + n;) {
    auto *e = reinterpret_cast<const struct inotify_event *>(p);
    // An event on the watched directory itself carries no name, and its len is 0.
    if ((e->mask & mask) && e->len && name_matches(name, e->name)) return true;
    // Records vary in size: len counts the name with its padding, so the next header starts right
    // after it.
    p += sizeof *e + e->len;
  }
  return false;
}

[[noreturn]] void attacker_main(int in, int out, const std::string &dir, uint32_t mask,
                                const std::string &name, const std::function<bool()> &move) {
  // Non-blocking, so that the draining loop below ends when the queue is empty instead of hanging.
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.c_str(), mask) < 0) _exit(4);
  say(out, READY);
  alignas(struct inotify_event) char buf[4096];
  bool armed = false;
  for (;;) {
    struct pollfd pfd[2] = {{in, POLLIN, 0}, {watch, POLLIN, 0}};
    if (poll(pfd, 2, -1) < 0) continue;
    if (pfd[0].revents) {
      // Armed (again, should the last try have seen no move): what happened
      // before is not this try's business.
      char c;
      // End of file means the parent has closed its end, so the process leaves.
      if (read(in, &c, 1) != 1) _exit(0);
      while (read(watch, buf, sizeof buf) > 0) {
      }
      armed = true;
      say(out, LISTENING);
      continue;
    }
    ssize_t n = read(watch, buf, sizeof buf);
    // A move that returns false leaves the process armed, and a later matching event tries again.
    if (armed && n > 0 && has_event(buf, n, mask, name) && move()) {
      armed = false;
      say(out, DONE);
    }
  }
}

// Reads one byte C from FD within TIMEOUT_MS.
bool hear(int fd, char c, int timeout_ms) {
  struct pollfd pfd = {fd, POLLIN, 0};
  for (;;) {
    if (poll(&pfd, 1, timeout_ms) != 1) return false;
    char got;
    if (read(fd, &got, 1) != 1) return false;
    // Other bytes are skipped: a late DONE from a try that timed out does not pass for LISTENING.
    if (got == c) return true;
  }
}

}  // namespace

int tries(int default_tries) {
  const char *v = getenv("PLAZE_RACE_TRIES");
  if (v) {
    // atoi gives 0 for text without a number, so "abc", "0" and "-3" all fall back to the default.
    int n = atoi(v);
    if (n > 0) return n;
  }
  return default_tries;
}

Attacker::Attacker(const std::string &dir, uint32_t mask, const std::string &name,
                   const std::function<bool()> &move) {
  int down[2], up[2];
  if (pipe(down) != 0) return;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    // Dies with the test, should the test itself die.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The uid goes last: once it is dropped, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    attacker_main(down[0], up[1], dir, mask, name, move);
  }
  // With the child's ends closed here, its exit gives hear() an end of file at once rather than a
  // full timeout.
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
  if (pid_ > 0) started_ = hear(from_child_, READY, 5000);
}

Attacker::~Attacker() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

bool Attacker::arm() {
  char c = 'a';
  return write(to_child_, &c, 1) == 1 && hear(from_child_, LISTENING, 5000);
}

bool Attacker::wait_done(int timeout_ms) {
  return hear(from_child_, DONE, timeout_ms);
}

}  // namespace race
