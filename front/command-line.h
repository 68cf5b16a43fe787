// The command: plaze_main, and everything the front end offers its callers.
#pragma once

#include "compare.h"
#include "dir-mode.h"
#include "put-file.h"
#include "strip.h"
#include "settings.h"
#include "usage.h"

// The whole run: read the command line, check it, handle every operand, and
// exit with status 0 when all succeeded, 1 otherwise. Never returns.
[[noreturn]] void plaze_main(int argc, char **argv);
