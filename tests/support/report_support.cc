/*
 * Builds the exact report lines that tests expect from plaze, and brings real reports into a form
 * that can be compared, validated or kept. The JSON is put together by hand from small helpers,
 * because key order and spacing are part of what is compared. Two filters blank the values that
 * differ between runs, one by parsing each line and one by pattern. The remaining functions hand a
 * report to a Python validator or store a copy in a directory next to the tested binary.
 */
#include "report_support.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "json-layer.h"
#include "nettle-layer.h"

namespace th {

namespace {

// S as JSON writes it (the names in these tests are valid UTF-8).
std::string js(const std::string &s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and fall into the
  // control-character case below.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else
          out += (char)c;
    }
  }
  return out + "\"";
}

std::string state_json(const RState &s) {
  if (s.none) return "null";
  char mode[8];
  // The mode is octal text with the set-id and sticky bits kept: 0644 gives "0644" and 04755 gives
  // "4755".
  snprintf(mode, sizeof mode, "%04o", (unsigned)(s.mode & 07777));
  std::string out = "{\"type\": " + js(s.type) + ", \"mode\": " + js(mode) +
                    ", \"uid\": " + std::to_string(s.uid) + ", \"gid\": " + std::to_string(s.gid) +
                    ", \"size\": " + (s.type == "directory" ? "null" : std::to_string(s.size)) +
                    ", \"sha256\": " + (s.sha256.empty() ? "null" : js(s.sha256));
  if (s.identity)
    out += ", \"dev\": " + std::to_string(s.dev) + ", \"ino\": " + std::to_string(s.ino);
  else
    out += ", \"dev\": null, \"ino\": null";
  return out + "}";
}

// A name that is not UTF-8 cannot stand in JSON text, so KEY is null and KEY_b64 carries the
// bytes: dest is then followed by dest_b64.
std::string name_field(const char *key, const std::string &s, bool utf8) {
  if (utf8) return std::string("\"") + key + "\": " + js(s);
  return std::string("\"") + key + "\": null, \"" + key + "_b64\": " + js(base64_of(s));
}

}  // namespace

RState rstate_of(const std::string &name, const std::string &sha256) {
  struct stat st = lstat_of(name);
  RState s;
  // The state comes from lstat, so a symbolic link counts as "other", whatever it points to.
  s.type = S_ISREG(st.st_mode) ? "file" : S_ISDIR(st.st_mode) ? "directory" : "other";
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.size = st.st_size;
  s.sha256 = sha256;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  return s;
}

RState rnone() {
  RState s;
  s.none = true;
  return s;
}

std::string record_line(const RRecord &r) {
  std::string out =
      "{\"v\": 1, \"op\": " + js(r.op) + ", \"operand\": " + (r.operand ? "true" : "false") + ", ";
  // Only a null pointer gives null here; an empty string is still written as "".
  out += r.src ? name_field("src", r.src, true) : "\"src\": null";
  out += ", " + name_field("dest", r.dest, r.dest_utf8);
  out += ", \"outcome\": " + js(r.outcome) + ", \"changed\": " + (r.changed ? "true" : "false") +
         ", \"dry_run\": " + (r.dry_run ? "true" : "false") + ", \"changes\": [";
  for (size_t i = 0; i < r.changes.size(); i++) out += (i ? ", " : "") + js(r.changes[i]);
  out += "], \"before\": " + state_json(r.before) + ", \"after\": " + state_json(r.after);
  out += ", \"backup\": " + (r.backup.empty() ? std::string("null") : js(r.backup));
  // An empty reason drops the key altogether, while backup and error stay present as null.
  if (!r.reason.empty()) out += ", \"reason\": " + js(r.reason);
  if (r.error_text.empty())
    out += ", \"error\": null";
  else
    out += ", \"error\": {\"text\": " + js(r.error_text) +
           ", \"errno\": " + (r.error_errno.empty() ? "null" : js(r.error_errno)) + "}";
  return out + "}";
}

std::string summary_line(int operands, int changed, int unchanged, int failed, int exit_status) {
  return "{\"v\": 1, \"summary\": {\"operands\": " + std::to_string(operands) +
         ", \"changed\": " + std::to_string(changed) +
         ", \"unchanged\": " + std::to_string(unchanged) +
         ", \"failed\": " + std::to_string(failed) + ", \"exit\": " + std::to_string(exit_status) +
         "}}";
}

std::string sha256_hex(const std::string &data) {
  struct sha256_sum s;
  sha256_sum_init(&s);
  sha256_sum_update(&s, data.data(), data.size());
  unsigned char d[32];
  sha256_sum_digest(&s, d);
  // Each round writes two digits and a null that the next round overwrites; the last null lands at
  // index 64, hence 65 bytes.
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

std::string base64_of(const std::string &data) {
  // Room for four characters per started group of three bytes: 5 bytes need 8. The resize then
  // cuts the string to the length the encoder returns.
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  out.resize(base64_encode_bytes(out.data(), data.data(), data.size()));
  return out;
}

void expect_valid_report(const std::string &source_dir, const std::string &report) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/plaze-report-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, report));
  close(fd);
  RunOptions opts;
  opts.inherit_env = true;
  RunResult r = run_program(
      "python3",
      {source_dir + "/scripts/validate-report.py", source_dir + "/doc/report.schema.json", name},
      opts);
  unlink(name);
  EXPECT_EQ(r.status, 0) << r.out << r.err << "in the report:\n" << report;
}

void keep_report(const std::vector<std::string> &args, const std::string &cwd, const RunResult &r) {
  if (r.signal != 0) return;
  bool dry = false;
  // Bundled short options count as well: "-vn" has a single leading dash and contains an n.
  for (const std::string &a : args)
    if (a == "-n" || a == "--dry-run" ||
        (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('n') != std::string::npos))
      dry = true;
  for (const std::string &a : args) {
    // What follows "--" is an operand, even if it looks like a report option.
    if (a == "--") break;
    if (a.rfind("--report=", 0) != 0) continue;
    std::string dest = a.substr(9), text;
    if (dest == "-") {
      // Standard output of a dry run is not kept as a report.
      if (dry || r.out.empty()) continue;
      text = r.out;
    } else if (dest.rfind("fd:", 0) == 0) {
      // A descriptor number gives no file name to read the report back from.
      continue;
    } else {
      // A relative name is resolved against the directory the run used, which need not be that of
      // the test process.
      std::string name = dest[0] == '/' || cwd.empty() ? dest : cwd + "/" + dest;
      // Only what plaze wrote: a link put in the report's place is not its.
      struct stat st;
      if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      FILE *f = fopen(name.c_str(), "rb");
      if (!f) continue;
      char buf[65536];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      fclose(f);
    }
    std::string binary = PLAZE_BINARY;
    std::string dir = binary.substr(0, binary.rfind('/')) + "/test-reports";
    mkdir(dir.c_str(), 0755);
    // The process id separates test programs running side by side, and the counter separates
    // reports within one: 4021-1.jsonl, then 4021-2.jsonl.
    static int counter = 0;
    std::string kept =
        dir + "/" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".jsonl";
    FILE *out = fopen(kept.c_str(), "wb");
    if (!out) continue;
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
  }
}

std::string without_acting(const std::string &report) {
  std::string out;
  for (const std::string &line : lines_of(report)) {
    json_t *o = json_parse(line.data(), line.size());
    // One line that does not parse returns the whole report untouched, so a comparison shows the
    // original text.
    if (!o) return report;
    // Set only where the key exists, so the summary line does not gain one.
    if (json_member(o, "dry_run")) json_set(o, "dry_run", json_flag(false));
    size_t n;
    const char *outcome = json_text_value(json_member(o, "outcome"), &n);
    json_t *after = json_member(o, "after");
    if (outcome && after && !json_is_none(after) &&
        (std::string(outcome) == "created" || std::string(outcome) == "replaced")) {
      // Reached only for created or replaced files, whose inode and sum a dry run cannot know;
      // other outcomes keep theirs and must match.
      json_set(after, "dev", json_none());
      json_set(after, "ino", json_none());
      json_set(after, "sha256", json_none());
    }
    // The text outlives the object it was made from and has to be freed separately.
    char *text = json_line(o);
    json_release(o);
    out += std::string(text) + "\n";
    free(text);
  }
  return out;
}

std::string without_identity(const std::string &report) {
  // Matches digits only, after exactly one space as record_line() writes it: "dev": 2049 becomes
  // "dev": 0, while a null stays null and still shows as a difference.
  static const std::regex id("\"(dev|ino)\": [0-9]+");
  return std::regex_replace(report, id, "\"$1\": 0");
}

}  // namespace th
