#pragma once
// Reaching a directory once, component by component, so that nobody who may
// write a directory on the way can redirect what is done after: every
// component is opened relative to its parent's descriptor without following
// a symbolic link, and a link is followed only when the shared-directory rule
// allows it.  Names of any length and depth work; none is resolved twice.
//
// A directory is shared when a user other than the running user and root
// owns it or may write it (group or other write permission).  Links in
// directories that only we can write are followed as the system would
// follow them.  In a shared directory a symbolic link is followed only when
// it belongs to the running user or root, has no other name (a hard link of
// root's link elsewhere is not root's choice of this name), and nobody else
// may have put it there: where others may rename entries (a shared
// directory without the sticky bit, or one that another user owns), every
// entry may be one that was renamed in from elsewhere, root's own links
// included, so no link there is followed.
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

// How a making walk makes a directory.  The default (no record) is mkdirat
// itself; a run that is to change nothing passes a record whose MAKE only
// answers what mkdirat would meet, and the walk then goes on by name below
// the directories that would be made, where nothing on disk can stand in
// the way.
struct dirwalk_effects {
  // Make COMP with MODE in the directory that BELOW (components joined by
  // slashes) names below the existing directory AT; BELOW is empty for AT
  // itself.  0 when made, 1 when this run has made it before (a later
  // operand meets what an earlier one would have made), -1 with errno.
  int (*make)(int at, const char *below, const char *comp, mode_t mode, void *arg);
  void *arg;
};

// What a walk is asked to do, and how it failed.
struct dirwalk {
  // Settings, read by the walk.
  bool make = false;        // create missing components with mkdirat
  mode_t make_mode = 0755;  // ... with this mode
  // Called after each directory the walk made, with the name given to the
  // walk and the length of its part up to and including that directory.
  void (*announce)(const char *name, size_t len, void *arg) = nullptr;
  void *arg = nullptr;
  // How to make a missing component (null: mkdirat).
  const struct dirwalk_effects *effects = nullptr;

  // Results of a walk with EFFECTS that succeeded: the directory reached
  // would be made, below the directory whose descriptor was returned.
  bool to_be_made = false;

  // Results of a failed walk (the walk returned -1).
  int err = 0;            // errno of the failure
  size_t failed_len = 0;  // the name's first FAILED_LEN bytes end at the component that failed
  bool refused = false;   // that component is a link the shared-directory rule refuses
  bool made_any = false;  // the walk made at least one directory (also on success)
};

// Whether a directory of status SB is shared (see above).
bool dir_is_shared(const struct stat *sb);

// Whether users other than the running user and root may rename or replace
// any entry of a directory of status SB: its owner, when that is another
// user, and everyone who may write it when it lacks the sticky bit.  No
// existing entry of such a directory is taken to be what was named.
bool dir_entries_movable(const struct stat *sb);

// Whether a symbolic link of status LINK_SB in a directory of status DIR_SB
// may be followed: always in an unshared directory; in a shared one only
// when its entries are not movable (above) and the link has one name and
// belongs to the running user or root.
bool link_may_be_followed(const struct stat *dir_sb, const struct stat *link_sb);

// Whether this run may change an existing directory (not one it made) owned
// by DIR_UID, in the directory of status PARENT_SB: its owner or group
// (OWNER_CHANGES) or its mode (MODE_CHANGES).  In a shared directory,
// another user's directory keeps its owner and group (that user could have
// put it there a moment ago), and where others may rename entries only a
// directory of the user who controls the parent may be changed: any other
// may have been renamed in from elsewhere.  False after a message naming
// NAME.
bool existing_dir_may_change(const struct stat *parent_sb, uid_t dir_uid, bool owner_changes,
                             bool mode_changes, const char *name);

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

// Open the file NAME (relative to START, as dirwalk_open) as something that
// is not ours, with FLAGS (O_RDONLY, say): every directory on the way is
// walked as above, and the file itself is opened without following a
// symbolic link unless FOLLOW is set and the shared-directory rule allows
// that link, whose text is then resolved the same way from the link's
// directory.  The open never gives the process a controlling terminal and
// never waits (O_NONBLOCK stays set: clear it once fstat has shown the file
// that was examined); the descriptor is above 2 and close-on-exec.  -1 with
// errno and W's results set (W->refused for a refused link, W->failed_len
// then ending at that link in NAME).  With O_PATH in FLAGS the file is only
// found, not opened for any use (a device is not touched).
int dirwalk_open_file(int start, const char *name, int flags, bool follow, struct dirwalk *w);

// Open the entry COMPONENT (one name) of the directory DIRFD as a directory,
// never following a symbolic link: an O_PATH descriptor, or -1 with errno
// (ENOTDIR for anything but a directory, ELOOP for a symbolic link).
int open_dir_nofollow(int dirfd, const char *component);

// Report a link that the walk refused, naming NAME's first LEN bytes:
// "not following symbolic link %s in a shared directory" (status 0).
void report_refused_link(const char *name, size_t len);

// Report why the walk W to NAME failed: the link it refused, or else
// FORMAT (translated, one %s for NAME) with W's error (status 0).
void report_walk_failure(const struct dirwalk *w, const char *name, const char *format);

// Flush the directory open on DIRFD (an O_PATH descriptor will do) to
// storage.  0, or -1 with errno.
int sync_dir(int dirfd);
