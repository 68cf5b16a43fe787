// Walking a name one directory at a time, through descriptors.
#include "dirwalk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"

namespace {

// As many links as the system itself follows in one name.
constexpr int max_links = 40;

int open_path(int dirfd, const char *name, int extra) {
  return openat_safer(dirfd, name, O_PATH | O_NOFOLLOW | extra);
}

// Where a walk stands: the directory reached, and how failures are placed in
// the name given to the walk.
struct walk_state {
  struct dirwalk *w;
  const char *name;  // the name given to the walk, for announcements
  int links = 0;     // symbolic links followed so far
  // The components below the directory reached that a walk with effects
  // that change nothing would have made (joined by slashes), or empty.
  std::string below{};
};

int fail(walk_state &s, int err, size_t failed_len, bool refused = false) {
  s.w->err = err;
  s.w->failed_len = failed_len;
  s.w->refused = refused;
  errno = err;
  return -1;
}

// Whether the directory FD that this walk has just made is still what it made.
bool still_ours(int fd, mode_t made_mode) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 0777 & ~made_mode) == 0;
}

int walk_text(walk_state &s, unique_fd &dir, std::string &text, size_t base, bool in_name);

// DIR's entry COMP is not a directory: follow it when it is a symbolic link
// that the rule allows, replacing DIR by what it leads to.  0, or -1.
int follow_link(walk_state &s, unique_fd &dir, const char *comp, size_t end) {
  int dfd = dir.valid() ? dir.get() : AT_FDCWD;
  unique_fd entry(open_path(dfd, comp, 0));
  if (!entry.valid()) return fail(s, errno, end);
  struct stat link_sb, dir_sb;
  if (fstat(entry.get(), &link_sb) != 0) return fail(s, errno, end);
  if (S_ISDIR(link_sb.st_mode)) {
    // Replaced by a directory meanwhile: that directory is the one met.
    dir = std::move(entry);
    return 0;
  }
  if (!S_ISLNK(link_sb.st_mode)) return fail(s, ENOTDIR, end);
  if (fstatat(dfd, ".", &dir_sb, 0) != 0) return fail(s, errno, end);
  if (!link_may_be_followed(&dir_sb, &link_sb)) return fail(s, EPERM, end, true);
  if (++s.links > max_links) return fail(s, ELOOP, end);

  // The text of the very link examined, read through its own descriptor.
  char buf[PATH_MAX];
  ssize_t n = readlinkat(entry.get(), "", buf, sizeof buf);
  if (n < 0) return fail(s, errno, end);
  if ((size_t)n == sizeof buf) return fail(s, ENAMETOOLONG, end);
  // Failures inside the link's text are the link's.
  std::string target(buf, n);
  return walk_text(s, dir, target, end, false);
}

// Make COMP below DIR through the walk's effects, which make nothing: the
// walk goes on by name inside the directory that would be made.  0, or -1.
int make_by_effects(walk_state &s, int dfd, const char *comp, size_t end) {
  if (strlen(comp) > NAME_MAX) return fail(s, ENAMETOOLONG, end);
  const struct dirwalk_effects *fx = s.w->effects;
  int r = fx->make(dfd, s.below.c_str(), comp, s.w->make_mode, fx->arg);
  if (r < 0) return fail(s, errno, end);
  if (!s.below.empty()) s.below += '/';
  s.below += comp;
  if (r == 0) {
    s.w->made_any = true;
    if (s.w->announce) s.w->announce(s.name, end, s.w->arg);
  }
  return 0;
}

// Enter the component COMP of DIR, making it when asked.  0, or -1.
int enter(walk_state &s, unique_fd &dir, const char *comp, size_t end, bool in_name) {
  int dfd = dir.valid() ? dir.get() : AT_FDCWD;
  // Below a directory still to be made, everything is still to be made.
  if (!s.below.empty()) return make_by_effects(s, dfd, comp, end);
  bool made = false;
  for (;;) {
    int fd = open_path(dfd, comp, O_DIRECTORY);
    if (fd >= 0) {
      unique_fd next(fd);
      if (made && !still_ours(fd, s.w->make_mode)) return fail(s, EEXIST, end);
      dir = std::move(next);
      return 0;
    }
    int err = errno;
    if (err == ENOENT && in_name && s.w->make && !made) {
      if (s.w->effects) return make_by_effects(s, dfd, comp, end);
      if (mkdirat(dfd, comp, s.w->make_mode) == 0) {
        made = s.w->made_any = true;
        if (s.w->announce) s.w->announce(s.name, end, s.w->arg);
      } else if (errno != EEXIST) {
        return fail(s, errno, end);
      }
      continue;
    }
    // A link put in the place of a directory just made is judged like any
    // other: in a shared directory only ours or root's is followed.
    if (err == ENOTDIR || err == ELOOP) {
      if (follow_link(s, dir, comp, end) == 0) return 0;
      // A dangling link where a directory was to be made: the name is taken.
      if (in_name && s.w->make && s.w->err == ENOENT && !s.w->refused) return fail(s, EEXIST, end);
      return -1;
    }
    return fail(s, err, end);
  }
}

// Walk every component of TEXT from DIR, leaving DIR at the last one.  BASE
// is TEXT's offset in the walked name when IN_NAME, else the end of the link
// whose text TEXT is.  Each component is ended in place for the calls that
// take it, and TEXT is as given again on return.  0, or -1.
int walk_text(walk_state &s, unique_fd &dir, std::string &text, size_t base, bool in_name) {
  size_t i = 0;
  if (!text.empty() && text[0] == '/') {
    unique_fd root(open_path(AT_FDCWD, "/", O_DIRECTORY));
    if (!root.valid()) return fail(s, errno, in_name ? base + 1 : base);
    dir = std::move(root);
  }
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') i++;
    size_t j = i;
    while (j < text.size() && text[j] != '/') j++;
    if (j == i) break;
    const char *comp = &text[i];
    size_t comp_len = j - i;
    size_t end = in_name ? base + j : base;
    i = j;
    if (comp_len == 1 && comp[0] == '.') continue;
    if (comp_len == 2 && comp[0] == '.' && comp[1] == '.') {
      if (!s.below.empty()) {
        size_t slash = s.below.rfind('/');
        s.below.erase(slash == std::string::npos ? 0 : slash);
        continue;
      }
      int dfd = dir.valid() ? dir.get() : AT_FDCWD;
      unique_fd up(open_path(dfd, "..", O_DIRECTORY));
      if (!up.valid()) return fail(s, errno, end);
      dir = std::move(up);
      continue;
    }
    // The slash (or the string's own end) after the component, briefly.
    char after = text[j];
    text[j] = '\0';
    int entered = enter(s, dir, comp, end, in_name);
    text[j] = after;
    if (entered != 0) return -1;
  }
  return 0;
}

// The offset of TEXT's last component (LEN bytes): the text after the last
// run of slashes that is followed by something else.
size_t last_offset(const char *text, size_t len) {
  size_t end = len;
  while (end > 0 && text[end - 1] == '/') end--;
  size_t b = end;
  while (b > 0 && text[b - 1] != '/') b--;
  return b;
}

// Reset W's results for a walk that succeeds at once.
void clear_results(struct dirwalk *w) {
  w->err = 0;
  w->failed_len = 0;
  w->refused = false;
  w->made_any = false;
  w->to_be_made = false;
}

// Prepare W for a walk.  The walk state, and in DIR a descriptor of its own
// of START (none for AT_FDCWD); -1 with W's results set when START cannot be
// taken.
int begin(int start, const char *name, struct dirwalk *w, walk_state &s, unique_fd &dir) {
  clear_results(w);
  s = walk_state{w, name};
  if (start != AT_FDCWD) {
    // The caller keeps START; the walk works on its own descriptor.
    dir.reset(fcntl(start, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!dir.valid()) return fail(s, errno, 0);
  }
  return 0;
}

// NAME opened from DIRFD with FLAGS by the kernel in one call that refuses
// every symbolic link, on the way and at the end: a name reached without
// links needs no rule, and is reached as fast as a plain open.  The
// descriptor, or -1 with errno (a link, any failure, or a kernel without
// the call); the walk component by component then finds out which.
int open_without_links(int dirfd, const char *name, int flags) {
#ifdef SYS_openat2
  static bool missing = false;
  if (missing) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how;
  memset(&how, 0, sizeof how);
  how.flags = (uint64_t)(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOSYS) missing = true;
  return fd_above_stdio((int)fd);
#else
  (void)dirfd;
  (void)name;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

// The walk of NAME's first LEN bytes from START; an O_PATH descriptor or -1.
int walk(int start, const char *name, size_t len, struct dirwalk *w) {
  std::string text(name, len);
  if (!w->make) {
    int fd = open_without_links(start, text.empty() ? "." : text.c_str(), O_PATH | O_DIRECTORY);
    if (fd >= 0) {
      clear_results(w);
      return fd;
    }
  }
  walk_state s{w, name};
  unique_fd dir;
  if (begin(start, name, w, s, dir) != 0) return -1;
  if (walk_text(s, dir, text, 0, true) != 0) return -1;
  if (!dir.valid()) {
    dir.reset(open_path(AT_FDCWD, ".", O_DIRECTORY));
    if (!dir.valid()) return fail(s, errno, 0);
  }
  w->to_be_made = !s.below.empty();
  return dir.release();
}

// Whether the directory FD is in the process file system, whose links
// (/proc/self/fd/N and the like) stand for open files rather than names and
// are followed by the kernel alone; nobody but the kernel makes entries there.
bool in_proc(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

int open_file_in(walk_state &s, unique_fd &dir, const char *comp, size_t end, int flags,
                 bool follow);

// The file that the symbolic link ENTRY (COMP of DIR, of status LINK_SB)
// leads to, opened with FLAGS when the rule allows the link.  A descriptor,
// or -1.
int open_through_link(walk_state &s, unique_fd &dir, const char *comp, size_t end, int flags,
                      const unique_fd &entry, const struct stat *link_sb_p) {
  int dfd = dir.valid() ? dir.get() : AT_FDCWD;
  struct stat const &link_sb = *link_sb_p;
  struct stat dir_sb;
  if (fstatat(dfd, ".", &dir_sb, 0) != 0) return fail(s, errno, end);
  if (!link_may_be_followed(&dir_sb, &link_sb)) return fail(s, EPERM, end, true);
  if (++s.links > max_links) return fail(s, ELOOP, end);
  if (in_proc(dfd)) {
    int fd = openat_safer(dfd, comp, flags | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? fd : fail(s, errno, end);
  }

  char buf[PATH_MAX];
  ssize_t n = readlinkat(entry.get(), "", buf, sizeof buf);
  if (n < 0) return fail(s, errno, end);
  if ((size_t)n == sizeof buf) return fail(s, ENAMETOOLONG, end);
  // The link's directories, then its last component, each judged where it
  // stands; failures inside the link's text are the link's.
  std::string target(buf, n);
  size_t last = last_offset(target.c_str(), target.size());
  std::string dirs = target.substr(0, last);
  std::string base = target.substr(last);
  if (walk_text(s, dir, dirs, end, false) != 0) return -1;
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
    flags |= O_DIRECTORY;
  }
  return open_file_in(s, dir, base.empty() ? "." : base.c_str(), end, flags, true);
}

// Open COMP of DIR with FLAGS, following a final link only as the rule
// allows when FOLLOW.  A descriptor, or -1.
int open_file_in(walk_state &s, unique_fd &dir, const char *comp, size_t end, int flags,
                 bool follow) {
  int dfd = dir.valid() ? dir.get() : AT_FDCWD;
  // The entry may change between the open that meets a link and the look
  // at that link: whatever is there then is met anew, a few times at most.
  for (int tries = 0; tries < 8; tries++) {
    int fd = openat_safer(dfd, comp, flags | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    // An O_PATH open takes a final link itself rather than failing on it.
    struct stat path_sb;
    if (fd >= 0 && (flags & O_PATH) && follow && fstat(fd, &path_sb) == 0 &&
        S_ISLNK(path_sb.st_mode)) {
      unique_fd entry(fd);
      return open_through_link(s, dir, comp, end, flags, entry, &path_sb);
    }
    if (fd >= 0) return fd;
    if (errno != ELOOP || !follow) return fail(s, errno, end);
    unique_fd entry(open_path(dfd, comp, 0));
    if (!entry.valid()) return fail(s, errno, end);
    struct stat link_sb;
    if (fstat(entry.get(), &link_sb) != 0) return fail(s, errno, end);
    if (S_ISLNK(link_sb.st_mode))
      return open_through_link(s, dir, comp, end, flags, entry, &link_sb);
  }
  return fail(s, ELOOP, end);
}

}  // namespace

bool dir_is_shared(const struct stat *sb) {
  uid_t owner = sb->st_uid;
  return (owner != geteuid() && owner != 0) || (sb->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool dir_entries_movable(const struct stat *sb) {
  uid_t owner = sb->st_uid;
  if (owner != geteuid() && owner != 0) return true;
  return (sb->st_mode & (S_IWGRP | S_IWOTH)) != 0 && (sb->st_mode & S_ISVTX) == 0;
}

bool link_may_be_followed(const struct stat *dir_sb, const struct stat *link_sb) {
  if (!dir_is_shared(dir_sb)) return true;
  if (dir_entries_movable(dir_sb) || link_sb->st_nlink > 1) return false;
  return link_sb->st_uid == geteuid() || link_sb->st_uid == 0;
}

bool existing_dir_may_change(const struct stat *parent_sb, uid_t dir_uid, bool owner_changes,
                             bool mode_changes, const char *name) {
  if (!dir_is_shared(parent_sb)) return true;
  bool theirs = dir_uid != geteuid() && dir_uid != 0;
  if (owner_changes && theirs) {
    error(0, 0,
          _("not changing the owner of directory %s: another user owns it in a shared "
            "directory"),
          quote(name));
    return false;
  }
  // The parent's owner could change the directory itself.
  bool controlled = theirs && dir_uid == parent_sb->st_uid;
  if ((owner_changes || mode_changes) && dir_entries_movable(parent_sb) && !controlled) {
    error(0, 0,
          _("not changing the mode or owner of directory %s: other users may rename entries "
            "of the shared directory that holds it"),
          quote(name));
    return false;
  }
  return true;
}

int dirwalk_open(int start, const char *name, struct dirwalk *w) {
  return walk(start, name, strlen(name), w);
}

int dirwalk_open_parent(int start, const char *name, size_t *last, struct dirwalk *w) {
  *last = last_offset(name, strlen(name));
  return walk(start, name, *last, w);
}

int dirwalk_open_file(int start, const char *name, int flags, bool follow, struct dirwalk *w) {
  int fast = open_without_links(start, name, flags | O_NOCTTY | O_NONBLOCK);
  if (fast >= 0) {
    clear_results(w);
    return fast;
  }
  walk_state s{w, name};
  unique_fd dir;
  if (begin(start, name, w, s, dir) != 0) return -1;
  size_t len = strlen(name);
  size_t last = last_offset(name, len);
  std::string text(name, last);
  if (walk_text(s, dir, text, 0, true) != 0) return -1;
  // A trailing slash asks for a directory; left on the name, it would make
  // the system follow a final link whatever O_NOFOLLOW says.
  std::string base(name + last);
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
    flags |= O_DIRECTORY;
  }
  if (base.empty()) base = ".";
  return open_file_in(s, dir, base.c_str(), len, flags, follow);
}

int open_dir_nofollow(int dirfd, const char *component) {
  return open_path(dirfd, component, O_DIRECTORY);
}

void report_refused_link(const char *name, size_t len) {
  std::string prefix(name, len);
  error(0, 0, _("not following symbolic link %s in a shared directory"), quote(prefix.c_str()));
}

void report_walk_failure(const struct dirwalk *w, const char *name, const char *format) {
  if (w->refused)
    report_refused_link(name, w->failed_len);
  else
    error(0, w->err, format, quote(name));
}

int sync_dir(int dirfd) {
  // An O_PATH descriptor cannot be flushed; the directory itself, opened for
  // reading, can.
  unique_fd d(openat_safer(dirfd, ".", O_RDONLY | O_DIRECTORY));
  if (!d.valid()) return -1;
  if (fsync(d.get()) != 0) return -1;
  return d.close();
}
