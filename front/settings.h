// The front end's settings.  The run reads them from one record that
// plaze_main builds once the command line is checked and never changes; the
// globals below are the front end's view of the same values for the
// routines whose interface carries no record (they are written while the
// command line is read).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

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

// Everything the run was asked for, fixed before the first operand.
struct run_settings {
  mode_t mode;             // permission bits of every file put in place
  mode_t dir_mode;         // mode of directories named in directory mode
  mode_t dir_mode_bits;    // bits that the -m expression affects
  uid_t owner_id;          // (uid_t) -1: owner left unchanged
  gid_t group_id;          // (gid_t) -1: group left unchanged
  const char *owner_name;  // -o argument, or null
  const char *group_name;  // -g argument, or null
  const char *strip_program;
  bool copy_only_if_needed;  // -C
  bool strip_files;          // -s
  bool sync_files;           // --sync
  bool dir_arg;              // -d
  bool dry_run;              // -n
  bool verbose;              // -v
  int selinux_enabled;
  bool use_default_selinux_context;
};

// The record of the values the globals hold now; DRY_RUN and VERBOSE as given.
struct run_settings settings_from_globals(bool dry_run, bool verbose);
