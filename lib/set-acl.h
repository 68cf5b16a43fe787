#pragma once
// Permission modes that take access control lists into account.
#include <stdbool.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "acl-layer.h"

// Gives the file (DESC if not -1, else NAME) exactly the permissions MODE, replacing any
// ACL by the minimal one the mode implies; falls back to a plain mode change where ACLs
// are unsupported. Returns 0, or -1 with errno. Reports nothing.
int qset_acl(const char *name, int desc, mode_t mode);

// qset_acl that reports "setting permissions for %s" on failure. Same result.
int set_acl(const char *name, int desc, mode_t mode);

// set_acl for a file whose status SB the caller has already read, so that it
// is not read again; the status must be of the file's type, and show every
// set-user-ID, set-group-ID and sticky bit the file may have now. Same result
// and report.
int set_acl_of(const char *name, int desc, mode_t mode, const struct stat *sb);

// Gives the destination the source's ACL and MODE (just MODE if the source has no ACL).
// Returns 0; -2 when the source's ACL cannot be read; -1 when the destination cannot be
// given it; errno set on failure. Reports nothing.
int qcopy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
              mode_t mode);

// qcopy_acl that reports the failure (source name alone on -2, "preserving permissions
// for %s" on -1). Same result.
int copy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
             mode_t mode);

// True when one of the COUNT entries is other than owner, owning group, mask or other.
bool acl_nontrivial(int count, const aclent_t *entries);

// 1 if NAME (status SB) has a non-trivial ACL, 0 if not (or ACLs are unsupported),
// -1 with errno on error. A symbolic link has none.
int file_has_acl(const char *name, const struct stat *sb);

// fchmod(DESC, MODE) when DESC is not -1, else chmod(NAME, MODE). 0, or -1 with errno.
int chmod_or_fchmod(const char *name, int desc, mode_t mode);

// True when the process may write any file whatever its permissions (effective user 0).
// Decided on the first call and kept for the life of the process.
bool can_write_any_file(void);
