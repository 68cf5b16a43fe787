#pragma once
// Staged replacement: a new file is made complete where nobody else can reach
// it and only then given the destination's name, by one rename (or, for a
// name that does not exist yet, one link).  Until that instant the
// destination is the complete old file; after it, the complete new one.  A
// backup gets the old file by a hard link made just before the switch, so the
// name is never missing.
//
// Where the staged file lives: a file for a fresh name is made without a name
// (O_TMPFILE) in the destination's directory and linked to its name at the
// switch; any other is made inside a private directory (mode 0700, ours) that
// the run keeps in the destination's directory until it ends.  So neither a
// new owner given to the file nor anyone else can open it before the switch,
// and a run killed outright leaves no usable copy: at most that private
// directory, which the next run that stages into the same directory removes
// (each private directory is locked while its run lives).
//
// Calling sequence for one destination:
//   s = stage_new()
//   stage_resolve(s, name)           reach the destination's directory (or stage_use_dir)
//   stage_set_fresh, stage_set_backup, stage_set_sync
//                                    what the switch will meet
//   stage_create(s, mode)            make the file, open on stage_fd(s)
//   ...write and set attributes through stage_fd(s); stage_expose and
//      stage_take_back around the strip program...
//   stage_commit(s) or stage_discard(s)
//                                    put it in place, or drop it
//   stage_release(s)                 drop whatever is still staged; free S
// From stage_create until stage_commit or stage_discard the record is live:
// a signal that ends the run, and any exit (a fatal error, memory exhausted,
// a plain return from main), removes what it staged and leaves the
// destination as it was.  Any number of records may be live at once, each
// committed or discarded on its own.
#include <stdbool.h>
#include <sys/stat.h>
#include <sys/types.h>

// One file on its way to its name.  Opaque: only the routines below read or
// change it.
struct staged_file;

// A new record with nothing resolved or staged.  Never null (memory
// exhausted ends the run).
struct staged_file *stage_new(void);

// Resolve DST_NAME's directory into S unless a directory was given with
// stage_use_dir.  False with stage_dir_errno(S) set (and errno the same);
// a link refused by the shared-directory rule has been reported already and
// sets errno to EPERM.
bool stage_resolve(struct staged_file *s, const char *dst_name);

// Use the directory DIR_FD for DST_NAME, whose last component starts at
// DST_NAME + LAST; S closes DIR_FD at its release when OWNED, otherwise the
// caller keeps it open for as long as S lives.  S keeps its own copy of
// the name, here and in stage_resolve.
void stage_use_dir(struct staged_file *s, int dir_fd, const char *dst_name, size_t last,
                   bool owned);

// The destination's directory (-1 when it could not be reached), why it
// could not be (0 when it was), its last component, its name as given.
int stage_dir(const struct staged_file *s);
int stage_dir_errno(const struct staged_file *s);
const char *stage_base(const struct staged_file *s);
const char *stage_dst_name(const struct staged_file *s);

// FRESH: the destination did not exist when examined, so the file can be
// linked straight to its name.  SYNC: flush the file before the switch and
// the directory after it.
void stage_set_fresh(struct staged_file *s, bool fresh);
void stage_set_sync(struct staged_file *s, bool sync);

// The backup to make at the switch: BACKUP (a heap string, now owned by S;
// null for none), numbered or simple.  stage_backup gives it back (null:
// none); the switch may change it to the next free number.
void stage_set_backup(struct staged_file *s, char *backup, bool numbered);
const char *stage_backup(const struct staged_file *s);

// Create the staged file, private to its owner (mode MODE & 0700), for S's
// destination.  The descriptor (also stage_fd(S)), or -1 with errno.
int stage_create(struct staged_file *s, mode_t mode);

// The staged file's descriptor, open for writing; -1 when nothing is staged.
int stage_fd(const struct staged_file *s);

// The staged file's identity, as the caller learnt it from stage_fd(S)
// (set) or as recorded (get; zeros when never set).
void stage_set_identity(struct staged_file *s, dev_t dev, ino_t ino);
void stage_identity(const struct staged_file *s, dev_t *dev, ino_t *ino);

// Give the strip program a name for the staged file that nobody else can
// redirect: a private directory beside the destination, holding the file
// under the destination's last component.  Writes "/proc/self/fd/N/BASE"
// into PATH (SIZE bytes) and returns the descriptor N, to be inherited by
// the strip program; -1 with errno.
int stage_expose(struct staged_file *s, char *path, size_t size);

// After the strip program: take the file now under the exposed name as the
// staged file, if it is a regular file of ours with no other name.  0, or -1
// with errno (ENOENT: the strip program removed it; EPERM: not acceptable).
int stage_take_back(struct staged_file *s);

// The switch: flush (with sync), close the staged file, make the backup,
// rename the file over the destination, flush the directory (with sync).
// True on success; false after a diagnostic, with the destination and any
// earlier backup as they were and nothing staged left.
bool stage_commit(struct staged_file *s);

// Tell the signal clean-up about the strip program's process (0: none), which
// is stopped before the private directory is removed.
void stage_note_child(pid_t child);

// Remove whatever is staged (file, staging name, strip directory) and close
// its descriptor, leaving the destination untouched.
void stage_discard(struct staged_file *s);

// stage_discard, then close the directory (when S owns it) and free the
// backup name and S itself.  A null S is ignored.
void stage_release(struct staged_file *s);

// Remove the run's private directories that no live record needs.  Runs at
// exit by itself; callers that stage in a process which goes on (tests) may
// call it earlier.
void stage_finish(void);

// In a child about to run another program: put back the signal dispositions
// that staging changed (an ignored SIGXFSZ would otherwise be inherited).
void stage_restore_signals(void);
