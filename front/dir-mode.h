#pragma once
// Directory mode and the creation of leading directories.

#include <stdbool.h>
#include <sys/types.h>

struct cp_options;
struct savewd;
struct run_settings;

// Directory-mode action for one operand: EXIT_SUCCESS or EXIT_FAILURE.
// OPTIONS is the run's struct cp_options.
int process_dir(char *dir, struct savewd *wd, void *options);

// Create one leading directory COMPONENT with mode 0755 and announce DIR.
// The directory walk hands it a COMPONENT that reaches the parent through
// the parent's descriptor, so no working directory matters.  mkdir's
// result: 0, or -1 with errno.
int make_ancestor(char const *dir, char const *component, void *options);

// Under verbose, print "creating directory DIR" on standard output.
void announce_mkdir(char const *dir, void *options);

// Create the missing leading directories of TO, then put FROM in place as
// TO.  True on success; false after a message.  TO must be writable.
bool plaze_file_in_file_parents(char const *from, char *to, struct cp_options *x);

// plaze_file_in_file_parents as the run calls it, with its settings RS.
bool put_file_parents(char const *from, char const *to, struct run_settings const *rs,
                      struct cp_options const *x);

// plaze_file_in_file_parents for FROM's last component in TO_DIR: TO_DIR
// and its missing leading directories are made as leading directories.
bool plaze_file_in_dir_parents(char const *from, char const *to_dir, struct cp_options *x);
