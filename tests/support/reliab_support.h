#pragma once
// Helpers for the reliability tests: running plaze under the fault shim,
// reading the shim's log, and pausing plaze at a chosen call while the test
// changes the file system.
#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace rel {

// `base` with the fault shim preloaded and PLAZE_FAULT set to `rules`;
// the shim logs to `log` when it is not empty.
th::RunOptions shim_options(const std::string &rules, const std::string &log = "",
                            th::RunOptions base = {});

// One line of the shim's log.
struct LogEntry {
  std::string call;  // "open", "fchmod", ...
  long n = 0;        // which matching use of the call
  std::string what;  // "count", "pause", "after", "short" or the errno text
  std::map<std::string, std::string>
      args;  // path, path2, fd, fdpath, flags, mode, uid, gid, req, pid
};
// The entries of a log file in order; empty when the file does not exist.
std::vector<LogEntry> read_log(const std::string &log);

// How many times a run of plaze with `args` and `base` uses each of `calls`
// (each "CALL" or "CALL@FILTER"), counting the uses in forked children too.
// `rules`, when not empty, are shim rules that stay in force while counting.
std::map<std::string, long> count_calls(const std::vector<std::string> &args,
                                        const std::vector<std::string> &calls,
                                        const std::string &log, th::RunOptions base = {},
                                        const std::string &rules = "");

// The other side of the shim's "pause=PATH" and "after=PATH" actions: a thread
// that waits until plaze has reached the pause (PATH.reached appears), runs
// `act`, then lets plaze go on by creating PATH.  If the pause is not reached
// within `timeout_ms`, `act` is not run and reached() stays false.
class Pauser {
 public:
  Pauser(std::string path, std::function<void()> act, int timeout_ms = 20000);
  ~Pauser();
  Pauser(const Pauser &) = delete;
  Pauser &operator=(const Pauser &) = delete;
  // Waits for the thread; true when the pause was reached and `act` ran.
  bool join();
  bool reached() const { return reached_; }

 private:
  std::string path_;
  std::function<void()> act_;
  int timeout_ms_;
  bool reached_ = false;
  std::thread thread_;
};

}  // namespace rel
