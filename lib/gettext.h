#pragma once
// Message translation for the text domain of this program.
#include <libintl.h>
#include <locale.h>

#define _(msgid) gettext(msgid)
// Marks a text for the catalogue where it is stored untranslated (tables).
#define N_(msgid) msgid
