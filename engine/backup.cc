// Backups of replaced destinations: the checks on a backup's name, the
// rename made without staging, and the backup made at the switch.
#include "backup.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "backupfile.h"
#include "dirname.h"
#include "full-write.h"
#include "holders.h"
#include "error.h"
#include "file-set.h"
#include "gettext.h"
#include "quotearg.h"
#include "random-name.h"
#include "safe-read.h"
#include "xattr-layer.h"
#include "same.h"
#include "xmalloc.h"

bool dot_or_dotdot(const char *name) {
  const char *p = last_component(name);
  if (p[0] != '.') return false;
  size_t n = p[1] == '.' ? 2 : 1;
  return p[n] == '\0' || p[n] == '/';
}

bool backup_is_source(const char *backup, const struct stat *backup_sb, const char *src_name,
                      const struct stat *src_sb, const struct cp_options *x) {
  if (strcmp(backup, src_name) == 0) return true;
  if (!backup_sb) return false;
  if (same_inode(backup_sb, src_sb)) return true;
  struct stat src_entry_sb;
  return x->dereference != DEREF_NEVER && lstat(src_name, &src_entry_sb) == 0 &&
         same_inode(backup_sb, &src_entry_sb);
}

char *next_numbered_backup_name(const char *name) {
  size_t len = strlen(name), baselen, ndigits;
  const char *digits;
  if (!parse_numbered_backup(name, len, &baselen, &digits, &ndigits)) {
    errno = EINVAL;
    return nullptr;
  }
  char *next = static_cast<char *>(xmalloc(len + 2));
  memcpy(next, name, baselen + 2);
  size_t n = next_backup_number(digits, ndigits, next + baselen + 2);
  if (n == 0) {
    free(next);
    errno = EOVERFLOW;
    return nullptr;
  }
  memcpy(next + baselen + 2 + n, "~", 2);
  return next;
}

namespace {

// The extended attribute that says whose backup a file under a shortened
// name is: files whose names begin alike shorten to the same backup name, so
// such a name is taken over only from an earlier backup of the same file.
const char kBackupOf[] = "user.plaze.backup-of";

// Whether the regular file NAME in DIR_FD, whose status is ST, is marked as
// the backup of the file named BASE in the same directory.
bool marked_backup_of(int dir_fd, const char *name, const struct stat *st, const char *base) {
  if (!S_ISREG(st->st_mode)) return false;
  unique_fd fd(
      openat_safer(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now;
  if (!fd.valid() || fstat(fd.get(), &now) != 0 || !same_inode(&now, st)) return false;
  char buf[NAME_MAX + 1];
  ssize_t n = xattr_get_fd(fd.get(), kBackupOf, buf, sizeof buf);
  size_t len = strlen(base);
  return n == (ssize_t)len && memcmp(buf, base, len) == 0;
}

// Whether BACKUP, the backup name of KIND chosen for DST_NAME, whose entry is
// BACKUP_SB (null: none; in the directory DIR_FD when that is not -1), may
// take the old file: not the destination's own name, not a directory, and,
// for a name shortened to fit the file system's limit, not a file that
// exists unless an earlier backup of this destination marked it as its own
// (a file whose name shortens alike may have it).  False after a diagnostic.
bool backup_name_usable(const char *dst_name, int dir_fd, const char *backup,
                        const struct stat *backup_sb, enum backup_name_kind kind) {
  if (strcmp(backup, dst_name) == 0) {
    error(0, 0, _("cannot backup %s: its backup name is its own name"), quote(dst_name));
    return false;
  }
  if (!backup_sb) return true;
  if (S_ISDIR(backup_sb->st_mode)) {
    error(0, 0, _("cannot backup %s: the backup name %s is a directory"), quote_n(0, dst_name),
          quote_n(1, backup));
    return false;
  }
  if (kind == BACKUP_NAME_CUT && !marked_backup_of(dir_fd < 0 ? AT_FDCWD : dir_fd,
                                                   dir_fd < 0 ? backup : last_component(backup),
                                                   backup_sb, last_component(dst_name))) {
    error(0, 0, _("cannot backup %s: the backup name %s, shortened to fit, names another file"),
          quote_n(0, dst_name), quote_n(1, backup));
    return false;
  }
  return true;
}

}  // namespace

char *backup_plan(const char *dst_name, int dir_fd, const char *src_name, const struct stat *src_sb,
                  const struct cp_options *x, bool command_line_arg, bool *numbered) {
  enum backup_name_kind kind;
  heap_ptr<char> name(backup_file_name(dst_name, x->backup_type, simple_backup_suffix, &kind));
  if (!name) {
    backup_name_error(dst_name, errno);
    return nullptr;
  }
  const char *backup = name.get();
  // The backup name's own entry, read once for every check (and not at all
  // when the name is the source's own): relative to the destination's
  // directory when it is known.
  struct stat backup_st;
  bool backup_exists =
      strcmp(backup, src_name) != 0 &&
      (dir_fd >= 0 ? fstatat(dir_fd, last_component(backup), &backup_st, AT_SYMLINK_NOFOLLOW)
                   : lstat(backup, &backup_st)) == 0;
  const struct stat *backup_sb = backup_exists ? &backup_st : nullptr;
  if (backup_is_source(backup, backup_sb, src_name, src_sb, x)) {
    const char *fmt = x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                                   : _("backing up %s would destroy source;  %s not copied");
    error(0, 0, fmt, quote_n(0, dst_name), quote_n(1, src_name));
    return nullptr;
  }
  // A later operand's backup must not replace a file this run put in place.
  if (command_line_arg && x->dest_info && backup_sb &&
      seen_file_or_unknown(x->dest_info, backup, backup_sb)) {
    error(0, 0, _("will not overwrite just-created %s with backup of %s"), quote_n(0, backup),
          quote_n(1, dst_name));
    return nullptr;
  }
  if (!backup_name_usable(dst_name, dir_fd, backup, backup_sb, kind)) return nullptr;
  *numbered = kind == BACKUP_NAME_NUMBERED;
  return name.release();
}

int backup_by_rename(const char *dst_name, const char *backup) {
  if (rename(dst_name, backup) == 0) return 1;
  // ENOENT: the destination vanished meanwhile; nothing to keep.
  if (errno == ENOENT) return 0;
  error(0, errno, _("cannot backup %s"), quote(dst_name));
  return -1;
}

void backup_put_back(const char *backup, const char *dst_name, bool verbose) {
  if (rename(backup, dst_name) != 0)
    error(0, errno, _("cannot un-backup %s"), quote(dst_name));
  else if (verbose)
    printf(_("%s -> %s (unbackup)\n"), quote_n(0, backup), quote_n(1, dst_name));
}

namespace {

// What a signal handler must undo, or finish, of the backup in hand.  Each
// name is filled in before the state that uses it is set, and every change on
// disk that moves from one state to the next happens with signals blocked,
// together with the change of state.
enum arm_state {
  ARM_NONE,
  ARM_FRESH,       // the backup name is new: remove it
  ARM_KEPT,        // the old file's second name is kept_name: remove it
  ARM_EXCHANGED,   // kept_name holds the older backup: exchange back, remove kept_name
  ARM_ASIDE,       // aside_name holds the older backup: put it back, remove kept_name
  ARM_DROP_KEPT,   // switched: the older backup under kept_name is to go
  ARM_DROP_ASIDE,  // switched: the older backup under aside_name is to go
};

struct backup_registry {
  volatile sig_atomic_t state = ARM_NONE;
  int dir = -1;       // the backup's directory
  int keep_dir = -1;  // the directory of kept_name and aside_name
  char name[NAME_MAX + 1];
  char kept_name[32];
  char aside_name[32];
};
backup_registry reg;

const char kept_prefix[] = ".plaze-stage-";

void copy_name(char *to, const char *from, size_t size) {
  snprintf(to, size, "%s", from);
}

// Every signal held off while one step on disk and the state that says it
// was taken change together.
struct signals_held {
  sigset_t old;
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
  }
  ~signals_held() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

void arm(arm_state state) {
  reg.state = state;
}

// Prepare the registry for a backup named BACKUP in DIR_FD (nothing armed).
void arm_names(int dir_fd, const char *backup, const backup_state *b) {
  reg.state = ARM_NONE;
  reg.dir = dir_fd;
  reg.keep_dir = b->keep_dir;
  copy_name(reg.name, last_component(backup), sizeof reg.name);
  copy_name(reg.kept_name, b->kept, sizeof reg.kept_name);
  copy_name(reg.aside_name, b->aside, sizeof reg.aside_name);
}

// Whether a failed link says that this file system makes no hard links
// (FUSE, vfat), rather than that this one cannot be made.
bool links_impossible(int err) {
  return err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV ||
         err == ENOSYS;
}

// Whether a failed rename says that this file system takes no rename flags
// (NFS, SMB, many FUSE file systems).
bool flags_refused(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Whether the entry NAME in DIR_FD is a directory.
bool is_directory(int dir_fd, const char *name) {
  struct stat st;
  return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// errno for a destination that is neither a regular file nor a symbolic
// link, which no copy is made of: it is renamed to its backup name instead.
constexpr int kNotCopied = ENOTSUP;

// errno for an older simple backup that vanished while it was being
// replaced: the backup is then tried afresh.
constexpr int kVanished = EAGAIN;

// The copy's owner, mode and times from ST; the set-ID bits only with the
// owner and group they belong to.
int copy_attributes(int fd, const struct stat *st) {
  mode_t mode = st->st_mode & 07777;
  if (fchown(fd, st->st_uid, st->st_gid) != 0) {
    if (errno != EPERM) return -1;
    mode &= ~(mode_t)(S_ISUID | S_ISGID);
  }
  if (fchmod(fd, mode) != 0) return -1;
  struct timespec times[2] = {st->st_atim, st->st_mtim};
  return futimens(fd, times);
}

// A copy of the symbolic link BASE in DIR_FD under the new name NAME in
// TO_DIR.
int copy_symlink_as(int dir_fd, const char *base, const struct stat *st, int to_dir,
                    const char *name, arm_state state) {
  size_t size = st->st_size > 0 ? (size_t)st->st_size + 1 : PATH_MAX;
  heap_ptr<char> target(static_cast<char *>(xmalloc(size)));
  ssize_t n = readlinkat(dir_fd, base, target.get(), size);
  if (n < 0) return -1;
  if ((size_t)n >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target.get()[n] = '\0';
  if (symlinkat(target.get(), to_dir, name) != 0) return -1;
  arm(state);
  struct timespec times[2] = {st->st_atim, st->st_mtim};
  // A link's owner and times are kept where the system lets us.
  if (fchownat(to_dir, name, st->st_uid, st->st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
    return -1;
  return utimensat(to_dir, name, times, AT_SYMLINK_NOFOLLOW) == 0 || errno == EPERM ? 0 : -1;
}

// The bytes of IN into OUT.  0, or -1 with errno.
int copy_bytes(int in, int out) {
  constexpr size_t kBuf = 128 * 1024;
  heap_ptr<char> buf(static_cast<char *>(xmalloc(kBuf)));
  for (;;) {
    size_t n = safe_read(in, buf.get(), kBuf);
    if (n == SAFE_READ_ERROR) return -1;
    if (n == 0) return 0;
    if (full_write(out, buf.get(), n) != n) return -1;
  }
}

// A copy of the destination BASE in DIR_FD (contents, owner, mode, times)
// under the new name NAME in TO_DIR, for a file system that makes no hard
// links; the state STATE is armed once NAME is ours.  0, or -1 with errno
// (kNotCopied for a type that is not copied); on failure NAME is gone again.
int copy_as(int dir_fd, const char *base, int to_dir, const char *name, arm_state state) {
  int in = openat_safer(dir_fd, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (in < 0) {
    if (errno != ELOOP || fstatat(dir_fd, base, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    arm_state before = static_cast<arm_state>(reg.state);
    if (copy_symlink_as(dir_fd, base, &st, to_dir, name, state) == 0) return 0;
    int err = errno;
    if (reg.state == state) {
      unlinkat(to_dir, name, 0);
      arm(before);
    }
    errno = err;
    return -1;
  }
  unique_fd src(in);
  if (fstat(in, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = kNotCopied;
    return -1;
  }
  arm_state before = static_cast<arm_state>(reg.state);
  unique_fd dst(openat_safer(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             S_IRUSR | S_IWUSR));
  if (!dst.valid()) return -1;
  arm(state);
  if (copy_bytes(in, dst.get()) == 0 && copy_attributes(dst.get(), &st) == 0 && dst.close() == 0)
    return 0;
  int err = errno;
  dst.reset();
  unlinkat(to_dir, name, 0);
  arm(before);
  errno = err;
  return -1;
}

// Give the destination BASE in DIR_FD the new name NAME in TO_DIR too: a
// second link, or a copy where the file system makes no links.  STATE is
// armed once NAME is ours.  0, or -1 with errno (EEXIST: NAME is taken;
// ENOENT: the destination is gone; kNotCopied: neither can be done).
int second_name(int dir_fd, const char *base, int to_dir, const char *name, arm_state state) {
  {
    signals_held held;
    if (linkat(dir_fd, base, to_dir, name, 0) == 0) {
      arm(state);
      return 0;
    }
  }
  if (!links_impossible(errno)) return -1;
  return copy_as(dir_fd, base, to_dir, name, state);
}

// A numbered backup never replaces a name: the next number is taken instead.
bool numbered_backup(int dir_fd, const char *base, char **backup, backup_state *b) {
  for (int tries = 0; tries < 10000; tries++) {
    const char *bak = last_component(*backup);
    arm_names(dir_fd, *backup, b);
    if (second_name(dir_fd, base, dir_fd, bak, ARM_FRESH) == 0) {
      b->how = BACKUP_LINKED;
      return true;
    }
    int err = errno;
    if (err == kNotCopied) {
      // Neither linked nor copied: the file itself takes the name, which
      // must still be free.
      if (renameat2(dir_fd, base, dir_fd, bak, RENAME_NOREPLACE) == 0) {
        b->how = BACKUP_MOVED;
        return true;
      }
      err = errno;
    }
    if (err == ENOENT) return true;  // the destination is gone: nothing to keep
    if (err != EEXIST) {
      errno = err;
      return false;
    }
    char *next = next_numbered_backup_name(*backup);
    if (!next) return false;
    free(*backup);
    *backup = next;
  }
  errno = EEXIST;
  return false;
}

// Where the file system takes no rename flags: the older backup BAK is set
// aside under a private name while the new one, made under b->kept, takes
// its name; the older one comes back if the switch fails.
bool set_aside_backup(int dir_fd, const char *bak, backup_state *b) {
  int keep = b->keep_dir;
  random_name(b->aside, sizeof b->aside, kept_prefix);
  copy_name(reg.aside_name, b->aside, sizeof reg.aside_name);
  int err = 0;
  {
    signals_held held;
    if (renameat(dir_fd, bak, keep, b->aside) == 0)
      arm(ARM_ASIDE);
    else
      err = errno;
  }
  if (reg.state != ARM_ASIDE) {
    unlinkat(keep, b->kept, 0);
    arm(ARM_NONE);
    errno = err == ENOENT ? kVanished : err;
    return false;
  }
  b->how = BACKUP_ASIDE;
  // A directory that took the backup name meanwhile goes back untouched.
  if (is_directory(keep, b->aside)) {
    err = EISDIR;
  } else {
    signals_held held;
    if (renameat(keep, b->kept, dir_fd, bak) == 0) return true;
    err = errno;
  }
  backup_undo(dir_fd, nullptr, nullptr, bak, b);
  errno = err;
  return false;
}

// A simple backup replaces an older one, which is kept until the switch.
bool simple_backup(int dir_fd, const char *base, const char *backup, backup_state *b) {
  const char *bak = last_component(backup);
  arm_names(dir_fd, backup, b);
  if (second_name(dir_fd, base, dir_fd, bak, ARM_FRESH) == 0) {
    b->how = BACKUP_LINKED;
    return true;
  }
  int err = errno;
  if (err == ENOENT) return true;
  if (err == kNotCopied) {
    // Neither linked nor copied: the file itself is renamed just before
    // the switch.
    if (renameat(dir_fd, base, dir_fd, bak) != 0) return errno == ENOENT;
    b->how = BACKUP_MOVED;
    return true;
  }
  if (err != EEXIST) return false;
  if (is_directory(dir_fd, bak)) {
    errno = EISDIR;
    return false;
  }
  // An older backup is there: the new one is made under a private name and
  // exchanged with it.
  int keep = b->keep_dir;
  random_name(b->kept, sizeof b->kept, kept_prefix);
  copy_name(reg.kept_name, b->kept, sizeof reg.kept_name);
  if (second_name(dir_fd, base, keep, b->kept, ARM_KEPT) != 0) return errno == ENOENT;
  {
    signals_held held;
    if (renameat2(keep, b->kept, dir_fd, bak, RENAME_EXCHANGE) == 0) {
      arm(ARM_EXCHANGED);
      b->how = BACKUP_EXCHANGED;
    } else {
      err = errno;
    }
  }
  if (b->how == BACKUP_EXCHANGED) {
    // A directory that took the backup name meanwhile goes back untouched.
    if (!is_directory(keep, b->kept)) return true;
    backup_undo(dir_fd, nullptr, nullptr, bak, b);
    errno = EISDIR;
    return false;
  }
  if (flags_refused(err)) return set_aside_backup(dir_fd, bak, b);
  unlinkat(keep, b->kept, 0);
  arm(ARM_NONE);
  errno = err == ENOENT ? kVanished : err;
  return false;
}

}  // namespace

namespace {

// Whether BAK is not simply BASE with the simple suffix or a number added:
// a name shortened to fit the file system's limit.
bool shortened(const char *base, const char *bak) {
  size_t n = strlen(base);
  if (strncmp(bak, base, n) != 0) return true;
  if (strcmp(bak + n, simple_backup_suffix) == 0) return false;
  size_t baselen, ndigits;
  const char *digits;
  return !(parse_numbered_backup(bak, strlen(bak), &baselen, &digits, &ndigits) && baselen == n);
}

}  // namespace

bool backup_make(int dir_fd, int keep_dir, const char *base, char **backup, bool numbered,
                 backup_state *b) {
  b->keep_dir = keep_dir >= 0 ? keep_dir : dir_fd;
  bool ok =
      numbered ? numbered_backup(dir_fd, base, backup, b) : simple_backup(dir_fd, base, *backup, b);
  // An older backup that someone removed meanwhile leaves the name free.
  for (int tries = 0; !ok && errno == kVanished && tries < 100; tries++)
    ok = simple_backup(dir_fd, base, *backup, b);
  if (!ok && errno == kVanished) errno = EEXIST;
  const char *bak = last_component(*backup);
  if (ok && b->how != BACKUP_NONE && shortened(base, bak)) {
    copy_name(b->mark_name, bak, sizeof b->mark_name);
    copy_name(b->mark_of, base, sizeof b->mark_of);
  }
  return ok;
}

void backup_undo(int dir_fd, const char *base, const char *dst_name, const char *backup,
                 backup_state *b) {
  if (!backup) return;
  const char *bak = last_component(backup);
  signals_held held;
  switch (b->how) {
    case BACKUP_NONE:
      break;
    case BACKUP_LINKED:
      unlinkat(dir_fd, bak, 0);
      break;
    case BACKUP_EXCHANGED:
      // The older backup back under its name; if that fails it is kept
      // where it is, and said so.
      if (renameat2(b->keep_dir, b->kept, dir_fd, bak, RENAME_EXCHANGE) == 0)
        unlinkat(b->keep_dir, b->kept, 0);
      else if (dst_name)
        error(0, errno, _("cannot un-backup %s"), quote(dst_name));
      break;
    case BACKUP_ASIDE:
      // The older backup back under its name, over the new one if that got
      // there.
      if (renameat(b->keep_dir, b->aside, dir_fd, bak) != 0 && dst_name)
        error(0, errno, _("cannot un-backup %s"), quote(dst_name));
      unlinkat(b->keep_dir, b->kept, 0);
      break;
    case BACKUP_MOVED:
      if (renameat(dir_fd, bak, dir_fd, base) != 0)
        error(0, errno, _("cannot un-backup %s"), quote(dst_name));
      break;
  }
  arm(ARM_NONE);
  b->how = BACKUP_NONE;
}

void backup_switched(int dir_fd, backup_state *b) {
  if (b->mark_name[0]) {
    // Marked as this file's, so that the next backup may take its name.  A
    // mark that cannot be made only makes that next backup fail.
    unique_fd fd(openat_safer(dir_fd, b->mark_name,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (fd.valid() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
      xattr_set_fd(fd.get(), kBackupOf, b->mark_of, strlen(b->mark_of));
  }
  if (b->how == BACKUP_EXCHANGED) {
    arm(ARM_DROP_KEPT);
    unlinkat(b->keep_dir, b->kept, 0);
  } else if (b->how == BACKUP_ASIDE) {
    arm(ARM_DROP_ASIDE);
    unlinkat(b->keep_dir, b->aside, 0);
  }
  arm(ARM_NONE);
}

void backup_clean_up_now(void) {
  switch (reg.state) {
    case ARM_FRESH:
      unlinkat(reg.dir, reg.name, 0);
      break;
    case ARM_KEPT:
    case ARM_DROP_KEPT:
      unlinkat(reg.keep_dir, reg.kept_name, 0);
      break;
    case ARM_EXCHANGED:
      syscall(SYS_renameat2, reg.keep_dir, reg.kept_name, reg.dir, reg.name, RENAME_EXCHANGE);
      unlinkat(reg.keep_dir, reg.kept_name, 0);
      break;
    case ARM_ASIDE:
      renameat(reg.keep_dir, reg.aside_name, reg.dir, reg.name);
      unlinkat(reg.keep_dir, reg.kept_name, 0);
      break;
    case ARM_DROP_ASIDE:
      unlinkat(reg.keep_dir, reg.aside_name, 0);
      break;
    default:
      break;
  }
  reg.state = ARM_NONE;
}
