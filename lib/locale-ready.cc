#include "locale-ready.h"

#include <errno.h>
#include <libintl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool locale_is_set_up = false;

namespace {
const char *text_domain;
const char *catalogue_dir;

// Whether the bound directory gave a catalogue for the locale: the empty
// message identifier translates to the catalogue's header, and only then.
bool catalogue_found() {
  static const char header_id[] = "";
  return *gettext(header_id) != '\0';
}

// DIR/share/locale for a program that runs from DIR/bin/NAME, in BUF; false
// when the program's own name cannot be read or is not in a bin directory.
bool installed_catalogue_dir(char *buf, size_t size) {
  static const char suffix[] = "share/locale";
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n <= 0 || static_cast<size_t>(n) >= size) return false;
  buf[n] = '\0';
  char *slash = strrchr(buf, '/');
  if (!slash) return false;
  *slash = '\0';  // the directory the program is in
  slash = strrchr(buf, '/');
  if (!slash || strcmp(slash + 1, "bin") != 0) return false;
  size_t prefix_len = static_cast<size_t>(slash + 1 - buf);
  if (prefix_len + sizeof suffix > size) return false;
  memcpy(slash + 1, suffix, sizeof suffix);
  return true;
}

// Whether messages stay untranslated in the locale NAME whatever the
// catalogue directory: C and POSIX, and C with an encoding (C.UTF-8) unless
// LANGUAGE asks for languages; no catalogue of ours is for the C language.
bool untranslated_locale(const char *name) {
  if (!name || strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return true;
  const char *language = getenv("LANGUAGE");
  return strncmp(name, "C.", 2) == 0 && (!language || !*language);
}
}  // namespace

void locale_prepare(const char *domain, const char *dirname) {
  text_domain = domain;
  catalogue_dir = dirname;
}

void locale_set_up(void) {
  if (locale_is_set_up || !text_domain) return;
  locale_is_set_up = true;
  int saved_errno = errno;
  setlocale(LC_ALL, "");
  bindtextdomain(text_domain, catalogue_dir);
  textdomain(text_domain);

  // An installation moved to another prefix than the one it was built for
  // keeps its catalogues beside its program.
  if (!untranslated_locale(setlocale(LC_MESSAGES, nullptr)) && !catalogue_found()) {
    char dir[PATH_MAX];
    struct stat st;
    if (installed_catalogue_dir(dir, sizeof dir) && strcmp(dir, catalogue_dir) != 0 &&
        stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
      bindtextdomain(text_domain, dir);
  }
  errno = saved_errno;
}
