// Moving through the engine: renames, moves across file systems, moves
// onto existing destinations, and moves whose copy fails half way.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backupfile.h"
#include "copy.h"
#include "harness.h"
#include "modes2_support.h"

namespace {

// The nanoseconds are not zero, so a copy that kept whole seconds only would be noticed.
const struct timespec kTime = {1200000000, 250000000};

// Runs the engine in a child process and looks at its result, its output and the files left
// behind. Tests that cross file systems need root for the mount and are skipped without it.
class Move : public th::TempDir {
 protected:
  m2::EngineRun move(const std::string &src, const std::string &dst,
                     const cp_options &x = engine_test::move_options()) {
    m2::EngineOptions eo;
    // With the test directory as working directory the names can be relative, so the expected
    // messages contain no temporary path.
    eo.child.cwd = root;
    return m2::run_copies(x, {{src, dst}}, eo);
  }
  // Mount a tmpfs at "mnt", a file system other than the test tree's.
  bool other_fs(const std::string &size = "4M") {
    if (!th::is_root()) return false;
    return th::mount_tmpfs(path("mnt"), size);
  }
};

// An unchanged inode number proves a rename: a copy would have made a new file. For the directory
// the number belongs to the directory itself, and its contents are checked through one file after
// the loop.
TEST_F(Move, WithinFileSystemRenames) {
  th::write_file(path("a"), "a-data", 0640);
  th::make_dirs(path("d/sub"));
  th::write_file(path("d/sub/f"), "f");
  struct Row {
    const char *src, *dst, *out;
  } rows[] = {
      {"a", "b", "'a' -> 'b'\n"},
      // A directory is announced only once it has been moved.
      {"d", "e", "'d' -> 'e'\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.src);
    // Has to be read before the move, while the source name still exists.
    ino_t ino = th::inode_of(path(row.src));
    cp_options x = engine_test::move_options();
    x.verbose = true;
    m2::EngineRun r = move(row.src, row.dst, x);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_TRUE(r.calls[0].rename_succeeded);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(r.child.out, row.out);
    EXPECT_FALSE(th::exists(path(row.src)));
    EXPECT_EQ(th::inode_of(path(row.dst)), ino);
  }
  EXPECT_EQ(th::read_file(path("b")), "a-data");
  EXPECT_EQ(th::read_file(path("e/sub/f")), "f");
}

// When a rename is not possible the engine copies, with all attributes and types: owner, times, a
// hard link pair, a symbolic link and a FIFO. The result says ok but not rename_succeeded, which
// tells the caller that the source is still there to be removed.
TEST_F(Move, AcrossFileSystemsCopiesAndKeepsTheSource) {
  if (!other_fs()) GTEST_SKIP() << "needs root and a tmpfs";
  th::write_file(path("file"), "file-data", 0640);
  ASSERT_EQ(lchown(path("file").c_str(), 1234, 5678), 0);
  th::set_times(path("file"), kTime, kTime);
  th::make_dirs(path("tree/sub"), 0750);
  th::write_file(path("tree/sub/f"), "f", 0600);
  ASSERT_EQ(link(path("tree/sub/f").c_str(), path("tree/g").c_str()), 0);
  ASSERT_EQ(symlink("sub/f", path("tree/l").c_str()), 0);
  ASSERT_EQ(mkfifo(path("tree/p").c_str(), 0640), 0);
  // Comes after the last entry is created in the directory, because creating one would set its
  // modification time again.
  th::set_times(path("tree/sub"), kTime, kTime);

  struct Row {
    const char *src;
  } rows[] = {{"file"}, {"tree"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.src);
    // Serves twice: the source must still match it afterwards, and so must the copy.
    std::string before = m2::snapshot(path(row.src));
    std::string dst = std::string("mnt/") + row.src;
    m2::EngineRun r = move(row.src, dst);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    // Copied, not renamed: removing the source is the caller's business.
    EXPECT_FALSE(r.calls[0].rename_succeeded);
    EXPECT_FALSE(r.calls[0].copy_into_self);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(m2::snapshot(path(row.src)), before);
    EXPECT_EQ(m2::snapshot(path(dst)), before);
  }
  EXPECT_EQ(th::owner_of(path("mnt/file")), 1234u);
  EXPECT_EQ(th::mtime_of(path("mnt/file")).tv_nsec, kTime.tv_nsec);
  EXPECT_EQ(th::mtime_of(path("mnt/tree/sub")).tv_sec, kTime.tv_sec);
  // The two names must share one inode in the copy too, so the engine has to remember links while
  // it walks the tree.
  EXPECT_EQ(th::inode_of(path("mnt/tree/g")), th::inode_of(path("mnt/tree/sub/f")));
}

// Old and new file differ in contents and in mode, so the checks can tell which of them ended up
// under which name. The backup must keep both properties of the old file.
TEST_F(Move, OntoExistingDestination) {
  struct Row {
    backup_type backup;
    bool cross_device;
    std::string backup_name;  // "" when none is kept
  } rows[] = {
      {no_backups, false, ""}, {simple_backups, false, "b~"}, {numbered_backups, false, "b.~1~"},
      {no_backups, true, ""},  {simple_backups, true, "b~"},  {numbered_backups, true, "b.~1~"},
  };
  // One mount serves all rows. Without it the rows within one file system still run.
  bool have_other_fs = other_fs();
  for (const Row &row : rows) {
    if (row.cross_device && !have_other_fs) continue;
    std::string dir = row.cross_device ? "mnt/" : "";
    SCOPED_TRACE(dir + (row.backup_name.empty() ? "no backup" : row.backup_name));
    th::write_file(path("a"), "new", 0600);
    th::write_file(path(dir + "b"), "old", 0644);

    cp_options x = engine_test::move_options();
    x.backup_type = row.backup;
    x.verbose = true;
    m2::EngineRun r = move("a", dir + "b", x);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.calls[0].rename_succeeded, !row.cross_device);
    EXPECT_EQ(r.child.err, "");
    // Builds the one line expected, for example 'a' -> 'mnt/b' (backup: 'mnt/b.~1~') for a
    // numbered backup on the other file system.
    std::string out = "'a' -> '" + dir + "b'";
    if (!row.backup_name.empty()) out += " (backup: '" + dir + row.backup_name + "')";
    EXPECT_EQ(r.child.out, out + "\n");
    EXPECT_EQ(th::read_file(path(dir + "b")), "new");
    EXPECT_EQ(th::mode_of(path(dir + "b")), 0600u);
    if (!row.backup_name.empty()) {
      EXPECT_EQ(th::read_file(path(dir + row.backup_name)), "old");
      EXPECT_EQ(th::mode_of(path(dir + row.backup_name)), 0644u);
    }
    // Only a rename takes the source name away; after a copy it is still there.
    EXPECT_EQ(th::exists(path("a")), row.cross_device);
    // Removes the destination together with its backups, so no backup of one row is found by the
    // next. The b* stands outside the quotes so that the shell expands it.
    th::sh("rm -f '" + path("a") + "' '" + path(dir) + "'b*");
  }
}

// The simple backup of b would be named b~, which is the source, and making it would overwrite the
// data to be moved. Moving a directory into itself comes back with ok true and copy_into_self set,
// so a caller that looks at ok alone would take it for a success.
TEST_F(Move, RefusalsLeaveBothNamesAlone) {
  th::write_file(path("b"), "b");
  th::write_file(path("b~"), "b-backup");
  th::make_dirs(path("d/sub"));
  th::write_file(path("d/f"), "f");
  struct Row {
    const char *what;
    const char *src, *dst;
    backup_type backup;
    bool ok;
    bool copy_into_self;
    std::string err;
  } rows[] = {
      {"backup would be the source", "b~", "b", simple_backups, false, false,
       "plaze: backing up 'b' would destroy source;  'b~' not moved\n"},
      {"into a subdirectory of itself", "d", "d/sub/d2", no_backups, true, true,
       "plaze: cannot move 'd' to a subdirectory of itself, 'd/sub/d2'\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Covers the whole test directory, so stray files such as a half-made destination or backup
    // would show up as well.
    std::string before = m2::snapshot(root);
    cp_options x = engine_test::move_options();
    x.backup_type = row.backup;
    m2::EngineRun r = move(row.src, row.dst, x);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].ok, row.ok);
    EXPECT_EQ(r.calls[0].copy_into_self, row.copy_into_self);
    EXPECT_FALSE(r.calls[0].rename_succeeded);
    EXPECT_EQ(r.child.err, row.err);
    EXPECT_EQ(m2::snapshot(root), before);
  }
}

// Two names of one file: the move removes the source name and keeps the
// destination, so the data stays reachable.
TEST_F(Move, HardLinkOntoItsTwinRemovesTheSourceName) {
  th::write_file(path("a"), "shared");
  ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
  ino_t ino = th::inode_of(path("a"));
  cp_options x = engine_test::move_options();
  x.verbose = true;
  m2::EngineRun r = move("a", "b", x);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_TRUE(r.calls[0].ok);
  EXPECT_TRUE(r.calls[0].rename_succeeded);
  EXPECT_EQ(r.child.err, "");
  EXPECT_EQ(r.child.out, "removed 'a'\n");
  EXPECT_FALSE(th::exists(path("a")));
  EXPECT_EQ(th::read_file(path("b")), "shared");
  EXPECT_EQ(th::inode_of(path("b")), ino);
}

// Before copying to another file system the engine removes the old target, and a directory that is
// not empty cannot be removed. The move stops there, before anything is copied, so both trees must
// be unchanged.
TEST_F(Move, NonEmptyDirectoryOnOtherFileSystemIsNotReplaced) {
  if (!other_fs()) GTEST_SKIP() << "needs root and a tmpfs";
  th::make_dirs(path("d"));
  th::write_file(path("d/f"), "f");
  th::make_dirs(path("mnt/d"));
  th::write_file(path("mnt/d/keep"), "keep");
  std::string src_before = m2::snapshot(path("d"));
  std::string dst_before = m2::snapshot(path("mnt/d"));
  m2::EngineRun r = move("d", "mnt/d");
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_FALSE(r.calls[0].ok);
  EXPECT_EQ(r.child.err,
            "plaze: inter-device move failed: 'd' to 'mnt/d'; unable to remove target: "
            "Directory not empty\n");
  EXPECT_EQ(m2::snapshot(path("d")), src_before);
  EXPECT_EQ(m2::snapshot(path("mnt/d")), dst_before);
}

// A file system too small for the copy: the move fails, the source keeps
// every byte, and a replaced destination comes back from its backup.
TEST_F(Move, FullFileSystemNeverLosesTheSource) {
  if (!other_fs("64k")) GTEST_SKIP() << "needs root and a tmpfs";
  std::string big(1 << 20, '\0');
  // Gives data without zero blocks, which therefore cannot be stored as holes and must take up
  // space. The period of 23 divides no power of two, so neighbouring blocks differ and a misplaced
  // one would be noticed.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 23);
  th::write_file(path("big"), big, 0640);
  th::make_dirs(path("tree"));
  th::write_file(path("tree/big"), big, 0640);

  struct Row {
    const char *what;
    const char *src, *dst;
    const char *old_dst;  // contents of an existing destination, or null
    backup_type backup;
    std::string out, err;
  } rows[] = {
      {"new destination", "big", "mnt/big", nullptr, no_backups, "'big' -> 'mnt/big'\n",
       "plaze: error writing 'mnt/big': No space left on device\n"},
      {"backed-up destination", "big", "mnt/old", "old", simple_backups,
       "'big' -> 'mnt/old' (backup: 'mnt/old~')\n'mnt/old~' -> 'mnt/old' (unbackup)\n",
       "plaze: error writing 'mnt/old': No space left on device\n"},
      {"directory", "tree", "mnt/tree", nullptr, no_backups,
       "'tree' -> 'mnt/tree'\n'tree/big' -> 'mnt/tree/big'\n",
       "plaze: error writing 'mnt/tree/big': No space left on device\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Three bytes fit into the small file system; only the copy of 1 MiB runs out of space.
    if (row.old_dst) th::write_file(path(row.dst), row.old_dst);
    std::string before = m2::snapshot(path(row.src));
    cp_options x = engine_test::move_options();
    x.backup_type = row.backup;
    x.verbose = true;
    m2::EngineRun r = move(row.src, row.dst, x);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_FALSE(r.calls[0].ok);
    EXPECT_FALSE(r.calls[0].rename_succeeded);
    EXPECT_EQ(r.child.err, row.err);
    // With a backup there are two lines: the first announces the move, the second that the backup
    // was renamed back after the failure.
    EXPECT_EQ(r.child.out, row.out);
    EXPECT_EQ(m2::snapshot(path(row.src)), before);
    if (row.old_dst) {
      EXPECT_EQ(th::read_file(path(row.dst)), row.old_dst);
      // The backup must have been moved back and not copied, so its name is gone.
      EXPECT_FALSE(th::exists(path(std::string(row.dst) + "~")));
    }
    // Empties the mount and so gives the next row its space back; the mount itself stays.
    th::sh("rm -rf '" + path("mnt") + "'/*");
  }
}

}  // namespace
