#pragma once
// Message translation for the text domain of this program.
#include <libintl.h>
#include <locale.h>

#include "diag-capture.h"
#include "locale-ready.h"

// The translation of MSGID; sets the locale up first if nothing has yet.
// The compiler checks a translated format as it checks MSGID itself.
__attribute__((format_arg(1))) inline char *translated(const char *msgid) {
  locale_ready();
  char *translation = gettext(msgid);
  if (diag_capture_on) diag_note_translation(msgid, translation);
  return translation;
}

#define _(msgid) translated(msgid)
// Marks a text for the catalogue where it is stored untranslated (tables).
#define N_(msgid) msgid
