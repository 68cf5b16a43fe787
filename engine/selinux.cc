// Security contexts of the files this program puts in place.

#include "selinux.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "error.h"
#include "filenamecat.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "se-layer.h"

namespace {

void release_context(void *con) {
  freecon(static_cast<security_context_t>(con));
}

// A context handed out by the security-module library, given back to it.
typedef heap_ptr<char, release_context> context_holder;

bool is_none(char const *con) {
  return strcmp(con, "<<none>>") == 0;
}

// The policy's default context for PATH and the type in MODE, into *CON.
// 0 on success, -1 with errno: ENODATA when the policy assigns none (a
// missing entry reads as "no such file", which would be misleading here).
int default_context(char const *path, mode_t mode, context_holder *holder) {
  if (matchpathcon(path, mode, &holder->p) != 0) {
    if (errno == ENOENT) errno = ENODATA;
    return -1;
  }
  if (!holder->p || is_none(holder->p)) {
    errno = ENODATA;
    return -1;
  }
  return 0;
}

// Gives the one file PATH (not following a final link) its default context.
bool restore_one(char const *path, mode_t mode, bool preserve) {
  context_holder holder;
  if (preserve) {
    if (getfscreatecon(&holder.p) < 0) return false;
    if (!holder) {
      errno = ENODATA;
      return false;
    }
  } else if (default_context(path, mode, &holder) < 0)
    return false;
  return lsetfilecon(path, holder.get()) >= 0;
}

void release_dir(void *dir) {
  closedir(static_cast<DIR *>(dir));
}

// An open directory stream, closed on every early return.
typedef heap_ptr<DIR, release_dir> dir_holder;

// restore_one on PATH and, when it is a directory, on everything below it.
// Goes on after a failure; the result reports the first one's errno.
bool restore_tree(char const *path, bool recurse, bool preserve) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  bool ok = restore_one(path, st.st_mode, preserve);
  int first_errno = ok ? 0 : errno;
  if (!recurse || !S_ISDIR(st.st_mode)) {
    errno = first_errno;
    return ok;
  }

  dir_holder d(opendir(path));
  if (!d) {
    if (!ok) errno = first_errno;
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d.get());
    if (!e) {
      if (errno != 0 && ok) {
        ok = false;
        first_errno = errno;
      }
      break;
    }
    char const *n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    char *sub = file_name_concat(path, n, nullptr);
    bool sub_ok = restore_tree(sub, true, preserve);
    int sub_errno = errno;
    free(sub);
    if (!sub_ok && ok) {
      ok = false;
      first_errno = sub_errno;
    }
  }
  if (closedir(d.release()) != 0 && ok) {
    ok = false;
    first_errno = errno;
  }
  errno = first_errno;
  return ok;
}

}  // namespace

void setdefaultfilecon(char const *file) {
  if (is_selinux_enabled() <= 0) return;

  struct stat st;
  if (lstat(file, &st) != 0) return;

  context_holder holder;
  if (matchpathcon(file, st.st_mode, &holder.p) != 0 || !holder || is_none(holder.get())) return;

  if (lsetfilecon(file, holder.get()) < 0 && errno != ENOTSUP)
    error(0, errno, _("warning: %s: failed to change context to %s"), quote_n(0, file),
          quote_n(1, holder.get()));
}

int defaultcon(char const *path, mode_t mode) {
  if (!is_selinux_enabled()) {
    errno = ENOTSUP;
    return -1;
  }
  context_holder holder;
  if (default_context(path, mode, &holder) < 0) return -1;
  return setfscreatecon(holder.get()) < 0 ? -1 : 0;
}

bool restorecon(char const *path, bool recurse, bool preserve) {
  if (!is_selinux_enabled()) {
    errno = ENOTSUP;
    return false;
  }
  return restore_tree(path, recurse, preserve);
}

bool ignorable_ctx_err(int err) {
  return err == ENOTSUP || err == ENODATA;
}
