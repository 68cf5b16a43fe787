#pragma once
// Front-end routines for compare mode, stripping and directory creation.

#include <stdbool.h>
#include <sys/types.h>

struct cp_options;
struct savewd;

// True when SRC_NAME must be copied to DEST_NAME; false when the destination
// already has the contents and attributes the copy would give it.  Any doubt
// (unreadable, special file, special mode bit, read error) means true.
bool need_copy(char const *src_name, char const *dest_name, struct cp_options const *x);

// True when the open files A_FD and B_FD yield the same bytes up to A_FD's
// end; false at the first differing block (or a read error).
bool have_same_content(int a_fd, int b_fd);

// True when INPUT has a bit beyond the file type and the 0777 permissions.
bool extra_mode(mode_t input);

// Run the strip program on NAME and wait for it.  True when it exited with
// status 0; false after a message.
bool strip(char const *name);

// Directory-mode action for one operand: EXIT_SUCCESS or EXIT_FAILURE.
// OPTIONS is the run's struct cp_options.
int process_dir(char *dir, struct savewd *wd, void *options);

// Create one leading directory COMPONENT (relative to the current directory)
// with mode 0755 and announce DIR.  mkdir's result: 0, or -1 with errno.
int make_ancestor(char const *dir, char const *component, void *options);

// Under verbose, print "creating directory DIR" on standard output.
void announce_mkdir(char const *dir, void *options);

// Create the missing leading directories of TO, then put FROM in place as
// TO.  True on success; false after a message.  TO must be writable.
bool plaze_file_in_file_parents(char const *from, char *to, struct cp_options *x);
