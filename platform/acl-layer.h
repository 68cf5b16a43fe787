#pragma once
// A file's access control lists as plain entries, over the platform's POSIX ACL library,
// so that nothing else includes it.  DESC is used when not -1, else NAME.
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

// Reads the file's lists: its access list and, for a directory, its default
// list (entries marked DEF_*).  Without ENTRIES, their number; with them, up
// to ROOM entries and their number (-1 with ENOSPC when they do not fit).  0
// when the lists say no more than the mode bits.  -1 with errno on failure;
// a file system without lists fails with ENOTSUP (or ENOSYS).
int acl_read_entries(const char *name, int desc, int room, aclent_t *entries);

// Replaces the file's lists by the COUNT entries: the DEF_* ones make a
// directory's default list, which is removed when there are none.  IS_DIR:
// 1 or 0 when the caller knows whether the file is a directory, -1 to find
// out.  0, or -1 with errno as acl_read_entries (EINVAL: default entries for
// a file that is not a directory, or an unknown entry type).
int acl_write_entries(const char *name, int desc, int count, aclent_t const *entries, int is_dir);

// Whether the file open on DESC stores an access list of its own: 1, 0, or
// -1 with errno (ENOTSUP or ENOSYS where the file system keeps no lists).
// One look at the file's attributes; the list itself is not read.
int acl_access_stored(int desc);

// Whether the directory open on DIR_FD (a descriptor for paths only will
// do) has a default list, which new files made in it inherit: 1, 0, or -1
// with errno as acl_access_stored.
int acl_default_stored(int dir_fd);

// Whether the file's lists say more than its mode bits: 1, 0, or -1 with
// errno as acl_read_entries.
int acl_extended(const char *name, int desc);
