#pragma once
// Running the copy engine in a child process, so that each run starts with
// fresh process-wide state (source-inode map, umask cache, privileges) and
// its standard output, standard error and exit can be inspected.
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "copy.h"

namespace m2 {

struct ChildOptions {
  std::optional<std::string> stdin_data;  // fed through a pipe; unset: /dev/null
  std::string cwd;                        // working directory of the child
  mode_t umask_value = 022;
  bool unprivileged = false;              // run as uid/gid 65534
};

struct ChildRun {
  int status = -1;   // exit status of the body, or -1 when killed
  int signal = 0;
  std::string out;   // the child's standard output
  std::string err;   // the child's standard error
};

// Fork; in the child set the program name to "plaze", apply OPTS, run BODY
// and exit with its result.
ChildRun run_in_child(const std::function<int()> &body, const ChildOptions &opts = {});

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
  ChildRun child;
  std::vector<CallResult> calls;  // one per call that ran
};

struct EngineOptions {
  ChildOptions child;
  bool dest_info = false;  // create the destination set first
};

// Run copy() for each of CALLS in order, in one child, after hash_init.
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

// A recursive copy that keeps everything: links not followed, hard links,
// mode, owner and times preserved.
cp_options archive_options();

// A move: rename where possible, else a copy that keeps everything.
cp_options move_options();

// A plain copy of files, symbolic links followed, nothing preserved.
cp_options plain_options();

}  // namespace m2
