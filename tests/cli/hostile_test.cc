// Hostile directories: root's plaze writing into a directory that user 65534
// owns.  The strip program is never handed a name the attacker can redirect,
// the old file never gets the new file's owner and mode, and leading
// directories are never entered through the attacker's links.  Each attack
// is shown planted beforehand and as a race against an attacker process.
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"

namespace {

class Hostile : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
    // The tree itself must be searchable by the attacker.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    th::write_file(path("tprog"), "the new program\n", 0755);
    // A root-owned program elsewhere, and a root-owned tree elsewhere.
    th::make_dirs(path("sys"));
    th::write_file(path("sys/victim"), "victim program\n", 0755);
    th::make_dirs(path("sys/tree"));
    // The directory root writes into belongs to the attacker.
    reset_dir();
    // Appends to the file it is given, as a rewriting strip program would.
    rewriter = script("rewriter", "echo stripped >> \"$1\"");
  }
  // Emptied, not made again: the attacker's watch stays on it.
  // A late move of the attacker's from the try before may still come: the
  // emptying is tried until it holds.
  void reset_dir() {
    for (int i = 0; i < 20; i++) {
      th::sh("mkdir -p '" + path("dir") + "' && find '" + path("dir") + "' -mindepth 1 -delete",
             true);
      if (th::list_dir(path("dir")).empty()) break;
      usleep(1000);
    }
    ASSERT_TRUE(race::give_to_attacker(path("dir")));
  }
  void expect_victims_untouched(const std::string &what) {
    EXPECT_EQ(th::read_file(path("sys/victim")), "victim program\n") << what;
    EXPECT_EQ(th::mode_of(path("sys/victim")), 0755u) << what;
    EXPECT_EQ(th::owner_of(path("sys/victim")), 0u) << what;
    EXPECT_EQ(th::list_dir(path("sys/tree")), std::vector<std::string>{}) << what;
  }
  // A symbolic link at DIR's entry NAME, owned by the attacker.
  void plant(const std::string &name, const std::string &target) {
    ASSERT_TRUE(race::owned_link(target, path("dir/" + name)));
  }
  th::RunOptions bounded() const { return race::bounded(10); }
  std::string rewriter;
};

// The strip program's one argument: a path through a private directory, not
// the destination's name, never one that begins with "-".
TEST_F(Hostile, StripProgramGetsAPrivateName) {
  std::string rec = script("rec", "echo \"$1\" > " + path("arg") + "; echo stripped >> \"$1\"");
  for (const std::string dest : {"dir/prog", "-prog"}) {
    th::RunResult r = run({"-s", "--strip-program=" + rec, "--", "tprog", dest});
    EXPECT_EQ(r.status, 0) << dest << ": " << r.err;
    std::string arg = th::read_file(path("arg"));
    std::string last = dest.substr(dest.rfind('/') + 1);
    EXPECT_EQ(arg.rfind("/proc/self/fd/", 0), 0u) << arg;
    EXPECT_EQ(arg.substr(arg.size() - last.size() - 2), "/" + last + "\n") << arg;
    EXPECT_EQ(th::read_file(path(dest)), "the new program\nstripped\n") << dest;
  }
}

// Attack 3, planted: the destination is already a link to the victim when
// the strip program runs; the link is replaced, the victim never rewritten.
TEST_F(Hostile, StripNeverFollowsALinkAtTheDestination) {
  plant("prog", path("sys/victim"));
  th::RunResult r = run({"-s", "--strip-program=" + rewriter, "-m", "0755", "tprog", "dir/prog"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_victims_untouched("planted link");
  EXPECT_EQ(th::type_of(path("dir/prog")), (mode_t)S_IFREG);
  EXPECT_EQ(th::read_file(path("dir/prog")), "the new program\nstripped\n");
}

// Attack 3 as a race: the moment the private directory appears, the attacker
// swaps the destination for a link to the victim and renames the private
// directory away, putting its own directory with a link in its place.
TEST_F(Hostile, RaceStripRedirected) {
  std::string d = path("dir");
  race::Attacker attacker(d, IN_CREATE, ".plaze-strip-*", [&] {
    unlink((d + "/prog").c_str());
    symlink(path("sys/victim").c_str(), (d + "/prog").c_str());
    for (const std::string &name : th::list_dir(d)) {
      if (name.rfind(".plaze-strip-", 0) != 0) continue;
      std::string priv = d + "/" + name;
      rename(priv.c_str(), (d + "/moved").c_str());
      if (mkdir(priv.c_str(), 0777) == 0)
        symlink(path("sys/victim").c_str(), (priv + "/prog").c_str());
    }
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), moved = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    reset_dir();
    ASSERT_TRUE(attacker.arm());
    th::RunResult r =
        run({"-s", "--strip-program=" + rewriter, "-m", "0755", "tprog", "dir/prog"}, bounded());
    attacker.wait_done(200);
    std::string what = "try " + std::to_string(i);
    EXPECT_EQ(r.signal, 0) << what;
    // The attacker may take the private directory away before it is entered:
    // then that operand fails, with nothing written anywhere.
    if (r.status != 0) {
      EXPECT_EQ(r.err.rfind("plaze: cannot create regular file 'dir/prog': ", 0), 0u)
          << what << ": " << r.err;
    }
    expect_victims_untouched(what);
    if (th::exists(path("dir/moved"))) moved++;
  }
  printf("the private directory was renamed away during the strip in %d of %d tries\n", moved, n);
}

// Attack 4, planted: while the strip program runs, an old root-owned backup
// is renamed over the destination (here by the strip program itself, at the
// attacker's moment); the old file never gets the new owner and mode.
TEST_F(Hostile, OldBackupRenamedOverTheDestinationNeverGetsTheMode) {
  th::write_file(path("dir/prog"), "current\n", 0755);
  th::write_file(path("dir/prog~"), "old root program\n", 0755);
  ino_t old = th::inode_of(path("dir/prog~"));
  std::string mover = script("mover", "mv " + path("dir/prog~") + " " + path("dir/prog"));
  th::RunResult r = run(
      {"-b", "-s", "--strip-program=" + mover, "-o", "root", "-m", "4755", "tprog", "dir/prog"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("dir/prog")), "the new program\n");
  EXPECT_EQ(th::mode_of(path("dir/prog")), 04755u);
  // The old file is the backup now, with its own mode.
  EXPECT_EQ(th::inode_of(path("dir/prog~")), old);
  EXPECT_EQ(th::mode_of(path("dir/prog~")), 0755u);
}

// Attack 4 as a race: the attacker renames the old backup over the
// destination the moment the strip program's private directory appears.
TEST_F(Hostile, RaceOldBackupRenamedOverTheDestination) {
  std::string d = path("dir");
  race::Attacker attacker(d, IN_CREATE, ".plaze-strip-*", [&] {
    rename((d + "/prog~").c_str(), (d + "/prog").c_str());
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200);
  for (int i = 0; i < n && !HasFailure(); i++) {
    reset_dir();
    th::write_file(path("dir/prog"), "current\n", 0755);
    th::write_file(path("dir/prog~"), "old root program\n", 0755);
    ino_t old = th::inode_of(path("dir/prog~"));
    th::RunResult r =
        run({"-b", "-s", "--strip-program=true", "-o", "root", "-m", "4755", "tprog", "dir/prog"},
            bounded());
    std::string what = "try " + std::to_string(i);
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    // The attacker's rename may also land after the run; whatever it moved,
    // only the new program is set-user-ID.
    for (const std::string &name : th::list_dir(d)) {
      struct stat st = th::lstat_of(d + "/" + name);
      if (st.st_ino == old) {
        EXPECT_EQ(st.st_mode & 07777, 0755u) << what << ": the old file became " << name;
      }
      if (S_ISREG(st.st_mode) && (st.st_mode & 07000)) {
        EXPECT_EQ(th::read_file(d + "/" + name), "the new program\n") << what << ": " << name;
      }
    }
  }
}

// Attack 7, planted: a leading component that is the attacker's link into a
// victim tree is refused, and nothing is made there.
TEST_F(Hostile, LeadingDirectoryLinkOfTheAttackerIsRefused) {
  plant("a", path("sys/tree"));
  th::RunResult r = run({"-D", "tprog", "dir/a/b/c/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: not following symbolic link 'dir/a' in a shared directory\n");
  expect_victims_untouched("planted");
  // The same link as the destination's directory in the first form.
  r = run({"tprog", "dir/a/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: not following symbolic link 'dir/a' in a shared directory\n");
  expect_victims_untouched("planted, one file to one name");
}

// The shared-directory rule: a link that root owns, in a directory that only
// root can write, is followed as the system would follow it; one in a
// world-writable directory that belongs to the attacker is not.
TEST_F(Hostile, SharedDirectoryRule) {
  th::make_dirs(path("usr"));
  ASSERT_EQ(symlink(path("sys/tree").c_str(), path("usr/lib").c_str()), 0);
  th::RunResult r = run({"-D", "tprog", "usr/lib/x/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("sys/tree/x/f")), "the new program\n");
  th::sh("rm -rf '" + path("sys/tree/x") + "'");

  th::make_dirs(path("pub"));
  ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  ASSERT_TRUE(race::owned_link(path("sys/tree"), path("pub/lib")));
  r = run({"tprog", "pub/lib/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: not following symbolic link 'pub/lib' in a shared directory\n");
  expect_victims_untouched("world-writable");
  // Root's own link there is followed.
  ASSERT_EQ(lchown(path("pub/lib").c_str(), 0, 0), 0);
  r = run({"tprog", "pub/lib/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("sys/tree/f")), "the new program\n");
}

// Attack 7 as a race: each leading directory that plaze makes is exchanged
// for the attacker's link into the victim tree the moment it appears.
TEST_F(Hostile, RaceLeadingDirectorySwappedForALink) {
  std::string d = path("dir");
  race::Attacker attacker(d, IN_CREATE, "a", [&] {
    renameat2(AT_FDCWD, (d + "/l").c_str(), AT_FDCWD, (d + "/a").c_str(), RENAME_EXCHANGE);
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), refused = 0, exchanged = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    reset_dir();
    plant("l", path("sys/tree"));
    ASSERT_TRUE(attacker.arm());
    th::RunResult r = run({"-D", "tprog", "dir/a/b/c/f"}, bounded());
    attacker.wait_done(200);
    std::string what = "try " + std::to_string(i);
    EXPECT_EQ(r.signal, 0) << what;
    if (r.status != 0) {
      EXPECT_EQ(r.err, "plaze: not following symbolic link 'dir/a' in a shared directory\n")
          << what;
      refused++;
    }
    expect_victims_untouched(what);
    if (th::type_of(path("dir/a")) == S_IFLNK) exchanged++;
  }
  printf("the new directory was exchanged for the link in %d of %d tries, refused in %d\n",
         exchanged, n, refused);
}

}  // namespace
