#pragma once
// The locale of the environment and the program's message catalogue, set up
// the first time something that depends on them happens (a message, quoting
// for output, a prompt), so that a run that prints nothing never pays for them.

// Records the text domain and the catalogue directory fixed at build time;
// sets nothing up yet. Until it is called, locale_ready does nothing.
void locale_prepare(const char *domain, const char *dirname);

// Whether locale_ready has done its work.
extern bool locale_is_set_up;

// Sets LC_ALL from the environment, binds the text domain to its directory
// (or, when that holds no catalogue for the locale, to the share/locale
// directory beside the bin directory the program runs from) and selects it.
// Only the first call acts; it keeps errno.
void locale_set_up(void);

inline void locale_ready(void) {
  if (!locale_is_set_up) locale_set_up();
}
