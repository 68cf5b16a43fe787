// The front end's settings, with the values a run starts from.
#include "settings.h"

// Gives each global its starting value and copies them all into a run_settings record on request;
// the record is a snapshot, so a global changed later does not reach it.
int selinux_enabled = 0;
bool use_default_selinux_context = true;
// Adds up to 0755: 0700 + 0040 + 0010 + 0004 + 0001.
mode_t mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
mode_t dir_mode_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
const char *strip_program = "strip";
bool copy_only_if_needed = false;
bool strip_files = false;
bool sync_files = false;
bool dir_arg = false;
char *owner_name = nullptr;
char *group_name = nullptr;
// Zero cannot mark "unset" here, since it is root's ID.
uid_t owner_id = (uid_t)-1;
gid_t group_id = (gid_t)-1;

struct run_settings settings_from_globals(bool dry_run, bool verbose) {
  struct run_settings rs;
  rs.mode = mode;
  rs.dir_mode = dir_mode;
  rs.dir_mode_bits = dir_mode_bits;
  // Names are not resolved here, so get_ids must already have run for these to match them.
  rs.owner_id = owner_id;
  rs.group_id = group_id;
  // Only the pointer is copied, so the string must outlive the record.
  rs.owner_name = owner_name;
  rs.group_name = group_name;
  rs.strip_program = strip_program;
  rs.copy_only_if_needed = copy_only_if_needed;
  rs.strip_files = strip_files;
  rs.sync_files = sync_files;
  rs.dir_arg = dir_arg;
  rs.dry_run = dry_run;
  rs.verbose = verbose;
  rs.selinux_enabled = selinux_enabled;
  rs.use_default_selinux_context = use_default_selinux_context;
  return rs;
}
