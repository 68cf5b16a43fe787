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
#include "quotearg.h"
#include "se-layer.h"

namespace {

// Frees a context on every path out of a routine.
struct context_holder {
  security_context_t con = nullptr;
  ~context_holder() {
    int saved = errno;
    freecon(con);
    errno = saved;
  }
};

bool is_none(char const *con) {
  return strcmp(con, "<<none>>") == 0;
}

// The policy's default context for PATH and the type in MODE, into *CON.
// 0 on success, -1 with errno: ENODATA when the policy assigns none (a
// missing entry reads as "no such file", which would be misleading here).
int default_context(char const *path, mode_t mode, context_holder *holder) {
  if (matchpathcon(path, mode, &holder->con) != 0) {
    if (errno == ENOENT) errno = ENODATA;
    return -1;
  }
  if (!holder->con || is_none(holder->con)) {
    errno = ENODATA;
    return -1;
  }
  return 0;
}

// Gives the one file PATH (not following a final link) its default context.
bool restore_one(char const *path, mode_t mode, bool preserve) {
  context_holder holder;
  if (preserve) {
    if (getfscreatecon(&holder.con) < 0) return false;
    if (!holder.con) {
      errno = ENODATA;
      return false;
    }
  } else if (default_context(path, mode, &holder) < 0)
    return false;
  return lsetfilecon(path, holder.con) >= 0;
}

struct dir_holder {
  DIR *dir;
  ~dir_holder() {
    if (dir) closedir(dir);
  }
};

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

  dir_holder d{opendir(path)};
  if (!d.dir) {
    if (!ok) errno = first_errno;
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent *e = readdir(d.dir);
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
  DIR *dir = d.dir;
  d.dir = nullptr;
  if (closedir(dir) != 0 && ok) {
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
  if (matchpathcon(file, st.st_mode, &holder.con) != 0 || !holder.con || is_none(holder.con))
    return;

  if (lsetfilecon(file, holder.con) < 0 && errno != ENOTSUP)
    error(0, errno, _("warning: %s: failed to change context to %s"), quote_n(0, file),
          quote_n(1, holder.con));
}

int defaultcon(char const *path, mode_t mode) {
  if (!is_selinux_enabled()) {
    errno = ENOTSUP;
    return -1;
  }
  context_holder holder;
  if (default_context(path, mode, &holder) < 0) return -1;
  return setfscreatecon(holder.con) < 0 ? -1 : 0;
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
