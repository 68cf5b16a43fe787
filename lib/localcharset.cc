// The locale's character-encoding name, canonicalised through charset.alias.

#include "localcharset.h"

#include <langinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config.h"

namespace {

// Appends the NUL-terminated S to the table RES of *LEN bytes.  False when
// memory runs out; RES is then freed.
bool append(char **res, size_t *len, char const *s) {
  size_t n = strlen(s) + 1;
  char *grown = static_cast<char *>(realloc(*res, *len + n));
  if (!grown) {
    free(*res);
    *res = nullptr;
    return false;
  }
  memcpy(grown + *len, s, n);
  *res = grown;
  *len += n;
  return true;
}

// Reads alias/canonical pairs from FP into a new table; null on a read
// error or when memory runs out.
char *parse_aliases(FILE *fp) {
  char *res = nullptr;
  size_t len = 0;
  for (;;) {
    int c = getc(fp);
    if (c == EOF) break;
    if (c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '#') {
      do c = getc(fp);
      while (c != EOF && c != '\n');
      if (c == EOF) break;
      continue;
    }
    ungetc(c, fp);
    char alias[50 + 1];
    char canonical[50 + 1];
    if (fscanf(fp, "%50s %50s", alias, canonical) < 2) break;
    if (!append(&res, &len, alias) || !append(&res, &len, canonical)) return nullptr;
  }
  if (ferror(fp) || !append(&res, &len, "")) {
    free(res);
    return nullptr;
  }
  return res;
}

}  // namespace

char *read_charset_aliases(char const *dir) {
  static char const base[] = "charset.alias";
  size_t dir_len = strlen(dir);
  bool add_slash = dir_len == 0 || dir[dir_len - 1] != '/';
  char *file_name = static_cast<char *>(malloc(dir_len + add_slash + sizeof base));
  if (!file_name) return nullptr;
  memcpy(file_name, dir, dir_len);
  if (add_slash) file_name[dir_len] = '/';
  memcpy(file_name + dir_len + add_slash, base, sizeof base);

  FILE *fp = fopen(file_name, "re");
  free(file_name);
  if (!fp) return nullptr;
  char *res = parse_aliases(fp);
  if (fclose(fp) != 0) {
    free(res);
    return nullptr;
  }
  return res;
}

char const *get_charset_aliases(void) {
  // Read once: the table is consulted on every quoting call in the locale
  // styles, and the file does not change during a run.
  static char const *table;
  if (!table) {
    char const *dir = getenv("CHARSETALIASDIR");
    if (!dir || !*dir) dir = CHARSETALIASDIR;
    char *read = read_charset_aliases(dir);
    table = read ? read : "";
  }
  return table;
}

char const *locale_charset(void) {
  char const *codeset = nl_langinfo(CODESET);
  if (!codeset) codeset = "";

  for (char const *alias = get_charset_aliases(); *alias;) {
    char const *canonical = alias + strlen(alias) + 1;
    if (strcmp(codeset, alias) == 0 || (alias[0] == '*' && alias[1] == '\0')) {
      codeset = canonical;
      break;
    }
    alias = canonical + strlen(canonical) + 1;
  }

  if (*codeset == '\0') codeset = "ASCII";
  return codeset;
}
