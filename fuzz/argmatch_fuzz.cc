// argmatch on the backup words and the quoting-style words against its
// definition, and get_version agreeing with the match for every valid word.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "argmatch.h"
#include "backupfile.h"
#include "fuzz_check.h"
#include "quotearg.h"

namespace {

// Reference answer for argmatch: the index of the matching word, -1 for no match, -2 for an
// ambiguous prefix.
ptrdiff_t model(const std::string &arg, const char *const *words, const char *vals,
                size_t valsize) {
  ptrdiff_t found = -1;
  bool ambiguous = false;
  for (ptrdiff_t i = 0; words[i]; i++) {
    if (strncmp(words[i], arg.c_str(), arg.size()) != 0) continue;
    // An exact match wins at once, even after earlier prefixes looked ambiguous.
    if (strlen(words[i]) == arg.size()) return i;
    // Prefix matches conflict only if their values differ: words 2 and 5 both holding value 7 give
    // 2, while values 7 and 8 give -2. Without vals, any second match conflicts.
    if (found == -1)
      found = i;
    else if (!vals || memcmp(vals + valsize * found, vals + valsize * i, valsize) != 0)
      ambiguous = true;
  }
  return ambiguous ? -2 : found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string arg(reinterpret_cast<const char *>(data), size);
  // argmatch sees a C string, so the model must stop at the same first null byte.
  arg = arg.substr(0, arg.find('\0'));

  const char *vals = reinterpret_cast<const char *>(backup_types);
  ptrdiff_t got = argmatch(arg.c_str(), backup_args, vals, sizeof backup_types[0]);
  FUZZ_CHECK(got == model(arg, backup_args, vals, sizeof backup_types[0]));
  FUZZ_CHECK(argmatch(arg.c_str(), backup_args, nullptr, 0) == model(arg, backup_args, nullptr, 0));
  if (got >= 0) {
    // A valid word never ends the program, and names the method of its row.
    FUZZ_CHECK(get_version("backup type", arg.c_str()) == backup_types[got]);
    const char *back =
        argmatch_to_argument(&backup_types[got], backup_args, vals, sizeof backup_types[0]);
    FUZZ_CHECK(back != nullptr);
    // The word returned may be a synonym of the one matched, so only its validity is checked.
    FUZZ_CHECK(argmatch(back, backup_args, vals, sizeof backup_types[0]) >= 0);
  }
  if (arg.empty()) FUZZ_CHECK(get_version("backup type", "") == numbered_existing_backups);

  const char *qvals = reinterpret_cast<const char *>(quoting_style_vals);
  FUZZ_CHECK(argmatch(arg.c_str(), quoting_style_args, qvals, sizeof quoting_style_vals[0]) ==
             model(arg, quoting_style_args, qvals, sizeof quoting_style_vals[0]));
  return 0;
}
