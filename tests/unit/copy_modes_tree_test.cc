// Recursive copies, links instead of copies and special files, through the
// engine's entry point on real trees.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "copy.h"
#include "harness.h"
#include "modes2_support.h"

namespace {

// Builds real trees, runs the engine on them in a child process, and checks the resulting
// messages, modes, owners, times, inodes and link texts. TreeCopy's run wraps one source and
// destination into a run_copies call, with relative names that keep messages short; tests of what
// a run remembers between operands call run_copies with two pairs. Tables either clear their files
// after each row or give each row its own names, because a leftover destination would turn a copy
// into a merge or an overwrite. Several tests need root for foreign owners, device nodes, mounts
// or an unprivileged child.
const struct timespec kTime1 = {1000000000, 123456000};
// Both times are whole microseconds, so they survive an engine that stores times no finer than
// that, and same_time can compare exactly.
const struct timespec kTime2 = {1100000000, 654321000};

// AT_SYMLINK_NOFOLLOW stamps a symbolic link itself; without it the link's target would get the
// time.
void set_link_times(const std::string &name, struct timespec t) {
  struct timespec ts[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << name;
}

bool same_time(struct timespec a, struct timespec b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void make_socket(const std::string &name) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The strict comparison leaves room for the NUL that strcpy adds; a temporary root with a long
  // path stops here.
  ASSERT_LT(name.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, name.c_str());
  // bind is what creates the name in the file system, and the name outlives the descriptor closed
  // below.
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0)
      << strerror(errno);
  close(fd);
}

// The lines of TEXT in no particular order.
std::multiset<std::string> line_set(const std::string &text) {
  // A multiset keeps duplicates, so an entry announced twice does not pass for one announced once.
  // Order is dropped because directories are read in the file system's order.
  std::vector<std::string> lines = th::lines_of(text);
  return {lines.begin(), lines.end()};
}

class TreeCopy : public th::TempDir {
 protected:
  // The working directory is set for the child only, so the engine gets names relative to root
  // while the test's own checks go through path.
  th::ChildOptions here() {
    th::ChildOptions o;
    o.cwd = root;
    return o;
  }
  m2::EngineRun run(const cp_options &x, const std::string &src, const std::string &dst,
                    const th::ChildOptions &o) {
    m2::EngineOptions eo;
    eo.child = o;
    return m2::run_copies(x, {{src, dst}}, eo);
  }
  m2::EngineRun run(const cp_options &x, const std::string &src, const std::string &dst) {
    return run(x, src, dst, here());
  }
};

TEST_F(TreeCopy, ArchiveCopyReproducesEveryKindOfEntry) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("src/sub"), 0750);
  th::write_file(path("src/file"), "data\n", 0640);
  ASSERT_EQ(link(path("src/file").c_str(), path("src/hard").c_str()), 0);
  ASSERT_EQ(symlink("file", path("src/rel").c_str()), 0);
  ASSERT_EQ(symlink(path("src/file").c_str(), path("src/abs").c_str()), 0);
  ASSERT_EQ(symlink("no/such/target", path("src/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(path("src/fifo").c_str(), 0620), 0);
  // The umask applies to mkfifo's mode: under 022, 0620 would come out as 0600, so chmod sets it
  // exactly.
  ASSERT_EQ(chmod(path("src/fifo").c_str(), 0620), 0);
  make_socket(path("src/sock"));
  th::write_file(path("src/sub/inner"), "inner", 0600);
  ASSERT_EQ(chmod(path("src").c_str(), 0751), 0);
  // lchown changes the symbolic link rel itself. hard needs no call, as it shares file's inode.
  for (const char *n : {"src/file", "src/fifo", "src/rel"})
    ASSERT_EQ(lchown(path(n).c_str(), 1234, 5678), 0);
  // Times come last, after every entry exists, because making an entry updates its directory's
  // modification time.
  set_link_times(path("src/file"), kTime1);
  set_link_times(path("src/fifo"), kTime2);
  set_link_times(path("src/sub"), kTime1);
  set_link_times(path("src"), kTime2);

  cp_options x = engine_test::archive_options();
  x.verbose = true;
  m2::EngineRun r = run(x, "src", "dst");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_TRUE(r.calls[0].ok);
  EXPECT_FALSE(r.calls[0].copy_into_self);
  EXPECT_EQ(r.child.err, "");
  // Ten lines in all: the top directory and nine entries. file and hard are announced separately
  // even though they end up as one inode.
  std::multiset<std::string> expected_out = {"'src' -> 'dst'"};
  for (const char *n :
       {"file", "hard", "rel", "abs", "dangling", "fifo", "sock", "sub", "sub/inner"})
    expected_out.insert(std::string("'src/") + n + "' -> 'dst/" + n + "'");
  EXPECT_EQ(line_set(r.child.out), expected_out);

  EXPECT_EQ(th::read_file(path("dst/file")), "data\n");
  EXPECT_EQ(th::mode_of(path("dst/file")), 0640u);
  EXPECT_EQ(th::owner_of(path("dst/file")), 1234u);
  EXPECT_EQ(th::group_of(path("dst/file")), 5678u);
  EXPECT_TRUE(same_time(th::mtime_of(path("dst/file")), kTime1));
  // The two names stay one inode within the copy, but that inode must not be the source's.
  EXPECT_EQ(th::inode_of(path("dst/hard")), th::inode_of(path("dst/file")));
  EXPECT_NE(th::inode_of(path("dst/file")), th::inode_of(path("src/file")));

  EXPECT_EQ(th::type_of(path("dst/rel")), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(m2::link_text(path("dst/rel")), "file");
  // The text is copied unchanged, so this link in the copy still points into the source tree.
  EXPECT_EQ(m2::link_text(path("dst/abs")), path("src/file"));
  EXPECT_EQ(m2::link_text(path("dst/dangling")), "no/such/target");
  EXPECT_EQ(th::owner_of(path("dst/rel")), 1234u);
  EXPECT_EQ(th::group_of(path("dst/rel")), 5678u);

  EXPECT_EQ(th::type_of(path("dst/fifo")), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(th::mode_of(path("dst/fifo")), 0620u);
  EXPECT_EQ(th::owner_of(path("dst/fifo")), 1234u);
  EXPECT_TRUE(same_time(th::mtime_of(path("dst/fifo")), kTime2));
  EXPECT_EQ(th::type_of(path("dst/sock")), static_cast<mode_t>(S_IFSOCK));

  EXPECT_EQ(th::mode_of(path("dst/sub")), 0750u);
  EXPECT_EQ(th::read_file(path("dst/sub/inner")), "inner");
  // Holds only if the time is set after the directory is filled, since creating inner would reset
  // it.
  EXPECT_TRUE(same_time(th::mtime_of(path("dst/sub")), kTime1));
  EXPECT_EQ(th::mode_of(path("dst")), 0751u);
  EXPECT_TRUE(same_time(th::mtime_of(path("dst")), kTime2));
}

// Without the owner's write and search permission the contents could not
// be written; the directory gets them while it is filled and loses them
// after. Only an unprivileged process shows the difference.
TEST_F(TreeCopy, ReadOnlyDirectoryIsFilledThenGivenItsMode) {
  TH_REQUIRE_ROOT();
  // Adds only recursion and unfollowed links to the plain options; the directories must still end
  // with mode 0500, as in the archive row.
  cp_options recursive_only = engine_test::plain_options();
  recursive_only.dereference = DEREF_NEVER;
  recursive_only.recursive = true;
  struct Row {
    const char *what;
    cp_options x;
  } rows[] = {{"archive", engine_test::archive_options()}, {"recursive only", recursive_only}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string work = path(std::string("w-") + (row.what[0] == 'a' ? "a" : "r"));
    th::make_dirs(work + "/src/ro/sub");
    th::write_file(work + "/src/ro/f", "f", 0444);
    th::write_file(work + "/src/ro/sub/g", "g", 0600);
    th::chown_tree(work);
    // Mode 0500 lets the owner list and enter but not create, so a copy that had this mode from
    // the start could not receive f or sub.
    ASSERT_EQ(chmod((work + "/src/ro/sub").c_str(), 0500), 0);
    ASSERT_EQ(chmod((work + "/src/ro").c_str(), 0500), 0);
    std::string before = m2::snapshot(work + "/src");

    th::ChildOptions o;
    o.cwd = work;
    o.unprivileged = true;
    m2::EngineRun r = run(row.x, "src/ro", "dst", o);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(th::mode_of(work + "/dst"), 0500u);
    EXPECT_EQ(th::mode_of(work + "/dst/sub"), 0500u);
    EXPECT_EQ(th::read_file(work + "/dst/f"), "f");
    EXPECT_EQ(th::read_file(work + "/dst/sub/g"), "g");
    EXPECT_EQ(m2::snapshot(work + "/src"), before);
  }
}

// An existing destination directory is merged into: its other entries
// stay, same-named files are overwritten, and it takes the source's mode.
TEST_F(TreeCopy, MergesIntoExistingDirectory) {
  th::make_dirs(path("src/sub"), 0755);
  th::write_file(path("src/f"), "new");
  th::write_file(path("src/sub/g"), "g");
  th::make_dirs(path("dst/sub"), 0700);
  // Longer than the new contents, so a destination that was not truncated would read "new old
  // old".
  th::write_file(path("dst/f"), "old old old");
  th::write_file(path("dst/keep"), "keep");
  ASSERT_EQ(chmod(path("src").c_str(), 0751), 0);
  ASSERT_EQ(chmod(path("dst").c_str(), 0700), 0);
  // The inode must stay the same: the directory is filled in place, not removed and made again.
  ino_t dst_ino = th::inode_of(path("dst"));

  cp_options x = engine_test::archive_options();
  x.verbose = true;
  m2::EngineRun r = run(x, "src", "dst");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_TRUE(r.calls[0].ok);
  EXPECT_EQ(r.child.err, "");
  // Directories that already exist are not announced.
  EXPECT_EQ(line_set(r.child.out),
            (std::multiset<std::string>{"'src/f' -> 'dst/f'", "'src/sub/g' -> 'dst/sub/g'"}));
  EXPECT_EQ(th::inode_of(path("dst")), dst_ino);
  EXPECT_EQ(th::read_file(path("dst/f")), "new");
  EXPECT_EQ(th::read_file(path("dst/keep")), "keep");
  EXPECT_EQ(th::read_file(path("dst/sub/g")), "g");
  EXPECT_EQ(th::mode_of(path("dst")), 0751u);
  EXPECT_EQ(th::mode_of(path("dst/sub")), 0755u);
}

TEST_F(TreeCopy, LinkToAncestor) {
  cp_options follow = engine_test::plain_options();
  follow.recursive = true;
  cp_options keep_links = engine_test::archive_options();
  struct Row {
    const char *what;
    cp_options x;
    bool ok;
    std::string err;
    bool loop_is_link;
  } rows[] = {
      {"links followed", follow, false, "plaze: cannot copy cyclic symbolic link 'src/a/loop'\n",
       false},
      {"links kept", keep_links, true, "", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::make_dirs(path("src/a"));
    th::write_file(path("src/a/f"), "f");
    th::write_file(path("src/z"), "z");
    // ".." from src/a is src, so following the link would lead back to src/a and its loop without
    // end.
    ASSERT_EQ(symlink("..", path("src/a/loop").c_str()), 0);
    std::string before = m2::snapshot(path("src"));

    m2::EngineRun r = run(row.x, "src", "dst");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].ok, row.ok);
    EXPECT_FALSE(r.calls[0].copy_into_self);
    EXPECT_EQ(r.child.err, row.err);
    // A refused loop fails the call but does not stop the walk: the other entries are still
    // copied, in both rows.
    EXPECT_EQ(th::read_file(path("dst/a/f")), "f");
    EXPECT_EQ(th::read_file(path("dst/z")), "z");
    if (row.loop_is_link)
      EXPECT_EQ(m2::link_text(path("dst/a/loop")), "..");
    else
      EXPECT_FALSE(th::exists(path("dst/a/loop")));
    EXPECT_EQ(m2::snapshot(path("src")), before);
    // Without this the next row's symlink call would fail on the existing name, and dst would be
    // merged into.
    th::sh("rm -rf '" + path("src") + "' '" + path("dst") + "'");
  }
}

TEST_F(TreeCopy, DirectoryIntoItselfStopsTheWalk) {
  cp_options plain_recursive = engine_test::plain_options();
  plain_recursive.recursive = true;
  struct Row {
    const char *what;
    cp_options x;
  } rows[] = {{"archive", engine_test::archive_options()}, {"plain", plain_recursive}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::make_dirs(path("src/sub"));
    th::write_file(path("src/sub/g"), "g");
    // Where inside falls among these names is up to the file system, so the test cannot fix in
    // advance which of them get copied.
    for (int i = 0; i < 16; i++) th::write_file(path("src/f" + std::to_string(i)), "f");

    m2::EngineRun r = run(row.x, "src", "src/inside");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_FALSE(r.calls[0].ok);
    EXPECT_TRUE(r.calls[0].copy_into_self);
    EXPECT_EQ(r.child.err, "plaze: cannot copy a directory, 'src', into itself, 'src/inside'\n");
    // The new directory shows up while src is being read; descending into it would nest copies
    // without end.
    EXPECT_FALSE(th::exists(path("src/inside/inside")));
    // The walk copied the entries that the directory listed before its
    // own copy, and stopped there.
    std::vector<std::string> order;
    // Reads the directory again after the run and takes its order to be the one the engine saw.
    DIR *d = opendir(path("src").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) order.push_back(e->d_name);
    closedir(d);
    bool before_self = true;
    // With an order of f3, inside, f7 the copy must hold f3 and lack f7, while the source keeps
    // both.
    for (const std::string &n : order) {
      if (n == "inside") {
        before_self = false;
        continue;
      }
      EXPECT_EQ(th::exists(path("src/inside/" + n)), before_self) << n;
      EXPECT_EQ(th::exists(path("src/" + n)), true) << n;
    }
    EXPECT_EQ(th::read_file(path("src/f0")), "f");
    EXPECT_EQ(th::read_file(path("src/sub/g")), "g");
    th::sh("rm -rf '" + path("src") + "'");
  }
}

TEST_F(TreeCopy, OneFileSystemLeavesMountPointEmpty) {
  TH_REQUIRE_ROOT();
  for (bool one_file_system : {true, false}) {
    SCOPED_TRACE(one_file_system ? "one file system" : "all file systems");
    th::make_dirs(path("src/a"));
    th::write_file(path("src/a/f"), "f");
    th::write_file(path("src/z"), "z");
    // The mount's root gets mode 0750, and dst/m must show that mode even when nothing below it is
    // copied.
    if (!th::mount_tmpfs(path("src/m"), "1M", "mode=0750")) GTEST_SKIP() << "cannot mount tmpfs";
    th::write_file(path("src/m/inner"), "inner");

    cp_options x = engine_test::archive_options();
    x.one_file_system = one_file_system;
    m2::EngineRun r = run(x, "src", "dst");
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(th::read_file(path("dst/a/f")), "f");
    EXPECT_EQ(th::read_file(path("dst/z")), "z");
    EXPECT_EQ(th::type_of(path("dst/m")), static_cast<mode_t>(S_IFDIR));
    EXPECT_EQ(th::mode_of(path("dst/m")), 0750u);
    if (one_file_system)
      EXPECT_EQ(th::list_dir(path("dst/m")), std::vector<std::string>{});
    else
      EXPECT_EQ(th::read_file(path("dst/m/inner")), "inner");
    // The unmount comes first, since a directory with a file system mounted on it cannot be
    // removed.
    th::unmount(path("src/m"));
    th::sh("rm -rf '" + path("src") + "' '" + path("dst") + "'");
  }
}

TEST_F(TreeCopy, PreserveLinksAcrossOperands) {
  // Two names lead to one source inode either as hard links or through a followed symbolic link;
  // with preserve_links the second copy becomes a link to the first in both cases, and without it
  // the copies are separate files.
  struct Row {
    const char *what;
    bool preserve_links;
    Dereference_symlink deref;
    bool second_is_symlink;  // else a hard link of the first
    bool same_inode;
  } rows[] = {
      {"hard links kept", true, DEREF_ALWAYS, false, true},
      {"hard links dropped", false, DEREF_ALWAYS, false, false},
      {"followed symlink becomes a link", true, DEREF_ALWAYS, true, true},
      {"followed symlink without preserve", false, DEREF_ALWAYS, true, false},
      {"hard links kept, links not followed", true, DEREF_NEVER, false, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::make_dirs(path("d"));
    th::write_file(path("h1"), "shared");
    if (row.second_is_symlink)
      ASSERT_EQ(symlink("h1", path("h2").c_str()), 0);
    else
      ASSERT_EQ(link(path("h1").c_str(), path("h2").c_str()), 0);

    cp_options x = engine_test::plain_options();
    x.preserve_links = row.preserve_links;
    x.dereference = row.deref;
    m2::EngineOptions eo;
    eo.child = here();
    eo.dest_info = true;
    m2::EngineRun r = m2::run_copies(x, {{"h1", "d/h1"}, {"h2", "d/h2"}}, eo);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_TRUE(r.calls[1].ok);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(th::read_file(path("d/h1")), "shared");
    EXPECT_EQ(th::read_file(path("d/h2")), "shared");
    EXPECT_EQ(th::inode_of(path("d/h1")) == th::inode_of(path("d/h2")), row.same_inode);
    // Links may join the copies to each other, but no copy shares an inode with the source.
    EXPECT_NE(th::inode_of(path("d/h1")), th::inode_of(path("h1")));
    th::sh("rm -rf '" + path("d") + "' '" + path("h1") + "' '" + path("h2") + "'");
  }
}

// A directory already copied in this run is not copied again for another
// command-line name unless links are followed; it is never hard-linked.
TEST_F(TreeCopy, DirectoryGivenTwiceIsNotLinked) {
  struct Row {
    const char *what;
    Dereference_symlink deref;
    bool second_ok;
    std::string err;
  } rows[] = {
      {"links not followed", DEREF_NEVER, false,
       "plaze: will not create hard link 'o2' to directory 'o1'\n"},
      {"links followed", DEREF_ALWAYS, true, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::make_dirs(path("d"));
    th::write_file(path("d/f"), "f");
    cp_options x = engine_test::plain_options();
    x.recursive = true;
    x.dereference = row.deref;
    m2::EngineOptions eo;
    eo.child = here();
    m2::EngineRun r = m2::run_copies(x, {{"d", "o1"}, {"d", "o2"}}, eo);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.calls[1].ok, row.second_ok);
    // Refusing the second operand is not the copy-into-itself case, so the flag stays false.
    EXPECT_FALSE(r.calls[1].copy_into_self);
    EXPECT_EQ(r.child.err, row.err);
    EXPECT_EQ(th::read_file(path("o1/f")), "f");
    EXPECT_EQ(th::exists(path("o2")), row.second_ok);
    if (row.second_ok) {
      EXPECT_EQ(th::read_file(path("o2/f")), "f");
      // Followed links give o2 its own full copy, not names shared with o1.
      EXPECT_NE(th::inode_of(path("o2/f")), th::inode_of(path("o1/f")));
    }
    th::sh("rm -rf '" + path("d") + "' '" + path("o1") + "' '" + path("o2") + "'");
  }
}

// The permissions every kind of destination ends with, by the option that
// decides them: an exact mode, the source's, the default less the umask, or
// the source's with the bits withheld while ownership was pending.
TEST_F(TreeCopy, PermissionsOfMadeDestinationsByOption) {
  TH_REQUIRE_ROOT();
  // The unprivileged child must create its output here; handing over the tree instead would change
  // the owner that theirs needs.
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);
  th::write_file(path("reg"), "r");
  ASSERT_EQ(chmod(path("reg").c_str(), 04751), 0);
  th::write_file(path("wide"), "w");
  ASSERT_EQ(chmod(path("wide").c_str(), 0775), 0);
  th::write_file(path("theirs"), "t");
  ASSERT_EQ(chown(path("theirs").c_str(), 100, 100), 0);
  // The mode is set after the owner, because a change of owner drops the set-ID bits.
  ASSERT_EQ(chmod(path("theirs").c_str(), 06755), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  th::make_dirs(path("dir"));
  ASSERT_EQ(chmod(path("dir").c_str(), 02775), 0);

  enum Choice { SET_MODE, PRESERVE_MODE, NO_PRESERVE, OWNERSHIP_ONLY, OWNER_AND_MODE };
  // NO_PRESERVE masks the default: 0666 less 027 is 0640, and 0777 less 027 is 0750.
  // OWNERSHIP_ONLY works differently: with umask 022 wide gets all of 0775, not 0755, but with
  // 077, which covers every group and other bit, nothing is put back and it stays at 0700. dir
  // loses its set-group-ID bit even with umask 0.
  struct Row {
    const char *what;
    const char *src;
    Choice choice;
    mode_t umask_value;
    bool unprivileged;
    mode_t expected;
  } rows[] = {
      {"regular, exact mode", "reg", SET_MODE, 022, false, 0604},
      {"fifo, exact mode", "fifo", SET_MODE, 022, false, 0604},
      {"regular, source's mode with its set-user-ID bit", "reg", PRESERVE_MODE, 022, false, 04751},
      {"regular, default 0666 less the umask", "reg", NO_PRESERVE, 027, false, 0640},
      {"fifo, default 0777 less the umask", "fifo", NO_PRESERVE, 027, false, 0750},
      {"regular, withheld bits put back whole", "wide", OWNERSHIP_ONLY, 022, false, 0775},
      {"regular, withheld bits all in the umask", "wide", OWNERSHIP_ONLY, 077, false, 0700},
      {"directory, withheld bits put back", "dir", OWNERSHIP_ONLY, 0, false, 0775},
      {"another user's file, unprivileged: special bits dropped", "theirs", OWNER_AND_MODE, 022,
       true, 0755},
  };
  int n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    std::string dst = "out" + std::to_string(n++);
    cp_options x = engine_test::plain_options();
    x.dereference = DEREF_NEVER;
    x.recursive = true;
    // A fifo copied as a regular file would be opened for reading, which waits for a writer; here
    // it is re-created instead. The option does not turn dir into a file.
    x.copy_as_regular = std::string(row.src) != "fifo";
    switch (row.choice) {
      case SET_MODE:
        x.set_mode = true;
        x.mode = 0604;
        break;
      case PRESERVE_MODE:
        x.preserve_mode = true;
        break;
      case NO_PRESERVE:
        x.explicit_no_preserve_mode = true;
        break;
      case OWNERSHIP_ONLY:
        x.preserve_ownership = true;
        break;
      case OWNER_AND_MODE:
        x.preserve_ownership = true;
        x.preserve_mode = true;
        break;
    }
    th::ChildOptions o = here();
    o.umask_value = row.umask_value;
    o.unprivileged = row.unprivileged;
    m2::EngineRun r = run(x, row.src, dst, o);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(th::type_of(path(dst)), th::type_of(path(row.src)));
    EXPECT_EQ(th::mode_of(path(dst)), row.expected);
    if (row.unprivileged) {
      // An ordinary user cannot give files away, so the copy stays with uid 65534 and no error is
      // reported. Its set-ID bits would then apply to the wrong user, which is why 06755 becomes
      // 0755.
      EXPECT_EQ(th::owner_of(path(dst)), 65534u);
      EXPECT_EQ(th::group_of(path(dst)), 65534u);
    }
  }
}

TEST_F(TreeCopy, SymbolicLinksInsteadOfCopies) {
  th::make_dirs(path("sub"));
  th::write_file(path("f"), "f");
  const std::string abs = path("f");
  // A relative text resolves from the link's own directory: "f" stored in sub/l4 would mean sub/f.
  // What counts is the directory, not the spelling, so ./l2 and sub/../l3 pass, and an absolute
  // source also works from sub.
  struct Row {
    std::string src, dst;
    bool ok;
    std::string err;
  } rows[] = {
      {"f", "l1", true, ""},
      {"f", "./l2", true, ""},
      {"f", "sub/../l3", true, ""},
      {"f", "sub/l4", false,
       "plaze: 'sub/l4': can make relative symbolic links only in current directory\n"},
      {abs, "sub/l5", true, ""},
      {abs, "nodir/l6", false,
       "plaze: cannot create symbolic link 'nodir/l6' to '" + abs +
           "': No such file or directory\n"},
  };
  cp_options x = engine_test::plain_options();
  x.symbolic_link = true;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.dst);
    m2::EngineRun r = run(x, row.src, row.dst);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].ok, row.ok);
    EXPECT_EQ(r.child.err, row.err);
    if (row.ok)
      EXPECT_EQ(m2::link_text(path(row.dst)), row.src);
    else
      EXPECT_FALSE(th::exists(path(row.dst)));
    EXPECT_EQ(th::read_file(path("f")), "f");
  }
}

TEST_F(TreeCopy, HardLinksInsteadOfCopies) {
  TH_REQUIRE_ROOT();
  th::write_file(path("f"), "f");
  th::write_file(path("taken"), "old");
  ASSERT_EQ(symlink("f", path("sl").c_str()), 0);
  // A hard link cannot cross file systems; the mount provides the second one for mnt/l.
  if (!th::mount_tmpfs(path("mnt"))) GTEST_SKIP() << "cannot mount tmpfs";
  struct Row {
    std::string src, dst;
    Dereference_symlink deref;
    bool ok;
    std::string err;
  } rows[] = {
      {"f", "l", DEREF_ALWAYS, true, ""},
      {"sl", "lf", DEREF_ALWAYS, true, ""},
      // A link examined as a link is re-created, not linked to.
      {"sl", "lsl", DEREF_NEVER, true, ""},
      {"f", "mnt/l", DEREF_ALWAYS, false,
       "plaze: cannot create hard link 'mnt/l' to 'f': Invalid cross-device link\n"},
      {"f", "nodir/l", DEREF_ALWAYS, false,
       "plaze: cannot create hard link 'nodir/l' to 'f': No such file or directory\n"},
      {"f", "taken", DEREF_ALWAYS, false,
       "plaze: cannot create hard link 'taken' to 'f': File exists\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.dst);
    cp_options x = engine_test::plain_options();
    x.hard_link = true;
    x.dereference = row.deref;
    m2::EngineRun r = run(x, row.src, row.dst);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].ok, row.ok);
    EXPECT_EQ(r.child.err, row.err);
    EXPECT_EQ(th::read_file(path("f")), "f");
    EXPECT_EQ(m2::link_text(path("sl")), "f");
  }
  EXPECT_EQ(th::inode_of(path("l")), th::inode_of(path("f")));
  // sl was followed, so the new name is a link to f and not to sl.
  EXPECT_EQ(th::inode_of(path("lf")), th::inode_of(path("f")));
  EXPECT_EQ(m2::link_text(path("lsl")), "f");
  EXPECT_NE(th::inode_of(path("lsl")), th::inode_of(path("sl")));
  EXPECT_FALSE(th::exists(path("mnt/l")));
  // An existing destination is not removed for a link under these options, so its contents survive
  // the failure.
  EXPECT_EQ(th::read_file(path("taken")), "old");
}

TEST_F(TreeCopy, SpecialFilesAreRecreated) {
  TH_REQUIRE_ROOT();
  struct Row {
    const char *name;
    mode_t type;
    dev_t rdev;
  } rows[] = {
      {"fifo", S_IFIFO, 0},
      {"chr", S_IFCHR, makedev(1, 3)},
      {"blk", S_IFBLK, makedev(7, 200)},
      {"sock", S_IFSOCK, 0},
  };
  th::make_dirs(path("src"));
  // All sources are made before the first copy, so a system that refuses device nodes, even to
  // root, skips the test before anything is copied.
  for (const Row &row : rows) {
    std::string name = path(std::string("src/") + row.name);
    if (row.type == S_IFSOCK)
      make_socket(name);
    else if (mknod(name.c_str(), row.type | 0640, row.rdev) != 0)
      GTEST_SKIP() << "cannot make " << row.name << ": " << strerror(errno);
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string src = std::string("src/") + row.name;
    std::string dst = std::string("dst-") + row.name;
    m2::EngineRun r = run(engine_test::archive_options(), src, dst);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "");
    struct stat st = th::lstat_of(path(dst));
    EXPECT_EQ(st.st_mode & S_IFMT, row.type);
    // Type and permissions are checked apart; 07777 keeps the set-ID and sticky bits along with
    // 0777.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // st_rdev has a meaning only for device nodes.
    if (row.type == S_IFCHR || row.type == S_IFBLK) {
      EXPECT_EQ(st.st_rdev, row.rdev);
    }
  }
}

// Each failure is reported once with its exact message, and the source is
// left exactly as it was.
TEST_F(TreeCopy, FailuresReportAndLeaveTheSourceAlone) {
  TH_REQUIRE_ROOT();
  // setup rebuilds w for the row, and check holds extra expectations, by default none. Every row
  // must fail and print nothing on standard output, so only the message needs a column.
  struct Row {
    const char *what;
    std::function<void()> setup;
    cp_options x;
    std::string src, dst;
    bool unprivileged;
    std::string err;
    std::function<void()> check = [] {};
  };
  cp_options symlinks = engine_test::plain_options();
  symlinks.symbolic_link = true;
  cp_options hard = engine_test::plain_options();
  hard.hard_link = true;
  cp_options archive = engine_test::archive_options();
  cp_options move = engine_test::move_options();

  auto tree = [this] {
    th::make_dirs(path("w/src/sub"));
    th::write_file(path("w/src/f"), "f");
    th::write_file(path("w/src/sub/g"), "g");
    th::write_file(path("w/file"), "file");
    ASSERT_EQ(symlink("f", path("w/link").c_str()), 0);
    ASSERT_EQ(mkfifo(path("w/fifo").c_str(), 0600), 0);
    // Given to the unprivileged user so that its rows fail for the reason they name and not for
    // lack of access to w.
    th::chown_tree(path("w"));
  };
  Row rows[] = {
      {"directory into a missing parent", tree, archive, "src", "nodir/dst", false,
       "plaze: cannot create directory 'nodir/dst': No such file or directory\n"},
      {"link into a missing parent", tree, archive, "link", "nodir/link", false,
       "plaze: cannot create symbolic link 'nodir/link': No such file or directory\n"},
      {"fifo into a missing parent", tree, archive, "fifo", "nodir/fifo", false,
       "plaze: cannot create fifo 'nodir/fifo': No such file or directory\n"},
      {"device without privilege",
       [&] {
         tree();
         // Root makes the source node here; the child then fails to make chr2, because creating a
         // device needs privilege.
         ASSERT_EQ(mknod(path("w/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
       },
       archive, "chr", "chr2", true,
       "plaze: cannot create special file 'chr2': Operation not permitted\n"},
      {"relative symlink elsewhere", tree, symlinks, "file", "src/l", false,
       "plaze: 'src/l': can make relative symbolic links only in current directory\n"},
      {"hard link into a missing parent", tree, hard, "file", "nodir/file", false,
       "plaze: cannot create hard link 'nodir/file' to 'file': No such file or directory\n"},
      {"move into a missing parent", tree, move, "file", "nodir/file", false,
       "plaze: cannot move 'file' to 'nodir/file': No such file or directory\n"},
      {"directory onto a file", tree, archive, "src", "file", false,
       "plaze: cannot overwrite non-directory 'file' with directory 'src'\n"},
      {"directory moved onto a file", tree, move, "src", "file", false,
       "plaze: cannot overwrite non-directory 'file' with directory 'src'\n"},
      {"unreadable directory",
       [&] {
         tree();
         // Mode 0300 allows entering and writing but not listing. Root would list it anyway, so
         // the row runs unprivileged.
         ASSERT_EQ(chmod(path("w/src/sub").c_str(), 0300), 0);
       },
       archive, "src", "dst", true, "plaze: cannot access 'src/sub': Permission denied\n",
       [this] {
         // The rest is copied, and the empty copy still gets its mode.
         EXPECT_EQ(th::read_file(path("w/dst/f")), "f");
         EXPECT_EQ(th::mode_of(path("w/dst/sub")), 0300u);
         EXPECT_EQ(th::list_dir(path("w/dst/sub")), std::vector<std::string>{});
       }},
  };
  for (Row &row : rows) {
    SCOPED_TRACE(row.what);
    row.setup();
    std::string before = m2::snapshot(path("w"));
    th::ChildOptions o;
    o.cwd = path("w");
    o.unprivileged = row.unprivileged;
    m2::EngineRun r = run(row.x, row.src, row.dst, o);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_FALSE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, row.err);
    EXPECT_EQ(r.child.out, "");
    std::string after = m2::snapshot(path("w"));
    // Only the source is compared: some failures leave a partial copy.
    std::string src_line = "./" + row.src;
    auto keep_source = [&](const std::string &snap) {
      std::string kept;
      size_t start = 0;
      while (start < snap.size()) {
        size_t end = snap.find('\n', start);
        // The scan stops only when start reaches the end of the text, so the last line must end in
        // a newline too.
        std::string line = snap.substr(start, end - start + 1);
        // Requiring a colon or slash after the name keeps the source entry and what lies below it:
        // for source chr, a line starting ./chr: matches and one starting ./chr2: does not.
        if (line.rfind(src_line + ":", 0) == 0 || line.rfind(src_line + "/", 0) == 0) kept += line;
        start = end + 1;
      }
      return kept;
    };
    // Guards the next comparison, which two empty strings would also pass.
    EXPECT_NE(keep_source(before), "");
    EXPECT_EQ(keep_source(after), keep_source(before));
    row.check();
    // The next setup makes the link and the fifo again, which fails on names that exist.
    // Permissions are opened first for directories such as the one with 0300.
    th::sh("chmod -R u+rwx '" + path("w") + "' && rm -rf '" + path("w") + "'");
  }
}

}  // namespace
