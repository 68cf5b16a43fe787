// Walking a name one directory at a time, through descriptors.
#include "dirwalk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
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
  return openat(dirfd, name, O_PATH | O_CLOEXEC | O_NOFOLLOW | extra);
}

// Where a walk stands: the directory reached, and how failures are placed in
// the name given to the walk.
struct walk_state {
  struct dirwalk *w;
  const char *name;  // the name given to the walk, for announcements
  int links = 0;     // symbolic links followed so far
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

// Enter the component COMP of DIR, making it when asked.  0, or -1.
int enter(walk_state &s, unique_fd &dir, const char *comp, size_t end, bool in_name) {
  int dfd = dir.valid() ? dir.get() : AT_FDCWD;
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

// The walk of NAME's first LEN bytes from START; an O_PATH descriptor or -1.
int walk(int start, const char *name, size_t len, struct dirwalk *w) {
  w->err = 0;
  w->failed_len = 0;
  w->refused = false;
  w->made_any = false;
  walk_state s{w, name};
  unique_fd dir;
  if (start != AT_FDCWD) {
    // The caller keeps START; the walk works on its own descriptor.
    dir.reset(fcntl(start, F_DUPFD_CLOEXEC, 3));
    if (!dir.valid()) return fail(s, errno, 0);
  }
  std::string text(name, len);
  if (walk_text(s, dir, text, 0, true) != 0) return -1;
  if (!dir.valid()) {
    dir.reset(open_path(AT_FDCWD, ".", O_DIRECTORY));
    if (!dir.valid()) return fail(s, errno, 0);
  }
  return dir.release();
}

}  // namespace

bool dir_is_shared(const struct stat *sb) {
  uid_t owner = sb->st_uid;
  return (owner != geteuid() && owner != 0) || (sb->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool link_may_be_followed(const struct stat *dir_sb, const struct stat *link_sb) {
  if (!dir_is_shared(dir_sb)) return true;
  return link_sb->st_uid == geteuid() || link_sb->st_uid == 0;
}

int dirwalk_open(int start, const char *name, struct dirwalk *w) {
  return walk(start, name, strlen(name), w);
}

int dirwalk_open_parent(int start, const char *name, size_t *last, struct dirwalk *w) {
  size_t len = strlen(name);
  // The last component: after the last run of slashes that is followed by
  // something other than slashes.
  size_t end = len;
  while (end > 0 && name[end - 1] == '/') end--;
  size_t b = end;
  while (b > 0 && name[b - 1] != '/') b--;
  *last = b;
  return walk(start, name, b, w);
}

int open_dir_nofollow(int dirfd, const char *component) {
  return open_path(dirfd, component, O_DIRECTORY);
}

void report_refused_link(const char *name, size_t len) {
  std::string prefix(name, len);
  error(0, 0, _("not following symbolic link %s in a shared directory"), quote(prefix.c_str()));
}

int sync_dir(int dirfd) {
  // An O_PATH descriptor cannot be flushed; the directory itself, opened for
  // reading, can.
  unique_fd d(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.valid()) return -1;
  if (fsync(d.get()) != 0) return -1;
  return d.close();
}
