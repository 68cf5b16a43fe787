#pragma once
// Creating a directory with its missing ancestors and an exact mode, owner
// and group.

#include <stdbool.h>
#include <sys/types.h>

struct savewd;

// Create DIR (and, when MAKE_ANCESTOR is not null, its missing ancestors)
// and give it MODE's bits within MODE_BITS, OWNER and GROUP (-1: keep).
// ANNOUNCE, if not null, is called once after DIR itself is made.  With
// PRESERVE_EXISTING an existing DIR is accepted as it is.  True on success
// (also when a child took over the work); false after a message.  DIR must
// be writable.
bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *dir, char const *component, void *options),
                      void *options, mode_t mode, void (*announce)(char const *dir, void *options),
                      mode_t mode_bits, uid_t owner, gid_t group, bool preserve_existing);
