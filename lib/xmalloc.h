#pragma once
// Allocation that never returns a null pointer for a non-zero request: memory
// exhaustion ends the program with "memory exhausted" and status exit_failure.
#include <stddef.h>

// Reports "memory exhausted" and ends the process. Never returns.
[[noreturn]] void xalloc_die(void);

// Installs a C++ new-handler that calls xalloc_die, so a failing operator new
// ends the same way. Also done automatically at start-up; calling it again is harmless.
void xalloc_install_new_handler(void);

// malloc(n); null only when n is 0.
void *xmalloc(size_t n);
// malloc(n) of a zero-filled block; null only when n is 0.
void *xzalloc(size_t n);
// calloc(n, s); dies when the result is null.
void *xcalloc(size_t n, size_t s);
// realloc(p, n); with n 0 and p non-null frees p and returns null.
void *xrealloc(void *p, size_t n);
// Array of n elements of size s; dies when n * s overflows.
void *xnmalloc(size_t n, size_t s);
// Resizes p to n elements of size s; dies when n * s overflows.
void *xnrealloc(void *p, size_t n, size_t s);
// Grows the array p of *pn elements of size s by about half (to 64 bytes' worth
// when p is null and *pn is 0); stores the new count in *pn.
void *x2nrealloc(void *p, size_t *pn, size_t s);
// x2nrealloc(p, pn, 1).
void *x2realloc(void *p, size_t *pn);
// Character buffer of n bytes.
char *xcharalloc(size_t n);
// New copy of the n bytes at p.
void *xmemdup(const void *p, size_t n);
// New copy of the string s.
char *xstrdup(const char *s);
