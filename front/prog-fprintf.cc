// Program-prefixed progress lines.

#include "prog-fprintf.h"

#include <stdarg.h>

#include "error.h"
#include "locale-ready.h"

// Calls locale_ready() before writing, then builds the line from several writes to the same
// stream.
void prog_fprintf(FILE *fp, char const *fmt, ...) {
  va_list ap;
  locale_ready();
  fputs(program_name, fp);
  fputs(": ", fp);
  va_start(ap, fmt);
  vfprintf(fp, fmt, ap);
  va_end(ap);
  fputc('\n', fp);
}
