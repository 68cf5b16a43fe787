// The per-file pipeline of plaze (copy, strip, times, owner, group, mode),
// owner and group resolution.
#include "put-file.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <locale.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include "copy.h"
#include "copy-reg.h"
#include "effects.h"
#include "plan.h"
#include "dirname.h"
#include "error.h"
#include "filenamecat.h"
#include "gettext.h"
#include "compare.h"
#include "dirwalk.h"
#include "holders.h"
#include "quotearg.h"
#include "selinux.h"
#include "settings.h"
#include "stage.h"
#include "transaction.h"
#include "xmalloc.h"
#include "utimens.h"
#include "xstrtoul.h"

namespace {

// Whether ST may have its attributes changed by name; sets errno when not.  A
// symbolic link is refused as O_NOFOLLOW would refuse it; only a regular file
// is acceptable.
bool acceptable_file(const struct stat *st) {
  if (!S_ISREG(st->st_mode)) {
    errno = S_ISLNK(st->st_mode) ? ELOOP : EINVAL;
    return false;
  }
  return true;
}

// Open NAME to change its attributes through the descriptor, never following
// a symbolic link and never opening anything but a regular file (opening a
// device or a FIFO could have effects of its own).  The descriptor, or -1
// with errno; EACCES means the file exists but is not readable by us.
int open_regular(const char *name) {
  int fd = openat_safer(AT_FDCWD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  unique_fd holder(fd);
  struct stat st;
  if (fstat(fd, &st) != 0 || !acceptable_file(&st)) return -1;
  return holder.release();
}

// For a file that exists but cannot be opened for reading: confirm by name
// that it is still a regular file.  0, or -1 with errno.
int check_regular_by_name(const char *name) {
  struct stat st;
  if (lstat(name, &st) != 0) return -1;
  return acceptable_file(&st) ? 0 : -1;
}

// Set the mode of NAME without following a symbolic link, for a file that
// cannot be opened.  0, or -1 with errno.
int chmod_by_name(const char *name, mode_t new_mode) {
  if (fchmodat(AT_FDCWD, name, new_mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOTSUP && errno != EOPNOTSUPP) return -1;
  // ENOTSUP comes both for a symbolic link and for a system that cannot
  // change a mode without following; tell them apart by looking again.
  if (check_regular_by_name(name) != 0) return -1;
  return chmod(name, new_mode);
}

// Owner and group, then mode, of NAME.  True when all were applied.
bool apply_owner_and_mode(const char *name, const struct run_settings *rs) {
  uid_t owner_id = rs->owner_id;
  gid_t group_id = rs->group_id;
  bool set_owner = owner_id != (uid_t)-1 || group_id != (gid_t)-1;
  const char *chown_failed = N_("cannot change ownership of %s");
  const char *chmod_failed = N_("cannot change permissions of %s");
  // A failure before either change is reported as the first change it stops.
  const char *first_failed = set_owner ? chown_failed : chmod_failed;

  int fd = open_regular(name);
  if (fd < 0) {
    if (errno != EACCES || check_regular_by_name(name) != 0) {
      error(0, errno, _(first_failed), quote(name));
      return false;
    }
    if (set_owner && lchown(name, owner_id, group_id) != 0) {
      error(0, errno, _(chown_failed), quote(name));
      return false;
    }
    if (chmod_by_name(name, rs->mode) != 0) {
      error(0, errno, _(chmod_failed), quote(name));
      return false;
    }
    return true;
  }

  unique_fd holder(fd);
  if (!owner_and_mode_on(fd, name, rs)) return false;
  if (holder.close() != 0) {
    error(0, errno, _(chmod_failed), quote(name));
    return false;
  }
  return true;
}

}  // namespace

void cp_option_init(struct cp_options *x) {
  cp_options_default(x);
  x->backup_type = no_backups;
  x->dereference = DEREF_ALWAYS;
  x->interactive = I_UNSPECIFIED;
  x->sparse_mode = SPARSE_AUTO;
  x->mode = S_IRUSR | S_IWUSR;
  x->copy_as_regular = true;
  x->unlink_dest_before_opening = true;
  x->unlink_dest_after_failed_open = false;
  x->hard_link = false;
  x->move_mode = false;
  x->one_file_system = false;
  x->preserve_ownership = false;
  x->preserve_mode = false;
  x->preserve_timestamps = false;
  x->explicit_no_preserve_mode = false;
  x->set_security_context = false;
  x->preserve_links = false;
  x->data_copy_required = true;
  x->require_preserve = false;
  x->preserve_security_context = false;
  x->require_preserve_context = false;
  x->preserve_xattr = false;
  x->require_preserve_xattr = false;
  x->reduce_diagnostics = false;
  x->recursive = false;
  x->set_mode = true;
  x->symbolic_link = false;
  x->update = false;
  x->verbose = false;
  x->stdin_tty = false;
  x->open_dangling_dest_symlink = false;
  // A clone shares the source's blocks only until either file is written:
  // the installed file is as independent of its source as a copy, and made
  // at once where the file system can.
  x->reflink_mode = REFLINK_AUTO;
  x->dest_info = nullptr;
  x->src_info = nullptr;
}

bool copy_file(const char *from, const char *to, const struct cp_options *x) {
  if (copy_only_if_needed && !need_copy(from, to, x)) return true;
  bool copy_into_self;
  return copy(from, to, false, x, &copy_into_self, nullptr);
}

bool change_attributes(const char *name) {
  struct run_settings rs = settings_from_globals(false, false);
  bool ok = apply_owner_and_mode(name, &rs);
  if (use_default_selinux_context) setdefaultfilecon(name);
  return ok;
}

bool change_timestamps(const struct stat *src_sb, const char *dest) {
  struct timespec timespec[2];
  timespec[0] = src_sb->st_atim;
  timespec[1] = src_sb->st_mtim;

  int fd = open_regular(dest);
  if (fd < 0) {
    // lutimens never follows a link; the check refuses one anyway, since
    // the times belong to the file and not to a link put in its place.
    if (errno != EACCES || check_regular_by_name(dest) != 0 || lutimens(dest, timespec) != 0) {
      error(0, errno, _("cannot set time stamps for %s"), quote(dest));
      return false;
    }
    return true;
  }

  unique_fd holder(fd);
  if (fdutimens(fd, nullptr, timespec) != 0 || holder.close() != 0) {
    error(0, errno, _("cannot set time stamps for %s"), quote(dest));
    return false;
  }
  return true;
}

namespace {

// The target directory of a run into a directory, reached once for the whole run.
struct target_dir_cache {
  char *name = nullptr;
  int fd = -1;
} target_cache;

// The directory TO_DIR, from the cache or walked now; -1 when it cannot be
// reached (each operand then reports why).
int target_dir_fd(const char *to_dir) {
  if (target_cache.name && strcmp(target_cache.name, to_dir) == 0) return target_cache.fd;
  struct dirwalk w;
  int fd = dirwalk_open(AT_FDCWD, to_dir, &w);
  if (fd < 0) return -1;
  if (target_cache.fd >= 0) {
    dest_dir_forget(target_cache.fd);
    close(target_cache.fd);
  }
  free(target_cache.name);
  target_cache.name = xstrdup(to_dir);
  target_cache.fd = fd;
  // Kept for the whole run: what the copy learns of it serves every file.
  dest_dir_keep(fd);
  return fd;
}

// One operand; a transaction stages every operand first and switches them
// all at its end.
bool put_one(const char *from, const char *to, int dir_fd, size_t last,
             const struct run_settings *rs, const struct cp_options *x, const struct effects *fx) {
  if (transaction_running() && !fx->dry_run)
    return transaction_put(from, to, dir_fd, last, rs, x, fx);
  return put_file(from, to, dir_fd, last, rs, x, fx);
}

}  // namespace

bool put_file_in_file(const char *from, const char *to, const struct run_settings *rs,
                      const struct cp_options *x, const struct effects *fx) {
  return put_one(from, to, -1, 0, rs, x, fx);
}

bool put_file_in_file_at(const char *from, const char *to, int dir_fd, size_t last,
                         const struct run_settings *rs, const struct cp_options *x,
                         const struct effects *fx) {
  return put_one(from, to, dir_fd, last, rs, x, fx);
}

bool put_file_in_dir(const char *from, const char *to_dir, const struct run_settings *rs,
                     const struct cp_options *x, const struct effects *fx) {
  char *base;
  heap_ptr<char> to(file_name_concat(to_dir, last_component(from), &base));
  int dir_fd = target_dir_fd(to_dir);
  return put_one(from, to.get(), dir_fd, base - to.get(), rs, x, fx);
}

bool plaze_file_in_file(const char *from, const char *to, const struct cp_options *x) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  return put_file_in_file(from, to, &rs, x, &real_effects);
}

bool plaze_file_in_file_at(const char *from, const char *to, int dir_fd, size_t last,
                           const struct cp_options *x) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  return put_one(from, to, dir_fd, last, &rs, x, &real_effects);
}

bool plaze_file_in_dir(const char *from, const char *to_dir, const struct cp_options *x) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  return put_file_in_dir(from, to_dir, &rs, x, &real_effects);
}

namespace {

// NAME, which names no user or group, read as a number below LIMIT (the
// number that means "unchanged" names nobody, and no text may follow); the
// program ends with INVALID (the name quoted) when it is not one.
unsigned long numeric_id(const char *name, unsigned long limit, const char *invalid) {
  unsigned long tmp;
  if (xstrtoul(name, nullptr, 0, &tmp, "") != LONGINT_OK || tmp >= limit)
    error(EXIT_FAILURE, 0, _(invalid), quote(name));
  return tmp;
}

}  // namespace

void get_ids(void) {
  if (owner_name == nullptr)
    owner_id = (uid_t)-1;
  else {
    struct passwd *pw = getpwnam(owner_name);
    owner_id = pw ? pw->pw_uid
                  : (uid_t)numeric_id(owner_name, std::numeric_limits<uid_t>::max(),
                                      N_("invalid user %s"));
    endpwent();
  }

  if (group_name == nullptr)
    group_id = (gid_t)-1;
  else {
    struct group *gr = getgrnam(group_name);
    group_id = gr ? gr->gr_gid
                  : (gid_t)numeric_id(group_name, std::numeric_limits<gid_t>::max(),
                                      N_("invalid group %s"));
    endgrent();
  }
}

bool target_directory_operand(const char *file) {
  const char *b = last_component(file);
  size_t blen = strlen(b);
  bool looks_like_a_dir = blen == 0 || b[blen - 1] == '/';

  struct stat st;
  int err = stat(file, &st) == 0 ? 0 : errno;
  bool is_a_dir = err == 0 && S_ISDIR(st.st_mode);

  if (err && err != ENOENT) error(EXIT_FAILURE, err, _("failed to access %s"), quote(file));
  if (looks_like_a_dir && !is_a_dir)
    error(EXIT_FAILURE, err, _("target %s is not a directory"), quote(file));
  return is_a_dir;
}
