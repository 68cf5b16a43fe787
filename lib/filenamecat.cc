#include "filenamecat.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dirname.h"
#include "xmalloc.h"

char *mfile_name_concat(const char *dir, const char *abase, char **base_in_result) {
  // Trailing slashes of dir after its last component are dropped; a root
  // made only of slashes is kept as given and needs no separator.
  const char *dirbase = last_component(dir);
  const size_t dirbaselen = base_len(dirbase);
  const size_t dirlen = (dirbase - dir) + dirbaselen;
  const size_t needs_separator = dirbaselen != 0 && dirbase[dirbaselen - 1] != '/';

  const bool absolute = abase[0] == '/';
  const char *base = abase;
  while (*base == '/') base++;
  const size_t baselen = strlen(base);

  if (dirlen > SIZE_MAX - 2 - baselen) {
    errno = ENOMEM;
    return nullptr;
  }
  char *result = static_cast<char *>(malloc(dirlen + needs_separator + baselen + 1));
  if (result == nullptr) return nullptr;

  char *p = result;
  memcpy(p, dir, dirlen);
  p += dirlen;
  if (needs_separator) *p++ = '/';
  if (base_in_result != nullptr) {
    // Pointing at the separator keeps the base reading as an absolute name;
    // with nothing before the base (empty dir) it can only point at the base.
    *base_in_result = (absolute && p > result) ? p - 1 : p;
  }
  memcpy(p, base, baselen);
  p[baselen] = '\0';
  return result;
}

char *file_name_concat(const char *dir, const char *abase, char **base_in_result) {
  char *result = mfile_name_concat(dir, abase, base_in_result);
  if (result == nullptr) xalloc_die();
  return result;
}
