#pragma once
// Undoing a run from its report (--uninstall=REPORT): what the run put in
// place is removed, safely, in the reverse order of the records.
//
// A file the run made is removed only while it is still the one it made: a
// regular file (not a link) with the contents recorded (the same SHA-256, or,
// where the report has no sum, the same device, inode and size).  When the
// run backed up the file it replaced, that backup, still the file it was, is
// put back under the name instead.  A directory the run made is removed only
// while it is the same directory and empty; attributes the run changed are
// put back while they are still what the run left.  Everything else is kept
// and said so with its reason: a JSON record when a report is being written,
// else a line on standard output.  Every name is reached by the safe walk,
// under the shared-directory rule.  Names in the report that are relative
// are taken from the working directory.

// The records of the run to undo, read whole from REPORT_NAME ("-": standard
// input) before anything else is opened, so that the report of the undoing
// may even replace it.  A report that cannot be read ends the program.
struct uninstall_plan;
struct uninstall_plan *uninstall_read(const char *report_name);

// Undo the run that PLAN tells, then free PLAN; with DRY_RUN, only tell what
// would be done.  VERBOSE prints a line for each change.  EXIT_SUCCESS when
// nothing failed (keeping is not failing), else EXIT_FAILURE.
int uninstall_run(struct uninstall_plan *plan, bool dry_run, bool verbose);
