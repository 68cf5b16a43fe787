#include "xmalloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "error.h"
#include "exitfail.h"
#include "gettext.h"

void xalloc_die(void) {
  error(exit_failure, 0, "%s", _("memory exhausted"));
  // Only reached if exit_failure was set to 0.
  abort();
}

namespace {

void new_handler_die() {
  xalloc_die();
}

// Every program and test linking this module gets the handler before main.
struct new_handler_installer {
  new_handler_installer() { xalloc_install_new_handler(); }
} install_at_startup;

bool oversized(size_t n, size_t s) {
  return s != 0 && n > SIZE_MAX / s;
}

}  // namespace

void xalloc_install_new_handler(void) {
  std::set_new_handler(new_handler_die);
}

void *xmalloc(size_t n) {
  void *p = malloc(n);
  if (p == nullptr && n != 0) xalloc_die();
  return p;
}

void *xzalloc(size_t n) {
  void *p = xmalloc(n);
  if (p != nullptr) memset(p, 0, n);
  return p;
}

void *xcalloc(size_t n, size_t s) {
  void *p = calloc(n, s);
  if (p == nullptr) xalloc_die();
  return p;
}

void *xrealloc(void *p, size_t n) {
  if (n == 0 && p != nullptr) {
    free(p);
    return nullptr;
  }
  p = realloc(p, n);
  if (p == nullptr && n != 0) xalloc_die();
  return p;
}

void *xnmalloc(size_t n, size_t s) {
  if (oversized(n, s)) xalloc_die();
  return xmalloc(n * s);
}

void *xnrealloc(void *p, size_t n, size_t s) {
  if (oversized(n, s)) xalloc_die();
  return xrealloc(p, n * s);
}

void *x2nrealloc(void *p, size_t *pn, size_t s) {
  size_t n = *pn;
  if (p == nullptr) {
    if (n == 0) {
      // Start with a 64-byte array; small enough to waste little, large
      // enough to avoid a string of tiny reallocations.
      n = 64 / s;
      n += !n;
    } else if (oversized(n, s)) {
      xalloc_die();
    }
  } else {
    // Grow by half: amortised linear cost, and n * s cannot overflow below
    // this bound.
    if (SIZE_MAX / 3 * 2 / s <= n) xalloc_die();
    n += (n + 1) / 2;
  }
  *pn = n;
  return xrealloc(p, n * s);
}

void *x2realloc(void *p, size_t *pn) {
  return x2nrealloc(p, pn, 1);
}

char *xcharalloc(size_t n) {
  return static_cast<char *>(xmalloc(n));
}

void *xmemdup(const void *p, size_t n) {
  void *q = xmalloc(n);
  if (n != 0) memcpy(q, p, n);
  return q;
}

char *xstrdup(const char *s) {
  return static_cast<char *>(xmemdup(s, strlen(s) + 1));
}
