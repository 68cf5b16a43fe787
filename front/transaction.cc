// Several operands, all or none: staging, the switch, the journal and
// recovery.
#include "transaction.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dirname.h"
#include "dirwalk.h"
#include "error.h"
#include "full-write.h"
#include "gettext.h"
#include "holders.h"
#include "plan.h"
#include "quotearg.h"
#include "report.h"
#include "settings.h"
#include "stage.h"
#include "xmalloc.h"
#include "savedir.h"

namespace {

const char private_dir_name[] = ".plaze-transaction.d";
const char default_journal_name[] = ".plaze-transaction";
const char journal_link_name[] = "journal";  // inside a private directory
const char journal_magic[] = "plaze-transaction 1";

// The names a staged file's entry uses in its private directory besides
// its own: the old file when it cannot be exchanged with the new one, an
// older simple backup kept until the end, and the new backup being made.
const char kept_suffix[] = ".old";
const char older_suffix[] = ".bak";
const char making_suffix[] = ".tmp";

// A private directory beside one or more destinations.
struct private_dir {
  int parent = -1;  // the destinations' directory (an O_PATH descriptor, owned)
  int fd = -1;      // the private directory itself, open for reading
  dev_t dev = 0;    // the destinations' directory's identity
  ino_t ino = 0;
  std::string parent_path;  // absolute names, for the journal
  std::string path;
  bool made = false;  // this run made it (and so removes it)
};

// One destination: its new file staged in a private directory, and what it
// replaces.
struct entry {
  size_t dir = 0;      // index into the private directories
  std::string dest;    // absolute name, for the journal
  std::string base;    // its last component
  std::string shown;   // the name as given, for messages
  std::string staged;  // the staged file's name in the private directory
  bool fresh = false;  // no old file
  dev_t old_dev = 0, new_dev = 0;
  ino_t old_ino = 0, new_ino = 0;
  std::string backup;  // the backup's last component; empty: none
  bool numbered = false;
  // How far the switch got: 1 the name is switched, 2 the backup is made
  // too; with older, an older backup is kept aside; with kept, the old
  // file could only be linked aside.
  int done = 0;
  bool kept = false;
  bool older = false;
};

// An operand's plan, kept until the end to be told: with copies of what
// the caller's plan pointed to.
struct operand {
  std::string from, to;
  struct run_settings rs;
  struct put_plan plan;
  long entry = -1;  // its entry, or -1 when it takes no part
};

enum phase_t { PHASE_NONE, PHASE_STAGING, PHASE_SWITCHING };

struct transaction {
  volatile sig_atomic_t phase = PHASE_NONE;
  std::string journal;  // absolute
  int journal_fd = -1;
  int journal_dir = -1;
  std::string journal_base;
  bool journal_volatile = false;
  std::vector<private_dir> dirs;
  std::vector<std::string> made;  // directories the run may make, in order
  std::vector<entry> entries;
  std::set<std::string> seen;  // "DIR-INDEX/BASE" of every destination taken
  std::vector<std::unique_ptr<operand>> operands;
  std::string cwd;
  bool dirs_mode = false;
};
transaction txn;

// The signals that end a run, blocked while the lists that the signal
// clean-up reads change, and during the whole switch.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGPIPE);
  return set;
}

struct signals_blocked {
  sigset_t old;
  signals_blocked() {
    sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// ---------------------------------------------------------------------------
// Names.

std::string current_dir() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(&buf[0], buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE) return std::string();
    buf.resize(buf.size() * 2);
  }
}

// NAME as an absolute name, relative ones taken from the directory the run
// started in.
std::string absolute(const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  if (txn.cwd.empty()) txn.cwd = current_dir();
  if (name == ".") return txn.cwd;
  return txn.cwd == "/" ? "/" + name : txn.cwd + "/" + name;
}

std::string dir_of(const std::string &name) {
  heap_ptr<char> d(dir_name(name.c_str()));
  return d.get();
}

std::string with_suffix(const std::string &name, const char *suffix) {
  return name + suffix;
}

// ---------------------------------------------------------------------------
// The journal's text: one record a line, words separated by a space, every
// byte that could break a word written as a backslash and three octal digits.

void put_word(std::string &out, const std::string &word) {
  out += ' ';
  if (word.empty() || word == "-") {
    out += word.empty() ? "-" : "\\055";
    return;
  }
  for (unsigned char c : word) {
    if (c <= ' ' || c == '\\' || c == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += (char)c;
    }
  }
}

void put_number(std::string &out, unsigned long long n) {
  char buf[32];
  snprintf(buf, sizeof buf, " %llu", n);
  out += buf;
}

std::string unescape(const std::string &word) {
  if (word == "-") return std::string();
  std::string out;
  for (size_t i = 0; i < word.size(); i++) {
    if (word[i] == '\\' && i + 3 < word.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; k++) {
        char d = word[i + k];
        if (d < '0' || d > '7') ok = false;
        v = v * 8 + (d - '0');
      }
      if (ok) {
        out += (char)v;
        i += 3;
        continue;
      }
    }
    out += word[i];
  }
  return out;
}

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start <= line.size()) {
    size_t sp = line.find(' ', start);
    if (sp == std::string::npos) sp = line.size();
    words.push_back(unescape(line.substr(start, sp - start)));
    start = sp + 1;
  }
  return words;
}

std::string entry_record(const entry &e) {
  std::string r = "entry";
  put_word(r, e.dest);
  put_word(r, txn.dirs[e.dir].path);
  put_word(r, e.staged);
  put_number(r, e.fresh);
  put_number(r, e.old_dev);
  put_number(r, e.old_ino);
  put_number(r, e.new_dev);
  put_number(r, e.new_ino);
  put_word(r, e.backup);
  put_number(r, e.numbered);
  r += '\n';
  return r;
}

// Append TEXT to the journal; with FLUSH, make it reach storage.  False
// after a diagnostic.
bool journal_write(const std::string &text, bool flush) {
  if (full_write(txn.journal_fd, text.data(), text.size()) != text.size() ||
      (flush && fdatasync(txn.journal_fd) != 0)) {
    error(0, errno, _("cannot write journal %s"), quote(txn.journal.c_str()));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// File systems.

bool volatile_fs(int fd) {
  struct statfs sf;
  if (fstatfs(fd, &sf) != 0) return false;
  const long tmpfs_magic = 0x01021994, ramfs_magic = 0x858458f6;
  return (long)sf.f_type == tmpfs_magic || (long)sf.f_type == ramfs_magic;
}

// Whether the directory open on DIR_FD (a destination's) would survive a
// reboot that the journal would not; reported naming SHOWN.
bool journal_survives_for(int dir_fd, const char *shown) {
  if (!txn.journal_volatile || volatile_fs(dir_fd)) return true;
  error(0, 0, _("journal %s is on a file system that does not survive a reboot, unlike %s"),
        quote_n(0, txn.journal.c_str()), quote_n(1, shown));
  return false;
}

// ---------------------------------------------------------------------------
// Removal of what is ours, also from the signal handler: only system calls
// that a handler may make.

// Remove every entry of the directory open on FD, one level of directories
// (the strip program's private directory) included.
void empty_dir(int fd, int depth) {
  for (int rounds = 0; rounds < 1000; rounds++) {
    bool removed = false;
    each_entry(fd, [fd, depth, &removed](const char *name) {
      if (unlinkat(fd, name, 0) == 0) {
        removed = true;
        return true;
      }
      if (errno != EISDIR || depth <= 0) return true;
      int sub = openat_safer(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return true;
      empty_dir(sub, depth - 1);
      close(sub);
      if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
      return true;
    });
    if (!removed) return;
  }
}

// Remove the private directories this run made, the directories it made
// (deepest first) and the journal; nothing of the destinations changes.
void remove_all_staged() {
  for (private_dir &d : txn.dirs) {
    if (!d.made || d.fd < 0) continue;
    empty_dir(d.fd, 1);
    unlinkat(d.parent, private_dir_name, AT_REMOVEDIR);
  }
  for (size_t i = txn.made.size(); i-- > 0;) rmdir(txn.made[i].c_str());
  if (txn.journal_fd >= 0) unlinkat(txn.journal_dir, txn.journal_base.c_str(), 0);
}

void on_signal() {
  if (txn.phase == PHASE_STAGING) remove_all_staged();
}

// A run that ends early while staging (a fatal error, memory exhausted)
// leaves nothing either; one that ends during the switch leaves its journal
// for recovery.
void at_exit() {
  if (txn.phase == PHASE_STAGING) remove_all_staged();
}

// ---------------------------------------------------------------------------
// Another transaction in the way.

// Report that the journal JOURNAL (open on FD, or -1) belongs to another
// transaction: one still running when its lock is held, else an unfinished
// one with the way to recover it.
void report_other(const char *journal, int fd) {
  if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    error(0, 0, _("transaction %s is in progress in another process"), quote(journal));
  else
    error(0, 0, _("unfinished transaction %s: recover it first with --recover=%s"),
          quote_n(0, journal), quote_n(1, journal));
}

// The private directory NAME in PARENT is another transaction's: name its
// journal when it says which.
void report_other_dir(int parent, const std::string &path) {
  char target[PATH_MAX];
  std::string journal = path;
  unique_fd d(
      openat_safer(parent, private_dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (d.valid()) {
    ssize_t n = readlinkat(d.get(), journal_link_name, target, sizeof target - 1);
    if (n > 0) journal.assign(target, n);
  }
  unique_fd j(openat_safer(AT_FDCWD, journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  report_other(journal.c_str(), j.get());
}

// ---------------------------------------------------------------------------
// The journal's place.

// DIR, or the nearest directory above it that exists.
std::string nearest_existing(std::string dir) {
  for (;;) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 || errno != ENOENT) return dir;
    std::string up = dir_of(dir);
    if (up == dir) return dir;
    dir = up;
  }
}

// The default journal: beside the first destination, in the nearest
// directory that exists when the run must make the destination's own.
std::string default_journal(const std::string &first_dest, bool dirs) {
  std::string dir = dirs ? first_dest : dir_of(first_dest);
  for (;;) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 || errno != ENOENT) break;
    std::string up = dir_of(dir);
    if (up == dir) break;
    dir = up;
  }
  return dir == "/" ? "/" + std::string(default_journal_name) : dir + "/" + default_journal_name;
}

bool open_journal(const char *journal) {
  txn.journal = absolute(journal);
  const char *name = txn.journal.c_str();
  struct dirwalk w;
  size_t last;
  int dir = dirwalk_open_parent(AT_FDCWD, name, &last, &w);
  if (dir < 0) {
    report_walk_failure(&w, name, _("cannot create journal %s"));
    return false;
  }
  txn.journal_dir = dir;
  txn.journal_base = name + last;
  for (int tries = 0; tries < 10; tries++) {
    int fd = openat_safer(dir, txn.journal_base.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // Held until the run ends: a second run on the same journal refuses.
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        error(0, 0, _("transaction %s is in progress in another process"), quote(name));
        return false;
      }
      txn.journal_fd = fd;
      txn.journal_volatile = volatile_fs(dir);
      return true;
    }
    if (errno != EEXIST) break;
    unique_fd other(openat_safer(dir, txn.journal_base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!other.valid() && errno == ENOENT) continue;  // just ended: try again
    report_other(name, other.get());
    return false;
  }
  error(0, errno, _("cannot create journal %s"), quote(name));
  return false;
}

// A destination that is a directory or a symbolic link cannot take part.
bool acceptable_dest(const char *name) {
  struct stat st;
  if (lstat(name, &st) != 0) return true;  // missing, or reported by the copy
  if (S_ISDIR(st.st_mode)) {
    error(0, 0, _("refusing to replace directory %s in a transaction"), quote(name));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    error(0, 0, _("refusing to replace symbolic link %s in a transaction"), quote(name));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The private directories.

// The private directory for the destination directory open on DIR_FD, made
// now when it is the first destination there.  Its index, or -1 after a
// diagnostic naming TO.
long private_dir_for(int dir_fd, const char *to) {
  struct stat st;
  if (fstat(dir_fd, &st) != 0) {
    error(0, errno, _("cannot stat %s"), quote(to));
    return -1;
  }
  for (size_t i = 0; i < txn.dirs.size(); i++)
    if (txn.dirs[i].dev == st.st_dev && txn.dirs[i].ino == st.st_ino) return (long)i;

  if (!journal_survives_for(dir_fd, to)) return -1;
  private_dir d;
  d.dev = st.st_dev;
  d.ino = st.st_ino;
  d.parent_path = absolute(dir_of(to));
  d.path = d.parent_path == "/" ? "/" + std::string(private_dir_name)
                                : d.parent_path + "/" + private_dir_name;
  d.parent = fcntl(dir_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (d.parent < 0) {
    error(0, errno, _("cannot create directory %s"), quote(d.path.c_str()));
    return -1;
  }
  // Named in the journal before it exists: a run killed right after making
  // it leaves nothing that recovery does not know of.
  std::string rec = "dir";
  put_word(rec, d.path);
  rec += '\n';
  if (!journal_write(rec, false)) {
    close(d.parent);
    return -1;
  }
  if (mkdirat(d.parent, private_dir_name, S_IRWXU) != 0) {
    int err = errno;
    // Where no directory can be made, no file could be: the operand's
    // usual message.
    if (err == EEXIST)
      report_other_dir(d.parent, d.path);
    else
      error(0, err, _("cannot create regular file %s"), quote(to));
    close(d.parent);
    return -1;
  }
  d.made = true;
  d.fd = openat_safer(d.parent, private_dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat pst;
  if (d.fd < 0 || fstat(d.fd, &pst) != 0 || pst.st_uid != geteuid() || (pst.st_mode & 077)) {
    int err = d.fd < 0 ? errno : EPERM;
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    d.made = false;
    unlinkat(d.parent, private_dir_name, AT_REMOVEDIR);
    error(0, err, _("cannot create directory %s"), quote(d.path.c_str()));
    close(d.parent);
    return -1;
  }
  // So that a later run meeting this directory can name the journal.
  if (symlinkat(txn.journal.c_str(), d.fd, journal_link_name) != 0) {
    int err = errno;
    unlinkat(d.parent, private_dir_name, AT_REMOVEDIR);
    close(d.fd);
    close(d.parent);
    error(0, err, _("cannot create directory %s"), quote(d.path.c_str()));
    return -1;
  }
  signals_blocked b;
  txn.dirs.push_back(d);
  return (long)txn.dirs.size() - 1;
}

// ---------------------------------------------------------------------------
// One entry's steps, shared by the run and by recovery.  Each looks at what
// is on disk, so that it can be taken again after an interruption.

struct place {
  int parent;  // the destination's directory
  int priv;    // its private directory
  const entry *e;
};

bool is_file(int dir, const std::string &name, dev_t dev, ino_t ino) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev &&
         st.st_ino == ino;
}

bool name_exists(int dir, const std::string &name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Put back the old file of P (or no file for a fresh one), and the older
// backup.  0, or -1 with errno.
int undo_entry(const place &p) {
  const entry &e = *p.e;
  std::string kept = with_suffix(e.staged, kept_suffix);
  if (name_exists(p.priv, kept)) {
    if (renameat(p.priv, kept.c_str(), p.parent, e.base.c_str()) != 0) return -1;
  } else if (is_file(p.parent, e.base, e.new_dev, e.new_ino)) {
    if (e.fresh) {
      if (unlinkat(p.parent, e.base.c_str(), 0) != 0 && errno != ENOENT) return -1;
    } else if (renameat2(p.priv, e.staged.c_str(), p.parent, e.base.c_str(), RENAME_EXCHANGE) !=
               0) {
      return -1;
    }
  }
  if (!e.backup.empty()) {
    std::string older = with_suffix(e.staged, older_suffix);
    if (name_exists(p.priv, older)) {
      if (renameat(p.priv, older.c_str(), p.parent, e.backup.c_str()) != 0) return -1;
    } else if (!e.fresh && is_file(p.parent, e.backup, e.old_dev, e.old_ino)) {
      if (unlinkat(p.parent, e.backup.c_str(), 0) != 0 && errno != ENOENT) return -1;
    }
  }
  return 0;
}

// Where the old file of P is kept now, or empty when it is not.
std::string kept_old(const place &p) {
  const entry &e = *p.e;
  std::string kept = with_suffix(e.staged, kept_suffix);
  if (is_file(p.priv, kept, e.old_dev, e.old_ino)) return kept;
  if (is_file(p.priv, e.staged, e.old_dev, e.old_ino)) return e.staged;
  return std::string();
}

// Make P's destination its new file and its backup the old one.  0, or -1
// with errno.
int complete_entry(const place &p) {
  const entry &e = *p.e;
  if (!is_file(p.parent, e.base, e.new_dev, e.new_ino) &&
      is_file(p.priv, e.staged, e.new_dev, e.new_ino)) {
    int r = name_exists(p.parent, e.base)
                ? renameat2(p.priv, e.staged.c_str(), p.parent, e.base.c_str(), RENAME_EXCHANGE)
                : renameat(p.priv, e.staged.c_str(), p.parent, e.base.c_str());
    if (r != 0) return -1;
  }
  if (!e.backup.empty() && !e.fresh && !is_file(p.parent, e.backup, e.old_dev, e.old_ino)) {
    std::string old = kept_old(p);
    if (!old.empty()) {
      std::string making = with_suffix(e.staged, making_suffix);
      unlinkat(p.priv, making.c_str(), 0);
      if (linkat(p.priv, old.c_str(), p.priv, making.c_str(), 0) != 0 ||
          renameat(p.priv, making.c_str(), p.parent, e.backup.c_str()) != 0)
        return -1;
    }
  }
  return 0;
}

// Remove whatever of P is left in its private directory.
void clean_entry(const place &p) {
  const entry &e = *p.e;
  const char *suffixes[] = {"", kept_suffix, older_suffix, making_suffix};
  for (const char *suf : suffixes) unlinkat(p.priv, with_suffix(e.staged, suf).c_str(), 0);
}

// ---------------------------------------------------------------------------
// The switch of the running transaction.

place place_of(const entry &e) {
  const private_dir &d = txn.dirs[e.dir];
  return place{d.parent, d.fd, &e};
}

// Switch E's name and make its backup.  False after a diagnostic; E.done
// says how far it got.
bool switch_entry(entry &e) {
  const private_dir &d = txn.dirs[e.dir];
  const char *shown = e.shown.c_str();
  if (e.fresh) {
    // A name that appeared meanwhile is not ours to replace.
    if (renameat2(d.fd, e.staged.c_str(), d.parent, e.base.c_str(), RENAME_NOREPLACE) != 0) {
      error(0, errno, _("cannot create regular file %s"), quote(shown));
      return false;
    }
    e.done = 1;
    return true;
  }
  // The old file and the new exchange names: the destination is never
  // missing, and the old file stays under the private name until the end.
  if (renameat2(d.fd, e.staged.c_str(), d.parent, e.base.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) {
      error(0, err, _("cannot replace %s"), quote(shown));
      return false;
    }
    // No exchange on this file system: the old file gets a second,
    // private link first.
    std::string kept = with_suffix(e.staged, kept_suffix);
    if (linkat(d.parent, e.base.c_str(), d.fd, kept.c_str(), 0) != 0) {
      error(0, errno, _("cannot replace %s"), quote(shown));
      return false;
    }
    e.kept = true;
    if (renameat(d.fd, e.staged.c_str(), d.parent, e.base.c_str()) != 0) {
      error(0, errno, _("cannot replace %s"), quote(shown));
      return false;
    }
  }
  e.done = 1;
  const std::string &old = e.kept ? with_suffix(e.staged, kept_suffix) : e.staged;
  if (!is_file(d.fd, old, e.old_dev, e.old_ino)) {
    error(0, 0, _("%s changed during the transaction"), quote(shown));
    return false;
  }
  if (e.backup.empty()) return true;

  const char *bak = e.backup.c_str();
  if (e.numbered) {
    // A numbered backup never replaces a name.
    if (linkat(d.fd, old.c_str(), d.parent, bak, 0) != 0) {
      error(0, errno, _("cannot backup %s"), quote(shown));
      return false;
    }
  } else {
    if (name_exists(d.parent, e.backup)) {
      std::string older = with_suffix(e.staged, older_suffix);
      if (linkat(d.parent, bak, d.fd, older.c_str(), 0) != 0) {
        error(0, errno, _("cannot backup %s"), quote(shown));
        return false;
      }
      e.older = true;
    }
    std::string making = with_suffix(e.staged, making_suffix);
    if (linkat(d.fd, old.c_str(), d.fd, making.c_str(), 0) != 0 ||
        renameat(d.fd, making.c_str(), d.parent, bak) != 0) {
      int err = errno;
      unlinkat(d.fd, making.c_str(), 0);
      error(0, err, _("cannot backup %s"), quote(shown));
      return false;
    }
  }
  e.done = 2;
  return true;
}

// Put back the first N entries.  False after a diagnostic for each that
// could not be.
bool undo_switched(size_t n) {
  bool ok = true;
  for (size_t i = n; i-- > 0;) {
    const entry &e = txn.entries[i];
    if (undo_entry(place_of(e)) != 0) {
      error(0, errno, _("cannot put back %s"), quote(e.shown.c_str()));
      ok = false;
    }
  }
  return ok;
}

// After a failure before the commit: everything back as it was.  With
// SWITCHED entries switched already, those are put back first; if that
// fails, the journal stays for recovery.
bool roll_back(size_t switched) {
  if (switched > 0) {
    journal_write("rollback\n", true);
    if (!undo_switched(switched)) {
      error(0, 0, _("the transaction is unfinished: recover it with --recover=%s"),
            quote(txn.journal.c_str()));
      return false;
    }
    for (const entry &e : txn.entries) clean_entry(place_of(e));
  }
  remove_all_staged();
  return true;
}

// The transaction's own outcome, for the report.
void tell_transaction(const char *outcome) {
  if (report_active()) report_transaction(txn.journal.c_str(), outcome);
}

bool sync_file_systems() {
  std::set<dev_t> done;
  for (const private_dir &d : txn.dirs) {
    if (!done.insert(d.dev).second) continue;
    if (syncfs(d.fd) != 0) {
      error(0, errno, _("cannot synchronize %s"), quote(d.parent_path.c_str()));
      return false;
    }
  }
  return true;
}

bool sync_dirs() {
  for (const private_dir &d : txn.dirs)
    if (sync_dir(d.parent) != 0 || fsync(d.fd) != 0) {
      error(0, errno, _("cannot synchronize %s"), quote(d.parent_path.c_str()));
      return false;
    }
  std::set<std::string> parents;
  for (const std::string &m : txn.made) parents.insert(dir_of(m));
  for (const std::string &p : parents) {
    struct dirwalk w;
    unique_fd fd(dirwalk_open(AT_FDCWD, p.c_str(), &w));
    if (!fd.valid() || sync_dir(fd.get()) != 0) {
      error(0, fd.valid() ? errno : w.err, _("cannot synchronize %s"), quote(p.c_str()));
      return false;
    }
  }
  return true;
}

bool pending_end_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    if (sigismember(&pending, s)) return true;
  return false;
}

// After the commit: drop every old file and private directory, then the
// journal.  False after a diagnostic (the journal then stays).
bool finish_committed() {
  bool ok = true;
  for (const entry &e : txn.entries) {
    const private_dir &d = txn.dirs[e.dir];
    if (!e.fresh) {
      const std::string &old = e.kept ? with_suffix(e.staged, kept_suffix) : e.staged;
      if (unlinkat(d.fd, old.c_str(), 0) != 0 && errno != ENOENT) ok = false;
    }
    if (e.older) unlinkat(d.fd, with_suffix(e.staged, older_suffix).c_str(), 0);
  }
  for (private_dir &d : txn.dirs) {
    if (!d.made) continue;
    unlinkat(d.fd, journal_link_name, 0);
    if (unlinkat(d.parent, private_dir_name, AT_REMOVEDIR) != 0) {
      error(0, errno, _("cannot remove %s"), quote(d.path.c_str()));
      ok = false;
    }
  }
  if (!ok) {
    error(0, 0, _("the transaction is unfinished: recover it with --recover=%s"),
          quote(txn.journal.c_str()));
    return false;
  }
  if (unlinkat(txn.journal_dir, txn.journal_base.c_str(), 0) != 0) {
    error(0, errno, _("cannot remove %s"), quote(txn.journal.c_str()));
    return false;
  }
  return true;
}

void close_all() {
  for (private_dir &d : txn.dirs) {
    if (d.fd >= 0) close(d.fd);
    if (d.parent >= 0) close(d.parent);
    d.fd = d.parent = -1;
  }
  if (txn.journal_fd >= 0) close(txn.journal_fd);
  if (txn.journal_dir >= 0) close(txn.journal_dir);
  txn.journal_fd = txn.journal_dir = -1;
}

}  // namespace

bool transaction_begin(const char *journal, const std::vector<std::string> &dests, bool dirs) {
  txn.dirs_mode = dirs;
  txn.cwd = current_dir();
  if (!dirs)
    for (const std::string &d : dests)
      if (!acceptable_dest(d.c_str())) return false;
  std::string place =
      journal ? std::string(journal) : default_journal(dests.empty() ? "." : dests[0], dirs);
  if (!open_journal(place.c_str())) return false;
  std::string head = std::string(journal_magic) + "\n";
  if (!journal_write(head, false)) {
    unlinkat(txn.journal_dir, txn.journal_base.c_str(), 0);
    return false;
  }
  // A journal that a reboot would lose cannot repair destinations that
  // survive it; the first destination's directory tells at once.
  if (txn.journal_volatile && !dests.empty()) {
    std::string first = dirs ? dests[0] : dir_of(dests[0]);
    for (;;) {
      struct stat st;
      if (lstat(first.c_str(), &st) == 0 || first == dir_of(first)) break;
      first = dir_of(first);
    }
    unique_fd fd(openat_safer(AT_FDCWD, first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() && !journal_survives_for(fd.get(), first.c_str())) {
      unlinkat(txn.journal_dir, txn.journal_base.c_str(), 0);
      close_all();
      return false;
    }
  }
  txn.phase = PHASE_STAGING;
  stage_at_signal(on_signal);
  atexit(at_exit);
  return true;
}

std::string transaction_journal_place(const char *journal, const std::vector<std::string> &dests,
                                      bool dirs) {
  if (txn.cwd.empty()) txn.cwd = current_dir();
  return absolute(journal ? std::string(journal)
                          : default_journal(dests.empty() ? "." : dests[0], dirs));
}

bool transaction_could_begin(const char *journal, const std::vector<std::string> &dests,
                             bool dirs) {
  if (!dirs)
    for (const std::string &d : dests)
      if (!acceptable_dest(d.c_str())) return false;
  std::string place = transaction_journal_place(journal, dests, dirs);
  struct stat st;
  if (lstat(place.c_str(), &st) == 0) {
    unique_fd fd(openat_safer(AT_FDCWD, place.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    report_other(place.c_str(), fd.get());
    return false;
  }
  // A journal that a reboot would lose, for destinations that survive it.
  unique_fd jdir(openat_safer(AT_FDCWD, dir_of(place).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (jdir.valid() && volatile_fs(jdir.get()) && !dests.empty()) {
    std::string first = nearest_existing(dirs ? dests[0] : dir_of(dests[0]));
    unique_fd fd(openat_safer(AT_FDCWD, first.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() && !volatile_fs(fd.get())) {
      error(0, 0, _("journal %s is on a file system that does not survive a reboot, unlike %s"),
            quote_n(0, place.c_str()), quote_n(1, first.c_str()));
      return false;
    }
  }
  // Another transaction's private directory beside the first destination.
  if (!dests.empty()) {
    std::string dir = dirs ? dests[0] : dir_of(dests[0]);
    unique_fd parent(openat_safer(AT_FDCWD, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.valid() && fstatat(parent.get(), private_dir_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      report_other_dir(parent.get(), absolute(dir) + "/" + private_dir_name);
      return false;
    }
  }
  return true;
}

bool transaction_running(void) {
  return txn.phase != PHASE_NONE;
}

const char *transaction_journal(void) {
  return txn.journal.c_str();
}

namespace {

// Before the copy of TO: reach TO's directory into S and give S the
// private directory there to stage in.  False after a diagnostic; true also
// when the directory cannot be reached (the copy reports why).
bool prepare(struct staged_file *s, const char *to) {
  // A directory that cannot be reached is reported by the copy, which meets
  // it again; a link refused on the way has been reported already.
  if (!stage_resolve(s, to)) return errno != EPERM;
  long i = private_dir_for(stage_dir(s), to);
  if (i < 0) return false;
  stage_set_home(s, txn.dirs[i].fd);
  return true;
}

// Take over the complete staged file S for TO (the copy of FROM).  False
// after a diagnostic, with nothing of S left.
bool adopt(struct staged_file *s, const char *from, const char *to) {
  long di = -1;
  for (size_t i = 0; i < txn.dirs.size(); i++)
    if (txn.dirs[i].fd == stage_home(s)) di = (long)i;
  if (di < 0) {
    // Not staged in a private directory: cannot happen after prepare.
    error(0, EINVAL, _("cannot create regular file %s"), quote(to));
    stage_discard(s);
    return false;
  }
  entry e;
  e.dir = (size_t)di;
  e.shown = to;
  e.base = stage_base(s);
  e.dest = absolute(to);

  if (!txn.seen.insert(std::to_string(di) + "/" + e.base).second) {
    error(0, 0, _("will not overwrite just-created %s with %s"), quote_n(0, to), quote_n(1, from));
    stage_discard(s);
    return false;
  }
  struct stat st;
  if (fstat(stage_fd(s), &st) != 0) {
    error(0, errno, _("cannot stat %s"), quote(to));
    stage_discard(s);
    return false;
  }
  e.new_dev = st.st_dev;
  e.new_ino = st.st_ino;
  if (fstatat(stage_dir(s), stage_base(s), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
      error(0, 0,
            S_ISDIR(st.st_mode) ? _("refusing to replace directory %s in a transaction")
                                : _("refusing to replace symbolic link %s in a transaction"),
            quote(to));
      stage_discard(s);
      return false;
    }
    e.old_dev = st.st_dev;
    e.old_ino = st.st_ino;
  } else if (errno == ENOENT) {
    e.fresh = true;
  } else {
    error(0, errno, _("cannot stat %s"), quote(to));
    stage_discard(s);
    return false;
  }
  if (stage_backup(s) && !e.fresh) {
    e.backup = last_component(stage_backup(s));
    e.numbered = stage_backup_numbered(s);
  }
  char name[NAME_MAX + 1];
  if (stage_hand_over(s, name, sizeof name) != 0) {
    error(0, errno, _("failed to close %s"), quote(to));
    stage_discard(s);
    return false;
  }
  e.staged = name;
  txn.entries.push_back(std::move(e));
  return true;
}

// Tell every operand, after the commit; with the names switched and the
// backups made.
void tell_committed() {
  for (std::unique_ptr<operand> &op : txn.operands) {
    put_plan &p = op->plan;
    if (op->entry >= 0) {
      const entry &e = txn.entries[op->entry];
      p.switched = true;
      p.staged = false;
      if (e.done == 2 && stage_backup(&p.s)) p.backup = xstrdup(stage_backup(&p.s));
    }
    put_tell(&p);
    put_release(&p);
  }
  txn.operands.clear();
}

// After a roll-back: every operand staged so far is told as left alone.
void release_operands() {
  for (std::unique_ptr<operand> &op : txn.operands) {
    op->plan.staged = false;
    op->plan.unchanged = true;
    put_tell(&op->plan);
    put_release(&op->plan);
  }
  txn.operands.clear();
}

}  // namespace

bool transaction_put(const char *from, const char *to, int dir_fd, size_t last,
                     const struct run_settings *rs, const struct cp_options *x,
                     const struct effects *fx) {
  auto op = std::make_unique<operand>();
  op->from = from;
  op->to = to;
  op->rs = *rs;
  put_plan &p = op->plan;
  put_init(&p, from, to, &op->rs, x, fx);
  if (dir_fd >= 0) put_use_dir(&p, dir_fd, last);
  bool ok = prepare(&p.s, to) && put_stage(&p);
  if (ok && p.staged) {
    // Staged in the transaction is as good as made: a later operand must
    // not stage another file for the same name.
    record_staged(&p.x, to, &p.s);
    ok = adopt(&p.s, from, to);
    if (ok) op->entry = (long)txn.entries.size() - 1;
  }
  if (!ok) {
    p.failed = true;
    p.staged = false;
    put_tell(&p);
    put_release(&p);
    return false;
  }
  // Told at the end, when its fate is known: by then the caller's names
  // are gone.
  p.from = op->from.c_str();
  p.to = op->to.c_str();
  txn.operands.push_back(std::move(op));
  return true;
}

void transaction_plan_dirs(const char *name, size_t len) {
  std::string dir(name, len);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.empty()) return;
  dir = absolute(dir);
  // The missing directories on the way, outermost first.
  std::vector<std::string> missing;
  for (std::string d = dir;;) {
    struct stat st;
    if (lstat(d.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(d);
    std::string up = dir_of(d);
    if (up == d) break;
    d = up;
  }
  if (missing.empty()) return;
  std::string rec;
  for (size_t i = missing.size(); i-- > 0;) {
    rec += "made";
    put_word(rec, missing[i]);
    rec += '\n';
  }
  // In the journal before they exist, as the private directories are.
  journal_write(rec, false);
  signals_blocked b;
  for (size_t i = missing.size(); i-- > 0;) txn.made.push_back(missing[i]);
}

int transaction_end(bool ok) {
  if (!ok) {
    signals_blocked b;
    tell_transaction(roll_back(0) ? "rolled-back" : "unfinished");
    release_operands();
    close_all();
    txn.phase = PHASE_NONE;
    return EXIT_FAILURE;
  }
  // The switch runs with the ending signals held back; one that came
  // meanwhile rolls everything back before it takes effect.
  signals_blocked b;
  txn.phase = PHASE_SWITCHING;
  std::string rec;
  for (const entry &e : txn.entries) rec += entry_record(e);
  rec += "prepared\n";
  bool good = (!sync_files || sync_file_systems()) && journal_write(rec, true);
  if (good && sync_dir(txn.journal_dir) != 0) {
    error(0, errno, _("cannot write journal %s"), quote(txn.journal.c_str()));
    good = false;
  }
  size_t switched = 0;
  for (; good && switched < txn.entries.size(); switched++) {
    if (!switch_entry(txn.entries[switched])) {
      // Put back from the disk's state, so the one that failed half-way too.
      switched++;
      good = false;
      break;
    }
  }
  if (good && pending_end_signal()) good = false;
  if (good && sync_files && !sync_dirs()) good = false;
  if (good && !journal_write("committed\n", true)) good = false;
  if (!good) {
    tell_transaction(roll_back(switched) ? "rolled-back" : "unfinished");
    release_operands();
    close_all();
    txn.phase = PHASE_NONE;
    return EXIT_FAILURE;
  }
  // Committed: from here on the new files stay, whatever happens.
  bool finished = journal_write("ended\n", sync_files) && finish_committed();
  tell_committed();
  tell_transaction(finished ? "committed" : "unfinished");
  close_all();
  txn.phase = PHASE_NONE;
  return finished ? EXIT_SUCCESS : EXIT_FAILURE;
}

// ---------------------------------------------------------------------------
// Recovery.

namespace {

struct journal_text {
  std::vector<std::string> dirs;
  std::vector<std::string> made;
  std::vector<entry> entries;
  std::vector<std::string> entry_dirs;  // each entry's private directory
  std::string state;                    // the last of prepared, committed, rollback, ended
};

bool parse_journal(const std::string &text, journal_text *j) {
  // A run killed before its first record leaves an empty journal, or part
  // of the first line.
  if (text.find('\n') == std::string::npos)
    return std::string(journal_magic).compare(0, text.size(), text) == 0;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // a record cut short by the crash
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (first) {
      if (line != journal_magic) return false;
      first = false;
      continue;
    }
    std::vector<std::string> w = words_of(line);
    if (w[0] == "dir" && w.size() == 2) {
      j->dirs.push_back(w[1]);
    } else if (w[0] == "made" && w.size() == 2) {
      j->made.push_back(w[1]);
    } else if (w[0] == "entry" && w.size() == 11) {
      entry e;
      e.dest = w[1];
      j->entry_dirs.push_back(w[2]);
      e.staged = w[3];
      e.fresh = w[4] == "1";
      e.old_dev = strtoull(w[5].c_str(), nullptr, 10);
      e.old_ino = strtoull(w[6].c_str(), nullptr, 10);
      e.new_dev = strtoull(w[7].c_str(), nullptr, 10);
      e.new_ino = strtoull(w[8].c_str(), nullptr, 10);
      e.backup = w[9];
      e.numbered = w[10] == "1";
      e.shown = e.dest;
      heap_ptr<char> base(xstrdup(last_component(e.dest.c_str())));
      e.base = base.get();
      j->entries.push_back(std::move(e));
    } else if (w.size() == 1 && (w[0] == "prepared" || w[0] == "committed" || w[0] == "rollback" ||
                                 w[0] == "ended")) {
      j->state = w[0];
    } else {
      return false;
    }
  }
  return !first;
}

// A directory reached again by name, through the safe walk.
struct reached_dir {
  int fd = -1;
  int err = 0;
};

struct recovery {
  std::string journal;
  struct stat journal_st;
  journal_text j;
  std::vector<reached_dir> parents;  // per entry
  std::vector<reached_dir> privs;    // per entry
};

int open_dir_path(const std::string &path, int *err) {
  struct dirwalk w;
  int fd = dirwalk_open(AT_FDCWD, path.c_str(), &w);
  if (fd < 0) *err = w.err;
  return fd;
}

// Whether the private directory in PARENT belongs to the journal of status
// JOURNAL: its link names that file, or it has none (made, then killed).
bool private_dir_is_ours(int parent, const struct stat &journal) {
  unique_fd d(
      openat_safer(parent, private_dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!d.valid()) return false;
  struct stat st;
  if (fstat(d.get(), &st) != 0 || st.st_uid != geteuid()) return false;
  char target[PATH_MAX];
  ssize_t n = readlinkat(d.get(), journal_link_name, target, sizeof target - 1);
  if (n < 0) return errno == ENOENT;
  target[n] = '\0';
  struct stat jst;
  return stat(target, &jst) == 0 && jst.st_dev == journal.st_dev && jst.st_ino == journal.st_ino;
}

// Remove every private directory of the journal, and the directories it
// made; false when one that is ours cannot be removed.
bool remove_recovered_dirs(const recovery &r) {
  bool ok = true;
  for (const std::string &p : r.j.dirs) {
    int err = 0;
    unique_fd parent(open_dir_path(dir_of(p), &err));
    if (!parent.valid() || !private_dir_is_ours(parent.get(), r.journal_st)) continue;
    unique_fd d(openat_safer(parent.get(), private_dir_name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.valid()) empty_dir(d.get(), 1);
    if (unlinkat(parent.get(), private_dir_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
      error(0, errno, _("cannot remove %s"), quote(p.c_str()));
      ok = false;
    }
  }
  return ok;
}

void remove_made_dirs(const recovery &r, bool rolled_back) {
  if (!rolled_back) return;
  for (size_t i = r.j.made.size(); i-- > 0;) {
    const std::string &m = r.j.made[i];
    int err = 0;
    unique_fd parent(open_dir_path(dir_of(m), &err));
    if (!parent.valid()) continue;
    unlinkat(parent.get(), last_component(m.c_str()), AT_REMOVEDIR);
  }
}

bool recovery_place(recovery &r, size_t i, place *p) {
  if (r.parents[i].fd < 0 || r.privs[i].fd < 0) return false;
  *p = place{r.parents[i].fd, r.privs[i].fd, &r.j.entries[i]};
  return true;
}

void close_recovery(recovery &r) {
  for (reached_dir &d : r.parents)
    if (d.fd >= 0) close(d.fd);
  for (reached_dir &d : r.privs)
    if (d.fd >= 0) close(d.fd);
  r.parents.clear();
  r.privs.clear();
}

// Whether every old file that a rollback needs is still there.
bool old_files_kept(recovery &r) {
  for (size_t i = 0; i < r.j.entries.size(); i++) {
    const entry &e = r.j.entries[i];
    place p;
    if (e.fresh || !recovery_place(r, i, &p)) continue;
    if (is_file(p.parent, e.base, e.old_dev, e.old_ino)) continue;
    if (kept_old(p).empty()) return false;
  }
  return true;
}

}  // namespace

int transaction_recover(const char *journal_arg, bool rollback, bool verbose) {
  recovery r;
  r.journal = absolute(journal_arg);
  const char *jname = r.journal.c_str();
  struct dirwalk w;
  size_t last;
  unique_fd jdir(dirwalk_open_parent(AT_FDCWD, jname, &last, &w));
  if (!jdir.valid()) {
    error(0, w.err, _("cannot open journal %s"), quote(jname));
    return EXIT_FAILURE;
  }
  const char *jbase = jname + last;
  unique_fd fd(openat_safer(jdir.get(), jbase, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    error(0, errno, _("cannot open journal %s"), quote(jname));
    return EXIT_FAILURE;
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error(0, 0, _("transaction %s is in progress in another process"), quote(jname));
    return EXIT_FAILURE;
  }
  if (fstat(fd.get(), &r.journal_st) != 0) {
    error(0, errno, _("cannot read journal %s"), quote(jname));
    return EXIT_FAILURE;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      error(0, errno, _("cannot read journal %s"), quote(jname));
      return EXIT_FAILURE;
    }
    if (n == 0) break;
    text.append(buf, n);
  }
  if (!parse_journal(text, &r.j)) {
    error(0, 0, _("%s is not a transaction journal"), quote(jname));
    return EXIT_FAILURE;
  }

  const std::string &state = r.j.state;
  bool forward = (state == "committed" && !rollback) || state == "ended";
  if (state == "ended" && rollback) {
    error(0, 0, _("transaction %s has ended and cannot be rolled back"), quote(jname));
    return EXIT_FAILURE;
  }

  // Reach every destination's directory and private directory once.
  for (size_t i = 0; i < r.j.entries.size(); i++) {
    reached_dir p, q;
    std::string parent = dir_of(r.j.entries[i].dest);
    p.fd = open_dir_path(parent, &p.err);
    if (p.fd >= 0 && private_dir_is_ours(p.fd, r.journal_st))
      q.fd = openat_safer(p.fd, private_dir_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    r.parents.push_back(p);
    r.privs.push_back(q);
  }

  if (!forward) {
    if (state == "committed" && !old_files_kept(r)) {
      error(0, 0, _("transaction %s cannot be rolled back: old files are gone"), quote(jname));
      close_recovery(r);
      return EXIT_FAILURE;
    }
    // The decision is recorded first, so that an interrupted recovery
    // goes on the same way when repeated.
    if (state != "rollback" && !r.j.entries.empty() && state != "") {
      const char rec[] = "rollback\n";
      if (full_write(fd.get(), rec, sizeof rec - 1) != sizeof rec - 1 || fdatasync(fd.get()) != 0) {
        error(0, errno, _("cannot write journal %s"), quote(jname));
        close_recovery(r);
        return EXIT_FAILURE;
      }
    }
  }

  // Completing drops the old files: a later --rollback must not try.
  if (forward && state == "committed") {
    const char rec[] = "ended\n";
    if (full_write(fd.get(), rec, sizeof rec - 1) != sizeof rec - 1 || fdatasync(fd.get()) != 0) {
      error(0, errno, _("cannot write journal %s"), quote(jname));
      close_recovery(r);
      return EXIT_FAILURE;
    }
  }

  bool ok = true;
  for (size_t k = 0; k < r.j.entries.size(); k++) {
    size_t i = forward ? k : r.j.entries.size() - 1 - k;
    place p;
    if (!recovery_place(r, i, &p)) continue;
    if ((forward ? complete_entry(p) : undo_entry(p)) != 0) {
      error(0, errno, forward ? _("cannot replace %s") : _("cannot put back %s"),
            quote(r.j.entries[i].dest.c_str()));
      ok = false;
    }
  }
  if (ok)
    for (size_t i = 0; i < r.j.entries.size(); i++) {
      place p;
      if (recovery_place(r, i, &p)) clean_entry(p);
    }
  close_recovery(r);
  if (!ok) return EXIT_FAILURE;
  if (!remove_recovered_dirs(r)) return EXIT_FAILURE;
  remove_made_dirs(r, !forward);
  if (unlinkat(jdir.get(), jbase, 0) != 0) {
    error(0, errno, _("cannot remove %s"), quote(jname));
    return EXIT_FAILURE;
  }
  if (verbose)
    printf(forward ? _("transaction %s completed\n") : _("transaction %s rolled back\n"),
           quote(jname));
  return EXIT_SUCCESS;
}
