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
