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
// switch; any other is made inside a private directory (mode 0700, ours,
// locked while the run lives) that the run keeps in the destination's
// directory until it ends, or in the caller's own (stage_set_home).  So neither a
// new owner given to the file nor anyone else can open it before the switch,
// and a run killed outright leaves no usable copy: at most such a private
// directory, which the next run that stages into that directory removes.
//
// Calling sequence for one destination:
//   staged_file s;                 nothing resolved or staged
//   stage_resolve(&s, name)        reach the destination's directory (or
//                                  stage_use_dir)
//   stage_set_fresh, stage_set_backup, stage_set_sync
//                                  what the switch will meet
//   stage_create(&s, mode)         make the file, open on stage_fd(&s)
//   ...write and set attributes through stage_fd(&s); stage_expose and
//      stage_take_back around an outside program...
//   stage_commit(s), stage_hand_over(s, ...) or stage_discard(s)
//                                  put it in place, give it up, or drop it
//   stage_release(s)               drop whatever is still staged, close, free
// From stage_create until the commit, hand-over or discard the record is
// live: it is on the run's list, and a signal that ends the run or any exit
// (a fatal error, memory exhausted, a return from main) removes what it
// staged and leaves the destination as it was.  Any number of records may be
// live at once, each committed or discarded on its own.
#include <stdbool.h>
#include <sys/stat.h>
#include <sys/types.h>

// What a record holds.  Kept by engine/stage.cc alone: callers go through
// the routines below.
struct staged_state {
  // The destination: its directory and its last component there.
  int dir_fd = -1;                 // a descriptor of the directory (O_PATH will do)
  bool owns_dir = true;            // the release closes dir_fd
  const char *base = nullptr;      // the last component, inside dst_name
  const char *dst_name = nullptr;  // the destination as given, for messages
  int dir_errno = 0;               // why resolving the directory failed
  bool dir_reported = false;       // ... and that failure has been reported

  // The staged file.
  int fd = -1;          // open for writing; -1 when nothing is staged
  int name_dir = -1;    // the directory that holds its name
  char name[256] = "";  // its name there (at most NAME_MAX bytes); "" while the
                        // open file has none (made with O_TMPFILE)
  dev_t dev = 0;        // its identity
  ino_t ino = 0;

  // The backup to make at the switch: its name, and whether numbered.
  char *backup = nullptr;  // whole name (heap, owned), or null for none
  bool backup_numbered = false;

  // The private directory in which an outside program works.
  int priv_fd = -1;
  char priv_name[32] = "";
  dev_t priv_dev = 0;  // its identity
  ino_t priv_ino = 0;

  // Where the staged file and the private directory are made: -1 for the
  // run's own; a caller that switches many names at once gives its own
  // private directory on the destination's file system.
  int home = -1;

  bool sync = false;   // flush the file before the switch and the directory after
  bool fresh = false;  // the destination did not exist when examined

  // The clean-up's view.
  volatile int named = 0;                 // remove name from name_dir
  volatile int priv_live = 0;             // empty and remove the private directory
  staged_state *volatile next = nullptr;  // the run's list of live records
  bool listed = false;
};

// One file on its way to its name.  The caller owns the record (and, through
// it, its descriptors), which starts with nothing resolved or staged;
// stage_release frees what it holds, and so does the record's end.  A record
// is never copied.
struct staged_file {
  staged_file() = default;
  staged_file(const staged_file &) = delete;
  staged_file &operator=(const staged_file &) = delete;
  ~staged_file();

 private:
  staged_state st_;
  friend staged_state *stage_state(staged_file *f);
  friend const staged_state *stage_state(const staged_file *f);
};

// Use the directory DIR_FD for DST_NAME, whose last component starts at
// DST_NAME + LAST (DST_NAME must outlive S); S closes DIR_FD at its release
// when OWNED.
void stage_use_dir(struct staged_file *s, int dir_fd, const char *dst_name, size_t last,
                   bool owned);

// The destination's directory (-1 until it is reached), why it could not be
// reached (0 when it was) and whether that was reported already, its last
// component, its name as given.
int stage_dir(const struct staged_file *s);
int stage_dir_errno(const struct staged_file *s);
bool stage_dir_reported(const struct staged_file *s);
const char *stage_base(const struct staged_file *s);
const char *stage_dst_name(const struct staged_file *s);

// Make the staged file and any private directory for it in HOME, the
// caller's own private directory on the destination's file system, instead
// of the run's.
void stage_set_home(struct staged_file *s, int home);
int stage_home(const struct staged_file *s);

// FRESH: the destination did not exist when examined, so the file can be
// linked straight to its name.  SYNC: flush the file before the switch and
// the directory after it.
void stage_set_fresh(struct staged_file *s, bool fresh);
void stage_set_sync(struct staged_file *s, bool sync);

// The backup to make at the switch: BACKUP (a heap string, now owned by S and
// freed with it; null for none), numbered or simple.  stage_backup gives it
// (null: none); the switch may change it to the next free number.
void stage_set_backup(struct staged_file *s, char *backup, bool numbered);
const char *stage_backup(const struct staged_file *s);
bool stage_backup_numbered(const struct staged_file *s);

// The staged file's descriptor, open for writing; -1 when nothing is staged.
int stage_fd(const struct staged_file *s);

// The staged file's identity, as the caller learnt it from stage_fd(S)
// (set) or as recorded (get; zeros when never known).
void stage_set_identity(struct staged_file *s, dev_t dev, ino_t ino);
void stage_identity(const struct staged_file *s, dev_t *dev, ino_t *ino);

// The private directory made by stage_expose (-1: none).
int stage_exposed_dir(const struct staged_file *s);

// Resolve DST_NAME's directory into S (DST_NAME must outlive S) unless
// stage_use_dir gave one.  False with stage_dir_errno(S) set (and errno the
// same); a link refused by the shared-directory rule has been reported
// already (stage_dir_reported(S)).
bool stage_resolve(struct staged_file *s, const char *dst_name);

// Create the staging file, private to its owner (mode MODE & 0700), in S's
// directory.  The file for a fresh destination is made without a name where
// the file system allows, to be linked straight to its name at the switch.
// The descriptor (also stage_fd(S)), or -1 with errno.
int stage_create(struct staged_file *s, mode_t mode);

// Give an outside program (the strip program, a check) a name for the
// staged file that nobody else can redirect: a private directory beside the
// destination, checked by its descriptor to be the empty 0700 one just made,
// into which the file is linked by its descriptor under the destination's
// last component.  Writes "/proc/self/fd/N/BASE" into PATH (SIZE bytes) and
// returns the descriptor N, to be inherited by the program; -1 with errno.
// A second call reuses the directory.  With MAY_CHANGE (the program may
// replace the file) the staged file's descriptor is closed, and
// stage_take_back must follow.
int stage_expose(struct staged_file *s, char *path, size_t size, bool may_change);

// After the program: take the file now under the exposed name as the staged
// file, if it is a regular file of ours with no other name; it stays in the
// private directory, which only this run can change, until the switch
// renames it.  0, or -1 with errno (ENOENT: the program removed it; EPERM:
// not acceptable).
int stage_take_back(struct staged_file *s);

// The switch: flush (with sync), close the staged file, make the backup,
// rename the file over the destination, flush the directory (with sync).
// True on success; false after a diagnostic, with the destination and any
// earlier backup as they were and nothing staged left.
bool stage_commit(struct staged_file *s);

// Give up the complete staged file S to the caller, which switches it itself:
// the file, named in its home (stage_set_home) if it had no name there yet, is closed and
// forgotten by S and by the signal clean-up; its name there goes to NAME
// (SIZE bytes).  0, or -1 with errno, after which stage_discard still
// removes it.
int stage_hand_over(struct staged_file *s, char *name, size_t size);

// Run FN when a signal ends the run, after the staged file's own clean-up;
// FN must be async-signal-safe.  Catches the signals from now on.
void stage_at_signal(void (*fn)(void));

// Tell the signal clean-up about the strip program's process (0: none), which
// is stopped before the private directory is removed.
void stage_note_child(pid_t child);

// Remove whatever is staged (file, staging name, private directory) and
// close its descriptor, leaving the destination untouched.
void stage_discard(struct staged_file *s);

// stage_discard, then close the directory and free the backup name.  A
// second call does nothing.
void stage_release(struct staged_file *s);

// Remove the run's private directories that no live record needs.  Runs at
// exit by itself; callers that stage in a process which goes on (tests) may
// call it earlier.
void stage_finish(void);

// In a child about to run another program: put back the signal dispositions
// that staging changed (an ignored SIGXFSZ would otherwise be inherited).
void stage_restore_signals(void);
