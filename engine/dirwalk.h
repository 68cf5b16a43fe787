#pragma once
// Reaching a directory once, component by component, so that nobody who may
// write a directory on the way can redirect what is done after: every
// component is opened relative to its parent's descriptor without following
// a symbolic link, and a link is followed only when the shared-directory rule
// allows it.  Names of any length and depth work; none is resolved twice.
//
// A directory is shared when a user other than the running user and root
// owns it or may write it (group or other write permission).  A symbolic
// link met in a shared directory is followed only when it belongs to the
// running user or root; links in directories that only we can write are
// followed as the system would follow them.
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

// What a walk is asked to do, and how it failed.
struct dirwalk {
  // Settings, read by the walk.
  bool make = false;        // create missing components with mkdirat
  mode_t make_mode = 0755;  // ... with this mode
  // Called after each directory the walk made, with the name given to the
  // walk and the length of its part up to and including that directory.
  void (*announce)(const char *name, size_t len, void *arg) = nullptr;
  void *arg = nullptr;

  // Results of a failed walk (the walk returned -1).
  int err = 0;            // errno of the failure
  size_t failed_len = 0;  // the name's first FAILED_LEN bytes end at the component that failed
  bool refused = false;   // that component is a link the shared-directory rule refuses
  bool made_any = false;  // the walk made at least one directory (also on success)
};

// Whether a directory of status SB is shared (see above).
bool dir_is_shared(const struct stat *sb);

// Whether a symbolic link of status LINK_SB in a directory of status DIR_SB
// may be followed: always in an unshared directory, in a shared one only when
// the running user or root owns the link.
bool link_may_be_followed(const struct stat *dir_sb, const struct stat *link_sb);

// Open the directory NAME (every component of it) relative to START
// (AT_FDCWD or a directory descriptor; an absolute NAME starts at "/").
// The result is an O_PATH descriptor of the directory (usable as the
// directory of the *at calls; reopen "." for reading or flushing), or -1 with
// errno and W's results set.  A directory the walk made is accepted only when
// it is still one, owned by the running user, with no permission beyond
// make_mode.
int dirwalk_open(int start, const char *name, struct dirwalk *w);

// As dirwalk_open, for the directory that holds NAME's last component (the
// text after the last run of slashes that is followed by something else,
// trailing slashes included; "." for a name without a slash).  *LAST gets the
// offset of that component in NAME.  The last component itself is not
// looked at.
int dirwalk_open_parent(int start, const char *name, size_t *last, struct dirwalk *w);

// Open the entry COMPONENT (one name) of the directory DIRFD as a directory,
// never following a symbolic link: an O_PATH descriptor, or -1 with errno
// (ENOTDIR for anything but a directory, ELOOP for a symbolic link).
int open_dir_nofollow(int dirfd, const char *component);

// Report a link that the walk refused, naming NAME's first LEN bytes:
// "not following symbolic link %s in a shared directory" (status 0).
void report_refused_link(const char *name, size_t len);

// Flush the directory open on DIRFD (an O_PATH descriptor will do) to
// storage.  0, or -1 with errno.
int sync_dir(int dirfd);
