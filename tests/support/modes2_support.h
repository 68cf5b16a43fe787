#pragma once
// Running the copy engine in a child process, so that each run starts with
// fresh process-wide state (source-inode map, umask cache, privileges) and
// its standard output, standard error and exit can be inspected.  The
// option records to start from are in engine_support.h.
#include <sys/types.h>

#include <string>
#include <vector>

#include "copy.h"
#include "engine_support.h"
#include "harness.h"

namespace m2 {

struct Call {
  std::string src;
  std::string dst;
  bool nonexistent_dst = false;
  bool pass_rename_succeeded = true;  // false: a null pointer is passed
};

struct CallResult {
  bool ok = false;
  bool copy_into_self = false;
  bool rename_succeeded = false;
};

struct EngineRun {
  th::RunResult child;
  std::vector<CallResult> calls;  // one per call that ran
};

struct EngineOptions {
  th::ChildOptions child;  // the child runs with umask 022 unless this sets one
  bool dest_info = false;  // create the destination set first
};

// Run copy() for each of CALLS in order, in one child (program_name "plaze",
// standard input /dev/null unless OPTS says otherwise), after hash_init.
// When the child runs unprivileged, the record's privilege flags are
// cleared as cp_options_default would there.
EngineRun run_copies(const cp_options &x, const std::vector<Call> &calls,
                     const EngineOptions &opts = {});

// A description of NAME and everything below it (type, mode, owner,
// contents or link text, per relative name), to show that a tree was left
// exactly as it was.
std::string snapshot(const std::string &name);

// The text of the symbolic link NAME ("" when it cannot be read).
std::string link_text(const std::string &name);

}  // namespace m2
