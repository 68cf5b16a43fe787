// The copy engine's entry points: copying one name, and the same-file and
// hard-link steps of that copy.  The option record is in copy-base.h.
#pragma once

#include <sys/types.h>
#include <sys/stat.h>

#include "copy-base.h"

struct staged_file;

// Copy SRC_NAME to DST_NAME.  True when copied or when nothing had to be
// done; false after a diagnostic.  *COPY_INTO_SELF is always written;
// *RENAME_SUCCEEDED (may be null) only in move mode.
bool copy(const char *src_name, const char *dst_name, bool nonexistent_dst,
          const struct cp_options *options, bool *copy_into_self, bool *rename_succeeded);

// copy for the destination-replacing configuration (unlink_dest_before_opening,
// no move, link, recursion, update or question): a regular file is left
// staged in STAGE (see stage.h), complete with its data and the permissions
// X asks for, and STAGE's owner puts it in place with stage_commit or drops
// it; nothing is staged when there was nothing to copy.  STAGE's directory
// may be resolved by the caller beforehand.  Same result as copy; after a
// failure nothing is staged and the destination is as it was.
bool copy_staged(const char *src_name, const char *dst_name, const struct cp_options *x,
                 bool *copy_into_self, struct staged_file *stage);

// After STAGE has taken the name DST_NAME (stage_commit): record it among the
// destinations this run made (X->dest_info), so that a later operand does
// not replace it.  copy_staged leaves that to the caller, which alone knows
// whether the file got its name.
void record_staged(const struct cp_options *x, const char *dst_name,
                   const struct staged_file *stage);

// What copy_staged has decided when it comes to make the staged file.
struct staged_make {
  const char *src_name;
  const char *dst_name;
  const struct cp_options *x;
  mode_t dst_mode;             // permission bits the file is made with
  mode_t omitted_permissions;  // bits withheld until the owner is set
  bool *new_dst;
  const struct stat *src_sb;
  const struct stat *dst_sb;  // the destination as found; null when there was none
  struct staged_file *stage;  // the backup name, if any, is already in it
};

// The maker of a staged file: true when the file is made (or, for a maker
// that changes nothing, would be); false after a diagnostic.
typedef bool (*staged_maker)(const struct staged_make *m, void *arg);

// The maker a real run uses: copy_reg_staged.
bool make_staged_copy(const struct staged_make *m, void *arg);

// copy_staged with the staged file made by MAKE (called with ARG) instead of
// make_staged_copy: every check and choice before it is the same, so a maker
// that only checks what the creation would meet tells what copy_staged would
// do.  Same result as copy_staged.
bool copy_staged_with(const char *src_name, const char *dst_name, const struct cp_options *x,
                      bool *copy_into_self, struct staged_file *stage, staged_maker make,
                      void *arg);

// Copy one name (a command-line name or an entry of a copied directory).
// True when copied or when nothing had to be done; false after a diagnostic.
bool copy_internal(const char *src_name, const char *dst_name, bool new_dst, dev_t device,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded);

// Make DST_NAME a hard link to SRC_NAME; with REPLACE an existing DST_NAME
// is removed and the link retried.  False after a diagnostic.
bool create_hard_link(const char *src_name, const char *dst_name, bool replace, bool verbose,
                      bool dereference);

// Whether copying SRC_NAME onto the existing DST_NAME is safe (false: it
// would destroy the source).  Sets *RETURN_NOW when the caller is to stop
// with success and *UNLINK_SRC when a move is to remove the source instead.
// Reports nothing.
bool same_file_ok(const char *src_name, const struct stat *src_sb, const char *dst_name,
                  const struct stat *dst_sb, const struct cp_options *x, bool *return_now,
                  bool *unlink_src);

// Copy every entry of the directory SRC_NAME_IN into the directory
// DST_NAME_IN by recursing into copy_internal. True when every entry was
// copied; a copy into itself sets *COPY_INTO_SELF and stops the walk.
bool copy_dir(const char *src_name_in, const char *dst_name_in, bool new_dst,
              const struct stat *src_sb, struct dir_list *ancestors, const struct cp_options *x,
              bool *first_dir_created_per_command_line_arg, bool *copy_into_self);

// A source directory: make the destination directory and copy the contents.
// *DST_SB is the existing destination's status when NEW_DST is false and
// receives the new directory's status when one is made. Sets
// *OMITTED_PERMISSIONS to 0 when merging into an existing directory, may
// set *DST_MODE and *RESTORE_DST_MODE, and stores the contents' result in
// *DELAYED_OK. False after a reported failure: the caller cleans up.
bool copy_directory(const char *src_name, const char *dst_name, bool new_dst,
                    const struct stat *src_sb, struct stat *dst_sb, dev_t device,
                    struct dir_list *ancestors, const struct cp_options *x, mode_t dst_mode_bits,
                    mode_t *omitted_permissions, mode_t *dst_mode, bool *restore_dst_mode,
                    bool *delayed_ok, bool *first_dir_created_per_command_line_arg,
                    bool *copy_into_self);
