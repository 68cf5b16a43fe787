// The copy engine: its option record and its entry points.
#pragma once

#include <sys/types.h>
#include <sys/stat.h>

#include "backupfile.h"

struct hash_table;
struct staged_file;
typedef struct hash_table Hash_table;

enum Dereference_symlink : int {
  DEREF_UNDEFINED = 1,
  DEREF_NEVER,
  DEREF_COMMAND_LINE_ARGUMENTS,
  DEREF_ALWAYS
};

enum Interactive : int { I_ALWAYS_YES = 1, I_ALWAYS_NO, I_ASK_USER, I_UNSPECIFIED };

enum Sparse_type : int { SPARSE_UNUSED, SPARSE_NEVER, SPARSE_AUTO, SPARSE_ALWAYS };

enum Reflink_type : int { REFLINK_NEVER, REFLINK_AUTO, REFLINK_ALWAYS };

// Everything the engine needs to know about one run; read-only to the engine.
struct cp_options {
  enum backup_type backup_type;
  enum Dereference_symlink dereference;
  enum Interactive interactive;
  enum Sparse_type sparse_mode;
  mode_t mode;
  bool copy_as_regular;
  bool unlink_dest_before_opening;
  bool unlink_dest_after_failed_open;
  bool hard_link;
  bool move_mode;
  bool chown_privileges;
  bool owner_privileges;
  bool one_file_system;
  bool preserve_ownership;
  bool preserve_mode;
  bool preserve_timestamps;
  bool explicit_no_preserve_mode;
  bool set_security_context;
  bool preserve_links;
  bool data_copy_required;
  bool require_preserve;
  bool preserve_security_context;
  bool require_preserve_context;
  bool preserve_xattr;
  bool require_preserve_xattr;
  bool reduce_diagnostics;
  bool recursive;
  bool set_mode;
  bool symbolic_link;
  bool update;
  bool verbose;
  bool stdin_tty;
  bool open_dangling_dest_symlink;
  enum Reflink_type reflink_mode;
  Hash_table *dest_info;
  Hash_table *src_info;
};

// One directory being copied in a recursive copy, innermost first; each node
// lives in the frame of the call that copies that directory.
struct dir_list {
  struct dir_list *parent;
  ino_t ino;
  dev_t dev;
};

// Source and destination names of the latest call of copy; the messages
// about copying a directory into itself name these.
extern const char *top_level_src_name;
extern const char *top_level_dst_name;

// Zero every field, then set the two privilege flags from whether the
// effective user is root.  Callers must still set dereference,
// interactive and sparse_mode.
void cp_options_default(struct cp_options *x);

// Assert the record's consistency rules; returns true (a violation aborts).
bool valid_options(const struct cp_options *co);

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

// The process's file-creation mask, read once and cached.
mode_t cached_umask(void);

// Copy one name (a command-line name or an entry of a copied directory).
// True when copied or when nothing had to be done; false after a diagnostic.
bool copy_internal(const char *src_name, const char *dst_name, bool new_dst, dev_t device,
                   struct dir_list *ancestors, const struct cp_options *x, bool command_line_arg,
                   bool *first_dir_created_per_command_line_arg, bool *copy_into_self,
                   bool *rename_succeeded);

// Whether a source symbolic link is followed for this name.
bool should_dereference(const struct cp_options *x, bool command_line_arg);

// Print "SRC -> DST" and, when BACKUP_DST_NAME is not null, " (backup: ...)"
// on standard output, then a newline.
void emit_verbose(const char *src, const char *dst, const char *backup_dst_name);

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

// Whether SB is the same inode as one of the directories of ANCESTORS.
bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors);

// Give X a new, empty set of destinations made by this run (left null if it
// cannot be created, which turns off the checks that use it).
void dest_info_init(struct cp_options *x);

// The same for the set of sources named by the caller.
void src_info_init(struct cp_options *x);
