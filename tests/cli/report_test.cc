// --report: the exact records of each kind of operand, the dry run's records
// against the real run's, the same bytes under every locale, and the report's
// own failures.  Every report written here is checked against the schema.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"
#include "reliab_support.h"
#include "report_support.h"

namespace {

// The table of cases calls back into this fixture from lambdas that are not members, which is why
// path() is made public here. report_of() is the way most tests obtain a report: it runs the
// program, hands back the run's result if asked, and checks the text against the schema before the
// caller looks at it. Tests that send the report elsewhere, such as to standard output or a
// descriptor, call run() or th::sh() instead.
class ReportTest : public th::CliTest {
 public:
  using th::CliTest::path;

 protected:
  // Runs plaze with ARGS and --report into a file of the tree; the report.
  std::string report_of(std::vector<std::string> args, th::RunResult *result = nullptr,
                        th::RunOptions opts = {}) {
    // ARGS is taken by value, so this insertion leaves the caller's vector alone. The option goes
    // in front of whatever is there, so a dry run's arguments become --report=..., -n, and then
    // the operands.
    args.insert(args.begin(), "--report=" + path("report.jsonl"));
    th::RunResult r = run(args, opts);
    if (result) *result = r;
    // A run that stops before it opens its report leaves no file; the empty string then goes to
    // the schema check instead of a failed read.
    std::string text = th::exists(path("report.jsonl")) ? th::read_file(path("report.jsonl")) : "";
    th::expect_valid_report(PLAZE_SOURCE_DIR, text);
    return text;
  }
};

// The effective ids are used because Linux gives a new file the effective user and group of the
// process that creates it. They serve as the default owner and group in file_state().
long my_uid() {
  return geteuid();
}
long my_gid() {
  return getegid();
}

// A file state the tests expect: mode, owner, size, sum given; identity from
// the file as it is now.
th::RState file_state(const std::string &name, mode_t mode, const std::string &data,
                      bool with_sum = true, long uid = my_uid(), long gid = my_gid()) {
  // The file on disk is first checked against the wanted values, and those values then overwrite
  // what was read. A wrong mode is therefore reported here by file name, and the record is still
  // compared with the wanted mode, not with the one found. What is left from the disk is the
  // identity, which no test can know beforehand.
  th::RState s = th::rstate_of(name);
  EXPECT_EQ(s.mode, mode) << name;
  EXPECT_EQ(s.uid, uid) << name;
  EXPECT_EQ(s.gid, gid) << name;
  EXPECT_EQ(s.size, (long long)data.size()) << name;
  EXPECT_EQ(th::read_file(name), data) << name;
  s.mode = mode;
  s.uid = uid;
  s.gid = gid;
  s.size = data.size();
  // The sum comes from DATA, not from the file, so a record that carries the sum of some other
  // bytes does not match.
  s.sha256 = with_sum ? th::sha256_hex(data) : "";
  return s;
}

// Unlike file_state(), this checks just the type and the mode. The owner and group in the result
// are those the directory has now, so a record has to agree with the disk on them but not with a
// value fixed by the test.
th::RState dir_state(const std::string &name, mode_t mode) {
  th::RState s = th::rstate_of(name);
  EXPECT_EQ(s.type, "directory") << name;
  EXPECT_EQ(s.mode, mode) << name;
  s.mode = mode;
  return s;
}

// A directory has no content to report, so a created one lists these three.
const std::vector<std::string> dir_changes = {"mode", "owner", "group"};

// A created file had no earlier state to share anything with, so its record lists the four of
// them.
const std::vector<std::string> all_changes = {"content", "mode", "owner", "group"};

// One case: a tree, the arguments after --report, and the records expected
// once the real run is over (BEFORE holds states taken before it).
struct Case {
  // The name labels failures through SCOPED_TRACE. The arguments hold neither --report nor -n,
  // since the test adds them itself, and the status is required of the dry run as well as of the
  // real one. BEFORE has one state for each entry of before_names, in the same order, so before[0]
  // belongs to the first name.
  const char *name;
  std::function<void(ReportTest *)> setup;
  std::vector<std::string> args;
  std::vector<std::string> env;
  int status;
  // The expected lines, computed after the real run; BEFORE is what
  // capture_before returned.
  std::function<std::vector<std::string>(ReportTest *, const std::vector<th::RState> &)> expected;
  // The states to remember before the run (names in the tree).
  std::vector<std::string> before_names;
};

// Fills in what follows from the names and the outcome: "created" and "replaced" count as changed,
// "unchanged" and "failed" do not. The caller still has to set changes, before and after, and the
// backup or error where there is one.
th::RRecord copy_rec(const std::string &src, const std::string &dest, const char *outcome) {
  th::RRecord r;
  r.src_str = src;
  r.dest = dest;
  r.outcome = outcome;
  r.changed = std::string(outcome) != "unchanged" && std::string(outcome) != "failed";
  return r;
}

// RRecord's src is a plain pointer, so it is set here, on the local copy, whose src_str lives
// until the line is built. Setting it in copy_rec() could leave it pointing into a string of a
// record since copied or gone. The mkdir records have an empty src_str, and their src stays null.
std::string line(th::RRecord r) {
  if (r.src == nullptr && !r.src_str.empty()) r.src = r.src_str.c_str();
  return th::record_line(r);
}

// The byte 0xff occurs nowhere in valid UTF-8, so this name cannot be given as a JSON string; the
// record expected for it is marked with dest_utf8 = false.
const std::string bad_name = std::string("bad\xff") + "name";

// Builds the table anew on each call. Setup lambdas run before the two runs of a case, and
// expected lambdas after them, when the files they inspect exist. To add a case, list in
// before_names whatever the real run will replace, because its old state can no longer be read
// afterwards.
std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"new file",
               [](ReportTest *t) { th::write_file(t->path("a"), "abc\n"); },
               {"a", "b"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 th::RRecord r = copy_rec("a", "b", "created");
                 r.changes = all_changes;
                 r.before = th::rnone();
                 r.after = file_state(t->path("b"), 0755, "abc\n");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {}});
  c.push_back({"content change",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "new\n");
                 // The old file already has mode 0755, the mode the program gives without -m, so
                 // "content" is the one change expected.
                 th::write_file(t->path("b"), "old contents\n", 0755);
               },
               {"a", "b"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &before) {
                 th::RRecord r = copy_rec("a", "b", "replaced");
                 r.changes = {"content"};
                 r.before = before[0];
                 r.after = file_state(t->path("b"), 0755, "new\n");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {"b"}});
  c.push_back({"mode only, compare mode",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "same\n");
                 th::write_file(t->path("b"), "same\n", 0644);
               },
               {"-C", "a", "b"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &before) {
                 th::RRecord r = copy_rec("a", "b", "replaced");
                 // The bytes are the same on both sides, yet "content" is listed: the mode differs
                 // (0644 against 0755), so -C does not skip the copy, and a file that is replaced
                 // counts as having new content.
                 r.changes = {"content", "mode"};
                 r.before = before[0];
                 r.after = file_state(t->path("b"), 0755, "same\n");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {"b"}});
  c.push_back({"unchanged, compare mode",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "same\n");
                 th::write_file(t->path("b"), "same\n", 0755);
               },
               {"-C", "a", "b"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 th::RRecord r = copy_rec("a", "b", "unchanged");
                 // This state can be taken after the run since nothing was replaced; before and
                 // after are then one and the same, identity included.
                 r.before = file_state(t->path("b"), 0755, "same\n");
                 r.after = r.before;
                 // The numbers of summary_line() are operands, changed, unchanged, failed and the
                 // exit status. Here one operand was unchanged and the run ended with 0.
                 return std::vector<std::string>{line(r), th::summary_line(1, 0, 1, 0, 0)};
               },
               {}});
  c.push_back({"simple backup",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "new\n");
                 th::write_file(t->path("b"), "old\n", 0600);
               },
               {"-b", "a", "b"},
               {"VERSION_CONTROL=simple"},
               0,
               [](ReportTest *t, const std::vector<th::RState> &before) {
                 th::RRecord r = copy_rec("a", "b", "replaced");
                 r.changes = {"content", "mode"};
                 r.before = before[0];
                 r.after = file_state(t->path("b"), 0755, "new\n");
                 r.backup = "b~";
                 // The backup has the inode the old file had, which shows that the old file itself
                 // was kept under the new name and not a copy of it.
                 EXPECT_EQ(th::inode_of(t->path("b~")), before[0].ino);
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {"b"}});
  c.push_back({"numbered backup",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "new\n");
                 th::write_file(t->path("b"), "old\n", 0755);
                 // With number 1 taken, the next backup has to be b.~2~, and the older one must
                 // not be reused.
                 th::write_file(t->path("b.~1~"), "older\n", 0755);
               },
               {"--backup=numbered", "a", "b"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &before) {
                 th::RRecord r = copy_rec("a", "b", "replaced");
                 r.changes = {"content"};
                 r.before = before[0];
                 r.after = file_state(t->path("b"), 0755, "new\n");
                 r.backup = "b.~2~";
                 EXPECT_EQ(th::read_file(t->path("b.~2~")), "old\n");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {"b"}});
  c.push_back({"leading directories",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "x");
                 th::make_dirs(t->path("p"));
               },
               {"-D", "-m", "0644", "a", "p/q/r/f"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 std::vector<std::string> lines;
                 // The directory p exists already, so just the two missing levels get a record,
                 // the parent before its child and both ahead of the file's own record.
                 for (const char *d : {"p/q", "p/q/r"}) {
                   th::RRecord m;
                   m.op = "mkdir";
                   m.operand = false;
                   m.dest = d;
                   m.outcome = "created";
                   m.changed = true;
                   m.changes = dir_changes;
                   m.before = th::rnone();
                   // The -m 0644 on the command line is for the file; the leading directories are
                   // expected with 0755.
                   m.after = dir_state(t->path(d), 0755);
                   lines.push_back(line(m));
                 }
                 th::RRecord r = copy_rec("a", "p/q/r/f", "created");
                 r.changes = all_changes;
                 r.before = th::rnone();
                 r.after = file_state(t->path("p/q/r/f"), 0644, "x");
                 lines.push_back(line(r));
                 // Four lines are written, but the summary counts one operand: the two mkdir
                 // records have operand set to false.
                 lines.push_back(th::summary_line(1, 1, 0, 0, 0));
                 return lines;
               },
               {}});
  c.push_back({"directory mode",
               [](ReportTest *t) {
                 th::make_dirs(t->path("old"));
                 th::make_dirs(t->path("same"));
                 th::sh("chmod 700 '" + t->path("old") + "' && chmod 750 '" + t->path("same") +
                        "'");
               },
               {"-d", "-m", "0750", "x/y", "old", "same"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &before) {
                 std::vector<std::string> lines;
                 // One record is reused for the four lines, and between them just the fields that
                 // differ are set. A field stays as it was until it is assigned again, so the
                 // order of these blocks matters.
                 th::RRecord m;
                 m.op = "mkdir";
                 m.operand = false;
                 m.dest = "x";
                 m.outcome = "created";
                 m.changed = true;
                 m.changes = dir_changes;
                 m.before = th::rnone();
                 m.after = dir_state(t->path("x"), 0755);
                 lines.push_back(line(m));
                 // From here on the records are for directories named on the command line; x above
                 // was merely needed on the way to x/y.
                 m.operand = true;
                 m.dest = "x/y";
                 m.after = dir_state(t->path("x/y"), 0750);
                 lines.push_back(line(m));
                 m.dest = "old";
                 m.outcome = "attributes";
                 m.changes = {"mode"};
                 m.before = before[0];
                 // Makes sure that the setup's chmod took effect, as the expected change from 0700
                 // to 0750 would otherwise mean nothing.
                 EXPECT_EQ(before[0].mode, 0700u);
                 m.after = dir_state(t->path("old"), 0750);
                 lines.push_back(line(m));
                 m.dest = "same";
                 m.outcome = "unchanged";
                 m.changed = false;
                 m.changes = {};
                 m.before = dir_state(t->path("same"), 0750);
                 m.after = m.before;
                 lines.push_back(line(m));
                 // Three operands: x/y was created and old got a new mode, which makes two
                 // changed, and same makes one unchanged. The record for x is not counted.
                 lines.push_back(th::summary_line(3, 2, 1, 0, 0));
                 return lines;
               },
               {"old"}});
  c.push_back({"a failing operand among good ones",
               [](ReportTest *t) {
                 th::write_file(t->path("a"), "1");
                 th::write_file(t->path("c"), "3");
                 th::make_dirs(t->path("d"));
               },
               {"a", "missing", "c", "d"},
               {},
               1,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 th::RRecord a = copy_rec("a", "d/a", "created");
                 a.changes = all_changes;
                 a.before = th::rnone();
                 a.after = file_state(t->path("d/a"), 0755, "1");
                 // The failed operand keeps its place between the other two, and c after it is
                 // still copied. Neither side has a state, because d/missing did not exist before
                 // and does not exist now.
                 th::RRecord m = copy_rec("missing", "d/missing", "failed");
                 m.before = th::rnone();
                 m.after = th::rnone();
                 // The text is the diagnostic without the "plaze: " that begins it on standard
                 // error.
                 m.error_text = "cannot stat 'missing': No such file or directory";
                 m.error_errno = "ENOENT";
                 th::RRecord c3 = copy_rec("c", "d/c", "created");
                 c3.changes = all_changes;
                 c3.before = th::rnone();
                 c3.after = file_state(t->path("d/c"), 0755, "3");
                 return std::vector<std::string>{line(a), line(m), line(c3),
                                                 th::summary_line(3, 2, 0, 1, 1)};
               },
               {}});
  c.push_back({"a name with a newline",
               [](ReportTest *t) {
                 th::write_file(t->path("n\nl"), "nl");
                 th::make_dirs(t->path("d"));
               },
               {"-t", "d", "n\nl"},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 // The newline has to be escaped inside the JSON string, so that the record still
                 // takes up a single line of the report.
                 th::RRecord r = copy_rec("n\nl", "d/n\nl", "created");
                 r.changes = all_changes;
                 r.before = th::rnone();
                 r.after = file_state(t->path("d/n\nl"), 0755, "nl");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {}});
  c.push_back({"a name that is not UTF-8",
               [](ReportTest *t) { th::write_file(t->path("a"), "u"); },
               {"a", bad_name},
               {},
               0,
               [](ReportTest *t, const std::vector<th::RState> &) {
                 th::RRecord r = copy_rec("a", bad_name, "created");
                 r.dest_utf8 = false;
                 r.changes = all_changes;
                 r.before = th::rnone();
                 r.after = file_state(t->path(bad_name), 0755, "u");
                 return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
               },
               {}});
  // Giving a file to another user takes root's privilege, so the case is added for root alone.
  if (th::is_root())
    c.push_back({"owner change",
                 [](ReportTest *t) {
                   th::write_file(t->path("a"), "o\n");
                   th::write_file(t->path("b"), "o\n", 0755);
                 },
                 {"-C", "-o", "65534", "-g", "65534", "a", "b"},
                 {},
                 0,
                 [](ReportTest *t, const std::vector<th::RState> &before) {
                   th::RRecord r = copy_rec("a", "b", "replaced");
                   // The mode is left out because b already had 0755. As in the mode case above,
                   // "content" is listed although the bytes are equal.
                   r.changes = {"content", "owner", "group"};
                   r.before = before[0];
                   r.after = file_state(t->path("b"), 0755, "o\n", true, 65534, 65534);
                   return std::vector<std::string>{line(r), th::summary_line(1, 1, 0, 0, 0)};
                 },
                 {"b"}});
  return c;
}

// Each line ends in a newline, the last one too, so the comparison with the report is exact to the
// byte.
std::string joined(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + "\n";
  return s;
}

// Each case, in its own fresh tree: the dry run first (which changes
// nothing), then the real run; the real run's records are exactly the
// expected ones, and the dry run's equal them but for what only acting shows.
TEST_F(ReportTest, RecordsOfEachKindOfOperand) {
  for (const Case &k : cases()) {
    SCOPED_TRACE(k.name);
    // The cases share one tree, so what the previous case left is removed first. The report file
    // may stay, as the next run writes it anew.
    for (const auto &entry : th::list_dir(root))
      if (entry != "report.jsonl") th::sh("rm -rf '" + path(entry) + "'");
    k.setup(this);
    std::vector<th::RState> before;
    // These states are taken between the setup and the dry run. Since the real run's record is
    // later compared with them, a dry run that replaced the file would show up as a mismatch.
    for (const std::string &n : k.before_names) before.push_back(th::rstate_of(path(n)));

    th::RunOptions opts;
    opts.env = k.env;
    std::vector<std::string> dry_args = k.args;
    dry_args.insert(dry_args.begin(), "-n");
    th::RunResult dr;
    std::string dry = report_of(dry_args, &dr, opts);
    EXPECT_EQ(dr.status, k.status) << dr.err;

    th::RunResult rr;
    std::string real = report_of(k.args, &rr, opts);
    EXPECT_EQ(rr.status, k.status) << rr.err;
    // The expected lines are computed here, after the real run, because they read the installed
    // files for their identity and check them on the way.
    EXPECT_EQ(real, joined(k.expected(this, before)));
    EXPECT_EQ(th::without_acting(dry), th::without_acting(real));
    // The flag is looked for in the dry run's unfiltered text, separately from the comparison of
    // the filtered reports above.
    EXPECT_NE(dry.find("\"dry_run\": true"), std::string::npos) << dry;
  }
}

// The records do not depend on the locale: the dry run writes the same bytes
// under German, French and the C locale, diagnostics included, while the
// diagnostics on standard error are translated.
TEST_F(ReportTest, SameBytesInEveryLocale) {
  TH_REQUIRE_LOCALES("de_DE.UTF-8", "fr_FR.UTF-8");
  th::write_file(path("a"), "1");
  th::write_file(path(bad_name), "2");
  th::write_file(path("n\nl"), "3");
  th::make_dirs(path("d"));
  th::write_file(path("d/a"), "old", 0644);
  // The dry run's own lines go to standard output, the report to a file.
  std::vector<std::string> args = {
      "-n", "-C", "-b", "--report=" + path("r.jsonl"), "a", bad_name, "missing", "n\nl", "d"};
  std::string first;
  std::vector<std::string> errs;
  for (const char *locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    th::RunOptions opts;
    // LC_ALL and LANGUAGE would take precedence over LANG if they held a value from outside;
    // emptied, they let LANG alone choose the language.
    opts.env = {std::string("LANG=") + locale, "LC_ALL=", "LANGUAGE="};
    opts.cwd = root;
    th::RunResult r = th::run_program(PLAZE_L10N_BINARY, args, opts);
    // The operand named missing does not exist, so the run fails in part and there is a diagnostic
    // to compare between the languages.
    EXPECT_EQ(r.status, 1) << locale;
    std::string report = th::read_file(path("r.jsonl"));
    th::expect_valid_report(PLAZE_SOURCE_DIR, report);
    // The C locale comes first, and its report is the one the German and French reports are
    // compared with.
    if (first.empty())
      first = report;
    else
      EXPECT_EQ(report, first) << locale;
    errs.push_back(r.err);
  }
  EXPECT_NE(first.find("\"text\": \"cannot stat 'missing': No such file or directory\", "
                       "\"errno\": \"ENOENT\""),
            std::string::npos)
      << first;
  // The diagnostics themselves were translated.
  EXPECT_NE(errs[1], errs[0]);
  EXPECT_NE(errs[2], errs[0]);
  // The real run too, its identities aside (each locale gets a fresh tree).
  std::vector<std::string> real;
  for (const char *locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    // A fresh d makes a's outcome the same in each round. Without it the second locale would find
    // d/a from the first and report a replacement.
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::RunOptions opts;
    opts.env = {std::string("LANG=") + locale, "LC_ALL=", "LANGUAGE="};
    opts.cwd = root;
    th::RunResult r = th::run_program(PLAZE_L10N_BINARY, {"--report=-", "a", "missing", "d"}, opts);
    EXPECT_EQ(r.status, 1) << locale;
    th::expect_valid_report(PLAZE_SOURCE_DIR, r.out);
    // Each round creates a new file, which may get another inode, so the identities are taken out
    // before the reports are compared.
    real.push_back(th::without_identity(r.out));
  }
  EXPECT_EQ(real[1], real[0]);
  EXPECT_EQ(real[2], real[0]);
}

// Each destination of the report: standard output, a descriptor, a file.
TEST_F(ReportTest, Destinations) {
  th::write_file(path("a"), "a");
  th::RunResult r = run({"--report=-", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One record and the summary. This is an ASSERT because the next line indexes the second entry.
  ASSERT_EQ(th::lines_of(r.out).size(), 2u) << r.out;
  EXPECT_EQ(th::lines_of(r.out)[1], th::summary_line(1, 1, 0, 0, 0));

  // Standard output then holds the report alone: no line of -n or -v.
  for (const char *option : {"-n", "-v"}) {
    // Removes the copy left by the previous run, so that each option starts from a missing
    // destination.
    th::sh("rm -f '" + path("b") + "'");
    r = run({option, "--report=-", "a", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = th::lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << option << ": " << r.out;
    // A search with rfind() from position 0 can match at the very start only, so this requires the
    // output to begin with the record.
    EXPECT_EQ(lines[0].rfind("{\"v\": 1, \"op\": \"copy\"", 0), 0u) << r.out;
    // The summary is the same under -n as under -v: a dry run counts what it would have changed.
    EXPECT_EQ(lines[1], th::summary_line(1, 1, 0, 0, 0));
  }

  // The shell opens descriptor 7 on fd.out and the program inherits it, which is what fd:7 relies
  // on.
  r = th::sh("cd '" + root + "' && " + th::plaze_binary() + " --report=fd:7 a c 7>fd.out");
  EXPECT_EQ(th::lines_of(th::read_file(path("fd.out"))).size(), 2u);
  th::expect_valid_report(PLAZE_SOURCE_DIR, th::read_file(path("fd.out")));

  // Nothing is open on descriptor 9 in the program. The failure has to come before the first copy,
  // hence the check that e was not created.
  r = run({"--report=fd:9", "a", "e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot write report 'fd:9': Bad file descriptor\n");
  EXPECT_FALSE(th::exists(path("e")));

  // The same rule for a file: if the report cannot be opened, no operand is handled.
  r = run({"--report=nodir/r.jsonl", "a", "e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot open report 'nodir/r.jsonl': No such file or directory\n");
  EXPECT_FALSE(th::exists(path("e")));
}

// A sum only of bytes that passed anyway: a large file that the kernel
// copies has none, and is not read again for the report; compare mode, which
// reads both files whole, gives the sum of the file it leaves.
TEST_F(ReportTest, SumOnlyOfBytesReadAnyway) {
  struct statfs fs;
  ASSERT_EQ(statfs(root.c_str(), &fs), 0);
  if (fs.f_type != EXT4_SUPER_MAGIC && fs.f_type != TMPFS_MAGIC)
    GTEST_SKIP() << "the kernel copies large files only on ext4 and tmpfs";
  // 9 << 20 is 9 * 1048576 = 9437184 bytes, the size looked for in the record below.
  std::string big(9 << 20, 'b');
  th::write_file(path("big"), big);
  std::string report = report_of({"big", "copy"});
  EXPECT_NE(report.find("\"size\": 9437184, \"sha256\": null"), std::string::npos) << report;
  th::RunResult r;
  // The first run left copy with the same bytes and the mode the program wants, so this second run
  // finds nothing to do.
  report = report_of({"-C", "big", "copy"}, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(report.find("\"outcome\": \"unchanged\""), std::string::npos) << report;
  std::string sum = "\"sha256\": \"" + th::sha256_hex(big) + "\"";
  size_t first = report.find(sum);
  ASSERT_NE(first, std::string::npos) << report;
  // An unchanged file has equal states before and after, so the sum must turn up a second time;
  // the search resumes one character past the first hit.
  EXPECT_NE(report.find(sum, first + 1), std::string::npos) << "before and after: " << report;
}

// The schema check itself fails on what a report must not hold.
TEST_F(ReportTest, SchemaCheckRefusesBadReports) {
  // A valid record written by hand. The rows below leave it as it is or spoil one thing in it or
  // in the summary, so that each refusal can be traced to a single cause.
  const std::string good =
      "{\"v\": 1, \"op\": \"copy\", \"operand\": true, \"src\": \"a\", \"dest\": null, "
      "\"dest_b64\": \"YWL/\", \"outcome\": \"created\", \"changed\": true, \"dry_run\": false, "
      "\"changes\": [\"content\"], \"before\": null, \"after\": {\"type\": \"file\", "
      "\"mode\": \"0755\", \"uid\": 0, \"gid\": 0, \"size\": 1, \"sha256\": null, \"dev\": 1, "
      "\"ino\": 2}, \"backup\": null, \"error\": null}\n";
  const std::string summary =
      "{\"v\": 1, \"summary\": {\"operands\": 1, \"changed\": 1, \"unchanged\": 0, "
      "\"failed\": 0, \"exit\": 0}}\n";
  struct Row {
    std::string report;
    // A piece of the message expected from the validator.
    const char *problem;  // null: valid
  } rows[] = {
      {good + summary, nullptr},
      {good, "the last line is not the summary"},
      {good + summary + summary, "a summary before the last line"},
      {std::regex_replace(good, std::regex("0755"), "755") + summary, "does not match"},
      {std::regex_replace(good, std::regex("\"created\""), "\"made\"") + summary, "is not one of"},
      {std::regex_replace(good, std::regex(", \"error\": null"), "") + summary, "error is missing"},
      {std::regex_replace(good, std::regex("\"v\": 1, "), "\"v\": 1, \"extra\": 1, ") + summary,
       "extra is not allowed"},
      {good + std::regex_replace(summary, std::regex("\"changed\": 1"), "\"changed\": 0"),
       "summary changed is 0, the records say 1"},
  };
  for (const Row &row : rows) {
    th::write_file(path("r.jsonl"), row.report);
    th::RunOptions opts;
    opts.inherit_env = true;
    // The validator is run directly here, since expect_valid_report() would turn each refusal
    // wanted by this test into a failure.
    th::RunResult r = th::run_program("python3",
                                      {PLAZE_SOURCE_DIR "/scripts/validate-report.py",
                                       PLAZE_SOURCE_DIR "/doc/report.schema.json", path("r.jsonl")},
                                      opts);
    if (!row.problem) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    // A refusal needs both the status 1 and the right message, so a report turned down for some
    // other reason does not pass.
    EXPECT_EQ(r.status, 1) << row.report;
    EXPECT_NE(r.out.find(row.problem), std::string::npos) << r.out;
  }
}

// A report in a shared directory: another user's link there is not
// followed, and what it points to is left alone; the run does nothing.
TEST_F(ReportTest, LinkInSharedDirectoryIsNotFollowed) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("shared"));
  th::write_file(path("victim"), "keep\n");
  th::write_file(path("a"), "a");
  // Mode 1777 makes the directory writable for everyone, with the sticky bit, as /tmp is. The -h
  // is needed so that chown changes the link itself; without it the owner of the victim would
  // change and the link would remain ours.
  th::sh("chmod 1777 '" + path("shared") + "' && ln -s ../victim '" + path("shared/r.jsonl") +
         "' && chown -h 65534:65534 '" + path("shared/r.jsonl") + "'");
  th::RunResult r = run({"--report=shared/r.jsonl", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: not following symbolic link 'shared/r.jsonl' in a shared directory\n");
  EXPECT_EQ(th::read_file(path("victim")), "keep\n");
  // The refused report stops the run before any operand, as in the other cases where it cannot be
  // opened.
  EXPECT_FALSE(th::exists(path("b")));
  // In a directory that only we can write, a link is followed as usual.
  th::sh("ln -s victim '" + path("mine.jsonl") + "'");
  r = run({"--report=mine.jsonl", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The victim now holds the record and the summary in place of its old line, which proves that
  // this link was followed.
  EXPECT_EQ(th::lines_of(th::read_file(path("victim"))).size(), 2u);
}

// A run that ends at once (memory exhausted in the second operand's copy)
// still ends its report with the summary and the status it ends with.
TEST_F(ReportTest, RunEndedByAFatalErrorGetsItsSummary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "allocations are not intercepted in a sanitizer build";
#endif
  th::write_file(path("small"), "s");
  th::write_file(path("large"), std::string(200 * 1024, 'l'));
  th::make_dirs(path("d"));
  th::RunResult r;
  std::string report =
      report_of({"small", "large", "d"}, &r, rel::shim_options("malloc@100000:1:ENOMEM"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: memory exhausted\n");
  std::vector<std::string> lines = th::lines_of(report);
  ASSERT_EQ(lines.size(), 2u) << report;
  EXPECT_NE(lines[0].find("\"dest\": \"d/small\", \"outcome\": \"created\""), std::string::npos)
      << report;
  // Two files were named, but the summary counts the one that has a record. Its status is 1
  // although no record failed, because it must match the status of the run.
  EXPECT_EQ(lines[1], th::summary_line(1, 1, 0, 0, 1));
  EXPECT_FALSE(th::exists(path("d/large")));
}

// A report that cannot be written fails the run, after the work is done.
TEST_F(ReportTest, WriteFailureFailsTheRun) {
  th::write_file(path("a"), "a");
  th::RunOptions opts;
  // Writes to /dev/full fail with ENOSPC, so the report is lost while the copy itself can succeed.
  opts.stdout_path = "/dev/full";
  th::RunResult r = run({"--report=-", "a", "b"}, opts);
  EXPECT_EQ(r.status, 1);
  // The first 48 characters end after "No space left on"; the rest of the message is not compared.
  EXPECT_EQ(r.err.substr(0, 48), "plaze: cannot write report '-': No space left on");
  EXPECT_EQ(th::read_file(path("b")), "a");
}

// Without --report nothing of the report is loaded: no JSON or hash library
// is opened.  (The leak check of a sanitizer build cannot run under a tracer.)
TEST_F(ReportTest, NothingLoadedWithoutReport) {
  TH_REQUIRE_PROGRAM("strace", "strace");
  th::write_file(path("a"), "a");
  // The dynamic loader opens libraries with openat, so a library that gets loaded leaves its file
  // name in the trace. With -f, child processes are traced too.
  th::RunResult r = th::sh(
      "cd '" + root + "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=openat -o trace.txt " +
      th::plaze_binary() + " a b");
  std::string trace = th::read_file(path("trace.txt"));
  EXPECT_EQ(trace.find("jansson"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("nettle"), std::string::npos) << trace;
  // The counterpart with --report: both libraries must appear in this trace. If they did not,
  // their absence from the first trace would prove nothing.
  r = th::sh("cd '" + root +
             "' && ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=openat -o trace2.txt " +
             th::plaze_binary() + " --report=r.jsonl a c");
  trace = th::read_file(path("trace2.txt"));
  EXPECT_NE(trace.find("libjansson.so.4"), std::string::npos) << trace;
  EXPECT_NE(trace.find("libnettle.so.8"), std::string::npos) << trace;
}

}  // namespace
