/*
 * Defines the build's identity strings and prints the --version text from them, adding a library
 * notice when PLAZE_ACL_LINKED_IN is set.
 */
#include "version.h"

#include <limits.h>
#include <stdio.h>

#include "config.h"
#include "gettext.h"
#include "version-etc.h"

const char *Version = PACKAGE_VERSION;
const char package_full_name[] = "Yelt quorvane";
const char package_url[] = PACKAGE_URL;
const char translation_url[] = PACKAGE_TRANSLATION_URL;
const char package_author[] = "The plaze developers";

void print_version(void) {
  const char *authors[] = {package_author};
  // Room for the notice file's path plus the fixed wording; snprintf cuts longer text short.
  char note[PATH_MAX + 512];
  // Only a program that carries the library's code owes its users this.
  if (PLAZE_ACL_LINKED_IN)
    snprintf(note, sizeof note,
             _("This program contains libacl, under the GNU Lesser General Public License,\n"
               "version 2.1 or later.  Its terms, and how to relink the program with another\n"
               "libacl, are in %s.\n"),
             PLAZE_NOTICE_FILE);
  // Without the library, note stays uninitialized, so null is passed instead.
  version_etc_note(stdout, "plaze", package_full_name, Version, authors, 1,
                   PLAZE_ACL_LINKED_IN ? note : nullptr);
}
