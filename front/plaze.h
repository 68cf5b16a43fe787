// Front-end settings and the per-file pipeline of plaze.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;

// Settings written while the command line is read, read-only afterwards.
extern int selinux_enabled;               // the security-context facility is active
extern bool use_default_selinux_context;  // give each file its default context
extern mode_t mode;                       // permission bits of every file put in place
extern mode_t dir_mode;                   // mode of directories named in directory mode
extern mode_t dir_mode_bits;              // bits that the -m expression affects
extern const char *strip_program;         // program run on each copy with -s
extern bool copy_only_if_needed;          // -C
extern bool strip_files;                  // -s
extern bool sync_files;                   // --sync: flush each file and its directory
extern bool dir_arg;                      // -d
extern char *owner_name;                  // -o argument, or null
extern char *group_name;                  // -g argument, or null
extern uid_t owner_id;                    // (uid_t) -1: owner left unchanged
extern gid_t group_id;                    // (gid_t) -1: group left unchanged

// The whole run: read the command line, check it, handle every operand, and
// exit with status 0 when all succeeded, 1 otherwise. Never returns.
[[noreturn]] void plaze_main(int argc, char **argv);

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

// Print the help (STATUS 0, standard output) or the hint to try --help
// (standard error), then exit with STATUS. Never returns.
[[noreturn]] void usage(int status);

// Pieces of the help text.
void emit_try_help(void);
void emit_mandatory_arg_note(void);
void emit_ancillary_info(void);
