// Directory mode and the creation of leading directories.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "copy.h"
#include "dirname.h"
#include "dirwalk.h"
#include "filenamecat.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "mkancesdirs.h"
#include "mkdir-p.h"
#include "dir-mode.h"
#include "put-file.h"
#include "settings.h"
#include "effects.h"
#include "outcome.h"
#include "plan.h"
#include "tell.h"
#include "prog-fprintf.h"
#include "quotearg.h"
#include "savewd.h"
#include "transaction.h"

#include <string>
#include <utility>

namespace {

constexpr mode_t kLeadingMode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;

// Whether the directory operand under way has been told (as made).
bool operand_told = false;

// The identity and owner of the directory DIR just made, for a listener.  Its
// mode may still be the one withheld until its owner is set, so the record
// keeps the mode asked for.
void add_identity(struct outcome_state *s, char const *dir, struct run_settings const &rs,
                  bool leading) {
  struct stat sb;
  if (fstatat(AT_FDCWD, dir, &sb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(sb.st_mode)) return;
  s->dev = sb.st_dev;
  s->ino = sb.st_ino;
  s->uid = !leading && rs.owner_id != (uid_t)-1 ? rs.owner_id : sb.st_uid;
  s->gid = !leading && rs.group_id != (gid_t)-1 ? rs.group_id : sb.st_gid;
}

// Tell that the directory DIR was made: a missing LEADING one (mode 0755), or
// one named in directory mode.
void tell_mkdir(char const *dir, struct cp_options const *x, bool leading) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  if (!rs.verbose && !outcome_has_sinks()) return;
  struct outcome o;
  o.op = OUTCOME_MKDIR;
  o.result = OUTCOME_CREATED;
  o.changed = true;
  o.dest = dir;
  o.leading = leading;
  o.after.present = true;
  o.after.mode = S_IFDIR | (leading ? kLeadingMode : rs.dir_mode & 07777);
  o.changes = OUTCOME_MODE | OUTCOME_OWNER | OUTCOME_GROUP;
  if (outcome_has_sinks()) add_identity(&o.after, dir, rs, leading);
  if (!leading) operand_told = true;
  tell_outcome(&o, &rs);
}

// Tell what became of the directory operand DIR that was not made here: one
// that existed (BEFORE, null when it did not) and got its attributes or
// already had them, or a failure (STATUS).
void tell_dir_operand(char const *dir, struct cp_options const *x, const struct stat *before,
                      int status) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  struct outcome o;
  o.op = OUTCOME_MKDIR;
  o.dest = dir;
  if (before) o.before = o.after = outcome_state_of(before);
  struct stat after;
  if (status != EXIT_SUCCESS || !before || stat(dir, &after) != 0) {
    outcome_fail_from_last_error(&o);
    tell_outcome(&o, &rs);
    return;
  }
  o.after = outcome_state_of(&after);
  if ((before->st_mode & 07777) != (after.st_mode & 07777)) o.changes |= OUTCOME_MODE;
  if (before->st_uid != after.st_uid) o.changes |= OUTCOME_OWNER;
  if (before->st_gid != after.st_gid) o.changes |= OUTCOME_GROUP;
  o.changed = o.changes != 0;
  o.result = o.changed ? OUTCOME_ATTRIBUTES : OUTCOME_UNCHANGED;
  tell_outcome(&o, &rs);
}

}  // namespace

void announce_mkdir(char const *dir, void *options) {
  tell_mkdir(dir, static_cast<struct cp_options const *>(options), false);
}

int make_ancestor(char const *dir, char const *component, void *options) {
  // Leading directories get rwxr-xr-x whatever -m, -o and -g say.
  int result = mkdir(component, kLeadingMode);
  if (result == 0) tell_mkdir(dir, static_cast<struct cp_options const *>(options), true);
  return result;
}

namespace {

// The run's options and the count of the directories made, for --sync.
struct dirs_made {
  struct cp_options const *x;
  int count = 0;
};

// Announce a leading directory that the walk made: NAME's first LEN bytes.
void announce_ancestor(const char *name, size_t len, void *arg) {
  auto *made = static_cast<dirs_made *>(arg);
  made->count++;
  std::string dir(name, len);
  tell_mkdir(dir.c_str(), made->x, true);
}

// With --sync: flush the parents of the COUNT directories made above and
// including DIR_FD, so that each new directory's entry reaches storage;
// a failure is reported naming REPORTED.
bool sync_made_dirs(int dir_fd, const char *reported, int count) {
  unique_fd cur(fcntl(dir_fd, F_DUPFD_CLOEXEC, 3));
  for (int i = 0; cur.valid() && i < count; i++) {
    unique_fd up(openat_safer(cur.get(), "..", O_PATH | O_DIRECTORY));
    if (!up.valid() || sync_dir(up.get()) != 0) break;
    cur = std::move(up);
    if (i + 1 == count) return true;
  }
  error(0, errno, _("cannot synchronize %s"), quote(reported));
  return false;
}

int make_ancestor_counted(char const *dir, char const *component, void *arg) {
  auto *made = static_cast<dirs_made *>(arg);
  int result = make_ancestor(dir, component, const_cast<struct cp_options *>(made->x));
  if (result == 0) made->count++;
  return result;
}

void announce_counted(char const *dir, void *arg) {
  auto *made = static_cast<dirs_made *>(arg);
  made->count++;
  announce_mkdir(dir, const_cast<struct cp_options *>(made->x));
}

// With --sync: DIR and the COUNT directories made on the way to it, reached
// again through the walk, flushed with their entries.
bool sync_operand_dirs(const char *dir, int count) {
  struct dirwalk w;
  unique_fd fd(dirwalk_open(AT_FDCWD, dir, &w));
  if (!fd.valid() || sync_dir(fd.get()) != 0) {
    error(0, fd.valid() ? errno : w.err, _("cannot synchronize %s"), quote(dir));
    return false;
  }
  return sync_made_dirs(fd.get(), dir, count);
}

}  // namespace

namespace {

int make_dir_operand(char *dir, struct savewd *wd, void *options) {
  if (!sync_files)
    return (make_dir_parents(dir, wd, make_ancestor, options, dir_mode, announce_mkdir,
                             dir_mode_bits, owner_id, group_id, false)
                ? EXIT_SUCCESS
                : EXIT_FAILURE);

  dirs_made made{static_cast<struct cp_options *>(options)};
  bool ok = make_dir_parents(dir, wd, make_ancestor_counted, &made, dir_mode, announce_counted,
                             dir_mode_bits, owner_id, group_id, false);
  if (ok && made.count > 0 && !sync_operand_dirs(dir, made.count)) ok = false;
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int process_dir(char *dir, struct savewd *wd, void *options) {
  if (transaction_running()) transaction_plan_dirs(dir, strlen(dir));
  // A listener hears of every operand: the one made is told as it is made,
  // one that was there (or a failure) once its attributes are settled.
  bool listen = outcome_has_sinks() && !transaction_running();
  struct stat before;
  bool existed = listen && stat(dir, &before) == 0 && S_ISDIR(before.st_mode);
  operand_told = false;
  // The walk may leave DIR shortened after a failure.
  std::string name = listen ? dir : "";
  int status = make_dir_operand(dir, wd, options);
  if (listen && !operand_told)
    tell_dir_operand(name.c_str(), static_cast<struct cp_options const *>(options),
                     existed ? &before : nullptr, status);
  return status;
}

bool plaze_file_in_file_parents(char const *from, char *to, struct cp_options *x) {
  struct run_settings rs = settings_from_globals(false, x->verbose);
  return put_file_parents(from, to, &rs, x);
}

bool put_file_parents(char const *from, char const *to, struct run_settings const *rs,
                      struct cp_options const *x) {
  // Each leading directory is made relative to its parent's descriptor and
  // entered without following a link, so no name is ever resolved twice, and
  // names of any length work.
  struct dirwalk w;
  w.make = true;
  w.make_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
  dirs_made made{x};
  w.announce = announce_ancestor;
  w.arg = &made;
  size_t last = strlen(to) - strlen(last_component(to));
  if (transaction_running()) transaction_plan_dirs(to, last);
  unique_fd dir(dirwalk_open_parent(AT_FDCWD, to, &last, &w));
  if (!dir.valid()) {
    report_walk_failure(&w, to, _("cannot create directory %s"));
    return false;
  }
  bool ok = put_file_in_file_at(from, to, dir.get(), last, rs, x, &real_effects);
  // The directories made must reach storage with the file's name in them.
  if (ok && made.count > 0 && rs->sync_files) {
    std::string parent(to, last);
    if (!sync_made_dirs(dir.get(), parent.c_str(), made.count)) ok = false;
  }
  return ok;
}

bool plaze_file_in_dir_parents(char const *from, char const *to_dir, struct cp_options *x) {
  heap_ptr<char> to(file_name_concat(to_dir, last_component(from), nullptr));
  return plaze_file_in_file_parents(from, to.get(), x);
}
