#pragma once
// Driving the copy engine in-process: the front end's configuration and a
// call of copy() with standard output and standard error captured.
#include <string>

#include "copy.h"

namespace engine_test {

// The record as the command-line front end fills it (before its options).
struct cp_options live_options();

struct CopyRun {
  bool ok = false;
  bool copy_into_self = false;
  std::string out;  // what the call wrote on standard output
  std::string err;  // what it wrote on standard error
};

// Call copy(src, dst, false, &x, ...) with stdout and stderr captured.
CopyRun run_copy(const std::string &src, const std::string &dst, const struct cp_options &x,
                 bool nonexistent_dst = false);

// Capture stdout and stderr around an arbitrary call.
class Capture {
 public:
  Capture();
  ~Capture();
  // Stop capturing (idempotent) and return what was written.
  void finish();
  std::string out, err;

 private:
  int saved_out_ = -1, saved_err_ = -1, out_fd_ = -1, err_fd_ = -1;
};

}  // namespace engine_test
