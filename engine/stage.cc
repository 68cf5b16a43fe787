// Staged replacement of a destination, and the removal of what is staged
// when the run is ended by a signal.
#include "stage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup.h"
#include "dirname.h"
#include "dirwalk.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "random-name.h"
#include "xmalloc.h"

namespace {

// What a signal handler must remove; written with the handler's signals
// possible at any moment, so each part is filled before it is armed.
struct cleanup_registry {
  pid_t owner = 0;  // only the process that staged cleans up (not a strip child)
  volatile sig_atomic_t staged = 0;
  int staged_dir = -1;
  char staged_name[NAME_MAX + 1];
  volatile sig_atomic_t priv = 0;
  int priv_parent = -1;
  int priv_fd = -1;
  dev_t priv_dev = 0;
  ino_t priv_ino = 0;
  char priv_name[32];
  volatile pid_t child = 0;
  void (*also)(void) = nullptr;  // the caller's own clean-up, run last
};
cleanup_registry reg;

void copy_name(char *to, const char *from, size_t size) {
  snprintf(to, size, "%s", from);
}

// Remove every entry of the private directory open on FD; async-signal-safe.
void empty_private_dir(int fd) {
  char buf[4096];
  if (lseek(fd, 0, SEEK_SET) != 0) return;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) return;
    for (long off = 0; off < n;) {
      struct linux_dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
      } *e = reinterpret_cast<linux_dirent64 *>(buf + off);
      const char *nm = e->d_name;
      // A failed removal is tried once more: what is left here is ours alone.
      if (!(nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0'))) &&
          unlinkat(fd, nm, 0) != 0 && errno != ENOENT)
        unlinkat(fd, nm, 0);
      off += e->d_reclen;
    }
  }
}

// Remove the directory NAME in PARENT if it is still the one identified by
// DEV and INO: the name may have been given to another directory meanwhile.
// Async-signal-safe.
void remove_dir_if(int parent, const char *name, dev_t dev, ino_t ino) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0
          ? !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino
          : errno == ENOENT)
    return;
  // Unknown when the look failed: the removal then takes an empty directory
  // only.  A failed removal is tried once more.
  if (unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
    unlinkat(parent, name, AT_REMOVEDIR);
}

void clean_up_now() {
  if (reg.child > 0) {
    // The strip program works in the private directory: stop it first.
    kill(reg.child, SIGKILL);
    waitpid(reg.child, nullptr, 0);
  }
  backup_clean_up_now();
  if (reg.staged) unlinkat(reg.staged_dir, reg.staged_name, 0);
  if (reg.priv) {
    empty_private_dir(reg.priv_fd);
    remove_dir_if(reg.priv_parent, reg.priv_name, reg.priv_dev, reg.priv_ino);
  }
}

void on_signal(int sig) {
  if (getpid() == reg.owner) {
    clean_up_now();
    if (reg.also) reg.also();
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// Catch the signals that end a run, except those the caller had ignored.
void install_handlers() {
  if (reg.owner) return;
  reg.owner = getpid();
  const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : sigs) sigaddset(&sa.sa_mask, s);
  for (int s : sigs) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &sa, nullptr);
  }
}

const char stage_prefix[] = ".plaze-stage-";
const char strip_prefix[] = ".plaze-strip-";

// Link the unnamed staged file FD into DIR as NAME.  0, or -1 with errno.
int link_unnamed(int fd, int dir, const char *name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW);
}

// Whether an unnamed file can later be named: through the capability that
// AT_EMPTY_PATH needs, or through /proc.
bool can_name_unnamed() {
  static int known = -1;
  if (known < 0) known = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
  return known;
}

// Whether S's file is open and has no name yet (made with O_TMPFILE).
bool unnamed(const struct staged_file *s) {
  return s->fd >= 0 && s->name[0] == '\0';
}

// The directory in which S's staged file and private directory are made.
int home_dir(const struct staged_file *s) {
  return s->stage_dir >= 0 ? s->stage_dir : s->dir_fd;
}

void arm_staged(struct staged_file *s) {
  reg.staged = 0;
  reg.staged_dir = s->name_dir;
  copy_name(reg.staged_name, s->name, sizeof reg.staged_name);
  reg.staged = 1;
}

// Give the unnamed staged file a staging name in its directory.  0, or -1.
int name_staged(struct staged_file *s) {
  for (int tries = 0; tries < 100; tries++) {
    random_name(s->name, sizeof s->name, stage_prefix);
    if (link_unnamed(s->fd, home_dir(s), s->name) == 0) {
      s->name_dir = home_dir(s);
      arm_staged(s);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  s->name[0] = '\0';
  return -1;
}

}  // namespace

void stage_note_child(pid_t child) {
  reg.child = child;
}

bool stage_resolve(struct staged_file *s, const char *dst_name) {
  s->dst_name = dst_name;
  if (s->dir_fd >= 0) return true;
  struct dirwalk w;
  size_t last;
  int fd = dirwalk_open_parent(AT_FDCWD, dst_name, &last, &w);
  s->base = dst_name + last;
  if (fd < 0) {
    if (w.refused) report_refused_link(dst_name, w.failed_len);
    s->dir_reported = w.refused;
    s->dir_errno = w.err;
    errno = w.err;
    return false;
  }
  s->dir_fd = fd;
  s->owns_dir = true;
  return true;
}

int stage_create(struct staged_file *s, mode_t mode) {
  install_handlers();
  mode &= S_IRWXU;
  // A fresh destination's file is made without a name and linked straight to
  // it: nothing to rename, and nothing left if the run is killed.  A
  // replacement gets its private name at once; the rename over the old file
  // costs the same either way, and an unnamed file would add a link.
  if (s->fresh && can_name_unnamed()) {
    int fd = fd_above_stdio(openat(home_dir(s), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
    if (fd >= 0) {
      s->fd = fd;
      return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  for (int tries = 0; tries < 100; tries++) {
    random_name(s->name, sizeof s->name, stage_prefix);
    int fd = fd_above_stdio(
        openat(home_dir(s), s->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd >= 0) {
      // Armed only once the name is ours: a signal never removes a file that
      // someone else made under the same name.
      s->fd = fd;
      s->name_dir = home_dir(s);
      arm_staged(s);
      return fd;
    }
    if (errno != EEXIST) break;
  }
  s->name[0] = '\0';
  return -1;
}

namespace {

// Whether the directory open on FD has no entry but "." and "..": 1 or 0,
// or -1 with errno.
int dir_is_empty(int fd) {
  char buf[4096];
  if (lseek(fd, 0, SEEK_SET) != 0) return -1;
  long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
  if (n < 0) return -1;
  for (long off = 0; off < n;) {
    struct linux_dirent64 {
      ino64_t d_ino;
      off64_t d_off;
      unsigned short d_reclen;
      unsigned char d_type;
      char d_name[1];
    } *e = reinterpret_cast<linux_dirent64 *>(buf + off);
    const char *nm = e->d_name;
    if (!(nm[0] == '.' && (nm[1] == '\0' || (nm[1] == '.' && nm[2] == '\0')))) return 0;
    off += e->d_reclen;
  }
  return 1;
}

// Whether FD is the private directory just made: a directory of ours, mode
// 0700, with no other name and nothing in it.  Anything else under its name
// was put there by someone else (who may have renamed one of our own
// directories to it).  1; 0 with errno EPERM when it is not; -1 with errno
// when that cannot be told.
int still_ours_dir(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) return -1;
  if (!S_ISDIR(st->st_mode) || st->st_uid != geteuid() || (st->st_mode & 07777) != S_IRWXU ||
      st->st_nlink != 2) {
    errno = EPERM;
    return 0;
  }
  int empty = dir_is_empty(fd);
  if (empty == 0) errno = EPERM;
  return empty;
}

// Make the private directory of S; 0, or -1 with errno.
int make_private_dir(struct staged_file *s) {
  for (int tries = 0; tries < 100; tries++) {
    random_name(s->priv_name, sizeof s->priv_name, strip_prefix);
    if (mkdirat(home_dir(s), s->priv_name, S_IRWXU) == 0) break;
    if (errno != EEXIST || tries == 99) {
      s->priv_name[0] = '\0';
      return -1;
    }
  }
  int fd = fd_above_stdio(
      openat(home_dir(s), s->priv_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  int ours = fd < 0 ? -1 : still_ours_dir(fd, &st);
  if (ours != 1) {
    int err = errno;
    if (fd >= 0) close(fd);
    bool replaced = ours == 0 || err == ENOENT || err == ELOOP || err == ENOTDIR;
    // What is known to be someone else's stays; our own directory, which
    // could not be examined, goes (a directory that holds anything stays).
    if (!replaced) unlinkat(home_dir(s), s->priv_name, AT_REMOVEDIR);
    s->priv_name[0] = '\0';
    errno = replaced ? EPERM : err;
    return -1;
  }
  s->priv_fd = fd;
  reg.priv = 0;
  reg.priv_parent = home_dir(s);
  reg.priv_fd = fd;
  reg.priv_dev = st.st_dev;
  reg.priv_ino = st.st_ino;
  copy_name(reg.priv_name, s->priv_name, sizeof reg.priv_name);
  reg.priv = 1;
  return 0;
}

void remove_private_dir(struct staged_file *s) {
  if (s->priv_fd < 0) return;
  reg.priv = 0;
  empty_private_dir(s->priv_fd);
  remove_dir_if(home_dir(s), s->priv_name, reg.priv_dev, reg.priv_ino);
  close(s->priv_fd);
  s->priv_fd = -1;
  s->priv_name[0] = '\0';
}

}  // namespace

namespace {

// Whether NAME in DIR is the file with status FST: 1 or 0 (errno EPERM),
// or -1 with errno.
int is_same_entry(int dir, const char *name, const struct stat *fst) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (st.st_dev == fst->st_dev && st.st_ino == fst->st_ino) return 1;
  errno = EPERM;
  return 0;
}

// Put S's open file into its private directory under S->base, by its
// descriptor: the staging name in the destination's directory may stand for
// another file by now.  0, or -1 with errno.
int enter_private_dir(struct staged_file *s) {
  struct stat fst;
  if (fstat(s->fd, &fst) != 0) return -1;
  if (link_unnamed(s->fd, s->priv_fd, s->base) != 0) {
    if (errno == ENOENT && !unnamed(s)) {
      // The file has lost its staging name, which now stands for another
      // file: that one is not ours to remove.
      reg.staged = 0;
      s->name[0] = '\0';
      return -1;
    }
    // Where no second name can be made, the file is moved by its name and
    // then must prove to be ours; anything else goes back where it was.
    int err = errno;
    bool no_links = err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP;
    if (unnamed(s) || !no_links) return -1;
    if (renameat(s->name_dir, s->name, s->priv_fd, s->base) != 0) return -1;
    if (is_same_entry(s->priv_fd, s->base, &fst) != 1) {
      err = errno;
      renameat(s->priv_fd, s->base, s->name_dir, s->name);
      errno = err;
      return -1;
    }
  } else {
    if (is_same_entry(s->priv_fd, s->base, &fst) != 1) return -1;
    // The staging name goes unless it is known to stand for another file;
    // while it cannot be removed the file has two names, and stays staged.
    if (!unnamed(s) && is_same_entry(s->name_dir, s->name, &fst) != 0 &&
        unlinkat(s->name_dir, s->name, 0) != 0 && errno != ENOENT) {
      int err = errno;
      unlinkat(s->priv_fd, s->base, 0);
      errno = err;
      return -1;
    }
  }
  reg.staged = 0;
  s->name_dir = s->priv_fd;
  copy_name(s->name, s->base, sizeof s->name);
  s->dev = fst.st_dev;
  s->ino = fst.st_ino;
  return 0;
}

}  // namespace

int stage_expose(struct staged_file *s, char *path, size_t size, bool may_change) {
  if (s->priv_fd < 0) {
    if (make_private_dir(s) != 0) return -1;
    // Under the destination's own last component, as an outside program may
    // expect; the path does not begin with "-" since it is absolute.
    if (enter_private_dir(s) != 0) return -1;
  }
  snprintf(path, size, "/proc/self/fd/%d/%s", s->priv_fd, s->base);
  if (!may_change) return s->priv_fd;
  // The program may write a new file in its place; the data written so far
  // must have reached it, which a failed close would deny.
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) return -1;
  return s->priv_fd;
}

int stage_take_back(struct staged_file *s) {
  int fd = fd_above_stdio(
      openat(s->priv_fd, s->base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd < 0) {
    if (errno == ELOOP) errno = EPERM;
    return -1;
  }
  unique_fd holder(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    errno = EPERM;
    return -1;
  }
  s->fd = holder.release();
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  return 0;
}

namespace {

bool fail_commit(struct staged_file *s, int err, const char *format, const char *name) {
  error(0, err, format, quote(name));
  stage_discard(s);
  return false;
}

// With sync, flush the directory that now holds the destination's name.
// False after a diagnostic.
bool sync_parent(const struct staged_file *s) {
  if (!s->sync || sync_dir(s->dir_fd) == 0) return true;
  heap_ptr<char> dir(dir_name(s->dst_name));
  error(0, errno, _("cannot synchronize %s"), quote(dir.get()));
  return false;
}

// The rest of the switch for a file linked straight to its fresh name: the
// close (whose failure is reported; the file stays, as complete as the
// kernel let it be) and the directory's flush.
bool finish_fresh(struct staged_file *s) {
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) {
    error(0, errno, _("failed to close %s"), quote(s->dst_name));
    return false;
  }
  return sync_parent(s);
}

}  // namespace

bool stage_commit(struct staged_file *s) {
  if (s->sync && fsync(s->fd) != 0)
    return fail_commit(s, errno, _("cannot synchronize %s"), s->dst_name);
  if (unnamed(s) && s->fresh && !s->backup) {
    // Nothing to replace: the complete file is linked straight to its name,
    // which no rename could do more safely.
    if (link_unnamed(s->fd, s->dir_fd, s->base) == 0) return finish_fresh(s);
    if (errno != EEXIST)
      return fail_commit(s, errno, _("cannot create regular file %s"), s->dst_name);
    // The name was taken meanwhile: it is replaced like any other.
  }
  if (unnamed(s) && name_staged(s) != 0)
    return fail_commit(s, errno, _("cannot create regular file %s"), s->dst_name);
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) return fail_commit(s, errno, _("failed to close %s"), s->dst_name);

  backup_state b;
  if (s->backup && !backup_make(s->dir_fd, s->base, &s->backup, s->backup_numbered, &b))
    return fail_commit(s, errno, _("cannot backup %s"), s->dst_name);

  // With a backup, a signal must meet either the backup still to undo or the
  // switch done and the backup kept, never the switch done and the backup
  // undone.
  sigset_t all, old;
  sigfillset(&all);
  if (s->backup) sigprocmask(SIG_BLOCK, &all, &old);
  bool switched = renameat(s->name_dir, s->name, s->dir_fd, s->base) == 0;
  int err = errno;
  if (switched) {
    reg.staged = 0;
    s->name[0] = '\0';
    backup_switched(s->dir_fd, &b);
  } else {
    backup_undo(s->dir_fd, s->base, s->dst_name, s->backup, &b);
  }
  if (s->backup) sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!switched) return fail_commit(s, err, _("cannot create regular file %s"), s->dst_name);
  remove_private_dir(s);

  return sync_parent(s);
}

int stage_hand_over(struct staged_file *s, char *name, size_t size) {
  install_handlers();
  int home = home_dir(s);
  if (unnamed(s)) {
    if (name_staged(s) != 0) return -1;
  } else if (s->name_dir != home) {
    // Back from the private directory, under a fresh name.
    char fresh[sizeof s->name];
    for (int tries = 0;; tries++) {
      random_name(fresh, sizeof fresh, stage_prefix);
      if (renameat2(s->name_dir, s->name, home, fresh, RENAME_NOREPLACE) == 0) break;
      if (errno != EEXIST || tries == 99) return -1;
    }
    copy_name(s->name, fresh, sizeof s->name);
    s->name_dir = home;
    arm_staged(s);
  }
  remove_private_dir(s);
  int fd = s->fd;
  s->fd = -1;
  if (fd >= 0 && close(fd) != 0) return -1;
  if (snprintf(name, size, "%s", s->name) >= (int)size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  reg.staged = 0;
  s->name[0] = '\0';
  return 0;
}

void stage_at_signal(void (*fn)(void)) {
  reg.also = fn;
  install_handlers();
}

void stage_discard(struct staged_file *s) {
  reg.staged = 0;
  if (s->fd >= 0) {
    close(s->fd);
    s->fd = -1;
  }
  if (s->name[0] && unlinkat(s->name_dir, s->name, 0) != 0 && errno != ENOENT)
    unlinkat(s->name_dir, s->name, 0);
  s->name[0] = '\0';
  remove_private_dir(s);
}

void stage_release(struct staged_file *s) {
  stage_discard(s);
  if (s->owns_dir && s->dir_fd >= 0) close(s->dir_fd);
  s->dir_fd = -1;
  free(s->backup);
  s->backup = nullptr;
}
