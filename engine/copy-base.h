// What every part of the copy engine shares: the option record and its
// enumerations, the record's defaults and rules, the run-wide tables and
// names, the cached umask, and the verbose line.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "backupfile.h"

struct hash_table;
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

// Where the bytes that pass through the engine's buffers are shown, for a
// caller that sums them: COPIED gets a copy's data from the start of the
// source, COMPARED the data of a comparison that read both files.  A copy or
// comparison that moves or skips bytes another way shows fewer bytes than
// the file has.
struct data_tap {
  void (*copied)(void *arg, const void *buf, size_t size);
  void (*compared)(void *arg, const void *buf, size_t size);
  void *arg;
};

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
  const struct data_tap *data_tap;  // null: nobody looks at the data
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

// The process's file-creation mask, read once and cached.
mode_t cached_umask(void);

// Whether a source symbolic link is followed for this name.
bool should_dereference(const struct cp_options *x, bool command_line_arg);

// Print "SRC -> DST" and, when BACKUP_DST_NAME is not null, " (backup: ...)"
// on standard output, then a newline.
void emit_verbose(const char *src, const char *dst, const char *backup_dst_name);

// Whether SB is the same inode as one of the directories of ANCESTORS.
bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors);

// Give X a new, empty set of destinations made by this run (left null if it
// cannot be created, which turns off the checks that use it).
void dest_info_init(struct cp_options *x);

// The same for the set of sources named by the caller.
void src_info_init(struct cp_options *x);
