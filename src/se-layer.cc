// The security-module layer: libselinux when the build has it, else stubs
// that fail with ENOTSUP.  Everything goes through one table of operations
// so that tests can stand in for a kernel that runs the module.

#include "se-layer.h"

#include <errno.h>
#include <stddef.h>

#include "config.h"

#if HAVE_LIBSELINUX
#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>
// The library's functions have the same names as this layer's (which have
// C++ linkage), so its declarations are kept in a namespace of their own.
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

// The library works on any kernel, but on one without the module its
// answers (a leftover label in an extended attribute, an error of its own)
// mean nothing; the facility is then treated as absent.
bool active(void) {
  return libselinux::is_selinux_enabled() > 0;
}

int real_is_selinux_enabled(void) {
  return active() ? 1 : 0;
}

int real_setfscreatecon(char const *con) {
  return active() ? libselinux::setfscreatecon(con) : unsupported();
}

int real_getfscreatecon(security_context_t *con) {
  return active() ? libselinux::getfscreatecon(con) : unsupported();
}

int real_getfilecon(char const *path, security_context_t *con) {
  return active() ? libselinux::getfilecon(path, con) : unsupported();
}

int real_lgetfilecon(char const *path, security_context_t *con) {
  return active() ? libselinux::lgetfilecon(path, con) : unsupported();
}

int real_lsetfilecon(char const *path, char const *con) {
  return active() ? libselinux::lsetfilecon(path, con) : unsupported();
}

// The file-context labelling handle, opened on first use and kept: loading
// the policy's path specifications is the expensive part of a lookup.
libselinux::selabel_handle *label_handle(void) {
  static libselinux::selabel_handle *handle;
  if (!handle) handle = libselinux::selabel_open(SELABEL_CTX_FILE, nullptr, 0);
  return handle;
}

int real_matchpathcon(char const *path, mode_t mode, security_context_t *con) {
  if (!active()) return unsupported();
  libselinux::selabel_handle *handle = label_handle();
  if (!handle) return -1;
  return libselinux::selabel_lookup(handle, con, path, mode);
}

void real_freecon(security_context_t con) {
  libselinux::freecon(con);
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
