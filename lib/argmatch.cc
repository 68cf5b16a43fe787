#include "argmatch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error.h"
#include "exitfail.h"
#include "gettext.h"
#include "quotearg.h"

// The front end's usage routine. Weak, so that programs and tests without a
// front end still link; they then simply exit.
[[noreturn]] void usage(int status) __attribute__((weak));

namespace {

[[noreturn]] void __argmatch_die(void) {
  if (usage != nullptr) usage(EXIT_FAILURE);
  exit(exit_failure);
}

const char *value_at(const char *vallist, size_t valsize, size_t i) {
  return vallist + valsize * i;
}

}  // namespace

void (*argmatch_die)(void) = __argmatch_die;

ptrdiff_t argmatch(const char *arg, const char *const *arglist, const char *vallist,
                   size_t valsize) {
  const size_t arglen = strlen(arg);
  ptrdiff_t matchind = -1;
  bool ambiguous = false;

  for (ptrdiff_t i = 0; arglist[i] != nullptr; i++) {
    if (strncmp(arglist[i], arg, arglen) != 0) continue;
    if (strlen(arglist[i]) == arglen)
      return i;  // an exact match wins over any abbreviation before it
    if (matchind == -1) {
      matchind = i;
    } else if (vallist == nullptr || memcmp(value_at(vallist, valsize, matchind),
                                            value_at(vallist, valsize, i), valsize) != 0) {
      // A second prefix match is harmless only when it is a synonym of the first.
      ambiguous = true;
    }
  }
  return ambiguous ? -2 : matchind;
}

void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem) {
  const char *format =
      problem == -1 ? _("invalid argument %s for %s") : _("ambiguous argument %s for %s");
  // Separate slots keep both quoted texts alive for the one call.
  error(0, 0, format, quotearg_n_style(0, locale_quoting_style, value), quote_n(1, context));
}

void argmatch_valid(const char *const *arglist, const char *vallist, size_t valsize) {
  const char *last_val = nullptr;

  fputs(_("Valid arguments are:"), stderr);
  for (size_t i = 0; arglist[i] != nullptr; i++) {
    // Without a value table no two words are synonyms: one line each.
    const char *val = vallist != nullptr ? value_at(vallist, valsize, i) : nullptr;
    if (i == 0 || val == nullptr || memcmp(last_val, val, valsize) != 0) {
      fprintf(stderr, "\n  - %s", quote(arglist[i]));
      last_val = val;
    } else {
      fprintf(stderr, ", %s", quote(arglist[i]));
    }
  }
  putc('\n', stderr);
}

ptrdiff_t __xargmatch_internal(const char *context, const char *arg, const char *const *arglist,
                               const char *vallist, size_t valsize, void (*exit_fn)(void)) {
  ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
  if (res >= 0) return res;

  argmatch_invalid(context, arg, res);
  argmatch_valid(arglist, vallist, valsize);
  exit_fn();
  return -1;
}

const char *argmatch_to_argument(const void *value, const char *const *arglist, const char *vallist,
                                 size_t valsize) {
  if (vallist == nullptr) return nullptr;
  for (size_t i = 0; arglist[i] != nullptr; i++) {
    if (memcmp(value, value_at(vallist, valsize, i), valsize) == 0) return arglist[i];
  }
  return nullptr;
}
