// Fault injection for the real binary, loaded with LD_PRELOAD.
//
// PLAZE_FAULT holds a comma-separated list of rules "CALL:N:WHAT":
//   CALL  the intercepted call (open, read, write, close, fchmod, ...)
//   N     which use of it fails: "3" the third only, "3+" the third and every later one
//   WHAT  an errno name (EIO, ENOSPC, EACCES, ...), "EINTR" (fail once with EINTR),
//         or "short" (read/write transfer at most half the count, at least one byte)
// PLAZE_FAULT_LOG, when set, names a file that receives one line per injected fault.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Rule {
  char call[32];
  long nth;
  bool and_later;
  int err;       // errno to fail with, or 0 for short transfers
  bool short_io;
  long seen;
};

Rule rules[16];
int n_rules = -1;

struct ErrName {
  const char *name;
  int value;
};
const ErrName err_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM},
    {"EINTR", EINTR},   {"ENOENT", ENOENT}, {"EEXIST", EEXIST}, {"EROFS", EROFS},
    {"EDQUOT", EDQUOT}, {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},
    {"EXDEV", EXDEV},   {"ENOTSUP", ENOTSUP}, {"EINVAL", EINVAL}, {"EFBIG", EFBIG},
    {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR}, {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG},
    {"ECHILD", ECHILD}, {"ENOSYS", ENOSYS}, {"EMFILE", EMFILE}, {"EBUSY", EBUSY},
};

void parse_rules() {
  n_rules = 0;
  const char *spec = getenv("PLAZE_FAULT");
  if (!spec) return;
  char buf[1024];
  snprintf(buf, sizeof buf, "%s", spec);
  char *save = nullptr;
  for (char *tok = strtok_r(buf, ",", &save); tok && n_rules < 16; tok = strtok_r(nullptr, ",", &save)) {
    Rule &r = rules[n_rules];
    memset(&r, 0, sizeof r);
    char *c1 = strchr(tok, ':');
    if (!c1) continue;
    *c1 = '\0';
    char *c2 = strchr(c1 + 1, ':');
    if (!c2) continue;
    *c2 = '\0';
    snprintf(r.call, sizeof r.call, "%s", tok);
    char *end;
    r.nth = strtol(c1 + 1, &end, 10);
    r.and_later = *end == '+';
    const char *what = c2 + 1;
    if (strcmp(what, "short") == 0) {
      r.short_io = true;
    } else {
      for (const ErrName &e : err_names)
        if (strcmp(e.name, what) == 0) r.err = e.value;
      if (!r.err) r.err = atoi(what);
    }
    n_rules++;
  }
}

void log_fault(const char *call, long n, const Rule &r) {
  const char *log = getenv("PLAZE_FAULT_LOG");
  if (!log) return;
  int saved = errno;
  using open_fn = int (*)(const char *, int, ...);
  static open_fn real_open = (open_fn)dlsym(RTLD_NEXT, "open");
  int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[128];
    int len = snprintf(line, sizeof line, "%s %ld %s\n", call, n, r.short_io ? "short" : strerror(r.err));
    using write_fn = ssize_t (*)(int, const void *, size_t);
    static write_fn real_write = (write_fn)dlsym(RTLD_NEXT, "write");
    real_write(fd, line, len);
    using close_fn = int (*)(int);
    static close_fn real_close = (close_fn)dlsym(RTLD_NEXT, "close");
    real_close(fd);
  }
  errno = saved;
}

// The rule that fires for this use of `call`, or null.
Rule *fault_for(const char *call) {
  if (n_rules < 0) parse_rules();
  for (int i = 0; i < n_rules; i++) {
    Rule &r = rules[i];
    if (strcmp(r.call, call) != 0) continue;
    long n = ++r.seen;
    if (n == r.nth || (r.and_later && n > r.nth)) {
      log_fault(call, n, r);
      return &r;
    }
  }
  return nullptr;
}

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define FAIL_WITH(rule, ret) \
  do {                       \
    errno = (rule)->err;     \
    return ret;              \
  } while (0)

}  // namespace

extern "C" {

int open(const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (Rule *r = fault_for("open")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, int, ...)>("open")(name, flags, mode);
}
int open64(const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (Rule *r = fault_for("open")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, int, ...)>("open64")(name, flags, mode);
}
int openat(int dirfd, const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (Rule *r = fault_for("openat")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, int, ...)>("openat")(dirfd, name, flags, mode);
}
int openat64(int dirfd, const char *name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if (Rule *r = fault_for("openat")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, int, ...)>("openat64")(dirfd, name, flags, mode);
}

ssize_t read(int fd, void *buf, size_t n) {
  if (Rule *r = fault_for("read")) {
    if (r->short_io && n > 1) n /= 2;
    else if (!r->short_io) FAIL_WITH(r, -1);
  }
  return next<ssize_t (*)(int, void *, size_t)>("read")(fd, buf, n);
}
ssize_t write(int fd, const void *buf, size_t n) {
  if (Rule *r = fault_for("write")) {
    if (r->short_io && n > 1) n /= 2;
    else if (!r->short_io) FAIL_WITH(r, -1);
  }
  return next<ssize_t (*)(int, const void *, size_t)>("write")(fd, buf, n);
}
off_t lseek(int fd, off_t off, int whence) {
  if (Rule *r = fault_for("lseek")) FAIL_WITH(r, (off_t)-1);
  return next<off_t (*)(int, off_t, int)>("lseek")(fd, off, whence);
}
off64_t lseek64(int fd, off64_t off, int whence) {
  if (Rule *r = fault_for("lseek")) FAIL_WITH(r, (off64_t)-1);
  return next<off64_t (*)(int, off64_t, int)>("lseek64")(fd, off, whence);
}
int ftruncate(int fd, off_t len) {
  if (Rule *r = fault_for("ftruncate")) FAIL_WITH(r, -1);
  return next<int (*)(int, off_t)>("ftruncate")(fd, len);
}
int ftruncate64(int fd, off64_t len) {
  if (Rule *r = fault_for("ftruncate")) FAIL_WITH(r, -1);
  return next<int (*)(int, off64_t)>("ftruncate64")(fd, len);
}
int fstat(int fd, struct stat *st) {
  if (Rule *r = fault_for("fstat")) FAIL_WITH(r, -1);
  return next<int (*)(int, struct stat *)>("fstat")(fd, st);
}
int fstat64(int fd, struct stat64 *st) {
  if (Rule *r = fault_for("fstat")) FAIL_WITH(r, -1);
  return next<int (*)(int, struct stat64 *)>("fstat64")(fd, st);
}
int stat(const char *name, struct stat *st) {
  if (Rule *r = fault_for("stat")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, struct stat *)>("stat")(name, st);
}
int lstat(const char *name, struct stat *st) {
  if (Rule *r = fault_for("lstat")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, struct stat *)>("lstat")(name, st);
}
int close(int fd) {
  if (Rule *r = fault_for("close")) {
    // Close for real, as the kernel does even when it reports an error.
    next<int (*)(int)>("close")(fd);
    FAIL_WITH(r, -1);
  }
  return next<int (*)(int)>("close")(fd);
}
int rename(const char *a, const char *b) {
  if (Rule *r = fault_for("rename")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, const char *)>("rename")(a, b);
}
int renameat(int da, const char *a, int db, const char *b) {
  if (Rule *r = fault_for("rename")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, int, const char *)>("renameat")(da, a, db, b);
}
int unlink(const char *name) {
  if (Rule *r = fault_for("unlink")) FAIL_WITH(r, -1);
  return next<int (*)(const char *)>("unlink")(name);
}
int unlinkat(int dirfd, const char *name, int flags) {
  if (Rule *r = fault_for("unlink")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, int)>("unlinkat")(dirfd, name, flags);
}
int fchmod(int fd, mode_t mode) {
  if (Rule *r = fault_for("fchmod")) FAIL_WITH(r, -1);
  return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}
int chmod(const char *name, mode_t mode) {
  if (Rule *r = fault_for("chmod")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, mode_t)>("chmod")(name, mode);
}
int fchmodat(int dirfd, const char *name, mode_t mode, int flags) {
  if (Rule *r = fault_for("chmod")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, mode_t, int)>("fchmodat")(dirfd, name, mode, flags);
}
int fchown(int fd, uid_t u, gid_t g) {
  if (Rule *r = fault_for("fchown")) FAIL_WITH(r, -1);
  return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, u, g);
}
int lchown(const char *name, uid_t u, gid_t g) {
  if (Rule *r = fault_for("lchown")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, uid_t, gid_t)>("lchown")(name, u, g);
}
int chown(const char *name, uid_t u, gid_t g) {
  if (Rule *r = fault_for("chown")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, uid_t, gid_t)>("chown")(name, u, g);
}
int fchownat(int dirfd, const char *name, uid_t u, gid_t g, int flags) {
  if (Rule *r = fault_for("chown")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, uid_t, gid_t, int)>("fchownat")(dirfd, name, u, g, flags);
}
int mkdir(const char *name, mode_t mode) {
  if (Rule *r = fault_for("mkdir")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, mode_t)>("mkdir")(name, mode);
}
int mkdirat(int dirfd, const char *name, mode_t mode) {
  if (Rule *r = fault_for("mkdir")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, mode_t)>("mkdirat")(dirfd, name, mode);
}
pid_t fork(void) {
  if (Rule *r = fault_for("fork")) FAIL_WITH(r, -1);
  return next<pid_t (*)(void)>("fork")();
}
pid_t waitpid(pid_t pid, int *status, int options) {
  if (Rule *r = fault_for("waitpid")) FAIL_WITH(r, -1);
  return next<pid_t (*)(pid_t, int *, int)>("waitpid")(pid, status, options);
}
int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  if (Rule *r = fault_for("ioctl")) FAIL_WITH(r, -1);
  return next<int (*)(int, unsigned long, void *)>("ioctl")(fd, request, arg);
}
int futimens(int fd, const struct timespec ts[2]) {
  if (Rule *r = fault_for("futimens")) FAIL_WITH(r, -1);
  return next<int (*)(int, const struct timespec *)>("futimens")(fd, ts);
}
int utimensat(int dirfd, const char *name, const struct timespec ts[2], int flags) {
  if (Rule *r = fault_for("utimensat")) FAIL_WITH(r, -1);
  return next<int (*)(int, const char *, const struct timespec *, int)>("utimensat")(dirfd, name, ts, flags);
}
int acl_set_fd(int fd, acl_t acl) {
  if (Rule *r = fault_for("acl_set_fd")) FAIL_WITH(r, -1);
  return next<int (*)(int, acl_t)>("acl_set_fd")(fd, acl);
}
int acl_set_file(const char *name, acl_type_t type, acl_t acl) {
  if (Rule *r = fault_for("acl_set_file")) FAIL_WITH(r, -1);
  return next<int (*)(const char *, acl_type_t, acl_t)>("acl_set_file")(name, type, acl);
}
acl_t acl_get_fd(int fd) {
  if (Rule *r = fault_for("acl_get_fd")) FAIL_WITH(r, (acl_t) nullptr);
  return next<acl_t (*)(int)>("acl_get_fd")(fd);
}
acl_t acl_get_file(const char *name, acl_type_t type) {
  if (Rule *r = fault_for("acl_get_file")) FAIL_WITH(r, (acl_t) nullptr);
  return next<acl_t (*)(const char *, acl_type_t)>("acl_get_file")(name, type);
}
ssize_t copy_file_range(int in, off64_t *ioff, int out, off64_t *ooff, size_t len, unsigned flags) {
  if (Rule *r = fault_for("copy_file_range")) FAIL_WITH(r, -1);
  return next<ssize_t (*)(int, off64_t *, int, off64_t *, size_t, unsigned)>("copy_file_range")(in, ioff, out, ooff, len, flags);
}

}  // extern "C"
