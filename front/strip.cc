// Running the strip program on a file put in place, and the one way every
// outside program is started.

#include "strip.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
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

// Copy what comes on FD to standard error, every EXPOSED replaced by SHOWN,
// until the end of the data.
void relay_messages(int fd, const char *exposed, const char *shown) {
  size_t elen = strlen(exposed);
  char buf[8192 + PATH_MAX];
  size_t have = 0;
  for (;;) {
    size_t n = safe_read(fd, buf + have, sizeof buf - have);
    bool end = n == 0 || n == SAFE_READ_ERROR;
    if (!end) have += n;
    size_t i = 0, start = 0;
    while (i < have) {
      size_t left = have - i;
      if (buf[i] == exposed[0] && memcmp(buf + i, exposed, left < elen ? left : elen) == 0) {
        if (left < elen && !end) break;  // may be completed by the next read
        if (left >= elen) {
          fwrite(buf + start, 1, i - start, stderr);
          fputs(shown, stderr);
          i += elen;
          start = i;
          continue;
        }
      }
      i++;
    }
    fwrite(buf + start, 1, i - start, stderr);
    memmove(buf, buf + i, have - i);
    have -= i;
    if (end) {
      fwrite(buf, 1, have, stderr);
      return;
    }
  }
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
  if (exposed) relay_messages(messages_r.get(), exposed, shown);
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
