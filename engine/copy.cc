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

#include <utility>

#include "backup.h"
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
#include "holders.h"
#include "stage.h"
#include "xmalloc.h"
#include "yesno.h"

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

namespace {

// The two names as same_file_ok weighs them: the statuses examined, and the
// entries themselves (the same statuses unless links were followed).
struct same_file_case {
  const char *src_name;
  const char *dst_name;
  const struct stat *src_sb;
  const struct stat *dst_sb;
  const struct stat *src_link;
  const struct stat *dst_link;
  struct stat src_entry;
  struct stat dst_entry;
  bool same_link;
};

// A decision of one step of same_file_ok: safe, unsafe, or left to the next.
enum same_file_verdict { SF_UNSAFE = 0, SF_SAFE = 1, SF_UNDECIDED = -1 };

same_file_verdict safe_if(bool safe) {
  return safe ? SF_SAFE : SF_UNSAFE;
}

// With links not followed: the entries are the statuses examined; two links
// decide at once.
same_file_verdict weigh_unfollowed(same_file_case *c, const struct cp_options *x, bool *return_now,
                                   bool *unlink_src) {
  c->same_link = same_inode(c->src_sb, c->dst_sb);
  c->src_link = c->src_sb;
  c->dst_link = c->dst_sb;
  if (!(S_ISLNK(c->src_sb->st_mode) && S_ISLNK(c->dst_sb->st_mode))) return SF_UNDECIDED;

  // Two symbolic links: distinct ones may replace each other.
  bool sn = same_name(c->src_name, c->dst_name);
  if (!sn) {
    if (x->backup_type != no_backups) return SF_SAFE;
    // Two names of one link and no backup: a rename would do nothing, so a
    // move removes the source name instead.
    if (c->same_link) {
      *unlink_src = true;
      *return_now = true;
      return SF_SAFE;
    }
  }
  return safe_if(!sn);
}

// With links followed: distinct files are safe unless one link is both
// names; the same file is weighed by the names' own entries.
same_file_verdict weigh_followed(same_file_case *c, const struct cp_options *x, bool same) {
  if (!same) {
    // A symbolic link given as both names: replacing the destination would
    // remove the source name before it is read.
    struct stat src_entry;
    return safe_if(!(S_ISLNK(c->dst_sb->st_mode) && lstat(c->src_name, &src_entry) == 0 &&
                     same_inode(&src_entry, c->dst_sb) && same_name(c->src_name, c->dst_name)));
  }
  if (lstat(c->dst_name, &c->dst_entry) != 0 || lstat(c->src_name, &c->src_entry) != 0)
    return SF_SAFE;
  c->src_link = &c->src_entry;
  c->dst_link = &c->dst_entry;
  c->same_link = same_inode(c->src_link, c->dst_link);

  // Two links to one file: removing the destination link first leaves the
  // file intact.
  if (S_ISLNK(c->src_link->st_mode) && S_ISLNK(c->dst_link->st_mode) &&
      x->unlink_dest_before_opening)
    return SF_SAFE;
  return SF_UNDECIDED;
}

// What backups, moves, unlinking first and hard links make of the entries.
same_file_verdict weigh_entries(const same_file_case *c, const struct cp_options *x,
                                bool *return_now, bool *unlink_src) {
  if (x->backup_type != no_backups) {
    if (c->same_link) return safe_if(!same_name(c->src_name, c->dst_name));
    // Backing up the destination would leave the source link dangling.
    return safe_if(!(!x->move_mode && x->dereference != DEREF_NEVER &&
                     S_ISLNK(c->src_link->st_mode) && !S_ISLNK(c->dst_link->st_mode)));
  }

  if (x->move_mode || x->unlink_dest_before_opening) {
    if (S_ISLNK(c->dst_link->st_mode)) return SF_SAFE;
    // Two distinct hard links of one file.
    if (c->same_link && 1 < c->dst_link->st_nlink && !same_name(c->src_name, c->dst_name)) {
      if (x->move_mode) {
        *unlink_src = true;
        *return_now = true;
      }
      return SF_SAFE;
    }
  }

  if (!S_ISLNK(c->src_link->st_mode) && !S_ISLNK(c->dst_link->st_mode)) {
    if (!same_inode(c->src_link, c->dst_link)) return SF_SAFE;
    if (x->hard_link) {
      *return_now = true;
      return SF_SAFE;
    }
  }
  return SF_UNDECIDED;
}

// What is left when a link is involved: where the links lead.
bool weigh_link_targets(const same_file_case *c, const struct cp_options *x, bool *return_now) {
  // A moved symbolic link whose target is another link of the destination.
  if (x->move_mode && S_ISLNK(c->src_sb->st_mode) && 1 < c->dst_link->st_nlink) {
    heap_ptr<char> abs_src(canonicalize_file_name(c->src_name));
    if (abs_src) return !same_name(abs_src.get(), c->dst_name);
  }

  if (x->unlink_dest_before_opening && S_ISLNK(c->dst_link->st_mode))
    return c->dst_link->st_dev == c->src_link->st_dev;

  if (x->dereference == DEREF_NEVER) {
    struct stat src_target_sb;
    struct stat dst_target_sb;
    const struct stat *src_target = c->src_link;
    const struct stat *dst_target = c->dst_link;
    if (S_ISLNK(c->src_link->st_mode)) {
      if (stat(c->src_name, &src_target_sb) != 0) return true;
      src_target = &src_target_sb;
    }
    if (S_ISLNK(c->dst_link->st_mode)) {
      if (stat(c->dst_name, &dst_target_sb) != 0) return true;
      dst_target = &dst_target_sb;
    }
    if (!same_inode(src_target, dst_target)) return true;
    if (x->hard_link) {
      *return_now = true;
      return true;
    }
  }
  return false;
}

}  // namespace

bool same_file_ok(const char *src_name, const struct stat *src_sb, const char *dst_name,
                  const struct stat *dst_sb, const struct cp_options *x, bool *return_now,
                  bool *unlink_src) {
  *return_now = false;
  *unlink_src = false;

  bool same = same_inode(src_sb, dst_sb);
  // Linking a file to itself: nothing to do.
  if (same && x->hard_link) {
    *return_now = true;
    return true;
  }

  same_file_case c{src_name, dst_name, src_sb, dst_sb, nullptr, nullptr, {}, {}, false};
  same_file_verdict v = x->dereference == DEREF_NEVER
                            ? weigh_unfollowed(&c, x, return_now, unlink_src)
                            : weigh_followed(&c, x, same);
  if (v == SF_UNDECIDED) v = weigh_entries(&c, x, return_now, unlink_src);
  if (v == SF_UNDECIDED) return weigh_link_targets(&c, x, return_now);
  return v == SF_SAFE;
}

namespace {

// One call of copy_internal: its parameters and its working state.
struct name_copy {
  const char *src_name = nullptr;
  const char *dst_name = nullptr;
  bool new_dst = false;
  dev_t device = 0;
  struct dir_list *ancestors = nullptr;
  const struct cp_options *x = nullptr;
  bool command_line_arg = false;
  bool *first_dir_created_per_command_line_arg = nullptr;
  bool *copy_into_self = nullptr;
  bool *rename_succeeded = nullptr;
  // When the file is staged: a regular file is made here and put in place
  // by the record's owner; null when nothing is staged.
  struct staged_file *stage = nullptr;
  staged_maker make_staged = make_staged_copy;  // how the staged file is made
  void *make_arg = nullptr;

  struct stat src_sb = {};
  struct stat dst_sb = {};
  mode_t src_mode = 0;
  mode_t dst_mode = 0;
  mode_t dst_mode_bits = 0;
  mode_t omitted_permissions = 0;
  bool restore_dst_mode = false;
  char *earlier_file = nullptr;
  heap_ptr<char> dst_backup;  // renamed to without staging; only planned with it
  bool backup_succeeded = false;
  bool delayed_ok = true;
  bool copied_as_regular = false;
  bool dest_is_symlink = false;
  bool have_dst_lstat = false;
  bool dst_name_absent = false;
  bool dereference = false;
};

// How a step ends: go on with the next, return true, return false, or fail
// to clean-up (undo the bookkeeping and any backup, then return false).
enum step_result { STEP_GO, STEP_DONE, STEP_FAIL, STEP_CLEANUP };

step_result apply_permissions(struct name_copy &c);

// Whether this run put a file under NAME, whose status is now ST: recorded
// with ST's device and inode, or, for a staged file whose inode number was
// not looked up (0), with the name and device alone.
bool made_by_this_run(const struct cp_options *x, const char *name, const struct stat *st) {
  return seen_file_or_unknown(x->dest_info, name, st);
}

// Whether a source of mode SRC_MODE is copied as a regular file.
bool copies_as_regular(const struct cp_options *x, mode_t src_mode) {
  return S_ISREG(src_mode) || (x->copy_as_regular && !S_ISDIR(src_mode) && !S_ISLNK(src_mode));
}

// Whether X replaces a destination by making a new file for it, so that
// the new file is staged and renamed over the old one.
bool replaces_by_staging(const struct cp_options *x) {
  return x->unlink_dest_before_opening && !x->move_mode && !x->hard_link && !x->symbolic_link &&
         !x->recursive && x->data_copy_required && !x->update && x->interactive == I_UNSPECIFIED;
}

// The destination's own status (not following a final link): relative to
// the resolved directory when the file is staged.
int lstat_dest(const name_copy &c, struct stat *st) {
  if (c.stage) return fstatat(stage_dir(c.stage), stage_base(c.stage), st, AT_SYMLINK_NOFOLLOW);
  return lstat(c.dst_name, st);
}

// Examine the source, refuse a directory without recursion,
// skip a repeated source.
step_result examine_source(name_copy &c) {
  const struct cp_options *x = c.x;
  if (x->move_mode && c.rename_succeeded) *c.rename_succeeded = false;
  *c.copy_into_self = false;

  int r =
      x->dereference == DEREF_NEVER ? lstat(c.src_name, &c.src_sb) : stat(c.src_name, &c.src_sb);
  if (r != 0) {
    error(0, errno, _("cannot stat %s"), quote(c.src_name));
    return STEP_FAIL;
  }
  c.src_mode = c.src_sb.st_mode;

  if (S_ISDIR(c.src_mode) && !x->recursive) {
    error(0, 0, _("omitting directory %s"), quote(c.src_name));
    return STEP_FAIL;
  }

  if (c.command_line_arg) {
    if (!S_ISDIR(c.src_mode) && x->backup_type == no_backups &&
        seen_file(x->src_info, c.src_name, &c.src_sb)) {
      error(0, 0, _("warning: source file %s specified more than once"), quote(c.src_name));
      return STEP_DONE;
    }
    record_file(x->src_info, c.src_name, &c.src_sb);
  }
  c.dereference = should_dereference(x, c.command_line_arg);
  return STEP_GO;
}

// Staging: reach the destination's directory once.  A missing
// directory is reported when the file would be created there.
step_result resolve_destination(name_copy &c) {
  if (!c.stage || stage_resolve(c.stage, c.dst_name)) return STEP_GO;
  if (stage_dir_errno(c.stage) == ENOENT) {
    c.new_dst = c.dst_name_absent = true;
    return STEP_GO;
  }
  // A link refused by the shared-directory rule is reported already; every
  // other failure (EPERM from a security module included) is reported here.
  if (!stage_dir_reported(c.stage))
    error(0, stage_dir_errno(c.stage), _("cannot stat %s"), quote(c.dst_name));
  return STEP_FAIL;
}

// With update, a destination that is not older stays.
step_result keep_if_not_older(name_copy &c) {
  const struct cp_options *x = c.x;
  // Compare as the destination would store the source's time, unless a
  // same-device move keeps the very same time.
  int options = x->preserve_timestamps && !(x->move_mode && c.dst_sb.st_dev == c.src_sb.st_dev)
                    ? TRUNCATE_SOURCE_OPTION
                    : 0;
  if (utimecmp(c.dst_name, &c.dst_sb, &c.src_sb, options) < 0) return STEP_GO;
  if (c.rename_succeeded) *c.rename_succeeded = true;
  c.earlier_file = remember_copied(c.dst_name, c.src_sb.st_ino, c.src_sb.st_dev);
  // The destination may itself be the earlier copy (the same source given
  // twice): linking it to itself would first remove it.
  if (c.earlier_file && !same_name(c.earlier_file, c.dst_name) &&
      !create_hard_link(c.earlier_file, c.dst_name, true, x->verbose, c.dereference))
    return STEP_CLEANUP;
  return STEP_DONE;
}

// A move that is abandoned or removes its source, and the
// questions before replacing.
step_result ask_or_abandon(name_copy &c, bool unlink_src) {
  const struct cp_options *x = c.x;
  if (x->move_mode) {
    if (abandon_move(x, c.dst_name, &c.dst_sb) || (unlink_src && unlink(c.src_name) == 0)) {
      if (c.rename_succeeded) *c.rename_succeeded = true;
      if (unlink_src && x->verbose) printf(_("removed %s\n"), quote(c.src_name));
      return STEP_DONE;
    }
    if (unlink_src) {
      error(0, errno, _("cannot remove %s"), quote(c.src_name));
      return STEP_FAIL;
    }
  } else if (!S_ISDIR(c.src_mode)) {
    if (x->interactive == I_ALWAYS_NO) return STEP_DONE;
    if (x->interactive == I_ASK_USER) {
      overwrite_prompt(c.dst_name, &c.dst_sb);
      if (!yesno()) return STEP_DONE;
    }
  }
  return STEP_GO;
}

// The overwrites refused, a destination this run made among them.
step_result refuse_overwrite(name_copy &c) {
  const struct cp_options *x = c.x;
  bool moving_with_backup = x->move_mode && x->backup_type != no_backups;
  const char *src = c.src_name, *dst = c.dst_name;
  if (!S_ISDIR(c.dst_sb.st_mode)) {
    if (S_ISDIR(c.src_mode) && !moving_with_backup) {
      error(0, 0, _("cannot overwrite non-directory %s with directory %s"), quote_n(0, dst),
            quote_n(1, src));
      return STEP_FAIL;
    }
    // A later operand must not replace a file this run made.
    if (c.command_line_arg && x->backup_type != numbered_backups &&
        made_by_this_run(x, dst, &c.dst_sb)) {
      error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, dst),
            quote_n(1, src));
      return STEP_FAIL;
    }
  }
  if (!S_ISDIR(c.src_mode) && S_ISDIR(c.dst_sb.st_mode) && !moving_with_backup) {
    error(0, 0, _("cannot overwrite directory %s with non-directory"), quote(dst));
    return STEP_FAIL;
  }
  if (x->move_mode && S_ISDIR(c.src_mode) && !S_ISDIR(c.dst_sb.st_mode) &&
      x->backup_type == no_backups) {
    error(0, 0, _("cannot move directory onto non-directory: %s -> %s"), quote_n(0, src),
          quote_n(1, dst));
    return STEP_FAIL;
  }
  return STEP_GO;
}

// The backup.  When the file is staged it is only planned: the old
// file gets the backup name at the switch, without a gap.
step_result back_up(name_copy &c) {
  bool numbered;
  heap_ptr<char> tmp_backup(backup_plan(c.dst_name, c.stage ? stage_dir(c.stage) : -1, c.src_name,
                                        &c.src_sb, c.x, c.command_line_arg, &numbered));
  if (!tmp_backup) return STEP_FAIL;
  c.new_dst = true;
  if (c.stage) {
    stage_set_backup(c.stage, xstrdup(tmp_backup.get()), numbered);
    c.dst_backup = std::move(tmp_backup);
    c.backup_succeeded = true;
    return STEP_GO;
  }
  // The backup name is kept only for this call: to announce it and to put
  // the destination back if the copy fails.
  int moved = backup_by_rename(c.dst_name, tmp_backup.get());
  if (moved < 0) return STEP_FAIL;
  if (moved > 0) {
    c.dst_backup = std::move(tmp_backup);
    c.backup_succeeded = true;
  }
  return STEP_GO;
}

// Removal of the old destination; when the file is staged the rename
// at the switch replaces it instead.
step_result remove_old(name_copy &c) {
  const struct cp_options *x = c.x;
  if (S_ISDIR(c.dst_sb.st_mode) || x->move_mode ||
      !(x->unlink_dest_before_opening || (x->preserve_links && 1 < c.dst_sb.st_nlink) ||
        (x->dereference == DEREF_NEVER && !S_ISREG(c.src_sb.st_mode))))
    return STEP_GO;
  if (!c.stage && unlink(c.dst_name) != 0 && errno != ENOENT) {
    error(0, errno, _("cannot remove %s"), quote(c.dst_name));
    return STEP_FAIL;
  }
  c.new_dst = true;
  if (x->verbose) printf(_("removed %s\n"), quote(c.dst_name));
  return STEP_GO;
}

// Examine the destination, and decide what becomes of an existing one.
step_result examine_destination(name_copy &c) {
  const struct cp_options *x = c.x;
  if (c.new_dst) return STEP_GO;
  // stat is enough when the destination is simply opened and overwritten;
  // every other way of replacing it acts on the name.
  bool use_stat = copies_as_regular(x, c.src_mode) &&
                  !(x->move_mode || x->symbolic_link || x->hard_link ||
                    x->backup_type != no_backups || x->unlink_dest_before_opening);
  if ((use_stat ? stat(c.dst_name, &c.dst_sb) : lstat_dest(c, &c.dst_sb)) != 0) {
    if (errno != ENOENT) {
      error(0, errno, _("cannot stat %s"), quote(c.dst_name));
      return STEP_FAIL;
    }
    c.new_dst = true;
    // The name itself is absent (stat would also say so of a dangling link).
    c.dst_name_absent = !use_stat;
    return STEP_GO;
  }
  c.have_dst_lstat = !use_stat;
  bool return_now, unlink_src;
  if (!same_file_ok(c.src_name, &c.src_sb, c.dst_name, &c.dst_sb, x, &return_now, &unlink_src)) {
    error(0, 0, _("%s and %s are the same file"), quote_n(0, c.src_name), quote_n(1, c.dst_name));
    return STEP_FAIL;
  }
  step_result r = !S_ISDIR(c.src_mode) && x->update ? keep_if_not_older(c) : STEP_GO;
  if (r == STEP_GO) r = ask_or_abandon(c, unlink_src);
  if (r == STEP_GO && return_now) r = STEP_DONE;
  if (r == STEP_GO) r = refuse_overwrite(c);
  if (r != STEP_GO) return r;
  if (x->backup_type != no_backups && !dot_or_dotdot(c.src_name) &&
      (x->move_mode || !S_ISDIR(c.dst_sb.st_mode)))
    return back_up(c);
  return remove_old(c);
}

// Writing through a symbolic link that an earlier operand made would
// overwrite that operand's own copy.
step_result guard_just_created_symlink(name_copy &c) {
  const struct cp_options *x = c.x;
  if (!c.command_line_arg || !x->dest_info || x->move_mode || x->backup_type != no_backups)
    return STEP_GO;
  struct stat tmp_sb;
  const struct stat *dst_lstat_sb = nullptr;
  // A name that lstat has just found absent needs no second look: nothing
  // this run makes can have appeared there since.
  if (c.have_dst_lstat)
    dst_lstat_sb = &c.dst_sb;
  else if (!c.dst_name_absent && lstat_dest(c, &tmp_sb) == 0)
    dst_lstat_sb = &tmp_sb;
  if (dst_lstat_sb && S_ISLNK(dst_lstat_sb->st_mode) &&
      made_by_this_run(x, c.dst_name, dst_lstat_sb)) {
    error(0, 0, _("will not copy %s through just-created symlink %s"), quote_n(0, c.src_name),
          quote_n(1, c.dst_name));
    return STEP_FAIL;
  }
  return STEP_GO;
}

// The announcement.
step_result announce(name_copy &c) {
  if (c.x->verbose && !S_ISDIR(c.src_mode))
    emit_verbose(c.src_name, c.dst_name, c.backup_succeeded ? c.dst_backup.get() : nullptr);
  return STEP_GO;
}

// Hard-link bookkeeping, and an earlier copy of the same inode.
step_result link_to_earlier_copy(name_copy &c) {
  const struct cp_options *x = c.x;
  const struct stat &sb = c.src_sb;
  if (x->move_mode && sb.st_nlink == 1)
    c.earlier_file = src_to_dest_lookup(sb.st_ino, sb.st_dev);
  else if (x->preserve_links && !x->hard_link &&
           (1 < sb.st_nlink ||
            (c.command_line_arg && x->dereference == DEREF_COMMAND_LINE_ARGUMENTS) ||
            x->dereference == DEREF_ALWAYS))
    c.earlier_file = remember_copied(c.dst_name, sb.st_ino, sb.st_dev);
  else if (x->recursive && S_ISDIR(c.src_mode))
    c.earlier_file = c.command_line_arg ? remember_copied(c.dst_name, sb.st_ino, sb.st_dev)
                                        : src_to_dest_lookup(sb.st_ino, sb.st_dev);
  if (!c.earlier_file) return STEP_GO;

  if (!S_ISDIR(c.src_mode))
    return create_hard_link(c.earlier_file, c.dst_name, true, x->verbose, c.dereference)
               ? STEP_DONE
               : STEP_CLEANUP;
  if (same_name(c.src_name, c.earlier_file)) {
    error(0, 0, _("cannot copy a directory, %s, into itself, %s"), quote_n(0, top_level_src_name),
          quote_n(1, top_level_dst_name));
    *c.copy_into_self = true;
    return STEP_CLEANUP;
  }
  if (x->dereference != DEREF_ALWAYS) {
    error(0, 0, _("will not create hard link %s to directory %s"), quote_n(0, c.dst_name),
          quote_n(1, c.earlier_file));
    return STEP_CLEANUP;
  }
  // With every link followed the directory is simply copied again.
  return STEP_GO;
}

// A move tries a rename first.
step_result move_step(name_copy &c) {
  if (!c.x->move_mode) return STEP_GO;
  int moved = move_by_rename(c.src_name, c.dst_name, &c.src_sb, c.x, c.command_line_arg,
                             c.backup_succeeded ? c.dst_backup.get() : nullptr, &c.new_dst,
                             c.copy_into_self, c.rename_succeeded);
  if (moved == 1) return STEP_DONE;
  if (moved < 0) return STEP_FAIL;
  // Across devices: the old destination is gone, copy instead.
  return STEP_GO;
}

// Plan the permissions; the creation context.
step_result plan_permissions(name_copy &c) {
  const struct cp_options *x = c.x;
  c.dst_mode_bits = (x->set_mode ? x->mode : c.src_mode) & 07777;
  // Bits withheld until ownership is settled, so that nobody else can use
  // the file through them in the meantime.
  mode_t withheld = x->preserve_ownership ? 077 : S_ISDIR(c.src_mode) ? 022 : 0;
  c.omitted_permissions = c.dst_mode_bits & withheld;
  c.delayed_ok = true;
  if (!set_process_security_ctx(c.src_name, c.dst_name, c.src_mode, c.new_dst, x)) return STEP_FAIL;
  return STEP_GO;
}

// Make the destination by the source's type; a regular file is
// staged when the destination is replaced by staging.
step_result make_destination(name_copy &c) {
  const struct cp_options *x = c.x;
  const char *src = c.src_name, *dst = c.dst_name;
  mode_t m = c.src_mode;
  bool ok;
  if (S_ISDIR(m)) {
    ok = copy_directory(src, dst, c.new_dst, &c.src_sb, &c.dst_sb, c.device, c.ancestors, x,
                        c.dst_mode_bits, &c.omitted_permissions, &c.dst_mode, &c.restore_dst_mode,
                        &c.delayed_ok, c.first_dir_created_per_command_line_arg, c.copy_into_self);
  } else if (x->symbolic_link) {
    c.dest_is_symlink = true;
    ok = make_symlink_to_source(src, dst);
  } else if (x->hard_link && !(S_ISLNK(m) && x->dereference == DEREF_NEVER)) {
    ok = create_hard_link(src, dst, false, false, c.dereference);
  } else if (S_ISREG(m) || (x->copy_as_regular && !S_ISLNK(m))) {
    c.copied_as_regular = true;
    if (c.stage) stage_set_fresh(c.stage, c.dst_name_absent && !stage_backup(c.stage));
    if (c.stage) {
      staged_make request = {src,
                             dst,
                             x,
                             c.dst_mode_bits & 0777,
                             c.omitted_permissions,
                             &c.new_dst,
                             &c.src_sb,
                             c.have_dst_lstat ? &c.dst_sb : nullptr,
                             c.stage};
      ok = c.make_staged(&request, c.make_arg);
    } else
      ok = copy_reg_staged(src, dst, x, c.dst_mode_bits & 0777, c.omitted_permissions, &c.new_dst,
                           &c.src_sb, nullptr);
  } else if (S_ISFIFO(m) || S_ISCHR(m) || S_ISBLK(m) || S_ISSOCK(m)) {
    ok = copy_special_file(dst, &c.src_sb, c.omitted_permissions);
  } else if (S_ISLNK(m)) {
    c.dest_is_symlink = true;
    ok = copy_symlink(src, dst, &c.src_sb, c.new_dst, &c.dst_sb, x);
  } else {
    error(0, 0, _("%s has unknown file type"), quote(src));
    ok = false;
  }
  return ok ? STEP_GO : STEP_CLEANUP;
}

// The context of a destination that existed; the record of
// what this run made.
step_result record_destination(name_copy &c) {
  const struct cp_options *x = c.x;
  if (!c.new_dst && !x->copy_as_regular &&
      (x->set_security_context || x->preserve_security_context)) {
    if (!set_file_security_ctx(c.dst_name, x->preserve_security_context, false, x) &&
        x->require_preserve_context)
      return STEP_CLEANUP;
  }
  if (!c.command_line_arg || !x->dest_info) return STEP_GO;
  struct stat sb;
  // A staged file is recorded when it takes its name (record_staged): until
  // then the name still holds what was there, and a staged file that never
  // gets it was not made by this run.
  if (c.stage) return STEP_GO;
  if (lstat(c.dst_name, &sb) == 0) {
    record_file(x->dest_info, c.dst_name, &sb);
  }
  return STEP_GO;
}

// The attributes of a destination made here (a regular
// file's are already applied through its descriptor).
step_result apply_attributes(name_copy &c) {
  const struct cp_options *x = c.x;
  if (x->hard_link && !S_ISDIR(c.src_mode) &&
      !(S_ISLNK(c.src_mode) && x->dereference == DEREF_NEVER))
    return c.delayed_ok ? STEP_DONE : STEP_FAIL;
  if (c.copied_as_regular) return c.delayed_ok ? STEP_DONE : STEP_FAIL;

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {c.src_sb.st_atim, c.src_sb.st_mtim};
    int r =
        c.dest_is_symlink ? utimens_symlink(c.dst_name, timespec) : utimens(c.dst_name, timespec);
    if (r != 0) {
      error(0, errno, _("preserving times for %s"), quote(c.dst_name));
      if (x->require_preserve) return STEP_FAIL;
    }
  }
  if (c.dest_is_symlink) return c.delayed_ok ? STEP_DONE : STEP_FAIL;

  if (x->preserve_ownership &&
      (c.new_dst || c.src_sb.st_uid != c.dst_sb.st_uid || c.src_sb.st_gid != c.dst_sb.st_gid)) {
    int r = set_owner(x, c.dst_name, -1, &c.src_sb, c.new_dst, &c.dst_sb);
    if (r == -1) return STEP_FAIL;
    if (r == 0) c.src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
  }
  set_author(c.dst_name, -1, &c.src_sb);
  if (x->preserve_xattr && !copy_attr(c.src_name, -1, c.dst_name, -1, x) &&
      x->require_preserve_xattr)
    return STEP_FAIL;
  return apply_permissions(c);
}

}  // namespace

namespace {

// The permissions of a destination made here.
step_result apply_permissions(name_copy &c) {
  const struct cp_options *x = c.x;
  const char *dst = c.dst_name;
  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(c.src_name, -1, dst, -1, c.src_mode) != 0 && x->require_preserve) return STEP_FAIL;
  } else if (x->set_mode) {
    if (set_acl(dst, -1, x->mode) != 0) return STEP_FAIL;
  } else if (x->explicit_no_preserve_mode) {
    if (set_acl(dst, -1, 0777 & ~cached_umask()) != 0) return STEP_FAIL;
  } else if (c.omitted_permissions) {
    c.omitted_permissions &= ~cached_umask();
    if (c.omitted_permissions && !c.restore_dst_mode) {
      // The destination may already have the bits (an existing one); only
      // missing ones need to be put back.
      if (c.new_dst && lstat(dst, &c.dst_sb) != 0) {
        error(0, errno, _("cannot stat %s"), quote(dst));
        return STEP_FAIL;
      }
      c.dst_mode = c.dst_sb.st_mode;
      if (c.omitted_permissions & ~c.dst_mode) c.restore_dst_mode = true;
    }
  }
  if (c.restore_dst_mode && chmod(dst, c.dst_mode | c.omitted_permissions) != 0) {
    error(0, errno, _("preserving permissions for %s"), quote(dst));
    if (x->require_preserve) return STEP_FAIL;
  }
  return c.delayed_ok ? STEP_DONE : STEP_FAIL;
}

// Undo what this call recorded; put a backup made by rename back
// over the destination name; drop what is staged.  Returns false.
bool fail_cleanup(name_copy &c) {
  const struct cp_options *x = c.x;
  if (x->preserve_security_context) restore_default_fscreatecon_or_die();
  // A mapping found in the map belongs to an earlier, successful copy.
  if (c.earlier_file == nullptr) forget_created(c.src_sb.st_ino, c.src_sb.st_dev);
  if (c.stage) {
    // Nothing was renamed: the destination is as it was.
    stage_discard(c.stage);
    return false;
  }
  if (c.dst_backup) backup_put_back(c.dst_backup.get(), c.dst_name, x->verbose);
  return false;
}

// The steps of copy_internal, in order.
step_result (*const copy_steps[])(name_copy &) = {
    resolve_destination,  examine_destination, guard_just_created_symlink, announce,
    link_to_earlier_copy, move_step,           plan_permissions,           make_destination,
    record_destination,   apply_attributes,
};

// Run the steps on C; the result of copy_internal.
bool run_copy_steps(name_copy &c) {
  step_result r = examine_source(c);
  // Only a regular file is staged; every other type is made by name.
  if (c.stage && (r != STEP_GO || !copies_as_regular(c.x, c.src_mode))) c.stage = nullptr;
  for (size_t i = 0; r == STEP_GO && i < sizeof copy_steps / sizeof copy_steps[0]; i++)
    r = copy_steps[i](c);
  switch (r) {
    case STEP_GO:
    case STEP_DONE:
      return true;
    case STEP_FAIL:
      if (c.stage) stage_discard(c.stage);
      return false;
    case STEP_CLEANUP:
      break;
  }
  return fail_cleanup(c);
}

// copy_internal's parameters, and the staged file (null: none), as one
// copy of a name.
bool copy_one_name(const char *src_name, const char *dst_name, bool new_dst, dev_t device,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded, struct staged_file *stage,
                   staged_maker make = make_staged_copy, void *make_arg = nullptr) {
  name_copy c;
  c.src_name = src_name;
  c.dst_name = dst_name;
  c.new_dst = new_dst;
  c.device = device;
  c.ancestors = ancestors;
  c.x = x;
  c.command_line_arg = command_line_arg;
  c.first_dir_created_per_command_line_arg = first_dir_created_per_command_line_arg;
  c.copy_into_self = copy_into_self;
  c.rename_succeeded = rename_succeeded;
  c.stage = stage;
  c.make_staged = make;
  c.make_arg = make_arg;
  return run_copy_steps(c);
}

}  // namespace

bool copy_internal(const char *src_name, const char *dst_name, bool new_dst, dev_t device,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded) {
  // A file to be staged is staged here and put in place at once.
  staged_file stage;
  bool staged = replaces_by_staging(x) && command_line_arg;
  bool ok = copy_one_name(src_name, dst_name, new_dst, device, ancestors, x, command_line_arg,
                          first_dir_created_per_command_line_arg, copy_into_self, rename_succeeded,
                          staged ? &stage : nullptr);
  if (ok && staged && stage_fd(&stage) >= 0) {
    ok = stage_commit(&stage);
    if (ok) record_staged(x, dst_name, &stage);
  }
  stage_release(&stage);
  return ok;
}

void record_staged(const struct cp_options *x, const char *dst_name,
                   const struct staged_file *stage) {
  if (!x->dest_info) return;
  // Its identity is known without looking a name up (its inode number may
  // not be: 0, see made_by_this_run).
  struct stat sb;
  memset(&sb, 0, sizeof sb);
  stage_identity(stage, &sb.st_dev, &sb.st_ino);
  sb.st_mode = S_IFREG;
  record_file(x->dest_info, dst_name, &sb);
}

bool copy_staged(const char *src_name, const char *dst_name, const struct cp_options *x,
                 bool *copy_into_self, struct staged_file *stage) {
  return copy_staged_with(src_name, dst_name, x, copy_into_self, stage, make_staged_copy, nullptr);
}

bool make_staged_copy(const struct staged_make *m, void *) {
  return copy_reg_staged(m->src_name, m->dst_name, m->x, m->dst_mode, m->omitted_permissions,
                         m->new_dst, m->src_sb, m->stage);
}

bool copy_staged_with(const char *src_name, const char *dst_name, const struct cp_options *x,
                      bool *copy_into_self, struct staged_file *stage, staged_maker make,
                      void *arg) {
  assert(valid_options(x));
  assert(replaces_by_staging(x));
  top_level_src_name = src_name;
  top_level_dst_name = dst_name;
  bool first_dir_created_per_command_line_arg = false;
  return copy_one_name(src_name, dst_name, false, 0, nullptr, x, true,
                       &first_dir_created_per_command_line_arg, copy_into_self, nullptr, stage,
                       make, arg);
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
