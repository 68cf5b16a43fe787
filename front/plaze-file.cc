// The per-file pipeline of plaze (copy, strip, times, owner, group, mode),
// owner and group resolution.
#include "plaze-file.h"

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
#include "dirname.h"
#include "error.h"
#include "filenamecat.h"
#include "gettext.h"
#include "plaze-compare.h"
#include "plaze-strip.h"
#include "quotearg.h"
#include "selinux.h"
#include "settings.h"
#include "utimens.h"
#include "version.h"
#include "xstrtoul.h"

namespace {

// Closes a descriptor on every early return; release() hands it back so the
// close that ends the normal path can be checked.
struct fd_holder {
  int fd;
  explicit fd_holder(int d) : fd(d) {}
  fd_holder(const fd_holder &) = delete;
  fd_holder &operator=(const fd_holder &) = delete;
  ~fd_holder() {
    if (fd >= 0) {
      int saved = errno;
      close(fd);
      errno = saved;
    }
  }
  int release() {
    int d = fd;
    fd = -1;
    return d;
  }
};

// The file this run just put in place under the name being finished, when
// known: in a directory that others can write, the name may be made to
// designate another file (a hard link to one of theirs) between the copy and
// the attribute step, and that file must not get our owner and mode.
struct copied_dest_identity expected_dest;

// Whether ST may have its attributes changed; sets errno when not.  A symbolic
// link is refused as O_NOFOLLOW would refuse it; a file other than the one
// just put in place is refused as stale.
bool acceptable_file(const struct stat *st) {
  if (!S_ISREG(st->st_mode)) {
    errno = S_ISLNK(st->st_mode) ? ELOOP : EINVAL;
    return false;
  }
  if (expected_dest.valid && (st->st_dev != expected_dest.dev || st->st_ino != expected_dest.ino)) {
    errno = ESTALE;
    return false;
  }
  return true;
}

// After the strip program has rewritten NAME (possibly as a new file), take
// the file now under the name as the one put in place, but only if it is
// ours and has no other name: a file planted by someone else is not.
void expect_stripped_file(const char *name) {
  struct stat st;
  if (lstat(name, &st) != 0) {
    // Nothing to compare against; the attribute steps report their own
    // failure to reach the name.
    expected_dest.valid = false;
    return;
  }
  expected_dest.valid = true;
  if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
    expected_dest.dev = st.st_dev;
    expected_dest.ino = st.st_ino;
  } else {
    // Matches no file: every attribute step on NAME is refused.
    expected_dest.dev = (dev_t)-1;
    expected_dest.ino = (ino_t)-1;
  }
}

// Open NAME to change its attributes through the descriptor, never following
// a symbolic link and never opening anything but a regular file (opening a
// device or a FIFO could have effects of its own).  The descriptor, or -1
// with errno; EACCES means the file exists but is not readable by us.
int open_regular(const char *name) {
  struct stat st;
  // The file just put in place is checked on the descriptor below; a look
  // by name first is for names that may hold anything.
  if (!expected_dest.valid) {
    if (lstat(name, &st) != 0) return -1;
    if (!acceptable_file(&st)) return -1;
  }

  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  fd_holder holder(fd);

  // The name may have been replaced between the lstat and the open.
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

// Owner and group, then mode, of the file open on FD under NAME.  True when
// both were applied; a failure is reported.
bool owner_and_mode_on(int fd, const char *name) {
  // The owner goes first: a change of owner may clear set-user-ID and
  // set-group-ID bits, and the mode asked for must be the last word.
  if ((owner_id != (uid_t)-1 || group_id != (gid_t)-1) && fchown(fd, owner_id, group_id) != 0) {
    error(0, errno, _("cannot change ownership of %s"), quote(name));
    return false;
  }
  if (fchmod(fd, mode) != 0) {
    error(0, errno, _("cannot change permissions of %s"), quote(name));
    return false;
  }
  return true;
}

// Owner and group, then mode, of NAME.  True when all were applied.
bool apply_owner_and_mode(const char *name) {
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
    if (chmod_by_name(name, mode) != 0) {
      error(0, errno, _(chmod_failed), quote(name));
      return false;
    }
    return true;
  }

  fd_holder holder(fd);
  if (!owner_and_mode_on(fd, name)) return false;
  if (close(holder.release()) != 0) {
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
  x->reflink_mode = REFLINK_NEVER;
  x->dest_info = nullptr;
  x->src_info = nullptr;
}

bool copy_file(const char *from, const char *to, const struct cp_options *x) {
  if (copy_only_if_needed && !need_copy(from, to, x)) return true;
  bool copy_into_self;
  return copy(from, to, false, x, &copy_into_self, nullptr);
}

bool change_attributes(const char *name) {
  bool ok = apply_owner_and_mode(name);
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

  fd_holder holder(fd);
  if (fdutimens(fd, nullptr, timespec) != 0 || close(holder.release()) != 0) {
    error(0, errno, _("cannot set time stamps for %s"), quote(dest));
    return false;
  }
  return true;
}

namespace {
// Times, owner, group and mode of the copy just made, through the copy's own
// descriptor FD, which this closes; the same steps, order and messages as by
// name.  Changing the file through the descriptor that created it needs no
// lookup and cannot reach another file put under the name meanwhile.
bool finish_open_copy(int fd, const struct stat *from_sb, const char *to,
                      const struct cp_options *x) {
  fd_holder holder(fd);
  // A regular source already has its times from the copy engine.
  if (x->preserve_timestamps && !S_ISREG(from_sb->st_mode)) {
    struct timespec timespec[2] = {from_sb->st_atim, from_sb->st_mtim};
    if (fdutimens(fd, nullptr, timespec) != 0) {
      error(0, errno, _("cannot set time stamps for %s"), quote(to));
      return false;
    }
  }

  bool ok = owner_and_mode_on(fd, to);
  if (ok && close(holder.release()) != 0) {
    error(0, errno, _("failed to close %s"), quote(to));
    ok = false;
  }
  if (use_default_selinux_context) setdefaultfilecon(to);
  return ok;
}

bool put_file_in_place(const char *from, const char *to, const struct cp_options *x) {
  struct stat from_sb;
  if (x->preserve_timestamps && stat(from, &from_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(from));
    return false;
  }

  // The copy's descriptor can carry the attribute step when nothing comes
  // between them: no strip program rewriting the file, no backup to put back
  // should the final close fail, and no special bits, which a file whose last
  // write may yet fail must not get.
  copied_dest.keep_open =
      !strip_files && x->backup_type == no_backups && (mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0;
  copied_dest.fd = -1;
  // Compare mode may leave the file as it is: then nothing was made now and
  // no identity is to be checked.
  copied_dest.valid = false;
  bool copied = copy_file(from, to, x);
  int fd = copied_dest.fd;
  copied_dest.keep_open = false;
  copied_dest.fd = -1;
  if (fd >= 0) {
    if (copied) return finish_open_copy(fd, &from_sb, to, x);
    if (close(fd) != 0) error(0, errno, _("failed to close %s"), quote(to));
  }
  if (!copied) return false;
  expected_dest = copied_dest;

  if (strip_files) {
    if (!strip(to)) {
      if (unlink(to) != 0) error(EXIT_FAILURE, errno, _("cannot unlink %s"), to);
      return false;
    }
    expect_stripped_file(to);
  }

  // A regular source that was not stripped already has its times from the
  // copy engine.
  if (x->preserve_timestamps && (strip_files || !S_ISREG(from_sb.st_mode)) &&
      !change_timestamps(&from_sb, to))
    return false;

  return change_attributes(to);
}
}  // namespace

bool plaze_file_in_file(const char *from, const char *to, const struct cp_options *x) {
  bool ok = put_file_in_place(from, to, x);
  // The identity check belongs to this one file.
  expected_dest.valid = false;
  return ok;
}

bool plaze_file_in_dir(const char *from, const char *to_dir, const struct cp_options *x) {
  char *to = file_name_concat(to_dir, last_component(from), nullptr);
  bool ok = plaze_file_in_file(from, to, x);
  free(to);
  return ok;
}

void get_ids(void) {
  if (owner_name == nullptr)
    owner_id = (uid_t)-1;
  else {
    struct passwd *pw = getpwnam(owner_name);
    if (pw)
      owner_id = pw->pw_uid;
    else {
      unsigned long tmp;
      // No text may follow the number, and the number that means
      // "unchanged" names nobody.
      if (xstrtoul(owner_name, nullptr, 0, &tmp, "") != LONGINT_OK ||
          tmp >= std::numeric_limits<uid_t>::max())
        error(EXIT_FAILURE, 0, _("invalid user %s"), quote(owner_name));
      owner_id = (uid_t)tmp;
    }
    endpwent();
  }

  if (group_name == nullptr)
    group_id = (gid_t)-1;
  else {
    struct group *gr = getgrnam(group_name);
    if (gr)
      group_id = gr->gr_gid;
    else {
      unsigned long tmp;
      // No text may follow the number, and the number that means
      // "unchanged" names nobody.
      if (xstrtoul(group_name, nullptr, 0, &tmp, "") != LONGINT_OK ||
          tmp >= std::numeric_limits<gid_t>::max())
        error(EXIT_FAILURE, 0, _("invalid group %s"), quote(group_name));
      group_id = (gid_t)tmp;
    }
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
