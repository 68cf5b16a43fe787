#pragma once
// Backups of the destinations a copy replaces.  The backup's name is chosen
// while the copy examines the destination; when the new file is staged, the
// old file gets that name at the switch, just before the new file takes the
// destination's, so that the destination's name is never missing, and a
// failed switch undoes it.  Otherwise the old file is renamed to its backup
// name before the new one is made, and put back if the copy fails.
#include <limits.h>
#include <stdbool.h>
#include <sys/stat.h>

#include "backupfile.h"
#include "copy-base.h"

// Whether the last component of NAME is "." or ".." (possibly followed by a
// slash); a source named so gets no backup of its destination.
bool dot_or_dotdot(const char *name);

// Whether renaming the destination to BACKUP would destroy the source: the
// same string, or a name whose entry (BACKUP_SB, null when there is none) is
// the source file itself (another spelling such as "./f~", or another link of
// it), or the entry of a symbolic link that the source name is.
bool backup_is_source(const char *backup, const struct stat *backup_sb, const char *src_name,
                      const struct stat *src_sb, const struct cp_options *x);

// The numbered backup name after NAME: ".~N~" becomes ".~N+1~" (a new heap
// string).  Null with errno EINVAL when NAME is not a numbered backup name,
// EOVERFLOW when N has no successor.
char *next_numbered_backup_name(const char *name);

// Plan the backup of DST_NAME that copying SRC_NAME (status SRC_SB) over it
// under X makes; DIR_FD is DST_NAME's directory when known (-1: reach the
// names from the working directory) and COMMAND_LINE_ARG as copy_internal
// has it.  The backup name (a new heap string; *NUMBERED says whether it is
// a numbered one), or null after a diagnostic when no name can be chosen or
// the name would destroy the source or a file this run put in place, is a
// directory, is the destination's own name, or was shortened to fit the
// file system's limit and names a file that an earlier backup of this
// destination did not mark as its own (a file whose name shortens alike may
// have it).
char *backup_plan(const char *dst_name, int dir_fd, const char *src_name, const struct stat *src_sb,
                  const struct cp_options *x, bool command_line_arg, bool *numbered);

// Without staging: rename DST_NAME to BACKUP.  1 when done, 0 when the
// destination vanished meanwhile (nothing to keep), -1 after a diagnostic.
int backup_by_rename(const char *dst_name, const char *backup);

// Without staging, after a failed copy: put BACKUP back over DST_NAME,
// announcing it when VERBOSE; a failure is reported.
void backup_put_back(const char *backup, const char *dst_name, bool verbose);

// How the backup of a staged replacement was made at the switch, so that it
// can be undone.
enum backup_how {
  BACKUP_NONE,       // no backup (none asked for, or the destination vanished)
  BACKUP_LINKED,     // a new name for the old file: a second link, or a copy
  BACKUP_EXCHANGED,  // the older backup exchanged with the new one, now under kept
  BACKUP_ASIDE,      // the older backup set aside under aside
  BACKUP_MOVED       // the old file itself renamed (neither linked nor copied)
};

struct backup_state {
  backup_how how = BACKUP_NONE;
  int keep_dir = -1;    // the directory that holds kept and aside
  char kept[32] = "";   // the private name the new backup is made under
  char aside[32] = "";  // with BACKUP_ASIDE: the older backup, kept until the switch
  // A backup under a shortened name, to be marked after the switch as the
  // backup of the destination mark_of; "" for none.
  char mark_name[NAME_MAX + 1] = "";
  char mark_of[NAME_MAX + 1] = "";
};

// A staged replacement, just before the switch: give the old file at BASE in
// the directory DIR_FD the backup name *BACKUP as well, by a second link or,
// where the file system makes no links, by a copy (contents, owner, mode,
// times); the destination's name is never missing.  A simple name replaces
// an older backup (never a directory), which is kept under a private name
// in KEEP_DIR (a private directory on the same file system; -1: DIR_FD)
// until the switch; a numbered name (NUMBERED) is never replaced: the next
// free number is taken and *BACKUP changed to it.  True on success (also
// when the destination vanished); false with errno, nothing changed.
bool backup_make(int dir_fd, int keep_dir, const char *base, char **backup, bool numbered,
                 backup_state *b);

// After a failed switch: undo what backup_make did; a failure to put the
// destination or an older backup back is reported, naming DST_NAME.
void backup_undo(int dir_fd, const char *base, const char *dst_name, const char *backup,
                 backup_state *b);

// After the switch, called with signals blocked together with it: the backup
// stays; an older one kept aside is removed.
void backup_switched(int dir_fd, backup_state *b);

// From a signal handler (async-signal-safe): undo a backup made for a switch
// that has not happened.
void backup_clean_up_now(void);
