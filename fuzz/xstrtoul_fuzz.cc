// xstrtoul as the owner and group parser calls it (base 0, no end pointer, no
// suffixes) against its definition; other bases and suffix lists must at least
// stay in bounds and agree on the plain number.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz_check.h"
#include "xstrtoul.h"

namespace {

strtol_error model(const char *s, unsigned long *val) {
  const char *q = s;
  while (isspace((unsigned char)*q)) q++;
  if (*q == '-') return LONGINT_INVALID;
  errno = 0;
  char *end;
  unsigned long v = strtoul(s, &end, 0);
  if (end == s) return LONGINT_INVALID;
  strtol_error r = LONGINT_OK;
  if (errno != 0) {
    if (errno != ERANGE) return LONGINT_INVALID;
    r = LONGINT_OVERFLOW;
  }
  *val = v;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int base = data[0] % 37;
  if (base == 1) base = 0;
  std::string s(reinterpret_cast<const char *>(data + 1), size - 1);
  s = s.substr(0, s.find('\0'));

  unsigned long got = 12345, want = 12345;
  strtol_error r = xstrtoul(s.c_str(), nullptr, 0, &got, nullptr);
  strtol_error m = model(s.c_str(), &want);
  FUZZ_CHECK(r == m);
  if (r == LONGINT_OK || r == LONGINT_OVERFLOW) FUZZ_CHECK(got == want);

  // Other bases, an end pointer and suffix letters: the end stays inside the
  // string and a plain number agrees with strtoul.
  char *end = nullptr;
  unsigned long v = 0;
  static const char *const suffixes[] = {nullptr, "", "kKmMGTPEZYbBcw0", "bkm"};
  const char *suffix = suffixes[(data[0] >> 6) & 3];
  strtol_error r2 = xstrtoul(s.c_str(), &end, base, &v, suffix);
  if (end) FUZZ_CHECK(end >= s.c_str() && end <= s.c_str() + s.size());
  if (r2 == LONGINT_OK && end && *end == '\0' && s.find('-') == std::string::npos) {
    errno = 0;
    unsigned long plain = strtoul(s.c_str(), nullptr, base);
    if (errno == 0 && end == s.c_str() + s.size()) {
      char *plain_end;
      strtoul(s.c_str(), &plain_end, base);
      if (*plain_end == '\0') FUZZ_CHECK(v == plain);
    }
  }
  return 0;
}
