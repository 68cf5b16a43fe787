/*
 * Splits names by computing lengths and pointers within the caller's string, which stays
 * unchanged; last_component finds the split, dir_len trims it, and mdir_name copies the result
 * into new memory.
 */
#include "dirname.h"

#include <stdlib.h>
#include <string.h>

#include "xmalloc.h"

char *last_component(const char *name) {
  const char *base = name;
  while (*base == '/') base++;

  bool after_slash = false;
  for (const char *p = base; *p != '\0'; p++) {
    if (*p == '/') {
      after_slash = true;
    } else if (after_slash) {
      // A component starts only at a non-slash that follows a slash, so "a/b/" yields "b/".
      base = p;
      after_slash = false;
    }
  }
  return const_cast<char *>(base);
}

size_t base_len(const char *name) {
  size_t len = strlen(name);
  while (len > 1 && name[len - 1] == '/') len--;
  return len;
}

size_t dir_len(const char *file) {
  // The root slash must survive the trimming: "/a" keeps length 1, while "a//b" goes from 3 to 1.
  const size_t root_prefix = file[0] == '/' ? 1 : 0;
  size_t len = last_component(file) - file;
  while (len > root_prefix && file[len - 1] == '/') len--;
  return len;
}

char *mdir_name(const char *file) {
  size_t len = dir_len(file);
  const bool append_dot = len == 0;
  char *dir = static_cast<char *>(malloc(len + append_dot + 1));
  if (dir == nullptr) return nullptr;
  memcpy(dir, file, len);
  if (append_dot) dir[len++] = '.';
  dir[len] = '\0';
  return dir;
}

char *dir_name(const char *file) {
  char *result = mdir_name(file);
  if (result == nullptr) xalloc_die();
  return result;
}
