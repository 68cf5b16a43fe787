// Saving and restoring the working directory around a directory walk.

#include "savewd.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"
#include "gettext.h"
#include "holders.h"

namespace {

// Misuse of the state machine is a programming error: stop at once, naming
// the condition that failed.
#define SAVEWD_CHECK(cond)                                                   \
  do {                                                                       \
    if (!(cond)) {                                                           \
      error(0, 0, "%s:%d: assertion failed: %s", __FILE__, __LINE__, #cond); \
      abort();                                                               \
    }                                                                        \
  } while (0)

// Open "." on a descriptor above the standard streams, so that a later close
// or dup of 0, 1 or 2 can never touch it.
int open_dot_safer() {
  return openat_safer(AT_FDCWD, ".", O_RDONLY);
}

bool is_absolute(char const *name) {
  return name[0] == '/';
}

}  // namespace

void savewd_init(struct savewd *wd) {
  wd->state = savewd::INITIAL_STATE;
  wd->val.fd = -1;
}

int savewd_errno(struct savewd const *wd) {
  return wd->state == savewd::ERROR_STATE ? wd->val.errnum : 0;
}

bool savewd_save(struct savewd *wd) {
  switch (wd->state) {
    case savewd::INITIAL_STATE: {
      int fd = open_dot_safer();
      if (0 <= fd) {
        wd->state = savewd::FD_STATE;
        wd->val.fd = fd;
        return false;
      }
      if (errno != EACCES && errno != ESTALE) {
        wd->state = savewd::ERROR_STATE;
        wd->val.errnum = errno;
        return false;
      }
      // The starting directory cannot be reopened: do the moves in a
      // child and let the parent stay where it is.
      wd->state = savewd::FORKING_STATE;
      wd->val.child = -1;
    }
      [[fallthrough]];
    case savewd::FORKING_STATE:
      if (wd->val.child < 0) {
        // Pending output must not be written twice, once by each process.
        fflush(stdout);
        // With SIGCHLD ignored the kernel would reap the child itself and
        // its status, which savewd_restore must return, would be lost.
        struct sigaction sa;
        if (sigaction(SIGCHLD, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN)
          signal(SIGCHLD, SIG_DFL);
        pid_t child = fork();
        if (child < 0) {
          wd->state = savewd::ERROR_STATE;
          wd->val.errnum = errno;
          return false;
        }
        wd->val.child = child;
        return child != 0;
      }
      return false;

    case savewd::FD_STATE:
    case savewd::FD_POST_CHDIR_STATE:
    case savewd::ERROR_STATE:
    case savewd::FINAL_STATE:
      return false;
  }
  SAVEWD_CHECK(!"valid savewd state");
  return false;
}

int savewd_chdir(struct savewd *wd, char const *dir, int options, int open_result[2]) {
  int fd = -1;
  int result = 0;

  if (open_result) {
    int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK;
    if (options & CHDIR_OPT_NO_FOLLOW) flags |= O_NOFOLLOW;
    fd = openat_safer(AT_FDCWD, dir, flags);
    open_result[0] = fd;
    open_result[1] = errno;
    if (fd < 0 && (errno != EACCES || (options & CHDIR_OPT_MUST_READ))) result = -1;
  }

  bool fd_handed_over = open_result != nullptr;

  if (result == 0 && !(0 <= fd && (options & CHDIR_OPT_SKIP_IF_OPENED))) {
    if (savewd_save(wd)) {
      // The child does the work; the parent keeps nothing.
      if (open_result) open_result[0] = -1;
      fd_handed_over = false;
      result = -2;
    } else {
      result = fd < 0 ? chdir(dir) : fchdir(fd);
      if (result == 0) switch (wd->state) {
          case savewd::FD_STATE:
            wd->state = savewd::FD_POST_CHDIR_STATE;
            break;
          case savewd::FORKING_STATE:
            SAVEWD_CHECK(wd->val.child == 0);
            break;
          case savewd::ERROR_STATE:
          case savewd::FD_POST_CHDIR_STATE:
          case savewd::FINAL_STATE:
            break;
          default:
            SAVEWD_CHECK(!"valid savewd state after save");
        }
    }
  }

  if (0 <= fd && !fd_handed_over) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
  }

  return result;
}

int savewd_restore(struct savewd *wd, int status) {
  switch (wd->state) {
    case savewd::INITIAL_STATE:
    case savewd::FD_STATE:
      return 0;

    case savewd::FD_POST_CHDIR_STATE:
      if (fchdir(wd->val.fd) == 0) {
        wd->state = savewd::FD_STATE;
        return 0;
      } else {
        int chdir_errno = errno;
        close(wd->val.fd);
        wd->state = savewd::ERROR_STATE;
        wd->val.errnum = chdir_errno;
      }
      [[fallthrough]];
    case savewd::ERROR_STATE:
      errno = wd->val.errnum;
      return -1;

    case savewd::FORKING_STATE: {
      pid_t child = wd->val.child;
      if (child == 0) {
        // _exit skips the at-exit stream checks, so flush what this
        // child printed (announcements) and count a failure here.
        if (fflush(stdout) != 0) {
          error(0, errno, _("write error"));
          if (status == EXIT_SUCCESS) status = EXIT_FAILURE;
        }
        _exit(status);
      }
      if (0 < child) {
        int child_status;
        while (waitpid(child, &child_status, 0) < 0) SAVEWD_CHECK(errno == EINTR);
        wd->val.child = -1;
        if (WIFSIGNALED(child_status)) {
          raise(WTERMSIG(child_status));
          // Still alive (the signal is ignored or caught here): the
          // child's work did not complete.
          return EXIT_FAILURE;
        }
        return WEXITSTATUS(child_status);
      }
      return 0;
    }

    case savewd::FINAL_STATE:
      break;
  }
  SAVEWD_CHECK(!"savewd_restore in a final or invalid state");
  return -1;
}

void savewd_finish(struct savewd *wd) {
  switch (wd->state) {
    case savewd::INITIAL_STATE:
    case savewd::ERROR_STATE:
      break;

    case savewd::FD_STATE:
    case savewd::FD_POST_CHDIR_STATE:
      close(wd->val.fd);
      break;

    case savewd::FORKING_STATE:
      SAVEWD_CHECK(wd->val.child < 0);
      break;

    default:
      SAVEWD_CHECK(!"savewd_finish in a final or invalid state");
  }
  wd->state = savewd::FINAL_STATE;
}

bool savewd_delegating(struct savewd const *wd) {
  return wd->state == savewd::FORKING_STATE && 0 < wd->val.child;
}

int savewd_process_files(int n_files, char **file, int (*act)(char *, struct savewd *, void *),
                         void *options) {
  int i = 0;
  int last_relative;
  int exit_status = EXIT_SUCCESS;
  struct savewd wd;
  savewd_init(&wd);

  for (last_relative = n_files - 1; 0 <= last_relative; last_relative--)
    if (!is_absolute(file[last_relative])) break;

  for (; i < last_relative; i++) {
    if (!savewd_delegating(&wd)) {
      int s = act(file[i], &wd, options);
      if (exit_status < s) exit_status = s;
    }

    if (!is_absolute(file[i + 1])) {
      int r = savewd_restore(&wd, exit_status);
      if (exit_status < r) exit_status = r;
    }
  }

  // A starting directory that could not be saved or returned to must keep
  // failing the relative names that remain: finishing the record would
  // forget the saved error and let them be made wherever the walk ended.
  if (wd.state != savewd::ERROR_STATE) savewd_finish(&wd);

  // The last relative name and the absolute ones after it need no way back.
  for (; i < n_files; i++) {
    int s = act(file[i], &wd, options);
    if (exit_status < s) exit_status = s;
  }

  return exit_status;
}
