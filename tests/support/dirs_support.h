#pragma once
// Helpers for the directory, compare and strip tests: work in a forked child
// (optionally as uid/gid 65534) and handle trees deeper than PATH_MAX.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace dirs_support {

struct ChildResult {
  int status = -1;     // exit status, or -1 when killed by a signal
  int signal = 0;      // terminating signal, or 0
  std::string report;  // what the child wrote to its report descriptor
};

// Run FN in a forked child (dropped to uid/gid 65534 when UNPRIVILEGED) with
// its working directory CWD (unchanged when empty).  FN may write to the
// descriptor it receives; its result is the child's exit status.
ChildResult run_child(const std::function<int(int report_fd)> &fn, bool unprivileged = false,
                      const std::string &cwd = "");

// Write TEXT to FD in full (for reports from a child).
void report(int fd, const std::string &text);

// A relative name of DEPTH components, each COMPONENT, joined by slashes.
std::string deep_name(int depth, const std::string &component);

// The number of nested directories named COMPONENT below DIR, walked with
// openat so that no name longer than one component is used.
int chain_depth(const std::string &dir, const std::string &component);

// Mode and owner of the innermost directory of that chain (lstat-like).
struct stat innermost_stat(const std::string &dir, const std::string &component);

// Remove DIR and everything below it, whatever its depth.
void remove_deep(const std::string &dir);

// Capture standard error of this process while FN runs.
std::string capture_stderr(const std::function<void()> &fn);
// Capture standard output of this process while FN runs.
std::string capture_stdout(const std::function<void()> &fn);

}  // namespace dirs_support
