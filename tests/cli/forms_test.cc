// The three file forms end to end: what ends up on disk, what is printed,
// and the exit status, including the failures of the per-file pipeline.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class FormsTest : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("a"), "contents of a\n", 0644);
    th::write_file(path("b"), "contents of b\n", 0600);
    th::make_dirs(path("d"));
  }
};

bool same_time(struct timespec x, struct timespec y) {
  return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

TEST_F(FormsTest, FileToFile) {
  th::RunResult r = run({"a", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file(path("out")), "contents of a\n");
  EXPECT_EQ(th::type_of(path("out")), (mode_t)S_IFREG);
  EXPECT_EQ(th::mode_of(path("out")), 0755u);

  r = run({"-v", "-m", "u=rw,go=r", "b", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "removed 'out'\n'b' -> 'out'\n");
  EXPECT_EQ(th::read_file(path("out")), "contents of b\n");
  EXPECT_EQ(th::mode_of(path("out")), 0644u);
}

TEST_F(FormsTest, ReplacesReadOnlyDestination) {
  th::write_file(path("ro"), "old\n", 0444);
  th::RunResult r = run({"-m", "400", "a", "ro"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("ro")), "contents of a\n");
  EXPECT_EQ(th::mode_of(path("ro")), 0400u);
}

TEST_F(FormsTest, SourcesThatAreNotPlainFiles) {
  ASSERT_EQ(symlink("a", path("link").c_str()), 0);
  th::RunResult r = run({"link", "from_link"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::type_of(path("from_link")), (mode_t)S_IFREG);
  EXPECT_EQ(th::read_file(path("from_link")), "contents of a\n");

  r = run({"/dev/null", "empty"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::type_of(path("empty")), (mode_t)S_IFREG);
  EXPECT_EQ(th::read_file(path("empty")), "");
  EXPECT_EQ(th::mode_of(path("empty")), 0755u);

  r = run({"d", "e"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: omitting directory 'd'\n");
  EXPECT_FALSE(th::exists(path("e")));
}

TEST_F(FormsTest, IntoDirectoryKeepsGoingAfterAFailure) {
  th::make_dirs(path("x"));
  th::make_dirs(path("y"));
  th::write_file(path("x/f"), "x/f\n");
  th::write_file(path("y/f"), "y/f\n");

  // Into a directory: the second x-named source would overwrite what the first made.
  th::RunResult r = run({"-v", "x/f", "missing", "y/f", "a", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "'x/f' -> 'd/f'\n'a' -> 'd/a'\n");
  EXPECT_EQ(r.err,
            "plaze: cannot stat 'missing': No such file or directory\n"
            "plaze: will not overwrite just-created 'd/f' with 'y/f'\n");
  EXPECT_EQ(th::read_file(path("d/f")), "x/f\n");
  EXPECT_EQ(th::mode_of(path("d/f")), 0755u);
  EXPECT_EQ(th::read_file(path("d/a")), "contents of a\n");

  // With -t and the same names into another directory; numbered backups
  // allow the second one, keeping the first as a backup.
  th::make_dirs(path("t"));
  r = run({"--backup=numbered", "-t", "t", "x/f", "y/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("t/f")), "y/f\n");
  EXPECT_EQ(th::read_file(path("t/f.~1~")), "x/f\n");
}

TEST_F(FormsTest, TargetDirectoryWithTrailingSlash) {
  th::RunResult r = run({"-v", "-t", "d/", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'a' -> 'd/a'\n'b' -> 'd/b'\n");
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), th::list_dir(path("d")));
}

TEST_F(FormsTest, OwnerGroupAndModeAsRoot) {
  TH_REQUIRE_ROOT();
  struct Row {
    std::vector<std::string> opts;
    uid_t uid;
    gid_t gid;
    mode_t mode;
  } rows[] = {
      {{"-o", "65534", "-g", "65534"}, 65534, 65534, 0755},
      {{"-o", "nobody"}, 65534, 0, 0755},   // the group stays as creation made it
      {{"-g", "nogroup"}, 0, 65534, 0755},  // the owner too
      // The mode comes last, so the set-user-ID bit survives the change of owner.
      {{"-o", "nobody", "-g", "nogroup", "-m", "4755"}, 65534, 65534, 04755},
      {{"-g", "nogroup", "-m", "2750"}, 0, 65534, 02750},
      {{"-o", "0x10", "-m", "u=rwxs,g=x,o="}, 16, 0, 04710},
  };
  int n = 0;
  for (const Row &row : rows) {
    std::string dest = "out" + std::to_string(n++);
    std::vector<std::string> args = row.opts;
    args.push_back("a");
    args.push_back(dest);
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << dest << ": " << r.err;
    EXPECT_EQ(th::owner_of(path(dest)), row.uid) << dest;
    EXPECT_EQ(th::group_of(path(dest)), row.gid) << dest;
    EXPECT_EQ(th::mode_of(path(dest)), row.mode) << dest;
  }
}

TEST_F(FormsTest, UnprivilegedCaller) {
  TH_REQUIRE_ROOT();
  th::chown_tree(root);
  th::RunOptions opts = unprivileged_in();
  th::RunResult r = run({"a", "mine"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::owner_of(path("mine")), 65534u);
  EXPECT_EQ(th::group_of(path("mine")), 65534u);
  EXPECT_EQ(th::mode_of(path("mine")), 0755u);

  // Giving the file away is refused: nothing is put in place, the old file
  // stays as it was, and the status is 1.
  r = run({"-o", "root", "-m", "644", "a", "theirs"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot change ownership of 'theirs': Operation not permitted\n");
  EXPECT_FALSE(th::exists(path("theirs")));
  r = run({"-o", "root", "-m", "644", "a", "mine"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(th::mode_of(path("mine")), 0755u);
  EXPECT_EQ(th::list_dir(root), (std::vector<std::string>{"a", "b", "d", "mine"}));
}

// An attribute that cannot be given fails the operand before the switch: the
// old destination stays exactly as it was, and nothing else is left.
TEST_F(FormsTest, AttributeFailuresLeaveTheOldFile) {
  struct Row {
    std::vector<std::string> args;
    std::string fault;
    std::string err;
    mode_t mode;  // of the old destination
  } rows[] = {
      {{"a", "out1"},
       "fchmod:1:EIO",
       "plaze: cannot change permissions of 'out1': Input/output error\n",
       0600},
      {{"-o", "0", "a", "out2"},
       "fchown:1:EPERM",
       "plaze: cannot change ownership of 'out2': Operation not permitted\n",
       0600},
      {{"-p", "-s", "--strip-program=true", "a", "out3"},
       "futimens:1+:EIO",
       // The engine's times (a warning), then the ones set after stripping.
       "plaze: preserving times for 'out3': Input/output error\n"
       "plaze: cannot set time stamps for 'out3': Input/output error\n",
       0600},
  };
  for (const Row &row : rows) {
    th::RunOptions opts;
    opts.preload = {PLAZE_SHIM_FAULT};
    // Under the sanitizers the shim is loaded ahead of their runtime.
    opts.env = {"PLAZE_FAULT=" + row.fault, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const std::string dest = path(row.args.back());
    th::write_file(dest, "old\n", row.mode);
    ino_t old_ino = th::inode_of(dest);
    th::RunResult r = run(row.args, opts);
    EXPECT_EQ(r.status, 1) << row.fault;
    EXPECT_EQ(r.err, row.err) << row.fault;
    EXPECT_EQ(th::read_file(dest), "old\n");
    EXPECT_EQ(th::mode_of(dest), row.mode) << row.fault;
    EXPECT_EQ(th::inode_of(dest), old_ino) << row.fault;
  }
  EXPECT_EQ(th::list_dir(root), (std::vector<std::string>{"a", "b", "d", "out1", "out2", "out3"}));
}

TEST_F(FormsTest, PreserveTimestamps) {
  th::set_times(path("a"), {1000000000, 123456789}, {1200000000, 987654321});
  th::RunResult r = run({"-p", "a", "plain"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(same_time(th::mtime_of(path("plain")), {1200000000, 987654321}));
  EXPECT_TRUE(same_time(th::atime_of(path("plain")), {1000000000, 123456789}));

  // After a strip program changed the file, the times are set again.  (The
  // first copy read the source, which may have moved its access time.)
  th::set_times(path("a"), {1000000000, 123456789}, {1200000000, 987654321});
  std::string toucher = script("toucher", "echo stripped >> \"$1\"");
  r = run({"-p", "-s", "--strip-program=" + toucher, "a", "stripped"});
  EXPECT_EQ(r.status, 0) << r.err;
  // (Times first: reading the file could change its access time.)
  EXPECT_TRUE(same_time(th::mtime_of(path("stripped")), {1200000000, 987654321}));
  EXPECT_TRUE(same_time(th::atime_of(path("stripped")), {1000000000, 123456789}));
  EXPECT_EQ(th::read_file(path("stripped")), "contents of a\nstripped\n");

  // A source that is not a regular file gives its times too.
  struct stat null_sb = th::stat_of("/dev/null");
  r = run({"-p", "/dev/null", "from_null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(same_time(th::mtime_of(path("from_null")), null_sb.st_mtim));

  r = run({"-p", "missing", "never"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot stat 'missing': No such file or directory\n");
  EXPECT_FALSE(th::exists(path("never")));
}

TEST_F(FormsTest, StripProgram) {
  std::string recorder = script("recorder", "echo \"$0|$#|$1\" >> " + path("strip.log"));
  th::RunResult r = run({"-s", "--strip-program=" + recorder, "a", "b", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  // One argument: a name that nobody else can redirect, through a private
  // directory, ending in the destination's own last component.
  std::vector<std::string> log = th::lines_of(th::read_file(path("strip.log")));
  ASSERT_EQ(log.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    std::string prefix = recorder + "|1|/proc/self/fd/";
    EXPECT_EQ(log[i].rfind(prefix, 0), 0u) << log[i];
    EXPECT_EQ(log[i].substr(log[i].size() - 2), i ? "/b" : "/a") << log[i];
  }
  EXPECT_EQ(th::mode_of(path("d/a")), 0755u);
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"a", "b"}));

  // A failing strip leaves the old files; the other operands are still done.
  ino_t old_a = th::inode_of(path("d/a"));
  r = run({"-s", "--strip-program=false", "-t", "d", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: strip process terminated abnormally for 'd/a'\n"
            "plaze: strip process terminated abnormally for 'd/b'\n");
  EXPECT_EQ(th::inode_of(path("d/a")), old_a);
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"a", "b"}));

  r = run({"-s", "--strip-program=/nonexistent/strip", "a", "gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: cannot run '/nonexistent/strip': No such file or directory\n"
            "plaze: strip process terminated abnormally for 'gone'\n");
  EXPECT_FALSE(th::exists(path("gone")));

  // The caller's ignored SIGCHLD does not hide the child's status.
  th::RunOptions ignoring;
  ignoring.ignore_sigchld = true;
  r = run({"-s", "--strip-program=false", "a", "gone"}, ignoring);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: strip process terminated abnormally for 'gone'\n");
  r = run({"-s", "--strip-program=true", "a", "kept"}, ignoring);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("kept")), "contents of a\n");
}

// A strip program that removes the file it was given fails that operand
// only, with the name quoted; the next operand is still done.
TEST_F(FormsTest, StripProgramThatRemovesItsFile) {
  std::string remover = script("remover", "case \"$1\" in */a) rm -f \"$1\"; exit ${RC:-1};; esac");
  for (const char *rc : {"1", "0"}) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::RunOptions opts;
    opts.env = {std::string("RC=") + rc};
    th::RunResult r = run({"-s", "--strip-program=" + remover, "a", "b", "d"}, opts);
    EXPECT_EQ(r.status, 1) << rc;
    EXPECT_EQ(r.err, rc[0] == '1' ? "plaze: strip process terminated abnormally for 'd/a'\n"
                                  : "plaze: the strip program removed 'd/a'\n");
    EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"b"}) << rc;
  }
}

TEST_F(FormsTest, Backups) {
  struct Row {
    std::vector<std::string> opts;
    std::vector<std::string> env;
    std::string backup;  // name of the backup, or "" for none
    std::string out;
  } rows[] = {
      {{"-b"}, {}, "dest~", ""},
      {{"--backup"}, {"VERSION_CONTROL=numbered"}, "dest.~1~", ""},
      {{"--backup=simple"}, {"VERSION_CONTROL=numbered"}, "dest~", ""},
      {{"-S", ".bak"}, {}, "dest.bak", ""},
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, "dest.old", ""},
      {{"-S", ".new"}, {"SIMPLE_BACKUP_SUFFIX=.old"}, "dest.new", ""},
      // The variable alone does not ask for backups.
      {{}, {"SIMPLE_BACKUP_SUFFIX=.old"}, "", ""},
      {{}, {"SIMPLE_BACKUP_SUFFIX=x/y"}, "", ""},
      // Empty in the environment is the same as unset.
      {{"-b"}, {"SIMPLE_BACKUP_SUFFIX="}, "dest~", ""},
      {{"--backup=none"}, {}, "", ""},
      {{"-v", "-b"}, {}, "dest~", "'a' -> 'dest' (backup: 'dest~')\n"},
  };
  for (const Row &row : rows) {
    th::sh("rm -rf " + path("w") + " && mkdir " + path("w"));
    th::write_file(path("w/dest"), "old\n");
    th::RunOptions opts;
    opts.env = row.env;
    opts.cwd = path("w");
    std::vector<std::string> args = row.opts;
    args.push_back("../a");
    args.push_back("dest");
    th::RunResult r = run(args, opts);
    std::string what = row.opts.empty() ? "none" : row.opts[0];
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    std::string out = row.out;
    if (!out.empty()) out.replace(out.find("'a'"), 3, "'../a'");
    EXPECT_EQ(r.out, out) << what;
    EXPECT_EQ(th::read_file(path("w/dest")), "contents of a\n");
    std::vector<std::string> expected = {"dest"};
    if (!row.backup.empty()) {
      expected.push_back(row.backup);
      EXPECT_EQ(th::read_file(path("w/" + row.backup)), "old\n") << what;
    }
    EXPECT_EQ(th::list_dir(path("w")), expected) << what;
  }
}

// Numbered backups in a directory that a run reads once: a destination the
// run puts in place after that reading still counts, so the backup after it
// takes the next number and never lands on it.
TEST_F(FormsTest, NumberedBackupsCountWhatTheRunAdds) {
  th::make_dirs(path("src"));
  for (const char *n : {"g", "f.~3~", "f", "f.~4~.~1~"})
    th::write_file(path("src/") + n, std::string("new ") + n + "\n");
  for (const char *n : {"g", "f", "f.~1~", "f.~2~", "f.~4~"})
    th::write_file(path("d/") + n, std::string("old ") + n + "\n");
  th::RunResult r =
      run({"-v", "--backup=numbered", "-t", "d", "src/g", "src/f.~3~", "src/f", "src/f.~4~.~1~"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "'src/g' -> 'd/g' (backup: 'd/g.~1~')\n"
            "'src/f.~3~' -> 'd/f.~3~'\n"
            "'src/f' -> 'd/f' (backup: 'd/f.~5~')\n"
            "'src/f.~4~.~1~' -> 'd/f.~4~.~1~'\n");
  const std::pair<const char *, const char *> files[] = {
      {"g", "new g\n"},         {"g.~1~", "old g\n"},
      {"f", "new f\n"},         {"f.~1~", "old f.~1~\n"},
      {"f.~2~", "old f.~2~\n"}, {"f.~3~", "new f.~3~\n"},
      {"f.~4~", "old f.~4~\n"}, {"f.~4~.~1~", "new f.~4~.~1~\n"},
      {"f.~5~", "old f\n"},
  };
  for (const auto &[name, data] : files) EXPECT_EQ(th::read_file(path("d/") + name), data) << name;
  EXPECT_EQ(th::list_dir(path("d")).size(), sizeof files / sizeof files[0]);
}

// A numbered or existing-style backup needs the directory's listing: where
// it cannot be read, the operand fails, naming the directory, and nothing
// in it changes; the simple method reads nothing.
TEST_F(FormsTest, NumberedBackupInAnUnreadableDirectoryFails) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("w"));
  th::write_file(path("w/new"), "new\n", 0644);
  th::make_dirs(path("src"));
  th::write_file(path("src/f"), "new\n", 0644);
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--backup=numbered", "new", "f"},
       "plaze: cannot read directory '.' to choose a backup name for 'f': Permission denied\n"},
      {{"-b", "-t", ".", "../src/f"},
       "plaze: cannot read directory '.' to choose a backup name for './f': Permission denied\n"},
      // The dry run finds the same failure.
      {{"-n", "--backup=numbered", "new", "f"},
       "plaze: cannot read directory '.' to choose a backup name for 'f': Permission denied\n"},
      {{"--backup=existing", "new", "./f"},
       "plaze: cannot read directory '.' to choose a backup name for './f': Permission denied\n"},
  };
  for (const Row &row : rows) {
    for (const char *n : {"f", "f.~1~", "f.~2~"}) th::write_file(path("w/") + n, n, 0644);
    th::chown_tree(path());
    ASSERT_EQ(chmod(path("w").c_str(), 0333), 0);
    th::RunResult r = run(row.args, unprivileged_in("w"));
    ASSERT_EQ(chmod(path("w").c_str(), 0755), 0);
    EXPECT_EQ(r.status, 1) << row.args[0];
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(th::list_dir(path("w")), (std::vector<std::string>{"f", "f.~1~", "f.~2~", "new"}));
    EXPECT_EQ(th::read_file(path("w/f")), "f");
    EXPECT_EQ(th::read_file(path("w/f.~1~")), "f.~1~");
  }
  ASSERT_EQ(chmod(path("w").c_str(), 0333), 0);
  th::RunResult r = run({"--backup=simple", "new", "f"}, unprivileged_in("w"));
  ASSERT_EQ(chmod(path("w").c_str(), 0755), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("w/f~")), "f");
  EXPECT_EQ(th::read_file(path("w/f")), "new\n");
}

TEST_F(FormsTest, LeadingDirectories) {
  th::make_dirs(path("p"));
  th::RunResult r = run({"-v", "-D", "-m", "600", "a", "p/q/r/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "plaze: creating directory 'p/q'\n"
            "plaze: creating directory 'p/q/r'\n"
            "'a' -> 'p/q/r/f'\n");
  EXPECT_EQ(th::mode_of(path("p/q")), 0755u);
  EXPECT_EQ(th::mode_of(path("p/q/r")), 0755u);
  EXPECT_EQ(th::mode_of(path("p/q/r/f")), 0600u);

  // Absolute names work without coming back to the starting directory.
  r = run({"-D", path("a"), path("abs/x/f")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("abs/x/f")), "contents of a\n");

  // A regular file in the way of a leading directory.
  th::write_file(path("plain"), "x\n");
  r = run({"-D", "-T", "a", "plain/x/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create directory 'plain/x/f': Not a directory\n");
  EXPECT_EQ(th::read_file(path("plain")), "x\n");
}

TEST_F(FormsTest, CompareMode) {
  th::write_file(path("same"), "contents of a\n", 0755);
  ASSERT_EQ(link(path("same").c_str(), path("same2").c_str()), 0);
  th::set_times(path("same"), {1000000000, 0}, {1000000000, 0});

  // Nothing to do: the file is left as it is (still two names, same times).
  th::RunResult r = run({"-C", "-v", "a", "same"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "left 'same' unchanged\n");
  EXPECT_EQ(th::lstat_of(path("same")).st_nlink, 2u);
  EXPECT_TRUE(same_time(th::mtime_of(path("same")), {1000000000, 0}));

  // Another mode asked for: copied again.
  r = run({"-C", "-v", "-m", "644", "a", "same"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed 'same'\n'a' -> 'same'\n");
  EXPECT_EQ(th::lstat_of(path("same")).st_nlink, 1u);
  EXPECT_EQ(th::mode_of(path("same")), 0644u);
}

}  // namespace
