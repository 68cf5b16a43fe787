// One file operand on its way to its destination, in three stages with a seam
// between each: decide (every check and choice: compare mode, the copy
// engine's examination of source and destination, the backup name, the
// same-file and just-created refusals), act (every change through the run's
// table of effects: stage the file, strip it, set its attributes, switch it
// in), tell (one outcome record from what was actually done, printed under
// -v or as the dry run's lines, and handed to every listener).
//
// Calling sequence:
//   put_init -> [put_use_dir] -> put_stage -> put_switch -> put_tell -> put_release
// A caller that switches several operands together stages each of them first
// (put_stage), then switches them (put_switch), and may drop any staged one
// instead (put_drop); each is told once, after its fate is known.
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include "copy.h"
#include "outcome.h"
#include "stage.h"

struct effects;
struct run_settings;

struct put_plan {
  // Given.
  const char *from = nullptr;
  const char *to = nullptr;
  const struct run_settings *rs = nullptr;
  const struct effects *fx = nullptr;
  struct cp_options x;  // the engine's record; the engine announces nothing itself

  // Decided.
  struct stat from_sb = {};  // the source's status (with -p, or as the engine found it)
  bool have_from_sb = false;
  struct stat dst_sb = {};  // the destination as the engine found it
  bool dst_found = false;
  bool unchanged = false;       // compare mode found the destination already in place
  bool dir_to_be_made = false;  // a dry run: the destination's directory is one that
                                // this run would make (so it is not there yet)

  // Acted.
  struct staged_file s;
  bool staged = false;        // a file is staged (in a dry run: would be)
  bool switched = false;      // the staged file has taken its name
  bool failed = false;        // a step failed, after its message
  struct stat after_sb = {};  // the staged file once finished (real run, when asked for)
  bool have_after = false;
  char *backup = nullptr;  // the backup the old file got at the switch (owned)
  bool told = false;
};

// Start P for FROM to be put in place as TO with the run's settings RS, the
// engine's record X and the effects FX.
void put_init(struct put_plan *p, const char *from, const char *to, const struct run_settings *rs,
              const struct cp_options *x, const struct effects *fx);

// TO's directory is already open on DIR_FD (the caller keeps it) and TO's
// last component starts at offset LAST.
void put_use_dir(struct put_plan *p, int dir_fd, size_t last);

// Decide, then stage: the new file complete under a private name (data,
// strip, times, owner, mode), the destination untouched.  True when staged,
// or when compare mode leaves the destination as it is; false after a
// message, with nothing staged.
bool put_stage(struct put_plan *p);

// Give the staged file its name (making the backup at the same moment).  True
// on success or when nothing was staged; false after a message, with the
// destination as it was and nothing staged.
bool put_switch(struct put_plan *p);

// Drop what is staged without touching the destination.
void put_drop(struct put_plan *p);

// Tell what was done (once): the -v line or the dry run's lines, then every
// listener.
void put_tell(struct put_plan *p);

// Free what P holds, dropping anything still staged.
void put_release(struct put_plan *p);

// The whole sequence for one operand; true when it succeeded.
bool put_file(const char *from, const char *to, int dir_fd, size_t last,
              const struct run_settings *rs, const struct cp_options *x, const struct effects *fx);
