#include "data_support.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

namespace th {

ChildResult run_in_child(const std::function<int()> &body, bool unprivileged,
                         const std::vector<gid_t> &groups) {
  ChildResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return result;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    return result;
  }
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (unprivileged && (setgroups(groups.size(), groups.data()) != 0 || setgid(65534) != 0 ||
                         setuid(65534) != 0)) {
      fprintf(stderr, "cannot drop privileges: %s\n", strerror(errno));
      _exit(127);
    }
    int status = body();
    fflush(stdout);
    fflush(stderr);
    _exit(status);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_count--;
      }
    }
  }
  int wstatus;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

ScopedMount::ScopedMount(const std::string &type, const std::string &dir,
                         const std::string &options)
    : dir_(dir) {
  if (!is_root()) return;
  mkdir(dir.c_str(), 0755);
  mounted_ = mount(type.c_str(), dir.c_str(), type.c_str(), 0,
                   options.empty() ? nullptr : options.c_str()) == 0;
}

ScopedMount::~ScopedMount() {
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

std::string getfacl(const std::string &name) {
  RunResult r = run_program("getfacl", {"-cn", name});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

void setfacl(const std::vector<std::string> &args) {
  RunResult r = run_program("setfacl", args);
  ASSERT_EQ(r.status, 0) << r.err;
}

::testing::AssertionResult same_bytes(const std::string &a, const std::string &b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return ::testing::AssertionFailure()
         << "sizes " << a.size() << " and " << b.size() << ", first difference at offset " << i;
}

bool extent_map_available(const std::string &name) {
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct fiemap map;
  memset(&map, 0, sizeof map);
  map.fm_length = FIEMAP_MAX_OFFSET;
  bool ok = ioctl(fd, FS_IOC_FIEMAP, &map) == 0;
  close(fd);
  return ok;
}

}  // namespace th
