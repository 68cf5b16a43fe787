// Creating directory hierarchies: the ancestor walk, the creation mode that
// withholds access until the final owner and mode are set, and the messages.
#include "mkdir-p.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dirchownmod.h"
#include "dirs_support.h"
#include "error.h"
#include "harness.h"
#include "mkancesdirs.h"
#include "savewd.h"

namespace {

// On failure the result is "?", which matches no expected directory, so the comparison fails
// instead of building a string from a null pointer.
std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : std::string("?");
}

// Pads to four digits, so 0755 reads "0755" and 02755 reads "2755"; the expected strings in the
// tests rely on that width.
std::string octal(mode_t m) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m));
  return buf;
}

// What the walk asked of its callbacks, and what the new directory looked
// like at the moment it was announced.
struct Recorder {
  std::string root;
  std::vector<std::string> ancestors;  // "dir:component" plus " EEXIST" etc.
  std::vector<std::string> announced;  // "dir mode uid"
  std::vector<std::string> cwds;       // the working directory at each make call
};

// The component as the walk names it; make_dir_parents reaches the parent
// through its descriptor ("/proc/self/fd/N/COMPONENT") and never changes the
// working directory, which the record notes at each call.
std::string shown_component(const char *component) {
  std::string c = component;
  const std::string proc = "/proc/self/fd/";
  // For "/proc/self/fd/5/b" the search for a slash starts after the 14-byte prefix, finds the one
  // behind the 5 and leaves "b". Names without the prefix come back as they are.
  if (c.rfind(proc, 0) != 0) return c;
  size_t slash = c.find('/', proc.size());
  return slash == std::string::npos ? c : c.substr(slash + 1);
}

// Passes mkdir's result back to the walk, which goes on past EEXIST. The mode 0755 arrives
// unmasked because the fixture sets the umask to 0.
int record_ancestor(const char *dir, const char *component, void *arg) {
  auto *rec = static_cast<Recorder *>(arg);
  rec->cwds.push_back(cwd());
  int r = mkdir(component, 0755);
  std::string line = std::string(dir) + ":" + shown_component(component);
  if (r != 0) line += std::string(" ") + strerrorname_np(errno);
  rec->ancestors.push_back(line);
  return r;
}

void record_announce(const char *dir, void *arg) {
  auto *rec = static_cast<Recorder *>(arg);
  // Relative names are resolved against the saved root, so the lookup does not depend on the
  // working directory at the time of the call.
  std::string name = dir[0] == '/' ? dir : rec->root + "/" + dir;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    rec->announced.push_back(std::string(dir) + " missing");
    return;
  }
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits.
  rec->announced.push_back(std::string(dir) + " " + octal(st.st_mode & 07777) + " " +
                           std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid));
}

class MkdirPTest : public th::InTempDir {
 protected:
  void SetUp() override {
    th::InTempDir::SetUp();
    set_program_name("plaze");
    // The umask belongs to the whole process. At 0 the exact creation modes can be checked, and
    // TearDown must put the old value back for later tests.
    saved_umask = umask(0);
    rec.root = root;
  }
  void TearDown() override {
    umask(saved_umask);
    th::InTempDir::TearDown();
  }
  // make_dir_parents from the tree's root, then back there; stderr captured.
  bool make(std::string name, mode_t mode, mode_t mode_bits = 07777, uid_t owner = -1,
            gid_t group = -1, bool preserve_existing = false, bool ancestors = true) {
    struct savewd wd;
    savewd_init(&wd);
    bool ok = false;
    th::Capture cap;
    // The callee takes a writable buffer, so name is passed to make by value and the caller's
    // string is never touched.
    ok = make_dir_parents(name.data(), &wd, ancestors ? record_ancestor : nullptr, &rec, mode,
                          record_announce, mode_bits, owner, group, preserve_existing);
    cap.finish();
    err = cap.err;
    // Restore has to come before finish, which ends the use of wd; the check below then proves
    // that the caller is back where it started.
    savewd_restore(&wd, 0);
    savewd_finish(&wd);
    EXPECT_EQ(cwd(), root);
    return ok;
  }
  mode_t saved_umask = 0;
  Recorder rec;
  std::string err;
};

TEST_F(MkdirPTest, MissingAncestorsAreMadeAndOnlyTheNamedOneAnnounced) {
  th::make_dirs(path("a"), 0700);
  ASSERT_TRUE(make("a/b/c", 0750));
  // "a" already exists, and its EEXIST does not stop the walk. "c" is missing from the list
  // because the callback gets ancestors only; its mode 0700 also shows that existing ancestors are
  // left alone.
  EXPECT_EQ(rec.ancestors, (std::vector<std::string>{"a:a EEXIST", "a/b:b"}));
  EXPECT_EQ(rec.cwds, (std::vector<std::string>{root, root}));
  EXPECT_EQ(rec.announced, (std::vector<std::string>{"a/b/c 0750 " + std::to_string(getuid()) +
                                                     ":" + std::to_string(getgid())}));
  EXPECT_EQ(err, "");
  EXPECT_EQ(th::mode_of(path("a")), 0700u);
  EXPECT_EQ(th::mode_of(path("a/b")), 0755u);
  EXPECT_EQ(th::mode_of(path("a/b/c")), 0750u);
}

TEST_F(MkdirPTest, ExistingDirectoryGetsTheModeUnlessPreserved) {
  th::make_dirs(path("d"), 0700);
  // The preserving call must come first: it has to leave 0700 in place, which the second call then
  // changes to 0755. Neither call creates anything, so nothing is announced.
  ASSERT_TRUE(make("d", 0755, 07777, -1, -1, /*preserve_existing=*/true));
  EXPECT_EQ(th::mode_of(path("d")), 0700u);

  ASSERT_TRUE(make("d", 0755));
  EXPECT_EQ(th::mode_of(path("d")), 0755u);
  EXPECT_EQ(err, "");
  EXPECT_TRUE(rec.announced.empty());
}

TEST_F(MkdirPTest, OnlyTheBitsTheExpressionTouchesChange) {
  // As for -m g+w on an existing setgid directory: the other bits stay.
  th::make_dirs(path("d"), 0700);
  ASSERT_EQ(chmod(path("d").c_str(), 02705), 0);
  // Only bits inside mode_bits may change: 02705 without 0070, plus the requested 0070, gives
  // 02775.
  ASSERT_TRUE(make("d", 0070, 0070));
  EXPECT_EQ(th::mode_of(path("d")), 02775u);
}

TEST_F(MkdirPTest, FailureMessagesNameTheDirectoryThatFailed) {
  th::make_dirs(path("a"));
  th::write_file(path("a/f"), "x");
  struct Row {
    const char *name;
    bool ancestors;
    const char *message;
  } rows[] = {
      {"a/f/x/y", true, "plaze: cannot create directory 'a/f': Not a directory\n"},
      {"a/f", true, "plaze: cannot create directory 'a/f': File exists\n"},
      {"a/f/", true, "plaze: cannot create directory 'a/f/': File exists\n"},
      {"x/y", false, "plaze: cannot create directory 'x/y': No such file or directory\n"},
  };
  // In the first row mkdir on "a/f" reports EEXIST, but the walk cannot enter a regular file, so
  // the message names "a/f" and not the whole path. The last row passes no ancestor callback, so
  // nothing creates "x" and making "x/y" fails.
  for (auto &row : rows) {
    EXPECT_FALSE(make(row.name, 0755, 07777, -1, -1, false, row.ancestors)) << row.name;
    EXPECT_EQ(err, row.message) << row.name;
  }
  EXPECT_FALSE(th::exists(path("x")));
}

TEST_F(MkdirPTest, LostStartingDirectoryFailsRelativeNamesOnly) {
  struct savewd wd;
  savewd_init(&wd);
  // Sets by hand the state of a lost starting directory. A relative name can't be resolved then
  // and fails with the stored EIO, while an absolute name does not need the starting point.
  wd.state = savewd::ERROR_STATE;
  wd.val.errnum = EIO;
  std::string rel = "n";
  std::string abs = path("m");
  bool ok_rel = true, ok_abs = false;
  th::Capture cap;
  ok_rel =
      make_dir_parents(rel.data(), &wd, record_ancestor, &rec, 0755, nullptr, 07777, -1, -1, false);
  ok_abs =
      make_dir_parents(abs.data(), &wd, record_ancestor, &rec, 0755, nullptr, 07777, -1, -1, false);
  cap.finish();
  err = cap.err;
  ASSERT_EQ(chdir(root.c_str()), 0);
  EXPECT_FALSE(ok_rel);
  EXPECT_TRUE(ok_abs);
  EXPECT_EQ(err, "plaze: cannot create directory 'n': Input/output error\n");
  EXPECT_FALSE(th::exists(path("n")));
  EXPECT_EQ(th::mode_of(path("m")), 0755u);
}

TEST_F(MkdirPTest, CreationErrorWinsOverTheLaterMissingDirectory) {
  // Root is needed so that the child can drop its privileges; root itself would ignore the missing
  // write permission on the 0555 directory.
  TH_REQUIRE_ROOT();
  th::make_dirs(path("ro"), 0555);
  auto r = th::run_in_child(
      [&] {
        struct savewd wd;
        savewd_init(&wd);
        std::string name = "ro/new/x";
        make_dir_parents(name.data(), &wd, record_ancestor, &rec, 0755, nullptr, 07777, -1, -1,
                         false);
        return 0;
      },
      {.cwd = root, .unprivileged = true});
  // Making "ro/new" fails first with a permission error, and "ro/new/x" would then fail because
  // its parent is missing. The first error is the useful one and must be the one reported.
  EXPECT_EQ(r.err, "plaze: cannot create directory 'ro/new': Permission denied\n");
}

// Nobody but the owner may use a new directory until its final owner and
// mode are in place; the announce callback runs between mkdir and the
// ownership and mode changes, so it sees the creation mode.
TEST_F(MkdirPTest, CreationModeWithholdsAccessUntilFinal) {
  TH_REQUIRE_ROOT();
  std::string me = std::to_string(getuid()) + ":" + std::to_string(getgid());
  struct Row {
    const char *name;
    mode_t mode;
    uid_t owner;
    gid_t group;
    // Expected mode at the announcement. When owner or group is still to change, group and others
    // get nothing, so 02755 starts as 0700. Otherwise setgid and write access for group and others
    // are held back: 02775 starts as 0755 and 01777 as 1755.
    const char *at_creation;
    mode_t final_mode;
    // Null means that the ids stay those of the running process.
    const char *final_ids;
  } rows[] = {
      {"plain", 0755, (uid_t)-1, (gid_t)-1, "0755", 0755, nullptr},
      {"setgid-chown", 02755, 65534, (gid_t)-1, "0700", 02755, "65534:0"},
      {"chgrp", 0777, (uid_t)-1, 65534, "0700", 0777, "0:65534"},
      {"setgid-keep", 02775, (uid_t)-1, (gid_t)-1, "0755", 02775, nullptr},
      {"sticky", 01777, (uid_t)-1, (gid_t)-1, "1755", 01777, nullptr},
  };
  for (auto &row : rows) {
    // The recorder outlives each row, so old announcements must go before the exact comparison
    // below.
    rec.announced.clear();
    ASSERT_TRUE(make(std::string("p/") + row.name, row.mode, 07777, row.owner, row.group))
        << row.name << err;
    std::string ids = row.final_ids ? row.final_ids : me;
    EXPECT_EQ(rec.announced, (std::vector<std::string>{std::string("p/") + row.name + " " +
                                                       row.at_creation + " " + me}))
        << row.name;
    EXPECT_EQ(octal(th::mode_of(path(std::string("p/") + row.name))), octal(row.final_mode))
        << row.name;
    EXPECT_EQ(std::to_string(th::owner_of(path(std::string("p/") + row.name))) + ":" +
                  std::to_string(th::group_of(path(std::string("p/") + row.name))),
              ids)
        << row.name;
  }
}

TEST_F(MkdirPTest, ExistingDirectoryGetsOwnerAndModeEnforced) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("d"), 0700);
  ASSERT_TRUE(make("d", 02755, 07777, 65534, 65534));
  EXPECT_EQ(octal(th::mode_of(path("d"))), "2755");
  EXPECT_EQ(th::owner_of(path("d")), 65534u);
  EXPECT_EQ(th::group_of(path("d")), 65534u);
  EXPECT_TRUE(rec.announced.empty());
}

TEST_F(MkdirPTest, TreeFarDeeperThanPathMax) {
  const int depth = 2000;  // 2000 * 9 bytes: about four times PATH_MAX
  std::string name = "deep/" + dirs_support::deep_name(depth, "abcdefgh");
  ASSERT_GT(name.size(), 4u * PATH_MAX);
  bool ok = make(name, 0700);
  // The message may contain the whole name of about 18000 bytes, so only its start is printed.
  EXPECT_TRUE(ok) << err.substr(0, 200);
  EXPECT_EQ(dirs_support::chain_depth(path("deep"), "abcdefgh"), depth);
  EXPECT_EQ(dirs_support::innermost_stat(path("deep"), "abcdefgh").st_mode & 07777, 0700u);
  // "deep" and the first 1999 levels go through the callback; the innermost directory is the named
  // one and does not.
  EXPECT_EQ(rec.ancestors.size(), static_cast<size_t>(depth));
  dirs_support::remove_deep(path("deep"));
}

// The ancestor walk alone: what it creates, where it stops and what it
// returns.
TEST_F(MkdirPTest, AncestorWalk) {
  // Searching from index 1 skips the leading slash, so the cut falls at the end of the first
  // component.
  std::string first = root.substr(0, root.find('/', 1));  // e.g. "/tmp"
  struct Row {
    std::string name;
    // Index where the last component starts: 7 in "a//b///c". Trailing slashes belong to that
    // component, which gives 2 for "a/b/".
    ptrdiff_t offset;
    std::vector<std::string> calls;
    std::string ends_in;  // relative to root
  } rows[] = {
      {"file", 0, {}, ""},
      {"a/b/", 2, {"a:a"}, "a"},
      {"a/b/c", 4, {"a:a EEXIST", "a/b:b"}, "a/b"},
      {"./a/b", 4, {"./a:a EEXIST"}, "a"},
      {"a//b///c", 7, {"a:a EEXIST", "a//b:b EEXIST"}, "a/b"},
      {"a/../e/f", 7, {"a:a EEXIST", "a/../e:e"}, "e"},
      {"a/./b/.", 6, {"a:a EEXIST", "a/./b:b EEXIST"}, "a/b"},
  };
  // Rows share one tree, so their order matters: "a/b/" creates "a", and later rows expect EEXIST
  // for it. Components "." and ".." are walked through but never handed to the callback.
  for (auto &row : rows) {
    rec.ancestors.clear();
    struct savewd wd;
    savewd_init(&wd);
    std::string name = row.name;
    ptrdiff_t off = mkancesdirs(name.data(), &wd, record_ancestor, &rec);
    EXPECT_EQ(off, row.offset) << row.name;
    EXPECT_EQ(name, row.name) << "restored";
    EXPECT_EQ(rec.ancestors, row.calls) << row.name;
    // Called directly, the walk does change the working directory and ends in the parent of the
    // last component, so each row must restore it before the next relative name.
    EXPECT_EQ(cwd(), row.ends_in.empty() ? root : root + "/" + row.ends_in) << row.name;
    savewd_restore(&wd, 0);
    savewd_finish(&wd);
    ASSERT_EQ(cwd(), root);
  }

  // An absolute name: its first component keeps the leading slashes.
  rec.ancestors.clear();
  struct savewd wd;
  savewd_init(&wd);
  std::string name = "//" + root.substr(1) + "/z/y";
  ptrdiff_t off = mkancesdirs(name.data(), &wd, record_ancestor, &rec);
  EXPECT_EQ(off, static_cast<ptrdiff_t>(name.size() - 1));
  ASSERT_FALSE(rec.ancestors.empty());
  // With a root such as "/tmp/t" the name is "//tmp/t/z/y", and the first call is expected to see
  // "//tmp" both as directory and as component.
  EXPECT_EQ(rec.ancestors.front(), "/" + first + ":/" + first + " EEXIST");
  EXPECT_EQ(rec.ancestors.back(), name.substr(0, name.size() - 2) + ":z");
  EXPECT_EQ(cwd(), root + "/z");
  savewd_restore(&wd, 0);
  savewd_finish(&wd);
}

TEST_F(MkdirPTest, DirchownmodThroughDescriptorClosesIt) {
  th::make_dirs(path("d"), 0700);
  th::write_file(path("f"), "x");
  int fd = open(path("d").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(dirchownmod(fd, "unused", (mode_t)-1, (uid_t)-1, (gid_t)-1, 0751, 07777), 0);
  // F_GETFD fails on a closed descriptor, which shows that dirchownmod takes ownership of fd;
  // callers must not close it again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(th::mode_of(path("d")), 0751u);

  fd = open(path("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(dirchownmod(fd, "f", (mode_t)-1, (uid_t)-1, (gid_t)-1, 0751, 07777), -1);
  // errno is checked before the next fcntl, which fails on the closed descriptor and would
  // overwrite it. The descriptor is closed on this error path too, and the file keeps its mode.
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(th::mode_of(path("f")), 0644u);
}

}  // namespace
