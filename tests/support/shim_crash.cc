// A crash at a chosen step, for the real binary, loaded with LD_PRELOAD.
//
// Counts every call that changes what is on disk (creating opens, writes to
// files, renames, links, removals, directory making, owner, mode, time and
// extended-attribute changes, size changes and clones) and, when
// PLAZE_CRASH_AT is N > 0, kills the process with SIGKILL just before the
// Nth one: a crash between two steps, as a power cut or the kernel's
// out-of-memory killer would make it.  When the process ends by itself, the
// number of such calls it made is written to PLAZE_CRASH_COUNT (a file name)
// if that is set.  Only the process the shim was first loaded into counts: a
// child it forks or a program it executes runs every call unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

pid_t owner = 0;
long crash_at = 0;
long seen = 0;

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void shim_init() {
  if (getenv("PLAZE_CRASH_ACTIVE")) return;
  setenv("PLAZE_CRASH_ACTIVE", "1", 1);
  owner = getpid();
  const char *at = getenv("PLAZE_CRASH_AT");
  crash_at = at ? atol(at) : 0;
}

__attribute__((destructor)) void shim_fini() {
  const char *out = getenv("PLAZE_CRASH_COUNT");
  if (!out || getpid() != owner) return;
  static auto real_open = next<int (*)(const char *, int, ...)>("open");
  static auto real_write = next<ssize_t (*)(int, const void *, size_t)>("write");
  int fd = real_open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char buf[32];
  int n = snprintf(buf, sizeof buf, "%ld\n", seen);
  real_write(fd, buf, n);
  close(fd);
}

// One more step that changes the disk: the crash comes before it.
void step() {
  if (owner == 0 || getpid() != owner) return;
  if (++seen == crash_at) kill(getpid(), SIGKILL);
}

bool creating(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

extern "C" {

#define OPEN_LIKE(fname)                                              \
  int fname(const char *name, int flags, ...) {                       \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    mode_t mode = creating(flags) ? va_arg(ap, mode_t) : 0;           \
    va_end(ap);                                                       \
    if (creating(flags)) step();                                      \
    static auto real = next<int (*)(const char *, int, ...)>(#fname); \
    return real(name, flags, mode);                                   \
  }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(fname)                                                 \
  int fname(int dirfd, const char *name, int flags, ...) {                 \
    va_list ap;                                                            \
    va_start(ap, flags);                                                   \
    mode_t mode = creating(flags) ? va_arg(ap, mode_t) : 0;                \
    va_end(ap);                                                            \
    if (creating(flags)) step();                                           \
    static auto real = next<int (*)(int, const char *, int, ...)>(#fname); \
    return real(dirfd, name, flags, mode);                                 \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

ssize_t write(int fd, const void *buf, size_t n) {
  if (fd > 2) step();
  static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
  return real(fd, buf, n);
}

#define STEP_CALL(ret, fname, params, args, counted) \
  ret fname params {                                 \
    if (counted) step();                             \
    static auto real = next<ret(*) params>(#fname);  \
    return real args;                                \
  }

STEP_CALL(ssize_t, pwrite, (int fd, const void *b, size_t n, off_t o), (fd, b, n, o), true)
STEP_CALL(ssize_t, pwrite64, (int fd, const void *b, size_t n, off64_t o), (fd, b, n, o), true)
STEP_CALL(ssize_t, writev, (int fd, const struct iovec *v, int n), (fd, v, n), fd > 2)
STEP_CALL(int, ftruncate, (int fd, off_t len), (fd, len), true)
STEP_CALL(int, ftruncate64, (int fd, off64_t len), (fd, len), true)
STEP_CALL(int, fallocate, (int fd, int m, off_t o, off_t l), (fd, m, o, l), true)
STEP_CALL(int, fallocate64, (int fd, int m, off64_t o, off64_t l), (fd, m, o, l), true)
STEP_CALL(ssize_t, copy_file_range,
          (int in, off64_t *ioff, int out, off64_t *ooff, size_t len, unsigned flags),
          (in, ioff, out, ooff, len, flags), true)
STEP_CALL(ssize_t, sendfile, (int out, int in, off_t *off, size_t n), (out, in, off, n), true)
STEP_CALL(int, rename, (const char *a, const char *b), (a, b), true)
STEP_CALL(int, renameat, (int da, const char *a, int db, const char *b), (da, a, db, b), true)
STEP_CALL(int, renameat2, (int da, const char *a, int db, const char *b, unsigned fl),
          (da, a, db, b, fl), true)
STEP_CALL(int, link, (const char *a, const char *b), (a, b), true)
STEP_CALL(int, linkat, (int da, const char *a, int db, const char *b, int fl), (da, a, db, b, fl),
          true)
STEP_CALL(int, symlink, (const char *a, const char *b), (a, b), true)
STEP_CALL(int, symlinkat, (const char *a, int d, const char *b), (a, d, b), true)
STEP_CALL(int, unlink, (const char *name), (name), true)
STEP_CALL(int, unlinkat, (int d, const char *name, int fl), (d, name, fl), true)
STEP_CALL(int, rmdir, (const char *name), (name), true)
STEP_CALL(int, mkdir, (const char *name, mode_t m), (name, m), true)
STEP_CALL(int, mkdirat, (int d, const char *name, mode_t m), (d, name, m), true)
STEP_CALL(int, fchmod, (int fd, mode_t m), (fd, m), true)
STEP_CALL(int, chmod, (const char *name, mode_t m), (name, m), true)
STEP_CALL(int, fchmodat, (int d, const char *name, mode_t m, int fl), (d, name, m, fl), true)
STEP_CALL(int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g), true)
STEP_CALL(int, lchown, (const char *name, uid_t u, gid_t g), (name, u, g), true)
STEP_CALL(int, chown, (const char *name, uid_t u, gid_t g), (name, u, g), true)
STEP_CALL(int, fchownat, (int d, const char *name, uid_t u, gid_t g, int fl), (d, name, u, g, fl),
          true)
STEP_CALL(int, futimens, (int fd, const struct timespec ts[2]), (fd, ts), true)
STEP_CALL(int, utimensat, (int d, const char *name, const struct timespec ts[2], int fl),
          (d, name, ts, fl), true)
STEP_CALL(int, fsetxattr, (int fd, const char *n, const void *v, size_t s, int fl),
          (fd, n, v, s, fl), true)
STEP_CALL(int, setxattr, (const char *p, const char *n, const void *v, size_t s, int fl),
          (p, n, v, s, fl), true)
STEP_CALL(int, lsetxattr, (const char *p, const char *n, const void *v, size_t s, int fl),
          (p, n, v, s, fl), true)

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  // Clones and extent copies write the file; queries do not.
  if (_IOC_DIR(request) & _IOC_WRITE) step();
  static auto real = next<int (*)(int, unsigned long, void *)>("ioctl");
  return real(fd, request, arg);
}

}  // extern "C"
