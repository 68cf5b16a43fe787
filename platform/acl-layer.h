#pragma once
// The three classic ACL commands mapped onto the platform's POSIX ACL library, so that
// nothing else includes it. DESC is used when not -1, else NAME.
#include <sys/types.h>

// ACL entry types, values as the classic ACL interface numbers them.
enum {
  USER_OBJ = 0x01,
  USER = 0x02,
  GROUP_OBJ = 0x04,
  GROUP = 0x08,
  CLASS_OBJ = 0x10,
  OTHER_OBJ = 0x20,
  DEF_USER_OBJ = 0x10000 | USER_OBJ,
  DEF_USER = 0x10000 | USER,
  DEF_GROUP_OBJ = 0x10000 | GROUP_OBJ,
  DEF_GROUP = 0x10000 | GROUP,
  DEF_CLASS_OBJ = 0x10000 | CLASS_OBJ,
  DEF_OTHER_OBJ = 0x10000 | OTHER_OBJ
};

typedef unsigned short o_mode_t;

// One ACL entry: type, the user or group it names (0 for the object entries), rwx bits.
typedef struct acl {
  int a_type;
  uid_t a_id;
  o_mode_t a_perm;
} aclent_t;

enum {
  GETACL = 1,    // read up to COUNT entries: number read, or -1 (ENOSPC: buffer too small)
  SETACL = 2,    // replace the whole access ACL by COUNT entries: 0, or -1
  GETACLCNT = 3  // number of entries: count, or -1
};

// Runs CMD on the access ACL of the file. Results as listed above, -1 with errno on
// failure; a file system without ACLs fails with ENOTSUP (or ENOSYS).
int acl_command(const char *name, int desc, int cmd, int count, aclent_t *entries);

struct stat;
// SETACL for a file whose status SB the caller has just read (saves reading it
// again): 0, or -1 with errno as acl_command.
int acl_set_entries_of(const char *name, int desc, int count, aclent_t const *entries,
                       struct stat const *sb);
