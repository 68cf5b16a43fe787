#pragma once
// The security-module (SELinux) operations this program uses, in one thin
// layer.  Built without the library, or with the facility inactive, every
// operation but is_selinux_enabled and freecon fails with errno ENOTSUP.
//
// A security context is a NUL-terminated text handed out by the layer and
// given back with freecon.

#include <sys/types.h>

typedef char *security_context_t;

// Positive when the running kernel has the security module enabled, else 0.
int is_selinux_enabled(void);

// Files the process creates from now on get context CON (null: the default).
// 0 on success, negative with errno on failure.
int setfscreatecon(char const *con);

// The process's file-creation context in *CON (null when it is the
// default).  0 on success, negative with errno on failure.
int getfscreatecon(security_context_t *con);

// The context of what PATH designates, symbolic links followed, in *CON.
// The context's length (>= 0) on success, -1 with errno on failure.
int getfilecon(char const *path, security_context_t *con);

// As getfilecon, but of PATH itself (a final symbolic link not followed).
int lgetfilecon(char const *path, security_context_t *con);

// Sets the context of PATH itself.  0 on success, negative with errno.
int lsetfilecon(char const *path, char const *con);

// The policy's default context for PATH and the file type of MODE in *CON;
// the text "<<none>>" means no context is assigned.  0 on success, non-zero
// with errno on failure.
int matchpathcon(char const *path, mode_t mode, security_context_t *con);

// Releases a context obtained from the operations above; null is ignored.
void freecon(security_context_t con);

// The operations behind the functions above.  The real table is in force
// unless a test installs another one.
struct se_layer_ops {
  int (*is_selinux_enabled)(void);
  int (*setfscreatecon)(char const *con);
  int (*getfscreatecon)(security_context_t *con);
  int (*getfilecon)(char const *path, security_context_t *con);
  int (*lgetfilecon)(char const *path, security_context_t *con);
  int (*lsetfilecon)(char const *path, char const *con);
  int (*matchpathcon)(char const *path, mode_t mode, security_context_t *con);
  void (*freecon)(security_context_t con);
};

// The table of the build: libselinux, or the ENOTSUP stubs.
struct se_layer_ops const *se_layer_real_ops(void);

// Installs OPS (null: the real table) and returns the previous table.
// For tests only; OPS must outlive its use.
struct se_layer_ops const *se_layer_set_ops(struct se_layer_ops const *ops);
