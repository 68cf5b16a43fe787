// Running the strip program on a file put in place.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "gettext.h"
#include "plaze-strip.h"
#include "settings.h"

bool strip(char const *name) {
  // A child that fails to start the program exits through the at-exit
  // stream checks; it must not write our pending output a second time.
  fflush(stdout);

  pid_t pid = fork();
  if (pid < 0) {
    error(0, errno, _("fork system call failed"));
    return false;
  }

  if (pid == 0) {
    execlp(strip_program, strip_program, name, (char *)nullptr);
    error(EXIT_FAILURE, errno, _("cannot run %s"), strip_program);
  }

  int status;
  if (waitpid(pid, &status, 0) < 0) {
    error(0, errno, _("waiting for strip"));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error(0, 0, _("strip process terminated abnormally"));
    return false;
  }
  return true;
}
