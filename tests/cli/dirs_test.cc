// Directory mode (-d) and leading directories (-D), run through the binary.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dirs_support.h"
#include "harness.h"

namespace {

// Exercises the making of directories, both as operands (-d) and as the missing parents of a
// copy's destination (-D). The tests compare the announcements on standard output, the messages on
// standard error and the modes and owners found afterwards. They hold to one distinction: a named
// directory takes the requested mode and owner, while a parent made on the way gets 0755 and one
// that existed keeps what it had. Several tests mix relative, absolute and failing operands, or
// start in a directory that cannot be read, to show that relative names are still resolved from
// the starting directory.
class DirsCli : public th::CliTest {
 protected:
  // Gives the numeric owner and group as one string, such as "65534:0", so that both are compared
  // in a single check.
  static std::string ids(const std::string &name) {
    return std::to_string(th::owner_of(name)) + ":" + std::to_string(th::group_of(name));
  }
};

TEST_F(DirsCli, MissingAncestorsAreAnnouncedAndGetMode0755) {
  th::make_dirs(path("a"), 0700);
  // Three cases in one operand: "a" exists and keeps 0700, "a/b" is made on the way with 0755, and
  // only "a/b/c" takes the -m mode. Announcements run from the outermost new directory inwards.
  auto r = run({"-v", "-d", "-m", "700", "a/b/c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "plaze: creating directory 'a/b'\nplaze: creating directory 'a/b/c'\n");
  EXPECT_EQ(th::mode_of(path("a")), 0700u);
  EXPECT_EQ(th::mode_of(path("a/b")), 0755u);
  EXPECT_EQ(th::mode_of(path("a/b/c")), 0700u);
}

TEST_F(DirsCli, ModesOfNamedDirectories) {
  // In the "d3" row the symbolic mode has no clause for others and the result grants them nothing,
  // so the clauses are not applied on top of the default 0755, which would have left r-x for
  // others.
  struct Row {
    std::vector<std::string> args;
    mode_t expected;
  } rows[] = {
      {{"-d", "d1"}, 0755},
      {{"-d", "-m", "750", "d2"}, 0750},
      {{"-d", "-m", "u=rwx,g=rx", "d3"}, 0750},
      {{"-d", "-m", "1777", "d4"}, 01777},
      {{"-d", "-m", "2750", "d5"}, 02750},
      {{"-d", "-m", "0", "d6"}, 0},
  };
  for (auto &row : rows) {
    // The caller's umask plays no part.
    th::RunOptions opts;
    // If this umask were applied, 0755 would shrink to 0700 and 01777 to 01700.
    opts.umask_value = 077;
    auto r = run(row.args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // The directory operand is the last argument of a row, so the row needs no separate field for
    // it.
    EXPECT_EQ(th::mode_of(path(row.args.back())), row.expected) << row.args.back();
  }
}

TEST_F(DirsCli, ExistingNamedDirectoryGetsModeOwnerAndGroup) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("d"), 0700);
  th::make_dirs(path("e"), 0777);
  // The two directories start from different modes, 0700 and 0777, and must end alike, so the mode
  // is set outright and not merely widened or narrowed.
  auto r = run({"-v", "-d", "-o", "65534", "-g", "65534", "-m", "2755", "d", "e"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");  // nothing was created
  for (const char *n : {"d", "e"}) {
    EXPECT_EQ(th::mode_of(path(n)), 02755u) << n;
    EXPECT_EQ(ids(path(n)), "65534:65534") << n;
  }
}

TEST_F(DirsCli, NewDirectoryWithOwnerKeepsSetGroupIdBit) {
  TH_REQUIRE_ROOT();
  auto r = run({"-d", "-o", "65534", "-m", "2755", "p/new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("p/new")), 02755u);
  // Only -o was given, so the group stays that of the root process which made the directory.
  EXPECT_EQ(ids(path("p/new")), "65534:0");
  // The leading directory is not given the owner or the mode.
  EXPECT_EQ(th::mode_of(path("p")), 0755u);
  EXPECT_EQ(ids(path("p")), "0:0");
}

TEST_F(DirsCli, FailingOperandDoesNotStopTheNext) {
  th::write_file(path("f"), "x");
  auto r = run({"-d", "f/x", "f", "y"});
  EXPECT_EQ(r.status, 1);
  // The first message names "f", the component that is not a directory, rather than the whole
  // operand "f/x". The second operand is "f" itself, where the name is simply taken.
  EXPECT_EQ(r.err,
            "plaze: cannot create directory 'f': Not a directory\n"
            "plaze: cannot create directory 'f': File exists\n");
  EXPECT_EQ(th::type_of(path("y")), static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(th::type_of(path("f")), static_cast<mode_t>(S_IFREG));
}

TEST_F(DirsCli, RelativeNamesStartFromTheStartingDirectory) {
  std::string abs = path("abs/x");
  // The absolute name sits between relative ones, so a walk that descended into "abs" or "r/s" has
  // to return before "u" and "v/w" are made.
  auto r = run({"-d", "r/s/t", abs, "u", "v/w"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *n : {"r/s/t", "abs/x", "u", "v/w"})
    EXPECT_EQ(th::type_of(path(n)), static_cast<mode_t>(S_IFDIR)) << n;
  // These two names are where "u" would land if it were resolved from the place where an earlier
  // operand's walk ended.
  EXPECT_FALSE(th::exists(path("r/s/u")));
  EXPECT_FALSE(th::exists(path("abs/u")));
}

// Names are announced as typed, not tidied: "a/./b/../c" keeps its dots, and trailing slashes stay
// on the last component. The "." and ".." steps get no line of their own. "a/b" is really made
// before ".." leads out of it, so it remains beside "a/c".
TEST_F(DirsCli, DotDotAndSlashes) {
  struct Row {
    const char *operand;
    const char *out;
    std::vector<const char *> made;
  } rows[] = {
      {"a/./b/../c",
       "plaze: creating directory 'a'\nplaze: creating directory 'a/./b'\n"
       "plaze: creating directory 'a/./b/../c'\n",
       {"a/b", "a/c"}},
      {"./t/", "plaze: creating directory './t/'\n", {"t"}},
      {"m//n///", "plaze: creating directory 'm'\nplaze: creating directory 'm//n///'\n", {"m/n"}},
      {"a/b/..", "", {"a"}},
  };
  // The tree is not cleared between rows, and the last one depends on that: "a/b" is left from the
  // first row, so "a/b/.." has nothing to make and prints nothing.
  for (auto &row : rows) {
    auto r = run({"-v", "-d", row.operand});
    EXPECT_EQ(r.status, 0) << row.operand << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.operand;
    for (auto *n : row.made) EXPECT_EQ(th::type_of(path(n)), static_cast<mode_t>(S_IFDIR)) << n;
  }
}

TEST_F(DirsCli, DirectoryThatCannotBeEntered) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("work/closed"), 0755);
  th::chown_tree(path("work"));
  // 0600 lacks the search bit, so even the owner cannot enter. Root would pass regardless, which
  // is why the command runs unprivileged.
  ASSERT_EQ(chmod(path("work/closed").c_str(), 0600), 0);
  th::RunOptions opts = unprivileged_in("work");
  auto r = run({"-d", "closed/x", "ok"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create directory 'closed': Permission denied\n");
  EXPECT_EQ(th::type_of(path("work/ok")), static_cast<mode_t>(S_IFDIR));
}

// A named directory that its owner may not read: its mode is still set,
// through a descriptor that needs no reading.
TEST_F(DirsCli, DirectoryItsOwnerCannotRead) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("work/d"), 0755);
  th::chown_tree(path("work"));
  ASSERT_EQ(chmod(path("work/d").c_str(), 0300), 0);
  // "d" exists and only has its mode changed, while "new" must be created, so both ways of
  // reaching the 0100 mode are run by a user without root's privileges.
  auto r = run({"-d", "-m", "0100", "d", "new"}, unprivileged_in("work"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::mode_of(path("work/d")), 0100u);
}

// The starting directory cannot be read: every relative name is still made
// relative to it.
TEST_F(DirsCli, UnreadableStartingDirectory) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("locked"));
  th::write_file(path("locked/f"), "x");
  th::chown_tree(path("locked"));
  // 0300 allows entering the directory and adding entries but not opening it for reading, so the
  // starting place cannot be saved through an ordinary read-only descriptor.
  ASSERT_EQ(chmod(path("locked").c_str(), 0300), 0);
  th::RunOptions opts = unprivileged_in("locked");
  // The failing "f/x" is in the middle, so "c/d" also shows that a walk which broke off does not
  // spoil the starting point of the next operand.
  auto r = run({"-v", "-d", "a/b", "f/x", "c/d"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "plaze: creating directory 'a'\nplaze: creating directory 'a/b'\n"
            "plaze: creating directory 'c'\nplaze: creating directory 'c/d'\n");
  EXPECT_EQ(r.err, "plaze: cannot create directory 'f': Not a directory\n");
  EXPECT_EQ(th::type_of(path("locked/a/b")), static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(th::type_of(path("locked/c/d")), static_cast<mode_t>(S_IFDIR));
  EXPECT_EQ(th::owner_of(path("locked/a/b")), 65534u);
}

TEST_F(DirsCli, TreeFarDeeperThanPathMax) {
  const int depth = 2000;
  std::string name = "deep/" + dirs_support::deep_name(depth, "abcdefgh");
  // With 2000 components of eight letters, 1999 slashes between them and "deep/" in front, the
  // name has 18004 characters, against 4 * 4096 = 16384. A system call given the whole name would
  // fail with ENAMETOOLONG, so the chain has to be made in shorter steps.
  ASSERT_GT(name.size(), 4u * PATH_MAX);
  auto r = run({"-d", "-m", "750", name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dirs_support::chain_depth(path("deep"), "abcdefgh"), depth);
  auto st = dirs_support::innermost_stat(path("deep"), "abcdefgh");
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  dirs_support::remove_deep(path("deep"));
}

// -D: leading directories of a destination file.
TEST_F(DirsCli, LeadingDirectoriesAnnouncedBeforeTheCopy) {
  th::write_file(path("src"), "data");
  th::make_dirs(path("p"), 0700);
  // Here -m applies to the file alone: "f" gets 0600, the new parents get 0755, and the existing
  // "p" stays 0700.
  auto r = run({"-v", "-D", "-m", "600", "src", "p/q/r/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "plaze: creating directory 'p/q'\n"
            "plaze: creating directory 'p/q/r'\n"
            "'src' -> 'p/q/r/f'\n");
  EXPECT_EQ(th::read_file(path("p/q/r/f")), "data");
  EXPECT_EQ(th::mode_of(path("p/q/r/f")), 0600u);
  EXPECT_EQ(th::mode_of(path("p/q")), 0755u);
  EXPECT_EQ(th::mode_of(path("p")), 0700u);
}

TEST_F(DirsCli, LeadingDirectoriesWithAbsoluteNames) {
  th::write_file(path("src"), "data");
  // With either name relative the walk must come back to the starting
  // directory before the source is opened and the copy made.
  struct Row {
    // "to" may be absolute, so "made" holds the same destination relative to the tree, ready for
    // path().
    std::string from, to, made, out;
  } rows[] = {
      {path("src"), path("x/y/f"), "x/y/f",
       "plaze: creating directory '" + path("x") + "'\nplaze: creating directory '" + path("x/y") +
           "'\n'" + path("src") + "' -> '" + path("x/y/f") + "'\n"},
      {"src", path("r/s/f"), "r/s/f",
       "plaze: creating directory '" + path("r") + "'\nplaze: creating directory '" + path("r/s") +
           "'\n'src' -> '" + path("r/s/f") + "'\n"},
      {path("src"), "t/u/f", "t/u/f",
       "plaze: creating directory 't'\nplaze: creating directory 't/u'\n'" + path("src") +
           "' -> 't/u/f'\n"},
  };
  // The rows use separate trees (x/y, r/s, t/u), so both parents are missing in each and both
  // announcements are due.
  for (const Row &row : rows) {
    auto r = run({"-v", "-D", row.from, row.to});
    EXPECT_EQ(r.status, 0) << row.made << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.made;
    EXPECT_EQ(th::read_file(path(row.made)), "data") << row.made;
  }
}

// Announcements begin with the command word exactly as it was typed.
TEST_F(DirsCli, AnnouncementsCarryTheWholeCommandWord) {
  th::write_file(path("src"), "data");
  th::RunOptions opts;
  opts.argv0 = "/opt/tools/bin/plaze";
  auto r = run({"-v", "-d", "a/b"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "/opt/tools/bin/plaze: creating directory 'a'\n"
            "/opt/tools/bin/plaze: creating directory 'a/b'\n");

  // "a/b" exists by now, so this run needs a new parent, "p", to have something to announce. The
  // copy line that follows has no command word in front.
  opts.argv0 = "./plaze";
  r = run({"-v", "-D", "src", "p/f"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "./plaze: creating directory 'p'\n'src' -> 'p/f'\n");
}

TEST_F(DirsCli, LeadingComponentIsAFile) {
  th::write_file(path("src"), "data");
  th::make_dirs(path("p"));
  th::write_file(path("p/file"), "x");
  // -T: the last operand is not examined as a possible target directory,
  // so the walk meets the file; the message names the whole destination.
  auto r = run({"-D", "-T", "src", "p/file/x/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // With -d the message names the component that failed, as in FailingOperandDoesNotStopTheNext;
  // with -D it names the full destination.
  EXPECT_EQ(r.err, "plaze: cannot create directory 'p/file/x/f': Not a directory\n");
  EXPECT_EQ(th::read_file(path("p/file")), "x");
}

TEST_F(DirsCli, LeadingDirectoriesNotMadeWithATargetDirectory) {
  th::write_file(path("src"), "data");
  th::make_dirs(path("t"));
  // "t" exists as a directory, so it is the target and the file becomes "t/src"; there is no
  // parent to create, hence no announcement. The second run says the same with -t.
  auto r = run({"-v", "-D", "src", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "'src' -> 't/src'\n");
  auto r2 = run({"-v", "-D", "-t", "t", "src"});
  EXPECT_EQ(r2.status, 0) << r2.err;
  EXPECT_EQ(th::read_file(path("t/src")), "data");
  EXPECT_EQ(th::list_dir(path("t")), (std::vector<std::string>{"src"}));
}

// -D where the starting directory cannot be opened: a child makes the
// leading directories, and its announcements still come before the copy.
TEST_F(DirsCli, LeadingDirectoriesFromUnreadableStartingDirectory) {
  TH_REQUIRE_ROOT();
  th::write_file(path("src"), "data");
  th::make_dirs(path("locked"));
  th::chown_tree(path("locked"));
  ASSERT_EQ(chmod(path("locked").c_str(), 0300), 0);
  th::RunOptions opts = unprivileged_in("locked");
  // The source is given by its absolute name because relative names start in "locked", while "src"
  // lies outside it.
  auto r = run({"-v", "-D", path("src"), "a/b/f"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "plaze: creating directory 'a'\nplaze: creating directory 'a/b'\n'" +
                       path("src") + "' -> 'a/b/f'\n");
  EXPECT_EQ(th::read_file(path("locked/a/b/f")), "data");

  // "a/b/f" is the regular file copied by the run above, so this walk passes "a/b" and stops
  // there. The failure must still reach the user as exit status 1 and the usual message.
  auto bad = run({"-D", "-T", path("src"), "a/b/f/g/h"}, opts);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "plaze: cannot create directory 'a/b/f/g/h': Not a directory\n");
}

}  // namespace
