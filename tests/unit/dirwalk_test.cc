// The directory walk: where it ends, what it makes, and which symbolic links
// the shared-directory rule lets it follow.
#include "dirwalk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class DirWalk : public th::InTempDir {
 protected:
  // The inode the descriptor FD stands for.
  static ino_t inode_of_fd(int fd) {
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    return st.st_ino;
  }
};

// Where the walk ends for ordinary names, relative and absolute.
TEST_F(DirWalk, EndsAtTheNamedDirectory) {
  th::make_dirs(path("a/b/c"));
  struct Row {
    std::string name;
    std::string expect;  // the directory reached
  };
  const Row rows[] = {
      {"a/b/c", "a/b/c"}, {"a//b/./c/", "a/b/c"}, {"./a/b/../b/c", "a/b/c"}, {path("a/b"), "a/b"},
      {".", ""},
  };
  for (const Row &row : rows) {
    struct dirwalk w;
    int fd = dirwalk_open(AT_FDCWD, row.name.c_str(), &w);
    ASSERT_GE(fd, 0) << row.name << ": " << strerror(errno);
    EXPECT_EQ(inode_of_fd(fd), th::inode_of(path(row.expect))) << row.name;
    EXPECT_FALSE(w.made_any);
    close(fd);
  }
}

TEST_F(DirWalk, ParentOfTheLastComponent) {
  th::make_dirs(path("a/b"));
  struct Row {
    std::string name;
    std::string expect;  // the directory reached
    size_t last;         // offset of the last component
  };
  const Row rows[] = {
      {"a/b/f", "a/b", 4},
      {"f", "", 0},
      {"a/b/", "a", 2},
      {"a//b//f", "a/b", 6},
  };
  for (const Row &row : rows) {
    struct dirwalk w;
    size_t last = 99;
    int fd = dirwalk_open_parent(AT_FDCWD, row.name.c_str(), &last, &w);
    ASSERT_GE(fd, 0) << row.name << ": " << strerror(errno);
    EXPECT_EQ(inode_of_fd(fd), th::inode_of(path(row.expect))) << row.name;
    EXPECT_EQ(last, row.last) << row.name;
    close(fd);
  }
}

// A failure names the component that failed through failed_len.
TEST_F(DirWalk, FailuresNameTheComponent) {
  th::make_dirs(path("a"));
  th::write_file(path("a/file"), "x");
  ASSERT_EQ(symlink("loop", path("loop").c_str()), 0);
  struct Row {
    std::string name;
    int err;
    size_t failed_len;
  };
  const Row rows[] = {
      {"a/missing/b", ENOENT, 9},
      {"a/file/b", ENOTDIR, 6},
      {"loop/x", ELOOP, 4},
  };
  for (const Row &row : rows) {
    struct dirwalk w;
    errno = 0;
    EXPECT_EQ(dirwalk_open(AT_FDCWD, row.name.c_str(), &w), -1) << row.name;
    EXPECT_EQ(errno, row.err) << row.name;
    EXPECT_EQ(w.err, row.err) << row.name;
    EXPECT_EQ(w.failed_len, row.failed_len) << row.name;
    EXPECT_FALSE(w.refused) << row.name;
  }
}

void record(const char *name, size_t len, void *arg) {
  static_cast<std::vector<std::string> *>(arg)->push_back(std::string(name, len));
}

// Missing components are made with the mode asked for and announced in order;
// an existing one is entered as it is.
TEST_F(DirWalk, MakesMissingDirectories) {
  th::make_dirs(path("p"), 0700);
  std::vector<std::string> made;
  struct dirwalk w;
  w.make = true;
  w.make_mode = 0751;
  w.announce = record;
  w.arg = &made;
  size_t last;
  int fd = dirwalk_open_parent(AT_FDCWD, "p/q/r/f", &last, &w);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(inode_of_fd(fd), th::inode_of(path("p/q/r")));
  close(fd);
  EXPECT_EQ(made, (std::vector<std::string>{"p/q", "p/q/r"}));
  EXPECT_TRUE(w.made_any);
  EXPECT_EQ(th::mode_of(path("p")), 0700u);
  EXPECT_EQ(th::mode_of(path("p/q")), 0751u);
  EXPECT_EQ(th::mode_of(path("p/q/r")), 0751u);
  EXPECT_FALSE(th::exists(path("p/q/r/f")));
}

// Deeper than PATH_MAX: no component is ever named by the whole path.
TEST_F(DirWalk, NoPathLengthLimit) {
  std::string name;
  for (int i = 0; i < 400; i++) name += "component-" + std::to_string(i) + "/";
  ASSERT_GT(name.size(), 4096u);
  struct dirwalk w;
  w.make = true;
  int fd = dirwalk_open(AT_FDCWD, name.c_str(), &w);
  ASSERT_GE(fd, 0) << strerror(errno);
  struct stat st;
  EXPECT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  close(fd);
  fd = dirwalk_open(AT_FDCWD, name.c_str(), &w);
  EXPECT_GE(fd, 0);
  EXPECT_FALSE(w.made_any);
  close(fd);
}

// The shared-directory rule, as root: links are judged by who owns the
// directory they are in and who owns the link.
TEST_F(DirWalk, SharedDirectoryRule) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("target"));
  struct Row {
    const char *what;
    uid_t dir_owner;
    mode_t dir_mode;
    uid_t link_owner;
    bool followed;
  };
  const Row rows[] = {
      {"another user's link in their directory", 65534, 0755, 65534, false},
      {"another user's link in a world-writable directory", 0, 01777, 65534, false},
      {"another user's link in a group-writable directory", 0, 0775, 65534, false},
      {"root's link in another user's directory", 65534, 0755, 0, false},
      {"root's link in another user's sticky directory", 65534, 01777, 0, false},
      {"root's link in a group-writable directory", 0, 0775, 0, false},
      {"root's link in a world-writable directory", 0, 0777, 0, false},
      {"root's link in a sticky world-writable directory", 0, 01777, 0, true},
      {"root's link in a root-only directory", 0, 0755, 0, true},
      {"another user's link in a root-only directory", 0, 0755, 65534, true},
  };
  for (const Row &row : rows) {
    th::sh("rm -rf '" + path("d") + "'");
    th::make_dirs(path("d"));
    ASSERT_EQ(symlink(path("target").c_str(), path("d/l").c_str()), 0);
    ASSERT_EQ(lchown(path("d/l").c_str(), row.link_owner, row.link_owner), 0);
    ASSERT_EQ(chown(path("d").c_str(), row.dir_owner, row.dir_owner), 0);
    ASSERT_EQ(chmod(path("d").c_str(), row.dir_mode), 0);

    struct dirwalk w;
    size_t last;
    int fd = dirwalk_open_parent(AT_FDCWD, "d/l/f", &last, &w);
    if (row.followed) {
      ASSERT_GE(fd, 0) << row.what << ": " << strerror(errno);
      EXPECT_EQ(inode_of_fd(fd), th::inode_of(path("target"))) << row.what;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << row.what;
      EXPECT_TRUE(w.refused) << row.what;
      EXPECT_EQ(w.failed_len, 3u) << row.what;
    }
  }
}

// A link inside a followed link's text is judged by its own directory.
TEST_F(DirWalk, LinksInsideALinkTextAreJudgedToo) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("shared"));
  ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
  th::make_dirs(path("victim"));
  ASSERT_EQ(symlink(path("victim").c_str(), path("shared/evil").c_str()), 0);
  ASSERT_EQ(lchown(path("shared/evil").c_str(), 65534, 65534), 0);
  // Root's own link, in a directory only root writes, leads through it.
  ASSERT_EQ(symlink("shared/evil", path("mine").c_str()), 0);
  struct dirwalk w;
  EXPECT_EQ(dirwalk_open(AT_FDCWD, "mine/x", &w), -1);
  EXPECT_TRUE(w.refused);
  // The failure is placed at the link of the name given.
  EXPECT_EQ(w.failed_len, 4u);
}

TEST(DirWalkRule, SharedDirectories) {
  struct Row {
    uid_t owner;
    mode_t mode;
    bool shared;
  };
  uid_t me = geteuid();
  uid_t other = me == 65534 ? 65533 : 65534;
  const Row rows[] = {
      {me, 0755, false}, {0, 0755, false}, {other, 0755, true},
      {me, 0775, true},  {0, 01777, true}, {me, 0757, true},
  };
  for (const Row &row : rows) {
    struct stat st = {};
    st.st_uid = row.owner;
    st.st_mode = S_IFDIR | row.mode;
    EXPECT_EQ(dir_is_shared(&st), row.shared) << row.owner << " " << std::oct << row.mode;
  }
}

}  // namespace

namespace {

// Opening a file that is not ours: the file itself, or what a final link
// leads to when the rule allows it; the descriptor is above the standard
// streams, close-on-exec, and non-blocking until the caller has looked.
TEST_F(DirWalk, OpensAFileUnderTheRule) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("src"));
  th::write_file(path("src/file"), "contents\n");
  th::make_dirs(path("pub"));
  ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  th::make_dirs(path("team"));
  ASSERT_EQ(chmod(path("team").c_str(), 0775), 0);
  th::make_dirs(path("rootonly"));
  struct Row {
    const char *what;
    const char *link;  // made to point at src/file (empty: none)
    uid_t link_owner;
    bool second_name;  // the link also has a name in rootonly
    const char *name;  // opened
    bool follow;
    int err;  // 0: opens src/file
    bool refused;
  };
  const Row rows[] = {
      {"the file itself", "", 0, false, "src/file", true, 0, false},
      {"root's link where only root writes", "rootonly/l", 0, false, "rootonly/l", true, 0, false},
      {"another user's link where only root writes", "rootonly/l", 65534, false, "rootonly/l", true,
       0, false},
      {"root's link in a sticky shared directory", "pub/l", 0, false, "pub/l", true, 0, false},
      {"another user's link in a sticky shared directory", "pub/l", 65534, false, "pub/l", true,
       EPERM, true},
      {"root's link with a second name in a sticky shared directory", "pub/l", 0, true, "pub/l",
       true, EPERM, true},
      {"root's link in a shared directory without the sticky bit", "team/l", 0, false, "team/l",
       true, EPERM, true},
      {"a link not followed when not asked", "rootonly/l", 0, false, "rootonly/l", false, ELOOP,
       false},
      {"a trailing slash on a file", "", 0, false, "src/file/", true, ENOTDIR, false},
  };
  for (const Row &row : rows) {
    th::sh("rm -f '" + path("pub") + "'/* '" + path("team") + "'/* '" + path("rootonly") + "'/*");
    if (*row.link) {
      std::string at = row.second_name ? path("rootonly/first") : path(row.link);
      ASSERT_EQ(symlink(path("src/file").c_str(), at.c_str()), 0);
      ASSERT_EQ(lchown(at.c_str(), row.link_owner, row.link_owner), 0);
      if (row.second_name) {
        ASSERT_EQ(linkat(AT_FDCWD, at.c_str(), AT_FDCWD, path(row.link).c_str(), 0), 0);
      }
    }
    // Descriptor 0 is free: a plain open would hand it out.
    int saved_stdin = dup(0);
    close(0);
    struct dirwalk w;
    int fd = dirwalk_open_file(AT_FDCWD, row.name, O_RDONLY, row.follow, &w);
    int err = errno;
    dup2(saved_stdin, 0);
    close(saved_stdin);
    if (row.err == 0) {
      ASSERT_GE(fd, 3) << row.what << ": " << strerror(err);
      EXPECT_EQ(inode_of_fd(fd), th::inode_of(path("src/file"))) << row.what;
      EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << row.what;
      EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << row.what;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << row.what;
      EXPECT_EQ(err, row.err) << row.what << ": " << strerror(err);
      EXPECT_EQ(w.refused, row.refused) << row.what;
      if (row.refused) {
        EXPECT_EQ(w.failed_len, strlen(row.name)) << row.what;
      }
    }
  }
}

// Links of the process file system stand for open files: /dev/stdin leads
// through /proc/self/fd/0 to whatever descriptor 0 is.
TEST_F(DirWalk, ProcessFileSystemLinksAreOpenedAsTheKernelFollowsThem) {
  th::write_file(path("in"), "standard input\n");
  int saved_stdin = dup(0);
  int in = open(path("in").c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  dup2(in, 0);
  close(in);
  struct dirwalk w;
  int fd = dirwalk_open_file(AT_FDCWD, "/dev/stdin", O_RDONLY, true, &w);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  ASSERT_GE(fd, 3) << strerror(errno);
  EXPECT_EQ(inode_of_fd(fd), th::inode_of(path("in")));
  close(fd);
}

// Where others may rename entries: another user's directory, sticky or not,
// and one that others may write without the sticky bit.
TEST(DirEntriesMovable, ByOwnerModeAndStickyBit) {
  struct Row {
    uid_t owner;
    mode_t mode;
    bool shared;
    bool movable;
  } rows[] = {
      {0, 0755, false, false},    {0, 0775, true, true},           {0, 0777, true, true},
      {0, 01777, true, false},    {0, 01775, true, false},         {65534, 0755, true, true},
      {65534, 01777, true, true}, {geteuid(), 0700, false, false},
  };
  for (const Row &row : rows) {
    struct stat sb = {};
    sb.st_uid = row.owner;
    sb.st_mode = S_IFDIR | row.mode;
    EXPECT_EQ(dir_is_shared(&sb), row.shared) << row.owner << " " << std::oct << row.mode;
    EXPECT_EQ(dir_entries_movable(&sb), row.movable) << row.owner << " " << std::oct << row.mode;
  }
}

}  // namespace
