#include "copy-modes.h"

#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "areadlink.h"
#include "copy-attr.h"
#include "copy-base.h"
#include "cp-hash.h"
#include "dirname.h"
#include "error.h"
#include "file-set.h"
#include "filemode.h"
#include "filenamecat.h"
#include "gettext.h"
#include "quotearg.h"
#include "same.h"
#include "set-acl.h"
#include "yesno.h"

namespace {

// Whether the directory part of DST_NAME is the working directory. When
// either status is unknown the link is let through: symlink itself will
// then meet the real problem.
bool dest_in_current_dir(const char *dst_name) {
  char *dst_parent = dir_name(dst_name);
  bool in_current_dir = strcmp(dst_parent, ".") == 0;
  if (!in_current_dir) {
    struct stat dot_sb;
    struct stat dst_parent_sb;
    in_current_dir = stat(".", &dot_sb) != 0 || stat(dst_parent, &dst_parent_sb) != 0 ||
                     same_inode(&dot_sb, &dst_parent_sb);
  }
  free(dst_parent);
  return in_current_dir;
}

}  // namespace

bool writable_destination(const char *file, mode_t mode) {
  return S_ISLNK(mode) || can_write_any_file() || euidaccess(file, W_OK) == 0;
}

void overwrite_prompt(const char *dst_name, const struct stat *dst_sb) {
  if (writable_destination(dst_name, dst_sb->st_mode)) {
    fprintf(stderr, _("%s: overwrite %s? "), program_name, quote(dst_name));
    return;
  }

  char perms[12];
  strmode(dst_sb->st_mode, perms);
  perms[10] = '\0';  // drop the trailing blank
  fprintf(stderr, _("%s: try to overwrite %s, overriding mode %04lo (%s)? "), program_name,
          quote(dst_name), static_cast<unsigned long>(dst_sb->st_mode & 07777), &perms[1]);
}

bool abandon_move(const struct cp_options *x, const char *dst_name, const struct stat *dst_sb) {
  assert(x->move_mode);
  if (x->interactive == I_ALWAYS_NO) return true;
  bool ask = x->interactive == I_ASK_USER || (x->interactive == I_UNSPECIFIED && x->stdin_tty &&
                                              !writable_destination(dst_name, dst_sb->st_mode));
  if (!ask) return false;
  overwrite_prompt(dst_name, dst_sb);
  return !yesno();
}

int move_by_rename(const char *src_name, const char *dst_name, const struct stat *src_sb,
                   const struct cp_options *x, bool command_line_arg, const char *dst_backup,
                   bool *new_dst, bool *copy_into_self, bool *rename_succeeded) {
  if (rename(src_name, dst_name) == 0) {
    // A non-directory was announced before the move was tried.
    if (x->verbose && S_ISDIR(src_sb->st_mode)) emit_verbose(src_name, dst_name, dst_backup);
    if (x->set_security_context) set_file_security_ctx(dst_name, false, true, x);
    if (rename_succeeded) *rename_succeeded = true;
    // A rename keeps device and inode, so the source's status stands
    // for the destination's.
    if (command_line_arg) record_file(x->dest_info, dst_name, src_sb);
    return 1;
  }

  int rename_errno = errno;
  if (rename_errno == EINVAL) {
    // Nothing was created, so the source-inode map is left as it is.
    error(0, 0, _("cannot move %s to a subdirectory of itself, %s"), quote_n(0, top_level_src_name),
          quote_n(1, top_level_dst_name));
    *copy_into_self = true;
    return 1;
  }

  if (rename_errno != EXDEV) {
    error(0, rename_errno, _("cannot move %s to %s"), quote_n(0, src_name), quote_n(1, dst_name));
    forget_created(src_sb->st_ino, src_sb->st_dev);
    return -1;
  }

  // Across devices the move becomes a copy; clear the way as a rename
  // would have replaced the destination.
  int r = S_ISDIR(src_sb->st_mode) ? rmdir(dst_name) : unlink(dst_name);
  if (r != 0 && errno != ENOENT) {
    error(0, errno, _("inter-device move failed: %s to %s; unable to remove target"),
          quote_n(0, src_name), quote_n(1, dst_name));
    forget_created(src_sb->st_ino, src_sb->st_dev);
    return -1;
  }

  *new_dst = true;
  return 0;
}

bool make_symlink_to_source(const char *src_name, const char *dst_name) {
  // A relative text is read relative to the link's directory, so it names
  // the source only when the link is made in the working directory.
  if (src_name[0] != '/' && !dest_in_current_dir(dst_name)) {
    error(0, 0, _("%s: can make relative symbolic links only in current directory"),
          quote(dst_name));
    return false;
  }
  if (symlink(src_name, dst_name) != 0) {
    error(0, errno, _("cannot create symbolic link %s to %s"), quote_n(0, dst_name),
          quote_n(1, src_name));
    return false;
  }
  return true;
}

bool copy_special_file(const char *dst_name, const struct stat *src_sb,
                       mode_t omitted_permissions) {
  mode_t src_mode = src_sb->st_mode;
  if (S_ISFIFO(src_mode)) {
    if (mknod(dst_name, src_mode & ~omitted_permissions, 0) != 0 &&
        mkfifo(dst_name, src_mode & ~S_IFIFO & ~omitted_permissions) != 0) {
      error(0, errno, _("cannot create fifo %s"), quote(dst_name));
      return false;
    }
    return true;
  }

  if (mknod(dst_name, src_mode & ~omitted_permissions, src_sb->st_rdev) != 0) {
    error(0, errno, _("cannot create special file %s"), quote(dst_name));
    return false;
  }
  return true;
}

bool copy_symlink(const char *src_name, const char *dst_name, const struct stat *src_sb,
                  bool new_dst, const struct stat *dst_sb, const struct cp_options *x) {
  char *src_link_val = areadlink_with_size(src_name, src_sb->st_size);
  if (!src_link_val) {
    error(0, errno, _("cannot read symbolic link %s"), quote(src_name));
    return false;
  }

  if (symlink(src_link_val, dst_name) == 0)
    free(src_link_val);
  else {
    int saved_errno = errno;
    bool same_link = false;
    // With update, an older destination that already is this very link
    // needs nothing.
    if (x->update && !new_dst && S_ISLNK(dst_sb->st_mode) &&
        static_cast<size_t>(dst_sb->st_size) == strlen(src_link_val)) {
      char *dest_link_val = areadlink_with_size(dst_name, dst_sb->st_size);
      if (dest_link_val) {
        same_link = strcmp(dest_link_val, src_link_val) == 0;
        free(dest_link_val);
      }
    }
    free(src_link_val);
    if (!same_link) {
      error(0, saved_errno, _("cannot create symbolic link %s"), quote(dst_name));
      return false;
    }
  }

  if (x->preserve_security_context) restore_default_fscreatecon_or_die();

  if (x->preserve_ownership && lchown(dst_name, src_sb->st_uid, src_sb->st_gid) != 0) {
    int chown_errno = errno;
    if (!chown_failure_ok(x)) {
      error(0, chown_errno, _("failed to preserve ownership for %s"), quote(dst_name));
      return false;
    }
  }
  return true;
}
