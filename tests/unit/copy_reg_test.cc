// Copying one regular file to a name: holes, the guards against a changing
// file system, and the failures a user meets.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "copy-reg.h"
#include "copy.h"
#include "data_support.h"
#include "engine_support.h"
#include "error.h"
#include "harness.h"
#include "stage.h"

namespace {

using engine_test::live_options;

const off_t KiB = 1024;
const off_t MiB = 1024 * KiB;

// Bytes that no zero test mistakes for a hole, different at every offset.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned v = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    v = v * 1103515245u + 12345u;
    s[i] = static_cast<char>((v >> 16) | 1);
  }
  return s;
}

class CopyRegTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    set_program_name("plaze");
    // The program runs with umask 0; creation modes are then exact.
    old_umask_ = umask(0);
  }
  void TearDown() override {
    umask(old_umask_);
    th::TempDir::TearDown();
  }

  // copy_reg of SRC to DST with the source's current status; *NEW_DST in and out.
  bool copy(const std::string &src, const std::string &dst, const struct cp_options &x,
            bool *new_dst, mode_t dst_mode = 0600, mode_t omitted = 0) {
    struct stat sb;
    EXPECT_EQ(stat(src.c_str(), &sb), 0) << src;
    return copy_reg(src.c_str(), dst.c_str(), &x, dst_mode, omitted, new_dst, &sb);
  }

  bool copy_new(const std::string &src, const std::string &dst, std::string *err,
                const struct cp_options &x = live_options()) {
    bool new_dst = true;
    testing::internal::CaptureStderr();
    bool ok = copy(src, dst, x, &new_dst);
    *err = testing::internal::GetCapturedStderr();
    return ok;
  }

  mode_t old_umask_ = 022;
};

struct HoleLayout {
  const char *what;
  off_t size;
  std::vector<std::pair<off_t, off_t>> data;  // offset, length
};

const HoleLayout hole_layouts[] = {
    {"large hole in the middle", 16 * MiB, {{0, 1 * MiB}, {15 * MiB, 1 * MiB}}},
    {"hole at the end", 8 * MiB, {{0, 1 * MiB}}},
    {"hole at the start", 4 * MiB + 100, {{4 * MiB, 100}}},
    // Data in whole 64 KiB blocks: without an extent map (tmpfs) holes are
    // found one transfer block at a time.
    {"many holes",
     4 * MiB,
     {{0, 64 * KiB}, {1 * MiB, 64 * KiB}, {2 * MiB, 128 * KiB}, {3 * MiB + 64 * KiB, 64 * KiB}}},
};

class CopyRegHolesTest : public CopyRegTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The directory the copies are made in: the test tree's own file system, or
  // a tmpfs (which has no extent map, so the zero test finds the holes).
  std::string place() {
    if (!GetParam()) return path();
    std::string dir = path("tmpfs");
    if (!th::mount_tmpfs(dir, "64M")) return "";
    return dir;
  }
};

TEST_P(CopyRegHolesTest, KeepsHolesLengthAndContents) {
  std::string dir = place();
  if (dir.empty()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  for (const HoleLayout &l : hole_layouts) {
    std::string src = dir + "/src", dst = dir + "/dst";
    std::vector<std::pair<off_t, std::string>> chunks;
    unsigned seed = 1;
    for (auto &d : l.data) chunks.push_back({d.first, pattern(d.second, seed++)});
    th::write_sparse(src, l.size, chunks);
    ASSERT_LT(th::blocks_of(src), l.size / 512) << l.what << ": the source is not sparse";

    std::string err;
    EXPECT_TRUE(copy_new(src, dst, &err)) << l.what;
    EXPECT_EQ(err, "") << l.what;
    EXPECT_EQ(th::lstat_of(dst).st_size, l.size) << l.what;
    EXPECT_TRUE(th::same_bytes(th::read_file(dst), th::read_file(src))) << l.what;
    EXPECT_LE(th::blocks_of(dst), th::blocks_of(src)) << l.what;
    EXPECT_EQ(th::mode_of(dst), 0600u) << l.what;
    unlink(src.c_str());
    unlink(dst.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, CopyRegHolesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                           return std::string(p.param ? "tmpfs" : "work_dir");
                         });

TEST_F(CopyRegTest, CopiesAFullyWrittenFileExactly) {
  // Sizes around the buffer and small-file boundaries.
  for (size_t size : {size_t(0), size_t(1), size_t(100), size_t(65535), size_t(65536),
                      size_t(65537), size_t(3 * MiB + 17)}) {
    std::string src = path("src"), dst = path("dst");
    std::string contents = pattern(size, static_cast<unsigned>(size));
    th::write_file(src, contents);
    std::string err;
    EXPECT_TRUE(copy_new(src, dst, &err)) << size;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(th::same_bytes(th::read_file(dst), contents)) << size;
    EXPECT_EQ(th::mode_of(dst), 0600u);
    unlink(dst.c_str());
  }
}

TEST_F(CopyRegTest, ANonRegularDestinationGetsEveryByte) {
  // A sparse source copied into a FIFO: no seeking, every zero is written.
  std::string src = path("src"), fifo = path("fifo");
  th::write_sparse(src, 2 * MiB, {{0, pattern(4096, 1)}, {1 * MiB, pattern(4096, 2)}});
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    int fd = open(fifo.c_str(), O_RDONLY);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) received.append(buf, n);
    close(fd);
  });
  bool new_dst = false;
  testing::internal::CaptureStderr();
  struct cp_options x = live_options();
  x.set_mode = false;  // a FIFO's mode is not the copy's business here
  bool ok = copy(src, fifo, x, &new_dst);
  std::string err = testing::internal::GetCapturedStderr();
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(new_dst);
  EXPECT_TRUE(th::same_bytes(received, th::read_file(src)));
}

TEST_F(CopyRegTest, OverwritesAnExistingDestinationInPlace) {
  std::string src = path("src"), dst = path("dst");
  th::write_file(src, "new");
  th::write_file(dst, "much longer old contents", 0644);
  ino_t ino = th::inode_of(dst);
  bool new_dst = false;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(copy(src, dst, live_options(), &new_dst));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(new_dst);
  EXPECT_EQ(th::read_file(dst), "new");
  EXPECT_EQ(th::inode_of(dst), ino);
  EXPECT_EQ(th::mode_of(dst), 0600u);
}

TEST_F(CopyRegTest, CreatesAPresumedDestinationThatHasVanished) {
  std::string src = path("src"), dst = path("dst");
  th::write_file(src, "data");
  struct cp_options x = live_options();
  x.set_mode = false;
  bool new_dst = false;
  testing::internal::CaptureStderr();
  // Nothing is withheld from a destination that was presumed to exist.
  EXPECT_TRUE(copy(src, dst, x, &new_dst, 0640, 0077));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(new_dst);
  EXPECT_EQ(th::read_file(dst), "data");
  EXPECT_EQ(th::mode_of(dst), 0640u);
}

TEST_F(CopyRegTest, PermissionsByOption) {
  struct Row {
    const char *what;
    bool set_mode;
    mode_t mode;
    mode_t dst_mode;
    mode_t omitted;
    mode_t expected;
  } rows[] = {
      {"set_mode wins over withheld bits", true, 0600, 0755, 0077, 0600},
      {"set_mode with special bits", true, 04711, 0700, 0, 04711},
      {"withheld bits are put back", false, 0, 0755, 0077, 0755},
      {"nothing withheld", false, 0, 0640, 0, 0640},
  };
  for (const Row &r : rows) {
    std::string src = path("src"), dst = path("dst");
    th::write_file(src, "x");
    struct cp_options x = live_options();
    x.set_mode = r.set_mode;
    x.mode = r.mode;
    bool new_dst = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(copy(src, dst, x, &new_dst, r.dst_mode, r.omitted)) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.what;
    EXPECT_EQ(th::mode_of(dst), r.expected) << r.what;
    unlink(dst.c_str());
  }
}

TEST_F(CopyRegTest, PreservesTimesToTheNanosecond) {
  std::string src = path("src"), dst = path("dst");
  th::write_file(src, "timed");
  struct timespec atime = {1000000000, 123456789}, mtime = {1200000000, 987654321};
  th::set_times(src, atime, mtime);
  struct cp_options x = live_options();
  x.preserve_timestamps = true;
  std::string err;
  EXPECT_TRUE(copy_new(src, dst, &err, x));
  EXPECT_EQ(err, "");
  EXPECT_EQ(th::atime_of(dst).tv_sec, atime.tv_sec);
  EXPECT_EQ(th::atime_of(dst).tv_nsec, atime.tv_nsec);
  EXPECT_EQ(th::mtime_of(dst).tv_sec, mtime.tv_sec);
  EXPECT_EQ(th::mtime_of(dst).tv_nsec, mtime.tv_nsec);
}

TEST_F(CopyRegTest, DanglingDestinationSymlink) {
  std::string src = path("src"), link = path("link"), target = path("target");
  th::write_file(src, "through");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  std::string err;
  EXPECT_FALSE(copy_new(src, link, &err));
  EXPECT_EQ(err, "plaze: not writing through dangling symlink '" + link + "'\n");
  EXPECT_FALSE(th::exists(target));

  struct cp_options x = live_options();
  x.open_dangling_dest_symlink = true;
  EXPECT_TRUE(copy_new(src, link, &err, x));
  EXPECT_EQ(err, "");
  EXPECT_EQ(th::read_file(target), "through");
  EXPECT_EQ(th::type_of(link), static_cast<mode_t>(S_IFLNK));
}

TEST_F(CopyRegTest, CloneByPolicy) {
  std::string src = path("src");
  th::write_file(src, pattern(100000, 3));
  {
    int in = open(src.c_str(), O_RDONLY);
    int out = open(path("probe").c_str(), O_WRONLY | O_CREAT, 0600);
    bool can_clone = clone_file(out, in) == 0;
    close(in);
    close(out);
    if (can_clone) GTEST_SKIP() << "the file system under " << root << " can clone files";
  }
  std::string err;
  struct cp_options x = live_options();
  x.reflink_mode = REFLINK_AUTO;
  EXPECT_TRUE(copy_new(src, path("auto"), &err, x));
  EXPECT_EQ(err, "");
  EXPECT_TRUE(th::same_bytes(th::read_file(path("auto")), th::read_file(src)));

  x.reflink_mode = REFLINK_ALWAYS;
  EXPECT_FALSE(copy_new(src, path("always"), &err, x));
  EXPECT_EQ(err, "plaze: failed to clone '" + path("always") + "' from '" + src +
                     "': Operation not supported\n");
  EXPECT_EQ(th::lstat_of(path("always")).st_size, 0);
}

// A staged copy: the data goes to a private file inside a private directory
// in the destination's directory, which stays open in the record; the
// destination is untouched until the switch, and a failed copy leaves
// nothing behind.
TEST_F(CopyRegTest, StagedCopyLeavesTheDestinationAloneUntilTheSwitch) {
  std::string src = path("src"), dst = path("dst"), full = path("tmpfs");
  th::write_file(src, pattern(200000, 7));
  th::write_file(dst, "old\n", 0644);
  ino_t old_ino = th::inode_of(dst);
  struct cp_options x = live_options();
  struct stat sb;
  ASSERT_EQ(stat(src.c_str(), &sb), 0);

  staged_file s;
  ASSERT_TRUE(stage_resolve(&s, dst.c_str()));
  bool new_dst = true;
  ASSERT_TRUE(copy_reg_staged(src.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &sb, &s));
  ASSERT_GE(stage_fd(&s), 3);
  struct stat st;
  ASSERT_EQ(fstat(stage_fd(&s), &st), 0);
  dev_t dev;
  ino_t ino;
  stage_identity(&s, &dev, &ino);
  // The identity is not looked up for a staged file (0) unless the copy
  // needed its status.
  if (ino != 0) {
    EXPECT_EQ(st.st_ino, ino);
  }
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(th::read_file(dst), "old\n");
  EXPECT_EQ(th::inode_of(dst), old_ino);
  // One private directory beside the destination, open to nobody else,
  // holding the staged file.
  std::vector<std::string> names = th::list_dir(root);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].rfind(".plaze-stage-", 0), 0u) << names[0];
  EXPECT_EQ(th::type_of(path(names[0])), (mode_t)S_IFDIR);
  EXPECT_EQ(th::mode_of(path(names[0])), 0700u);
  std::vector<std::string> inside = th::list_dir(path(names[0]));
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(th::inode_of(path(names[0] + "/" + inside[0])), st.st_ino);

  ASSERT_TRUE(stage_commit(&s));
  EXPECT_EQ(th::read_file(dst), pattern(200000, 7));
  EXPECT_EQ(th::inode_of(dst), st.st_ino);
  EXPECT_EQ(th::list_dir(path(names[0])), std::vector<std::string>{});
  stage_release(&s);
  stage_finish();
  EXPECT_EQ(th::list_dir(root), (std::vector<std::string>{"dst", "src"}));

  // A destination that fills up: nothing is staged, nothing left open.
  if (th::mount_tmpfs(full, "1M")) {
    th::write_file(src, pattern(3 * MiB / 2, 8));
    ASSERT_EQ(stat(src.c_str(), &sb), 0);
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    staged_file t;
    std::string d = full + "/dst";
    ASSERT_TRUE(stage_resolve(&t, d.c_str()));
    testing::internal::CaptureStderr();
    new_dst = true;
    EXPECT_FALSE(copy_reg_staged(src.c_str(), d.c_str(), &x, 0600, 0, &new_dst, &sb, &t));
    testing::internal::GetCapturedStderr();
    stage_discard(&t);
    EXPECT_EQ(stage_fd(&t), -1);
    stage_release(&t);
    stage_finish();
    EXPECT_EQ(th::list_dir(full), std::vector<std::string>{});
    // The next descriptor handed out is the lowest free one again.
    int next = dup(0);
    EXPECT_EQ(next, probe);
    close(next);
  }
}

TEST_F(CopyRegTest, SkipsASourceReplacedSinceItWasExamined) {
  std::string src = path("src"), other = path("other"), dst = path("dst");
  th::write_file(src, "one");
  th::write_file(other, "two");
  struct stat examined;
  ASSERT_EQ(stat(other.c_str(), &examined), 0);
  bool new_dst = true;
  struct cp_options x = live_options();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(copy_reg(src.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &examined));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "plaze: skipping file '" + src + "', as it was replaced while being copied\n");
  EXPECT_FALSE(th::exists(dst));
}

TEST_F(CopyRegTest, NeverHandsOutAStandardDescriptor) {
  // With 0, 1 and 2 closed, both files must still get descriptors from 3 up:
  // the copy's data must not land on what later becomes standard output.
  std::string src = path("src"), dst = path("dst");
  th::write_file(src, "safe");
  th::RunResult r = th::run_in_child([&] {
    close(0);
    close(1);
    close(2);
    struct stat sb;
    stat(src.c_str(), &sb);
    struct cp_options x = live_options();
    bool new_dst = true;
    bool ok = copy_reg(src.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &sb);
    // Nothing may have been left open on the low descriptors.
    bool low_free = fcntl(0, F_GETFD) < 0 && fcntl(1, F_GETFD) < 0 && fcntl(2, F_GETFD) < 0;
    return ok && low_free ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(th::read_file(dst), "safe");
}

TEST_F(CopyRegTest, OpenSaferMovesLowDescriptorsUpAndKeepsErrno) {
  std::string name = path("f");
  th::write_file(name, "abc");
  th::RunResult r = th::run_in_child([&] {
    close(0);
    // Descriptor 0 is free: open(2) would hand it out.
    int fd = open_safer(name.c_str(), O_RDONLY | O_CLOEXEC);
    char c[4] = {};
    if (fd <= 2 || fcntl(0, F_GETFD) >= 0 || fcntl(fd, F_GETFD) != FD_CLOEXEC) return 1;
    if (read(fd, c, 3) != 3 || strcmp(c, "abc") != 0) return 2;
    int made = open_safer((name + "-new").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    // Close-on-exec whether asked or not: no descriptor leaks into a child.
    if (made <= 2 || fcntl(0, F_GETFD) >= 0 || fcntl(made, F_GETFD) != FD_CLOEXEC) return 3;
    if (open_safer(path("missing").c_str(), O_RDONLY) != -1 || errno != ENOENT) return 4;
    // The hint for a stream is only advice: it neither fails nor disturbs the stream.
    FILE *fp = fdopen(fd, "r");
    fadvise(fp, FADVISE_SEQUENTIAL);
    fadvise(nullptr, FADVISE_SEQUENTIAL);
    return fclose(fp) == 0 && close(made) == 0 ? 0 : 5;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(th::mode_of(name + "-new"), 0640u);
}

TEST_F(CopyRegTest, ReportsOpenAndCreateFailures) {
  TH_REQUIRE_ROOT();
  std::string readable = path("readable"), secret = path("secret");
  th::write_file(readable, "r", 0644);
  th::write_file(secret, "s", 0600);    // root's: an unprivileged reader is refused
  th::make_dirs(path("locked"), 0755);  // root's: an unprivileged writer is refused

  struct Row {
    const char *what;
    bool unprivileged;
    std::string src, dst;
    std::string message;
  } rows[] = {
      {"missing source", false, path("missing"), path("d1"),
       "plaze: cannot open '" + path("missing") + "' for reading: No such file or directory\n"},
      {"unreadable source", true, secret, path("d2"),
       "plaze: cannot open '" + secret + "' for reading: Permission denied\n"},
      {"unwritable directory", true, readable, path("locked/d3"),
       "plaze: cannot create regular file '" + path("locked/d3") + "': Permission denied\n"},
      {"name ending in a slash", false, readable, path("d4/"),
       "plaze: cannot create regular file '" + path("d4/") + "': Not a directory\n"},
      {"missing directory", false, readable, path("nodir/d5"),
       "plaze: cannot create regular file '" + path("nodir/d5") + "': No such file or directory\n"},
  };
  for (const Row &r : rows) {
    struct stat sb;
    if (stat(r.src.c_str(), &sb) != 0) {
      ASSERT_EQ(stat(readable.c_str(), &sb), 0);
    }
    th::RunResult c = th::run_in_child(
        [&] {
          struct cp_options x = live_options();
          x.chown_privileges = x.owner_privileges = geteuid() == 0;
          bool new_dst = true;
          return copy_reg(r.src.c_str(), r.dst.c_str(), &x, 0600, 0, &new_dst, &sb) ? 0 : 1;
        },
        {.unprivileged = r.unprivileged});
    EXPECT_EQ(c.status, 1) << r.what;
    EXPECT_EQ(c.err, r.message) << r.what;
    EXPECT_EQ(c.out, "") << r.what;
  }
  EXPECT_FALSE(th::exists(path("locked/d3")));
}

// Large sources go through the kernel's own copy where the file system
// allows it, and through the buffer where it does not (another file system:
// the kernel refuses), with the same result: every byte, zeros written and
// not turned into holes, since the source has none.
TEST_F(CopyRegTest, LargeFilesKeepEveryByteWhicheverWayTheyMove) {
  std::string contents = pattern(9 * MiB + 17, 3);
  contents.replace(3 * MiB, 2 * MiB, std::string(2 * MiB, '\0'));
  struct Row {
    const char *what;
    std::string src_dir, dst_dir;
  };
  std::vector<Row> rows = {{"same file system", path("a"), path("b")}};
  if (th::mount_tmpfs(path("t"), "64M")) {
    rows.push_back({"tmpfs", path("t/a"), path("t/b")});
    rows.push_back({"across file systems", path("a"), path("t/c")});
  }
  for (const Row &row : rows) {
    th::make_dirs(row.src_dir);
    th::make_dirs(row.dst_dir);
    std::string src = row.src_dir + "/src", dst = row.dst_dir + "/dst";
    th::write_file(src, contents);
    std::string err;
    EXPECT_TRUE(copy_new(src, dst, &err)) << row.what;
    EXPECT_EQ(err, "") << row.what;
    EXPECT_TRUE(th::same_bytes(th::read_file(dst), contents)) << row.what;
    EXPECT_GE(th::blocks_of(dst), (blkcnt_t)(contents.size() / 512)) << row.what;
    EXPECT_EQ(th::mode_of(dst), 0600u) << row.what;
  }
}

// A file system that fills up during the kernel's copy: the buffer transfer
// takes over and reports the failure as for any other copy.
TEST_F(CopyRegTest, ReportsAFullFileSystemDuringALargeCopy) {
  std::string dir = path("small");
  if (!th::mount_tmpfs(dir, "12M")) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  std::string src = dir + "/src", dst = dir + "/dst";
  th::write_file(src, pattern(9 * MiB, 5));
  std::string err;
  EXPECT_FALSE(copy_new(src, dst, &err));
  EXPECT_EQ(err, "plaze: error writing '" + dst + "': No space left on device\n");
  // What was copied is the source's beginning.
  std::string got = th::read_file(dst);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 9 * MiB);
  EXPECT_TRUE(th::same_bytes(got, pattern(9 * MiB, 5).substr(0, got.size())));
}

TEST_F(CopyRegTest, ReportsAFullFileSystem) {
  std::string dir = path("small");
  if (!th::mount_tmpfs(dir, "1M")) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  std::string src = path("src"), dst = dir + "/dst";
  th::write_file(src, pattern(2 * MiB, 7));
  std::string err;
  EXPECT_FALSE(copy_new(src, dst, &err));
  EXPECT_EQ(err, "plaze: error writing '" + dst + "': No space left on device\n");
  // The partial destination is left for the caller to deal with.
  EXPECT_TRUE(th::exists(dst));
}

TEST_F(CopyRegTest, UnlinksAnUnopenableDestinationWhenAsked) {
  TH_REQUIRE_ROOT();
  std::string src = path("src"), dst = path("dst");
  th::write_file(src, "fresh", 0644);
  th::write_file(dst, "old", 0444);
  th::chown_tree(path());
  th::RunResult c = th::run_in_child(
      [&] {
        struct stat sb;
        stat(src.c_str(), &sb);
        struct cp_options x = live_options();
        x.chown_privileges = x.owner_privileges = false;
        x.unlink_dest_after_failed_open = true;
        x.verbose = true;
        bool new_dst = false;
        bool ok = copy_reg(src.c_str(), dst.c_str(), &x, 0600, 0, &new_dst, &sb);
        return ok && new_dst ? 0 : 1;
      },
      {.unprivileged = true});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err, "");
  EXPECT_EQ(c.out, "removed '" + dst + "'\n");
  EXPECT_EQ(th::read_file(dst), "fresh");
  EXPECT_EQ(th::mode_of(dst), 0600u);
}

}  // namespace
