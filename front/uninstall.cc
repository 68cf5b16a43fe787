// Undoing a run from its report.
#include "uninstall.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dirwalk.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "json-layer.h"
#include "nettle-layer.h"
#include "quotearg.h"
#include "report.h"
#include "xmalloc.h"

namespace {

// One state of a record, as the report gives it.
struct recorded_state {
  // False when the report gives no file for this side. The other fields then keep their defaults
  // and mean nothing.
  bool present = false;
  // same_identity refuses every match while this is false, so the zeros in dev and ino are never
  // compared with a real file.
  bool identity = false;  // dev and ino were given
  bool have_sha256 = false;
  // Masked with 07777. The file type is kept apart in is_dir, so this can be compared directly
  // with the low bits of st_mode.
  mode_t mode = 0;  // permission bits only
  bool is_dir = false;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned char sha256[32] = {};
};

// One record of the report. before describes what stood at dest ahead of the run, after what the
// run left there; the undo functions compare the disk with after and go back to before.
struct entry {
  std::string op, outcome, dest, backup;
  bool has_backup = false;
  recorded_state before, after;
};

// Why something was kept: the word of the record, the text of the line.
struct reason {
  // The word goes into a report record as it is, while the text is only marked with N_ here and
  // translated when tell prints it.
  const char *word;
  const char *text;
};
const reason kept_changed = {"changed", N_("it changed after it was installed")};
const reason kept_missing = {"missing", N_("it no longer exists")};
const reason kept_not_regular = {"not-regular", N_("it is no longer a regular file")};
const reason kept_not_empty = {"not-empty", N_("the directory is not empty")};
const reason kept_no_backup = {"no-backup", N_("the file it replaced has no backup")};
const reason kept_backup_changed = {"backup-changed", N_("its backup changed or no longer exists")};

// State shared by all the undo steps of one uninstall_run. Only fail clears ok, so something kept
// does not change the exit status.
struct run {
  bool dry_run = false;
  bool verbose = false;
  bool ok = true;
  // In a dry run: the names that would be gone by now, so that a directory
  // holding only those would be found empty.
  std::set<std::string> gone;
};

// The bytes of the name under KEY in O, from KEY_b64 when it is not text.
bool name_of(const json_t *o, const char *key, std::string *out) {
  size_t n;
  if (const char *s = json_text_value(json_member(o, key), &n)) {
    out->assign(s, n);
    return true;
  }
  std::string k = std::string(key) + "_b64";
  const char *b = json_text_value(json_member(o, k.c_str()), &n);
  if (!b) return false;
  // Room for three bytes per group of four characters, rounded up: 8 characters give 3 * 2 + 1 = 7
  // bytes for at most 6 decoded. The extra byte keeps the buffer from being empty when n is 0.
  std::vector<unsigned char> bytes(3 * ((n + 3) / 4) + 1);
  long len = base64_decode_bytes(bytes.data(), b, n);
  if (len < 0) return false;
  out->assign(reinterpret_cast<char *>(bytes.data()), len);
  return true;
}

bool state_of(const json_t *v, recorded_state *s) {
  *s = recorded_state{};
  // No state is a valid answer, not an error: the struct has just been reset, so present stays
  // false.
  if (json_is_none(v)) return true;
  size_t n;
  const char *m = json_text_value(json_member(v, "mode"), &n);
  const char *type = json_text_value(json_member(v, "type"), &n);
  if (!m || !type) return false;
  s->present = true;
  s->is_dir = strcmp(type, "directory") == 0;
  // Read as octal and cut to the permission bits: "0644" gives 0644, and "100644" would give 0644
  // too.
  s->mode = strtoul(m, nullptr, 8) & 07777;
  s->uid = json_integer_of(json_member(v, "uid"));
  s->gid = json_integer_of(json_member(v, "gid"));
  s->size = json_integer_of(json_member(v, "size"));
  json_t *dev = json_member(v, "dev"), *ino = json_member(v, "ino");
  // Both numbers are needed, since an inode number identifies a file only within its device.
  s->identity = json_is_int(dev) && json_is_int(ino);
  s->dev = json_integer_of(dev);
  s->ino = json_integer_of(ino);
  const char *hex = json_text_value(json_member(v, "sha256"), &n);
  // A missing digest, or one of another length, is not an error: have_sha256 stays false and
  // contents_recorded falls back on device and inode. With 64 characters, a pair that is not
  // hexadecimal rejects the whole record.
  if (hex && n == 64) {
    s->have_sha256 = true;
    for (int i = 0; i < 32; i++) {
      unsigned byte;
      if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return false;
      s->sha256[i] = byte;
    }
  }
  return true;
}

// The whole of the report NAME; fatal when it cannot be read.
std::string read_report(const char *name) {
  bool is_stdin = strcmp(name, "-") == 0;
  // Standard input is duplicated so that closing fd below leaves descriptor 0 open.
  unique_fd fd(is_stdin ? dup(STDIN_FILENO)
                        : openat_safer(AT_FDCWD, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) error(EXIT_FAILURE, errno, _("cannot open report %s"), quote(name));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error(EXIT_FAILURE, errno, _("cannot read report %s"), quote(name));
    if (n == 0) break;
    text.append(buf, n);
  }
  if (fd.close() != 0) error(EXIT_FAILURE, errno, _("cannot read report %s"), quote(name));
  return text;
}

// The records of the report NAME in order; fatal at a line that is none.
std::vector<entry> parse_report(const char *name, const std::string &text) {
  std::vector<entry> entries;
  size_t pos = 0;
  int line = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its newline. pos then becomes text.size() + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    // Counted before blank lines are skipped, so the number in the message is the line's place in
    // the report.
    line++;
    std::string l = text.substr(pos, end - pos);
    pos = end + 1;
    if (l.find_first_not_of(" \t\r") == std::string::npos) continue;
    json_t *o = json_parse(l.data(), l.size());
    // The test of o comes first because text that does not parse gives no object to look into.
    bool good = o && json_integer_of(json_member(o, "v")) == 1;
    entry e;
    size_t n;
    // A summary describes no single file, so there is nothing to undo for it; it still has to
    // carry version 1 to be skipped here.
    if (good && json_member(o, "summary")) {
      json_release(o);
      continue;
    }
    const char *op = good ? json_text_value(json_member(o, "op"), &n) : nullptr;
    const char *outcome = good ? json_text_value(json_member(o, "outcome"), &n) : nullptr;
    good = op && outcome && name_of(o, "dest", &e.dest) &&
           state_of(json_member(o, "before"), &e.before) &&
           state_of(json_member(o, "after"), &e.after);
    // One dry-run record refuses the whole report. Since parsing ends before uninstall_run starts,
    // nothing has been touched by then.
    if (good && json_flag_value(json_member(o, "dry_run")))
      error(EXIT_FAILURE, 0, _("%s is the report of a dry run: nothing was done"), quote(name));
    if (good) {
      // Copied into strings before the release below, because op and outcome point to text
      // obtained from o.
      e.op = op;
      e.outcome = outcome;
      // A record without a backup is still good; undo_file decides what its absence means.
      e.has_backup = name_of(o, "backup", &e.backup);
    }
    json_release(o);
    if (!good)
      error(EXIT_FAILURE, 0, _("%s: line %d is not a record of a report"), quote(name), line);
    entries.push_back(e);
  }
  return entries;
}

// One line on standard output.
__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
}

void from_stat(struct report_file *f, const struct stat *sb) {
  report_file_from(f, sb);
}

// Tell what was done (or kept, with WHY) to NAME.
void tell(const run &r, const char *op, const char *name, const char *src,
          enum report_outcome outcome, const struct stat *before, const struct stat *after,
          const reason *why) {
  // With a report active the record takes the place of the printed line, and it is written
  // whatever verbose says.
  if (report_active()) {
    struct report_record rec;
    rec.op = op;
    rec.src = src;
    rec.dest = name;
    rec.outcome = outcome;
    from_stat(&rec.before, before);
    from_stat(&rec.after, after);
    // Only a completed restore names its backup. A restore that was kept has src alone, and
    // restored attributes have neither.
    if (outcome == REPORT_RESTORED && strcmp(op, "restore") == 0) rec.backup = src;
    rec.reason = why ? why->word : nullptr;
    report_write(&rec);
    return;
  }
  // Printed even without verbose, since the user has to know what was left behind; removals and
  // restorations are printed only with verbose or in a dry run.
  if (why) {
    say(_("kept %s: %s"), quote(name), _(why->text));
    return;
  }
  if (!r.verbose && !r.dry_run) return;
  bool dir = strcmp(op, "rmdir") == 0;
  if (outcome == REPORT_REMOVED) {
    if (r.dry_run)
      say(dir ? _("would remove directory %s") : _("would remove %s"), quote(name));
    else
      say(dir ? _("removed directory %s") : _("removed %s"), quote(name));
  } else if (src) {
    if (r.dry_run)
      say(_("would restore %s from %s"), quote_n(0, name), quote_n(1, src));
    else
      say(_("restored %s from %s"), quote_n(0, name), quote_n(1, src));
  } else if (r.dry_run)
    say(_("would restore the attributes of %s"), quote(name));
  else
    say(_("restored the attributes of %s"), quote(name));
}

// Writes the record and makes the exit status a failure, but prints no message: the caller must
// have given the diagnostic already. The run then goes on with the next entry.
void fail(run &r, const char *op, const char *name) {
  r.ok = false;
  struct report_record rec;
  rec.op = op;
  rec.dest = name;
  rec.outcome = REPORT_FAILED;
  report_write(&rec);
}

// The directory holding NAME, walked under the shared-directory rule; *LAST
// is the offset of NAME's last component.  -1 after a diagnostic.
int parent_of(const char *name, size_t *last) {
  // The caller owns the descriptor returned and works on name + *last relative to it, so its
  // checks and its change use the same directory even if the path above is renamed meanwhile.
  struct dirwalk w;
  int fd = dirwalk_open_parent(AT_FDCWD, name, last, &w);
  if (fd >= 0) return fd;
  report_walk_failure(&w, name, _("cannot remove %s"));
  return -1;
}

bool same_identity(const struct stat *sb, const recorded_state &s) {
  return s.identity && sb->st_dev == s.dev && sb->st_ino == s.ino;
}

// Whether the regular file BASE of DIR (status SB) still has the contents
// recorded in S: the same SHA-256 where the report has one, else the same
// file and size.
bool contents_recorded(int dir, const char *base, const struct stat *sb, const recorded_state &s) {
  // The size is compared first, so a file of another length is rejected without being read.
  if (sb->st_size != s.size) return false;
  if (!s.have_sha256) return same_identity(sb, s);
  // The name may have changed hands since the caller's stat. O_NOFOLLOW refuses a symbolic link,
  // O_NONBLOCK keeps the open from hanging on a FIFO, and the fstat checks that the opened file is
  // the one in SB.
  unique_fd fd(openat_safer(dir, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat fsb;
  if (!fd.valid() || fstat(fd.get(), &fsb) != 0 || fsb.st_dev != sb->st_dev ||
      fsb.st_ino != sb->st_ino)
    return false;
  struct sha256_sum sum;
  sha256_sum_init(&sum);
  std::vector<char> buf(128 * 1024);
  off_t total = 0;
  for (;;) {
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sha256_sum_update(&sum, buf.data(), n);
    total += n;
  }
  unsigned char digest[32];
  sha256_sum_digest(&sum, digest);
  // The bytes actually read are counted too, so a file that grew or shrank during the reading does
  // not match.
  return total == s.size && memcmp(digest, s.sha256, 32) == 0;
}

// A file the run put in place: removed, or replaced by its backup.
void undo_file(run &r, const entry &e) {
  const char *name = e.dest.c_str();
  size_t last;
  unique_fd dir(parent_of(name, &last));
  if (!dir.valid()) return fail(r, "remove", name);
  const char *base = name + last;
  struct stat sb;
  // The link itself is examined, not its target: a symbolic link now standing under the name is
  // kept as not regular.
  if (fstatat(dir.get(), base, &sb, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return tell(r, "remove", name, nullptr, REPORT_KEPT, nullptr, nullptr, &kept_missing);
    error(0, errno, _("cannot remove %s"), quote(name));
    return fail(r, "remove", name);
  }
  if (!S_ISREG(sb.st_mode))
    return tell(r, "remove", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_not_regular);
  if (!contents_recorded(dir.get(), base, &sb, e.after))
    return tell(r, "remove", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_changed);

  // Removing the new file here would leave the user with neither version, so it stays.
  if (e.outcome == "replaced" && !e.has_backup)
    return tell(r, "remove", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_no_backup);
  if (!e.has_backup) {
    if (!r.dry_run && unlinkat(dir.get(), base, 0) != 0) {
      error(0, errno, _("cannot remove %s"), quote(name));
      return fail(r, "remove", name);
    }
    // Spelled as in the report, because undo_dir looks up its own dest, a slash and the entry
    // name: for directory "a/b" holding "c" it asks for "a/b/c".
    r.gone.insert(e.dest);
    return tell(r, "remove", name, nullptr, REPORT_REMOVED, &sb, nullptr, nullptr);
  }

  // The backup goes back under the name in one rename, so that the name is
  // never missing; it must still be the file the run moved aside.
  const char *bname = e.backup.c_str();
  size_t blast;
  unique_fd bdir(parent_of(bname, &blast));
  if (!bdir.valid()) return fail(r, "restore", name);
  struct stat bsb;
  // The backup must have the device, inode and size recorded in before; its contents are not read.
  // Without a recorded identity it never matches, and the installed file is kept.
  if (fstatat(bdir.get(), bname + blast, &bsb, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(bsb.st_mode) ||
      !same_identity(&bsb, e.before) || bsb.st_size != e.before.size)
    return tell(r, "restore", name, bname, REPORT_KEPT, &sb, &sb, &kept_backup_changed);
  if (!r.dry_run && renameat(bdir.get(), bname + blast, dir.get(), base) != 0) {
    error(0, errno, _("cannot restore %s from %s"), quote_n(0, name), quote_n(1, bname));
    return fail(r, "restore", name);
  }
  // bsb was taken before the rename but still describes the file now under the name, as a rename
  // keeps the inode. The name is not added to gone, since a file remains there and its directory
  // is not empty.
  tell(r, "restore", name, bname, REPORT_RESTORED, &sb, &bsb, nullptr);
}

// A directory the run made: removed when it is the same one and empty.
void undo_dir(run &r, const entry &e) {
  const char *name = e.dest.c_str();
  size_t last;
  unique_fd dir(parent_of(name, &last));
  if (!dir.valid()) return fail(r, "rmdir", name);
  const char *base = name + last;
  unique_fd d(open_dir_nofollow(dir.get(), base));
  struct stat sb;
  if (!d.valid() || fstat(d.get(), &sb) != 0) {
    if (errno == ENOENT)
      return tell(r, "rmdir", name, nullptr, REPORT_KEPT, nullptr, nullptr, &kept_missing);
    // Something other than a directory now has the name. It is examined without following links,
    // only so that the record can describe it.
    if (errno == ENOTDIR || errno == ELOOP) {
      struct stat lsb;
      bool seen = fstatat(dir.get(), base, &lsb, AT_SYMLINK_NOFOLLOW) == 0;
      return tell(r, "rmdir", name, nullptr, REPORT_KEPT, seen ? &lsb : nullptr,
                  seen ? &lsb : nullptr, &kept_changed);
    }
    error(0, errno, _("cannot remove directory %s"), quote(name));
    return fail(r, "rmdir", name);
  }
  // Without a recorded identity only emptiness decides: removing an empty
  // directory loses nothing.
  if (e.after.identity && !same_identity(&sb, e.after))
    return tell(r, "rmdir", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_changed);
  bool empty = true;
  if (r.dry_run) {
    // What a removal would find, without removing.
    unique_fd rd(openat_safer(d.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // fdopendir takes over the descriptor, hence the release; closedir closes it.
    DIR *dp = rd.valid() ? fdopendir(rd.release()) : nullptr;
    if (dp) {
      // Names already in gone count as absent. With a directory "a" holding only "a/b", the
      // reverse order has put "a/b" in gone before "a" is listed, so "a" is found empty as in a
      // real run.
      while (struct dirent *de = readdir(dp))
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0 &&
            !r.gone.count(e.dest + "/" + de->d_name))
          empty = false;
      closedir(dp);
    }
  } else if (unlinkat(dir.get(), base, AT_REMOVEDIR) != 0) {
    // The real run lets the kernel judge emptiness, so no file can slip in between a check and the
    // removal. POSIX allows either error for a directory that is not empty.
    if (errno != ENOTEMPTY && errno != EEXIST) {
      error(0, errno, _("cannot remove directory %s"), quote(name));
      return fail(r, "rmdir", name);
    }
    empty = false;
  }
  if (!empty) return tell(r, "rmdir", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_not_empty);
  r.gone.insert(e.dest);
  tell(r, "rmdir", name, nullptr, REPORT_REMOVED, &sb, nullptr, nullptr);
}

// Owner, group and mode that the run changed, put back while they are still
// what the run left.
void undo_attributes(run &r, const entry &e) {
  const char *name = e.dest.c_str();
  size_t last;
  unique_fd dir(parent_of(name, &last));
  if (!dir.valid()) return fail(r, "reset", name);
  const char *base = name + last;
  unique_fd fd(e.after.is_dir
                   ? open_dir_nofollow(dir.get(), base)
                   : openat_safer(dir.get(), base,
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // Opened again for reading, because fchown and fchmod below work on this descriptor and Linux
  // refuses them on one opened with O_PATH.
  if (fd.valid() && e.after.is_dir)
    fd.reset(openat_safer(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat sb;
  if (!fd.valid() || fstat(fd.get(), &sb) != 0) {
    if (errno == ENOENT)
      return tell(r, "reset", name, nullptr, REPORT_KEPT, nullptr, nullptr, &kept_missing);
    return tell(r, "reset", name, nullptr, REPORT_KEPT, nullptr, nullptr, &kept_changed);
  }
  // All or nothing: if the run left mode 0755 and it is now 0700, the owner and group are left
  // alone too. A record without device and inode is always kept.
  if (!same_identity(&sb, e.after) || (sb.st_mode & 07777) != e.after.mode ||
      sb.st_uid != e.after.uid || sb.st_gid != e.after.gid)
    return tell(r, "reset", name, nullptr, REPORT_KEPT, &sb, &sb, &kept_changed);
  struct stat after = sb;
  // Computed, not read back, so a dry run can report the same result. The type bits come from the
  // file because the recorded mode lacks them: 0100755 with a recorded 0644 becomes 0100644.
  after.st_mode = (sb.st_mode & S_IFMT) | e.before.mode;
  after.st_uid = e.before.uid;
  after.st_gid = e.before.gid;
  if (!r.dry_run) {
    // fchown is called only when the owner or group differs, as it may need privileges that a
    // change of mode does not.
    bool owner = sb.st_uid != e.before.uid || sb.st_gid != e.before.gid;
    // The owner goes first, since changing it can clear the set-user-ID and set-group-ID bits; the
    // fchmod after it puts them back.
    if ((owner && fchown(fd.get(), e.before.uid, e.before.gid) != 0) ||
        fchmod(fd.get(), e.before.mode) != 0) {
      error(0, errno, _("cannot restore the attributes of %s"), quote(name));
      return fail(r, "reset", name);
    }
  }
  tell(r, "reset", name, nullptr, REPORT_RESTORED, &sb, &after, nullptr);
}

}  // namespace

struct uninstall_plan {
  std::vector<entry> entries;
};

// Reads and checks the whole report before anything is undone, and exits on any error. The plan
// returned belongs to the caller until it is passed to uninstall_run, which deletes it.
struct uninstall_plan *uninstall_read(const char *report_name) {
  if (!json_layer_ready())
    error(EXIT_FAILURE, 0, _("cannot read a report without the library %s"),
          quote("libjansson.so.4"));
  // Sums and the base64 of names that are not UTF-8.
  if (!nettle_layer_ready())
    error(EXIT_FAILURE, 0, _("cannot read a report without the library %s"),
          quote("libnettle.so.8"));
  std::string text = read_report(report_name);
  auto *p = new uninstall_plan;
  p->entries = parse_report(report_name, text);
  return p;
}

int uninstall_run(struct uninstall_plan *plan, bool dry_run, bool verbose) {
  run r;
  r.dry_run = dry_run;
  r.verbose = verbose;
  // Last record first, so the files in a directory are handled before the mkdir record that
  // preceded them. With 3 entries i takes 2, 1, 0; with none the body never runs.
  for (size_t i = plan->entries.size(); i-- > 0;) {
    const entry &e = plan->entries[i];
    // Tested before the op, so this outcome leads here for any op. Records that fit none of the
    // three cases are passed over silently.
    if (e.outcome == "attributes")
      undo_attributes(r, e);
    else if (e.op == "mkdir" && e.outcome == "created")
      undo_dir(r, e);
    else if (e.op == "copy" && (e.outcome == "created" || e.outcome == "replaced"))
      undo_file(r, e);
  }
  delete plan;
  return r.ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
