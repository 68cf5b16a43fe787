// The front end's settings: written while the command line is read,
// read-only afterwards, and read by the front end only.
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
