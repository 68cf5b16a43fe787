#pragma once
// Unpredictable names for files that a run keeps private until it renames them.
#include <stddef.h>

// Write PREFIX followed by eight random letters or digits into BUF (SIZE
// bytes).  Never fails: without the kernel's random source the clock, the
// process and a counter are mixed instead.
void random_name(char *buf, size_t size, const char *prefix);
