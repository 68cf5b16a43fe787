#pragma once
// A saved working directory: lets a walk that changes directory go back to
// where it started, or, when the start cannot be reopened, do the work in a
// child process.

#include <stdbool.h>

struct savewd {
  enum {
    INITIAL_STATE = 0,        // nothing saved; still in the starting directory
    FD_STATE = 1,             // start held open as val.fd; still there
    FD_POST_CHDIR_STATE = 2,  // start held open as val.fd; moved away
    FORKING_STATE = 3,        // start not openable; moves happen in a child
    ERROR_STATE = 4,          // saving failed with val.errnum; moves are final
    FINAL_STATE = 5           // no more saving
  } state;

  union {
    int fd;      // FD states
    int errnum;  // ERROR_STATE
    int child;   // FORKING_STATE: -1 none, 0 in the child, >0 child pid
  } val;
};

// Options of savewd_chdir.
enum {
  CHDIR_OPT_NO_FOLLOW = 1,      // just created: refuse a final symlink on open
  CHDIR_OPT_MUST_READ = 2,      // EACCES on open is a failure, not a fallback
  CHDIR_OPT_SKIP_IF_OPENED = 4  // if opened, do not move; caller uses the fd
};

// Start a record in INITIAL_STATE.
void savewd_init(struct savewd *wd);

// The saved errno in ERROR_STATE, else 0.
int savewd_errno(const struct savewd *wd);

// Save the starting directory if not yet done.  True means this process is
// the parent and a child now does the work.
bool savewd_save(struct savewd *wd);

// Move into DIR (or only open it, see the options).  0 on success, -1 with
// errno, -2 when this process has handed the work to a child.  With
// OPEN_RESULT, receives DIR's descriptor (or -1) and the open's errno; the
// caller then owns the descriptor.
int savewd_chdir(struct savewd *wd, const char *dir, int options, int open_result[2]);

// Go back to the starting directory.  0, -1 with errno, or the exit status of
// the child that did the work.  In the child itself, ends it with STATUS.
int savewd_restore(struct savewd *wd, int status);

// Release the saved directory; the record becomes FINAL_STATE.
void savewd_finish(struct savewd *wd);

// True in the parent while a child is doing the work.
bool savewd_delegating(const struct savewd *wd);

// Run ACT on each of the N_FILES names in FILE in order, each relative name
// starting from the starting directory.  Returns the largest status seen.
// Once the starting directory is lost, ACT sees the record in ERROR_STATE
// for every later name, the last one included.
int savewd_process_files(int n_files, char **file, int (*act)(char *, struct savewd *, void *),
                         void *options);
