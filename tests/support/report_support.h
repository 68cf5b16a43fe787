#pragma once
// Helpers for the tests of --report and --uninstall: the exact JSON text of
// a record, the check of a report against the schema, sums.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"

namespace th {

// A file as a record states it; NONE for null.
struct RState {
  bool none = false;
  std::string type = "file";
  mode_t mode = 0;
  long uid = 0, gid = 0;
  long long size = 0;  // null for a directory
  std::string sha256;  // empty: null
  bool identity = true;
  unsigned long long dev = 0, ino = 0;
};

// The state of NAME as lstat sees it now, with SHA256 (empty: null).
RState rstate_of(const std::string &name, const std::string &sha256 = "");
RState rnone();

// One record, as plaze writes it (key order and spacing included).
struct RRecord {
  std::string op = "copy";
  bool operand = true;
  const char *src = nullptr;  // null: null
  std::string src_str;
  std::string dest;
  bool dest_utf8 = true;  // false: dest is given in dest_b64
  std::string outcome;
  bool changed = false;
  bool dry_run = false;
  std::vector<std::string> changes;
  RState before, after;
  std::string backup;       // empty: null
  std::string error_text;   // empty: null
  std::string error_errno;  // empty: null
  std::string reason;       // empty: no field
};

std::string record_line(const RRecord &r);
std::string summary_line(int operands, int changed, int unchanged, int failed, int exit_status);

// The SHA-256 of DATA in hex, and the base64 of DATA.
std::string sha256_hex(const std::string &data);
std::string base64_of(const std::string &data);

// Checks every line of the report text REPORT against doc/report.schema.json
// (and its summary against its records) with scripts/validate-report.py of
// the source tree SOURCE_DIR; adds a test failure with the validator's words
// when it does not conform.
void expect_valid_report(const std::string &source_dir, const std::string &report);

// Keeps the report of a run of the binary with ARGS (run in CWD, which gave
// R) for the schema check that follows the tests: a --report file, or
// standard output for --report=- outside a dry run.  A run ended by a
// signal is left out: its report may stop anywhere.
void keep_report(const std::vector<std::string> &args, const std::string &cwd, const RunResult &r);

// REPORT with the parts that only acting can show made null (the identity and
// sum of what was made), and dry_run set false: what a dry run and the real
// run must agree on.
std::string without_acting(const std::string &report);

// REPORT with every dev and ino number replaced by 0.
std::string without_identity(const std::string &report);

}  // namespace th
