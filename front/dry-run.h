#pragma once
// The dry run (-n, --dry-run): what a run would do, told without doing it.
//
// Called after the command line has passed every check of a real run (options,
// operands, mode, owner and group).  A file goes the real run's own path
// (plan.h) with effects that change nothing (effects.h), and so do the leading
// directories of -D (the real walk, with a mkdir that makes nothing); what
// is modelled here is directory mode.  Each operand meets the checks that
// a real run makes before it acts, with the real run's messages: a destination's
// directory, and each directory of directory mode with its ancestors, is
// reached as the real run reaches it, one component at a time through
// descriptors under the same rule for links in shared directories, without
// making anything; another user's directory in a shared directory is not
// given away.  What earlier operands would make or change counts for the
// later ones.  An operand that passes them prints each action it would take
// on standard output, one line each, in the order a real run takes them:
//
//   would create directory NAME (mode M[, owner O][, group G])
//   would change directory NAME (mode M[, owner O][, group G])
//   would leave directory NAME unchanged
//   would back up DEST as BACKUP
//   would copy SOURCE to DEST (mode M[, owner O][, group G])
//   would strip DEST with PROGRAM
//   would check DEST with COMMAND                    (--validate)
//   would leave DEST unchanged                       (compare mode)
//
// M is the octal mode the file or directory would end with, O and G the -o
// and -g arguments.  The lines are printed from the outcome records (tell.h).
// Nothing on disk is changed: no file, directory, backup, owner, mode or
// time, and no strip program is started.  Compare mode reads
// both files as a real run does, and numbered backups read the directory.

struct cp_options;
struct run_settings;

// Runs over the operands as the real run would: directory mode when dir_arg
// is set; otherwise FILE[0] to FILE[1] (with MKDIR_AND_PLAZE for -D) when
// TARGET_DIRECTORY is null, else each of the N_FILES operands into
// TARGET_DIRECTORY.  EXIT_SUCCESS when every operand would
// succeed; EXIT_FAILURE when any would fail, after that operand's message.
int dry_run_operands(int n_files, char **file, const char *target_directory, bool mkdir_and_plaze,
                     const struct run_settings *rs, const struct cp_options *x);
