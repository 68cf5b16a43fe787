// The parts of the C++ runtime that the program replaces.  Nothing here
// throws: allocation failure ends the program as xmalloc does, and the
// containers' error paths never reach the exception machinery, which would
// otherwise be linked in whole and slow every start of the program.
// Linked into the program only (tests and sanitizer builds keep the
// runtime's own).
#include <stddef.h>
#include <stdlib.h>

#include "xmalloc.h"

void *operator new(size_t n) {
  return xmalloc(n ? n : 1);
}
void *operator new[](size_t n) {
  return xmalloc(n ? n : 1);
}
void operator delete(void *p) noexcept {
  free(p);
}
void operator delete(void *p, size_t) noexcept {
  free(p);
}
void operator delete[](void *p) noexcept {
  free(p);
}
void operator delete[](void *p, size_t) noexcept {
  free(p);
}

namespace std {
// A size beyond what can be allocated.
[[noreturn]] void __throw_bad_alloc() {
  xalloc_die();
}
[[noreturn]] void __throw_bad_array_new_length() {
  xalloc_die();
}
[[noreturn]] void __throw_length_error(const char *) {
  xalloc_die();
}
// A misuse of a container: a fault of the program itself.
[[noreturn]] void __throw_logic_error(const char *) {
  abort();
}
[[noreturn]] void __throw_out_of_range_fmt(const char *, ...) {
  abort();
}
}  // namespace std

// Function-local statics are initialised on first use under a guard.  The
// runtime's own guard would throw on a recursive initialisation, which links
// in the exception machinery and its emergency pool, allocated at every
// start; the program has one thread, so a flag does.  A recursive
// initialisation is a fault of the program itself.
namespace {
// The guard's first byte: initialised; its second: initialisation running.
unsigned char *guard_bytes(long long *g) {
  return reinterpret_cast<unsigned char *>(g);
}
}  // namespace

extern "C" int __cxa_guard_acquire(long long *g) {
  unsigned char *b = guard_bytes(g);
  if (b[0]) return 0;
  if (b[1]) abort();
  b[1] = 1;
  return 1;
}

extern "C" void __cxa_guard_release(long long *g) {
  unsigned char *b = guard_bytes(g);
  b[0] = 1;
  b[1] = 0;
}

extern "C" void __cxa_guard_abort(long long *g) {
  guard_bytes(g)[1] = 0;
}
