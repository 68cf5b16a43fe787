// Staged replacement of a destination; the run's list of live staged files
// and private directories, removed when the run ends by a signal or an exit.
#include "stage.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backup.h"
#include "dirname.h"
#include "dirwalk.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"
#include "random-name.h"
#include "xmalloc.h"
#include "savedir.h"

namespace {

// Every private directory or file of ours that a run makes in a destination's
// directory begins so; nothing else does.
const char stage_prefix[] = ".plaze-stage-";
const char strip_prefix[] = ".plaze-strip-";

// A private directory of the run inside one destination's directory, for
// the files staged there.  It stays until the run ends.
struct private_dir {
  int parent = -1;  // the destination's directory (a descriptor of our own)
  dev_t dev = 0;    // ... and its identity
  ino_t ino = 0;
  int fd = -1;  // the private directory, locked while the run lives
  char name[32] = "";
  unsigned long names = 0;         // the staged files' names in it are numbers
  volatile sig_atomic_t live = 0;  // the clean-up removes it
  private_dir *next = nullptr;
};

// What the clean-up reaches: the run's live records and private directories.
// Each entry is filled before it is linked and each name before it is marked
// for removal, so a signal at any moment finds whole entries only.
struct run_state {
  pid_t owner = 0;  // only the process that staged cleans up (not a strip child)
  staged_state *volatile files = nullptr;
  private_dir *volatile dirs = nullptr;
  volatile pid_t child = 0;
  void (*also)(void) = nullptr;  // the caller's own clean-up at a signal, run last
  // The directories swept for what dead runs left (see swept_now).
  struct {
    dev_t dev;
    ino_t ino;
  } swept[8];
  int n_swept = 0;
  bool first_swept = false;  // the first staged file's directory was swept
};
run_state run;

void discard(staged_state *s);

// The signals that end a run and are caught to clean up first.  SIGXFSZ is
// ignored instead: a write beyond the file-size limit then fails with EFBIG,
// which the copy reports and cleans up after like any failed write.
const int caught_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
// The caller's dispositions, for the handler (a signal the caller ignored
// stays ignored) and for a child that runs another program.
struct sigaction caller_action[NSIG];
struct sigaction caller_xfsz;
bool signals_set = false;

void copy_name(char *to, const char *from, size_t size) {
  snprintf(to, size, "%s", from);
}

// unlinkat, tried once more after a failure: what is removed is ours alone.
// Async-signal-safe.
void remove_entry(int dir_fd, const char *name, int flags) {
  if (unlinkat(dir_fd, name, flags) != 0 && errno != ENOENT) unlinkat(dir_fd, name, flags);
}

// Remove every entry but directories of the private directory open on FD;
// async-signal-safe.
void empty_private_dir(int fd) {
  each_entry(fd, [fd](const char *name) {
    remove_entry(fd, name, 0);
    return true;
  });
}

// Remove the directory NAME in PARENT if it is still the one identified by
// DEV and INO: the name may have been given to another directory meanwhile.
// Async-signal-safe.
void remove_dir_if(int parent, const char *name, dev_t dev, ino_t ino) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0
          ? !S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino
          : errno == ENOENT)
    return;
  // Unknown when the look failed: the removal then takes an empty directory
  // only.
  remove_entry(parent, name, AT_REMOVEDIR);
}

// The directory in which S's staged file and private directory are made.
int home_dir(const staged_state *s) {
  return s->home >= 0 ? s->home : s->dir_fd;
}

// Remove everything the run has staged and not yet put in place;
// async-signal-safe.
void clean_up_now() {
  int saved = errno;
  if (run.child > 0) {
    // The strip program works in a private directory: stop it first.
    kill(run.child, SIGKILL);
    waitpid(run.child, nullptr, 0);
    run.child = 0;
  }
  backup_clean_up_now();
  for (staged_state *s = run.files; s; s = s->next) {
    if (s->named) {
      s->named = 0;
      remove_entry(s->name_dir, s->name, 0);
    }
    if (s->priv_live) {
      s->priv_live = 0;
      empty_private_dir(s->priv_fd);
      remove_dir_if(home_dir(s), s->priv_name, s->priv_dev, s->priv_ino);
    }
  }
  for (private_dir *d = run.dirs; d; d = d->next)
    if (d->live) {
      d->live = 0;
      remove_entry(d->parent, d->name, AT_REMOVEDIR);
    }
  errno = saved;
}

void on_signal(int sig) {
  // Caught in the instant before the caller's ignoring was put back.
  if (caller_action[sig].sa_handler == SIG_IGN) return;
  if (getpid() == run.owner) {
    clean_up_now();
    if (run.also) run.also();
  }
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  // Blocked while this handler runs; delivered, with its default action,
  // as the handler returns.
  raise(sig);
}

// At exit, whatever the path: fatal errors and memory exhaustion end the run
// through exit() too.
void at_exit() {
  if (getpid() == run.owner) clean_up_now();
}

// Catch the signals that end a run, except those the caller had ignored (or
// handles itself), and ignore SIGXFSZ: one call for each.
void set_signals() {
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : caught_signals) sigaddset(&sa.sa_mask, sig);
  for (int sig : caught_signals)
    if (sigaction(sig, &sa, &caller_action[sig]) == 0 && caller_action[sig].sa_handler != SIG_DFL)
      sigaction(sig, &caller_action[sig], nullptr);
  struct sigaction ign = {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGXFSZ, &ign, &caller_xfsz);
  signals_set = true;
}

// From the run's first staged file on, every signal and exit cleans up.
void start_run() {
  if (run.owner) return;
  run.owner = getpid();
  set_signals();
  atexit(at_exit);
}

// Block the caught signals (into *OLD) while something is made and recorded
// for the clean-up, or changes together with its clean-up state.
void block_signals(sigset_t *old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : caught_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, old);
}

// Put S on the run's list of live records.
void list_record(staged_state *s) {
  if (s->listed) return;
  s->next = run.files;
  s->listed = true;
  run.files = s;
}

// Take S off the list once nothing of it is left to clean up.
void unlist_record(staged_state *s) {
  if (!s->listed || s->named || s->priv_live) return;
  staged_state *volatile *link = &run.files;
  while (*link && *link != s) link = &(*link)->next;
  if (*link) *link = s->next;
  s->listed = false;
}

// Record NAME in DIR as the staged file's name, for the clean-up too.
void set_name(staged_state *s, int dir, const char *name) {
  s->named = 0;
  s->name_dir = dir;
  copy_name(s->name, name, sizeof s->name);
  list_record(s);
  s->named = 1;
}

// The staged file has no name (any more) for the clean-up to remove.
void clear_name(staged_state *s) {
  s->named = 0;
  s->name[0] = '\0';
}

// Link the unnamed staged file FD into DIR as NAME.  0, or -1 with errno.
int link_unnamed(int fd, int dir, const char *name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir, name, AT_SYMLINK_FOLLOW);
}

// Whether an unnamed file can later be named: through the capability that
// AT_EMPTY_PATH needs, or through /proc.
bool can_name_unnamed() {
  static int known = -1;
  if (known < 0) known = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
  return known;
}

// Whether S's file is open and has no name yet (made with O_TMPFILE).
bool unnamed(const staged_state *s) {
  return s->fd >= 0 && s->name[0] == '\0';
}

// Whether private directories in the directory of status SB may be swept:
// nobody but us and root can put an entry of theirs there under one of our
// names, nor rename one of ours (a sticky directory lets others rename only
// their own entries, which are not ours).
bool sweep_trusted(const struct stat *sb) {
  if (!dir_is_shared(sb)) return true;
  return (sb->st_mode & S_ISVTX) && (sb->st_uid == geteuid() || sb->st_uid == 0);
}

// Take the lock that marks a private directory as in use: 1 taken, 0 held by
// another process, -1 when the file system cannot lock it (errno).
int lock_private(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  return errno == EWOULDBLOCK ? 0 : -1;
}

// Remove the private directory NAME in DIR_FD if it is one of ours whose run
// has ended: its lock can be taken.  Only files are removed from it.
void remove_if_stale(int dir_fd, const char *name) {
  int fd = openat_safer(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  unique_fd holder(fd);
  if (lock_private(fd) != 1) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != S_IRWXU)
    return;
  empty_private_dir(fd);
  remove_dir_if(dir_fd, name, st.st_dev, st.st_ino);
}

// Whether the directory of status SB is to be swept now: once per run, and
// only if it may hold a directory (what dead runs leave is a directory; a
// link count of 2 says there is none where the file system counts them).
bool swept_now(const struct stat *sb) {
  for (int i = 0; i < run.n_swept; i++)
    if (run.swept[i].dev == sb->st_dev && run.swept[i].ino == sb->st_ino) return false;
  if (run.n_swept < (int)(sizeof run.swept / sizeof run.swept[0])) {
    run.swept[run.n_swept].dev = sb->st_dev;
    run.swept[run.n_swept].ino = sb->st_ino;
    run.n_swept++;
  }
  return sb->st_nlink != 2;
}

// Remove what runs that died left in the directory DIR_FD of status SB.
void sweep_stale(int dir_fd, const struct stat *sb) {
  if (!swept_now(sb) || !sweep_trusted(sb)) return;
  int fd = openat_safer(dir_fd, ".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  while (struct dirent *e = readdir(dir)) {
    if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
    if (strncmp(e->d_name, stage_prefix, sizeof stage_prefix - 1) == 0 ||
        strncmp(e->d_name, strip_prefix, sizeof strip_prefix - 1) == 0)
      remove_if_stale(fd, e->d_name);
  }
  closedir(dir);
}

// Whether the directory open on FD has no entry but "." and "..": 1 or 0,
// or -1 with errno.
int dir_is_empty(int fd) {
  bool empty = true;
  if (!each_entry(fd, [&empty](const char *) { return empty = false; })) return -1;
  return empty;
}

// Whether FD is the private directory just made: a directory of ours, mode
// 0700, with no other name and nothing in it.  Anything else under its name
// was put there by someone else (who may have renamed one of our own
// directories to it).  1; 0 with errno EPERM when it is not; -1 with errno
// when that cannot be told.
int still_ours_dir(int fd, struct stat *st) {
  if (fstat(fd, st) != 0) return -1;
  if (!S_ISDIR(st->st_mode) || st->st_uid != geteuid() || (st->st_mode & 07777) != S_IRWXU ||
      st->st_nlink == 0 || st->st_nlink > 2) {
    errno = EPERM;
    return 0;
  }
  int empty = dir_is_empty(fd);
  if (empty == 0) errno = EPERM;
  return empty;
}

int make_dir_named(const char *name, void *arg) {
  return mkdirat(*static_cast<int *>(arg), name, S_IRWXU);
}

// Make a private directory under a fresh random name beginning with PREFIX in
// PARENT, into NAME (SIZE bytes): made by us, opened, locked and checked by
// its descriptor, with its status in *ST.  Its descriptor, or -1 with errno
// (EPERM when what bears the name is someone else's) and NAME empty.
int make_private_dir(int parent, const char *prefix, char *name, size_t size, struct stat *st) {
  for (int tries = 0; tries < 10; tries++) {
    if (make_random_name(name, size, prefix, make_dir_named, &parent) != 0) return -1;
    int fd = openat_safer(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
    // Gone at once: a sweep by another run removed it.  Locked by another
    // process: such a sweep is removing it.  Either way another name.
    if (fd < 0 && errno == ENOENT) continue;
    int locked = fd < 0 ? -1 : lock_private(fd);
    if (locked == 0) {
      close(fd);
      continue;
    }
    // Removed between our open and our lock: another run's sweep took it
    // for a dead run's before we could lock it.  Another name.
    struct stat now;
    if (locked == 1 && fstat(fd, &now) == 0 && S_ISDIR(now.st_mode) && now.st_nlink == 0) {
      close(fd);
      continue;
    }
    int ours = fd < 0 ? -1 : still_ours_dir(fd, st);
    if (ours == 1) return fd;
    int err = errno;
    if (fd >= 0) close(fd);
    bool replaced = ours == 0 || err == ELOOP || err == ENOTDIR;
    // What is known to be someone else's stays; our own directory, which
    // could not be examined, goes (a directory that holds anything stays).
    if (!replaced) unlinkat(parent, name, AT_REMOVEDIR);
    name[0] = '\0';
    errno = replaced ? EPERM : err;
    return -1;
  }
  name[0] = '\0';
  errno = EEXIST;
  return -1;
}

// The run's private directory in S's directory, made now (after a sweep of
// what dead runs left there) when there is none.  Null with errno.
private_dir *private_dir_of(staged_state *s) {
  struct stat sb;
  if (fstat(s->dir_fd, &sb) != 0) return nullptr;
  for (private_dir *d = run.dirs; d; d = d->next)
    if (d->live && d->dev == sb.st_dev && d->ino == sb.st_ino) return d;
  sweep_stale(s->dir_fd, &sb);
  private_dir *d = new private_dir;
  d->parent = fcntl(s->dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (d->parent < 0) {
    delete d;
    return nullptr;
  }
  d->dev = sb.st_dev;
  d->ino = sb.st_ino;
  // No signal between the directory's making and its record for the clean-up.
  sigset_t old;
  block_signals(&old);
  struct stat st;
  d->fd = make_private_dir(d->parent, stage_prefix, d->name, sizeof d->name, &st);
  int err = errno;
  if (d->fd >= 0) {
    d->next = run.dirs;
    run.dirs = d;
    d->live = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (d->fd >= 0) return d;
  close(d->parent);
  delete d;
  errno = err;
  return nullptr;
}

// Give S's file a name of its own in the private directory D: a new file
// open for writing with MODE (FD -1), or the unnamed file FD.  0, or -1 with
// errno.
int name_in_private_dir(staged_state *s, private_dir *d, int fd, mode_t mode) {
  for (int tries = 0; tries < 100; tries++) {
    char name[32];
    snprintf(name, sizeof name, "%lu", ++d->names);
    // Recorded for the clean-up first: nobody else makes names in D, so a
    // signal in between removes only what this makes, if anything.
    set_name(s, d->fd, name);
    if (fd >= 0) {
      if (link_unnamed(fd, d->fd, name) == 0) return 0;
    } else {
      int made = openat_safer(d->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      if (made >= 0) {
        s->fd = made;
        return 0;
      }
    }
    int err = errno;
    clear_name(s);
    unlist_record(s);
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  return -1;
}

struct named_open {
  staged_state *s;
  int dir;
  mode_t mode;
};

int open_named(const char *name, void *arg) {
  named_open *o = static_cast<named_open *>(arg);
  int fd = openat_safer(o->dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, o->mode);
  if (fd < 0) return -1;
  o->s->fd = fd;
  return 0;
}

struct named_link {
  int fd;
  int dir;
};

int link_named(const char *name, void *arg) {
  named_link *l = static_cast<named_link *>(arg);
  return link_unnamed(l->fd, l->dir, name);
}

// In the caller's own private directory (stage_dir), the staged file gets a
// random name: made there with MODE (FD -1), or the unnamed file FD linked
// there.  Armed only once the name is ours.  0, or -1 with errno.
int name_in_home(staged_state *s, int fd, mode_t mode) {
  char name[sizeof s->name];
  int home = home_dir(s);
  int made;
  if (fd < 0) {
    named_open o = {s, home, mode};
    made = make_random_name(name, sizeof name, stage_prefix, open_named, &o);
  } else {
    named_link l = {fd, home};
    made = make_random_name(name, sizeof name, stage_prefix, link_named, &l);
  }
  if (made != 0) return -1;
  set_name(s, home, name);
  return 0;
}

// Remove the private directory of S in which an outside program worked.
void remove_private_dir(staged_state *s) {
  if (s->priv_fd < 0) return;
  s->priv_live = 0;
  empty_private_dir(s->priv_fd);
  remove_dir_if(home_dir(s), s->priv_name, s->priv_dev, s->priv_ino);
  close(s->priv_fd);
  s->priv_fd = -1;
  s->priv_name[0] = '\0';
}

// Whether a live record of the run has a file named in the private directory D.
bool in_use(const private_dir *d) {
  for (staged_state *s = run.files; s; s = s->next)
    if (s->named && s->name_dir == d->fd) return true;
  return false;
}

}  // namespace

void stage_note_child(pid_t child) {
  run.child = child;
}

bool stage_resolve(struct staged_file *f, const char *dst_name) {
  staged_state *s = stage_state(f);
  s->dst_name = dst_name;
  if (s->dir_fd >= 0) return true;
  struct dirwalk w;
  size_t last;
  int fd = dirwalk_open_parent(AT_FDCWD, dst_name, &last, &w);
  s->base = dst_name + last;
  if (fd < 0) {
    if (w.refused) report_refused_link(dst_name, w.failed_len);
    s->dir_reported = w.refused;
    s->dir_errno = w.err;
    errno = w.err;
    return false;
  }
  s->dir_fd = fd;
  s->owns_dir = true;
  return true;
}

int stage_create(struct staged_file *f, mode_t mode) {
  staged_state *s = stage_state(f);
  start_run();
  mode &= S_IRWXU;
  // The run's first file sweeps its directory even when it needs no private
  // directory there, so that the next run into a directory cleans up after
  // a dead one; later ones only where they make one.
  if (!run.first_swept && s->home < 0) {
    run.first_swept = true;
    struct stat sb;
    if (fstat(s->dir_fd, &sb) == 0) sweep_stale(s->dir_fd, &sb);
  }
  // A fresh destination's file is made without a name and linked straight to
  // it: nothing to rename, and nothing left if the run is killed.  A
  // replacement is made in the private directory under a name of its own,
  // which costs no more than the rename over the old file needs.
  if (s->fresh && can_name_unnamed()) {
    int fd = openat_safer(home_dir(s), ".", O_TMPFILE | O_WRONLY, mode);
    if (fd >= 0) {
      s->fd = fd;
      return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
  }
  if (s->home >= 0) return name_in_home(s, -1, mode) == 0 ? s->fd : -1;
  private_dir *d = private_dir_of(s);
  if (!d || name_in_private_dir(s, d, -1, mode) != 0) return -1;
  return s->fd;
}

namespace {

// Make the private directory of S for an outside program, recorded for the
// clean-up; 0, or -1 with errno.
int make_program_dir(staged_state *s) {
  sigset_t old;
  block_signals(&old);
  struct stat st;
  int fd = make_private_dir(home_dir(s), strip_prefix, s->priv_name, sizeof s->priv_name, &st);
  int err = errno;
  if (fd >= 0) {
    s->priv_fd = fd;
    s->priv_dev = st.st_dev;
    s->priv_ino = st.st_ino;
    list_record(s);
    s->priv_live = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return fd < 0 ? -1 : 0;
}

// Whether NAME in DIR is the file with status FST: 1 or 0 (errno EPERM),
// or -1 with errno.
int is_same_entry(int dir, const char *name, const struct stat *fst) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (st.st_dev == fst->st_dev && st.st_ino == fst->st_ino) return 1;
  errno = EPERM;
  return 0;
}

// Put S's open file into its private directory under S->base, by its
// descriptor: the staging name may stand for another file by now.  0, or -1
// with errno.
int enter_private_dir(staged_state *s) {
  struct stat fst;
  if (fstat(s->fd, &fst) != 0) return -1;
  if (link_unnamed(s->fd, s->priv_fd, s->base) != 0) {
    if (errno == ENOENT && !unnamed(s)) {
      // The file has lost its staging name, which now stands for another
      // file: that one is not ours to remove.
      clear_name(s);
      return -1;
    }
    // Where no second name can be made, the file is moved by its name and
    // then must prove to be ours; anything else goes back where it was.
    int err = errno;
    bool no_links = err == EPERM || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP;
    if (unnamed(s) || !no_links) return -1;
    if (renameat(s->name_dir, s->name, s->priv_fd, s->base) != 0) return -1;
    if (is_same_entry(s->priv_fd, s->base, &fst) != 1) {
      err = errno;
      renameat(s->priv_fd, s->base, s->name_dir, s->name);
      errno = err;
      return -1;
    }
  } else {
    if (is_same_entry(s->priv_fd, s->base, &fst) != 1) return -1;
    // The staging name goes unless it is known to stand for another file;
    // while it cannot be removed the file has two names, and stays staged.
    if (!unnamed(s) && is_same_entry(s->name_dir, s->name, &fst) != 0 &&
        unlinkat(s->name_dir, s->name, 0) != 0 && errno != ENOENT) {
      int err = errno;
      unlinkat(s->priv_fd, s->base, 0);
      errno = err;
      return -1;
    }
  }
  // From here the clean-up finds the file in the private directory, which
  // it empties.
  set_name(s, s->priv_fd, s->base);
  s->dev = fst.st_dev;
  s->ino = fst.st_ino;
  return 0;
}

}  // namespace

int stage_expose(struct staged_file *f, char *path, size_t size, bool may_change) {
  staged_state *s = stage_state(f);
  if (s->priv_fd < 0) {
    if (make_program_dir(s) != 0) return -1;
    // Under the destination's own last component, as an outside program may
    // expect; the path does not begin with "-" since it is absolute.
    if (enter_private_dir(s) != 0) return -1;
  }
  snprintf(path, size, "/proc/self/fd/%d/%s", s->priv_fd, s->base);
  if (!may_change) return s->priv_fd;
  // The program may write a new file in its place; the data written so far
  // must have reached it, which a failed close would deny.
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) return -1;
  return s->priv_fd;
}

int stage_take_back(struct staged_file *f) {
  staged_state *s = stage_state(f);
  int fd = openat_safer(s->priv_fd, s->base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) errno = EPERM;
    return -1;
  }
  unique_fd holder(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
    errno = EPERM;
    return -1;
  }
  s->fd = holder.release();
  s->dev = st.st_dev;
  s->ino = st.st_ino;
  return 0;
}

namespace {

bool fail_commit(staged_state *s, int err, const char *format, const char *name) {
  error(0, err, format, quote(name));
  discard(s);
  return false;
}

// With sync, flush the directory that now holds the destination's name.
// False after a diagnostic.
bool sync_parent(const staged_state *s) {
  if (!s->sync || sync_dir(s->dir_fd) == 0) return true;
  heap_ptr<char> dir(dir_name(s->dst_name));
  error(0, errno, _("cannot synchronize %s"), quote(dir.get()));
  return false;
}

// The rest of the switch for a file linked straight to its fresh name: the
// close (whose failure is reported; the file stays, as complete as the
// kernel let it be) and the directory's flush.
bool finish_fresh(staged_state *s) {
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) {
    error(0, errno, _("failed to close %s"), quote(s->dst_name));
    return false;
  }
  return sync_parent(s);
}

// Give the unnamed staged file of S a name where the switch can rename it
// from.  0, or -1 with errno.
int name_unnamed(staged_state *s) {
  if (s->home >= 0) return name_in_home(s, s->fd, 0);
  private_dir *d = private_dir_of(s);
  return d ? name_in_private_dir(s, d, s->fd, 0) : -1;
}

}  // namespace

bool stage_commit(struct staged_file *f) {
  staged_state *s = stage_state(f);
  if (s->sync && fsync(s->fd) != 0)
    return fail_commit(s, errno, _("cannot synchronize %s"), s->dst_name);
  if (unnamed(s) && s->fresh && !s->backup) {
    // Nothing to replace: the complete file is linked straight to its name,
    // which no rename could do more safely.
    if (link_unnamed(s->fd, s->dir_fd, s->base) == 0) return finish_fresh(s);
    if (errno != EEXIST)
      return fail_commit(s, errno, _("cannot create regular file %s"), s->dst_name);
    // The name was taken meanwhile: it is replaced like any other.
  }
  if (unnamed(s) && name_unnamed(s) != 0)
    return fail_commit(s, errno, _("cannot create regular file %s"), s->dst_name);
  int fd = s->fd;
  s->fd = -1;
  if (close(fd) != 0) return fail_commit(s, errno, _("failed to close %s"), s->dst_name);

  backup_state b;
  if (s->backup &&
      !backup_make(s->dir_fd, s->name_dir, s->base, &s->backup, s->backup_numbered, &b))
    return fail_commit(s, errno, _("cannot backup %s"), s->dst_name);

  // With a backup, a signal meets either the backup still to undo or the
  // switch done and the backup kept, never the switch done and the backup
  // undone.
  sigset_t old;
  if (s->backup) block_signals(&old);
  bool switched = renameat(s->name_dir, s->name, s->dir_fd, s->base) == 0;
  int err = errno;
  if (switched) {
    clear_name(s);
    backup_switched(s->dir_fd, &b);
  } else {
    backup_undo(s->dir_fd, s->base, s->dst_name, s->backup, &b);
  }
  if (s->backup) sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!switched) return fail_commit(s, err, _("cannot create regular file %s"), s->dst_name);
  remove_private_dir(s);
  unlist_record(s);
  return sync_parent(s);
}

int stage_hand_over(struct staged_file *f, char *name, size_t size) {
  staged_state *s = stage_state(f);
  start_run();
  int home = home_dir(s);
  if (unnamed(s)) {
    if (name_in_home(s, s->fd, 0) != 0) return -1;
  } else if (s->name_dir != home) {
    // Back from a private directory, under a fresh random name.
    char fresh[sizeof s->name];
    char old_name[sizeof s->name];
    copy_name(old_name, s->name, sizeof old_name);
    int old_dir = s->name_dir;
    struct moved {
      int from_dir;
      const char *from;
      int to_dir;
    } m = {old_dir, old_name, home};
    auto move = [](const char *to, void *arg) {
      moved *mv = static_cast<moved *>(arg);
      return renameat2(mv->from_dir, mv->from, mv->to_dir, to, RENAME_NOREPLACE);
    };
    if (make_random_name(fresh, sizeof fresh, stage_prefix, move, &m) != 0) return -1;
    set_name(s, home, fresh);
  }
  remove_private_dir(s);
  int fd = s->fd;
  s->fd = -1;
  if (fd >= 0 && close(fd) != 0) return -1;
  if (snprintf(name, size, "%s", s->name) >= (int)size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  clear_name(s);
  unlist_record(s);
  return 0;
}

void stage_at_signal(void (*fn)(void)) {
  run.also = fn;
  start_run();
}

namespace {

// stage_discard on S.
void discard(staged_state *s) {
  if (s->fd >= 0) {
    close(s->fd);
    s->fd = -1;
  }
  if (s->named) {
    s->named = 0;
    remove_entry(s->name_dir, s->name, 0);
  }
  s->name[0] = '\0';
  remove_private_dir(s);
  unlist_record(s);
}

}  // namespace

void stage_discard(struct staged_file *f) {
  discard(stage_state(f));
}

void stage_release(struct staged_file *f) {
  staged_state *s = stage_state(f);
  discard(s);
  if (s->owns_dir && s->dir_fd >= 0) close(s->dir_fd);
  s->dir_fd = -1;
  free(s->backup);
  s->backup = nullptr;
}

staged_file::~staged_file() {
  stage_release(this);
}

staged_state *stage_state(staged_file *f) {
  return &f->st_;
}
const staged_state *stage_state(const staged_file *f) {
  return &f->st_;
}

void stage_use_dir(struct staged_file *f, int dir_fd, const char *dst_name, size_t last,
                   bool owned) {
  staged_state *s = stage_state(f);
  s->dir_fd = dir_fd;
  s->owns_dir = owned;
  s->dst_name = dst_name;
  s->base = dst_name + last;
  s->dir_errno = 0;
  s->dir_reported = false;
}

int stage_dir(const struct staged_file *f) {
  return stage_state(f)->dir_fd;
}
int stage_dir_errno(const struct staged_file *f) {
  return stage_state(f)->dir_errno;
}
bool stage_dir_reported(const struct staged_file *f) {
  return stage_state(f)->dir_reported;
}
const char *stage_base(const struct staged_file *f) {
  return stage_state(f)->base;
}
const char *stage_dst_name(const struct staged_file *f) {
  return stage_state(f)->dst_name;
}

void stage_set_home(struct staged_file *f, int home) {
  stage_state(f)->home = home;
}
int stage_home(const struct staged_file *f) {
  return stage_state(f)->home;
}

void stage_set_fresh(struct staged_file *f, bool fresh) {
  stage_state(f)->fresh = fresh;
}
void stage_set_sync(struct staged_file *f, bool sync) {
  stage_state(f)->sync = sync;
}

void stage_set_backup(struct staged_file *f, char *backup, bool numbered) {
  staged_state *s = stage_state(f);
  if (s->backup != backup) free(s->backup);
  s->backup = backup;
  s->backup_numbered = numbered;
}
const char *stage_backup(const struct staged_file *f) {
  return stage_state(f)->backup;
}
bool stage_backup_numbered(const struct staged_file *f) {
  return stage_state(f)->backup_numbered;
}

int stage_fd(const struct staged_file *f) {
  return stage_state(f)->fd;
}

void stage_set_identity(struct staged_file *f, dev_t dev, ino_t ino) {
  staged_state *s = stage_state(f);
  s->dev = dev;
  s->ino = ino;
}
void stage_identity(const struct staged_file *f, dev_t *dev, ino_t *ino) {
  const staged_state *s = stage_state(f);
  *dev = s->dev;
  *ino = s->ino;
}

int stage_exposed_dir(const struct staged_file *f) {
  return stage_state(f)->priv_fd;
}

void stage_finish(void) {
  for (private_dir *d = run.dirs; d; d = d->next) {
    if (!d->live || in_use(d)) continue;
    d->live = 0;
    remove_entry(d->parent, d->name, AT_REMOVEDIR);
    close(d->fd);
    close(d->parent);
    d->fd = d->parent = -1;
  }
}

void stage_restore_signals(void) {
  if (!signals_set) return;
  for (int sig : caught_signals) sigaction(sig, &caller_action[sig], nullptr);
  sigaction(SIGXFSZ, &caller_xfsz, nullptr);
}
