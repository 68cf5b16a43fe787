// What the run did to one operand or one directory, told to every listener
// once that piece of work is over.  The -v lines and the dry run's lines are
// printed from these records; other listeners (a machine-readable report)
// receive the same records through their own sink.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

// What kind of work the record is about.
enum outcome_op {
  OUTCOME_COPY,   // a file operand put in place (SRC to DEST)
  OUTCOME_MKDIR,  // a directory: a leading one that was missing, or a -d operand
};

// How the work ended.
enum outcome_result {
  OUTCOME_CREATED,     // DEST did not exist and now does
  OUTCOME_REPLACED,    // DEST existed and was replaced by a new file
  OUTCOME_ATTRIBUTES,  // DEST existed and kept its contents; only attributes changed
  OUTCOME_UNCHANGED,   // DEST already was what the run asked for; nothing was changed
  OUTCOME_FAILED,      // the work failed; ERROR says why
};

// Bits of outcome.changes: what differs between BEFORE and AFTER.
enum {
  OUTCOME_CONTENT = 1 << 0,
  OUTCOME_MODE = 1 << 1,
  OUTCOME_OWNER = 1 << 2,
  OUTCOME_GROUP = 1 << 3,
  OUTCOME_TIMES = 1 << 4,
  OUTCOME_CONTEXT = 1 << 5,
};

// A file's attributes at one moment.  PRESENT false: there was no file, and
// the other fields are 0.
struct outcome_state {
  bool present = false;
  mode_t mode = 0;  // type and permission bits, as st_mode
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  dev_t dev = 0;  // identity, for telling later whether the file is still this one
  ino_t ino = 0;
  // The SHA-256 digest of the contents, filled only by a step that read all
  // the bytes anyway (the copy, compare mode); HAVE_DIGEST says whether.
  bool have_digest = false;
  uint8_t sha256[32] = {};
};

// One finished piece of work.  Every pointer is valid only during the call
// of a sink; a sink that keeps something copies it.
struct outcome {
  enum outcome_op op = OUTCOME_COPY;
  enum outcome_result result = OUTCOME_FAILED;
  bool changed = false;  // something on disk changed (or, in a dry run, would)
  bool dry_run = false;  // nothing was done; the record says what would be
  unsigned changes = 0;  // OUTCOME_CONTENT | OUTCOME_MODE | ... for what changed

  const char *src = nullptr;   // the source operand as given; null for OUTCOME_MKDIR
  const char *dest = nullptr;  // the destination (the directory for OUTCOME_MKDIR)
  bool leading = false;        // OUTCOME_MKDIR: a missing leading directory, not an operand

  struct outcome_state before;  // DEST as it was found
  struct outcome_state after;   // DEST as it was left (or would be left)

  const char *backup = nullptr;         // the backup DEST's old file got, or null for none
  bool removed_old = false;             // the old DEST was replaced without a backup
  bool stripped = false;                // the strip program ran on the new file
  const char *strip_program = nullptr;  // with STRIPPED: the program run

  // OUTCOME_FAILED: the message as it was printed, without the program name
  // and without the system's text for ERROR_ERRNO (0: none).  Null otherwise.
  const char *error = nullptr;
  int error_errno = 0;
};

// A listener: called once for each finished record, in the order the work
// was done, with ARG as given to outcome_add_sink.
typedef void (*outcome_sink)(const struct outcome *o, void *arg);

// Add a listener after those already added.  Listeners stay for the run.
void outcome_add_sink(outcome_sink sink, void *arg);

// Hand O to every listener in the order they were added.
void outcome_tell(const struct outcome *o);

// Whether any listener is registered (so that a caller may skip gathering
// what only a listener would read).
bool outcome_has_sinks(void);

// Fill O's ERROR and ERROR_ERRNO from the last diagnostic printed (see
// error_last_message) and set O->result to OUTCOME_FAILED.
void outcome_fail_from_last_error(struct outcome *o);

// The state of the file whose status is ST.
struct stat;
struct outcome_state outcome_state_of(const struct stat *st);
