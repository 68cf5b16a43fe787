// Running the strip program on a file put in place.

#include "strip.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "gettext.h"
#include "quotearg.h"
#include "settings.h"
#include "stage.h"

namespace {

// Run the strip program on NAME; KEEP_FD (unless -1) stays open in the
// program, for a NAME that reaches the file through it.
bool run_strip(char const *name, int keep_fd) {
  // A child that fails to start the program exits through the at-exit
  // stream checks; it must not write our pending output a second time.
  fflush(stdout);

  pid_t pid = fork();
  if (pid < 0) {
    error(0, errno, _("fork system call failed"));
    return false;
  }

  if (pid == 0) {
    if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
    stage_restore_signals();
    execlp(strip_program, strip_program, name, (char *)nullptr);
    error(EXIT_FAILURE, errno, _("cannot run %s"), quote(strip_program));
  }

  stage_note_child(pid);
  int status;
  pid_t waited = waitpid(pid, &status, 0);
  int wait_errno = errno;
  stage_note_child(0);
  if (waited < 0) {
    error(0, wait_errno, _("waiting for strip"));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}

}  // namespace

bool strip(char const *name) {
  return run_strip(name, -1);
}

bool strip_staged(struct staged_file *s, const char *to) {
  char path[PATH_MAX + 64];
  int fd = stage_expose(s, path, sizeof path);
  if (fd < 0) {
    error(0, errno, _("cannot create regular file %s"), quote(to));
    return false;
  }
  if (!run_strip(path, fd)) return false;
  if (stage_take_back(s) != 0) {
    if (errno == ENOENT)
      error(0, 0, _("the strip program removed %s"), quote(to));
    else
      error(0, errno, _("the strip program left no regular file of ours for %s"), quote(to));
    return false;
  }
  return true;
}
