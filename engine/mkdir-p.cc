// Creating a directory and its missing ancestors with an exact mode, owner
// and group.
//
// The name is resolved once, one component at a time through descriptors:
// every directory is made relative to its parent's descriptor and opened
// without following a link, so that nobody who can write a directory on the
// way can redirect a later step.  A symbolic link met in a directory that
// another user may write is followed only when it is ours or root's.  The
// directory made is checked to be still the one made before its owner and
// mode change, and those changes go through its descriptor.

#include "mkdir-p.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dirchownmod.h"
#include "dirwalk.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "savewd.h"

namespace {

typedef int (*make_dir_fn)(char const *, char const *, void *);

// How reaching the parent failed: the error, and whether the shared-directory
// rule refused a link (then DIR is cut after that link).
struct walk_failure {
  int err = 0;
  bool refused = false;
};

// Enter COMP of the directory PARENT without following a final link, or,
// when COMP is a link that the shared-directory rule allows, through it.  An
// O_PATH descriptor, or -1 with F set.
int enter_component(int parent, char const *comp, walk_failure *f) {
  int fd = open_dir_nofollow(parent, comp);
  if (fd >= 0) return fd;
  f->err = errno;
  if (f->err != ENOTDIR && f->err != ELOOP) return -1;
  struct dirwalk w;
  fd = dirwalk_open(parent, comp, &w);
  if (fd < 0) {
    f->err = w.err;
    f->refused = w.refused;
  }
  return fd;
}

// Whether the directory FD, made by MAKE_DIR a moment ago, is still one that
// only we can change: ours, and writable by nobody else.  0, else the error:
// EEXIST for a directory that is not ours.
int check_made_here(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  bool ours =
      S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  return ours ? 0 : EEXIST;
}

// The offset of DIR's last component: the text after the last run of
// slashes that is followed by something else.
size_t last_component_offset(char const *dir) {
  size_t end = strlen(dir);
  while (end > 0 && dir[end - 1] == '/') end--;
  size_t b = end;
  while (b > 0 && dir[b - 1] != '/') b--;
  return b;
}

// The walk down to the directory that is to hold DIR's last component (at
// offset LAST), making each missing ancestor with MAKE_DIR on the way.
struct parent_walk {
  char *dir;
  size_t last;
  make_dir_fn make_dir;
  void *arg;
  void (*announce)(char const *, void *);  // for ancestors made without MAKE_DIR
  walk_failure *f;
  unique_fd parent;  // the directory reached so far
};

// Open where W's name starts: the working directory, or the root for an
// absolute name.  False with W->f set.
bool open_start(parent_walk *w) {
  w->parent.reset(open_dir_nofollow(AT_FDCWD, w->dir[0] == '/' ? "/" : "."));
  if (w->parent.valid()) return true;
  w->f->err = errno;
  return false;
}

// Whether a directory's descriptor can stand for it in a name: the process
// file system's /proc/self/fd/N is the open directory itself, whatever
// becomes of its names.
bool proc_fd_names_work() {
  static int known = -1;
  if (known < 0) {
    struct stat st;
    known = stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode);
  }
  return known == 1;
}

// Make COMP in W's parent.  MAKE_DIR works on a name and is handed one that
// reaches the parent through its descriptor, so that the working directory
// never changes and the parent is the one walked to, whatever is renamed
// meanwhile; DIR, cut after COMP, names the new directory for messages.
// Without the process file system the walk makes the directory itself and
// announces it.  MAKE_DIR's result: 0 made, -1 with errno.
int make_in_parent(parent_walk *w, char const *comp) {
  if (!proc_fd_names_work()) {
    int made = mkdirat(w->parent.get(), comp, S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
    if (made == 0 && w->announce) w->announce(w->dir, w->arg);
    return made;
  }
  std::string name = "/proc/self/fd/" + std::to_string(w->parent.get()) + "/" + comp;
  return w->make_dir(w->dir, name.c_str(), w->arg);
}

// Make COMP in W's parent, then enter it; what was made must still be ours.
// An O_PATH descriptor, or -1 with W->f set.
int make_and_enter(parent_walk *w, char const *comp) {
  int made = make_in_parent(w, comp);
  int make_errno = errno;
  int fd = enter_component(w->parent.get(), comp, w->f);
  if (fd < 0 && made < 0 && w->f->err == ENOENT && !w->f->refused) w->f->err = make_errno;
  if (fd >= 0 && made >= 0) {
    int err = check_made_here(fd);
    if (err != 0) {
      close(fd);
      fd = -1;
      w->f->err = err;
    }
  }
  return fd;
}

// Step from W's parent into the component COMP: "..", or one to make first.
// An O_PATH descriptor, or -1 with W->f set.
int step_down(parent_walk *w, char const *comp) {
  if (strcmp(comp, "..") != 0) return make_and_enter(w, comp);
  int fd = openat_safer(w->parent.get(), "..", O_PATH | O_DIRECTORY);
  if (fd < 0) w->f->err = errno;
  return fd;
}

// Walk every component of W's name before LAST.  The descriptor of the last
// ancestor, or -1 with W->f set and DIR cut after the component that failed.
int walk_down(parent_walk *w) {
  char *dir = w->dir;
  size_t i = 0;
  for (;;) {
    while (i < w->last && dir[i] == '/') i++;
    if (i >= w->last) return w->parent.release();
    size_t j = i;
    while (j < w->last && dir[j] != '/') j++;
    char saved = dir[j];
    dir[j] = '\0';
    char const *comp = dir + i;
    if (strcmp(comp, ".") != 0) {
      int fd = step_down(w, comp);
      if (fd < 0) return -1;  // DIR stays cut after the failing component
      w->parent.reset(fd);
    }
    dir[j] = saved;
    i = j;
  }
}

// The last ancestor FD of DIR (LAST is the offset of DIR's last component)
// must let us in, as every other one did.  FD, or -1 with F set, FD closed
// and DIR cut after that ancestor.
int check_last_ancestor(int fd, char *dir, size_t last, walk_failure *f) {
  struct stat st;
  if (last == 0 || fstatat(fd, ".", &st, 0) == 0) return fd;
  f->err = errno;
  close(fd);
  size_t end = last;
  while (end > 1 && dir[end - 1] == '/') end--;
  dir[end] = '\0';
  return -1;
}

// Reach the directory that is to hold DIR's last component (at offset
// LAST), making each missing ancestor with MAKE_DIR relative to its
// parent's descriptor (ANNOUNCE tells of those made without it).  An O_PATH
// descriptor, or -1 with F set and DIR cut after the component that failed.
int reach_parent_making(char *dir, size_t last, make_dir_fn make_dir, void *arg,
                        void (*announce)(char const *, void *), walk_failure *f) {
  parent_walk w{dir, last, make_dir, arg, announce, f, unique_fd()};
  if (!open_start(&w)) return -1;
  int result = walk_down(&w);
  if (result < 0) return -1;
  return check_last_ancestor(result, dir, last, f);
}

// Open the directory NAME of PARENT (DIR is the whole name, for messages),
// following a final link only as the shared-directory rule allows.  A
// descriptor for reading, else (the directory cannot be read) an O_PATH one;
// -1 with errno, or -2 after reporting a refused link.
int open_final(int parent, char const *name, char const *dir) {
  int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = openat_safer(parent, name, flags);
  if (fd < 0 && errno == EACCES) fd = openat_safer(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;

  int saved_errno = errno;
  struct stat link_sb, parent_sb;
  if (fstatat(parent, name, &link_sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link_sb.st_mode) ||
      fstat(parent, &parent_sb) != 0) {
    errno = saved_errno;
    return -1;
  }
  if (!link_may_be_followed(&parent_sb, &link_sb)) {
    report_refused_link(dir, strlen(dir));
    return -2;
  }
  struct dirwalk w;
  unique_fd target(dirwalk_open(parent, name, &w));
  if (!target.valid()) {
    if (w.refused) {
      report_refused_link(dir, strlen(dir));
      return -2;
    }
    errno = w.err;
    return -1;
  }
  fd = openat_safer(target.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && errno == EACCES) return target.release();
  return fd;
}

// The directory that is to hold DIR's last component (at offset LAST), its
// missing ancestors made with MAKE_ANCESTOR when that is not null.  A
// descriptor, or -1 after a message.
int open_parent(char *dir, size_t last, make_dir_fn make_ancestor, void *options,
                void (*announce)(char const *, void *)) {
  int fd;
  walk_failure f;
  if (make_ancestor) {
    fd = reach_parent_making(dir, last, make_ancestor, options, announce, &f);
  } else {
    struct dirwalk w;
    size_t ignored;
    fd = dirwalk_open_parent(AT_FDCWD, dir, &ignored, &w);
    f.err = w.err;
    f.refused = w.refused;
    // Nothing is made on the way: a failure is the whole name's.
    if (f.refused) dir[w.failed_len] = '\0';
  }
  if (fd >= 0) return fd;
  if (f.refused)
    report_refused_link(dir, strlen(dir));
  else
    error(0, f.err, _("cannot create directory %s"), quote(dir));
  return -1;
}

// The directory named last, in its parent, and what it is to become.
struct final_dir {
  char *dir;           // the whole name, for messages
  int parent;          // the directory that holds it
  std::string base{};  // the last component without its trailing slashes
  bool ancestors;      // whether missing ancestors are made on the way
  mode_t mode;
  mode_t mode_bits;
  uid_t owner;
  gid_t group;
  bool keep_owner;              // neither owner nor group changes
  bool keep_special_mode_bits;  // no set-id or sticky bit to set
  mode_t mkdir_mode = 0;        // the mode made with, or (mode_t) -1: not made
  bool made = false;
  int mkdir_errno = 0;  // why mkdir made nothing
};

// Set D's base, the last component of D's DIR (at offset LAST) without its
// trailing slashes, which would make the opens below follow a link there; a
// name of slashes alone is the root.
void set_base(final_dir *d, size_t last) {
  d->base = d->dir + last;
  while (d->base.size() > 1 && d->base.back() == '/') d->base.pop_back();
}

// The mode to make D with.  Nobody else may use the directory before it has
// its final owner and mode: in the window before the chown or the setting of
// the special bits, group and others would otherwise get in with
// permissions meant for the final state.
mode_t withheld_mode(final_dir const *d) {
  if (!d->keep_owner) return d->mode & ~(S_IRWXG | S_IRWXO);
  if (!d->keep_special_mode_bits) return d->mode & ~(S_IWGRP | S_IWOTH);
  return d->mode;
}

// Make D's directory with the withheld mode and announce it with ANNOUNCE
// (when not null).  Whether it was made; if not, D keeps mkdir's error and no
// creation mode.
bool make_final(final_dir *d, void (*announce)(char const *, void *), void *options) {
  d->mkdir_mode = withheld_mode(d);
  d->made = mkdirat(d->parent, d->base.c_str(), d->mkdir_mode) == 0;
  if (d->made) {
    if (announce) announce(d->dir, options);
  } else {
    d->mkdir_errno = errno;
    d->mkdir_mode = (mode_t)-1;
  }
  return d->made;
}

// Whether D's directory, not made here, is one that already exists and may
// be accepted as it is.
bool is_existing_dir(final_dir const *d) {
  struct stat st;
  return d->mkdir_errno != ENOENT && d->ancestors &&
         fstatat(d->parent, d->base.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Whether the directory found, of status ST, may be given D's owner and mode.
// False after a message.
bool may_settle(final_dir const *d, struct stat const *st) {
  // What the open found must be what mkdir made: another user's directory
  // renamed into its place must not get our owner and mode.
  if (d->made && !(S_ISDIR(st->st_mode) && st->st_uid == geteuid() &&
                   (st->st_mode & 0777 & ~d->mkdir_mode) == 0)) {
    error(0, 0, _("not changing directory %s: it was replaced after it was made"), quote(d->dir));
    return false;
  }
  // An existing directory in a shared directory may have been put there by
  // someone else a moment ago: the rule decides what may change.
  bool owner_changes = (d->owner != (uid_t)-1 && d->owner != st->st_uid) ||
                       (d->group != (gid_t)-1 && d->group != st->st_gid);
  struct stat parent_sb;
  if (d->made || fstat(d->parent, &parent_sb) != 0) return true;
  bool mode_changes = ((st->st_mode ^ d->mode) & d->mode_bits & 07777) != 0;
  return existing_dir_may_change(&parent_sb, st->st_uid, owner_changes, mode_changes, d->dir);
}

// Open D's directory and give it its owner and mode through the descriptor.
// 0, -1 with errno, or -2 after a message.
int open_and_settle(final_dir const *d) {
  int fd = open_final(d->parent, d->base.c_str(), d->dir);
  if (fd < 0) return fd;
  unique_fd held(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error(0, errno, _("cannot create directory %s"), quote(d->dir));
    return -2;
  }
  if (!may_settle(d, &st)) return -2;
  int r =
      dirchownmod(held.release(), d->dir, d->mkdir_mode, d->owner, d->group, d->mode, d->mode_bits);
  return r == 0 ? 0 : -1;
}

// Give D's directory its owner and mode.  1 on success, 0 after a message,
// -1 when the failure is the creation's own: D's mkdir error, not reported.
int settle(final_dir const *d) {
  int r = open_and_settle(d);
  if (r != -1) return r == 0;
  // A directory that could not be made and is not there either (the open
  // found nothing) is reported with the creation's own error, not with the
  // missing directory's.
  if (d->made ||
      (d->mkdir_errno != ENOENT && d->ancestors && errno != ENOTDIR && errno != ENOENT)) {
    error(0, errno,
          d->keep_owner ? _("cannot change permissions of %s")
                        : _("cannot change owner and permissions of %s"),
          quote(d->dir));
    return 0;
  }
  return -1;
}

}  // namespace

bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // Once the starting directory is lost, relative names mean nothing.
  int mkdir_errno = dir[0] == '/' ? 0 : savewd_errno(wd);
  if (mkdir_errno != 0) {
    error(0, mkdir_errno, _("cannot create directory %s"), quote(dir));
    return false;
  }

  size_t last = last_component_offset(dir);
  unique_fd parent(open_parent(dir, last, make_ancestor, options, announce));
  if (!parent.valid()) return false;

  final_dir d{
      .dir = dir,
      .parent = parent.get(),
      .ancestors = make_ancestor != nullptr,
      .mode = mode,
      .mode_bits = mode_bits,
      .owner = owner,
      .group = group,
      .keep_owner = owner == (uid_t)-1 && group == (gid_t)-1,
      .keep_special_mode_bits = ((mode_bits & (S_ISUID | S_ISGID)) | (mode & S_ISVTX)) == 0};
  set_base(&d, last);
  if (make_final(&d, announce, options)) {
    bool umask_ok = (mode & mode_bits & 0777) == 0;
    preserve_existing = d.keep_owner && d.keep_special_mode_bits && umask_ok;
  }

  if (preserve_existing) {
    if (d.made || is_existing_dir(&d)) return true;
  } else {
    int r = settle(&d);
    if (r >= 0) return r == 1;
  }
  error(0, d.mkdir_errno, _("cannot create directory %s"), quote(dir));
  return false;
}
