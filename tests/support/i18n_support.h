#pragma once
// Helpers for the tests of the catalogues, the manual page, the installation
// and the shell completion.
#include <string>
#include <vector>

#include "harness.h"

namespace th {

// Whether the C library can load `name` (e.g. "de_DE.UTF-8").
bool have_locale(const std::string &name);
// Whether `name` is found in PATH.
bool have_program(const std::string &name);
// Runs a tool other than plaze, with its own name as argv[0].
RunResult run_tool(const std::string &program, const std::vector<std::string> &args,
                   RunOptions opts = {});

}  // namespace th

#define TH_REQUIRE_LOCALES(...)                                                   \
  do {                                                                            \
    for (const std::string &l_ : std::vector<std::string>{__VA_ARGS__})           \
      if (!::th::have_locale(l_))                                                 \
        GTEST_SKIP() << "locale " << l_                                           \
                     << " is not installed (scripts/setup-deps.sh generates it)"; \
  } while (0)

#define TH_REQUIRE_PROGRAM(name, package)                                             \
  do {                                                                                \
    if (!::th::have_program(name))                                                    \
      GTEST_SKIP() << name << " is not installed (Debian package " << package << ")"; \
  } while (0)
