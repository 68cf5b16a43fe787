// Running the strip program on a file put in place, and the one way every
// outside program is started.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

struct staged_file;

// The caller's file-creation mask, saved when the run sets its own to 0;
// outside programs get it back, so that the files they make are as private
// as the caller made them.
extern mode_t caller_umask;

// How an outside program ended.
struct outside_status {
  int wait_status = 0;  // as waitpid gives it, when ran
  int exec_errno = 0;   // not 0: the program could not be started (and did not run)
};

// Run ARGV (ARGV[0] looked up in PATH) and wait for it.  The program gets
// the caller's umask, the standard streams and, of our descriptors, only
// KEEP_FD (unless -1).  With EXPOSED not null its standard error is passed
// on with every EXPOSED replaced by SHOWN.  0 with *RESULT filled; -1 with
// errno when it could not be forked, -2 with errno when the wait failed.
int run_outside_program(char *const argv[], int keep_fd, const char *exposed, const char *shown,
                        struct outside_status *result);

// Run the strip program on NAME and wait for it.  True when it exited with
// status 0; false after a message.
bool strip(char const *name);

// Run the strip program on the staged file S, given a name in a private
// directory that nobody else can redirect (and that does not begin with "-"),
// then take the file the program leaves there as the staged file.  Other
// files the program makes there are dropped with the directory.  True when
// the program exited with status 0 and left a regular file of ours; false
// after a message naming TO.  The program's own messages name TO in place
// of the private path.
bool strip_staged(struct staged_file *s, const char *to);
