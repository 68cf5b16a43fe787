#include "dirs_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace dirs_support {
namespace {

// Removes what is in the working directory, moving down with chdir so that
// no descriptor is held per level (a deep tree would exhaust them).
void remove_here() {
  std::vector<std::string> names;
  if (DIR *d = opendir(".")) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  for (auto &n : names) {
    struct stat st;
    if (lstat(n.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      chmod(n.c_str(), 0700);
      if (chdir(n.c_str()) == 0) {
        remove_here();
        if (chdir("..") != 0) return;
      }
      rmdir(n.c_str());
    } else {
      unlink(n.c_str());
    }
  }
}

std::string capture_fd(int target, FILE *stream, const std::function<void()> &fn) {
  fflush(stream);
  char tmpl[] = "/tmp/dirs-capture-XXXXXX";
  int tmp = mkstemp(tmpl);
  unlink(tmpl);
  int saved = dup(target);
  dup2(tmp, target);
  fn();
  fflush(stream);
  dup2(saved, target);
  close(saved);
  std::string out;
  char buf[4096];
  lseek(tmp, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, n);
  close(tmp);
  return out;
}

}  // namespace

void report(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += n;
  }
}

ChildResult run_child(const std::function<int(int)> &fn, bool unprivileged,
                      const std::string &cwd) {
  ChildResult r;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return r;
  }
  if (pid == 0) {
    close(p[0]);
    if (unprivileged && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(126);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    int s = fn(p[1]);
    fflush(stdout);
    _exit(s);
  }
  close(p[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.report.append(buf, n);
  }
  close(p[0]);
  int ws;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
  return r;
}

std::string deep_name(int depth, const std::string &component) {
  std::string s;
  s.reserve(depth * (component.size() + 1));
  for (int i = 0; i < depth; i++) {
    if (i) s += '/';
    s += component;
  }
  return s;
}

int chain_depth(const std::string &dir, const std::string &component) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  while (fd >= 0) {
    int sub = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = sub;
    if (fd >= 0) depth++;
  }
  return depth;
}

struct stat innermost_stat(const std::string &dir, const std::string &component) {
  struct stat st {};
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    fstat(fd, &st);
    int sub = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = sub;
  }
  return st;
}

void remove_deep(const std::string &dir) {
  int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  chmod(dir.c_str(), 0700);
  if (chdir(dir.c_str()) == 0) remove_here();
  if (saved >= 0) {
    if (fchdir(saved) != 0) ADD_FAILURE() << "cannot return to the working directory";
    close(saved);
  }
  rmdir(dir.c_str());
}

std::string capture_stderr(const std::function<void()> &fn) {
  return capture_fd(STDERR_FILENO, stderr, fn);
}
std::string capture_stdout(const std::function<void()> &fn) {
  return capture_fd(STDOUT_FILENO, stdout, fn);
}

}  // namespace dirs_support
