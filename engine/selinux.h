#pragma once
// The front end's security-context routines, on top of the security-module layer
// (platform/se-layer.h).

#include <sys/types.h>

// Gives FILE (not following a final symbolic link) the policy's default
// context, when the facility is active (selinux_enabled).  Failures other
// than ENOTSUP are warned about; none changes the exit status.
void setdefaultfilecon(char const *file);

// Makes the next file that the process creates at PATH with the file type
// of MODE get the policy's default context for it.  0 on success, -1 with
// errno on failure (ENODATA when the policy assigns no context).
int defaultcon(char const *path, mode_t mode);

// Gives the existing file PATH (a final symbolic link not followed) its
// default context: the policy's for its path and type, or with PRESERVE the
// process's current file-creation context (as set from a source file).
// With RECURSE, also everything below a directory PATH.  True on success,
// false with errno on failure (ENODATA: no context to give).
bool restorecon(char const *path, bool recurse, bool preserve);

// True when ERR is ENOTSUP or ENODATA: a context step that fails so is not
// worth a diagnostic.
bool ignorable_ctx_err(int err);
