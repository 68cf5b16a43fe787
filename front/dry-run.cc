// The dry run's directories and the dispatch of its operands.  Directory
// mode is modelled here: the checks that a real run makes before it acts,
// with its messages, and an outcome record for each action it would take.
// The leading directories of -D go the real run's walk, with a mkdir that
// only answers what the real one would meet.  Nothing here creates, removes,
// renames, opens for writing or changes a file; every look at the disk is a
// stat, an access check, an O_PATH open of a directory, or the reads of
// compare mode and of the backup-name scan.

#include "dry-run.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>
#include <string>

#include "copy.h"
#include "dirwalk.h"
#include "dirname.h"
#include "error.h"
#include "filenamecat.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "settings.h"
#include "effects.h"
#include "outcome.h"
#include "plan.h"
#include "put-file.h"
#include "tell.h"
#include "savedir.h"

namespace {

// The settings of the dry run in progress.
const struct run_settings *rs;

// ---------------------------------------------------------------------------
// What every form shares: the lines, the rights of the running user, and the
// owner and mode changes of a directory.

// A directory's attributes as the run would leave them.
struct dir_attrs {
  mode_t mode;  // permission and special bits
  uid_t uid;
  gid_t gid;
};

constexpr mode_t kAncestorMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// Tell that the directory NAME would end with A after RESULT (made, changed
// or left alone); the owner and group asked for are part of the line only
// WITH_IDS (not for a leading directory, which creation alone gives its own).
// OLD, for a directory that is there, is what it has now, and DEV and INO
// its identity (0: not known).
void tell_dir(const char *name, const dir_attrs &a, enum outcome_result result, bool with_ids,
              const dir_attrs *old = nullptr, dev_t dev = 0, ino_t ino = 0) {
  struct outcome o;
  o.op = OUTCOME_MKDIR;
  o.result = result;
  o.dry_run = true;
  o.changed = result != OUTCOME_UNCHANGED;
  o.dest = name;
  o.leading = !with_ids;
  o.after.present = true;
  o.after.mode = S_IFDIR | a.mode;
  o.after.uid = a.uid;
  o.after.gid = a.gid;
  if (result != OUTCOME_CREATED) {
    o.after.dev = dev;
    o.after.ino = ino;
    o.before = o.after;
  }
  if (old) {
    o.before.mode = S_IFDIR | old->mode;
    o.before.uid = old->uid;
    o.before.gid = old->gid;
    if ((old->mode ^ a.mode) & 07777) o.changes |= OUTCOME_MODE;
    if (old->uid != a.uid) o.changes |= OUTCOME_OWNER;
    if (old->gid != a.gid) o.changes |= OUTCOME_GROUP;
  }
  // As the real run tells a directory it makes.
  if (result == OUTCOME_CREATED) o.changes = OUTCOME_MODE | OUTCOME_OWNER | OUTCOME_GROUP;
  tell_outcome(&o, rs);
}

// "would create directory NAME (mode M...)": NAME would be made with A.
void print_create_line(const char *name, const dir_attrs &a, bool with_ids) {
  tell_dir(name, a, OUTCOME_CREATED, with_ids);
}

// Whether the owner and group of the command line may be given to a file that
// FILE_UID and FILE_GID own: a user without the privilege may only keep the
// owner of a file of their own and give it a group of their own.  Sets errno
// to EPERM when not.
bool may_chown(uid_t file_uid, gid_t file_gid, const struct cp_options *x) {
  if (x->chown_privileges) return true;
  bool ok = geteuid() == file_uid;
  if (rs->owner_id != (uid_t)-1 && rs->owner_id != file_uid) ok = false;
  if (rs->group_id != (gid_t)-1 && rs->group_id != file_gid && !user_in_group(rs->group_id))
    ok = false;
  if (!ok) errno = EPERM;
  return ok;
}

// Whether the mode of a file that FILE_UID owns may be changed; errno EPERM when not.
bool may_chmod(uid_t file_uid, const struct cp_options *x) {
  if (x->owner_privileges || geteuid() == file_uid) return true;
  errno = EPERM;
  return false;
}

// What mkdir with MKDIR_MODE makes in a directory of attributes PARENT (null:
// unknown): the set-user-ID and set-group-ID bits are not made, and a
// set-group-ID parent passes its bit and its group on.
dir_attrs made_in(const dir_attrs *parent, mode_t mkdir_mode) {
  bool inherit = parent && (parent->mode & S_ISGID);
  return {(mkdir_mode & (0777 | S_ISVTX)) | (inherit ? S_ISGID : 0), geteuid(),
          inherit ? parent->gid : getegid()};
}

// What giving directory A the mode, owner and group of the command line would
// change, as the real run changes an existing directory: the owner first, when
// it differs; then the mode, when a bit the -m expression speaks for differs
// (or may have been cleared by the change of owner).  0, or the error the
// change would meet.
int chownmod(dir_attrs *a, bool *changed, const struct cp_options *x) {
  mode_t indeterminate = 0;
  uid_t file_uid = a->uid;
  *changed = false;
  if ((rs->owner_id != (uid_t)-1 && rs->owner_id != a->uid) ||
      (rs->group_id != (gid_t)-1 && rs->group_id != a->gid)) {
    if (!may_chown(a->uid, a->gid, x)) return errno;
    if (a->mode & (S_IXUSR | S_IXGRP | S_IXOTH)) indeterminate = a->mode & (S_ISUID | S_ISGID);
    if (rs->owner_id != (uid_t)-1) a->uid = rs->owner_id;
    if (rs->group_id != (gid_t)-1) a->gid = rs->group_id;
    *changed = true;
  }
  mode_t want = rs->dir_mode & 07777;
  if (((a->mode ^ want) | indeterminate) & rs->dir_mode_bits) {
    if (!may_chmod(file_uid, x)) return errno;
    mode_t m = want | (a->mode & 07777 & ~rs->dir_mode_bits);
    *changed |= m != a->mode;
    a->mode = m;
  }
  return 0;
}

// Whether -o and -g leave owner and group as they are.
bool keeps_owner() {
  return rs->owner_id == (uid_t)-1 && rs->group_id == (gid_t)-1;
}

// Whether -m sets none of the set-user-ID, set-group-ID and sticky bits.
bool keeps_special_bits() {
  return ((rs->dir_mode_bits & (S_ISUID | S_ISGID)) | (rs->dir_mode & S_ISVTX)) == 0;
}

void report_chownmod_failure(int err, const char *dir) {
  error(0, err,
        keeps_owner() ? _("cannot change permissions of %s")
                      : _("cannot change owner and permissions of %s"),
        quote(dir));
}

// ---------------------------------------------------------------------------
// Directory mode (-d).  Each operand is walked as the real run walks it:
// from a descriptor of the starting directory, one component at a time,
// entering each without following a link and following a link only as the
// shared-directory rule allows.  What the run would make does not exist yet,
// so it is known by the existing directory it would be made under and the
// components below that; what the run would change is known by its identity.

// Where a directory-mode walk stands: an existing directory, or one that this
// run would make below it.
struct dir_at {
  unique_fd fd;   // the existing directory, reached as the real run reaches it
  dev_t dev = 0;  // ... and its identity
  ino_t ino = 0;
  std::string below;  // the components below it that the run would make, joined by
                      // slashes; empty for the existing directory itself
};

// A directory of the plan: an existing one (BELOW empty) or one to be made.
using dir_key = std::tuple<dev_t, ino_t, std::string>;

// The directories that earlier operands would make (with the attributes they
// would end with) and the existing ones that they would change.  A real run's
// later operands find what its earlier ones did; a dry run's find it here.
std::map<dir_key, dir_attrs> dir_plan;

// The key of the directory at D, or of its entry COMP when COMP is not empty.
dir_key key_of(const dir_at &d, const std::string &comp = "") {
  if (comp.empty()) return {d.dev, d.ino, d.below};
  return {d.dev, d.ino, d.below.empty() ? comp : d.below + "/" + comp};
}

// Whether the run would make COMP in D (an earlier operand would).
bool planned_entry(const dir_at &d, const std::string &comp) {
  return !dot_or_dotdot_entry(comp.c_str()) && dir_plan.count(key_of(d, comp)) != 0;
}

// Let D stand at the existing directory FD.  0, or the error of its status.
int stand_at(dir_at *d, int fd) {
  d->fd.reset(fd);
  d->below.clear();
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  return 0;
}

// The attributes that the directory at D would have when the run comes to it.
// False with errno when its status cannot be had.
bool attrs_as_left(const dir_at &d, dir_attrs *a) {
  auto planned = dir_plan.find(key_of(d));
  if (planned != dir_plan.end()) {
    *a = planned->second;
    return true;
  }
  struct stat st;
  if (fstat(d.fd.get(), &st) != 0) return false;
  *a = {st.st_mode & 07777, st.st_uid, st.st_gid};
  return true;
}

// The status of the directory at D as the run would find it, for the
// shared-directory rule.  False with errno.
bool stat_as_left(const dir_at &d, struct stat *st) {
  dir_attrs a;
  if (!attrs_as_left(d, &a)) return false;
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFDIR | a.mode;
  st->st_uid = a.uid;
  st->st_gid = a.gid;
  return true;
}

// What mkdir of COMP in D would meet: 0 when it would make it, else its error
// (EEXIST for a name taken on disk or by the plan).  The real run makes a
// missing directory relative to its parent, which needs write and search
// permission there.
int would_mkdir(const dir_at &d, const std::string &comp) {
  if (comp.empty()) return ENOENT;
  if (dot_or_dotdot_entry(comp.c_str()) || planned_entry(d, comp)) return EEXIST;
  if (!d.below.empty()) return 0;  // a directory of our own, made empty
  struct stat st;
  if (fstatat(d.fd.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  if (faccessat(d.fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Add COMP, made with attributes A, to the plan, and let D stand in it.
void plan_entry(dir_at *d, const std::string &comp, const dir_attrs &a) {
  dir_plan[key_of(*d, comp)] = a;
  d->below = std::get<2>(key_of(*d, comp));
}

// Open the entry COMP of the existing directory D, which is not a directory
// itself, as the real run does: through the real walk when it is a symbolic
// link that the shared-directory rule allows, with D's owner and mode as the
// earlier operands would leave them.  An O_PATH descriptor, or -1 with errno
// and *REFUSED set when the rule refuses a link on the way.
int follow_entry(const dir_at &d, const std::string &comp, bool *refused) {
  struct stat link_sb, dir_sb;
  if (fstatat(d.fd.get(), comp.c_str(), &link_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(link_sb.st_mode) && stat_as_left(d, &dir_sb) &&
      !link_may_be_followed(&dir_sb, &link_sb)) {
    *refused = true;
    errno = EPERM;
    return -1;
  }
  struct dirwalk w;
  int fd = dirwalk_open(d.fd.get(), comp.c_str(), &w);
  if (fd < 0) {
    *refused = w.refused;
    errno = w.err;
  }
  return fd;
}

// Enter COMP of D, which exists on disk or in the plan, as the real run
// enters it.  0, or the error, with *REFUSED set for a refused link.
int enter_at(dir_at *d, const std::string &comp, bool *refused) {
  *refused = false;
  if (planned_entry(*d, comp)) {
    d->below = std::get<2>(key_of(*d, comp));
    return 0;
  }
  if (!d->below.empty()) {
    // Only "." and ".." lead anywhere from a directory still to be made.
    if (comp == "..") {
      size_t slash = d->below.rfind('/');
      d->below.erase(slash == std::string::npos ? 0 : slash);
    }
    return dot_or_dotdot_entry(comp.c_str()) ? 0 : ENOENT;
  }
  int fd = open_dir_nofollow(d->fd.get(), comp.c_str());
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) fd = follow_entry(*d, comp, refused);
  if (fd < 0) return errno;
  return stand_at(d, fd);
}

// One leading component COMP of DIR, ending at offset END: made where it is
// missing (announced, with mode 0755 whatever -m says), else entered.  0, or
// the error of the real run's walk.
int ancestor_step(dir_at *d, const char *dir, size_t end, const std::string &comp, bool *refused) {
  *refused = false;
  if (comp == "..") return enter_at(d, comp, refused);
  int make_err = would_mkdir(*d, comp);
  if (make_err == 0) {
    dir_attrs parent;
    dir_attrs a = made_in(attrs_as_left(*d, &parent) ? &parent : nullptr, kAncestorMode);
    plan_entry(d, comp, a);
    std::string cut(dir, end);
    print_create_line(cut.c_str(), a, false);
    return 0;
  }
  int err = enter_at(d, comp, refused);
  // Nothing there to enter: the creation's own error is the one to tell.
  if (err == ENOENT && !*refused) err = make_err;
  return err;
}

// The offset of DIR's last component, as the real run takes it: the whole
// name when it is made only of slashes (the root).
size_t last_component_offset(const char *dir) {
  const char *base = last_component(dir);
  return *base ? base - dir : 0;
}

// Stand D at the directory that is to hold DIR's last component (at offset
// LAST), planning each missing ancestor as the real run would make it.  0, or
// the error, with *CUT_AT the length of the name that the message gives and
// *REFUSED set for a link that the shared-directory rule refuses.
int reach_dir_parent(const char *dir, size_t last, dir_at *d, size_t *cut_at, bool *refused) {
  *refused = false;
  *cut_at = strlen(dir);
  int fd = open_dir_nofollow(AT_FDCWD, dir[0] == '/' ? "/" : ".");
  if (fd < 0) return errno;
  if (int err = stand_at(d, fd)) return err;
  for (size_t i = 0;;) {
    while (i < last && dir[i] == '/') i++;
    if (i >= last) break;
    size_t j = i;
    while (j < last && dir[j] != '/') j++;
    std::string comp(dir + i, j - i);
    i = j;
    if (comp == ".") continue;
    if (int err = ancestor_step(d, dir, j, comp, refused)) {
      *cut_at = j;
      return err;
    }
  }
  // The last ancestor must let us in, as every other one did.
  struct stat st;
  if (last > 0 && d->below.empty() && fstatat(d->fd.get(), ".", &st, 0) != 0) {
    int err = errno;
    size_t end = last;
    while (end > 1 && dir[end - 1] == '/') end--;
    *cut_at = end;
    return err;
  }
  return 0;
}

// The mode that the named directory is made with: nothing for group and
// others to use before its owner and special bits are in place.
mode_t named_mkdir_mode() {
  mode_t mkdir_mode = rs->dir_mode;
  if (!keeps_owner())
    mkdir_mode &= ~(S_IRWXG | S_IRWXO);
  else if (!keeps_special_bits())
    mkdir_mode &= ~(S_IWGRP | S_IWOTH);
  return mkdir_mode;
}

// DIR would be made as BASE in PARENT: plan it with the mode, owner and group
// it would end with, and say so.  False after the real run's message when the
// change of owner or mode would fail.
bool plan_named_dir(dir_at *parent, const std::string &base, const char *dir,
                    const struct cp_options *x) {
  // The owner and mode are then given as to an existing directory, unless
  // the creation alone gives what was asked.
  bool umask_ok = (rs->dir_mode & rs->dir_mode_bits & 0777) == 0;
  dir_attrs parent_attrs;
  dir_attrs a =
      made_in(attrs_as_left(*parent, &parent_attrs) ? &parent_attrs : nullptr, named_mkdir_mode());
  int e = 0;
  bool changed;
  if (!(keeps_owner() && keeps_special_bits() && umask_ok)) e = chownmod(&a, &changed, x);
  plan_entry(parent, base, a);
  print_create_line(dir, a, e == 0);
  if (e != 0) {
    report_chownmod_failure(e, dir);
    return false;
  }
  return true;
}

// Open the existing directory BASE of PARENT (DIR is the whole name) as the
// real run opens it, letting TARGET stand there: a final link is followed
// only as the shared-directory rule allows.  0, or the error; -1 after the
// message for a refused link.
int open_named_dir(const dir_at &parent, const std::string &base, const char *dir, dir_at *target) {
  target->fd.reset(fcntl(parent.fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!target->fd.valid()) return errno;
  target->dev = parent.dev;
  target->ino = parent.ino;
  target->below = parent.below;
  bool refused;
  int err = enter_at(target, base, &refused);
  if (refused) {
    report_refused_link(dir, strlen(dir));
    return -1;
  }
  return err;
}

// Whether the real run would change A, an existing directory in PARENT,
// under the shared-directory rule.  False after the real run's message
// naming DIR.
bool may_change_existing(const dir_at &parent, const dir_attrs &a, const char *dir) {
  bool owner_changes = (rs->owner_id != (uid_t)-1 && rs->owner_id != a.uid) ||
                       (rs->group_id != (gid_t)-1 && rs->group_id != a.gid);
  bool mode_changes = ((a.mode ^ rs->dir_mode) & rs->dir_mode_bits & 07777) != 0;
  struct stat parent_sb;
  return !stat_as_left(parent, &parent_sb) ||
         existing_dir_may_change(&parent_sb, a.uid, owner_changes, mode_changes, dir);
}

// DIR names the existing directory TARGET in PARENT: say what giving it the
// mode, owner and group of the command line would change, and plan that.
// False after the real run's message when it would fail.
bool plan_existing_dir(const dir_at &parent, const dir_at &target, const char *dir,
                       const struct cp_options *x) {
  dir_attrs a;
  if (!attrs_as_left(target, &a)) {
    error(0, errno, _("cannot create directory %s"), quote(dir));
    return false;
  }
  if (!may_change_existing(parent, a, dir)) return false;
  // A change on a file system mounted read-only fails before any question
  // of rights.
  bool tries = (rs->owner_id != (uid_t)-1 && rs->owner_id != a.uid) ||
               (rs->group_id != (gid_t)-1 && rs->group_id != a.gid) ||
               ((a.mode ^ rs->dir_mode) & 07777 & rs->dir_mode_bits);
  struct statvfs fs;
  bool changed;
  const dir_attrs old = a;
  int e = tries && target.below.empty() && fstatvfs(target.fd.get(), &fs) == 0 &&
                  (fs.f_flag & ST_RDONLY)
              ? EROFS
              : chownmod(&a, &changed, x);
  if (e != 0) {
    report_chownmod_failure(e, dir);
    return false;
  }
  if (!changed) {
    tell_dir(dir, a, OUTCOME_UNCHANGED, true, &old, target.dev, target.ino);
    return true;
  }
  dir_plan[key_of(target)] = a;
  tell_dir(dir, a, OUTCOME_ATTRIBUTES, true, &old, target.dev, target.ino);
  return true;
}

// Directory mode, one operand, through the steps of the real run: the ancestors, the
// creation of the directory or, when it is there, its owner and mode.
bool dry_run_dir(const char *dir, const struct cp_options *x) {
  size_t last = last_component_offset(dir);
  dir_at parent;
  size_t cut_at;
  bool refused;
  if (int err = reach_dir_parent(dir, last, &parent, &cut_at, &refused)) {
    std::string cut(dir, cut_at);
    if (refused)
      report_refused_link(cut.c_str(), cut.size());
    else
      error(0, err, _("cannot create directory %s"), quote(cut.c_str()));
    return false;
  }

  // Trailing slashes would make the open follow a link; slashes alone are the root.
  std::string base(dir + last);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  int mkdir_err = would_mkdir(parent, base);
  if (mkdir_err == 0) return plan_named_dir(&parent, base, dir, x);

  dir_at target;
  int err = open_named_dir(parent, base, dir, &target);
  if (err < 0) return false;
  if (err == 0) return plan_existing_dir(parent, target, dir, x);
  // Neither made nor there: the creation's error, unless something is there
  // that cannot be reached.
  if (mkdir_err != ENOENT && err != ENOTDIR && err != ENOENT)
    report_chownmod_failure(err, dir);
  else
    error(0, mkdir_err, _("cannot create directory %s"), quote(dir));
  return false;
}

// ---------------------------------------------------------------------------
// Files (to one name, into a directory, and with -D).

// The leading directories of -D that the run would make, by the existing
// directory they would be made under and their components below it, with
// the attributes they would get.
std::map<dir_key, dir_attrs> planned_leading;

// What a -D walk's leading directory last made would be like, for its line.
dir_attrs last_leading;

// The walk's mkdir, which changes nothing: what mkdirat of COMP in the
// directory BELOW (below AT) would meet, or that an earlier operand would
// have made it already.  Inside a directory still to be made nothing can
// stand in the way.
int dry_make_leading(int at, const char *below, const char *comp, mode_t mode, void *) {
  struct stat st;
  if (fstatat(at, ".", &st, 0) != 0) return -1;
  dir_key parent_key{st.st_dev, st.st_ino, below};
  dir_key key{st.st_dev, st.st_ino, *below ? std::string(below) + "/" + comp : comp};
  if (planned_leading.count(key)) return 1;
  dir_attrs parent = {st.st_mode & 07777, st.st_uid, st.st_gid};
  if (*below) {
    parent = planned_leading[parent_key];
  } else {
    struct stat entry;
    struct statvfs fs;
    int err = 0;
    if (fstatat(at, comp, &entry, AT_SYMLINK_NOFOLLOW) == 0)
      err = EEXIST;
    else if ((at == AT_FDCWD ? statvfs(".", &fs) : fstatvfs(at, &fs)) == 0 &&
             (fs.f_flag & ST_RDONLY))
      err = EROFS;
    else if (faccessat(at, ".", W_OK | X_OK, AT_EACCESS) != 0)
      err = errno;
    if (err) {
      errno = err;
      return -1;
    }
  }
  last_leading = made_in(&parent, mode);
  planned_leading[key] = last_leading;
  return 0;
}

const struct dirwalk_effects dry_leading_effects = {dry_make_leading, nullptr};

// Tell that the walk would make the leading directory NAME's first LEN bytes.
void announce_leading(const char *name, size_t len, void *) {
  std::string cut(name, len);
  print_create_line(cut.c_str(), last_leading, false);
}

// One file to one name with -D: the real run's walk to the leading
// directories of TO, with a mkdir that makes nothing; then the file, into
// the directory found or into one that would be made.
bool dry_run_file_parents(const char *from, const char *to, const struct cp_options *x) {
  struct dirwalk w;
  w.make = true;
  w.make_mode = kAncestorMode;
  w.effects = &dry_leading_effects;
  w.announce = announce_leading;
  size_t last;
  unique_fd dir(dirwalk_open_parent(AT_FDCWD, to, &last, &w));
  if (!dir.valid()) {
    report_walk_failure(&w, to, _("cannot create directory %s"));
    return false;
  }
  if (!w.to_be_made) return put_file_in_file_at(from, to, dir.get(), last, rs, x, &dry_effects);
  put_plan p;
  put_init(&p, from, to, rs, x, &dry_effects);
  p.dir_to_be_made = true;
  bool ok = put_stage(&p) && put_switch(&p);
  put_tell(&p);
  put_release(&p);
  return ok;
}

}  // namespace

int dry_run_operands(int n_files, char **file, const char *target_directory, bool mkdir_and_plaze,
                     const struct run_settings *settings, const struct cp_options *x) {
  rs = settings;
  int status = EXIT_SUCCESS;
  if (rs->dir_arg) {
    for (int i = 0; i < n_files; i++)
      if (!dry_run_dir(file[i], x)) status = EXIT_FAILURE;
    return status;
  }
  if (!target_directory) {
    bool ok = mkdir_and_plaze ? dry_run_file_parents(file[0], file[1], x)
                              : put_file_in_file(file[0], file[1], rs, x, &dry_effects);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  for (int i = 0; i < n_files; i++) {
    bool ok;
    if (mkdir_and_plaze) {
      heap_ptr<char> to(file_name_concat(target_directory, last_component(file[i]), nullptr));
      ok = dry_run_file_parents(file[i], to.get(), x);
    } else {
      ok = put_file_in_dir(file[i], target_directory, rs, x, &dry_effects);
    }
    if (!ok) status = EXIT_FAILURE;
  }
  return status;
}
