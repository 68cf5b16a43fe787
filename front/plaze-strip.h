// Running the strip program on a file put in place.
#pragma once

#include <stdbool.h>

// Run the strip program on NAME and wait for it.  True when it exited with
// status 0; false after a message.
bool strip(char const *name);
