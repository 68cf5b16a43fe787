#include "version.h"

#include "config.h"

const char *Version = PACKAGE_VERSION;
const char package_full_name[] = "Yelt quorvane";
const char package_url[] = "https://plaze.example.org/";
const char translation_url[] = "https://plaze.example.org/translations/";
const char package_author[] = "The plaze developers";
