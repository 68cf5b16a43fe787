// The two tables of effects: the real run's and the dry run's.
#include "effects.h"

#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "backup.h"
#include "backupfile.h"
#include "dirwalk.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "settings.h"
#include "stage.h"
#include "strip.h"
#include "utimens.h"

bool owner_and_mode_on(int fd, const char *name, const struct run_settings *rs) {
  // The owner goes first: a change of owner may clear set-user-ID and
  // set-group-ID bits, and the mode asked for must be the last word.
  if ((rs->owner_id != (uid_t)-1 || rs->group_id != (gid_t)-1) &&
      fchown(fd, rs->owner_id, rs->group_id) != 0) {
    error(0, errno, _("cannot change ownership of %s"), quote(name));
    return false;
  }
  if (fchmod(fd, rs->mode) != 0) {
    error(0, errno, _("cannot change permissions of %s"), quote(name));
    return false;
  }
  return true;
}

bool user_in_group(gid_t g) {
  if (g == getegid()) return true;
  int n = getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(n);
  n = getgroups(n, groups.data());
  for (int i = 0; i < n; i++)
    if (groups[i] == g) return true;
  return false;
}

bool may_give_owner(const struct run_settings *rs, const struct cp_options *x) {
  if (x->chown_privileges) return true;
  bool ok = (rs->owner_id == (uid_t)-1 || rs->owner_id == geteuid()) &&
            (rs->group_id == (gid_t)-1 || user_in_group(rs->group_id));
  if (!ok) errno = EPERM;
  return ok;
}

namespace {

// ---------------------------------------------------------------------------
// The real run.

bool real_set_attributes(struct staged_file *s, const char *to, const struct timespec *times,
                         const struct run_settings *rs, const struct cp_options *) {
  if (times && fdutimens(stage_fd(s), nullptr, times) != 0) {
    error(0, errno, _("cannot set time stamps for %s"), quote(to));
    return false;
  }
  return owner_and_mode_on(stage_fd(s), to, rs);
}

// ---------------------------------------------------------------------------
// The dry run: nothing is changed; what earlier operands would have made is
// remembered for the later ones.

std::set<std::string> planned_files;
std::set<std::string> planned_backups;

// A destination that an earlier operand would have copied to: the real run
// finds that copy there.  Only numbered backups may replace it, and its
// backup takes the next number past those the run would have taken.  False
// after the real run's message.
bool replan_over_earlier_copy(const struct staged_make *m) {
  struct staged_file *s = m->stage;
  if (m->x->backup_type != numbered_backups) {
    error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, m->dst_name),
          quote_n(1, m->src_name));
    return false;
  }
  if (!stage_backup(s)) {
    char *backup = find_backup_file_name(m->dst_name, numbered_backups);
    if (!backup) {
      backup_name_error(m->dst_name, errno);
      return false;
    }
    stage_set_backup(s, backup, stage_backup_numbered(s));
  }
  while (planned_backups.count(stage_backup(s))) {
    char *next = next_numbered_backup_name(stage_backup(s));
    if (!next) {
      backup_name_error(m->dst_name, errno);
      return false;
    }
    stage_set_backup(s, next, stage_backup_numbered(s));
  }
  return true;
}

// What creating the staged file would meet: the source opened for reading
// first, then a new file in the destination's directory.
bool dry_stage(const struct staged_make *m, void *arg) {
  if (planned_files.count(m->dst_name) && !replan_over_earlier_copy(m)) return false;
  // The source is found as the copy finds it, under the shared-directory
  // rule, but not opened for reading (opening a device or a FIFO may have
  // effects of its own): whether the system would let us read it is asked.
  struct dirwalk w;
  unique_fd found(dirwalk_open_file(AT_FDCWD, m->src_name, O_PATH, true, &w));
  if (!found.valid() && w.refused) {
    report_refused_link(m->src_name, w.failed_len);
    return false;
  }
  if (!found.valid() || faccessat(AT_FDCWD, m->src_name, R_OK, AT_EACCESS) != 0) {
    error(0, errno, _("cannot open %s for reading"), quote(m->src_name));
    return false;
  }
  // A directory this run would make is ours and empty: nothing stands in
  // the way of the file there.
  if (arg && *static_cast<const bool *>(arg)) return true;
  int dir = stage_dir(m->stage);
  struct statvfs fs;
  int err = 0;
  if (dir < 0)
    err = stage_dir_errno(m->stage) ? stage_dir_errno(m->stage) : ENOENT;
  else if (fstatvfs(dir, &fs) == 0 && (fs.f_flag & ST_RDONLY))
    err = EROFS;
  else if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
    err = errno;
  if (err) {
    error(0, err, _("cannot create regular file %s"), quote(m->dst_name));
    return false;
  }
  return true;
}

bool dry_strip(struct staged_file *, const char *) {
  return true;
}

bool dry_set_attributes(struct staged_file *, const char *to, const struct timespec *,
                        const struct run_settings *rs, const struct cp_options *x) {
  // The new file is ours, so its mode can always be set; its owner only
  // within our rights.
  if ((rs->owner_id != (uid_t)-1 || rs->group_id != (gid_t)-1) && !may_give_owner(rs, x)) {
    error(0, errno, _("cannot change ownership of %s"), quote(to));
    return false;
  }
  return true;
}

bool dry_switch_in(struct staged_file *s) {
  planned_files.insert(stage_dst_name(s));
  if (stage_backup(s)) planned_backups.insert(stage_backup(s));
  return true;
}

void dry_unstage(struct staged_file *) {}

}  // namespace

const struct effects real_effects = {
    false, make_staged_copy, strip_staged, real_set_attributes, stage_commit, stage_discard};

const struct effects dry_effects = {true,          dry_stage,  dry_strip, dry_set_attributes,
                                    dry_switch_in, dry_unstage};

bool dry_planned_file(const char *name) {
  return planned_files.count(name) != 0;
}

bool dry_planned_backup(const char *name) {
  return planned_backups.count(name) != 0;
}
