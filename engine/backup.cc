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
#include "error.h"
#include "gettext.h"
#include "quotearg.h"
#include "random-name.h"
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

// What a signal handler must undo; written with signals possible at any
// moment, so each part is filled before it is armed.
struct backup_registry {
  volatile sig_atomic_t armed = 0;  // 1: a fresh link; 2: exchanged with kept_name
  int dir = -1;
  char name[NAME_MAX + 1];
  char kept_name[32];
};
backup_registry reg;

const char kept_prefix[] = ".plaze-stage-";

void copy_name(char *to, const char *from, size_t size) {
  snprintf(to, size, "%s", from);
}

bool links_impossible(int err) {
  return err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV ||
         err == ENOSYS;
}

void arm_backup(int dir_fd, const char *backup, int how, const char *kept) {
  reg.armed = 0;
  reg.dir = dir_fd;
  copy_name(reg.name, last_component(backup), sizeof reg.name);
  if (kept) copy_name(reg.kept_name, kept, sizeof reg.kept_name);
  reg.armed = how;
}

// Give the destination the backup name BAK as a second link, the way every
// backup is tried first.  False with errno.
bool link_backup(int dir_fd, const char *base, const char *backup, backup_state *b) {
  if (linkat(dir_fd, base, dir_fd, last_component(backup), 0) != 0) return false;
  arm_backup(dir_fd, backup, 1, nullptr);
  b->how = BACKUP_LINKED;
  return true;
}

// A numbered backup never replaces a name: the next number is taken instead.
bool numbered_backup(int dir_fd, const char *base, char **backup, backup_state *b) {
  for (int tries = 0; tries < 10000; tries++) {
    if (link_backup(dir_fd, base, *backup, b)) return true;
    int err = errno;
    if (links_impossible(err)) {
      if (renameat2(dir_fd, base, dir_fd, last_component(*backup), RENAME_NOREPLACE) == 0) {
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

// A simple backup replaces an older one, which is kept aside until the switch.
bool simple_backup(int dir_fd, const char *base, const char *backup, backup_state *b) {
  const char *bak = last_component(backup);
  if (link_backup(dir_fd, base, backup, b)) return true;
  int err = errno;
  if (err == EEXIST) {
    random_name(b->kept, sizeof b->kept, kept_prefix);
    if (linkat(dir_fd, base, dir_fd, b->kept, 0) != 0) return false;
    if (renameat2(dir_fd, b->kept, dir_fd, bak, RENAME_EXCHANGE) == 0) {
      arm_backup(dir_fd, backup, 2, b->kept);
      b->how = BACKUP_EXCHANGED;
      return true;
    }
    if (renameat(dir_fd, b->kept, dir_fd, bak) == 0) {
      arm_backup(dir_fd, backup, 1, nullptr);
      b->how = BACKUP_REPLACED;
      return true;
    }
    err = errno;
    unlinkat(dir_fd, b->kept, 0);
    errno = err;
    return false;
  }
  if (err == ENOENT) return true;
  if (!links_impossible(err)) return false;
  if (renameat(dir_fd, base, dir_fd, bak) != 0) return errno == ENOENT;
  b->how = BACKUP_MOVED;
  return true;
}

}  // namespace

bool backup_make(int dir_fd, const char *base, char **backup, bool numbered, backup_state *b) {
  return numbered ? numbered_backup(dir_fd, base, backup, b)
                  : simple_backup(dir_fd, base, *backup, b);
}

void backup_undo(int dir_fd, const char *base, const char *dst_name, const char *backup,
                 backup_state *b) {
  if (!backup) return;
  const char *bak = last_component(backup);
  switch (b->how) {
    case BACKUP_NONE:
      break;
    case BACKUP_EXCHANGED:
      renameat2(dir_fd, b->kept, dir_fd, bak, RENAME_EXCHANGE);
      unlinkat(dir_fd, b->kept, 0);
      break;
    case BACKUP_LINKED:
    case BACKUP_REPLACED:
      unlinkat(dir_fd, bak, 0);
      break;
    case BACKUP_MOVED:
      if (renameat(dir_fd, bak, dir_fd, base) != 0)
        error(0, errno, _("cannot un-backup %s"), quote(dst_name));
      break;
  }
  reg.armed = 0;
  b->how = BACKUP_NONE;
}

void backup_switched(int dir_fd, backup_state *b) {
  reg.armed = 0;
  if (b->how == BACKUP_EXCHANGED) unlinkat(dir_fd, b->kept, 0);
}

void backup_clean_up_now(void) {
  if (reg.armed == 2) {
    syscall(SYS_renameat2, reg.dir, reg.kept_name, reg.dir, reg.name, RENAME_EXCHANGE);
    unlinkat(reg.dir, reg.kept_name, 0);
  } else if (reg.armed == 1) {
    unlinkat(reg.dir, reg.name, 0);
  }
}
