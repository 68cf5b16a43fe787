// The copy engine's modes beyond the plain file copy: moving, recursive
// directory copies, hard and symbolic links, special files, prompting.
// copy_internal (copy.cc) decides when each branch is taken; the routines
// here do the branch's work. A false result that means failure has
// already been reported through error().
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;
struct dir_list;

// In move mode (asserted): true when the existing destination DST_NAME,
// of status DST_SB, is to be left alone (I_ALWAYS_NO, or a question that
// was not answered yes).
bool abandon_move(const struct cp_options *x, const char *dst_name, const struct stat *dst_sb);

// Ask on standard error, without a newline, whether DST_NAME may be
// replaced; the question names the mode it would override when the
// destination is not writable.
void overwrite_prompt(const char *dst_name, const struct stat *dst_sb);

// True when the process may write FILE (status mode MODE) without
// overriding its permissions; a symbolic link always counts as writable.
bool writable_destination(const char *file, mode_t mode);

// A move: try to rename SRC_NAME onto DST_NAME. Returns 1 when the call is
// finished (renamed, or a move into a subdirectory of itself, which sets
// *COPY_INTO_SELF), -1 after a reported failure (the caller returns false
// without clean-up), and 0 when the rename crossed devices: the old
// destination is gone, *NEW_DST is set and the caller copies instead.
// DST_BACKUP is the backup made in this call, or null.
int move_by_rename(const char *src_name, const char *dst_name, const struct stat *src_sb,
                   const struct cp_options *x, bool command_line_arg, const char *dst_backup,
                   bool *new_dst, bool *copy_into_self, bool *rename_succeeded);

// Instead of a copy, make DST_NAME a symbolic link whose text is SRC_NAME. A
// relative SRC_NAME is only linked into the current directory. False after
// a reported failure.
bool make_symlink_to_source(const char *src_name, const char *dst_name);

// Re-create the FIFO, device or socket described by SRC_SB at
// DST_NAME, without OMITTED_PERMISSIONS. False after a reported failure.
bool copy_special_file(const char *dst_name, const struct stat *src_sb, mode_t omitted_permissions);

// Re-create the symbolic link SRC_NAME (status SRC_SB) at
// DST_NAME with the same text, and its owner when preserve_ownership.
// With update, an existing identical link at DST_NAME (status DST_SB, used
// only when NEW_DST is false) counts as done. False after a reported
// failure.
bool copy_symlink(const char *src_name, const char *dst_name, const struct stat *src_sb,
                  bool new_dst, const struct stat *dst_sb, const struct cp_options *x);
