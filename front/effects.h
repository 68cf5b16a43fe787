// Every change the per-operand path makes to the disk goes through one table
// of effects.  A real run's table makes the changes; a dry run's table
// changes nothing and answers, where that can be known without acting, what
// the real call would meet (no right to create in the directory, a read-only
// file system, an owner that may not be given away), with the real run's
// message.  Everything before the effects -- every check and every choice --
// is the same code in both runs.
#pragma once

#include <stdbool.h>
#include <sys/types.h>
#include <time.h>

#include "copy.h"

struct run_settings;
struct staged_file;

struct effects {
  bool dry_run;
  // Make the staged file as the copy engine decided (data and permissions).
  // Its ARG points to a bool that says, in a dry run, that the destination's
  // directory is one the run would make (and so is not there yet).
  staged_maker stage;
  // Run the strip program on the staged file S; messages name TO.  True on
  // success; false after a message.
  bool (*strip)(struct staged_file *s, const char *to);
  // Times (TIMES null: left alone), then owner and group, then mode of the
  // staged file S; messages name TO.  True on success; false after a message.
  bool (*set_attributes)(struct staged_file *s, const char *to, const struct timespec *times,
                         const struct run_settings *rs, const struct cp_options *x);
  // The switch: the backup of the old file (a link), then the rename of the
  // staged file over the destination.  True on success; false after a message,
  // with the destination and any earlier backup as they were.
  bool (*switch_in)(struct staged_file *s);
  // Remove whatever is staged (the unlink of its name); the destination stays.
  void (*unstage)(struct staged_file *s);
};

extern const struct effects real_effects;
extern const struct effects dry_effects;

// Owner, group and mode of the file open on FD under NAME, owner first.
// True when both were applied; a failure is reported.
bool owner_and_mode_on(int fd, const char *name, const struct run_settings *rs);

// Whether the running user is in the group G (its effective group or one of
// its supplementary groups).
bool user_in_group(gid_t g);

// Whether the running user may give a file of its own the owner and group RS
// asks for (X says whether it holds the privilege).  Sets errno to EPERM
// when not.
bool may_give_owner(const struct run_settings *rs, const struct cp_options *x);

// What a dry run's earlier operands would have left: destinations copied to
// and backup names taken.
bool dry_planned_file(const char *name);
bool dry_planned_backup(const char *name);
