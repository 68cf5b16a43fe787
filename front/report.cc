// The machine-readable report: JSON lines through libjansson, sums through
// libnettle, both loaded only when a report is asked for.
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "copy.h"
#include "diag-capture.h"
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

// KEY set to the text S, or to null with KEY_b64 set to S in base64 when S
// is not UTF-8.  A null S is null.
void set_name(json_t *o, const char *key, const char *s, size_t size) {
  if (!s) {
    json_set(o, key, json_none());
    return;
  }
  json_t *t = json_text(s, size);
  if (t) {
    json_set(o, key, t);
    return;
  }
  json_set(o, key, json_none());
  std::string b64(4 * ((size + 2) / 3), '\0');
  b64.resize(base64_encode_bytes(b64.data(), s, size));
  std::string k = std::string(key) + "_b64";
  json_set(o, k.c_str(), json_text(b64.data(), b64.size()));
}

void set_name(json_t *o, const char *key, const char *s) {
  set_name(o, key, s, s ? strlen(s) : 0);
}

const char *type_word(mode_t m) {
  if (S_ISREG(m)) return "file";
  if (S_ISDIR(m)) return "directory";
  if (S_ISLNK(m)) return "symlink";
  return "other";
}

json_t *file_object(const struct report_file *f, bool known_identity) {
  if (!f->present) return json_none();
  json_t *o = json_new_object();
  json_set(o, "type", json_text(type_word(f->mode), strlen(type_word(f->mode))));
  char octal[16];
  int n = snprintf(octal, sizeof octal, "%04o", (unsigned)(f->mode & 07777));
  json_set(o, "mode", json_text(octal, n));
  json_set(o, "uid", json_number(f->uid));
  json_set(o, "gid", json_number(f->gid));
  // A directory's size says nothing about what it holds.
  json_set(o, "size", S_ISDIR(f->mode) ? json_none() : json_number(f->size));
  if (f->have_sha256) {
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", f->sha256[i]);
    json_set(o, "sha256", json_text(hex, 64));
  } else
    json_set(o, "sha256", json_none());
  // Identity 0/0 is what nobody gave: a directory told without its status.
  known_identity = known_identity && (f->dev != 0 || f->ino != 0);
  json_set(o, "dev", known_identity ? json_number((long long)f->dev) : json_none());
  json_set(o, "ino", known_identity ? json_number((long long)f->ino) : json_none());
  return o;
}

json_t *changes_array(unsigned changes) {
  static const char *const words[] = {"content", "mode", "owner", "group", "times", "context"};
  json_t *a = json_new_array();
  for (int i = 0; i < 6; i++)
    if (changes & (1u << i)) json_push(a, json_text(words[i], strlen(words[i])));
  return a;
}

// Write O as one line, then release it.
void write_line(json_t *o) {
  char *text = json_line(o);
  json_release(o);
  if (st.write_failed) {
    free(text);
    return;
  }
  if (!text) xalloc_die();
  std::string line(text);
  free(text);
  line += '\n';
  // Progress lines on standard output stay in order with the records.
  if (st.fd == STDOUT_FILENO) fflush(stdout);
  if (full_write(st.fd, line.data(), line.size()) != line.size()) {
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
  json_t *s = json_new_object();
  json_set(s, "operands", json_number(st.operands));
  json_set(s, "changed", json_number(st.changed));
  json_set(s, "unchanged", json_number(st.unchanged));
  json_set(s, "failed", json_number(st.failed));
  json_set(s, "exit", json_number(status));
  if (st.transaction) {
    json_t *t = json_new_object();
    set_name(t, "journal", st.journal.c_str());
    json_set(t, "outcome", json_text(st.transaction, strlen(st.transaction)));
    json_set(s, "transaction", t);
  }
  json_t *o = json_new_object();
  json_set(o, "v", json_number(1));
  json_set(o, "summary", s);
  write_line(o);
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
  if (strcmp(dest, "-") == 0) return STDOUT_FILENO;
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
  int fd = fd_above_stdio(open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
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
  st.have_sums = nettle_layer_ready();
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
  json_t *o = json_new_object();
  json_set(o, "v", json_number(1));
  json_set(o, "op", json_text(r->op, strlen(r->op)));
  json_set(o, "operand", json_flag(r->operand));
  set_name(o, "src", r->src);
  set_name(o, "dest", r->dest);
  const char *word = outcome_word(r->outcome);
  json_set(o, "outcome", json_text(word, strlen(word)));
  json_set(o, "changed", json_flag(outcome_changes(r->outcome)));
  json_set(o, "dry_run", json_flag(st.dry_run));
  json_set(o, "changes", changes_array(r->changes));
  // A dry run makes nothing, so what it would make has no identity yet.
  json_set(o, "before", file_object(&r->before, true));
  bool same_file = r->outcome == REPORT_UNCHANGED || r->outcome == REPORT_ATTRIBUTES;
  json_set(o, "after", file_object(&r->after, !st.dry_run || same_file));
  set_name(o, "backup", r->backup);
  if (r->reason) json_set(o, "reason", json_text(r->reason, strlen(r->reason)));
  if (r->outcome == REPORT_FAILED) {
    json_t *e = json_new_object();
    const char *text = st.have_diag ? st.diag_text.c_str() : "failed";
    set_name(e, "text", text);
    const char *name = st.have_diag && st.diag_errnum ? diag_errno_name(st.diag_errnum) : nullptr;
    json_set(e, "errno", name ? json_text(name, strlen(name)) : json_none());
    json_set(o, "error", e);
  } else
    json_set(o, "error", json_none());
  write_line(o);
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
