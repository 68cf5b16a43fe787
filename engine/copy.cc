// The copy engine's core: the option record, the entry point, and the copy
// of one name with its same-file safety, backups and run records.
#include "copy.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backupfile.h"
#include "canonicalize.h"
#include "copy-attr.h"
#include "copy-modes.h"
#include "copy-reg.h"
#include "cp-hash.h"
#include "dirname.h"
#include "error.h"
#include "file-set.h"
#include "gettext.h"
#include "hash-triple.h"
#include "hash.h"
#include "quotearg.h"
#include "savedir.h"
#include "filenamecat.h"
#include "same.h"
#include "set-acl.h"
#include "utimecmp.h"
#include "utimens.h"
#include "yesno.h"

namespace {

// Frees a heap string when the scope ends.
struct freed_string {
  char *p = nullptr;
  freed_string() = default;
  freed_string(const freed_string &) = delete;
  freed_string &operator=(const freed_string &) = delete;
  ~freed_string() { free(p); }
  void reset(char *q = nullptr) {
    free(p);
    p = q;
  }
};

// Whether the last component of NAME is "." or ".." (possibly followed by a
// slash); a source named so gets no backup of its destination.
bool dot_or_dotdot(const char *name) {
  const char *p = last_component(name);
  if (p[0] != '.') return false;
  size_t n = p[1] == '.' ? 2 : 1;
  return p[n] == '\0' || p[n] == '/';
}

// Whether renaming the destination to BACKUP would destroy the source: the
// same string, or a name whose entry is the source file itself (another
// spelling such as "./f~", or another link of it), or the entry of a
// symbolic link that the source name is.
bool backup_is_source(const char *backup, const char *src_name, const struct stat *src_sb,
                      const struct cp_options *x) {
  if (strcmp(backup, src_name) == 0) return true;
  struct stat backup_sb;
  if (lstat(backup, &backup_sb) != 0) return false;
  if (same_inode(&backup_sb, src_sb)) return true;
  struct stat src_entry_sb;
  return x->dereference != DEREF_NEVER && lstat(src_name, &src_entry_sb) == 0 &&
         same_inode(&backup_sb, &src_entry_sb);
}

}  // namespace

bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
          const struct cp_options *options, bool *copy_into_self, bool *rename_succeeded) {
  assert(valid_options(options));

  top_level_src_name = src_name;
  top_level_dst_name = dst_name;

  bool first_dir_created_per_command_line_arg = false;
  return copy_internal(src_name, dst_name, nonexistent_dst, 0, nullptr, options, true,
                       &first_dir_created_per_command_line_arg, copy_into_self, rename_succeeded);
}

bool create_hard_link(const char *src_name, const char *dst_name, bool replace, bool verbose,
                      bool dereference) {
  int flags = dereference ? AT_SYMLINK_FOLLOW : 0;
  bool ok = linkat(AT_FDCWD, src_name, AT_FDCWD, dst_name, flags) == 0;

  if (!ok && errno == EEXIST && replace) {
    if (unlink(dst_name) != 0) {
      error(0, errno, _("cannot remove %s"), quote(dst_name));
      return false;
    }
    if (verbose) printf(_("removed %s\n"), quote(dst_name));
    ok = linkat(AT_FDCWD, src_name, AT_FDCWD, dst_name, flags) == 0;
  }

  if (!ok) {
    error(0, errno, _("cannot create hard link %s to %s"), quote_n(0, dst_name),
          quote_n(1, src_name));
    return false;
  }
  return true;
}

bool same_file_ok(const char *src_name, const struct stat *src_sb, const char *dst_name,
                  const struct stat *dst_sb, const struct cp_options *x, bool *return_now,
                  bool *unlink_src) {
  const struct stat *src_sb_link;
  const struct stat *dst_sb_link;
  struct stat tmp_dst_sb;
  struct stat tmp_src_sb;

  bool same_link;
  bool same = same_inode(src_sb, dst_sb);

  *return_now = false;
  *unlink_src = false;

  // Linking a file to itself: nothing to do.
  if (same && x->hard_link) {
    *return_now = true;
    return true;
  }

  if (x->dereference == DEREF_NEVER) {
    same_link = same;

    // Two symbolic links: distinct ones may replace each other.
    if (S_ISLNK(src_sb->st_mode) && S_ISLNK(dst_sb->st_mode)) {
      bool sn = same_name(src_name, dst_name);
      if (!sn) {
        if (x->backup_type != no_backups) return true;

        // Two names of one link and no backup: a rename would do
        // nothing, so a move removes the source name instead.
        if (same_link) {
          *unlink_src = true;
          *return_now = true;
          return true;
        }
      }
      return !sn;
    }

    src_sb_link = src_sb;
    dst_sb_link = dst_sb;
  } else {
    if (!same) {
      // A symbolic link given as both names: replacing the destination
      // would remove the source name before it is read.
      if (S_ISLNK(dst_sb->st_mode) && lstat(src_name, &tmp_src_sb) == 0 &&
          same_inode(&tmp_src_sb, dst_sb) && same_name(src_name, dst_name))
        return false;
      return true;
    }

    if (lstat(dst_name, &tmp_dst_sb) != 0 || lstat(src_name, &tmp_src_sb) != 0) return true;

    src_sb_link = &tmp_src_sb;
    dst_sb_link = &tmp_dst_sb;

    same_link = same_inode(src_sb_link, dst_sb_link);

    // Two links to one file: removing the destination link first leaves
    // the file intact.
    if (S_ISLNK(src_sb_link->st_mode) && S_ISLNK(dst_sb_link->st_mode) &&
        x->unlink_dest_before_opening)
      return true;
  }

  if (x->backup_type != no_backups) {
    if (!same_link) {
      // Backing up the destination would leave the source link dangling.
      if (!x->move_mode && x->dereference != DEREF_NEVER && S_ISLNK(src_sb_link->st_mode) &&
          !S_ISLNK(dst_sb_link->st_mode))
        return false;
      return true;
    }
    return !same_name(src_name, dst_name);
  }

  if (x->move_mode || x->unlink_dest_before_opening) {
    if (S_ISLNK(dst_sb_link->st_mode)) return true;

    // Two distinct hard links of one file.
    if (same_link && 1 < dst_sb_link->st_nlink && !same_name(src_name, dst_name)) {
      if (x->move_mode) {
        *unlink_src = true;
        *return_now = true;
      }
      return true;
    }
  }

  if (!S_ISLNK(src_sb_link->st_mode) && !S_ISLNK(dst_sb_link->st_mode)) {
    if (!same_inode(src_sb_link, dst_sb_link)) return true;
    if (x->hard_link) {
      *return_now = true;
      return true;
    }
  }

  // A moved symbolic link whose target is another link of the destination.
  if (x->move_mode && S_ISLNK(src_sb->st_mode) && 1 < dst_sb_link->st_nlink) {
    char *abs_src = canonicalize_file_name(src_name);
    if (abs_src) {
      bool result = !same_name(abs_src, dst_name);
      free(abs_src);
      return result;
    }
  }

  if (x->unlink_dest_before_opening && S_ISLNK(dst_sb_link->st_mode))
    return dst_sb_link->st_dev == src_sb_link->st_dev;

  if (x->dereference == DEREF_NEVER) {
    struct stat tmp_src_sb2;
    struct stat tmp_dst_sb2;
    const struct stat *src_target = src_sb_link;
    const struct stat *dst_target = dst_sb_link;
    if (S_ISLNK(src_sb_link->st_mode)) {
      if (stat(src_name, &tmp_src_sb2) != 0) return true;
      src_target = &tmp_src_sb2;
    }
    if (S_ISLNK(dst_sb_link->st_mode)) {
      if (stat(dst_name, &tmp_dst_sb2) != 0) return true;
      dst_target = &tmp_dst_sb2;
    }
    if (!same_inode(src_target, dst_target)) return true;
    if (x->hard_link) {
      *return_now = true;
      return true;
    }
  }

  return false;
}

bool copy_internal(const char *src_name, const char *dst_name, bool new_dst, dev_t device,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded) {
  struct stat src_sb;
  struct stat dst_sb;
  mode_t src_mode;
  mode_t dst_mode = 0;
  mode_t dst_mode_bits;
  mode_t omitted_permissions;
  bool restore_dst_mode = false;
  char *earlier_file = nullptr;
  freed_string dst_backup;
  bool backup_succeeded = false;
  bool delayed_ok;
  bool copied_as_regular = false;
  bool dest_is_symlink = false;
  bool have_dst_lstat = false;
  bool dst_name_absent = false;

  // Undo what this call recorded and put a backup back over the
  // destination name, replacing whatever the failed attempt left there.
  auto fail_cleanup = [&]() -> bool {
    if (x->preserve_security_context) restore_default_fscreatecon_or_die();

    // A mapping found in the map belongs to an earlier, successful copy.
    if (earlier_file == nullptr) forget_created(src_sb.st_ino, src_sb.st_dev);

    if (dst_backup.p) {
      if (rename(dst_backup.p, dst_name) != 0)
        error(0, errno, _("cannot un-backup %s"), quote(dst_name));
      else if (x->verbose)
        printf(_("%s -> %s (unbackup)\n"), quote_n(0, dst_backup.p), quote_n(1, dst_name));
    }
    return false;
  };

  if (x->move_mode && rename_succeeded) *rename_succeeded = false;
  *copy_into_self = false;

  if ((x->dereference == DEREF_NEVER ? lstat(src_name, &src_sb) : stat(src_name, &src_sb)) != 0) {
    error(0, errno, _("cannot stat %s"), quote(src_name));
    return false;
  }
  src_mode = src_sb.st_mode;

  if (S_ISDIR(src_mode) && !x->recursive) {
    error(0, 0, _("omitting directory %s"), quote(src_name));
    return false;
  }

  if (command_line_arg) {
    if (!S_ISDIR(src_mode) && x->backup_type == no_backups &&
        seen_file(x->src_info, src_name, &src_sb)) {
      error(0, 0, _("warning: source file %s specified more than once"), quote(src_name));
      return true;
    }
    record_file(x->src_info, src_name, &src_sb);
  }

  bool dereference = should_dereference(x, command_line_arg);

  if (!new_dst) {
    // stat is enough when the destination is simply opened and
    // overwritten; every other way of replacing it acts on the name.
    bool use_stat =
        ((S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode))) &&
         !(x->move_mode || x->symbolic_link || x->hard_link || x->backup_type != no_backups ||
           x->unlink_dest_before_opening));

    if ((use_stat ? stat(dst_name, &dst_sb) : lstat(dst_name, &dst_sb)) != 0) {
      if (errno != ENOENT) {
        error(0, errno, _("cannot stat %s"), quote(dst_name));
        return false;
      }
      new_dst = true;
      // The name itself is absent (stat would also say so of a dangling link).
      dst_name_absent = !use_stat;
    } else {
      bool return_now;
      bool unlink_src;

      have_dst_lstat = !use_stat;
      if (!same_file_ok(src_name, &src_sb, dst_name, &dst_sb, x, &return_now, &unlink_src)) {
        error(0, 0, _("%s and %s are the same file"), quote_n(0, src_name), quote_n(1, dst_name));
        return false;
      }

      if (!S_ISDIR(src_mode) && x->update) {
        // Compare as the destination would store the source's time,
        // unless a same-device move keeps the very same time.
        int options = ((x->preserve_timestamps && !(x->move_mode && dst_sb.st_dev == src_sb.st_dev))
                           ? TRUNCATE_SOURCE_OPTION
                           : 0);
        if (0 <= utimecmp(dst_name, &dst_sb, &src_sb, options)) {
          if (rename_succeeded) *rename_succeeded = true;

          earlier_file = remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev);
          // The destination may itself be the earlier copy (the
          // same source given twice): linking it to itself would
          // first remove it.
          if (earlier_file && !same_name(earlier_file, dst_name) &&
              !create_hard_link(earlier_file, dst_name, true, x->verbose, dereference))
            return fail_cleanup();
          return true;
        }
      }

      if (x->move_mode) {
        if (abandon_move(x, dst_name, &dst_sb) || (unlink_src && unlink(src_name) == 0)) {
          if (rename_succeeded) *rename_succeeded = true;
          if (unlink_src && x->verbose) printf(_("removed %s\n"), quote(src_name));
          return true;
        }
        if (unlink_src) {
          error(0, errno, _("cannot remove %s"), quote(src_name));
          return false;
        }
      } else if (!S_ISDIR(src_mode)) {
        if (x->interactive == I_ALWAYS_NO) return true;
        if (x->interactive == I_ASK_USER) {
          overwrite_prompt(dst_name, &dst_sb);
          if (!yesno()) return true;
        }
      }

      if (return_now) return true;

      bool moving_with_backup = x->move_mode && x->backup_type != no_backups;

      if (!S_ISDIR(dst_sb.st_mode)) {
        if (S_ISDIR(src_mode) && !moving_with_backup) {
          error(0, 0, _("cannot overwrite non-directory %s with directory %s"),
                quote_n(0, dst_name), quote_n(1, src_name));
          return false;
        }

        // A later operand must not replace a file this run made.
        if (command_line_arg && x->backup_type != numbered_backups &&
            seen_file(x->dest_info, dst_name, &dst_sb)) {
          error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, dst_name),
                quote_n(1, src_name));
          return false;
        }
      }

      if (!S_ISDIR(src_mode) && S_ISDIR(dst_sb.st_mode) && !moving_with_backup) {
        error(0, 0, _("cannot overwrite directory %s with non-directory"), quote(dst_name));
        return false;
      }

      if (x->move_mode && S_ISDIR(src_mode) && !S_ISDIR(dst_sb.st_mode) &&
          x->backup_type == no_backups) {
        error(0, 0, _("cannot move directory onto non-directory: %s -> %s"), quote_n(0, src_name),
              quote_n(1, dst_name));
        return false;
      }

      if (x->backup_type != no_backups && !dot_or_dotdot(src_name) &&
          (x->move_mode || !S_ISDIR(dst_sb.st_mode))) {
        freed_string tmp_backup;
        tmp_backup.reset(find_backup_file_name(dst_name, x->backup_type));
        if (!tmp_backup.p) {
          backup_dir_unreadable(dst_name, errno);
          return false;
        }

        if (backup_is_source(tmp_backup.p, src_name, &src_sb, x)) {
          const char *fmt =
              (x->move_mode ? _("backing up %s would destroy source;  %s not moved")
                            : _("backing up %s would destroy source;  %s not copied"));
          error(0, 0, fmt, quote_n(0, dst_name), quote_n(1, src_name));
          return false;
        }

        // The backup name is kept only for this call: to announce
        // it and to put the destination back if the copy fails.
        if (rename(dst_name, tmp_backup.p) == 0) {
          dst_backup.p = tmp_backup.p;
          tmp_backup.p = nullptr;
          backup_succeeded = true;
        } else if (errno != ENOENT) {
          error(0, errno, _("cannot backup %s"), quote(dst_name));
          return false;
        }
        // ENOENT: the destination vanished meanwhile; nothing to keep.
        new_dst = true;
      } else if (!S_ISDIR(dst_sb.st_mode) && !x->move_mode &&
                 (x->unlink_dest_before_opening || (x->preserve_links && 1 < dst_sb.st_nlink) ||
                  (x->dereference == DEREF_NEVER && !S_ISREG(src_sb.st_mode)))) {
        if (unlink(dst_name) != 0 && errno != ENOENT) {
          error(0, errno, _("cannot remove %s"), quote(dst_name));
          return false;
        }
        new_dst = true;
        if (x->verbose) printf(_("removed %s\n"), quote(dst_name));
      }
    }
  }

  // Writing through a symbolic link that an earlier operand made would
  // overwrite that operand's own copy.
  if (command_line_arg && x->dest_info && !x->move_mode && x->backup_type == no_backups) {
    struct stat tmp_sb;
    const struct stat *dst_lstat_sb = nullptr;
    // A name that lstat has just found absent needs no second look: nothing
    // this run makes can have appeared there since.
    if (have_dst_lstat)
      dst_lstat_sb = &dst_sb;
    else if (!dst_name_absent && lstat(dst_name, &tmp_sb) == 0)
      dst_lstat_sb = &tmp_sb;

    if (dst_lstat_sb && S_ISLNK(dst_lstat_sb->st_mode) &&
        seen_file(x->dest_info, dst_name, dst_lstat_sb)) {
      error(0, 0, _("will not copy %s through just-created symlink %s"), quote_n(0, src_name),
            quote_n(1, dst_name));
      return false;
    }
  }

  if (x->verbose && !S_ISDIR(src_mode))
    emit_verbose(src_name, dst_name, backup_succeeded ? dst_backup.p : nullptr);

  if (x->move_mode && src_sb.st_nlink == 1)
    earlier_file = src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  else if (x->preserve_links && !x->hard_link &&
           (1 < src_sb.st_nlink ||
            (command_line_arg && x->dereference == DEREF_COMMAND_LINE_ARGUMENTS) ||
            x->dereference == DEREF_ALWAYS))
    earlier_file = remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev);
  else if (x->recursive && S_ISDIR(src_mode)) {
    if (command_line_arg)
      earlier_file = remember_copied(dst_name, src_sb.st_ino, src_sb.st_dev);
    else
      earlier_file = src_to_dest_lookup(src_sb.st_ino, src_sb.st_dev);
  }

  if (earlier_file) {
    if (S_ISDIR(src_mode)) {
      if (same_name(src_name, earlier_file)) {
        error(0, 0, _("cannot copy a directory, %s, into itself, %s"),
              quote_n(0, top_level_src_name), quote_n(1, top_level_dst_name));
        *copy_into_self = true;
        return fail_cleanup();
      }
      if (x->dereference != DEREF_ALWAYS) {
        error(0, 0, _("will not create hard link %s to directory %s"), quote_n(0, dst_name),
              quote_n(1, earlier_file));
        return fail_cleanup();
      }
      // With every link followed the directory is simply copied again.
    } else {
      if (!create_hard_link(earlier_file, dst_name, true, x->verbose, dereference))
        return fail_cleanup();
      return true;
    }
  }

  if (x->move_mode) {
    int moved = move_by_rename(src_name, dst_name, &src_sb, x, command_line_arg,
                               backup_succeeded ? dst_backup.p : nullptr, &new_dst, copy_into_self,
                               rename_succeeded);
    if (moved == 1) return true;
    if (moved < 0) return false;
    // Across devices: the old destination is gone, copy instead.
  }

  dst_mode_bits = (x->set_mode ? x->mode : src_mode) & 07777;
  // Bits withheld until ownership is settled, so that nobody else can use
  // the file through them in the meantime.
  omitted_permissions = dst_mode_bits & (x->preserve_ownership ? 077 : S_ISDIR(src_mode) ? 022 : 0);
  delayed_ok = true;

  if (!set_process_security_ctx(src_name, dst_name, src_mode, new_dst, x)) return false;

  if (S_ISDIR(src_mode)) {
    if (!copy_directory(src_name, dst_name, new_dst, &src_sb, &dst_sb, device, ancestors, x,
                        dst_mode_bits, &omitted_permissions, &dst_mode, &restore_dst_mode,
                        &delayed_ok, first_dir_created_per_command_line_arg, copy_into_self))
      return fail_cleanup();
  } else if (x->symbolic_link) {
    dest_is_symlink = true;
    if (!make_symlink_to_source(src_name, dst_name)) return fail_cleanup();
  } else if (x->hard_link && !(S_ISLNK(src_mode) && x->dereference == DEREF_NEVER)) {
    if (!create_hard_link(src_name, dst_name, false, false, dereference)) return fail_cleanup();
  } else if (S_ISREG(src_mode) || (x->copy_as_regular && !S_ISLNK(src_mode))) {
    copied_as_regular = true;
    copied_dest.valid = false;
    if (!copy_reg(src_name, dst_name, x, dst_mode_bits & 0777, omitted_permissions, &new_dst,
                  &src_sb))
      return fail_cleanup();
  } else if (S_ISFIFO(src_mode) || S_ISCHR(src_mode) || S_ISBLK(src_mode) || S_ISSOCK(src_mode)) {
    if (!copy_special_file(dst_name, &src_sb, omitted_permissions)) return fail_cleanup();
  } else if (S_ISLNK(src_mode)) {
    dest_is_symlink = true;
    if (!copy_symlink(src_name, dst_name, &src_sb, new_dst, &dst_sb, x)) return fail_cleanup();
  } else {
    error(0, 0, _("%s has unknown file type"), quote(src_name));
    return fail_cleanup();
  }

  if (!new_dst && !x->copy_as_regular &&
      (x->set_security_context || x->preserve_security_context)) {
    if (!set_file_security_ctx(dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return fail_cleanup();
  }

  if (command_line_arg && x->dest_info) {
    struct stat sb;
    if (copied_as_regular && copied_dest.valid) {
      // The file copy_reg just made and examined through its descriptor:
      // its identity is known without looking the name up again.
      memset(&sb, 0, sizeof sb);
      sb.st_dev = copied_dest.dev;
      sb.st_ino = copied_dest.ino;
      sb.st_mode = S_IFREG;
      record_file(x->dest_info, dst_name, &sb);
    } else if (lstat(dst_name, &sb) == 0) {
      record_file(x->dest_info, dst_name, &sb);
    }
  }

  if (x->hard_link && !S_ISDIR(src_mode) && !(S_ISLNK(src_mode) && x->dereference == DEREF_NEVER))
    return delayed_ok;

  // copy_reg has applied every attribute through its descriptor.
  if (copied_as_regular) return delayed_ok;

  if (x->preserve_timestamps) {
    struct timespec timespec[2];
    timespec[0] = src_sb.st_atim;
    timespec[1] = src_sb.st_mtim;

    if ((dest_is_symlink ? utimens_symlink(dst_name, timespec) : utimens(dst_name, timespec)) !=
        0) {
      error(0, errno, _("preserving times for %s"), quote(dst_name));
      if (x->require_preserve) return false;
    }
  }

  if (dest_is_symlink) return delayed_ok;

  if (x->preserve_ownership &&
      (new_dst || src_sb.st_uid != dst_sb.st_uid || src_sb.st_gid != dst_sb.st_gid)) {
    switch (set_owner(x, dst_name, -1, &src_sb, new_dst, &dst_sb)) {
      case -1:
        return false;
      case 0:
        src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
        break;
    }
  }

  set_author(dst_name, -1, &src_sb);

  if (x->preserve_xattr && !copy_attr(src_name, -1, dst_name, -1, x) && x->require_preserve_xattr)
    return false;

  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(src_name, -1, dst_name, -1, src_mode) != 0 && x->require_preserve) return false;
  } else if (x->set_mode) {
    if (set_acl(dst_name, -1, x->mode) != 0) return false;
  } else if (x->explicit_no_preserve_mode) {
    if (set_acl(dst_name, -1, 0777 & ~cached_umask()) != 0) return false;
  } else if (omitted_permissions) {
    omitted_permissions &= ~cached_umask();
    if (omitted_permissions && !restore_dst_mode) {
      // The destination may already have the bits (an existing one);
      // only missing ones need to be put back.
      if (new_dst && lstat(dst_name, &dst_sb) != 0) {
        error(0, errno, _("cannot stat %s"), quote(dst_name));
        return false;
      }
      dst_mode = dst_sb.st_mode;
      if (omitted_permissions & ~dst_mode) restore_dst_mode = true;
    }
  }

  if (restore_dst_mode) {
    if (chmod(dst_name, dst_mode | omitted_permissions) != 0) {
      error(0, errno, _("preserving permissions for %s"), quote(dst_name));
      if (x->require_preserve) return false;
    }
  }

  return delayed_ok;
}

bool copy_dir(const char *src_name_in, const char *dst_name_in, bool new_dst,
              const struct stat *src_sb, struct dir_list *ancestors, const struct cp_options *x,
              bool *first_dir_created_per_command_line_arg, bool *copy_into_self) {
  struct cp_options non_command_line_options = *x;
  bool ok = true;

  char *name_space = savedir(src_name_in);
  if (!name_space) {
    error(0, errno, _("cannot access %s"), quote(src_name_in));
    return false;
  }

  // Links named by the caller are followed, those found inside are not.
  if (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS)
    non_command_line_options.dereference = DEREF_NEVER;

  bool new_first_dir_created = false;
  for (const char *namep = name_space; *namep; namep += strlen(namep) + 1) {
    char *src_name = file_name_concat(src_name_in, namep, nullptr);
    char *dst_name = file_name_concat(dst_name_in, namep, nullptr);
    bool first_dir_created = *first_dir_created_per_command_line_arg;
    bool local_copy_into_self = false;

    ok &= copy_internal(src_name, dst_name, new_dst, src_sb->st_dev, ancestors,
                        &non_command_line_options, false, &first_dir_created, &local_copy_into_self,
                        nullptr);
    *copy_into_self |= local_copy_into_self;
    free(dst_name);
    free(src_name);

    // Going on would copy the copy again, without end.
    if (local_copy_into_self) break;
    new_first_dir_created |= first_dir_created;
  }

  free(name_space);
  *first_dir_created_per_command_line_arg = new_first_dir_created;
  return ok;
}

bool copy_directory(const char *src_name, const char *dst_name, bool new_dst,
                    const struct stat *src_sb, struct stat *dst_sb, dev_t device,
                    struct dir_list *ancestors, const struct cp_options *x, mode_t dst_mode_bits,
                    mode_t *omitted_permissions, mode_t *dst_mode, bool *restore_dst_mode,
                    bool *delayed_ok, bool *first_dir_created_per_command_line_arg,
                    bool *copy_into_self) {
  // Reached again through a symbolic link while it is being copied.
  if (is_ancestor(src_sb, ancestors)) {
    error(0, 0, _("cannot copy cyclic symbolic link %s"), quote(src_name));
    return false;
  }

  struct dir_list dir;
  dir.parent = ancestors;
  dir.ino = src_sb->st_ino;
  dir.dev = src_sb->st_dev;

  if (new_dst || !S_ISDIR(dst_sb->st_mode)) {
    if (mkdir(dst_name, dst_mode_bits & ~*omitted_permissions) != 0) {
      error(0, errno, _("cannot create directory %s"), quote(dst_name));
      return false;
    }
    if (lstat(dst_name, dst_sb) != 0) {
      error(0, errno, _("cannot stat %s"), quote(dst_name));
      return false;
    }
    // The contents cannot be written into a directory that its owner
    // may not write and search; its mode is put back afterwards.
    if ((dst_sb->st_mode & S_IRWXU) != S_IRWXU) {
      *dst_mode = dst_sb->st_mode;
      *restore_dst_mode = true;
      if (chmod(dst_name, *dst_mode | S_IRWXU) != 0) {
        error(0, errno, _("setting permissions for %s"), quote(dst_name));
        return false;
      }
    }
    // Recording the first new directory lets the walk notice when it
    // reaches its own copy as a source.
    if (!*first_dir_created_per_command_line_arg) {
      remember_copied(dst_name, dst_sb->st_ino, dst_sb->st_dev);
      *first_dir_created_per_command_line_arg = true;
    }
    if (x->verbose) emit_verbose(src_name, dst_name, nullptr);
  } else
    *omitted_permissions = 0;

  if (x->one_file_system && device != 0 && device != src_sb->st_dev)
    *delayed_ok = true;
  else
    *delayed_ok = copy_dir(src_name, dst_name, new_dst, src_sb, &dir, x,
                           first_dir_created_per_command_line_arg, copy_into_self);
  return true;
}
