#include "engine_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace engine_test {
namespace {

int temp_fd() {
  char name[] = "/tmp/plaze-capture-XXXXXX";
  int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

std::string slurp(int fd) {
  std::string s;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
  return s;
}

}  // namespace

struct cp_options live_options() {
  struct cp_options x;
  cp_options_default(&x);
  x.backup_type = no_backups;
  x.dereference = DEREF_ALWAYS;
  x.interactive = I_UNSPECIFIED;
  x.sparse_mode = SPARSE_AUTO;
  x.mode = 0600;
  x.copy_as_regular = true;
  x.unlink_dest_before_opening = true;
  x.data_copy_required = true;
  x.set_mode = true;
  x.reflink_mode = REFLINK_NEVER;
  return x;
}

Capture::Capture() {
  fflush(stdout);
  fflush(stderr);
  out_fd_ = temp_fd();
  err_fd_ = temp_fd();
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  dup2(out_fd_, 1);
  dup2(err_fd_, 2);
}

void Capture::finish() {
  if (saved_out_ < 0) return;
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  saved_out_ = saved_err_ = -1;
  out = slurp(out_fd_);
  err = slurp(err_fd_);
  close(out_fd_);
  close(err_fd_);
}

Capture::~Capture() {
  finish();
}

CopyRun run_copy(const std::string &src, const std::string &dst, const struct cp_options &x,
                 bool nonexistent_dst) {
  CopyRun r;
  Capture cap;
  r.copy_into_self = true;  // must be overwritten by copy()
  r.ok = copy(src.c_str(), dst.c_str(), nonexistent_dst, &x, &r.copy_into_self, nullptr);
  cap.finish();
  r.out = cap.out;
  r.err = cap.err;
  return r;
}

}  // namespace engine_test
