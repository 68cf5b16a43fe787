#pragma once
// An in-memory stand-in for a kernel that runs the security module, for unit
// tests that link tests/support/fake_se_layer.cc (named in the
// PLAZE_FAKES_<test> lists of CMakeLists.txt).
// File contexts live in a table keyed by name; the files themselves are real.
#include <sys/types.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake_se {

struct State {
  bool enabled = true;
  // Context of each name (lgetfilecon/lsetfilecon use the name as given;
  // getfilecon resolves symbolic links first).
  std::map<std::string, std::string> labels;
  // The policy's default context by name; a missing name fails with ENOENT.
  std::map<std::string, std::string> policy;
  // The process's file-creation context; unset means the default.
  std::optional<std::string> fscreate;
  // Contexts that setfscreatecon and lsetfilecon refuse with EINVAL.
  std::set<std::string> rejected;
  // When non-zero, every lsetfilecon fails with this errno.
  int lsetfilecon_errno = 0;
  // When non-zero, every matchpathcon fails with this errno.
  int matchpathcon_errno = 0;
  // One line per call, e.g. "matchpathcon /t/a 0100000", "lsetfilecon /t/a ctx".
  std::vector<std::string> calls;
  // Contexts handed out and not yet given back with freecon.
  int outstanding = 0;
};

// Resets the state and puts the fake in force.
State &install();
// Puts the real layer back.
void uninstall();
State &state();

// Installs the fake for the lifetime of a scope.
struct Scoped {
  Scoped() : st(install()) {}
  ~Scoped() { uninstall(); }
  Scoped(const Scoped &) = delete;
  Scoped &operator=(const Scoped &) = delete;
  State &st;
};

}  // namespace fake_se
