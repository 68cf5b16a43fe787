// Compare mode: whether a destination already is what a copy would make it.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

struct cp_options;
struct run_settings;

// True when SRC_NAME must be copied to DEST_NAME; false when the destination
// already has the contents and attributes the copy would give it.  Any doubt
// (unreadable, special file, special mode bit, read error) means true.
bool need_copy(char const *src_name, char const *dest_name, struct cp_options const *x);

// need_copy for the destination DEST_BASE of the directory DIR_FD (AT_FDCWD:
// the working directory), never resolving the directory's name again: the
// source is found under the shared-directory rule and both files are then
// read, and their contexts compared, through their descriptors; DEST_NAME
// names the destination for the access-list layer.  The mode, owner and
// group asked for come from RS.
bool need_copy_at(char const *src_name, int dir_fd, char const *dest_base, char const *dest_name,
                  struct run_settings const *rs, struct cp_options const *x);

// True when the open files A_FD and B_FD yield the same bytes up to A_FD's
// end; false at the first differing block (or a read error).
bool have_same_content(int a_fd, int b_fd);

// True when INPUT has a bit beyond the file type and the 0777 permissions.
bool extra_mode(mode_t input);
