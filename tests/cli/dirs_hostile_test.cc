// Directory mode in a directory that another user (65534) owns: a symbolic
// link of that user's is never followed, and a directory of that user's put
// in the place of the one plaze made (or there before it) never gets the
// owner and mode asked for.  First deterministic, then as races against an
// attacker process woken by inotify.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"
#include "reliab_support.h"

namespace {

class DirsHostile : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
    // The attacker's directory, and a private directory of root's elsewhere.
    th::make_dirs(path("shared"));
    ASSERT_TRUE(race::give_to_attacker(path("shared")));
    th::make_dirs(path("private"), 0700);
    th::write_file(path("private/secret"), "secret\n", 0600);
  }
  // A symbolic link AT to TARGET, owned by OWNER.
  void link_as(const std::string &target, const std::string &at, uid_t owner) {
    ASSERT_TRUE(race::owned_link(target, path(at), owner));
  }
  void expect_private_untouched(const std::string &what) {
    struct stat st = th::lstat_of(path("private"));
    EXPECT_EQ(st.st_uid, 0u) << what << ": private was chowned";
    EXPECT_EQ(st.st_gid, 0u) << what << ": private was chgrped";
    EXPECT_EQ(st.st_mode & 07777, 0700u) << what << ": private was chmodded";
    EXPECT_EQ(th::list_dir(path("private")), std::vector<std::string>{"secret"}) << what;
  }
  // The attacker's directory "shared/evil" with a file planted in it.
  void plant_evil_dir() {
    th::sh("rm -rf '" + path("shared/evil") + "'");
    th::make_dirs(path("shared/evil"), 0755);
    th::write_file(path("shared/evil/planted"), "planted\n", 0755);
    th::chown_tree(path("shared/evil"));
  }
  void expect_evil_untouched(const struct stat &st, const std::string &what) {
    EXPECT_EQ(st.st_uid, 65534u) << what << ": the attacker's directory was chowned";
    EXPECT_EQ(st.st_gid, 65534u) << what << ": the attacker's directory was chgrped";
    EXPECT_EQ(st.st_mode & 07777, 0755u) << what << ": the attacker's directory was chmodded";
  }
  th::RunOptions bounded(th::RunOptions o = {}) { return race::bounded(20, o); }
  // A race's try: plaze ended by itself and the attacker made its move.
  void expect_try_ended(const th::RunResult &r, race::Attacker &attacker, const std::string &what) {
    EXPECT_EQ(r.signal, 0) << what << ": plaze hung";
    EXPECT_TRUE(attacker.wait_done()) << what << ": the attacker did not move";
  }
};

// A link planted by the attacker, as the operand or on the way to it: that
// operand fails, nothing is made or changed through the link, and the other
// operands are still made.
TEST_F(DirsHostile, AttackersLinkIsNotFollowed) {
  struct Row {
    std::vector<std::string> options;
    const char *operand;
    const char *refused;  // the name in the message
  } rows[] = {
      {{"-m", "0777", "-o", "65534"}, "shared/d", "shared/d"},
      {{}, "shared/d", "shared/d"},
      {{"-m", "0750"}, "shared/d/", "shared/d/"},
      {{"-g", "65534"}, "shared/d/sub", "shared/d"},
      {{}, "shared/d/sub/subsub", "shared/d"},
  };
  for (auto &row : rows) {
    std::string what = row.operand;
    th::sh("rm -rf '" + path("shared") + "'/* '" + path("elsewhere") + "'");
    link_as("../private", "shared/d", 65534);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {row.operand, "elsewhere"});
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "plaze: not following symbolic link '" + std::string(row.refused) +
                         "' in a shared directory\n")
        << what;
    expect_private_untouched(what);
    EXPECT_EQ(th::type_of(path("shared/d")), (mode_t)S_IFLNK) << what;
    EXPECT_EQ(th::type_of(path("elsewhere")), (mode_t)S_IFDIR) << what;
  }
}

// Links that are followed: one of root's in a shared directory with the
// sticky bit, and any link in a directory that only root can write (an
// administrator's /usr/local/lib -> /opt/lib).
TEST_F(DirsHostile, LinksThatAreFollowed) {
  th::make_dirs(path("rootonly"), 0755);
  th::make_dirs(path("pub"));
  ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  struct Row {
    const char *link;
    uid_t link_owner;
    const char *operand;
    const char *changed;  // the directory that gets mode 0750
  } rows[] = {
      {"pub/d", 0, "pub/d", "private"},
      {"rootonly/d", 0, "rootonly/d", "private"},
      {"rootonly/d", 65534, "rootonly/d", "private"},
      {"pub/d", 0, "pub/d/sub", "private/sub"},
      {"rootonly/d", 65534, "rootonly/d/sub", "private/sub"},
  };
  for (auto &row : rows) {
    std::string what =
        std::string(row.link) + " of " + std::to_string(row.link_owner) + ", " + row.operand;
    th::sh("rm -rf '" + path("shared") + "'/* '" + path("rootonly") + "'/* '" + path("pub") +
           "'/* '" + path("private/sub") + "' && chmod 700 '" + path("private") + "'");
    link_as("../private", row.link, row.link_owner);
    auto r = run({"-d", "-m", "0750", row.operand});
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(th::type_of(path(row.changed)), (mode_t)S_IFDIR) << what;
    EXPECT_EQ(th::mode_of(path(row.changed)), 0750u) << what;
  }
}

// Where others may rename entries (a team's group-writable directory without
// the sticky bit, one that another user owns), root's own link may have been
// renamed in from elsewhere there; and anywhere shared, a link with a second
// name may be another user's hard link of root's link (possible with
// fs.protected_hardlinks=0; made here by root, which may always link).  None
// is followed: the operand fails and nothing behind the link changes.
TEST_F(DirsHostile, RootsLinkThatOthersMayHavePutThereIsNotFollowed) {
  th::make_dirs(path("team"));
  ASSERT_EQ(chown(path("team").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(path("team").c_str(), 0775), 0);
  th::make_dirs(path("world"));
  ASSERT_EQ(chmod(path("world").c_str(), 0777), 0);
  th::make_dirs(path("pub"));
  ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  th::make_dirs(path("rootonly"), 0755);
  struct Row {
    const char *link;
    const char *operand;
    const char *named;  // the link as the message names it
    bool hard_linked;   // the link has a second name, in rootonly
  } rows[] = {
      {"team/d", "team/d", "team/d", false},
      {"team/d", "team/d/sub", "team/d", false},
      {"world/d", "world/d", "world/d", false},
      {"shared/d", "shared/d", "shared/d", false},
      {"shared/d", "shared/d/sub/subsub", "shared/d", false},
      {"pub/d", "pub/d", "pub/d", true},
      {"pub/d", "pub/d/sub", "pub/d", true},
  };
  for (auto &row : rows) {
    std::string what = std::string(row.operand) + (row.hard_linked ? " (hard link)" : "");
    th::sh("rm -rf '" + path("shared") + "'/* '" + path("team") + "'/* '" + path("world") +
           "'/* '" + path("pub") + "'/* '" + path("rootonly") + "'/* '" + path("private/sub") +
           "' && chmod 700 '" + path("private") + "'");
    if (row.hard_linked) {
      link_as("../private", "rootonly/l", 0);
      ASSERT_EQ(linkat(AT_FDCWD, path("rootonly/l").c_str(), AT_FDCWD, path(row.link).c_str(), 0),
                0);
    } else {
      link_as("../private", row.link, 0);
    }
    auto r = run({"-d", "-m", "0750", row.operand, "elsewhere"});
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "plaze: not following symbolic link '" + std::string(row.named) +
                         "' in a shared directory\n")
        << what;
    expect_private_untouched(what);
    EXPECT_EQ(th::type_of(path("elsewhere")), (mode_t)S_IFDIR) << what;
    th::sh("rm -rf '" + path("elsewhere") + "'");
  }
}

// The attacker renames its own directory (with a file planted in it) over
// the one plaze has just made, before plaze opens it: it is refused, and
// keeps its owner and mode.
TEST_F(DirsHostile, OwnDirectoryRenamedOverTheNewOne) {
  const std::vector<std::string> option_sets[] = {
      {"-o", "0", "-g", "0", "-m", "2755"},
      {"-m", "0700"},
      {"-o", "65534", "-m", "0777"},
  };
  for (auto &options : option_sets) {
    std::string what = options[0] + " " + options[1];
    th::sh("rm -rf '" + path("shared") + "'/*");
    plant_evil_dir();
    rel::Pauser pauser(path("gate"), [&] {
      ASSERT_EQ(rename(path("shared/evil").c_str(), path("shared/made").c_str()), 0)
          << strerror(errno);
    });
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("shared/made");
    auto r = run(args, rel::shim_options("mkdir@made:1:after=" + path("gate"), "", bounded()));
    ASSERT_TRUE(pauser.join()) << what << ": never paused";
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err,
              "plaze: not changing directory 'shared/made': it was replaced after it was made\n")
        << what;
    expect_evil_untouched(th::lstat_of(path("shared/made")), what);
    EXPECT_EQ(th::owner_of(path("shared/made/planted")), 65534u) << what;
  }
}

// The attacker's directory there before plaze runs (or made just before
// plaze's mkdir): its owner is not changed.  Its mode alone may be, as the
// attacker could do that itself; a directory of ours there is ours to
// change.
TEST_F(DirsHostile, ExistingDirectoryInASharedDirectory) {
  struct Row {
    std::vector<std::string> options;
    uid_t existing_owner;
    bool refused;
    mode_t final_mode;
    uid_t final_owner;
  } rows[] = {
      {{"-o", "0", "-g", "0", "-m", "2755"}, 65534, true, 0755, 65534},
      {{"-g", "0"}, 65534, true, 0755, 65534},
      {{"-o", "65534", "-g", "65534", "-m", "0750"}, 65534, false, 0750, 65534},
      {{"-m", "0700"}, 65534, false, 0700, 65534},
  };
  for (auto &row : rows) {
    std::string what =
        row.options[0] + " " + row.options[1] + " on " + std::to_string(row.existing_owner) + "'s";
    th::sh("rm -rf '" + path("shared") + "'/*");
    th::make_dirs(path("shared/d"), 0755);
    ASSERT_EQ(chown(path("shared/d").c_str(), row.existing_owner, row.existing_owner), 0);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("shared/d");
    auto r = run(args);
    EXPECT_EQ(r.status, row.refused ? 1 : 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, row.refused ? "plaze: not changing the owner of directory 'shared/d': "
                                   "another user owns it in a shared directory\n"
                                 : "")
        << what;
    EXPECT_EQ(th::mode_of(path("shared/d")), row.final_mode) << what;
    EXPECT_EQ(th::owner_of(path("shared/d")), row.final_owner) << what;
  }
}

// Where others may rename entries, a directory of root's (or of a third
// user's) found at the name may be one renamed there from elsewhere in that
// directory, a private one say: it keeps its mode and owner, and the operand
// fails.  One that already has them is left alone and the operand succeeds;
// with the sticky bit, root's directory is root's to change.
TEST_F(DirsHostile, ExistingDirectoryWhereOthersMayRenameEntries) {
  const std::string refused =
      "plaze: not changing the mode or owner of directory '%s': other users may rename entries "
      "of the shared directory that holds it\n";
  th::make_dirs(path("team"));
  ASSERT_EQ(chown(path("team").c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(path("team").c_str(), 02775), 0);
  th::make_dirs(path("pub"));
  ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  struct Row {
    const char *dir;
    std::vector<std::string> options;
    uid_t existing_owner;
    bool refused;
    mode_t final_mode;
    uid_t final_owner;
  } rows[] = {
      {"team/d", {"-m", "0755"}, 0, true, 0700, 0},
      {"team/d", {"-o", "65534", "-m", "0700"}, 0, true, 0700, 0},
      {"team/d", {"-m", "0755"}, 1234, true, 0700, 1234},
      {"team/d", {"-m", "0700"}, 0, false, 0700, 0},
      {"shared/d", {"-o", "65534", "-m", "0750"}, 0, true, 0700, 0},
      {"shared/d", {"-m", "0755"}, 1234, true, 0700, 1234},
      {"pub/d", {"-m", "0755"}, 0, false, 0755, 0},
  };
  for (auto &row : rows) {
    std::string what = std::string(row.dir) + " " + testing::PrintToString(row.options) + " on " +
                       std::to_string(row.existing_owner) + "'s";
    th::sh("rm -rf '" + path("shared") + "'/* '" + path("team") + "'/* '" + path("pub") + "'/*");
    // Root's private directory, renamed into the name by the attacker.
    th::make_dirs(path(row.dir));
    ASSERT_EQ(chmod(path(row.dir).c_str(), 0700), 0);
    th::write_file(path(row.dir) + "/secret", "secret\n", 0600);
    ASSERT_EQ(chown(path(row.dir).c_str(), row.existing_owner, row.existing_owner), 0);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {row.dir, "elsewhere"});
    auto r = run(args);
    std::string message = refused;
    message.replace(message.find("%s"), 2, row.dir);
    EXPECT_EQ(r.status, row.refused ? 1 : 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, row.refused ? message : "") << what;
    EXPECT_EQ(th::mode_of(path(row.dir)), row.final_mode) << what;
    EXPECT_EQ(th::owner_of(path(row.dir)), row.final_owner) << what;
    EXPECT_EQ(th::type_of(path("elsewhere")), (mode_t)S_IFDIR) << what;
    th::sh("rm -rf '" + path("elsewhere") + "'");
  }
}

// The attacker swaps a link to root's private directory in for the
// directory plaze makes, the moment it is made.
TEST_F(DirsHostile, RaceLinkSwappedInForTheNewDirectory) {
  std::string s = path("shared");
  race::Attacker attacker(s, IN_CREATE, "d", [&] {
    rename((s + "/d").c_str(), (s + "/gone").c_str());
    rename((s + "/lnk").c_str(), (s + "/d").c_str());
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), swapped = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    std::string what = "try " + std::to_string(i);
    th::sh("rm -rf '" + s + "/d' '" + s + "/gone'");
    link_as("../private", "shared/lnk", 65534);
    ASSERT_TRUE(attacker.arm());
    auto r = run({"-d", "-o", "65534", "-m", "0777", "shared/d"}, bounded());
    expect_try_ended(r, attacker, what);
    expect_private_untouched(what);
    if (r.status == 0) {
      // Done before the swap: the directory made has what was asked.
      EXPECT_EQ(th::mode_of(path("shared/gone")), 0777u) << what;
      EXPECT_EQ(th::owner_of(path("shared/gone")), 65534u) << what;
    } else {
      swapped++;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_TRUE(
          r.err == "plaze: not following symbolic link 'shared/d' in a shared directory\n" ||
          r.err ==
              "plaze: not changing directory 'shared/d': it was replaced after it was made\n" ||
          // Between the attacker's two renames the name leads nowhere.
          r.err ==
              "plaze: cannot change owner and permissions of 'shared/d': No such file or "
              "directory\n")
          << what << ": " << r.err;
    }
  }
  printf("the swap came before the owner and mode were set in %d of %d tries\n", swapped, n);
}

// The attacker renames its own directory over the one plaze makes, the
// moment it is made.
TEST_F(DirsHostile, RaceOwnDirectoryRenamedOverTheNewOne) {
  std::string s = path("shared");
  race::Attacker attacker(s, IN_CREATE, "d", [&] {
    rename((s + "/evil").c_str(), (s + "/d").c_str());
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), renamed = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    std::string what = "try " + std::to_string(i);
    th::sh("rm -rf '" + s + "/d'");
    plant_evil_dir();
    int evil = open(path("shared/evil").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(evil, 0);
    ASSERT_TRUE(attacker.arm());
    auto r = run({"-d", "-o", "0", "-g", "0", "-m", "2755", "shared/d"}, bounded());
    expect_try_ended(r, attacker, what);
    struct stat st;
    ASSERT_EQ(fstat(evil, &st), 0);
    close(evil);
    expect_evil_untouched(st, what);
    // Refused, or done before the rename (then the attacker's directory
    // took the name of the finished, empty one).
    if (r.status != 0) {
      renamed++;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err,
                "plaze: not changing directory 'shared/d': it was replaced after it was made\n")
          << what;
    }
  }
  printf("the rename came before the owner and mode were set in %d of %d tries\n", renamed, n);
}

}  // namespace
