#pragma once
// Giving a destination its owner, mode, times, extended attributes and security context.
#include <stdbool.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

struct cp_options;

// Gives DST_NAME (through DEST_DESC unless it is -1) the owner and group of SRC_SB, first
// narrowing the permissions of an existing destination (DST_SB, used when !NEW_DST).
// 1: set; 0: not set but acceptable (drop the special mode bits); -1: the copy must fail.
int set_owner(const struct cp_options *x, const char *dst_name, int dest_desc,
              const struct stat *src_sb, bool new_dst, const struct stat *dst_sb);

// True when errno is EPERM or EINVAL and the process lacks chown privileges.
bool chown_failure_ok(const struct cp_options *x);

// True when errno is EPERM or EINVAL and the process lacks owner privileges.
bool owner_failure_ok(const struct cp_options *x);

// chmod_or_fchmod with the descriptor first (any negative DESC: by NAME). 0, or -1 with errno.
int fchmod_or_lchmod(int desc, const char *name, mode_t mode);

// Gives the destination the source's author; nothing to do on this system.
void set_author(const char *dst_name, int dest_desc, const struct stat *src_sb);

// Copies extended attributes; unsupported here, so always true and does nothing.
bool copy_attr(const char *src_path, int src_fd, const char *dst_path, int dst_fd,
               const struct cp_options *x);

// Sets the access and modification times of the symbolic link FILE itself. 0, or -1 with
// errno; a system that cannot set a link's times (ENOSYS) counts as success.
int utimens_symlink(const char *file, const struct timespec *timespec);

// ignorable_ctx_err under the name the attribute steps use.
bool errno_unsupported(int err);

// Before DST_NAME is created: sets the security context for the process's next creation
// (the source's, or the default for DST_NAME with MODE). False: the copy must fail.
bool set_process_security_ctx(const char *src_name, const char *dst_name, mode_t mode, bool new_dst,
                              const struct cp_options *x);

// Gives the existing DST_NAME its default security context. False after a failure.
bool set_file_security_ctx(const char *dst_name, bool process_local, bool recurse,
                           const struct cp_options *x);

// Resets the process's file-creation context to the default; failure ends the program.
void restore_default_fscreatecon_or_die(void);
