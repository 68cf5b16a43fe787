// Looking up the functions of a library loaded on demand.
#pragma once
#include <dlfcn.h>

// Set *F to the function NAME of the library HANDLE; false when it has none.
template <typename F>
bool dl_symbol(void *handle, const char *name, F *f) {
  *f = reinterpret_cast<F>(dlsym(handle, name));
  return *f != nullptr;
}
