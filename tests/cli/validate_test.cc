// --validate=COMMAND: the check of each complete new file before it takes
// its name, as configuration tools run `visudo -cf %s`.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"

namespace {

class Validate : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::make_dirs(path("d"));
    th::write_file(path("good"), "Defaults env_reset\n#marker\n", 0644);
    th::write_file(path("bad"), "Defaults env_reset\n", 0644);
    th::write_file(path("d/sudoers"), "old rules\n#marker\n", 0440);
    // Refuses a file without its marker line, as visudo refuses a broken
    // sudoers file; prints the mode, owner and group it sees.
    checker = script("checker",
                     "stat -c '%a %u %g' \"$1\" >> \"$LOG\"\n"
                     "grep -q '^#marker$' \"$1\" && exit 0\n"
                     "echo \"checker: $1: no marker line\" >&2\n"
                     "exit 1");
  }
  th::RunResult run(const std::vector<std::string> &args, th::RunOptions opts = {}) const {
    opts.env.push_back("LOG=" + path("log"));
    return th::CliTest::run(args, opts);
  }
  std::string log() const { return th::exists(path("log")) ? th::read_file(path("log")) : ""; }
  std::string checker;
};

// A bad file leaves the old one exactly as it was (bytes, inode, mode,
// times), with the checker's message shown and status 1; a good one is
// switched in, and the checker saw the final mode, owner and group.
TEST_F(Validate, SudoersLikeCheck) {
  std::vector<std::string> ids;
  std::string owner = std::to_string(getuid()), group = std::to_string(getgid());
  if (th::is_root()) {
    owner = group = "65534";
    ids = {"-o", owner, "-g", group};
  }
  std::string cmd = "--validate=" + checker + " %s";
  struct stat before = th::lstat_of(path("d/sudoers"));
  for (bool backup : {false, true}) {
    std::vector<std::string> args = {"-m", "440", cmd};
    if (backup) args.push_back("-b");
    args.insert(args.end(), ids.begin(), ids.end());
    args.insert(args.end(), {"bad", "d/sudoers"});
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "checker: d/sudoers: no marker line\n"
              "plaze: validation of 'd/sudoers' failed with exit status 1\n");
    struct stat after = th::lstat_of(path("d/sudoers"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(th::read_file(path("d/sudoers")), "old rules\n#marker\n");
    EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"sudoers"});
  }
  EXPECT_EQ(log(), "440 " + owner + " " + group + "\n440 " + owner + " " + group + "\n");

  unlink(path("log").c_str());
  std::vector<std::string> args = {"-m", "440", cmd};
  args.insert(args.end(), ids.begin(), ids.end());
  args.insert(args.end(), {"good", "d/sudoers"});
  th::RunResult r = run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file(path("d/sudoers")), "Defaults env_reset\n#marker\n");
  EXPECT_EQ(th::mode_of(path("d/sudoers")), 0440u);
  EXPECT_EQ(log(), "440 " + owner + " " + group + "\n");
  EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"sudoers"});
}

// A command that cannot be run, or that is killed by a signal, fails the
// operand and leaves the old file; the other operands go on.
TEST_F(Validate, CommandThatCannotRunOrIsKilled) {
  std::string killer = script("killer", "kill -9 $$");
  std::string segv = script("segv", "kill -SEGV $$");
  th::write_file(path("notexec"), "#!/bin/sh\nexit 0\n", 0644);
  struct Row {
    std::string command;
    std::string err;
  };
  const Row rows[] = {
      {"/nonexistent/check %s",
       "plaze: cannot run '/nonexistent/check' to validate 'd/sudoers': No such file or "
       "directory\n"},
      {path("notexec") + " %s",
       "plaze: cannot run '" + path("notexec") + "' to validate 'd/sudoers': Permission denied\n"},
      {"no-such-checker-anywhere %s",
       "plaze: cannot run 'no-such-checker-anywhere' to validate 'd/sudoers': No such file or "
       "directory\n"},
      {killer + " %s",
       "plaze: validation of 'd/sudoers' failed: the command was killed by signal 9\n"},
      {segv + " %s",
       "plaze: validation of 'd/sudoers' failed: the command was killed by signal 11\n"},
      {"false %s", "plaze: validation of 'd/sudoers' failed with exit status 1\n"},
  };
  ino_t old = th::inode_of(path("d/sudoers"));
  for (const Row &row : rows) {
    th::RunResult r = run({"--validate=" + row.command, "good", "d/sudoers"});
    EXPECT_EQ(r.status, 1) << row.command;
    EXPECT_EQ(r.err, row.err) << row.command;
    EXPECT_EQ(th::inode_of(path("d/sudoers")), old) << row.command;
    EXPECT_EQ(th::read_file(path("d/sudoers")), "old rules\n#marker\n") << row.command;
    EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"sudoers"}) << row.command;
  }

  // Several operands: each is checked on its own.
  th::RunResult r = run({"--validate=" + checker + " %s", "good", "bad", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "checker: d/bad: no marker line\n"
            "plaze: validation of 'd/bad' failed with exit status 1\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"good", "sudoers"}));
}

// The command is split into words without a shell; %s and %% are replaced
// in every word, and the path never begins with "-".
TEST_F(Validate, CommandWords) {
  std::string args = script("args", "for a; do printf '[%s]\\n' \"$a\"; done > \"$LOG\"");
  th::RunResult r =
      run({"--validate=" + args + " 'a b' \"c \\\"d\\\"\" e\\ f -%s x%%s%%y '$HOME' `id` ;|",
           "good", "d/-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> words = th::lines_of(log());
  ASSERT_EQ(words.size(), 8u) << log();
  EXPECT_EQ(words[0], "[a b]");
  EXPECT_EQ(words[1], "[c \"d\"]");
  EXPECT_EQ(words[2], "[e f]");
  EXPECT_EQ(words[3].rfind("[-/proc/self/fd/", 0), 0u) << words[3];
  EXPECT_EQ(words[3].substr(words[3].size() - 4), "/-f]") << words[3];
  EXPECT_EQ(words[4], "[x%s%y]");
  EXPECT_EQ(words[5], "[$HOME]");
  EXPECT_EQ(words[6], "[`id`]");
  EXPECT_EQ(words[7], "[;|]");
}

// Commands that cannot be split, or that have no %s, are refused before
// anything is done.
TEST_F(Validate, CommandRefused) {
  struct Row {
    std::string command;
    std::string err;
  };
  const Row rows[] = {
      {"check 'unclosed %s",
       "plaze: unmatched quote or final backslash in --validate command 'check \\'unclosed "
       "%s'\n"},
      {"check \"%s",
       "plaze: unmatched quote or final backslash in --validate command 'check \"%s'\n"},
      {"check %s \\",
       "plaze: unmatched quote or final backslash in --validate command 'check %s \\\\'\n"},
      {"check %%s", "plaze: the --validate command 'check %%s' has no %s for the file to check\n"},
      {"", "plaze: the --validate command '' has no %s for the file to check\n"},
  };
  for (const Row &row : rows) {
    th::RunResult r = run({"--validate=" + row.command, "good", "d/new"});
    EXPECT_EQ(r.status, 1) << row.command;
    EXPECT_EQ(r.err, row.err) << row.command;
    EXPECT_FALSE(th::exists(path("d/new"))) << row.command;
  }
}

// Compare mode checks only what it would switch; the dry run says that the
// check would run, and runs nothing.
TEST_F(Validate, CompareModeAndDryRun) {
  std::string cmd = "--validate=" + checker + " %s";
  th::write_file(path("d/same"), "Defaults env_reset\n#marker\n", 0755);
  th::RunResult r = run({"-C", cmd, "good", "d/same"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), "");
  r = run({"-C", "-m", "644", cmd, "good", "d/same"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), "644 " + std::to_string(getuid()) + " " + std::to_string(getgid()) + "\n");

  unlink(path("log").c_str());
  r = run({"-n", cmd, "bad", "d/sudoers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "would copy 'bad' to 'd/sudoers' (mode 0755)\n"
            "would check 'd/sudoers' with '" +
                checker + " %s'\n");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(th::read_file(path("d/sudoers")), "old rules\n#marker\n");
}

// The check's path in a sticky world-writable directory, while an attacker
// (uid 65534) moves every name it can the moment the private directory
// appears: the path leads only to the staged file, which is what takes the
// name.
TEST_F(Validate, RaceInASharedDirectory) {
  if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  std::string d = path("shared");
  th::make_dirs(d);
  ASSERT_EQ(chmod(d.c_str(), 01777), 0);
  th::make_dirs(path("attacker"));
  ASSERT_TRUE(race::give_to_attacker(path("attacker")));
  th::write_file(path("attacker/evil"), "evil\n#marker\n", 0644);
  ASSERT_EQ(chown(path("attacker/evil").c_str(), race::attacker_id, race::attacker_id), 0);
  // Reports what its path leads to.
  std::string seer = script("seer", "{ stat -c '%i %a %u' \"$1\"; cat \"$1\"; } > \"$LOG\"");
  race::Attacker attacker(d, IN_CREATE, ".plaze-strip-*", [&] {
    for (const std::string &name : th::list_dir(d)) {
      if (name.rfind(".plaze-strip-", 0) != 0) continue;
      std::string priv = d + "/" + name;
      rename(priv.c_str(), (d + "/moved").c_str());
      rmdir(priv.c_str());
      mkdir(priv.c_str(), 0777);
      symlink(path("attacker/evil").c_str(), (priv + "/f").c_str());
      symlink(path("attacker/evil").c_str(), (d + "/f").c_str());
    }
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), moves = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    th::sh("find '" + d + "' -mindepth 1 -delete", true);
    unlink(path("log").c_str());
    ASSERT_TRUE(attacker.arm());
    th::RunResult r =
        run({"-m", "600", "--validate=" + seer + " %s", "good", "shared/f"}, race::bounded(10));
    moves += attacker.wait_done(200);
    std::string what = "try " + std::to_string(i);
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    std::vector<std::string> seen = th::lines_of(log());
    ASSERT_EQ(seen.size(), 3u) << what << ": " << log();
    EXPECT_EQ(seen[1], "Defaults env_reset") << what;
    EXPECT_EQ(seen[2], "#marker") << what;
    // The file checked is the one that took the name.
    struct stat st = th::lstat_of(path("shared/f"));
    EXPECT_EQ(seen[0], std::to_string(st.st_ino) + " 600 0") << what;
    EXPECT_EQ(th::read_file(path("attacker/evil")), "evil\n#marker\n") << what;
  }
  printf("the attacker moved during %d of %d tries\n", moves, n);
}

// The check comes after the strip program, on what it left.
TEST_F(Validate, CheckSeesTheStrippedFile) {
  std::string marker = script("marker", "echo '#marker' >> \"$1\"");
  th::RunResult r =
      run({"-s", "--strip-program=" + marker, "--validate=" + checker + " %s", "bad", "d/sudoers"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/sudoers")), "Defaults env_reset\n#marker\n");
  EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"sudoers"});
}

// Of plaze's descriptors the check gets only the standard streams and the
// one directory its path goes through.
TEST_F(Validate, CommandGetsNoOtherDescriptor) {
  std::string lister = script("lister",
                              "for f in /proc/$$/fd/*; do n=${f##*/}; "
                              "[ \"$n\" -gt 2 ] && readlink \"$f\" >> \"$LOG\"; done; :");
  th::RunResult r = run({"--validate=" + lister + " %s", "good", "d/sudoers"});
  EXPECT_EQ(r.status, 0) << r.err;
  size_t dirs = 0;
  for (const std::string &t : th::lines_of(log())) {
    bool priv = t.rfind(path("d/.plaze-strip-"), 0) == 0;
    dirs += priv;
    EXPECT_TRUE(priv || t == lister) << t;
  }
  EXPECT_EQ(dirs, 1u) << log();
}

// In a transaction a failed check switches nothing: the operand checked
// first, though it passed, keeps its old file too.
TEST_F(Validate, FailedCheckInATransactionSwitchesNothing) {
  th::write_file(path("d/good"), "old good\n", 0644);
  ino_t good_ino = th::inode_of(path("d/good"));
  th::RunResult r = run({"--transaction", "--validate=" + checker + " %s", "good", "bad", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("plaze: validation of 'd/bad' failed with exit status 1\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(th::inode_of(path("d/good")), good_ino);
  EXPECT_EQ(th::read_file(path("d/good")), "old good\n");
  EXPECT_FALSE(th::exists(path("d/bad")));
}

}  // namespace
