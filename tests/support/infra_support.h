#pragma once
// Running a piece of a test in a forked child whose standard streams are
// files, so that at-exit checks, fatal diagnostics and aborts can be observed.
#include <functional>
#include <optional>
#include <string>

namespace infra_support {

struct ChildOptions {
  std::string stdout_path;                // open this (write-only) as descriptor 1
  bool close_stdout = false;              // descriptor 1 closed
  std::optional<std::string> stdin_data;  // descriptor 0 reads a file holding this
  bool ignore_sigpipe = false;            // SIGPIPE set to SIG_IGN
  bool stdout_broken_pipe = false;        // descriptor 1 is a pipe without reader
};

struct ChildResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;   // terminating signal, or 0
  std::string out;  // standard output, when it went to the default capture file
  std::string err;  // standard error
};

// Runs BODY in a forked child with program_name "plaze"; when BODY returns the
// child ends with exit(0), so at-exit handlers run. Standard output goes to a
// capture file unless OPTS says otherwise; standard error always does.
ChildResult run_in_child(const std::function<void()> &body, const ChildOptions &opts = {});

}  // namespace infra_support
