/*
 * Runs a function in a forked child and hands back how it ended and what it printed. The parent
 * creates unlinked temporary files before the fork; the child puts them in place of its standard
 * streams, sets program_name, calls the body and exits. The parent waits first and reads the files
 * afterwards, so large output cannot block the child as a full pipe would.
 */
#include "infra_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "error.h"

namespace infra_support {
namespace {

// An unlinked temporary file; the parent reads it after the child is gone.
int temp_fd() {
  char name[] = "/tmp/infra_support.XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

std::string slurp(int fd) {
  std::string text;
  // The child wrote through the same open file description, so the offset stands behind its last
  // output until this seek.
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
  return text;
}

void move_fd(int from, int to) {
  // With equal numbers dup2 would do nothing and the close would then shut the very descriptor
  // that is wanted.
  if (from == to) return;
  if (dup2(from, to) < 0) _exit(121);
  close(from);
}

}  // namespace

ChildResult run_in_child(const std::function<void()> &body, const ChildOptions &opts) {
  ChildResult result;
  int out_fd = temp_fd();
  int err_fd = temp_fd();
  int in_fd = -1;
  if (opts.stdin_data) {
    in_fd = temp_fd();
    if (in_fd >= 0) {
      ssize_t n = write(in_fd, opts.stdin_data->data(), opts.stdin_data->size());
      // A short write counts as failure. The child inherits the offset, so without the seek it
      // would read end of file at once.
      if (n != static_cast<ssize_t>(opts.stdin_data->size()) || lseek(in_fd, 0, SEEK_SET) != 0) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (out_fd < 0 || err_fd < 0 || (opts.stdin_data && in_fd < 0)) {
    ADD_FAILURE() << "cannot create capture files";
    return result;
  }

  // Nothing the parent buffered may be written twice.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return result;
  }
  if (pid == 0) {
    if (opts.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
    if (in_fd >= 0) move_fd(in_fd, 0);
    move_fd(err_fd, 2);
    if (opts.close_stdout) {
      close(1);
      close(out_fd);
    } else if (opts.stdout_broken_pipe) {
      int p[2];
      if (pipe(p) != 0) _exit(122);
      // With the only read end closed, a write to descriptor 1 raises SIGPIPE, or fails with EPIPE
      // when that is ignored.
      close(p[0]);
      move_fd(p[1], 1);
      close(out_fd);
    } else if (!opts.stdout_path.empty()) {
      int fd = open(opts.stdout_path.c_str(), O_WRONLY);
      if (fd < 0) _exit(123);
      move_fd(fd, 1);
      close(out_fd);
    } else {
      move_fd(out_fd, 1);
    }
    program_name = "plaze";
    body();
    exit(0);
  }

  if (in_fd >= 0) close(in_fd);
  int wstatus;
  if (waitpid(pid, &wstatus, 0) < 0) {
    ADD_FAILURE() << "waitpid failed";
    close(out_fd);
    close(err_fd);
    return result;
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  result.out = slurp(out_fd);
  result.err = slurp(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

}  // namespace infra_support
