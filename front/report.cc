// The machine-readable report: records written in place, every text from
// outside escaped by libjansson, sums by libnettle; both loaded only when a
// report is asked for.
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "copy.h"
#include "diag-capture.h"
#include "dirwalk.h"
#include "error.h"
#include "full-write.h"
#include "gettext.h"
#include "holders.h"
#include "json-layer.h"
#include "outcome.h"
#include "nettle-layer.h"
#include "quotearg.h"
#include "xmalloc.h"

namespace {

struct data_sum {
  struct sha256_sum sum;
  off_t bytes = 0;
};

struct report_state {
  bool active = false;
  bool dry_run = false;
  int fd = -1;
  bool own_fd = false;  // a file we opened, closed at the end
  const char *name = nullptr;
  bool write_failed = false;
  bool finished = false;
  bool have_sums = false;
  long long operands = 0, changed = 0, unchanged = 0, failed = 0;

  // The latest diagnostic, as the C locale writes it.
  bool have_diag = false;
  std::string diag_text;
  int diag_errnum = 0;
  data_sum copied, compared;
  struct data_tap tap;

  // The run's transaction, when it had one.
  std::string journal;
  const char *transaction = nullptr;
} st;

void sum_copied(void *, const void *buf, size_t size) {
  sha256_sum_update(&st.copied.sum, buf, size);
  st.copied.bytes += size;
}

void sum_compared(void *, const void *buf, size_t size) {
  sha256_sum_update(&st.compared.sum, buf, size);
  st.compared.bytes += size;
}

void capture(const char *text, int errnum, void *) {
  st.have_diag = true;
  st.diag_text = text;
  if (errnum != 0) {
    st.diag_text += ": ";
    st.diag_text += diag_errno_text(errnum);
  }
  st.diag_errnum = errnum;
}

std::string requote(const std::string &name) {
  char *q = quotearg_alloc(name.data(), name.size(), &quote_quoting_options);
  std::string r(q);
  free(q);
  return r;
}

const char *outcome_word(enum report_outcome o) {
  switch (o) {
    case REPORT_CREATED:
      return "created";
    case REPORT_REPLACED:
      return "replaced";
    case REPORT_ATTRIBUTES:
      return "attributes";
    case REPORT_UNCHANGED:
      return "unchanged";
    case REPORT_FAILED:
      return "failed";
    case REPORT_REMOVED:
      return "removed";
    case REPORT_RESTORED:
      return "restored";
    case REPORT_KEPT:
      return "kept";
  }
  return "failed";
}

bool outcome_changes(enum report_outcome o) {
  return o == REPORT_CREATED || o == REPORT_REPLACED || o == REPORT_ATTRIBUTES ||
         o == REPORT_REMOVED || o == REPORT_RESTORED;
}

// A record's line, built in place: the fixed words and the numbers are
// written here, every text that comes from outside (names, diagnostics) is
// written by the JSON library, which also tells whether it is UTF-8.
struct line {
  std::string s;
  bool first = true;

  void key(const char *k) {
    s += first ? "{\"" : ", \"";
    first = false;
    s += k;
    s += "\": ";
  }
  void word(const char *w) {
    s += '"';
    s += w;
    s += '"';
  }
  void number(long long n) {
    char buf[24];
    size_t len = std::to_chars(buf, buf + sizeof buf, n).ptr - buf;
    s.append(buf, len < sizeof buf ? len : 0);
  }
  void flag(bool b) { s += b ? "true" : "false"; }
  // T (SIZE bytes) as a JSON string; false, writing nothing, when it is not
  // UTF-8.
  bool text(const char *t, size_t size) {
    json_t *j = json_text(t, size);
    if (!j) return false;
    char buf[512];
    size_t n = json_line_into(j, buf, sizeof buf);
    if (n <= sizeof buf) {
      s.append(buf, n);
    } else {
      std::string big(n, '\0');
      json_line_into(j, big.data(), n);
      s += big;
    }
    json_release(j);
    return true;
  }
  // KEY with the name T, or null and KEY_b64 with T in base64 when T is not
  // UTF-8.  A null T is null.
  void name(const char *k, const char *t) {
    key(k);
    size_t size = t ? strlen(t) : 0;
    if (!t) {
      s += "null";
      return;
    }
    if (text(t, size)) return;
    s += "null";
    std::string b64(4 * ((size + 2) / 3), '\0');
    b64.resize(base64_encode_bytes(b64.data(), t, size));
    std::string k64 = std::string(k) + "_b64";
    key(k64.c_str());
    word(b64.c_str());
  }
  void open() { first = true; }
  void close() { s += '}'; }
};

const char *type_word(mode_t m) {
  if (S_ISREG(m)) return "file";
  if (S_ISDIR(m)) return "directory";
  if (S_ISLNK(m)) return "symlink";
  return "other";
}

void file_object(line &l, const struct report_file *f, bool known_identity) {
  if (!f->present) {
    l.s += "null";
    return;
  }
  l.open();
  l.key("type");
  l.word(type_word(f->mode));
  char octal[8];
  snprintf(octal, sizeof octal, "%04o", (unsigned)(f->mode & 07777));
  l.key("mode");
  l.word(octal);
  l.key("uid");
  l.number(f->uid);
  l.key("gid");
  l.number(f->gid);
  // A directory's size says nothing about what it holds.
  l.key("size");
  if (S_ISDIR(f->mode))
    l.s += "null";
  else
    l.number(f->size);
  l.key("sha256");
  if (f->have_sha256) {
    static const char digits[] = "0123456789abcdef";
    char hex[65];
    for (int i = 0; i < 32; i++) {
      hex[2 * i] = digits[f->sha256[i] >> 4];
      hex[2 * i + 1] = digits[f->sha256[i] & 15];
    }
    hex[64] = '\0';
    l.word(hex);
  } else
    l.s += "null";
  // Identity 0/0 is what nobody gave: a directory told without its status.
  known_identity = known_identity && (f->dev != 0 || f->ino != 0);
  l.key("dev");
  if (known_identity)
    l.number((long long)f->dev);
  else
    l.s += "null";
  l.key("ino");
  if (known_identity)
    l.number((long long)f->ino);
  else
    l.s += "null";
  l.close();
  l.first = false;
}

void changes_array(line &l, unsigned changes) {
  static const char *const words[] = {"content", "mode", "owner", "group", "times", "context"};
  l.s += '[';
  bool any = false;
  for (int i = 0; i < 6; i++)
    if (changes & (1u << i)) {
      if (any) l.s += ", ";
      l.word(words[i]);
      any = true;
    }
  l.s += ']';
}

// Write L's text as one line.
void write_line(line &l) {
  if (st.write_failed) return;
  l.s += '\n';
  // One write for the line and its newline, so that a reader never sees
  // half a record (a short write goes on where it stopped).
  if (full_write(st.fd, l.s.data(), l.s.size()) != l.s.size()) {
    st.write_failed = true;
    error(0, errno, _("cannot write report %s"), quote(st.name));
  }
}

void count(const struct report_record *r) {
  if (!r->operand) return;
  st.operands++;
  if (r->outcome == REPORT_FAILED)
    st.failed++;
  else if (outcome_changes(r->outcome))
    st.changed++;
  else
    st.unchanged++;
}

void write_summary(int status) {
  if (st.finished) return;
  st.finished = true;
  line l;
  l.key("v");
  l.number(1);
  l.key("summary");
  l.open();
  l.key("operands");
  l.number(st.operands);
  l.key("changed");
  l.number(st.changed);
  l.key("unchanged");
  l.number(st.unchanged);
  l.key("failed");
  l.number(st.failed);
  l.key("exit");
  l.number(status);
  if (st.transaction) {
    l.key("transaction");
    l.open();
    l.name("journal", st.journal.c_str());
    l.key("outcome");
    l.word(st.transaction);
    l.close();
    l.first = false;
  }
  l.close();
  l.close();
  write_line(l);
}

// A run that ends early still gets its summary, with the status it ends
// with.
void report_at_exit(int status, void *) {
  if (st.active && !st.finished) write_summary(status);
}

// The data seen is summed afresh for the next piece of work.
void restart_sums() {
  if (st.have_sums) {
    sha256_sum_init(&st.copied.sum);
    sha256_sum_init(&st.compared.sum);
  }
  st.copied.bytes = 0;
  st.compared.bytes = 0;
}

// The digest of D into FILE when D covers FILE's whole contents.
void add_digest(struct report_file *file, const data_sum &d) {
  if (!st.have_sums || file->have_sha256 || !file->present || !S_ISREG(file->mode) ||
      d.bytes != file->size)
    return;
  struct sha256_sum copy = d.sum;
  sha256_sum_digest(&copy, file->sha256);
  file->have_sha256 = true;
}

void from_state(struct report_file *file, const struct outcome_state &s) {
  *file = report_file{};
  file->present = s.present;
  file->mode = s.mode;
  file->uid = s.uid;
  file->gid = s.gid;
  file->size = s.size;
  file->dev = s.dev;
  file->ino = s.ino;
  file->have_sha256 = s.have_digest;
  memcpy(file->sha256, s.sha256, sizeof file->sha256);
}

enum report_outcome from_result(enum outcome_result r) {
  switch (r) {
    case OUTCOME_CREATED:
      return REPORT_CREATED;
    case OUTCOME_REPLACED:
      return REPORT_REPLACED;
    case OUTCOME_ATTRIBUTES:
      return REPORT_ATTRIBUTES;
    case OUTCOME_UNCHANGED:
      return REPORT_UNCHANGED;
    case OUTCOME_FAILED:
      return REPORT_FAILED;
  }
  return REPORT_FAILED;
}

int report_fd(const char *dest) {
  if (strcmp(dest, "-") == 0) {
    // Standard output carries the report alone: the lines of -n and -v,
    // which would break its lines apart, go nowhere.
    fflush(stdout);
    int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int null = fd < 0 ? -1 : openat_safer(AT_FDCWD, "/dev/null", O_WRONLY | O_NOCTTY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
      error(EXIT_FAILURE, errno, _("cannot write report %s"), quote(dest));
    close(null);
    st.own_fd = true;
    return fd;
  }
  if (strncmp(dest, "fd:", 3) == 0) {
    char *end;
    errno = 0;
    long n = strtol(dest + 3, &end, 10);
    int flags;
    if (end == dest + 3 || *end || errno || n < 0 || n > 65535 ||
        (flags = fcntl((int)n, F_GETFL)) < 0 || (flags & O_ACCMODE) == O_RDONLY)
      error(EXIT_FAILURE, errno == ERANGE ? errno : EBADF, _("cannot write report %s"),
            quote(dest));
    return (int)n;
  }
  // The report may be asked for in a directory that others can write, as
  // the files are: its directory is reached by the safe walk, and a link in
  // a shared directory is not followed (someone else's link would have us
  // empty a file of their choosing).
  struct dirwalk w;
  size_t last;
  unique_fd dir(dirwalk_open_parent(AT_FDCWD, dest, &last, &w));
  if (!dir.valid()) {
    if (!w.refused) error(EXIT_FAILURE, w.err, _("cannot open report %s"), quote(dest));
    report_refused_link(dest, w.failed_len);
    exit(EXIT_FAILURE);
  }
  struct stat dir_sb;
  bool shared = fstat(dir.get(), &dir_sb) != 0 || dir_is_shared(&dir_sb);
  int fd = openat_safer(dir.get(), dest + last,
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | (shared ? O_NOFOLLOW : 0), 0644);
  // The system may refuse such a link itself (EACCES in a sticky directory).
  struct stat link_sb;
  if (fd < 0 && shared && (errno == ELOOP || errno == EACCES) &&
      fstatat(dir.get(), dest + last, &link_sb, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(link_sb.st_mode)) {
    report_refused_link(dest, strlen(dest));
    exit(EXIT_FAILURE);
  }
  if (fd < 0) error(EXIT_FAILURE, errno, _("cannot open report %s"), quote(dest));
  st.own_fd = true;
  return fd;
}

}  // namespace

bool report_active(void) {
  return st.active;
}

void report_open(const char *dest, bool dry_run) {
  if (!json_layer_ready())
    error(EXIT_FAILURE, 0, _("cannot write a report without the library %s"),
          quote("libjansson.so.4"));
  // Sums and the base64 of names that are not UTF-8 come from libnettle.
  if (!nettle_layer_ready())
    error(EXIT_FAILURE, 0, _("cannot write a report without the library %s"),
          quote("libnettle.so.8"));
  st.have_sums = true;
  st.name = dest;
  st.dry_run = dry_run;
  st.fd = report_fd(dest);
  st.tap.copied = sum_copied;
  st.tap.compared = sum_compared;
  st.tap.arg = nullptr;
  st.active = true;
  restart_sums();
  diag_capture_start(capture, requote, nullptr);
  on_exit(report_at_exit, nullptr);
}

const struct data_tap *report_tap(void) {
  return st.active && st.have_sums ? &st.tap : nullptr;
}

void report_file_from(struct report_file *file, const struct stat *sb) {
  *file = report_file{};
  if (!sb) return;
  file->present = true;
  file->mode = sb->st_mode;
  file->uid = sb->st_uid;
  file->gid = sb->st_gid;
  file->size = sb->st_size;
  file->dev = sb->st_dev;
  file->ino = sb->st_ino;
}

void report_outcome(const struct outcome *o, void *) {
  if (!st.active) return;
  struct report_record r;
  r.op = o->op == OUTCOME_MKDIR ? "mkdir" : "copy";
  r.src = o->src;
  r.dest = o->dest;
  r.outcome = from_result(o->result);
  r.changes = o->changes;
  from_state(&r.before, o->before);
  from_state(&r.after, o->after);
  // What stays the same file keeps its identity, also in a dry run.
  if (r.outcome == REPORT_UNCHANGED || r.outcome == REPORT_ATTRIBUTES) {
    r.after.dev = r.before.dev;
    r.after.ino = r.before.ino;
  }
  if (r.outcome == REPORT_UNCHANGED) {
    // A comparison that read the whole file tells both sides.
    add_digest(&r.before, st.compared);
    add_digest(&r.after, st.compared);
  } else if (r.after.present && (r.outcome == REPORT_CREATED || r.outcome == REPORT_REPLACED))
    add_digest(&r.after, st.copied);
  r.backup = o->backup;
  r.operand = !o->leading;
  if (r.outcome == REPORT_FAILED && !st.have_diag && o->error) {
    st.have_diag = true;
    st.diag_text = o->error;
    st.diag_errnum = o->error_errno;
  }
  report_write(&r);
}

void report_write(const struct report_record *r) {
  if (!st.active) return;
  line l;
  l.s.reserve(512);
  l.key("v");
  l.number(1);
  l.key("op");
  l.word(r->op);
  l.key("operand");
  l.flag(r->operand);
  l.name("src", r->src);
  l.name("dest", r->dest);
  l.key("outcome");
  l.word(outcome_word(r->outcome));
  l.key("changed");
  l.flag(outcome_changes(r->outcome));
  l.key("dry_run");
  l.flag(st.dry_run);
  l.key("changes");
  changes_array(l, r->changes);
  l.key("before");
  file_object(l, &r->before, true);
  // A dry run makes nothing, so what it would make has no identity yet.
  bool same_file = r->outcome == REPORT_UNCHANGED || r->outcome == REPORT_ATTRIBUTES;
  l.key("after");
  file_object(l, &r->after, !st.dry_run || same_file);
  l.name("backup", r->backup);
  if (r->reason) {
    l.key("reason");
    l.word(r->reason);
  }
  l.key("error");
  if (r->outcome == REPORT_FAILED) {
    l.open();
    l.name("text", st.have_diag ? st.diag_text.c_str() : "failed");
    const char *name = st.have_diag && st.diag_errnum ? diag_errno_name(st.diag_errnum) : nullptr;
    l.key("errno");
    if (name)
      l.word(name);
    else
      l.s += "null";
    l.close();
    l.first = false;
  } else
    l.s += "null";
  l.close();
  write_line(l);
  count(r);
  st.have_diag = false;
  restart_sums();
}

void report_transaction(const char *journal, const char *outcome) {
  st.journal = journal;
  st.transaction = outcome;
}

int report_finish(int status) {
  if (!st.active) return status;
  write_summary(status);
  if (st.own_fd && close(st.fd) != 0 && !st.write_failed) {
    st.write_failed = true;
    error(0, errno, _("cannot write report %s"), quote(st.name));
  }
  st.active = false;
  return st.write_failed ? EXIT_FAILURE : status;
}
