#pragma once
// The machine-readable report (--report=DEST): one JSON line per operand and
// per directory made or changed, written and flushed as each finishes, then
// one summary line.  Never translated: names are the bytes given (base64 in
// a sibling "..._b64" field when they are not UTF-8), diagnostics are given
// as the C locale writes them.  The schema is doc/report.schema.json.
//
// Calling sequence: report_open once after the command line has been
// checked, before any operand; then every finished piece of work reaches
// report_outcome (a listener of the outcome records) or, for uninstalling,
// report_write; report_finish with the exit status at the end.  A run that
// ends early (a fatal error) still gets its summary.
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct data_tap;
struct outcome;

// What was found or left under one name.
struct report_file {
  bool present = false;
  mode_t mode = 0;  // type and permission bits, as lstat gives them
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  bool have_sha256 = false;  // the contents were read or written whole
  unsigned char sha256[32] = {};
};

enum report_outcome {
  REPORT_CREATED,
  REPORT_REPLACED,
  REPORT_ATTRIBUTES,
  REPORT_UNCHANGED,
  REPORT_FAILED,
  REPORT_REMOVED,   // uninstall: what the run had made is gone
  REPORT_RESTORED,  // uninstall: a backup is back under its name
  REPORT_KEPT       // uninstall: left alone, see reason
};

// Bits of report_record::changes.
enum {
  REPORT_CHANGED_CONTENT = 1,
  REPORT_CHANGED_MODE = 2,
  REPORT_CHANGED_OWNER = 4,
  REPORT_CHANGED_GROUP = 8,
  REPORT_CHANGED_TIMES = 16,
  REPORT_CHANGED_CONTEXT = 32
};

struct report_record {
  const char *op = "copy";    // "copy", "mkdir", "remove", "rmdir", "restore"
  const char *src = nullptr;  // null: none
  const char *dest = nullptr;
  enum report_outcome outcome = REPORT_UNCHANGED;
  unsigned changes = 0;
  struct report_file before;
  struct report_file after;
  const char *backup = nullptr;  // the backup made (install) or put back (uninstall)
  const char *reason = nullptr;  // uninstall: why a name was kept
  bool operand = true;           // counted in the summary (leading directories are not)
};

// Whether a report was asked for and opened.
bool report_active(void);

// Opens DEST ("-": standard output, "fd:N": descriptor N, else a file made
// or emptied with mode 0644) and loads the libraries the report needs; DRY_RUN
// marks every record.  Ends the program with a diagnostic when it cannot.
void report_open(const char *dest, bool dry_run);

// The engine's tap that sums the data of the current operand; null when no
// report is active.
const struct data_tap *report_tap(void);

// The listener of the outcome records (see outcome.h): writes O's record.
void report_outcome(const struct outcome *o, void *arg);

// Fill FILE from the status SB (null: absent).
void report_file_from(struct report_file *file, const struct stat *sb);

// Writes the record of R (when R failed, with the latest diagnostic as its
// error) and flushes it; the data summed since the record before is
// forgotten.  A failure to write is
// reported once and makes report_finish's status 1.
void report_write(const struct report_record *r);

// The run's transaction, journalled at JOURNAL, ended with OUTCOME
// ("committed", "rolled-back" or "unfinished"): told in the summary.
void report_transaction(const char *journal, const char *outcome);

// Writes the summary with STATUS and closes the report; the status to exit
// with: STATUS, or 1 when the report could not be written.
int report_finish(int status);
