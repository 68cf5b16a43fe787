// --transaction: every destination old or every one new, after the run and
// after recovery from a crash at any step; nothing of the run left behind.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"
#include "report_support.h"

namespace {

// What a name is: its file, its bytes and its attributes.
struct Snapshot {
  // Stays false for a name lstat cannot find; the other fields then keep their zero defaults, so
  // two absent names compare equal.
  bool exists = false;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string data;
  // The inode takes part, so equal snapshots mean the very same file and not just the same
  // content. A rollback that wrote the old bytes into a new file would be noticed. Times are not
  // compared.
  bool operator==(const Snapshot &o) const {
    return exists == o.exists && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
           data == o.data;
  }
};

Snapshot snap(const std::string &name) {
  Snapshot s;
  struct stat st;
  // lstat, so a symbolic link is described by itself and not by the file it points to.
  if (lstat(name.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  // Only the permission, set-id and sticky bits are kept; the file type is dropped here.
  s.mode = st.st_mode & 07777;
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  // Only regular files have their bytes read. Directories, links and special files leave data
  // empty, so a replaced link shows through its inode alone.
  if (S_ISREG(st.st_mode)) s.data = th::read_file(name);
  return s;
}

// Every name under DIR (recursively) with its snapshot.
void snap_tree(const std::string &dir, const std::string &prefix,
               std::map<std::string, Snapshot> *out) {
  // Keys are relative to the top directory, such as "a/b/f", so that trees under different roots
  // can be compared name by name.
  for (const std::string &n : th::list_dir(dir)) {
    std::string full = dir + "/" + n;
    (*out)[prefix + n] = snap(full);
    if (th::type_of(full) == S_IFDIR) snap_tree(full, prefix + n + "/", out);
  }
}

// The directory itself gets no entry: a change of its own mode or owner does not show in a
// comparison, only changes to what is below it.
std::map<std::string, Snapshot> tree(const std::string &dir) {
  std::map<std::string, Snapshot> t;
  snap_tree(dir, "", &t);
  return t;
}

// The names that differ between two trees, for a readable failure.
std::string diff(const std::map<std::string, Snapshot> &a,
                 const std::map<std::string, Snapshot> &b) {
  // Each name carries a mark: "-" is only in A, "~" is in both but differs, "+" is only in B. With
  // A holding s0 and s1, and B a changed s0 and a new s2, the result is " ~s0 -s1 +s2".
  std::string out;
  for (const auto &[name, s] : a) {
    auto it = b.find(name);
    if (it == b.end())
      out += " -" + name;
    else if (!(it->second == s))
      out += " ~" + name;
  }
  // The first loop walks A only and cannot see names that B alone has, so they need this second
  // pass.
  for (const auto &[name, s] : b)
    if (!a.count(name)) out += " +" + name;
  return out;
}

// Turns the name used in a fault rule into the number whose strerror text the run should print. A
// name other than EIO or EROFS gives ENOSPC, so a new one must be added here.
int errno_of(const std::string &name) {
  return name == "EIO" ? EIO : name == "EROFS" ? EROFS : ENOSPC;
}

std::string shim() {
  return PLAZE_SHIM_CRASH;
}

// Options for a run that is killed before its step K. With K = 0 the run goes to its end, and with
// COUNT_FILE it leaves the number of its steps there; the sweeps use that number as their upper
// bound.
th::RunOptions crash_at(long k, const std::string &count_file = "") {
  th::RunOptions o;
  o.preload = {shim()};
  // Under the sanitizers the shim is loaded ahead of their runtime.
  o.env = {"PLAZE_CRASH_AT=" + std::to_string(k), "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (!count_file.empty()) o.env.push_back("PLAZE_CRASH_COUNT=" + count_file);
  return o;
}

// Text that is not a number reads as 0, which would make a sweep loop run zero times and pass.
// Callers therefore check for a minimum count or for what the loop found.
long read_count(const std::string &file) {
  return atol(th::read_file(file).c_str());
}

// Common ground for the transaction tests. fixture() builds the tree and records the operands in
// srcs, and args() turns srcs into a command line, so the two must be called in that order.
class Transaction : public th::CliTest {
 protected:
  // Sources s0..sN-1 and destination directory d, where the even operands
  // replace a file and the odd ones are new; d/s0 has an older backup.
  void fixture(int n) {
    // d may be there already: tests that want it on a tmpfs make and mount it before they call
    // this.
    th::make_dirs(path("src"));
    th::make_dirs(path("d"));
    // With n = 4, s0 and s2 replace old files while s1 and s3 are new. Old files have mode 0640
    // and sources 0600, so a destination with the mode 0644 given by -m can only come from the
    // run.
    for (int i = 0; i < n; i++) {
      std::string s = "s" + std::to_string(i);
      th::write_file(path("src/" + s), "new " + s + "\n", 0600);
      if (i % 2 == 0) th::write_file(path("d/" + s), "old " + s + "\n", 0640);
      // Appends without clearing, so a test that builds the tree again must empty srcs first or
      // each operand would be listed twice.
      srcs.push_back("src/" + s);
    }
    // A backup of s0 overwrites this file, so a rollback has to bring back the older backup as
    // well as s0 itself.
    if (n > 0) th::write_file(path("d/s0~"), "older backup\n", 0600);
    // A numbered backup makes the next one of s4 go to s4.~2~ instead of s4~. It needs n > 4
    // because only then is there a d/s4.
    if (n > 4) th::write_file(path("d/s4.~1~"), "numbered backup\n", 0600);
  }
  // Reads srcs at the time of the call: a test that swaps an operand for a missing or renamed
  // source must do so before calling this.
  std::vector<std::string> args(std::vector<std::string> opts) const {
    for (const std::string &s : srcs) opts.push_back(s);
    opts.push_back("d");
    return opts;
  }
  // The tree as it would be after a successful run of ARGS.
  std::map<std::string, Snapshot> committed_tree(const std::vector<std::string> &a,
                                                 const std::string &top = "d") {
    std::string saved = root;
    // The copy stands beside the tree and not in it, so it shows up in no snapshot and the real
    // tree keeps its files and inodes.
    std::string copy = root + ".expected";
    // cp -a keeps modes and owners, which leaves the inode numbers as the one expected difference;
    // that is why results are compared with same_but_inodes.
    th::sh("rm -rf '" + copy + "' && cp -a '" + root + "' '" + copy + "'");
    th::RunOptions o;
    // The run happens inside the copy, so ARGS must name operands and journal relative to the
    // tree. An absolute destination would change the real tree instead.
    o.cwd = copy;
    th::RunResult r = run(a, o);
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Snapshot> t = tree(copy + "/" + top);
    th::sh("rm -rf '" + copy + "'");
    return t;
  }
  std::vector<std::string> srcs;
};

// The new tree of a committed run matches another one except for inode
// numbers, which differ between two runs.
bool same_but_inodes(std::map<std::string, Snapshot> a, std::map<std::string, Snapshot> b) {
  // Equal sizes, and each name of A found in B, together mean that both hold the same names, so no
  // second pass over B is needed.
  if (a.size() != b.size()) return false;
  for (auto &[name, s] : a) {
    auto it = b.find(name);
    if (it == b.end()) return false;
    Snapshot x = s, y = it->second;
    // The inodes are cleared in the copies x and y, after which the ordinary comparison still
    // covers mode, owner, group and bytes.
    x.ino = y.ino = 0;
    if (!(x == y)) return false;
  }
  return true;
}

TEST_F(Transaction, AllNewAfterASuccessfulRunWithBackups) {
  fixture(6);
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction", "-b", "-m", "0644"}));
  // The remaining checks say nothing useful after a failed run, so this one ends the test.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (int i = 0; i < 6; i++) {
    std::string s = "s" + std::to_string(i);
    EXPECT_EQ(th::read_file(path("d/" + s)), "new " + s + "\n");
    EXPECT_EQ(th::mode_of(path("d/" + s)), 0644u);
  }
  // The old files became the backups, the very same files.
  EXPECT_EQ(th::inode_of(path("d/s0~")), before["s0"].ino);
  // The simple backup has taken the place of the "older backup" that the fixture put under this
  // name.
  EXPECT_EQ(th::read_file(path("d/s0~")), "old s0\n");
  // s4 already had s4.~1~, so its old file becomes number 2, while s0 and s2, with no numbered
  // backup, get the plain "~" name.
  EXPECT_EQ(th::inode_of(path("d/s4.~2~")), before["s4"].ino);
  EXPECT_EQ(th::read_file(path("d/s4.~1~")), "numbered backup\n");
  EXPECT_EQ(th::read_file(path("d/s2~")), "old s2\n");
  // s1, s3 and s5 have no backup because there was no old file to keep.
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"s0", "s0~", "s1", "s2", "s2~", "s3",
                                                               "s4", "s4.~1~", "s4.~2~", "s5"}));
}

// A failing operand at every position, for every kind of failure before
// or during the switch: status 1, and every destination and backup is the
// very same file with the same bytes, mode and owner; nothing is left.
TEST_F(Transaction, AFailingOperandAnywhereChangesNothing) {
  // Five operands let the failure fall on replaced files (0, 2, 4) and on new ones (1, 3), and are
  // just enough for the fixture to add the numbered backup of s4.
  const int n = 5;
  enum kind { MISSING, STRIP, CHECK, IMMUTABLE, NOSPACE };
  struct Row {
    kind k;
    const char *what;
  };
  // The kinds that may have to skip stand last: GTEST_SKIP leaves the whole test function, and the
  // first three kinds have been checked by then.
  const Row rows[] = {{MISSING, "missing source"},
                      {STRIP, "strip failure"},
                      {CHECK, "--validate failure"},
                      {IMMUTABLE, "immutable destination"},
                      {NOSPACE, "no space"}};
  for (const Row &row : rows) {
    for (int k = 0; k < n; k++) {
      SCOPED_TRACE(std::string(row.what) + " at operand " + std::to_string(k));
      // The second pattern removes hidden names, such as a leftover journal, without matching "."
      // or "..". Each round has to start from an empty tree.
      th::sh("rm -rf '" + root + "'/* '" + root + "'/.[!.]*", true);
      srcs.clear();
      std::string d = path("d");
      if (row.k == NOSPACE) {
        // Mounted before fixture() runs, so that the old files lie on the small file system;
        // mounting later would hide them.
        th::make_dirs(d);
        if (!th::mount_tmpfs(d, "512k")) GTEST_SKIP() << "cannot mount a tmpfs";
      }
      fixture(n);
      std::vector<std::string> opts = {"--transaction", "-b"};
      std::string want_err;
      if (row.k == MISSING) {
        srcs[k] = "src/missing";
        want_err = "plaze: cannot stat 'src/missing': No such file or directory\n";
      } else if (row.k == CHECK) {
        // The check fails only for a name that contains FAIL. Renaming one source gives its
        // destination that name, so exactly the operand at position k is refused and the others
        // pass.
        std::string check = script("check-fails", "case \"$1\" in *FAIL*) exit 1;; esac");
        th::sh("mv '" + path(srcs[k]) + "' '" + path("src/FAIL") + "'");
        srcs[k] = "src/FAIL";
        opts.push_back("--validate=" + check + " %s");
        want_err = "plaze: validation of 'd/FAIL' failed with exit status 1\n";
      } else if (row.k == STRIP) {
        // The same device as for the check: the strip program is given a path that ends in the
        // destination's own name, so FAIL in it picks out the one operand.
        std::string failing_strip = script("strip-fails", "case \"$1\" in *FAIL*) exit 1;; esac");
        th::sh("mv '" + path(srcs[k]) + "' '" + path("src/FAIL") + "'");
        srcs[k] = "src/FAIL";
        opts.push_back("-s");
        opts.push_back("--strip-program=" + failing_strip);
        want_err = "plaze: strip process terminated abnormally for 'd/FAIL'\n";
      } else if (row.k == IMMUTABLE) {
        std::string dest = path("d/s" + std::to_string(k));
        // With an odd k the fixture makes no destination, and only a file that exists can be made
        // immutable.
        if (!th::exists(dest)) th::write_file(dest, "old s" + std::to_string(k) + "\n", 0640);
        if (th::sh("chattr +i '" + dest + "' 2>/dev/null", true).status != 0)
          GTEST_SKIP() << "no immutable files here";
        want_err =
            "plaze: cannot replace 'd/s" + std::to_string(k) + "': Operation not permitted\n";
      } else {
        // 1 << 20 is 1048576 bytes, twice what the 512k file system holds, so the copy cannot fit
        // whatever the position of the operand.
        th::write_file(path(srcs[k]), std::string(1 << 20, 'x'));
        // Empty means that the exact message is not fixed; only the text of the error is looked
        // for, since space may run out at different steps.
        want_err = "";
      }
      // Taken after all the preparation for this kind, so that only the run's own changes can make
      // a difference.
      std::map<std::string, Snapshot> before = tree(d);
      th::RunResult r = run(args(opts));
      // The flag has to go before the next round, where rm -rf could not delete an immutable file.
      if (row.k == IMMUTABLE) th::sh("chattr -i '" + path("d/s" + std::to_string(k)) + "'");
      EXPECT_EQ(r.status, 1) << r.err;
      if (!want_err.empty())
        EXPECT_EQ(r.err, want_err);
      else
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
      std::map<std::string, Snapshot> after = tree(d);
      EXPECT_TRUE(after == before) << diff(before, after);
      // A mounted directory cannot be removed, so the next round's clean-up needs it unmounted.
      if (row.k == NOSPACE) th::unmount(d);
    }
  }
}

// A switch that fails at any of its renames (EIO, EROFS, ENOSPC as the
// directory grows) puts back every name already switched.
TEST_F(Transaction, AFailedRenameDuringTheSwitchPutsEverythingBack) {
  const int n = 6;
  for (const char *err : {"EIO", "EROFS", "ENOSPC"}) {
    // Goes past the six operands: the switch also renames for the backups. Every k up to 8 must
    // meet a matching rename, since otherwise the run would succeed and the status check would
    // fail.
    for (int k = 1; k <= n + 2; k++) {
      SCOPED_TRACE(std::string(err) + " at the switch's rename " + std::to_string(k));
      th::sh("rm -rf '" + root + "'/* '" + root + "'/.[!.]*", true);
      srcs.clear();
      fixture(n);
      std::map<std::string, Snapshot> before = tree(path("d"));
      // For k = 3 and EIO this gives "rename@.plaze-stage-:3:EIO": the third rename that involves
      // a staged name fails with that error.
      std::string rule = "rename@.plaze-stage-:" + std::to_string(k) + ":" + err;
      th::RunResult r = run(args({"--transaction", "-b"}), rel::shim_options(rule));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(strerror(errno_of(err))), std::string::npos) << r.err;
      std::map<std::string, Snapshot> after = tree(path("d"));
      EXPECT_TRUE(after == before) << diff(before, after);
    }
  }
}

// A signal in the middle of the switch waits until the names are switched,
// then everything is put back before it takes effect.
TEST_F(Transaction, ASignalDuringTheSwitchRollsBack) {
  fixture(6);
  std::map<std::string, Snapshot> before = tree(path("d"));
  std::string gate = path("gate"), log = path("fault.log");
  // Called when the run has stopped at the gate. The log's "pause" entry holds the process id, so
  // the signal reaches the run exactly between two renames and not at a guessed time.
  rel::Pauser pauser(gate, [&] {
    for (const rel::LogEntry &e : rel::read_log(log))
      if (e.what == "pause") kill(atoi(e.args.at("pid").c_str()), SIGTERM);
  });
  th::RunResult r = run(args({"--transaction", "-b"}),
                        rel::shim_options("rename@.plaze-stage-:3:pause=" + gate, log));
  pauser.join();
  EXPECT_TRUE(pauser.reached());
  // The run must still die of the signal, so that its parent sees a termination and not an
  // ordinary failure status.
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  unlink(log.c_str());
  unlink(gate.c_str());
  unlink((gate + ".reached").c_str());
  std::map<std::string, Snapshot> after = tree(path("d"));
  EXPECT_TRUE(after == before) << diff(before, after);
}

// A fresh destination's name taken by someone else between the staging and
// the switch is not replaced; the run fails and the rest is put back.
TEST_F(Transaction, ANameTakenMeanwhileFailsTheSwitch) {
  // s1 has to be a new operand and s3 the last one: when the strip program runs for s3, s1 has
  // been staged as a name that does not exist.
  fixture(4);
  std::string intruder = path("d/s1");
  std::string strip =
      script("strip-intrudes", "case \"$1\" in *s3) echo theirs > '" + intruder + "';; esac");
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction", "-s", "--strip-program=" + strip}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'd/s1': File exists\n");
  EXPECT_EQ(th::read_file(intruder), "theirs\n");
  std::map<std::string, Snapshot> after = tree(path("d"));
  // The intruder's file is expected to stay and is not in the first snapshot, so it is taken out
  // before the rest is compared.
  after.erase("s1");
  EXPECT_TRUE(after == before) << diff(before, after);
}

// What recovery refuses, and the options it takes.
TEST_F(Transaction, RecoveryRefusals) {
  th::write_file(path("garbage"), "not a journal\n");
  th::write_file(path("empty"), "");
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string err;
  } rows[] = {
      {{"--recover=missing"},
       1,
       "plaze: cannot open journal '" + path("missing") + "': No such file or directory\n"},
      {{"--recover=garbage"}, 1, "plaze: '" + path("garbage") + "' is not a transaction journal\n"},
      {{"--rollback"},
       1,
       "plaze: --rollback requires --recover\nTry 'plaze --help' for more information.\n"},
      {{"--recover=garbage", "x"},
       1,
       "plaze: extra operand 'x'\nTry 'plaze --help' for more information.\n"},
      // A run killed before its first record: nothing to do but remove it.
      {{"--recover=empty"}, 0, ""},
  };
  // The rows share their files and run in order. "garbage" is used twice and must survive its
  // first refusal.
  for (const Row &row : rows) {
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, row.status) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
  }
  // A refused file is left alone, since it may be anything the user named by mistake; only the
  // empty journal is removed.
  EXPECT_TRUE(th::exists(path("garbage")));
  EXPECT_FALSE(th::exists(path("empty")));
}

// A destination replaced by someone else between the staging and the switch
// is not lost: the run fails, and that file is what the name holds after.
TEST_F(Transaction, ADestinationChangedMeanwhileFailsTheSwitch) {
  fixture(4);
  std::string other = path("d/s0");
  // Writes a second file and renames it over s0, so the name gets another inode, as when another
  // program installs its own version. It happens at s3, the last operand, when s0 is already
  // staged.
  std::string strip =
      script("strip-replaces", "case \"$1\" in *s3) echo theirs > '" + other + ".x' && mv '" +
                                   other + ".x' '" + other + "';; esac");
  th::RunResult r = run(args({"--transaction", "-s", "--strip-program=" + strip}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: 'd/s0' changed during the transaction\n");
  EXPECT_EQ(th::read_file(other), "theirs\n");
  // s2 would have been replaced and s1 created; neither may remain switched when s0 makes the run
  // fail.
  EXPECT_EQ(th::read_file(path("d/s2")), "old s2\n");
  EXPECT_FALSE(th::exists(path("d/s1")));
  EXPECT_FALSE(th::exists(path("d/.plaze-transaction.d")));
}

TEST_F(Transaction, DirectoryOrLinkDestinationIsRefusedBeforeStaging) {
  fixture(3);
  th::make_dirs(path("d/s1"));
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: refusing to replace directory 'd/s1' in a transaction\n");
  EXPECT_TRUE(tree(path("d")) == before);

  // The link points to a regular file in the same directory and is still refused: the name itself
  // is judged, not what it leads to.
  th::sh("rmdir '" + path("d/s1") + "' && ln -s s0 '" + path("d/s1") + "'");
  // Taken again because the directory was swapped for a link; the first snapshot would differ for
  // that reason alone.
  before = tree(path("d"));
  r = run(args({"--transaction"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: refusing to replace symbolic link 'd/s1' in a transaction\n");
  EXPECT_TRUE(tree(path("d")) == before);
}

TEST_F(Transaction, CompareModeLeavesUnchangedOperandsAlone) {
  fixture(4);
  // Same bytes as the source, and 0755 is the mode given when -m is absent, so compare mode has
  // nothing to change here.
  th::write_file(path("d/s0"), "new s0\n", 0755);
  th::RunResult r0 = run({"-C", "src/s0", "d/s0"});
  ASSERT_EQ(r0.status, 0);
  // Read after the first -C run, which might itself have replaced the file; from here on the inode
  // must not change.
  ino_t ino = th::inode_of(path("d/s0"));
  th::RunResult r = run(args({"--transaction", "-C"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::inode_of(path("d/s0")), ino);
  EXPECT_EQ(th::read_file(path("d/s2")), "new s2\n");
  EXPECT_FALSE(th::exists(path("d/.plaze-transaction")));
}

TEST_F(Transaction, SyncRunPutsEverythingInPlace) {
  fixture(4);
  th::RunResult r = run(args({"--transaction", "--sync"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(th::read_file(path("d/s" + std::to_string(i))), "new s" + std::to_string(i) + "\n");
  EXPECT_EQ(th::list_dir(path("d")).size(), 5u);  // s0..s3 and s0~ from before
}

TEST_F(Transaction, DryRunSaysWhatTheTransactionWouldDo) {
  fixture(2);
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction", "-n"}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::string last = th::lines_of(r.out).back();
  // The journal is shown with its full path although d was given as a relative name.
  EXPECT_EQ(last, "would switch every destination in one transaction, journal '" +
                      path("d/.plaze-transaction") + "'");
  EXPECT_TRUE(tree(path("d")) == before);

  // It meets the transaction's refusals as the real run does.
  th::make_dirs(path("d/s1"));
  r = run(args({"--transaction", "-n"}));
  EXPECT_EQ(r.status, 1);
  // The refusal comes before any operand is announced, so there are no "would" lines for work that
  // could not be done.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plaze: refusing to replace directory 'd/s1' in a transaction\n");
  // The directory would be refused first and hide the journal's message, so it is removed before
  // the next case.
  th::sh("rmdir '" + path("d/s1") + "'");
  // A journal with a first line and no lock held on it counts as unfinished, unlike an empty one,
  // which recovery simply removes.
  th::write_file(path("d/.plaze-transaction"), "plaze-transaction 1\n", 0600);
  r = run(args({"--transaction", "-n"}));
  EXPECT_EQ(r.status, 1);
  std::string journal = path("d/.plaze-transaction");
  EXPECT_EQ(r.err, "plaze: unfinished transaction '" + journal +
                       "': recover it first with --recover='" + journal + "'\n");
}

TEST_F(Transaction, JournalOnTmpfsIsRefusedForLastingDestinations) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mem"), "1M")) GTEST_SKIP() << "cannot mount a tmpfs";
  fixture(2);
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction=mem/j"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: journal '" + path("mem/j") +
                       "' is on a file system that does not survive a reboot, unlike 'd'\n");
  EXPECT_TRUE(tree(path("d")) == before);
  // Refused before the journal is created, so the tmpfs stays empty.
  EXPECT_TRUE(th::list_dir(path("mem")).empty());
  // The dry run refuses it the same way.
  r = run(args({"--transaction=mem/j", "-n"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plaze: journal '" + path("mem/j") +
                       "' is on a file system that does not survive a reboot, unlike 'd'\n");
}

TEST_F(Transaction, SecondRunRefusesWhileAnotherHoldsTheJournal) {
  fixture(2);
  // A running transaction holds its journal's lock.
  std::string journal = path("d/.plaze-transaction");
  th::write_file(journal, "plaze-transaction 1\n", 0600);
  // flock ties the lock to this open file, so it lasts until the close below and holds against
  // other processes that open the journal. Reading access is enough for it.
  int fd = open(journal.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(args({"--transaction"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: transaction '" + journal + "' is in progress in another process\n");
  // Recovery respects the lock too; otherwise it could undo a run that is still working.
  r = run({"--recover=" + journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: transaction '" + journal + "' is in progress in another process\n");
  close(fd);
  EXPECT_TRUE(tree(path("d")) == before);
}

// Two runs on the same destinations at once, even with different journals:
// the second refuses and changes nothing; the first goes on undisturbed.
TEST_F(Transaction, ASecondRunOnTheSameDestinationsRefuses) {
  fixture(4);
  // Two files serve as signals: the strip program creates the first when it is reached, and waits
  // for the test to create the second.
  std::string marker = path("reached"), go = path("go");
  // Bounded, so that a failed test leaves no process behind for long.
  std::string slow =
      script("slow-strip", "case \"$1\" in *s2) : > '" + marker + "'; i=0; while [ ! -e '" + go +
                               "' ] && [ $i -lt 3000 ]; do sleep 0.01; "
                               "i=$((i+1)); done;; esac");
  // Started by hand because the first run has to stay alive in the background while the second one
  // is tried.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The operands are relative names, so the child must stand in the tree. The status 127 sets a
    // failed start apart from a failure of the run itself.
    if (chdir(root.c_str()) != 0) _exit(127);
    std::vector<std::string> a = args({"--transaction", "-s", "--strip-program=" + slow});
    std::vector<char *> argv = {const_cast<char *>("plaze")};
    // The pointers lead into the strings of a, which must stay unchanged until execv.
    for (std::string &w : a) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    execv(th::plaze_binary().c_str(), argv.data());
    // _exit and not exit, so that a child whose execv failed does not run the test program's own
    // clean-up or flush its buffers twice.
    _exit(127);
  }
  // Waits at least 2000 times 5 ms, ten seconds, for the strip program to be reached; by then the
  // first run holds its transaction.
  for (int i = 0; i < 2000 && !th::exists(marker); i++) usleep(5000);
  ASSERT_TRUE(th::exists(marker));
  // Includes whatever the first run has staged so far, so the comparison shows that the second run
  // does not touch that either.
  std::map<std::string, Snapshot> during = tree(path("d"));
  th::RunResult r = run(args({"--transaction=" + path("j2")}));
  EXPECT_EQ(r.status, 1);
  // The message names the first run's journal and not j2: the conflict is found through the
  // destination directory.
  EXPECT_EQ(r.err, "plaze: transaction '" + path("d/.plaze-transaction") +
                       "' is in progress in another process\n");
  EXPECT_FALSE(th::exists(path("j2")));
  EXPECT_TRUE(tree(path("d")) == during) << diff(during, tree(path("d")));
  // Lets the waiting strip program end, and the first run with it.
  th::write_file(go, "");
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(th::read_file(path("d/s" + std::to_string(i))), "new s" + std::to_string(i) + "\n");
  EXPECT_FALSE(th::exists(path("d/.plaze-transaction")));
}

TEST_F(Transaction, DirectoryModeRemovesTheDirectoriesItMadeOnFailure) {
  th::make_dirs(path("top"));
  th::write_file(path("top/file"), "x");
  // top/file is a regular file, so the last operand fails after top/a, top/a/b and top/c have been
  // asked for; all of those must be gone again.
  th::RunResult r = run({"--transaction", "-d", "top/a/b", "top/c", "top/file/x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(th::list_dir(path("top")), (std::vector<std::string>{"file"}));
  r = run({"--transaction", "-d", "top/a/b", "top/c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::list_dir(path("top")), (std::vector<std::string>{"a", "c", "file"}));
}

// Staged files are closed once complete: many operands need no more
// descriptors than a few.
TEST_F(Transaction, ManyOperandsUnderASmallDescriptorLimit) {
  fixture(300);
  // The shell sets its own limit and then becomes plaze through exec, so the limit of 24 binds the
  // program and not the test.
  std::string cmd = "ulimit -n 24 && exec '" + th::plaze_binary() + "' --transaction -b";
  for (const std::string &a : srcs) cmd += " " + a;
  cmd += " d";
  th::RunOptions o;
  o.cwd = root;
  th::RunResult r = th::run_program("sh", {"-c", cmd}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  // Steps of 37 give 0, 37, 74 and so on up to 296: nine samples that fall on both replaced and
  // new operands.
  for (int i = 0; i < 300; i += 37)
    EXPECT_EQ(th::read_file(path("d/s" + std::to_string(i))), "new s" + std::to_string(i) + "\n");
  EXPECT_EQ(th::read_file(path("d/s2~")), "old s2\n");
  EXPECT_FALSE(th::exists(path("d/.plaze-transaction.d")));
}

// The journal on one file system, the destinations on another.
TEST_F(Transaction, DestinationsOnAnotherFileSystemThanTheJournal) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("d"));
  if (!th::mount_tmpfs(path("d"), "4M")) GTEST_SKIP() << "cannot mount a tmpfs";
  fixture(6);
  std::map<std::string, Snapshot> before = tree(path("d"));
  // Step 40 may lie before or after the commit, so the test reads from the journal which of the
  // two results to expect.
  th::RunResult r = run(args({"--transaction=j", "-b"}), crash_at(40));
  ASSERT_EQ(r.signal, SIGKILL) << r.err;
  ASSERT_TRUE(th::exists(path("j")));
  // Must be read before recovery, which removes the journal. The line breaks on both sides make it
  // match a whole line.
  bool committed = th::read_file(path("j")).find("\ncommitted\n") != std::string::npos;
  r = run({"--recover=j"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (committed) {
    for (int i = 0; i < 6; i++)
      EXPECT_EQ(th::read_file(path("d/s" + std::to_string(i))), "new s" + std::to_string(i) + "\n");
    // Only the contents of d are deleted because d is a mount point. After a committed run the
    // tree needs rebuilding for the last run; after a rollback it is already as it was.
    th::sh("rm -rf '" + root + "'/d/* '" + root + "'/src");
    srcs.clear();
    fixture(6);
  } else {
    EXPECT_TRUE(tree(path("d")) == before) << diff(before, tree(path("d")));
  }
  // Uses the same journal name again, which works only if recovery has left nothing behind under
  // it.
  r = run(args({"--transaction=j", "-b", "--sync"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/s5")), "new s5\n");
  EXPECT_FALSE(th::exists(path("j")));
}

// Run by a user without privileges, in a tree of its own.
TEST_F(Transaction, WorksWithoutPrivileges) {
  TH_REQUIRE_ROOT();
  fixture(4);
  // The fixture was made by root, so the files are handed over before the unprivileged run has to
  // replace them.
  th::chown_tree(root);
  std::map<std::string, Snapshot> before = tree(path("d"));
  srcs[2] = "src/missing";
  th::RunResult r = run(args({"--transaction", "-b"}), unprivileged_in());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot stat 'src/missing': No such file or directory\n");
  EXPECT_TRUE(tree(path("d")) == before) << diff(before, tree(path("d")));
  srcs[2] = "src/s2";
  r = run(args({"--transaction", "-b"}), unprivileged_in());
  ASSERT_EQ(r.status, 0) << r.err;
  // 65534 is the user the run works as, so a new destination belongs to that user and not to root.
  EXPECT_EQ(th::owner_of(path("d/s1")), 65534u);
  EXPECT_EQ(th::read_file(path("d/s0~")), "old s0\n");

  // A directory it may not write: the operand's usual message.
  ASSERT_EQ(chmod(path("d").c_str(), 0555), 0);
  // Taken again because the successful run above has changed the directory.
  before = tree(path("d"));
  r = run(args({"--transaction"}), unprivileged_in());
  EXPECT_EQ(r.status, 1);
  // By default the journal lives in d, so it is the first thing that cannot be created there.
  EXPECT_EQ(r.err, "plaze: cannot create journal '" + path("d/.plaze-transaction") +
                       "': Permission denied\n");
  r = run(args({"--transaction=j"}), unprivileged_in());
  EXPECT_EQ(r.status, 1);
  // With the journal elsewhere, the run gets as far as the first operand and gives that operand's
  // message.
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'd/s0': Permission denied\n");
  EXPECT_FALSE(th::exists(path("j")));
  EXPECT_TRUE(tree(path("d")) == before) << diff(before, tree(path("d")));
  chmod(path("d").c_str(), 0755);
}

// The report: one record per operand, and the transaction's outcome in the
// summary.
TEST_F(Transaction, ReportTellsEachOperandAndTheTransaction) {
  fixture(3);
  std::string journal = path("d/.plaze-transaction");
  th::RunResult r = run(args({"--transaction", "--report=" + path("r.jsonl")}));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = th::lines_of(th::read_file(path("r.jsonl")));
  // Three operands and one summary line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("\"dest\": \"d/s0\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"outcome\": \"replaced\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"outcome\": \"created\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("\"transaction\": {\"journal\": \"" + journal +
                          "\", \"outcome\": \"committed\"}"),
            std::string::npos)
      << lines[3];

  srcs[1] = "src/missing";
  r = run(args({"--transaction", "--report=" + path("r.jsonl")}));
  ASSERT_EQ(r.status, 1);
  lines = th::lines_of(th::read_file(path("r.jsonl")));
  // The failed operand, then s0, then the summary. s2 has no record, and s0 comes after the
  // failure although it is the earlier operand.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"outcome\": \"failed\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"dest\": \"d/s0\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"outcome\": \"unchanged\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"outcome\": \"rolled-back\""), std::string::npos) << lines[2];
  th::expect_valid_report(PLAZE_SOURCE_DIR, th::read_file(path("r.jsonl")));
}

// A signal during the staging puts everything back before the run ends.
TEST_F(Transaction, TerminationDuringStagingRollsBack) {
  fixture(4);
  std::string marker = path("reached");
  // exec makes the sleep take the shell's place, so the strip step is one process and not a shell
  // with a child.
  std::string slow =
      script("slow-strip", "case \"$1\" in *s2) : > '" + marker + "'; exec sleep 30;; esac");
  std::map<std::string, Snapshot> before = tree(path("d"));
  // The signals share one tree and one first snapshot, so each rollback also has to leave a usable
  // start for the next signal.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    // A marker left from the previous signal would end the wait below before this run has reached
    // its strip program.
    unlink(marker.c_str());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(root.c_str()) != 0) _exit(127);
      std::vector<std::string> a = args({"--transaction", "-s", "--strip-program=" + slow});
      std::vector<char *> argv = {const_cast<char *>("plaze")};
      for (std::string &s : a) argv.push_back(&s[0]);
      argv.push_back(nullptr);
      execv(th::plaze_binary().c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 2000 && !th::exists(marker); i++) usleep(5000);
    ASSERT_TRUE(th::exists(marker));
    kill(pid, sig);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The run must end by the signal itself, not by an exit status that merely reports it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    std::map<std::string, Snapshot> after = tree(path("d"));
    EXPECT_TRUE(after == before) << diff(before, after);
  }
}

// The crash sweep: the run killed before each of its steps that change the
// disk, then recovered; with ROLLBACK, a committed run is rolled back.
class CrashSweep : public Transaction {
 protected:
  // MAKE has to build the whole tree from nothing, scripts included, since everything under the
  // root is deleted first.
  void reset(const std::function<void()> &make) {
    th::sh("rm -rf '" + root + "'/* '" + root + "'/.[!.]*", true);
    srcs.clear();
    make();
  }
  // Matches STATE only as a complete line. A journal that does not exist says nothing, so the
  // answer is then false for each state.
  bool journal_says(const std::string &journal, const std::string &state) {
    if (!th::exists(journal)) return false;
    std::string text = th::read_file(journal);
    return text.find("\n" + state + "\n") != std::string::npos;
  }
  // MAKE builds the start, A is the command line, TOP the directory compared and JOURNAL the full
  // path of the journal. A is fixed once, so MAKE must create the same names each time.
  void sweep(const std::function<void()> &make, const std::vector<std::string> &a,
             const std::string &top, const std::string &journal) {
    reset(make);
    std::map<std::string, Snapshot> old_tree = tree(path(top));
    std::map<std::string, Snapshot> new_tree = committed_tree(a, top);
    // Kept beside the tree, where neither reset() nor the snapshots can reach it.
    std::string count = root + ".count";
    th::RunResult r = run(a, crash_at(0, count));
    ASSERT_EQ(r.status, 0) << r.err;
    long steps = read_count(count);
    unlink(count.c_str());
    // Guards against a count that was never written: with 0 steps the loop below would test
    // nothing.
    ASSERT_GT(steps, 5);
    int rolled_forward = 0, rolled_back = 0;
    for (long k = 1; k <= steps; k++) {
      for (bool rollback : {false, true}) {
        SCOPED_TRACE("killed before step " + std::to_string(k) + (rollback ? ", rollback" : ""));
        reset(make);
        // Each rebuild gives the old files new inodes, so the old tree must be read again before
        // each kill.
        old_tree = tree(path(top));
        r = run(a, crash_at(k));
        ASSERT_EQ(r.signal, SIGKILL) << r.err;
        // Both states are read before recovery runs, because recovery removes the journal.
        bool committed = journal_says(journal, "committed");
        bool ended = journal_says(journal, "ended");
        // A kill that leaves no journal counts as not committed: the tree must then be old without
        // any recovery.
        if (th::exists(journal)) {
          std::vector<std::string> rec = {"--recover=" + journal};
          if (rollback) rec.push_back("--rollback");
          r = run(rec);
          if (rollback && ended) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      "plaze: transaction '" + journal + "' has ended and cannot be rolled back\n");
            // The refused rollback leaves the journal in place, and a plain recovery has to finish
            // the work.
            r = run({"--recover=" + journal});
          }
          EXPECT_EQ(r.status, 0) << r.err;
        }
        std::map<std::string, Snapshot> now = tree(path(top));
        // A committed run stays new, except when a rollback was asked for before its end was
        // recorded. Committed with rollback gives the old tree; committed, ended and rollback
        // gives the new one; not committed gives the old one.
        bool want_new = committed && !(rollback && !ended);
        if (want_new) {
          // The expected tree comes from a separate run on a copy, so its inodes cannot match. The
          // old tree below is compared with inodes, since those must be the very same files.
          EXPECT_TRUE(same_but_inodes(now, new_tree)) << diff(new_tree, now);
          rolled_forward++;
        } else {
          EXPECT_TRUE(now == old_tree) << diff(old_tree, now);
          rolled_back++;
        }
        EXPECT_FALSE(th::exists(journal));
      }
    }
    // Both results must have occurred; a sweep that saw only one would not have crossed the
    // commit.
    EXPECT_GT(rolled_forward, 0);
    EXPECT_GT(rolled_back, 0);
  }
};

TEST_F(CrashSweep, TwentyOperandsWithBackupsAreAllOldOrAllNewAfterRecovery) {
  auto make = [this] { fixture(20); };
  // Fills srcs so that args() can list the operands; sweep() then clears the tree and builds it
  // again.
  make();
  sweep(make, args({"--transaction", "-b", "-m", "0644"}), "d", path("d/.plaze-transaction"));
}

TEST_F(CrashSweep, MadeDirectoriesGoWithARollBack) {
  auto make = [this] {
    th::make_dirs(path("top"));
    th::write_file(path("src"), "new\n");
  };
  // The old tree has an empty top, so a rollback must remove top/a and top/a/b as well as the
  // file.
  sweep(make, {"--transaction=j", "-D", "src", "top/a/b/f"}, "top", path("j"));
  // With a target directory: it and its leading directories are made once
  // for all the operands; the journal goes to the nearest directory that
  // exists.
  auto make_t = [this] {
    th::make_dirs(path("top/old"));
    for (const char *n : {"f1", "f2", "f3"})
      th::write_file(path(std::string("src-") + n), std::string("new ") + n + "\n");
  };
  sweep(make_t, {"--transaction", "-D", "-b", "-t", "top/new/sub", "src-f1", "src-f2", "src-f3"},
        "top", path("top/.plaze-transaction"));
}

// Recovery killed before each of its own steps, then repeated: it ends as
// an uninterrupted recovery does.
TEST_F(CrashSweep, RecoveryKilledAtEachStepEndsTheSame) {
  auto make = [this] { fixture(8); };
  make();
  std::vector<std::string> a = args({"--transaction", "-b"});
  std::string journal = path("d/.plaze-transaction");
  reset(make);
  std::map<std::string, Snapshot> old_tree = tree(path("d"));
  std::string count = root + ".count";
  th::RunResult r = run(a, crash_at(0, count));
  ASSERT_EQ(r.status, 0);
  long steps = read_count(count);
  // Crashes in the middle of the switch, and after the commit before the end.
  long mid_switch = 0, committed = 0;
  for (long k = 1; k <= steps && !(mid_switch && committed); k++) {
    reset(make);
    std::map<std::string, Snapshot> before = tree(path("d"));
    ASSERT_EQ(run(a, crash_at(k)).signal, SIGKILL);
    bool prepared = journal_says(journal, "prepared");
    // Committed but not ended is the one state in which recovery may go either way: forward, or
    // back with --rollback.
    bool commit = journal_says(journal, "committed") && !journal_says(journal, "ended");
    // A changed inode of s2, which replaces an old file, proves that at least one name was
    // switched, while the journal shows that the commit had not been reached.
    if (!mid_switch && prepared && !journal_says(journal, "committed") &&
        th::inode_of(path("d/s2")) != before["s2"].ino)
      mid_switch = k;
    if (!committed && commit) committed = k;
  }
  // Without both points the loops below would try a crash at step 0, which is no crash at all.
  ASSERT_TRUE(mid_switch && committed);
  for (long k : {mid_switch, committed}) {
    for (bool rollback : {false, true}) {
      reset(make);
      ASSERT_EQ(run(a, crash_at(k)).signal, SIGKILL);
      ASSERT_TRUE(th::exists(journal));
      std::vector<std::string> rec = {"--recover=" + journal};
      if (rollback) rec.push_back("--rollback");
      // Step 0 lets this recovery run to its end: it gives both the number of its steps and the
      // tree that the interrupted ones must reach.
      r = run(rec, crash_at(0, count));
      ASSERT_EQ(r.status, 0) << r.err;
      std::map<std::string, Snapshot> want = tree(path("d"));
      long rsteps = read_count(count);
      ASSERT_GT(rsteps, 2);
      for (long j = 1; j <= rsteps; j++) {
        SCOPED_TRACE("run killed at " + std::to_string(k) + ", recovery at " + std::to_string(j) +
                     (rollback ? ", rollback" : ""));
        // The journal names files by inode: the crash is made again.
        reset(make);
        ASSERT_EQ(run(a, crash_at(k)).signal, SIGKILL);
        ASSERT_EQ(run(rec, crash_at(j)).signal, SIGKILL);
        // The recovery may have been killed after it removed the journal; then only the tree is
        // left to check.
        if (th::exists(journal)) {
          r = run(rec);
          ASSERT_EQ(r.status, 0) << r.err;
        }
        std::map<std::string, Snapshot> now = tree(path("d"));
        // Every round builds new files, so even a tree that was rolled back can match the wanted
        // one only without inodes.
        EXPECT_TRUE(same_but_inodes(now, want)) << diff(want, now);
        EXPECT_FALSE(th::exists(journal));
      }
    }
  }
  unlink(count.c_str());
}

// With a strip program that writes a new file in place of each copy, and a
// check of each stripped file: the files come back from the strip program's
// directory into the private one.
TEST_F(CrashSweep, StrippedFilesAreAllOldOrAllNewAfterRecovery) {
  auto make = [this] {
    // The script belongs to the start tree because each reset deletes it with everything else.
    fixture(3);
    // The copy renamed over the name is a different file from the one the run staged, so the run
    // has to take the name's new file. The check then passes only if it sees the stripped bytes.
    script("rewrite",
           "cp \"$1\" \"$1.new\" && echo stripped >> \"$1.new\" && mv \"$1.new\" \"$1\"");
  };
  make();
  sweep(make,
        args({"--transaction", "-b", "-s", "--strip-program=" + path("rewrite"),
              "--validate=grep -q stripped %s"}),
        "d", path("d/.plaze-transaction"));
}

// Names with blanks, new lines, backslashes and a lone "-" survive the
// journal: recovery finds every file again.
TEST_F(CrashSweep, AwkwardNamesAreRecovered) {
  // The source arguments begin with "src/", so the lone "-" appears by itself only as a name in
  // the destination directory and in what the journal records.
  const std::vector<std::string> names = {"a b", "c\nd", "e\\f", "-", "g\th", "\xc3\xa9t\xc3\xa9"};
  auto make = [&] {
    th::make_dirs(path("src"));
    th::make_dirs(path("d x"));
    srcs.clear();
    for (const std::string &n : names) {
      th::write_file(path("src/" + n), "new " + n);
      th::write_file(path("d x/" + n), "old " + n);
      srcs.push_back("src/" + n);
    }
  };
  make();
  // Built by hand because args() always ends with "d", while the directory here has a blank in its
  // name.
  std::vector<std::string> a = {"--transaction", "-b", "--"};
  for (const std::string &s : srcs) a.push_back(s);
  a.push_back("d x");
  sweep(make, a, "d x", path("d x/.plaze-transaction"));
}

TEST_F(CrashSweep, NewRunRefusesWhileAJournalIsUnfinished) {
  fixture(6);
  std::vector<std::string> a = args({"--transaction"});
  std::string count = root + ".count";
  ASSERT_EQ(run(a, crash_at(0, count)).status, 0);
  long steps = read_count(count);
  // The counting run has finished and changed the destinations, so the tree is built again for the
  // run that is to be killed.
  th::sh("rm -rf '" + root + "'/*  '" + root + "'/.[!.]*", true);
  srcs.clear();
  fixture(6);
  // Four steps before the last one the journal still exists and the transaction is unfinished,
  // which is the state a new run must refuse.
  ASSERT_EQ(run(a, crash_at(steps - 4)).signal, SIGKILL);
  std::string journal = path("d/.plaze-transaction");
  // Taken after the kill: a refused run must leave even the half-finished state alone, since
  // recovery depends on it.
  std::map<std::string, Snapshot> before = tree(path("d"));
  th::RunResult r = run(a);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: unfinished transaction '" + journal +
                       "': recover it first with --recover='" + journal + "'\n");
  // Another journal for the same destinations finds the first one too.
  a.insert(a.begin(), "--transaction=other-journal");
  r = run(a);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: unfinished transaction '" + journal +
                       "': recover it first with --recover='" + journal + "'\n");
  EXPECT_TRUE(tree(path("d")) == before);
  EXPECT_FALSE(th::exists(path("other-journal")));
  // The refusals have not damaged the journal: recovery with it still succeeds.
  EXPECT_EQ(run({"--recover=" + journal}).status, 0);
}

}  // namespace
