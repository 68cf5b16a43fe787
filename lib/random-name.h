#pragma once
// Unpredictable names for files and directories that a run keeps private.
#include <stddef.h>

// Write PREFIX followed by eight random letters or digits into BUF (SIZE
// bytes).  Never fails: without the kernel's random source the clock, the
// process and a counter are mixed instead.
void random_name(char *buf, size_t size, const char *prefix);

// Make something under a fresh random name: MAKE(NAME, ARG) returns 0 when it
// made NAME, or -1 with errno, and EEXIST (the name is taken) makes another
// name be tried, up to 100 of them.  0 with the name in BUF, or -1 with
// errno and BUF empty.
int make_random_name(char *buf, size_t size, const char *prefix,
                     int (*make)(const char *name, void *arg), void *arg);
