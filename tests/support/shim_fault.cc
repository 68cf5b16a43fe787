// Fault injection for the real binary, loaded with LD_PRELOAD.
//
// PLAZE_FAULT holds a comma-separated list of rules "CALL[@FILTER]:N[+]:WHAT":
//   CALL    the intercepted call (open, openat, read, write, close, fchmod, ...)
//   FILTER  optional: "file" (descriptor above 2), "std" (descriptor 0, 1 or 2), or a
//           text that the call's path (either path of rename/link, or the file that a
//           descriptor stands for) must contain; only matching uses are counted.
//           For "malloc" (which stands for malloc, calloc and realloc alike) it is
//           the least size counted: "malloc@65536" counts requests of 64 KiB or more.
//           "=NAME" matches a path that is exactly NAME.  Allocations are not
//           intercepted in a sanitizer build, whose allocator must see them all
//   N       which matching use acts: "3" the third only, "3+" the third and every later one
//   WHAT    an errno name (EIO, ENOSPC, EACCES, ...) or number: fail with it
//           "EINTR"         fail with EINTR (the program is expected to retry)
//           "short"         read/write transfer at most half the count, at least one byte
//           "count"         never fail; log every matching use with its arguments
//           "pause=PATH"    before the call: create PATH.reached, wait until PATH exists
//           "after=PATH"    the same, after the real call has returned
// PLAZE_FAULT_LOG, when set, names a file that receives one line per injected fault
// ("CALL N ERRTEXT ARGS"), per counted use ("CALL N count ARGS") and per pause.
// ARGS are words "path=...", "path2=...", "fd=N(NAME)", "flags=0NNN", "mode=0NNN",
// "uid=N", "gid=N", "req=0xNNN".
//
// Uses are counted across the process and the children it forks (the count is
// kept in shared memory).  Only the process image that the shim was first
// loaded into, and the children it forks, act on the rules: a program it executes (the strip
// program) inherits the environment but runs every call unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Action { A_FAIL, A_SHORT, A_COUNT, A_PAUSE_BEFORE, A_PAUSE_AFTER };

struct Rule {
  char call[32];
  char filter[256];
  long nth;
  bool and_later;
  Action action;
  int err;
  char wait_path[512];
  long seen;
};

constexpr int MAX_RULES = 64;
// Shared with forked children, so that "the Nth use" counts the uses of the
// whole family of processes: a child that does part of the work continues the
// count of its parent, and the parent continues after the child's uses.
Rule *rules;
int n_rules = -1;
bool active = true;

struct ErrName {
  const char *name;
  int value;
};
const ErrName err_names[] = {
    {"EIO", EIO},
    {"ENOSPC", ENOSPC},
    {"EACCES", EACCES},
    {"EPERM", EPERM},
    {"EINTR", EINTR},
    {"ENOENT", ENOENT},
    {"EEXIST", EEXIST},
    {"EROFS", EROFS},
    {"EDQUOT", EDQUOT},
    {"ENOMEM", ENOMEM},
    {"EAGAIN", EAGAIN},
    {"EBADF", EBADF},
    {"EXDEV", EXDEV},
    {"ENOTSUP", ENOTSUP},
    {"EINVAL", EINVAL},
    {"EFBIG", EFBIG},
    {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR},
    {"ELOOP", ELOOP},
    {"ENAMETOOLONG", ENAMETOOLONG},
    {"ECHILD", ECHILD},
    {"ENOSYS", ENOSYS},
    {"EMFILE", EMFILE},
    {"EBUSY", EBUSY},
    {"EOPNOTSUPP", EOPNOTSUPP},
    {"ESTALE", ESTALE},
    {"ENFILE", ENFILE},
    {"ETXTBSY", ETXTBSY},
    {"EMLINK", EMLINK},
    {"ENOTEMPTY", ENOTEMPTY},
    {"ENODATA", ENODATA},
};

template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int real_open(const char *name, int flags, mode_t mode) {
  static auto fn = next<int (*)(const char *, int, ...)>("open");
  return fn(name, flags, mode);
}
ssize_t real_write(int fd, const void *buf, size_t n) {
  static auto fn = next<ssize_t (*)(int, const void *, size_t)>("write");
  return fn(fd, buf, n);
}
int real_close(int fd) {
  static auto fn = next<int (*)(int)>("close");
  return fn(fd);
}

// A program executed by the shimmed one gets a fresh copy of the shim, which
// finds the marker that its first instance left in the environment.
void parse_rules();

__attribute__((constructor)) void shim_init() {
  if (getenv("PLAZE_SHIM_ACTIVE")) {
    active = false;
    return;
  }
  setenv("PLAZE_SHIM_ACTIVE", "1", 1);
  // Before any fork, so that every child shares the counts.
  parse_rules();
}

void parse_rules() {
  n_rules = 0;
  void *shared = mmap(nullptr, sizeof(Rule) * MAX_RULES, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  rules = static_cast<Rule *>(shared);
  const char *rule_text = getenv("PLAZE_FAULT");
  if (!rule_text) return;
  static char buf[4096];
  snprintf(buf, sizeof buf, "%s", rule_text);
  char *save = nullptr;
  for (char *tok = strtok_r(buf, ",", &save); tok && n_rules < MAX_RULES;
       tok = strtok_r(nullptr, ",", &save)) {
    Rule &r = rules[n_rules];
    memset(&r, 0, sizeof r);
    char *c1 = strchr(tok, ':');
    if (!c1) continue;
    *c1 = '\0';
    char *c2 = strchr(c1 + 1, ':');
    if (!c2) continue;
    *c2 = '\0';
    char *at = strchr(tok, '@');
    if (at) {
      *at = '\0';
      snprintf(r.filter, sizeof r.filter, "%s", at + 1);
    }
    snprintf(r.call, sizeof r.call, "%s", tok);
    char *end;
    r.nth = strtol(c1 + 1, &end, 10);
    r.and_later = *end == '+';
    const char *what = c2 + 1;
    if (strcmp(what, "short") == 0) {
      r.action = A_SHORT;
    } else if (strcmp(what, "count") == 0) {
      r.action = A_COUNT;
    } else if (strncmp(what, "pause=", 6) == 0) {
      r.action = A_PAUSE_BEFORE;
      snprintf(r.wait_path, sizeof r.wait_path, "%s", what + 6);
    } else if (strncmp(what, "after=", 6) == 0) {
      r.action = A_PAUSE_AFTER;
      snprintf(r.wait_path, sizeof r.wait_path, "%s", what + 6);
    } else {
      r.action = A_FAIL;
      for (const ErrName &e : err_names)
        if (strcmp(e.name, what) == 0) r.err = e.value;
      if (!r.err) r.err = atoi(what);
    }
    n_rules++;
  }
}

// What one use of a call passes, for filters and the log.
struct Call {
  const char *name;
  int fd = -1;
  const char *path = nullptr;
  const char *path2 = nullptr;
  long flags = -1;
  long mode = -1;
  long uid = -2, gid = -2;
  unsigned long req = 0;
  long size = -1;  // of an allocation
  char fd_name[512] = "";

  explicit Call(const char *n) : name(n) {}
  const char *fd_path() {
    if (fd < 0 || fd_name[0]) return fd_name;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t len = readlink(link, fd_name, sizeof fd_name - 1);
    if (len < 0) len = 0;
    fd_name[len] = '\0';
    if (!fd_name[0]) snprintf(fd_name, sizeof fd_name, "?");
    return fd_name;
  }
};

bool matches(const Rule &r, Call &c) {
  if (strcmp(r.call, c.name) != 0) return false;
  if (!r.filter[0]) return true;
  if (c.size >= 0) return c.size >= atol(r.filter);
  if (strcmp(r.filter, "file") == 0) return c.fd > 2;
  if (strcmp(r.filter, "std") == 0) return c.fd >= 0 && c.fd <= 2;
  if (r.filter[0] == '=')
    return (c.path && strcmp(c.path, r.filter + 1) == 0) ||
           (c.path2 && strcmp(c.path2, r.filter + 1) == 0);
  if (c.path && strstr(c.path, r.filter)) return true;
  if (c.path2 && strstr(c.path2, r.filter)) return true;
  return c.fd >= 0 && strstr(c.fd_path(), r.filter);
}

void log_line(Call &c, long n, const char *what) {
  const char *log = getenv("PLAZE_FAULT_LOG");
  if (!log) return;
  int saved = errno;
  char line[2048];
  int len = snprintf(line, sizeof line, "%s %ld %s", c.name, n, what);
  auto add = [&](const char *fmt, auto... v) {
    if (len < (int)sizeof line) len += snprintf(line + len, sizeof line - len, fmt, v...);
  };
  if (c.path) add(" path=%s", c.path);
  if (c.path2) add(" path2=%s", c.path2);
  if (c.fd >= 0) add(" fd=%d(%s)", c.fd, c.fd_path());
  if (c.flags >= 0) add(" flags=0%lo", c.flags);
  if (c.mode >= 0) add(" mode=0%lo", c.mode);
  if (c.uid != -2) add(" uid=%ld", c.uid);
  if (c.gid != -2) add(" gid=%ld", c.gid);
  if (c.req) add(" req=0x%lx", c.req);
  if (c.size >= 0) add(" size=%ld", c.size);
  add(" pid=%d\n", (int)getpid());
  if (len >= (int)sizeof line) len = sizeof line - 1;
  int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    real_write(fd, line, len);
    real_close(fd);
  }
  errno = saved;
}

void wait_for(const char *path) {
  int saved = errno;
  char reached[600];
  snprintf(reached, sizeof reached, "%s.reached", path);
  int fd = real_open(reached, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) real_close(fd);
  struct timespec tick = {0, 2 * 1000 * 1000};
  for (int i = 0; i < 15000 && access(path, F_OK) != 0; i++) nanosleep(&tick, nullptr);
  errno = saved;
}

// The outcome of the rules for one use of a call.
struct Verdict {
  Rule *fail = nullptr;  // A_FAIL or A_SHORT
  const char *pause_before = nullptr;
  const char *pause_after = nullptr;
};

Verdict judge(Call &c) {
  Verdict v;
  if (!active) return v;
  if (n_rules < 0) parse_rules();
  for (int i = 0; i < n_rules; i++) {
    Rule &r = rules[i];
    if (!matches(r, c)) continue;
    long n = ++r.seen;
    if (r.action == A_COUNT) {
      log_line(c, n, "count");
      continue;
    }
    if (n != r.nth && !(r.and_later && n > r.nth)) continue;
    switch (r.action) {
      case A_FAIL:
      case A_SHORT:
        if (!v.fail) {
          v.fail = &r;
          log_line(c, n, r.action == A_SHORT ? "short" : strerror(r.err));
        }
        break;
      case A_PAUSE_BEFORE:
        log_line(c, n, "pause");
        v.pause_before = r.wait_path;
        break;
      case A_PAUSE_AFTER:
        log_line(c, n, "after");
        v.pause_after = r.wait_path;
        break;
      case A_COUNT:
        break;
    }
  }
  if (v.pause_before) wait_for(v.pause_before);
  return v;
}

// Runs the real call unless a rule fails it; pauses after it when asked.
template <typename R, typename Real>
R run(Call &c, R failure, Real real) {
  Verdict v = judge(c);
  if (v.fail && v.fail->action == A_FAIL) {
    errno = v.fail->err;
    return failure;
  }
  R result = real();
  if (v.pause_after) {
    int saved = errno;
    wait_for(v.pause_after);
    errno = saved;
  }
  return result;
}

// The same for read and write, which may also be shortened.
template <typename Real>
ssize_t run_io(Call &c, size_t &n, Real real) {
  Verdict v = judge(c);
  if (v.fail) {
    if (v.fail->action == A_FAIL) {
      errno = v.fail->err;
      return -1;
    }
    if (n > 1) n /= 2;
  }
  ssize_t result = real();
  if (v.pause_after) {
    int saved = errno;
    wait_for(v.pause_after);
    errno = saved;
  }
  return result;
}

// Whether FLAGS make the call take a mode: O_TMPFILE holds the bit of
// O_DIRECTORY, which alone takes none.
bool takes_mode(int flags) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t creation_mode(int flags, va_list ap) {
  return takes_mode(flags) ? va_arg(ap, mode_t) : 0;
}

}  // namespace

extern "C" {

#define OPEN_LIKE(fname, cname)                                       \
  int fname(const char *name, int flags, ...) {                       \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    mode_t mode = creation_mode(flags, ap);                           \
    va_end(ap);                                                       \
    Call c(cname);                                                    \
    c.path = name;                                                    \
    c.flags = flags;                                                  \
    if (takes_mode(flags)) c.mode = mode;                             \
    static auto real = next<int (*)(const char *, int, ...)>(#fname); \
    return run(c, -1, [&] { return real(name, flags, mode); });       \
  }
OPEN_LIKE(open, "open")
OPEN_LIKE(open64, "open")

#define OPENAT_LIKE(fname)                                                 \
  int fname(int dirfd, const char *name, int flags, ...) {                 \
    va_list ap;                                                            \
    va_start(ap, flags);                                                   \
    mode_t mode = creation_mode(flags, ap);                                \
    va_end(ap);                                                            \
    Call c("openat");                                                      \
    c.path = name;                                                         \
    c.flags = flags;                                                       \
    if (takes_mode(flags)) c.mode = mode;                                  \
    static auto real = next<int (*)(int, const char *, int, ...)>(#fname); \
    return run(c, -1, [&] { return real(dirfd, name, flags, mode); });     \
  }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

// openat2, which the C library reaches only through syscall: counted as an
// open of a plain name when relative to the working directory (as the
// program's open funnel makes one), else as an openat.
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long &v : a) v = va_arg(ap, long);
  va_end(ap);
  static auto real = next<long (*)(long, ...)>("syscall");
#ifdef SYS_openat2
  if (number == SYS_openat2) {
    int dirfd = (int)a[0];
    Call c(dirfd == AT_FDCWD ? "open" : "openat");
    c.path = reinterpret_cast<const char *>(a[1]);
    c.flags = (long)reinterpret_cast<const struct open_how *>(a[2])->flags;
    return run(c, -1L, [&] { return real(number, a[0], a[1], a[2], a[3]); });
  }
#endif
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The fortified forms that -D_FORTIFY_SOURCE builds call for opens without a mode.
int __open_2(const char *name, int flags) {
  Call c("open");
  c.path = name;
  c.flags = flags;
  static auto real = next<int (*)(const char *, int)>("__open_2");
  return run(c, -1, [&] { return real(name, flags); });
}
int __open64_2(const char *name, int flags) {
  Call c("open");
  c.path = name;
  c.flags = flags;
  static auto real = next<int (*)(const char *, int)>("__open64_2");
  return run(c, -1, [&] { return real(name, flags); });
}

ssize_t read(int fd, void *buf, size_t n) {
  Call c("read");
  c.fd = fd;
  static auto real = next<ssize_t (*)(int, void *, size_t)>("read");
  return run_io(c, n, [&] { return real(fd, buf, n); });
}
ssize_t write(int fd, const void *buf, size_t n) {
  Call c("write");
  c.fd = fd;
  static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
  return run_io(c, n, [&] { return real(fd, buf, n); });
}

#define FD_CALL(ret, fname, cname, failure, params, args, setup) \
  ret fname params {                                             \
    Call c(cname);                                               \
    setup;                                                       \
    static auto real = next<ret(*) params>(#fname);              \
    return run(c, (ret)(failure), [&] { return real args; });    \
  }

FD_CALL(off_t, lseek, "lseek", -1, (int fd, off_t off, int whence), (fd, off, whence), c.fd = fd)
FD_CALL(off64_t, lseek64, "lseek", -1, (int fd, off64_t off, int whence), (fd, off, whence),
        c.fd = fd)
FD_CALL(int, ftruncate, "ftruncate", -1, (int fd, off_t len), (fd, len), c.fd = fd)
FD_CALL(int, ftruncate64, "ftruncate", -1, (int fd, off64_t len), (fd, len), c.fd = fd)
FD_CALL(int, fstat, "fstat", -1, (int fd, struct stat *st), (fd, st), c.fd = fd)
FD_CALL(int, fstat64, "fstat", -1, (int fd, struct stat64 *st), (fd, st), c.fd = fd)
FD_CALL(int, stat, "stat", -1, (const char *name, struct stat *st), (name, st), c.path = name)
FD_CALL(int, stat64, "stat", -1, (const char *name, struct stat64 *st), (name, st), c.path = name)
FD_CALL(int, lstat, "lstat", -1, (const char *name, struct stat *st), (name, st), c.path = name)
FD_CALL(int, lstat64, "lstat", -1, (const char *name, struct stat64 *st), (name, st), c.path = name)
FD_CALL(int, fstatat, "fstatat", -1, (int d, const char *name, struct stat *st, int fl),
        (d, name, st, fl), (c.path = name, c.flags = fl))
FD_CALL(int, fstatat64, "fstatat", -1, (int d, const char *name, struct stat64 *st, int fl),
        (d, name, st, fl), (c.path = name, c.flags = fl))
// The status of an open file read through statx (an empty name with
// AT_EMPTY_PATH) counts as an fstat, so that the sweeps strike it too.
FD_CALL(int, statx, (fl & AT_EMPTY_PATH) && name && !*name ? "fstat" : "statx", -1,
        (int d, const char *name, int fl, unsigned mask, struct statx *st), (d, name, fl, mask, st),
        ((fl & AT_EMPTY_PATH) && name && !*name ? (void)(c.fd = d) : (void)(c.path = name)))
FD_CALL(int, rename, "rename", -1, (const char *a, const char *b), (a, b),
        (c.path = a, c.path2 = b))
FD_CALL(int, renameat, "rename", -1, (int da, const char *a, int db, const char *b), (da, a, db, b),
        (c.path = a, c.path2 = b))
FD_CALL(int, renameat2, "rename", -1, (int da, const char *a, int db, const char *b, unsigned fl),
        (da, a, db, b, fl), (c.path = a, c.path2 = b, c.flags = fl))
FD_CALL(int, fsync, "fsync", -1, (int fd), (fd), c.fd = fd)
FD_CALL(int, unlink, "unlink", -1, (const char *name), (name), c.path = name)
FD_CALL(int, unlinkat, "unlink", -1, (int d, const char *name, int fl), (d, name, fl),
        (c.path = name, c.flags = fl))
FD_CALL(int, rmdir, "rmdir", -1, (const char *name), (name), c.path = name)
FD_CALL(int, fchmod, "fchmod", -1, (int fd, mode_t m), (fd, m), (c.fd = fd, c.mode = m))
FD_CALL(int, chmod, "chmod", -1, (const char *name, mode_t m), (name, m),
        (c.path = name, c.mode = m))
FD_CALL(int, fchmodat, "chmod", -1, (int d, const char *name, mode_t m, int fl), (d, name, m, fl),
        (c.path = name, c.mode = m, c.flags = fl))
FD_CALL(int, fchown, "fchown", -1, (int fd, uid_t u, gid_t g), (fd, u, g),
        (c.fd = fd, c.uid = (int)u, c.gid = (int)g))
FD_CALL(int, lchown, "lchown", -1, (const char *name, uid_t u, gid_t g), (name, u, g),
        (c.path = name, c.uid = (int)u, c.gid = (int)g))
FD_CALL(int, chown, "chown", -1, (const char *name, uid_t u, gid_t g), (name, u, g),
        (c.path = name, c.uid = (int)u, c.gid = (int)g))
FD_CALL(int, fchownat, "chown", -1, (int d, const char *name, uid_t u, gid_t g, int fl),
        (d, name, u, g, fl), (c.path = name, c.uid = (int)u, c.gid = (int)g, c.flags = fl))
FD_CALL(int, mkdir, "mkdir", -1, (const char *name, mode_t m), (name, m),
        (c.path = name, c.mode = m))
FD_CALL(int, mkdirat, "mkdir", -1, (int d, const char *name, mode_t m), (d, name, m),
        (c.path = name, c.mode = m))
FD_CALL(int, chdir, "chdir", -1, (const char *name), (name), c.path = name)
FD_CALL(int, fchdir, "fchdir", -1, (int fd), (fd), c.fd = fd)
FD_CALL(int, link, "link", -1, (const char *a, const char *b), (a, b), (c.path = a, c.path2 = b))
FD_CALL(int, linkat, "link", -1, (int da, const char *a, int db, const char *b, int fl),
        (da, a, db, b, fl), (c.path = a, c.path2 = b, c.flags = fl))
FD_CALL(int, symlink, "symlink", -1, (const char *a, const char *b), (a, b),
        (c.path = a, c.path2 = b))
FD_CALL(int, mknod, "mknod", -1, (const char *name, mode_t m, dev_t dev), (name, m, dev),
        (c.path = name, c.mode = m))
FD_CALL(int, mkfifo, "mkfifo", -1, (const char *name, mode_t m), (name, m),
        (c.path = name, c.mode = m))
FD_CALL(int, dup, "dup", -1, (int fd), (fd), c.fd = fd)
FD_CALL(pid_t, fork, "fork", -1, (void), (), (void)0)
FD_CALL(pid_t, waitpid, "waitpid", -1, (pid_t pid, int *status, int options),
        (pid, status, options), (void)0)
FD_CALL(int, futimens, "futimens", -1, (int fd, const struct timespec ts[2]), (fd, ts), c.fd = fd)
FD_CALL(int, utimensat, "utimensat", -1,
        (int d, const char *name, const struct timespec ts[2], int fl), (d, name, ts, fl),
        (c.path = name, c.flags = fl))
// The access lists, as the library reads and writes them: this catches them
// whether the library is linked in or loaded as a shared object.
FD_CALL(int, fsetxattr, "fsetxattr", -1,
        (int fd, const char *name, const void *value, size_t size, int flags),
        (fd, name, value, size, flags), c.fd = fd)
FD_CALL(ssize_t, fgetxattr, "fgetxattr", -1, (int fd, const char *name, void *value, size_t size),
        (fd, name, value, size), c.fd = fd)
FD_CALL(int, setxattr, "setxattr", -1,
        (const char *path, const char *name, const void *value, size_t size, int flags),
        (path, name, value, size, flags), c.path = path)
FD_CALL(ssize_t, getxattr, "getxattr", -1,
        (const char *path, const char *name, void *value, size_t size), (path, name, value, size),
        c.path = path)
FD_CALL(int, removexattr, "removexattr", -1, (const char *path, const char *name), (path, name),
        c.path = path)
FD_CALL(ssize_t, copy_file_range, "copy_file_range", -1,
        (int in, off64_t *ioff, int out, off64_t *ooff, size_t len, unsigned flags),
        (in, ioff, out, ooff, len, flags), c.fd = out)

#ifndef PLAZE_SHIM_NO_ALLOC
// The allocator's own entry points, which call no allocator of ours back.
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);

// Under the address sanitizer, its allocator: every block must come from it,
// since it is the one that frees them (present only in such a process).
void *__interceptor_malloc(size_t n) __attribute__((weak));
void *__interceptor_calloc(size_t n, size_t size) __attribute__((weak));
void *__interceptor_realloc(void *p, size_t n) __attribute__((weak));

}  // extern "C"

namespace {

// Set while the rules judge an allocation, whose own needs (none, as a rule)
// then pass straight through.
bool judging_allocation = false;

// Whether the allocation of N bytes is to fail: only once the rules are
// read, and never in a program the shimmed one executes.
bool allocation_fails(size_t n) {
  if (!active || n_rules < 0 || judging_allocation) return false;
  judging_allocation = true;
  Call c("malloc");
  c.size = (long)n;
  Verdict v = judge(c);
  judging_allocation = false;
  return v.fail && v.fail->action == A_FAIL;
}

}  // namespace

extern "C" {

void *malloc(size_t n) {
  if (allocation_fails(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_malloc ? __interceptor_malloc(n) : __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
  if (allocation_fails(n * size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
  if (allocation_fails(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __interceptor_realloc ? __interceptor_realloc(p, n) : __libc_realloc(p, n);
}
#endif

int close(int fd) {
  Call c("close");
  c.fd = fd;
  static auto real = next<int (*)(int)>("close");
  Verdict v = judge(c);
  if (v.fail && v.fail->action == A_FAIL) {
    // Close for real, as the kernel does even when it reports an error.
    real(fd);
    errno = v.fail->err;
    return -1;
  }
  int result = real(fd);
  if (v.pause_after) {
    int saved = errno;
    wait_for(v.pause_after);
    errno = saved;
  }
  return result;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void *arg = va_arg(ap, void *);
  va_end(ap);
  Call c("ioctl");
  c.fd = fd;
  c.req = request;
  static auto real = next<int (*)(int, unsigned long, void *)>("ioctl");
  return run(c, -1, [&] { return real(fd, request, arg); });
}

}  // extern "C"
