// Checked parsing of unsigned numbers.
#include "xstrtoul.h"

#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>

strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                      const char *valid_suffixes) {
  assert(0 <= strtol_base && strtol_base <= 36);

  char *end_dummy;
  // The checks below read *end even when the caller passes no ptr, so a local takes its place.
  char **end = ptr ? ptr : &end_dummy;

  // strtoul quietly negates "-5" into a huge value; an unsigned quantity is never negative.
  const char *q = s;
  while (isspace(static_cast<unsigned char>(*q))) q++;
  if (*q == '-') {
    *end = const_cast<char *>(s);
    return LONGINT_INVALID;
  }

  // strtoul leaves errno alone on success, so an old ERANGE would otherwise pass for overflow.
  errno = 0;
  unsigned long tmp = strtoul(s, end, strtol_base);
  if (*end == s) return LONGINT_INVALID;

  int err = LONGINT_OK;
  if (errno != 0) {
    if (errno != ERANGE) return LONGINT_INVALID;
    err = LONGINT_OVERFLOW;
    tmp = ULONG_MAX;
  }

  // The codes combine as bits: an overflowing number followed by "k" gives 1 | 2 = 3,
  // LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW.
  if (valid_suffixes && **end != '\0') err |= LONGINT_INVALID_SUFFIX_CHAR;

  *val = tmp;
  return static_cast<strtol_error>(err);
}
