// The per-operand path: decide, act, tell.
#include "plan.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compare.h"
#include "dirwalk.h"
#include "effects.h"
#include "error.h"
#include "gettext.h"
#include "quotearg.h"
#include "se-layer.h"
#include "selinux.h"
#include "settings.h"
#include "tell.h"
#include "validate.h"
#include "xmalloc.h"

namespace {

// The maker the engine calls once it has decided everything: remember what
// it found at the destination, then make the file through the effects.
bool plan_maker(const struct staged_make *m, void *arg) {
  auto *p = static_cast<put_plan *>(arg);
  p->from_sb = *m->src_sb;
  p->have_from_sb = true;
  if (m->dst_sb) {
    p->dst_sb = *m->dst_sb;
    p->dst_found = true;
  }
  if (!p->fx->stage(m, &p->dir_to_be_made)) return false;
  p->staged = true;
  return true;
}

// The compare-mode test, relative to the destination's directory reached
// once (which the copy then keeps using).  A directory that cannot be
// reached (a link the shared-directory rule refuses among them) means a
// copy, so that the copy reports why; it is never looked at by name.  True
// when a copy is needed.
bool compare_in_place(struct put_plan *p) {
  struct staged_file *s = &p->s;
  if (stage_dir(s) < 0) {
    struct dirwalk w;
    size_t last;
    int fd = dirwalk_open_parent(AT_FDCWD, p->to, &last, &w);
    if (fd < 0) return true;
    stage_use_dir(s, fd, p->to, last, true);
  }
  return need_copy_at(p->from, stage_dir(s), stage_base(s), p->to, p->rs, &p->x);
}

// The copy engine's examination and choices, then the staged file made
// through the effects.
bool decide_and_make(struct put_plan *p) {
  const struct run_settings *rs = p->rs;
  // The staged file is created with the context that the final name gets.
  bool context_set = !p->fx->dry_run && rs->use_default_selinux_context &&
                     rs->selinux_enabled == 1 &&
                     defaultcon(p->to, S_IFREG | (rs->mode & 07777)) == 0;
  bool copy_into_self;
  bool ok = copy_staged_with(p->from, p->to, &p->x, &copy_into_self, &p->s, plan_maker, p);
  if (context_set) setfscreatecon(nullptr);
  return ok;
}

bool fail(struct put_plan *p) {
  put_drop(p);
  p->failed = true;
  return false;
}

}  // namespace

void put_init(struct put_plan *p, const char *from, const char *to, const struct run_settings *rs,
              const struct cp_options *x, const struct effects *fx) {
  p->from = from;
  p->to = to;
  p->rs = rs;
  p->fx = fx;
  p->x = *x;
  p->x.verbose = false;
}

void put_use_dir(struct put_plan *p, int dir_fd, size_t last) {
  stage_use_dir(&p->s, dir_fd, p->to, last, false);
}

bool put_stage(struct put_plan *p) {
  const struct run_settings *rs = p->rs;
  if (p->x.preserve_timestamps) {
    if (stat(p->from, &p->from_sb) != 0) {
      error(0, errno, _("cannot stat %s"), quote(p->from));
      p->failed = true;
      return false;
    }
    p->have_from_sb = true;
  }
  // A name that an earlier operand of a dry run would have copied to holds
  // that copy by now, not what is on disk: nothing to compare with.
  bool planned = p->fx->dry_run && dry_planned_file(p->to);
  if (rs->copy_only_if_needed && !planned && !compare_in_place(p)) {
    p->unchanged = true;
    // What was left in place is worth a status call only for a listener.
    int dir = stage_dir(&p->s) >= 0 ? stage_dir(&p->s) : AT_FDCWD;
    const char *name = stage_dir(&p->s) >= 0 ? stage_base(&p->s) : p->to;
    if (outcome_has_sinks() && fstatat(dir, name, &p->dst_sb, AT_SYMLINK_NOFOLLOW) == 0)
      p->dst_found = true;
    return true;
  }
  if (!decide_and_make(p)) {
    p->failed = true;
    return false;
  }
  // Nothing made: the engine found nothing to do.
  if (!p->staged) {
    p->unchanged = true;
    return true;
  }
  stage_set_sync(&p->s, rs->sync_files);
  if (rs->strip_files && !p->fx->strip(&p->s, p->to)) return fail(p);
  // A regular source that was not stripped already has its times from the
  // copy engine.
  struct timespec times[2] = {p->from_sb.st_atim, p->from_sb.st_mtim};
  bool set_times = p->x.preserve_timestamps && (rs->strip_files || !S_ISREG(p->from_sb.st_mode));
  if (!p->fx->set_attributes(&p->s, p->to, set_times ? times : nullptr, rs, &p->x)) return fail(p);
  // The check sees the file complete, as it will be under its name.
  if (validate_command() && !p->fx->dry_run && !validate_staged(&p->s, p->to)) return fail(p);
  // What the file is now is worth a status call only for a listener.
  if (!p->fx->dry_run && outcome_has_sinks() && fstat(stage_fd(&p->s), &p->after_sb) == 0)
    p->have_after = true;
  return true;
}

bool put_switch(struct put_plan *p) {
  if (p->failed) return false;
  if (!p->staged || p->switched) return true;
  if (!p->fx->switch_in(&p->s)) {
    p->staged = false;
    p->failed = true;
    return false;
  }
  p->switched = true;
  // Later operands must not replace what this one made (a dry run remembers
  // that its own way).
  if (!p->fx->dry_run) record_staged(&p->x, p->to, &p->s);
  if (stage_backup(&p->s)) p->backup = xstrdup(stage_backup(&p->s));
  return true;
}

void put_drop(struct put_plan *p) {
  if (p->staged && !p->switched) p->fx->unstage(&p->s);
  p->staged = false;
}

namespace {

// The state a dry run's new file would have: the mode asked for, given to a
// file of our own (or of the owner asked for); without the privilege to keep
// it, a set-group-ID bit for a group we are not in would be cleared.
struct outcome_state predicted_state(const struct put_plan *p) {
  const struct run_settings *rs = p->rs;
  struct outcome_state st;
  st.present = true;
  st.mode = S_IFREG | (rs->mode & 07777);
  st.uid = rs->owner_id != (uid_t)-1 ? rs->owner_id : geteuid();
  st.gid = rs->group_id != (gid_t)-1 ? rs->group_id : getegid();
  st.size = p->have_from_sb ? p->from_sb.st_size : 0;
  return st;
}

unsigned changes_between(const struct outcome_state &a, const struct outcome_state &b) {
  unsigned c = OUTCOME_CONTENT;
  if (!a.present || (a.mode & 07777) != (b.mode & 07777)) c |= OUTCOME_MODE;
  if (!a.present || a.uid != b.uid) c |= OUTCOME_OWNER;
  if (!a.present || a.gid != b.gid) c |= OUTCOME_GROUP;
  return c;
}

}  // namespace

void put_tell(struct put_plan *p) {
  if (p->told) return;
  p->told = true;
  const struct run_settings *rs = p->rs;
  // Nobody to tell: a quiet run pays nothing for its records.
  if (!rs->verbose && !p->fx->dry_run && !outcome_has_sinks()) return;
  struct outcome o;
  o.op = OUTCOME_COPY;
  o.src = p->from;
  o.dest = p->to;
  o.dry_run = p->fx->dry_run;
  if (p->failed) {
    outcome_fail_from_last_error(&o);
    if (p->dst_found) o.before = o.after = outcome_state_of(&p->dst_sb);
  } else if (p->unchanged) {
    o.result = OUTCOME_UNCHANGED;
    if (p->dst_found) o.before = o.after = outcome_state_of(&p->dst_sb);
  } else {
    o.result = p->dst_found ? OUTCOME_REPLACED : OUTCOME_CREATED;
    o.changed = true;
    if (p->dst_found) o.before = outcome_state_of(&p->dst_sb);
    o.after = p->have_after ? outcome_state_of(&p->after_sb) : predicted_state(p);
    o.changes = changes_between(o.before, o.after);
    if (p->x.preserve_timestamps) o.changes |= OUTCOME_TIMES;
    if (rs->use_default_selinux_context && rs->selinux_enabled == 1) o.changes |= OUTCOME_CONTEXT;
    o.backup = p->backup;
    o.removed_old = p->dst_found && !p->backup;
    o.stripped = rs->strip_files;
    o.strip_program = rs->strip_files ? rs->strip_program : nullptr;
  }
  tell_outcome(&o, rs);
}

void put_release(struct put_plan *p) {
  put_drop(p);
  stage_release(&p->s);
  free(p->backup);
  p->backup = nullptr;
}

bool put_file(const char *from, const char *to, int dir_fd, size_t last,
              const struct run_settings *rs, const struct cp_options *x, const struct effects *fx) {
  put_plan p;
  put_init(&p, from, to, rs, x, fx);
  if (dir_fd >= 0) put_use_dir(&p, dir_fd, last);
  bool ok = put_stage(&p) && put_switch(&p);
  put_tell(&p);
  put_release(&p);
  return ok;
}
