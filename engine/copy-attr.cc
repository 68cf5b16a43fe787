#include "copy-attr.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "copy-base.h"
#include "error.h"
#include "gettext.h"
#include "quotearg.h"
#include "se-layer.h"
#include "selinux.h"
#include "set-acl.h"
#include "utimens.h"

namespace {
// Which security-context failures get a message: all of them when contexts
// are the point of the call, else those not merely saying "unsupported",
// unless diagnostics are reduced.
struct ctx_reporting {
  bool all_errors;
  bool some_errors;
};

ctx_reporting ctx_reporting_of(const struct cp_options *x) {
  ctx_reporting r;
  r.all_errors = !x->data_copy_required || x->require_preserve_context;
  r.some_errors = !r.all_errors && !x->reduce_diagnostics;
  return r;
}

bool ctx_reported(ctx_reporting r, int err) {
  return r.all_errors || (r.some_errors && !errno_unsupported(err));
}
}  // namespace

bool chown_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->chown_privileges;
}

bool owner_failure_ok(const struct cp_options *x) {
  return (errno == EPERM || errno == EINVAL) && !x->owner_privileges;
}

int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
              const struct stat *src_sb, bool new_dst, const struct stat *dst_sb) {
  uid_t uid = src_sb->st_uid;
  gid_t gid = src_sb->st_gid;

  if (!new_dst && (x->preserve_mode || x->move_mode || x->set_mode)) {
    // While the owner changes hands, nobody else may use the file, and the
    // owner no more than both the old and the final mode allow.
    mode_t old_mode = dst_sb->st_mode;
    mode_t new_mode = x->preserve_mode || x->move_mode ? src_sb->st_mode : x->mode;
    mode_t restrictive_temp_mode = old_mode & new_mode & S_IRWXU;
    if (qset_acl(dst_name, dest_desc, restrictive_temp_mode) != 0) {
      if (!owner_failure_ok(x)) error(0, errno, _("clearing permissions for %s"), quote(dst_name));
      return x->require_preserve ? -1 : 0;
    }
  }

  // Through the descriptor when there is one, else the name itself.
  auto change_owner = [&](uid_t u, gid_t g) {
    return dest_desc != -1 ? fchown(dest_desc, u, g) : lchown(dst_name, u, g);
  };
  if (change_owner(uid, gid) == 0) return 1;
  if (errno == EPERM || errno == EINVAL) {
    // The group alone may still be ours to give; the first failure is the
    // one reported.
    int saved_errno = errno;
    change_owner((uid_t)-1, gid);
    errno = saved_errno;
  }

  if (!chown_failure_ok(x)) {
    error(0, errno, _("failed to preserve ownership for %s"), quote(dst_name));
    if (x->require_preserve) return -1;
  }
  return 0;
}

int fchmod_or_lchmod(int desc, const char *name, mode_t mode) {
  return chmod_or_fchmod(name, desc < 0 ? -1 : desc, mode);
}

void set_author(const char *, int, const struct stat *) {}

bool copy_attr(const char *, int, const char *, int, const struct cp_options *) {
  return true;
}

int utimens_symlink(const char *file, const struct timespec *timespec) {
  int err = lutimens(file, timespec);
  // Not being able to set a link's times at all is no failure of the copy.
  if (err != 0 && errno == ENOSYS) err = 0;
  return err;
}

bool errno_unsupported(int err) {
  return ignorable_ctx_err(err);
}

bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode, bool new_dst,
                              const struct cp_options *x) {
  if (x->preserve_security_context) {
    ctx_reporting r = ctx_reporting_of(x);
    security_context_t con;
    if (lgetfilecon(src_name, &con) < 0) {
      if (ctx_reported(r, errno))
        error(0, errno, _("failed to get security context of %s"), quote(src_name));
      return !x->require_preserve_context;
    }
    if (setfscreatecon(con) < 0) {
      if (ctx_reported(r, errno))
        error(0, errno, _("failed to set default file creation context to %s"), quote(con));
      if (x->require_preserve_context) {
        freecon(con);
        return false;
      }
    }
    freecon(con);
    return true;
  }

  if (x->set_security_context) {
    if (new_dst && defaultcon(dst_name, mode) < 0 && !ignorable_ctx_err(errno))
      error(0, errno, _("failed to set default file creation context for %s"), quote(dst_name));
  }
  return true;
}

bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                           const struct cp_options *x) {
  ctx_reporting r = ctx_reporting_of(x);
  if (!restorecon(dst_name, recurse, process_local)) {
    if (ctx_reported(r, errno))
      error(0, errno, _("failed to set the security context of %s"), quote_n(0, dst_name));
    return false;
  }
  return true;
}

void restore_default_fscreatecon_or_die(void) {
  if (setfscreatecon(nullptr) < 0)
    error(EXIT_FAILURE, errno, _("failed to restore the default file creation context"));
}
