// --uninstall: a run undone from its report leaves the tree as it was
// (names, inodes, modes, owners, contents; backups back under their names),
// and whatever changed since is kept and said so.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "report_support.h"

namespace {

struct Seen {
  mode_t mode;
  uid_t uid;
  gid_t gid;
  ino_t ino;
  std::string data;
  bool operator==(const Seen &o) const {
    return mode == o.mode && uid == o.uid && gid == o.gid && ino == o.ino && data == o.data;
  }
};

using Tree = std::map<std::string, Seen>;

void scan(const std::string &dir, const std::string &rel, Tree *tree) {
  for (const std::string &name : th::list_dir(dir)) {
    if (rel.empty() && name.rfind("report", 0) == 0) continue;
    std::string full = dir + "/" + name, key = rel.empty() ? name : rel + "/" + name;
    struct stat st = th::lstat_of(full);
    Seen s{st.st_mode, st.st_uid, st.st_gid, st.st_ino, ""};
    if (S_ISREG(st.st_mode)) s.data = th::read_file(full);
    if (S_ISDIR(st.st_mode)) scan(full, key, tree);
    (*tree)[key] = s;
  }
}

std::string describe(const Tree &t) {
  std::string out;
  for (const auto &[name, s] : t) {
    char buf[64];
    snprintf(buf, sizeof buf, " %o %u:%u ino %lu", (unsigned)s.mode, (unsigned)s.uid,
             (unsigned)s.gid, (unsigned long)s.ino);
    out += name + buf + " [" + s.data + "]\n";
  }
  return out;
}

class UninstallTest : public th::CliTest {
 protected:
  Tree tree() {
    Tree t;
    scan(root, "", &t);
    return t;
  }
  // Runs plaze with ARGS, writing its report to REPORT (in the tree);
  // expects STATUS.  The report is checked against the schema.
  std::string with_report(const std::string &report, std::vector<std::string> args, int status = 0,
                          th::RunOptions opts = {}) {
    args.insert(args.begin(), "--report=" + path(report));
    th::RunResult r = run(args, opts);
    EXPECT_EQ(r.status, status) << r.err;
    std::string text = th::read_file(path(report));
    th::expect_valid_report(PLAZE_SOURCE_DIR, text);
    return text;
  }
};

// Install with backups, leading directories and directory mode, then undo
// each run in reverse order: the tree is exactly as before.
TEST_F(UninstallTest, RoundTripRestoresTheTree) {
  th::make_dirs(path("etc"));
  th::write_file(path("etc/app.conf"), "old conf\n", 0640);
  th::write_file(path("etc/keep"), "not ours\n", 0600);
  th::write_file(path("app.conf"), "new conf\n");
  th::write_file(path("tool"), "#!/bin/sh\n");
  th::make_dirs(path("p"));
  if (th::is_root()) th::sh("chown 65534:65534 '" + path("etc/app.conf") + "'");
  Tree before = tree();

  th::RunOptions simple;
  simple.env = {"VERSION_CONTROL=simple"};
  with_report("report1", {"-b", "-m", "0644", "app.conf", "tool", "etc"}, 0, simple);
  with_report("report2", {"-D", "tool", "p/q/r/tool"});
  with_report("report3", {"-d", "-m", "0700", "new/sub", "p"});
  EXPECT_EQ(th::read_file(path("etc/app.conf~")), "old conf\n");
  EXPECT_TRUE(th::exists(path("p/q/r/tool")));
  EXPECT_TRUE(th::exists(path("new/sub")));
  EXPECT_EQ(th::mode_of(path("p")), 0700u);

  for (const char *report : {"report3", "report2", "report1"}) {
    std::string undo = with_report(std::string(report) + ".undo", {"--uninstall=" + path(report)});
    EXPECT_EQ(undo.find("\"kept\""), std::string::npos) << report << ":\n" << undo;
  }
  Tree after = tree();
  EXPECT_EQ(describe(after), describe(before));
  EXPECT_TRUE(after == before);
}

// A file changed after the install (in place, same inode) is kept and told;
// a directory that gained a file of someone else's is kept; the rest goes.
TEST_F(UninstallTest, ChangedFileAndForeignFileAreKept) {
  th::write_file(path("src"), "installed\n");
  with_report("report", {"-D", "src", "p/q/f"});
  with_report("report2", {"src", "g"});
  // In place: the same inode, other contents.
  th::sh("printf 'edited\\n' > '" + path("g") + "'");
  th::write_file(path("p/q/foreign"), "someone else's\n");

  th::RunResult r = run({"--uninstall=" + path("report2")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kept 'g': it changed after it was installed\n");
  EXPECT_EQ(th::read_file(path("g")), "edited\n");

  r = run({"-v", "--uninstall=" + path("report")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "removed 'p/q/f'\n"
            "kept 'p/q': the directory is not empty\n"
            "kept 'p': the directory is not empty\n");
  EXPECT_FALSE(th::exists(path("p/q/f")));
  EXPECT_EQ(th::read_file(path("p/q/foreign")), "someone else's\n");
}

// The reasons in the records of --uninstall's own report, and the dry run,
// which changes nothing and says what it would do.
TEST_F(UninstallTest, KeptRecordsAndDryRun) {
  th::write_file(path("src"), "x\n");
  th::write_file(path("old"), "old\n");
  with_report("report", {"-D", "src", "d/made"});
  with_report("report2", {"src", "old"});  // replaced without a backup
  with_report("report3", {"src", "link"});
  th::sh("rm '" + path("link") + "' && ln -s src '" + path("link") + "'");

  Tree before = tree();
  th::RunResult r = run({"-n", "--uninstall=" + path("report")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "would remove 'd/made'\nwould remove directory 'd'\n");
  EXPECT_TRUE(tree() == before);

  std::string undo = with_report("undo", {"--uninstall=" + path("report2")});
  th::RRecord k;
  k.op = "remove";
  k.dest = "old";
  k.outcome = "kept";
  k.reason = "no-backup";
  k.before = th::rstate_of(path("old"));
  k.after = k.before;
  EXPECT_EQ(undo, th::record_line(k) + "\n" + th::summary_line(1, 0, 1, 0, 0) + "\n");

  undo = with_report("undo", {"--uninstall=" + path("report3")});
  k.dest = "link";
  k.reason = "not-regular";
  k.before = th::rstate_of(path("link"));
  k.before.type = "symlink";
  k.after = k.before;
  EXPECT_EQ(undo, th::record_line(k) + "\n" + th::summary_line(1, 0, 1, 0, 0) + "\n");
  EXPECT_EQ(th::type_of(path("link")), (mode_t)S_IFLNK);
}

// Names that are not UTF-8 come back from their base64 form.
TEST_F(UninstallTest, NamesThatAreNotUtf8) {
  const std::string dir = std::string("d\xfe");
  th::write_file(path("src"), "x\n");
  std::string report = with_report("report", {"-D", "src", dir + "/f\xff"});
  EXPECT_NE(report.find("dest_b64"), std::string::npos) << report;
  EXPECT_TRUE(th::exists(path(dir + "/f\xff")));
  th::RunResult r = run({"-v", "--uninstall=" + path("report")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'd\\376/f\\377'\nremoved directory 'd\\376'\n");
  EXPECT_FALSE(th::exists(path(dir)));
}

// The report of the undoing may take the place of the report it undoes:
// that one is read whole first.
TEST_F(UninstallTest, ReportOfTheUndoingReplacesTheOneUndone) {
  th::write_file(path("src"), "x\n");
  with_report("report", {"src", "dest"});
  std::string undo = with_report("report", {"--uninstall=" + path("report")});
  EXPECT_FALSE(th::exists(path("dest")));
  EXPECT_NE(undo.find("\"op\": \"remove\""), std::string::npos) << undo;
  EXPECT_NE(undo.find("\"outcome\": \"removed\""), std::string::npos) << undo;
}

// What --uninstall refuses before touching anything.
TEST_F(UninstallTest, RefusedReports) {
  th::write_file(path("src"), "x\n");
  th::RunResult r = run({"-n", "--report=" + path("dry"), "src", "dest"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"--uninstall=" + path("dry")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: '" + path("dry") + "' is the report of a dry run: nothing was done\n");

  th::write_file(path("bad"), "{\"v\": 1, \"summary\": {}}\nnot json\n");
  r = run({"--uninstall=" + path("bad")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: '" + path("bad") + "': line 2 is not a record of a report\n");

  r = run({"--uninstall=" + path("none")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot open report '" + path("none") + "': No such file or directory\n");

  r = run({"--uninstall=" + path("bad"), "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("plaze: extra operand 'extra'\n", 0), 0u) << r.err;
}

// The walk under the shared-directory rule: a directory of the report that
// another user replaced by a link in a shared directory is not followed.
TEST_F(UninstallTest, LinkInSharedDirectoryIsNotFollowed) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("shared"));
  th::sh("chmod 1777 '" + path("shared") + "'");
  th::write_file(path("src"), "x\n");
  with_report("report", {"-D", "src", "shared/sub/f"});
  th::make_dirs(path("elsewhere"));
  th::write_file(path("elsewhere/f"), "x\n");
  th::sh("rm -r '" + path("shared/sub") + "' && ln -s ../elsewhere '" + path("shared/sub") +
         "' && chown -h 65534:65534 '" + path("shared/sub") + "'");
  th::RunResult r = run({"--uninstall=" + path("report")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("plaze: not following symbolic link 'shared/sub' in a shared directory", 0),
            0u)
      << r.err;
  EXPECT_EQ(th::read_file(path("elsewhere/f")), "x\n");
}

}  // namespace
