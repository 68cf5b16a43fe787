// The per-file pipeline (copy, strip, times, owner, group, mode), owner and
// group resolution, and the target-directory test.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;
struct effects;
struct run_settings;

// Fill X with the front end's fixed copy configuration.
void cp_option_init(struct cp_options *x);

// Put FROM in place as TO: copy, strip, times, owner, group, mode.
// True on success; false after a diagnostic.
bool plaze_file_in_file(const char *from, const char *to, const struct cp_options *x);

// plaze_file_in_file for a TO whose directory is already open on DIR_FD (the
// caller keeps it), TO's last component starting at offset LAST.
bool plaze_file_in_file_at(const char *from, const char *to, int dir_fd, size_t last,
                           const struct cp_options *x);

// Put FROM in place inside TO_DIR under FROM's last component.
// True on success; false after a diagnostic.
bool plaze_file_in_dir(const char *from, const char *to_dir, const struct cp_options *x);

// plaze_file_in_file and plaze_file_in_dir as the run calls them: with its
// settings RS and its effects FX (the real run's or the dry run's).  The
// target directory is reached once for all operands.
bool put_file_in_file(const char *from, const char *to, const struct run_settings *rs,
                      const struct cp_options *x, const struct effects *fx);
bool put_file_in_dir(const char *from, const char *to_dir, const struct run_settings *rs,
                     const struct cp_options *x, const struct effects *fx);

// put_file_in_file for a TO whose directory is already open on DIR_FD (the
// caller keeps it), TO's last component starting at offset LAST.
bool put_file_in_file_at(const char *from, const char *to, int dir_fd, size_t last,
                         const struct run_settings *rs, const struct cp_options *x,
                         const struct effects *fx);

// Compare-mode test, then the copy engine. True when TO is in place (copied or
// already matching); false after a diagnostic.
bool copy_file(const char *from, const char *to, const struct cp_options *x);

// Apply owner and group, then mode, then the default security context to NAME,
// never through a symbolic link. True when owner, group and mode were all set.
bool change_attributes(const char *name);

// Give DEST the access and modification times of SRC_SB, never through a
// symbolic link. True on success; false after a diagnostic.
bool change_timestamps(const struct stat *src_sb, const char *dest);

// Resolve owner_name and group_name into owner_id and group_id; an unknown
// owner or group ends the program with status 1.
void get_ids(void);

// Whether FILE, the last operand, names an existing directory. Ends the
// program when FILE cannot be examined or looks like a directory but is not.
bool target_directory_operand(const char *file);
