// Running the strip program on a file put in place, and the one way every
// outside program is started.

#include "strip.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "safe-read.h"
#include "settings.h"
#include "stage.h"

mode_t caller_umask = 022;

namespace {

// In the child: mark every descriptor above the standard streams
// close-on-exec but KEEP_FD, which is left open for the program.
void keep_only(int keep_fd) {
  if (syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) != 0) {
    struct rlimit rl;
    long top =
        getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? (long)rl.rlim_cur : 65536;
    for (long fd = 3; fd < top; fd++) fcntl((int)fd, F_SETFD, FD_CLOEXEC);
  }
  if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
}

// Messages on their way from an outside program's standard error to ours,
// every EXPOSED replaced by SHOWN.
struct relay {
  int fd;
  const char *exposed;
  size_t elen;
  const char *shown;
  size_t have = 0;
  char buf[8192 + PATH_MAX];
};

// Pass on what R holds; with END, all of it, otherwise keeping a tail that
// the next read may complete into EXPOSED.
void relay_pass(relay *r, bool end) {
  size_t i = 0, start = 0;
  while (i < r->have) {
    size_t left = r->have - i;
    if (r->buf[i] == r->exposed[0] &&
        memcmp(r->buf + i, r->exposed, left < r->elen ? left : r->elen) == 0) {
      if (left < r->elen && !end) break;
      if (left >= r->elen) {
        fwrite(r->buf + start, 1, i - start, stderr);
        fputs(r->shown, stderr);
        i += r->elen;
        start = i;
        continue;
      }
    }
    i++;
  }
  fwrite(r->buf + start, 1, i - start, stderr);
  memmove(r->buf, r->buf + i, r->have - i);
  r->have -= i;
}

// Read and pass on what R's descriptor (non-blocking) has now.  False at the
// end of the data.
bool relay_read(relay *r) {
  for (;;) {
    ssize_t n = read(r->fd, r->buf + r->have, sizeof r->buf - r->have);
    if (n > 0) {
      r->have += n;
      relay_pass(r, false);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Pass on the standard error of the child PID, coming on FD, until the end
// of the data or, when that can be watched, the child's end: a process it
// left running with the same standard error does not hold the run up.
void relay_messages(int fd, pid_t pid, const char *exposed, const char *shown) {
  relay r{fd, exposed, strlen(exposed), shown, 0, {}};
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  unique_fd child(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  while (relay_read(&r)) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {child.get(), POLLIN, 0}};
    if (poll(p, child.valid() ? 2 : 1, -1) < 0 && errno != EINTR) break;
    if (child.valid() && (p[1].revents & POLLIN)) {
      // Whatever it wrote is in the pipe by now.
      relay_read(&r);
      break;
    }
  }
  relay_pass(&r, true);
}

}  // namespace

int run_outside_program(char *const argv[], int keep_fd, const char *exposed, const char *shown,
                        struct outside_status *result) {
  *result = outside_status{};
  // Our pending output comes before the program's.
  fflush(stdout);

  // The child reports a failed start through this pipe, which the start
  // itself closes; its standard error comes back through the other.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  unique_fd report_r(fd_above_stdio(report[0])), report_w(fd_above_stdio(report[1]));
  unique_fd messages_r, messages_w;
  if (exposed) {
    int m[2];
    if (pipe2(m, O_CLOEXEC) != 0) return -1;
    messages_r.reset(fd_above_stdio(m[0]));
    messages_w.reset(fd_above_stdio(m[1]));
  }

  pid_t pid = fork();
  if (pid < 0) return -1;

  if (pid == 0) {
    umask(caller_umask);
    stage_restore_signals();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (exposed && dup2(messages_w.get(), STDERR_FILENO) < 0) _exit(127);
    keep_only(keep_fd);
    execvp(argv[0], argv);
    int err = errno;
    ssize_t ignored = write(report_w.get(), &err, sizeof err);
    (void)ignored;
    _exit(127);
  }

  stage_note_child(pid);
  report_w.reset();
  messages_w.reset();
  int err = 0;
  if (safe_read(report_r.get(), &err, sizeof err) == sizeof err) result->exec_errno = err;
  if (exposed) relay_messages(messages_r.get(), pid, exposed, shown);
  int status;
  pid_t waited;
  do waited = waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  int wait_errno = errno;
  stage_note_child(0);
  if (waited < 0) {
    errno = wait_errno;
    return -2;
  }
  result->wait_status = status;
  return 0;
}

namespace {

// Run the strip program on NAME, which reaches the file through KEEP_FD
// (unless -1); its messages name TO in place of NAME when TO is not null.
bool run_strip(char const *name, int keep_fd, const char *to) {
  char *argv[] = {const_cast<char *>(strip_program), const_cast<char *>(name), nullptr};
  outside_status st;
  int r = run_outside_program(argv, keep_fd, to ? name : nullptr, to, &st);
  if (r == -1) {
    error(0, errno, _("fork system call failed"));
    return false;
  }
  if (r == -2) {
    error(0, errno, _("waiting for strip"));
    return false;
  }
  if (st.exec_errno) error(0, st.exec_errno, _("cannot run %s"), quote(strip_program));
  if (st.exec_errno || !WIFEXITED(st.wait_status) || WEXITSTATUS(st.wait_status) != 0) {
    if (to)
      error(0, 0, _("strip process terminated abnormally for %s"), quote(to));
    else
      error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}

}  // namespace

bool strip(char const *name) {
  return run_strip(name, -1, nullptr);
}

bool strip_staged(struct staged_file *s, const char *to) {
  char path[PATH_MAX + 64];
  int fd = stage_expose(s, path, sizeof path, true);
  if (fd < 0) {
    error(0, errno, _("cannot create regular file %s"), quote(to));
    return false;
  }
  if (!run_strip(path, fd, to)) return false;
  if (stage_take_back(s) != 0) {
    if (errno == ENOENT)
      error(0, 0, _("the strip program removed %s"), quote(to));
    else
      error(0, errno, _("the strip program left no regular file of ours for %s"), quote(to));
    return false;
  }
  return true;
}
