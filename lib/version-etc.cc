#include "version-etc.h"

#include "gettext.h"

namespace {

const int COPYRIGHT_YEAR = 2026;

// The most names version_etc_va takes from its argument list.
const size_t MAX_AUTHORS = 10;

}  // namespace

// "(C)" is passed in translated; the rest of the line is a fixed name.
const char version_etc_copyright[] = "Copyright %s %d The plaze developers";

void version_etc_arn(FILE *stream, const char *command_name, const char *package,
                     const char *version, const char *const *authors, size_t n_authors) {
  version_etc_note(stream, command_name, package, version, authors, n_authors, nullptr);
}

void version_etc_note(FILE *stream, const char *command_name, const char *package,
                      const char *version, const char *const *authors, size_t n_authors,
                      const char *note) {
  locale_ready();
  if (command_name)
    fprintf(stream, "%s (%s) %s\n", command_name, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);

  // TRANSLATORS: the copyright sign; use the symbol itself where the
  // character set has it.
  fprintf(stream, version_etc_copyright, _("(C)"), COPYRIGHT_YEAR);
  fputs("\n", stream);

  fputs(_("License MIT: <https://opensource.org/license/mit>.\n"
          "Permission is granted to use, copy, modify and distribute this software\n"
          "under the terms of that licence.\n"
          "It is provided \"as is\", without warranty of any kind.\n"
          "\n"),
        stream);
  if (note) {
    fputs(note, stream);
    fputs("\n", stream);
  }

  // Each count gets its own message so that translators can word the list.
  switch (n_authors) {
    case 0:
      // The caller must name somebody; print no author line rather than guess.
      break;
    case 1:
      // TRANSLATORS: %s is a person's or a group's name.
      fprintf(stream, _("Written by %s.\n"), authors[0]);
      break;
    case 2:
      fprintf(stream, _("Written by %s and %s.\n"), authors[0], authors[1]);
      break;
    case 3:
      fprintf(stream, _("Written by %s, %s, and %s.\n"), authors[0], authors[1], authors[2]);
      break;
    case 4:
      fprintf(stream, _("Written by %s, %s, %s,\nand %s.\n"), authors[0], authors[1], authors[2],
              authors[3]);
      break;
    default:
      fprintf(stream, _("Written by %s, %s, %s,\n%s, and others.\n"), authors[0], authors[1],
              authors[2], authors[3]);
      break;
  }
}

void version_etc_ar(FILE *stream, const char *command_name, const char *package,
                    const char *version, const char *const *authors) {
  size_t n_authors = 0;
  while (authors[n_authors]) n_authors++;
  version_etc_arn(stream, command_name, package, version, authors, n_authors);
}

void version_etc_va(FILE *stream, const char *command_name, const char *package,
                    const char *version, va_list authors) {
  const char *names[MAX_AUTHORS];
  size_t n_authors = 0;
  while (n_authors < MAX_AUTHORS) {
    const char *name = va_arg(authors, const char *);
    if (!name) break;
    names[n_authors++] = name;
  }
  version_etc_arn(stream, command_name, package, version, names, n_authors);
}

void version_etc(FILE *stream, const char *command_name, const char *package, const char *version,
                 ...) {
  va_list authors;
  va_start(authors, version);
  version_etc_va(stream, command_name, package, version, authors);
  va_end(authors);
}
