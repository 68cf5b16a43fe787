#include "i18n_support.h"

#include <locale.h>

namespace th {

bool have_locale(const std::string &name) {
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (!l) return false;
  freelocale(l);
  return true;
}

bool have_program(const std::string &name) {
  return run_tool("/bin/sh", {"-c", "command -v \"$0\" >/dev/null", name}).status == 0;
}

RunResult run_tool(const std::string &program, const std::vector<std::string> &args,
                   RunOptions opts) {
  // Some tools (groff among them) find their companions through argv[0].
  opts.argv0 = program;
  return run_program(program, args, opts);
}

}  // namespace th
