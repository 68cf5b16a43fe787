#pragma once
// Driving the copy engine in-process: the option records the tests start
// from, and a call of copy() with standard output and standard error captured.
#include <string>

#include "copy.h"

namespace engine_test {

// The record as the command-line front end fills it (before its options).
struct cp_options live_options();

// A plain copy of files, symbolic links followed, nothing preserved.
struct cp_options plain_options();

// A recursive copy that keeps everything: links not followed, hard links,
// mode, owner and times preserved.
struct cp_options archive_options();

// A move: rename where possible, else a copy that keeps everything.
struct cp_options move_options();

struct CopyRun {
  bool ok = false;
  bool copy_into_self = false;
  std::string out;  // what the call wrote on standard output
  std::string err;  // what it wrote on standard error
};

// Call copy(src, dst, false, &x, ...) with stdout and stderr captured.
CopyRun run_copy(const std::string &src, const std::string &dst, const struct cp_options &x,
                 bool nonexistent_dst = false);

}  // namespace engine_test
