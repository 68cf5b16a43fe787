// Every name under one rule: root's plaze reading its sources from, and
// comparing against, directories that user 65534 can write.  A source link
// that the shared-directory rule refuses is refused, whether copied or
// compared; a source is opened without becoming the controlling terminal and
// without waiting for whatever was swapped in; a source that changes while
// it is copied fails, and never makes plaze write more than it examined.
// Each case is shown at the moment that matters (the fault shim pauses
// plaze) or planted beforehand, and the source link also as a race.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"
#include "reliab_support.h"

namespace {

class NamesHostile : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    // A file only root may read, elsewhere.
    th::make_dirs(path("sys"));
    th::write_file(path("sys/secret"), "root's secret\n", 0600);
    // The attacker's build tree, as in a shared temporary directory.
    th::make_dirs(path("tmp"));
    ASSERT_EQ(chmod(path("tmp").c_str(), 01777), 0);
    th::make_dirs(path("tmp/build"));
    ASSERT_TRUE(race::give_to_attacker(path("tmp/build")));
    th::make_dirs(path("out"), 0755);
  }
  // The attacker's link AT to TARGET.
  void plant(const std::string &target, const std::string &at) {
    unlink(path(at).c_str());
    ASSERT_TRUE(race::owned_link(target, path(at)));
  }
  // No file in out holds the secret (but out/same, which compare mode is
  // shown it may not keep).
  void expect_no_secret(const std::string &what) {
    std::vector<std::string> names = th::list_dir(path("out"));
    for (const std::string &n : names) {
      if (n != "same") {
        EXPECT_NE(th::read_file(path("out/" + n)), "root's secret\n") << what << ": out/" << n;
      }
    }
  }
  const std::string refused_prog =
      "plaze: not following symbolic link 'tmp/build/prog' in a shared directory\n";
};

// The attacker's source link to root's secret, planted: refused in every
// form, in compare mode too, and nothing is made from the secret.
TEST_F(NamesHostile, SourceLinkToARootOnlyFileIsRefused) {
  plant(path("sys/secret"), "tmp/build/prog");
  // What a copy would make of the secret, already in place: compare mode
  // must not find it "unchanged" through the link either.
  th::write_file(path("out/same"), "root's secret\n", 0755);
  th::set_times(path("out/same"), {1000000000, 0}, {1000000000, 0});
  struct Row {
    std::vector<std::string> args;
    const char *made;  // the destination that must not come from the secret
  } rows[] = {
      {{"tmp/build/prog", "out/prog"}, "out/prog"},
      {{"tmp/build/prog", "out"}, "out/prog"},
      {{"-t", "out", "tmp/build/prog"}, "out/prog"},
      {{"-D", "tmp/build/prog", "out/sub/prog"}, "out/sub/prog"},
      {{"-C", "tmp/build/prog", "out/same"}, "out/same"},
      {{"-C", "-m", "600", "tmp/build/prog", "out/new"}, "out/new"},
      // The dry run says what the real run would meet.
      {{"-n", "tmp/build/prog", "out/prog"}, "out/prog"},
  };
  for (auto &row : rows) {
    std::string what = testing::PrintToString(row.args);
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, refused_prog) << what;
    if (std::string(row.made) == "out/same") {
      EXPECT_EQ(th::stat_of(path(row.made)).st_mtime, 1000000000) << what << ": replaced";
      th::write_file(path("out/same"), "not the secret\n", 0755);
    } else {
      EXPECT_FALSE(th::exists(path(row.made))) << what;
    }
    expect_no_secret(what);
    th::write_file(path("out/same"), "root's secret\n", 0755);
    th::set_times(path("out/same"), {1000000000, 0}, {1000000000, 0});
  }
}

// The same as a race: while plaze runs, the attacker keeps exchanging its
// own program for the link to the secret, as fast as it can (plaze looks at
// the name and opens it through descriptors that tell nobody: the attacker
// starts when the try begins and goes on for longer than a run takes).
TEST_F(NamesHostile, RaceSourceExchangedForALinkToARootOnlyFile) {
  std::string d = path("tmp/build");
  race::Attacker attacker(d, IN_CREATE, "go", [&] {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      renameat2(AT_FDCWD, (d + "/l").c_str(), AT_FDCWD, (d + "/prog").c_str(), RENAME_EXCHANGE);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 30000000L);
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), refused = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    std::string what = "try " + std::to_string(i);
    th::sh("rm -f '" + d + "'/* '" + path("out") + "'/*");
    th::write_file(d + "/prog", "the attacker's program\n", 0644);
    ASSERT_EQ(chown((d + "/prog").c_str(), race::attacker_id, race::attacker_id), 0);
    plant(path("sys/secret"), "tmp/build/l");
    ASSERT_TRUE(attacker.arm());
    th::write_file(d + "/go", "");
    th::RunResult r = run({"tmp/build/prog", "out/prog"}, race::bounded(10));
    EXPECT_TRUE(attacker.wait_done()) << what << ": the attacker did not move";
    EXPECT_EQ(r.signal, 0) << what;
    if (r.status != 0) {
      refused++;
      EXPECT_TRUE(r.err == refused_prog ||
                  r.err ==
                      "plaze: skipping file 'tmp/build/prog', as it was replaced while "
                      "being copied\n")
          << what << ": " << r.err;
    }
    expect_no_secret(what);
    if (th::exists(path("out/prog"))) {
      EXPECT_EQ(th::read_file(path("out/prog")), "the attacker's program\n") << what;
    }
  }
  printf("the source was refused or found replaced in %d of %d tries\n", refused, n);
}

// A team's group-writable directory without the sticky bit: any member may
// rename any entry there, root's included, so root's own link to a tree of
// root's (put there for another purpose, or renamed in from elsewhere in the
// directory) may now stand at the name of a leading directory.  It is not
// followed, in any form; and a link of root's with a second name (another
// user's hard link of it, with fs.protected_hardlinks=0; made here by root)
// is not followed even where the sticky bit is set.
TEST_F(NamesHostile, RootsLinkAtALeadingDirectoryNameIsNotFollowed) {
  th::write_file(path("prog"), "program\n", 0644);
  th::make_dirs(path("sys/tree"), 0755);
  th::make_dirs(path("team"));
  ASSERT_EQ(chown(path("team").c_str(), 0, race::attacker_id), 0);
  ASSERT_EQ(chmod(path("team").c_str(), 02775), 0);
  struct Row {
    std::vector<std::string> args;
    const char *link;
    bool hard_linked;
  } rows[] = {
      {{"prog", "team/lib/prog"}, "team/lib", false},
      {{"-D", "prog", "team/lib/sub/prog"}, "team/lib", false},
      {{"-t", "team/lib", "prog"}, "team/lib", false},
      {{"prog", "team/lib"}, "team/lib", false},
      {{"-D", "prog", "tmp/lib/sub/prog"}, "tmp/lib", true},
      {{"prog", "tmp/lib/prog"}, "tmp/lib", true},
  };
  for (auto &row : rows) {
    std::string what = testing::PrintToString(row.args);
    th::sh("rm -rf '" + path("team") + "'/* '" + path("tmp/lib") + "' '" + path("sys/tree") +
           "'/* '" + path("out") + "'/*");
    if (row.hard_linked) {
      ASSERT_EQ(symlink(path("sys/tree").c_str(), path("out/root-link").c_str()), 0);
      ASSERT_EQ(
          linkat(AT_FDCWD, path("out/root-link").c_str(), AT_FDCWD, path(row.link).c_str(), 0), 0);
    } else {
      ASSERT_EQ(symlink(path("sys/tree").c_str(), path(row.link).c_str()), 0);
    }
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "plaze: not following symbolic link '" + std::string(row.link) +
                         "' in a shared directory\n")
        << what;
    EXPECT_EQ(th::list_dir(path("sys/tree")), std::vector<std::string>{}) << what;
    EXPECT_EQ(th::type_of(path(row.link)), (mode_t)S_IFLNK) << what;
  }
}

// The same as a race: root's own directory and root's own link to another
// tree of root's stand side by side in the team's directory, and a member
// keeps exchanging them while plaze installs through the directory's name.
// Nothing ever lands in the tree behind the link.
TEST_F(NamesHostile, RaceRootsLinkExchangedIntoALeadingDirectoryName) {
  th::write_file(path("prog"), "program\n", 0644);
  th::make_dirs(path("sys/tree"), 0755);
  std::string team = path("team");
  th::make_dirs(team);
  ASSERT_EQ(chown(team.c_str(), 0, race::attacker_id), 0);
  ASSERT_EQ(chmod(team.c_str(), 0775), 0);
  race::Attacker attacker(team, IN_CREATE, "go", [&] {
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
      renameat2(AT_FDCWD, (team + "/link").c_str(), AT_FDCWD, (team + "/lib").c_str(),
                RENAME_EXCHANGE);
      clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 30000000L);
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), refused = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    std::string what = "try " + std::to_string(i);
    th::sh("rm -rf '" + team + "'/* '" + path("sys/tree") + "'/*");
    th::make_dirs(team + "/lib", 0755);
    ASSERT_EQ(symlink(path("sys/tree").c_str(), (team + "/link").c_str()), 0);
    ASSERT_TRUE(attacker.arm());
    th::write_file(team + "/go", "");
    th::RunResult r = run({"-D", "prog", "team/lib/sub/prog"}, race::bounded(10));
    EXPECT_TRUE(attacker.wait_done()) << what << ": the attacker did not move";
    EXPECT_EQ(r.signal, 0) << what;
    if (r.status != 0) {
      refused++;
      EXPECT_EQ(r.err, "plaze: not following symbolic link 'team/lib' in a shared directory\n")
          << what;
    }
    EXPECT_EQ(th::list_dir(path("sys/tree")), std::vector<std::string>{}) << what;
  }
  printf("the link was met and refused in %d of %d tries\n", refused, n);
}

// The source swapped for a FIFO between its examination and its open: the
// operand fails at once instead of waiting for a writer that never comes.
TEST_F(NamesHostile, FifoSwappedInForTheSourceIsNotWaitedFor) {
  th::write_file(path("tmp/build/prog"), "program\n", 0644);
  std::string gate = path("gate");
  rel::Pauser swap(gate, [&] {
    ASSERT_EQ(mkfifo(path("tmp/build/fifo").c_str(), 0644), 0);
    ASSERT_EQ(rename(path("tmp/build/fifo").c_str(), path("tmp/build/prog").c_str()), 0);
  });
  // The pause comes before the source's open, whichever call makes it.
  th::RunResult r =
      run({"tmp/build/prog", "out/prog"},
          rel::shim_options("open@prog:1:pause=" + gate + ",openat@prog:1:pause=" + gate, "",
                            race::bounded(10)));
  ASSERT_TRUE(swap.join()) << "never paused";
  EXPECT_EQ(r.signal, 0) << "plaze hung on the FIFO";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: skipping file 'tmp/build/prog', as it was replaced while being copied\n");
  EXPECT_FALSE(th::exists(path("out/prog")));
}

// A FIFO named as the source on purpose is read as before: plaze waits for
// its writer and installs what was written.
TEST_F(NamesHostile, FifoNamedAsTheSourceIsRead) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Opens only once a reader has: plaze must wait for it.
    usleep(200 * 1000);
    int fd = open(path("fifo").c_str(), O_WRONLY);
    if (fd < 0 || write(fd, "streamed\n", 9) != 9) _exit(1);
    _exit(close(fd) == 0 ? 0 : 1);
  }
  th::RunResult r = run({"fifo", "out/streamed"}, race::bounded(10));
  int status;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("out/streamed")), "streamed\n");
}

// The attacker's source grows after plaze has examined it and started to
// read (extended into a 1 TiB hole): plaze reads no more than the size it
// examined, the operand fails naming the source, nothing is put in place,
// and the destination's small file system is never filled.
TEST_F(NamesHostile, SourceExtendedIntoAHugeHoleWhileCopied) {
  if (!th::mount_tmpfs(path("mnt"), "32M")) GTEST_SKIP() << "cannot mount a tmpfs";
  // The attacker's directory beside the destination's, on the small file
  // system, where the kernel can copy from one to the other.
  th::make_dirs(path("mnt/build"));
  ASSERT_TRUE(race::give_to_attacker(path("mnt/build")));
  th::make_dirs(path("mnt/out"));
  struct Row {
    const char *what;
    off_t size;        // the source's size when examined
    std::string when;  // the shim's rules for the moment it grows
  } rows[] = {
      // After the status of the open file is taken: at its first read.
      {"small", 100000, "read@grows:1:pause=%"},
      // Large enough for the kernel's in-place copy.
      {"large", 9 << 20, "copy_file_range@mnt:1:pause=%"},
      // Nothing to read: right after the open.
      {"empty", 0, "open@grows:1:after=%,openat@grows:1:after=%"},
  };
  for (auto &row : rows) {
    std::string src = path("mnt/build/grows"), gate = path("gate");
    unlink(gate.c_str());
    th::write_file(src, std::string(row.size, 'g'), 0644);
    ASSERT_EQ(chown(src.c_str(), race::attacker_id, race::attacker_id), 0);
    rel::Pauser grow(gate, [&] { ASSERT_EQ(truncate(src.c_str(), (off_t)1 << 40), 0); });
    std::string rules = row.when;
    for (size_t at; (at = rules.find('%')) != std::string::npos;) rules.replace(at, 1, gate);
    th::RunResult r =
        run({src, path("mnt/out/copy")}, rel::shim_options(rules, "", race::bounded(20)));
    ASSERT_TRUE(grow.join()) << row.what << ": never paused";
    EXPECT_EQ(r.signal, 0) << row.what;
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.err, "plaze: source '" + src + "' changed while it was being copied\n") << row.what;
    EXPECT_EQ(th::list_dir(path("mnt/out")), std::vector<std::string>{}) << row.what;
  }
}

// A pseudo-terminal of the attacker's as the source of a plaze that leads
// its own session (a service manager started it with setsid): the terminal
// never becomes plaze's controlling terminal, so the attacker's quit key
// does not kill it; it reads the terminal's line as data and finishes.
TEST_F(NamesHostile, TerminalAsTheSourceIsNotMadeTheControllingTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals: " << strerror(errno);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slave = ptsname(master);
  std::string dst = path("out/from-tty");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::string plaze = th::plaze_binary();
    execl(plaze.c_str(), "plaze", slave.c_str(), dst.c_str(), (char *)nullptr);
    _exit(127);
  }
  // Once plaze holds the terminal open, the attacker presses the quit key,
  // then sends a line and the end of input.
  bool opened = false;
  for (int i = 0; i < 500 && !opened; i++) {
    std::string fds = "/proc/" + std::to_string(child) + "/fd";
    for (const std::string &n : th::list_dir(fds)) {
      char buf[PATH_MAX];
      ssize_t len = readlink((fds + "/" + n).c_str(), buf, sizeof buf);
      if (len > 0 && std::string(buf, len) == slave) opened = true;
    }
    if (!opened) usleep(10 * 1000);
  }
  EXPECT_TRUE(opened) << "plaze never opened " << slave;
  char quit = 034;
  ASSERT_EQ(write(master, &quit, 1), 1);
  usleep(100 * 1000);
  ASSERT_EQ(write(master, "typed\n\004", 7), 7);

  int status = 0;
  pid_t got = 0;
  for (int i = 0; i < 1000 && got == 0; i++) {
    got = waitpid(child, &status, WNOHANG);
    if (got == 0) usleep(10 * 1000);
  }
  if (got == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(master);
  ASSERT_EQ(got, child) << "plaze did not finish";
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(th::read_file(dst), "typed\n");
  EXPECT_EQ(th::list_dir(path("out")), std::vector<std::string>{"from-tty"});
}

// Compare mode never looks by name through a link that the rule refuses on
// the way to the destination: without -C the operand is refused, and with
// -C it is refused the same way, even when what is behind the link matches.
TEST_F(NamesHostile, CompareModeDoesNotLookThroughARefusedLink) {
  th::write_file(path("prog"), "program\n", 0644);
  th::make_dirs(path("sys/bin"), 0755);
  th::write_file(path("sys/bin/prog"), "program\n", 0755);
  th::set_times(path("sys/bin/prog"), {1000000000, 0}, {1000000000, 0});
  plant(path("sys/bin"), "tmp/build/bin");
  for (const char *opt : {"-v", "-C"}) {
    th::RunResult r = run({opt, "prog", "tmp/build/bin/prog"});
    EXPECT_EQ(r.status, 1) << opt;
    EXPECT_EQ(r.err, "plaze: not following symbolic link 'tmp/build/bin' in a shared directory\n")
        << opt;
    EXPECT_EQ(r.out, "") << opt;
    EXPECT_EQ(th::stat_of(path("sys/bin/prog")).st_mtime, 1000000000) << opt;
  }
}

// A starting directory that cannot be opened (EPERM, as a security module
// gives it) is reported like every other failure, not with a silent status.
TEST_F(NamesHostile, StartingDirectoryRefusedWithEpermIsReported) {
  th::write_file(path("f"), "x\n", 0644);
  th::RunResult r = run({"f", "g"}, rel::shim_options("open@.:1+:EPERM,openat@.:1+:EPERM"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot stat 'g': Operation not permitted\n");
  EXPECT_FALSE(th::exists(path("g")));
}

}  // namespace
