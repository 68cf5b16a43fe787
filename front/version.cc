#include "version.h"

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
  version_etc(stdout, "plaze", package_full_name, Version, package_author, nullptr);
  // Only a program that carries the library's code owes its users this.
  if (PLAZE_ACL_LINKED_IN)
    printf(_("\nThis program contains libacl, under the GNU Lesser General Public License,\n"
             "version 2.1 or later.  Its terms, and how to relink the program with another\n"
             "libacl, are in %s.\n"),
           PLAZE_NOTICE_FILE);
}
