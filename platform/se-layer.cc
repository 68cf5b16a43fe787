// The security-module layer: libselinux when the build has it, else stubs
// that fail with ENOTSUP.  Everything goes through one table of operations
// so that tests can stand in for a kernel that runs the module.

#include "se-layer.h"

#include <errno.h>
#include <stddef.h>

#include "config.h"
#include "dl-symbol.h"

#if HAVE_LIBSELINUX
#include <dlfcn.h>
#include <linux/magic.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>
// The library's functions have the same names as this layer's (which have
// C++ linkage), so its declarations are kept in a namespace of their own.
// Only its types and constants are used from them: the library itself is
// loaded at run time.
namespace libselinux {
#include <selinux/label.h>
#include <selinux/selinux.h>
}  // namespace libselinux
#endif

namespace {

int unsupported(void) {
  errno = ENOTSUP;
  return -1;
}

#if HAVE_LIBSELINUX

// Whether the kernel may run the module: its file system is mounted at one
// of the usual places, or at least known to the kernel.  The library finds
// its mount point the same way and, without one, reports the module
// disabled; so where this is false the library is not even loaded, which
// spares every run on such a system the loading of two shared libraries.
bool kernel_may_have_module(void) {
  // The library also reports the module disabled, whatever the kernel runs,
  // when the system has no configuration file for it; that takes one look,
  // where the mount points and the kernel's file system list take seven
  // system calls.
  if (access("/etc/selinux/config", F_OK) != 0) return false;

  struct statfs sfs;
  static char const *const mount_points[] = {"/sys/fs/selinux", "/selinux"};
  for (char const *dir : mount_points)
    if (statfs(dir, &sfs) == 0 && (uint32_t)sfs.f_type == (uint32_t)SELINUX_MAGIC) return true;

  // Read through stdio, as the library itself reads it.
  FILE *f = fopen("/proc/filesystems", "re");
  if (!f) return true;  // cannot tell: let the library decide
  bool found = false;
  char line[256];
  while (!found && fgets(line, sizeof line, f)) {
    // Lines are "nodev\tNAME\n" or "\tNAME\n".
    char const *tab = strrchr(line, '\t');
    found = strcmp(tab ? tab + 1 : line, "selinuxfs\n") == 0;
  }
  bool failed = ferror(f);
  fclose(f);
  return found || failed;
}

// The library's entry points, found once on first use; all null when the
// kernel lacks the module or the library cannot be loaded.
struct library {
  decltype(&libselinux::is_selinux_enabled) is_selinux_enabled;
  decltype(&libselinux::setfscreatecon) setfscreatecon;
  decltype(&libselinux::getfscreatecon) getfscreatecon;
  decltype(&libselinux::getfilecon) getfilecon;
  decltype(&libselinux::lgetfilecon) lgetfilecon;
  decltype(&libselinux::lsetfilecon) lsetfilecon;
  decltype(&libselinux::freecon) freecon;
  decltype(&libselinux::selabel_open) selabel_open;
  decltype(&libselinux::selabel_lookup) selabel_lookup;
};

library const *load(void) {
  static library lib;
  static bool tried;
  if (tried) return lib.is_selinux_enabled ? &lib : nullptr;
  tried = true;
  if (!kernel_may_have_module()) return nullptr;
  // Never unloaded: contexts it hands out are freed through it later.
  void *h = dlopen("libselinux.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  library l;
  if (!(dl_symbol(h, "is_selinux_enabled", &l.is_selinux_enabled) &&
        dl_symbol(h, "setfscreatecon", &l.setfscreatecon) &&
        dl_symbol(h, "getfscreatecon", &l.getfscreatecon) &&
        dl_symbol(h, "getfilecon", &l.getfilecon) && dl_symbol(h, "lgetfilecon", &l.lgetfilecon) &&
        dl_symbol(h, "lsetfilecon", &l.lsetfilecon) && dl_symbol(h, "freecon", &l.freecon) &&
        dl_symbol(h, "selabel_open", &l.selabel_open) &&
        dl_symbol(h, "selabel_lookup", &l.selabel_lookup))) {
    // No context can have come from a library that is not used.
    dlclose(h);
    return nullptr;
  }
  lib = l;
  return &lib;
}

// The library works on any kernel, but on one without the module its
// answers (a leftover label in an extended attribute, an error of its own)
// mean nothing; the facility is then treated as absent.  Null when absent.
library const *active(void) {
  library const *lib = load();
  return lib && lib->is_selinux_enabled() > 0 ? lib : nullptr;
}

int real_is_selinux_enabled(void) {
  return active() ? 1 : 0;
}

int real_setfscreatecon(char const *con) {
  library const *lib = active();
  return lib ? lib->setfscreatecon(con) : unsupported();
}

int real_getfscreatecon(security_context_t *con) {
  library const *lib = active();
  return lib ? lib->getfscreatecon(con) : unsupported();
}

int real_getfilecon(char const *path, security_context_t *con) {
  library const *lib = active();
  return lib ? lib->getfilecon(path, con) : unsupported();
}

int real_lgetfilecon(char const *path, security_context_t *con) {
  library const *lib = active();
  return lib ? lib->lgetfilecon(path, con) : unsupported();
}

int real_lsetfilecon(char const *path, char const *con) {
  library const *lib = active();
  return lib ? lib->lsetfilecon(path, con) : unsupported();
}

// The file-context labelling handle, opened on first use and kept: loading
// the policy's path specifications is the expensive part of a lookup.
libselinux::selabel_handle *label_handle(library const *lib) {
  static libselinux::selabel_handle *handle;
  if (!handle) handle = lib->selabel_open(SELABEL_CTX_FILE, nullptr, 0);
  return handle;
}

int real_matchpathcon(char const *path, mode_t mode, security_context_t *con) {
  library const *lib = active();
  if (!lib) return unsupported();
  libselinux::selabel_handle *handle = label_handle(lib);
  if (!handle) return -1;
  return lib->selabel_lookup(handle, con, path, mode);
}

// A context can only have come from a loaded library.
void real_freecon(security_context_t con) {
  library const *lib = load();
  if (lib) lib->freecon(con);
}

#else

int real_is_selinux_enabled(void) {
  return 0;
}

int real_setfscreatecon(char const *) {
  return unsupported();
}

int real_getfscreatecon(security_context_t *) {
  return unsupported();
}

int real_getfilecon(char const *, security_context_t *) {
  return unsupported();
}

int real_lgetfilecon(char const *, security_context_t *) {
  return unsupported();
}

int real_lsetfilecon(char const *, char const *) {
  return unsupported();
}

int real_matchpathcon(char const *, mode_t, security_context_t *) {
  return unsupported();
}

void real_freecon(security_context_t) {}

#endif

struct se_layer_ops const real_ops = {
    real_is_selinux_enabled, real_setfscreatecon, real_getfscreatecon, real_getfilecon,
    real_lgetfilecon,        real_lsetfilecon,    real_matchpathcon,   real_freecon,
};

struct se_layer_ops const *ops = &real_ops;

}  // namespace

struct se_layer_ops const *se_layer_real_ops(void) {
  return &real_ops;
}

struct se_layer_ops const *se_layer_set_ops(struct se_layer_ops const *new_ops) {
  struct se_layer_ops const *old = ops;
  ops = new_ops ? new_ops : &real_ops;
  return old;
}

int is_selinux_enabled(void) {
  return ops->is_selinux_enabled();
}

int setfscreatecon(char const *con) {
  return ops->setfscreatecon(con);
}

int getfscreatecon(security_context_t *con) {
  return ops->getfscreatecon(con);
}

int getfilecon(char const *path, security_context_t *con) {
  return ops->getfilecon(path, con);
}

int lgetfilecon(char const *path, security_context_t *con) {
  return ops->lgetfilecon(path, con);
}

int lsetfilecon(char const *path, char const *con) {
  return ops->lsetfilecon(path, con);
}

int matchpathcon(char const *path, mode_t mode, security_context_t *con) {
  return ops->matchpathcon(path, mode, con);
}

void freecon(security_context_t con) {
  if (con) ops->freecon(con);
}
