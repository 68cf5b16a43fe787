#include "yesno.h"

#include <stdio.h>
#include <stdlib.h>

#include "locale-ready.h"
#include "xmalloc.h"

bool yesno(void) {
  size_t allocated = 64;
  size_t len = 0;
  char *response = static_cast<char *>(xmalloc(allocated));

  int c;
  while ((c = getchar()) != EOF) {
    if (len + 1 >= allocated) response = static_cast<char *>(x2realloc(response, &allocated));
    response[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }

  bool yes = false;
  if (len > 0) {
    // The last character is the newline, or the last one before the end
    // of input; either way it is not part of the answer.
    response[len - 1] = '\0';
    // The answers the locale accepts.
    locale_ready();
    yes = rpmatch(response) > 0;
  }
  free(response);
  return yes;
}
