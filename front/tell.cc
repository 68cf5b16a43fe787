// The lines of -v and of the dry run, printed from what was done.
#include "tell.h"

#include <stdio.h>
#include <sys/stat.h>

#include "gettext.h"
#include "prog-fprintf.h"
#include "quotearg.h"
#include "settings.h"
#include "validate.h"

namespace {

// " (mode M[, owner O][, group G])" and the end of the line; the owner and
// the group only for what gets the -o and -g of the command line (WITH_IDS).
void finish_line(mode_t m, bool with_ids, const struct run_settings *rs) {
  char octal[8];
  // The mask drops the file type and keeps twelve bits, so at most four octal digits and the
  // terminator go into the buffer: 0100644 prints as 0644, 04755 as 4755.
  snprintf(octal, sizeof octal, "%04o", (unsigned)(m & 07777));
  fputs(" (", stdout);
  printf(_("mode %s"), octal);
  // An id of -1 stands for no owner to show; the name is read only past this test. The group below
  // works the same way.
  if (with_ids && rs->owner_id != (uid_t)-1) {
    fputs(", ", stdout);
    printf(_("owner %s"), quote(rs->owner_name));
  }
  if (with_ids && rs->group_id != (gid_t)-1) {
    fputs(", ", stdout);
    printf(_("group %s"), quote(rs->group_name));
  }
  fputs(")\n", stdout);
}

// The lines come in the order backup, copy, strip, check. An unchanged destination gets one line
// and none of these.
void print_dry_copy(const struct outcome *o, const struct run_settings *rs) {
  if (o->result == OUTCOME_UNCHANGED) {
    printf(_("would leave %s unchanged"), quote(o->dest));
    putchar('\n');
    return;
  }
  if (o->backup) {
    // quote_n keeps each result in its numbered slot; with the same slot for both, the second name
    // would overwrite the first before printf reads them.
    printf(_("would back up %s as %s"), quote_n(0, o->dest), quote_n(1, o->backup));
    putchar('\n');
  }
  printf(_("would copy %s to %s"), quote_n(0, o->src), quote_n(1, o->dest));
  finish_line(o->after.mode, true, rs);
  if (o->stripped) {
    printf(_("would strip %s with %s"), quote_n(0, o->dest), quote_n(1, o->strip_program));
    putchar('\n');
  }
  if (validate_command()) {
    printf(_("would check %s with %s"), quote_n(0, o->dest), quote_n(1, validate_command()));
    putchar('\n');
  }
}

void print_dry_dir(const struct outcome *o, const struct run_settings *rs) {
  switch (o->result) {
    case OUTCOME_CREATED:
      printf(_("would create directory %s"), quote(o->dest));
      // A leading directory shows its mode but no owner or group.
      finish_line(o->after.mode, !o->leading, rs);
      break;
    case OUTCOME_ATTRIBUTES:
      printf(_("would change directory %s"), quote(o->dest));
      finish_line(o->after.mode, true, rs);
      break;
    case OUTCOME_UNCHANGED:
      printf(_("would leave directory %s unchanged"), quote(o->dest));
      putchar('\n');
      break;
    default:
      break;
  }
}

void print_verbose_copy(const struct outcome *o) {
  if (o->result == OUTCOME_UNCHANGED) {
    printf(_("left %s unchanged\n"), quote(o->dest));
    return;
  }
  if (o->removed_old) printf(_("removed %s\n"), quote(o->dest));
  printf("%s -> %s", quote_n(0, o->src), quote_n(1, o->dest));
  if (o->backup) printf(_(" (backup: %s)"), quote(o->backup));
  putchar('\n');
}

}  // namespace

// The dry run is tested before verbose, so its lines appear without -v too.
void print_outcome(const struct outcome *o, const struct run_settings *rs) {
  if (o->result == OUTCOME_FAILED) return;
  if (o->dry_run) {
    if (o->op == OUTCOME_COPY)
      print_dry_copy(o, rs);
    else
      print_dry_dir(o, rs);
    return;
  }
  if (!rs->verbose) return;
  // For directories, -v reports creation only; changed attributes or an unchanged directory print
  // nothing.
  if (o->op == OUTCOME_COPY)
    print_verbose_copy(o);
  else if (o->result == OUTCOME_CREATED)
    prog_fprintf(stdout, _("creating directory %s"), quote(o->dest));
}

// The hand-over to listeners is unconditional: they get failures and quiet runs too, after
// anything printed here.
void tell_outcome(const struct outcome *o, const struct run_settings *rs) {
  if (rs->verbose || o->dry_run) print_outcome(o, rs);
  outcome_tell(o);
}
