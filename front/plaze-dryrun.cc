// The dry run: the checks that a real run makes before it acts, with its
// messages, and one line for each action it would take.  Nothing here
// creates, removes, renames, opens for writing or changes a file; every look
// at the disk is a stat, an access check, or the reads of compare mode and of
// the backup-name scan.

#include "plaze-dryrun.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "backupfile.h"
#include "copy.h"
#include "dirwalk.h"
#include "dirname.h"
#include "error.h"
#include "filenamecat.h"
#include "gettext.h"
#include "holders.h"
#include "plaze-compare.h"
#include "quotearg.h"
#include "settings.h"

namespace {

// A directory's attributes as the run would leave them.
struct dir_attrs {
  mode_t mode;  // permission and special bits
  uid_t uid;
  gid_t gid;
};

// What the run would have made by the operand at hand.  A real run's later
// operands find what its earlier ones made; a dry run's must find it here.
std::set<std::string> planned_files;            // destinations copied
std::set<std::string> planned_backups;          // backup names taken
std::map<std::string, dir_attrs> planned_dirs;  // directories created
std::map<std::string, dir_attrs> changed_dirs;  // existing ones given new attributes

constexpr mode_t kAncestorMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// " (mode M, owner O, group G)" and the end of the line; the owner and the
// group only for what gets the -o and -g of the command line (WITH_IDS).
void finish_line(mode_t m, bool with_ids) {
  char octal[8];
  snprintf(octal, sizeof octal, "%04o", (unsigned)(m & 07777));
  fputs(" (", stdout);
  printf(_("mode %s"), octal);
  if (with_ids && owner_id != (uid_t)-1) {
    fputs(", ", stdout);
    printf(_("owner %s"), quote(owner_name));
  }
  if (with_ids && group_id != (gid_t)-1) {
    fputs(", ", stdout);
    printf(_("group %s"), quote(group_name));
  }
  fputs(")\n", stdout);
}

bool in_group(gid_t g) {
  if (g == getegid()) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(n);
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; i++)
    if (groups[i] == g) return true;
  return false;
}

// Whether the owner and group of the command line may be given to a file that
// FILE_UID and FILE_GID own: a user without the privilege may only keep the
// owner of a file of their own and give it a group of their own.  Sets errno
// to EPERM when not.
bool may_chown(uid_t file_uid, gid_t file_gid, const struct cp_options *x) {
  if (x->chown_privileges) return true;
  bool ok = geteuid() == file_uid;
  if (owner_id != (uid_t)-1 && owner_id != file_uid) ok = false;
  if (group_id != (gid_t)-1 && group_id != file_gid && !in_group(group_id)) ok = false;
  if (!ok) errno = EPERM;
  return ok;
}

// Whether the mode of a file that FILE_UID owns may be changed; errno EPERM when not.
bool may_chmod(uid_t file_uid, const struct cp_options *x) {
  if (x->owner_privileges || geteuid() == file_uid) return true;
  errno = EPERM;
  return false;
}

// Whether the last component of NAME is "." or ".."; such a source gets no
// backup of its destination.
bool dot_or_dotdot(const char *name) {
  const char *p = last_component(name);
  if (p[0] != '.') return false;
  size_t n = p[1] == '.' ? 2 : 1;
  return p[n] == '\0' || p[n] == '/';
}

bool same_inode(const struct stat *a, const struct stat *b) {
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

// Whether moving the destination to BACKUP would destroy the source: the same
// name, another name of the source file, or the entry of the link that the
// source name is.
bool backup_is_source(const char *backup, const char *src_name, const struct stat *src_sb) {
  if (strcmp(backup, src_name) == 0) return true;
  struct stat backup_sb;
  if (lstat(backup, &backup_sb) != 0) return false;
  if (same_inode(&backup_sb, src_sb)) return true;
  struct stat src_entry_sb;
  return lstat(src_name, &src_entry_sb) == 0 && same_inode(&backup_sb, &src_entry_sb);
}

// NAME with its number raised by one when it is a numbered backup name
// ("F.~N~"); NAME itself otherwise.
std::string next_numbered(const std::string &name) {
  size_t n = name.size();
  if (n < 4 || name[n - 1] != '~') return name;
  size_t digits = name.find_last_not_of("0123456789", n - 2);
  if (digits == std::string::npos || digits == n - 2 || digits < 1 || name[digits] != '~' ||
      name[digits - 1] != '.')
    return name;
  std::string r = name;
  size_t i = n - 2;
  for (; i > digits && r[i] == '9'; i--) r[i] = '0';
  if (i == digits)
    r.insert(digits + 1, "1");
  else
    r[i]++;
  return r;
}

// The backup name of TO in *RESULT, past the numbered names that earlier
// operands of this run would have taken; false after the real run's
// diagnostic when TO's directory cannot be read.
bool backup_name_for(const char *to, enum backup_type type, std::string *result) {
  heap_ptr<char> found(find_backup_file_name(to, type));
  if (!found.get()) {
    backup_dir_unreadable(to, errno);
    return false;
  }
  std::string &name = *result = found.get();
  for (;;) {
    if (planned_backups.count(name) == 0) return true;
    std::string next = next_numbered(name);
    if (next == name) return true;  // a simple name is simply reused
    name = next;
  }
}

// The part of a walk over a directory name that stands in directories.
struct walk {
  std::string cur;       // the directory reached; "" for the working directory
  bool planned = false;  // CUR would be made by this run
};

const char *stat_name(const std::string &name) {
  return name.empty() ? "." : name.c_str();
}

std::string join(const std::string &dir, const char *name, size_t len) {
  std::string r = dir;
  if (!r.empty() && r.back() != '/') r += '/';
  r.append(name, len);
  return r;
}

// The directory that holds NAME, a name the walk built by joining.
std::string parent_of(const std::string &name) {
  size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

// Attributes of an existing or planned directory NAME; false with errno.
bool attrs_of(const std::string &name, bool planned, dir_attrs *a) {
  if (planned) {
    *a = planned_dirs[name];
    return true;
  }
  auto changed = changed_dirs.find(name);
  if (changed != changed_dirs.end()) {
    *a = changed->second;
    return true;
  }
  struct stat st;
  if (stat(stat_name(name), &st) != 0) return false;
  *a = {st.st_mode & 07777, st.st_uid, st.st_gid};
  return true;
}

// What mkdir with MKDIR_MODE makes in the walk's directory: the set-user-ID
// and set-group-ID bits are not made, and a set-group-ID parent passes its
// bit and its group on.
dir_attrs made_in(const walk &w, mode_t mkdir_mode) {
  dir_attrs parent;
  bool inherit = attrs_of(w.cur, w.planned, &parent) && (parent.mode & S_ISGID);
  return {(mkdir_mode & (0777 | S_ISVTX)) | (inherit ? S_ISGID : 0), geteuid(),
          inherit ? parent.gid : getegid()};
}

// One leading component COMP (LEN bytes) of a walk; CUT is the name up to it.
// 0 when the directory exists or would be made (announced), else the error of
// the real run's walk.
int step(walk &w, const char *comp, size_t len, const char *cut) {
  if (len == 1 && comp[0] == '.') return 0;
  if (len == 2 && comp[0] == '.' && comp[1] == '.') {
    if (w.planned) {
      w.cur = parent_of(w.cur);
      w.planned = planned_dirs.count(w.cur) != 0;
    } else
      w.cur = join(w.cur, comp, len);
    return 0;
  }

  std::string next = join(w.cur, comp, len);
  if (planned_dirs.count(next)) {
    w.cur = next;
    w.planned = true;
    return 0;
  }
  if (!w.planned) {
    struct stat st;
    if (lstat(next.c_str(), &st) == 0) {
      // mkdir finds the name taken; the move into it decides.
      if (stat(next.c_str(), &st) != 0) return errno == ENOENT ? EEXIST : errno;
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      w.cur = next;
      return 0;
    }
    if (errno != ENOENT) return errno;
  }

  dir_attrs a = made_in(w, kAncestorMode);
  planned_dirs[next] = a;
  printf(_("would create directory %s"), quote(cut));
  finish_line(a.mode, false);
  w.cur = next;
  w.planned = true;
  return 0;
}

// Walks the leading components of NAME from offset START (0, or where a
// component begins) as the real run's walk does: each component followed by a
// slash and more text.  The offset of the last component, or -1 after setting
// *FAILED_AT to the end of the failing component and returning its error in
// *ERR.
ptrdiff_t walk_ancestors(walk &w, const char *name, size_t start, size_t *failed_at, int *err) {
  const char *component = name + start;
  const char *p = component + strspn(component, "/");
  for (;;) {
    p += strcspn(p, "/");
    if (*p == '\0') break;
    const char *sep = p;
    p += strspn(p, "/");
    if (*p == '\0') break;
    std::string cut(name, sep - name);
    int e = step(w, component, sep - component, cut.c_str());
    if (e != 0) {
      *failed_at = sep - name;
      *err = e;
      return -1;
    }
    component = p;
  }
  return component - name;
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
  if ((owner_id != (uid_t)-1 && owner_id != a->uid) ||
      (group_id != (gid_t)-1 && group_id != a->gid)) {
    if (!may_chown(a->uid, a->gid, x)) return errno;
    if (a->mode & (S_IXUSR | S_IXGRP | S_IXOTH)) indeterminate = a->mode & (S_ISUID | S_ISGID);
    if (owner_id != (uid_t)-1) a->uid = owner_id;
    if (group_id != (gid_t)-1) a->gid = group_id;
    *changed = true;
  }
  mode_t want = dir_mode & 07777;
  if (((a->mode ^ want) | indeterminate) & dir_mode_bits) {
    if (!may_chmod(file_uid, x)) return errno;
    mode_t m = want | (a->mode & 07777 & ~dir_mode_bits);
    *changed |= m != a->mode;
    a->mode = m;
  }
  return 0;
}

void report_chownmod_failure(int err, const char *dir) {
  bool keep_owner = owner_id == (uid_t)-1 && group_id == (gid_t)-1;
  error(0, err,
        keep_owner ? _("cannot change permissions of %s")
                   : _("cannot change owner and permissions of %s"),
        quote(dir));
}

// Form 4, one operand.
bool dry_run_dir(const char *dir, const struct cp_options *x) {
  walk w;
  size_t failed_at;
  int err;
  ptrdiff_t prefix_len = walk_ancestors(w, dir, 0, &failed_at, &err);
  if (prefix_len < 0) {
    std::string cut(dir, failed_at);
    error(0, err, _("cannot create directory %s"), quote(cut.c_str()));
    return false;
  }

  // The named directory itself: "." and ".." name the walk's directory and
  // its parent; trailing slashes do not count.
  std::string last(dir + prefix_len);
  std::string base = last;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string target;
  bool planned = false;
  bool exists = false;
  if (base.empty()) {
    error(0, ENOENT, _("cannot create directory %s"), quote(dir));
    return false;
  }
  if (base == "." || base == "..") {
    target = w.cur;
    planned = w.planned;
    if (base == ".." && planned) {
      target = parent_of(w.cur);
      planned = planned_dirs.count(target) != 0;
    } else if (!planned)
      target = join(w.cur, last.data(), last.size());
    exists = true;
  } else {
    target = join(w.cur, base.data(), base.size());
    planned = planned_dirs.count(target) != 0;
    exists = planned;
    if (!exists && !w.planned) {
      struct stat st;
      if (lstat(target.c_str(), &st) == 0) {
        std::string as_given = join(w.cur, last.data(), last.size());
        if (stat(as_given.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          error(0, EEXIST, _("cannot create directory %s"), quote(dir));
          return false;
        }
        exists = true;
      } else if (errno != ENOENT) {
        error(0, errno, _("cannot create directory %s"), quote(dir));
        return false;
      }
    }
  }

  bool changed;
  if (exists) {
    dir_attrs a;
    if (!attrs_of(target, planned, &a)) {
      error(0, errno, _("cannot create directory %s"), quote(dir));
      return false;
    }
    int e = chownmod(&a, &changed, x);
    if (e != 0) {
      report_chownmod_failure(e, dir);
      return false;
    }
    if (!changed) {
      printf(_("would leave directory %s unchanged"), quote(dir));
      putchar('\n');
      return true;
    }
    (planned ? planned_dirs : changed_dirs)[target] = a;
    printf(_("would change directory %s"), quote(dir));
    finish_line(a.mode, true);
    return true;
  }

  // Made with nothing for group and others to use before its owner and
  // special bits are in place; then given them as an existing one is.
  bool keep_owner = owner_id == (uid_t)-1 && group_id == (gid_t)-1;
  bool keep_special = ((dir_mode_bits & (S_ISUID | S_ISGID)) | (dir_mode & S_ISVTX)) == 0;
  mode_t mkdir_mode = dir_mode;
  if (!keep_owner)
    mkdir_mode &= ~(S_IRWXG | S_IRWXO);
  else if (!keep_special)
    mkdir_mode &= ~(S_IWGRP | S_IWOTH);
  dir_attrs a = made_in(w, mkdir_mode);
  bool umask_ok = (dir_mode & dir_mode_bits & 0777) == 0;
  int e = 0;
  if (!(keep_owner && keep_special && umask_ok)) e = chownmod(&a, &changed, x);
  planned_dirs[target] = a;
  printf(_("would create directory %s"), quote(dir));
  finish_line(a.mode, e == 0);
  if (e != 0) {
    report_chownmod_failure(e, dir);
    return false;
  }
  return true;
}

// Where the directory that is to hold a destination stands.
struct dest_dir {
  unique_fd fd;          // the directory, reached as the real run reaches it
  bool known = false;    // FD or the two below say where it stands
  bool planned = false;  // this run would make it: nothing is under it yet
  bool missing = false;  // it does not exist, so the file cannot be created there
  size_t last = 0;       // offset of the destination's last component in its name
};

// Reaches the directory of TO as the real run does, following a symbolic link
// in a shared directory only when the rule allows.  False after the real
// run's message when it cannot be reached; a missing one is told in D.
bool reach_dest_dir(const char *to, dest_dir *d) {
  struct dirwalk w;
  d->fd.reset(dirwalk_open_parent(AT_FDCWD, to, &d->last, &w));
  d->known = true;
  if (d->fd.valid()) return true;
  if (w.refused) {
    report_refused_link(to, w.failed_len);
    return false;
  }
  if (w.err == ENOENT) {
    d->missing = true;
    return true;
  }
  error(0, w.err, _("cannot stat %s"), quote(to));
  return false;
}

// Forms 1 to 3, one operand: FROM put in place as TO, in the directory D
// (reached here unless the caller knows where it stands).
bool dry_run_file(const char *from, const char *to, dest_dir *d, const struct cp_options *x) {
  bool dir_planned = d->planned;
  struct stat src_sb;
  if (x->preserve_timestamps && stat(from, &src_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(from));
    return false;
  }

  // A destination that an earlier operand would have made holds that copy.
  bool planned = planned_files.count(to) != 0;
  // Compare mode leaves a destination that already matches exactly as it is.
  if (copy_only_if_needed && !dir_planned && !planned && !need_copy(from, to, x)) {
    printf(_("would leave %s unchanged"), quote(to));
    putchar('\n');
    return true;
  }

  if (stat(from, &src_sb) != 0) {
    error(0, errno, _("cannot stat %s"), quote(from));
    return false;
  }
  if (S_ISDIR(src_sb.st_mode)) {
    error(0, 0, _("omitting directory %s"), quote(from));
    return false;
  }

  if (!d->known && !reach_dest_dir(to, d)) return false;

  bool dst_exists = planned;
  if (!dir_planned && !planned && !d->missing) {
    struct stat dst_sb;
    if (fstatat(d->fd.get(), to + d->last, &dst_sb, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        error(0, errno, _("cannot stat %s"), quote(to));
        return false;
      }
    } else {
      dst_exists = true;
      bool return_now;
      bool unlink_src;
      if (!same_file_ok(from, &src_sb, to, &dst_sb, x, &return_now, &unlink_src)) {
        error(0, 0, _("%s and %s are the same file"), quote_n(0, from), quote_n(1, to));
        return false;
      }
      if (S_ISDIR(dst_sb.st_mode)) {
        error(0, 0, _("cannot overwrite directory %s with non-directory"), quote(to));
        return false;
      }
    }
  }
  if (planned && x->backup_type != numbered_backups) {
    error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, to), quote_n(1, from));
    return false;
  }

  std::string backup;
  if (dst_exists && x->backup_type != no_backups && !dot_or_dotdot(from)) {
    if (!backup_name_for(to, x->backup_type, &backup)) return false;
    if (backup_is_source(backup.c_str(), from, &src_sb)) {
      error(0, 0, _("backing up %s would destroy source;  %s not copied"), quote_n(0, to),
            quote_n(1, from));
      return false;
    }
  }

  // The real run opens the source for reading before it makes anything; ask
  // the system whether it would let us, without opening it (opening a device
  // or a FIFO may have effects of its own).
  if (faccessat(AT_FDCWD, from, R_OK, AT_EACCESS) != 0) {
    error(0, errno, _("cannot open %s for reading"), quote(from));
    return false;
  }

  if (d->missing) {
    error(0, ENOENT, _("cannot create regular file %s"), quote(to));
    return false;
  }

  if ((owner_id != (uid_t)-1 || group_id != (gid_t)-1) && !may_chown(geteuid(), getegid(), x)) {
    error(0, errno, _("cannot change ownership of %s"), quote(to));
    return false;
  }

  if (!backup.empty()) {
    printf(_("would back up %s as %s"), quote_n(0, to), quote_n(1, backup.c_str()));
    putchar('\n');
    planned_backups.insert(backup);
  }
  printf(_("would copy %s to %s"), quote_n(0, from), quote_n(1, to));
  finish_line(mode, true);
  if (strip_files) {
    printf(_("would strip %s with %s"), quote_n(0, to), quote_n(1, strip_program));
    putchar('\n');
  }
  planned_files.insert(to);
  return true;
}

// Where the walk of a name failed with ENOENT at FAILED_LEN (the end of a
// component, or of the link whose text met the failure): the offset where that
// component begins when it is truly absent, so that a making walk would make
// it, or -1 when it is there (a dangling link: the name is taken).
ptrdiff_t absent_component(const char *name, size_t failed_len) {
  size_t begin = failed_len;
  while (begin > 0 && name[begin - 1] != '/') begin--;
  std::string parent(name, begin);
  std::string comp(name + begin, failed_len - begin);
  struct dirwalk w;
  unique_fd dir(dirwalk_open(AT_FDCWD, parent.c_str(), &w));
  struct stat st;
  if (!dir.valid() || fstatat(dir.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT)
    return -1;
  return begin;
}

// Form 1 with -D: the leading directories of TO, reached as the real run's
// walk reaches them and made where they are missing; then the file.
bool dry_run_file_parents(const char *from, const char *to, const struct cp_options *x) {
  dest_dir d;
  struct dirwalk w;
  d.fd.reset(dirwalk_open_parent(AT_FDCWD, to, &d.last, &w));
  d.known = true;
  if (!d.fd.valid()) {
    if (w.refused) {
      report_refused_link(to, w.failed_len);
      return false;
    }
    ptrdiff_t begin = w.err == ENOENT ? absent_component(to, w.failed_len) : -1;
    if (begin < 0) {
      // A dangling link where a directory is to be made takes its name.
      error(0, w.err == ENOENT ? EEXIST : w.err, _("cannot create directory %s"), quote(to));
      return false;
    }
    // From the first missing component on, everything would be made.
    walk rest;
    rest.cur.assign(to, begin);
    while (rest.cur.size() > 1 && rest.cur.back() == '/') rest.cur.pop_back();
    size_t failed_at;
    int err;
    if (walk_ancestors(rest, to, begin, &failed_at, &err) < 0) {
      error(0, err, _("cannot create directory %s"), quote(to));
      return false;
    }
    d.planned = rest.planned;
  }
  return dry_run_file(from, to, &d, x);
}

}  // namespace

int dry_run_operands(int n_files, char **file, const char *target_directory, bool mkdir_and_plaze,
                     const struct cp_options *x) {
  int status = EXIT_SUCCESS;
  if (dir_arg) {
    for (int i = 0; i < n_files; i++)
      if (!dry_run_dir(file[i], x)) status = EXIT_FAILURE;
    return status;
  }
  if (!target_directory) {
    dest_dir d;
    bool ok = mkdir_and_plaze ? dry_run_file_parents(file[0], file[1], x)
                              : dry_run_file(file[0], file[1], &d, x);
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
  }
  for (int i = 0; i < n_files; i++) {
    heap_ptr<char> to(file_name_concat(target_directory, last_component(file[i]), nullptr));
    dest_dir d;
    if (!dry_run_file(file[i], to.get(), &d, x)) status = EXIT_FAILURE;
  }
  return status;
}
