// Clones on file systems that share blocks between files (Btrfs, XFS with
// reflinks), each on a loop-mounted image made and removed by the test: a
// clone install is the source's bytes in the source's blocks, yet a later
// write to the source leaves it alone; compare mode knows a clone without
// reading it; --reflink=always fails where no clone can be made.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "fs-layer.h"
#include "harness.h"
#include "i18n_support.h"

namespace {

// A file system of TYPE on an image in the test's tree, mounted at mnt.
class LoopFs : public th::TempDir {
 protected:
  void TearDown() override {
    if (mounted_) umount2(mnt.c_str(), MNT_DETACH);
    th::TempDir::TearDown();
  }

  // Makes and mounts the file system; false (with the reason in *WHY) when
  // the machine cannot: no root, no mkfs program, no loop device.
  bool mount_image(const std::string &type, std::string *why) {
    if (!th::is_root()) return *why = "needs root for a loop mount", false;
    struct Maker {
      const char *program, *args;
      off_t size;
    };
    static const std::map<std::string, Maker> makers = {
        {"btrfs", {"mkfs.btrfs", "-q -f", 256 << 20}},
        {"xfs", {"mkfs.xfs", "-q -f -m reflink=1", 320 << 20}},
        {"ext4", {"mkfs.ext4", "-q -F", 64 << 20}},
    };
    const Maker &m = makers.at(type);
    if (th::sh(std::string("command -v ") + m.program + " >/dev/null", true).status != 0)
      return *why = std::string(m.program) + " is not installed", false;
    std::string img = path(type + ".img");
    mnt = path("mnt");
    if (truncate_file(img, m.size) != 0) return *why = "cannot make the image", false;
    th::RunResult r =
        th::sh(std::string(m.program) + " " + m.args + " '" + img + "' >/dev/null 2>&1", true);
    if (r.status != 0) return *why = std::string(m.program) + " failed", false;
    th::make_dirs(mnt);
    r = th::sh("mount -o loop '" + img + "' '" + mnt + "' 2>&1", true);
    if (r.status != 0) return *why = "loop mount failed: " + r.out, false;
    mounted_ = true;
    return true;
  }

  static int truncate_file(const std::string &name, off_t size) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int r = ftruncate(fd, size);
    close(fd);
    return r;
  }

  std::string in_mnt(const std::string &rel) const { return mnt + "/" + rel; }

  std::string mnt;

 private:
  bool mounted_ = false;
};

#define MOUNT_OR_SKIP(type)                                              \
  do {                                                                   \
    std::string why_;                                                    \
    if (!mount_image(type, &why_)) GTEST_SKIP() << type << ": " << why_; \
  } while (0)

// Bytes that differ from block to block, so that a misplaced block shows.
std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned v = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i++) {
    v = v * 1103515245u + 12345u;
    s[i] = static_cast<char>(v >> 16);
  }
  return s;
}

// The extent map of NAME, all of it.
std::vector<fs_extent> extents_of(const std::string &name) {
  std::vector<fs_extent> all;
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << name;
  if (fd < 0) return all;
  uint64_t start = 0;
  for (;;) {
    fs_extent batch[32];
    int n = fs_extent_map(fd, start, true, batch, 32);
    EXPECT_GE(n, 0) << name << ": " << strerror(errno);
    if (n <= 0) break;
    all.insert(all.end(), batch, batch + n);
    if (batch[n - 1].flags & FS_EXTENT_LAST) break;
    start = batch[n - 1].logical + batch[n - 1].length;
  }
  close(fd);
  return all;
}

// Whether every extent of A is shared and lies where B's does.
bool same_shared_blocks(const std::string &a, const std::string &b) {
  std::vector<fs_extent> ea = extents_of(a), eb = extents_of(b);
  if (ea.empty() || ea.size() != eb.size()) return false;
  for (size_t i = 0; i < ea.size(); i++)
    if (!(ea[i].flags & FS_EXTENT_SHARED) || ea[i].logical != eb[i].logical ||
        ea[i].physical != eb[i].physical || ea[i].length != eb[i].length)
      return false;
  return true;
}

void overwrite_at(const std::string &name, off_t pos, const std::string &bytes) {
  int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), pos), (ssize_t)bytes.size());
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
}

// The reads of NAME's data in an strace listing: read and pread64 calls on
// any descriptor that an open of a name ending in "/NAME" or "NAME" gave,
// while it was open.
int data_reads_of(const std::string &trace, const std::string &base) {
  std::regex open_re("open(at)?\\(.*\"(.*/)?" + base + "\".*\\) = ([0-9]+)$");
  std::regex read_re("\\b(read|pread64)\\(([0-9]+),");
  std::regex close_re("\\bclose\\(([0-9]+)\\)");
  std::set<std::string> open_fds;
  int reads = 0;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, open_re))
      open_fds.insert(m[3]);
    else if (std::regex_search(line, m, read_re) && open_fds.count(m[2]))
      reads++;
    else if (std::regex_search(line, m, close_re))
      open_fds.erase(m[1]);
  }
  return reads;
}

// plaze ARGS under strace, tracing opens, reads and closes; the listing.
std::string traced(const std::string &dir, const std::vector<std::string> &args, int *status) {
  std::string log = dir + "/trace.txt";
  std::vector<std::string> all = {
      "-f", "-o", log, "-e", "trace=open,openat,read,pread64,close", th::plaze_binary()};
  all.insert(all.end(), args.begin(), args.end());
  // The leak check of a sanitizer build cannot run under a tracer.
  th::RunOptions opts;
  opts.env = {"ASAN_OPTIONS=detect_leaks=0"};
  th::RunResult r = th::run_program("strace", all, opts);
  *status = r.status;
  std::string text = th::read_file(log);
  unlink(log.c_str());
  return text;
}

class Reflink : public LoopFs, public ::testing::WithParamInterface<const char *> {};

// The default (auto) and --reflink=always clone; holes stay holes; and the
// installed file keeps its bytes when the source is written afterwards.
TEST_P(Reflink, CloneInstallSharesBlocksAndStaysIndependent) {
  MOUNT_OR_SKIP(GetParam());
  struct Row {
    const char *what;
    std::vector<std::string> options;
  } const rows[] = {
      {"default", {}},
      {"--reflink", {"--reflink"}},
      {"--reflink=always", {"--reflink=always"}},
      {"--reflink=auto -C (a new destination)", {"--reflink=auto", "-C"}},
  };
  std::string src = in_mnt("src");
  std::string data = pattern(3 << 20, 1);
  th::write_file(src, data);
  for (const Row &row : rows) {
    std::string dst = in_mnt("dst");
    unlink(dst.c_str());
    std::vector<std::string> args = row.options;
    args.push_back(src);
    args.push_back(dst);
    th::RunResult r = th::run_plaze(args);
    ASSERT_EQ(r.status, 0) << row.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.what;
    EXPECT_EQ(r.out, "") << row.what;
    EXPECT_TRUE(th::read_file(dst) == data) << row.what;
    EXPECT_EQ(th::mode_of(dst), 0755u) << row.what;
    EXPECT_TRUE(same_shared_blocks(dst, src)) << row.what;
  }

  // Written in place after the install: the copy-on-write gives the source
  // new blocks there, and the installed file keeps the old bytes.
  std::string dst = in_mnt("dst");
  overwrite_at(src, 4096, std::string(8192, 'w'));
  EXPECT_TRUE(th::read_file(dst) == data);
  EXPECT_FALSE(same_shared_blocks(dst, src));

  // --reflink=never copies: same bytes, blocks of its own.
  unlink(dst.c_str());
  ASSERT_EQ(th::run_plaze({"--reflink=never", src, dst}).status, 0);
  EXPECT_TRUE(th::read_file(dst) == th::read_file(src));
  EXPECT_FALSE(same_shared_blocks(dst, src));
}

TEST_P(Reflink, HolesOfAClonedFileStayHoles) {
  MOUNT_OR_SKIP(GetParam());
  std::string src = in_mnt("sparse"), dst = in_mnt("sparse.dst");
  th::write_sparse(src, 16 << 20, {{0, pattern(1 << 20, 2)}, {(8 << 20), pattern(1 << 20, 3)}});
  th::RunResult r = th::run_plaze({"--reflink=always", src, dst});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::stat_of(dst).st_size, 16 << 20);
  EXPECT_TRUE(th::read_file(dst) == th::read_file(src));
  EXPECT_LE(th::blocks_of(dst), th::blocks_of(src));
  EXPECT_LT(th::blocks_of(dst), (off_t)(16 << 20) / 512 / 4);
}

// Compare mode on a pair that shares all its blocks finds them equal from
// the extent maps alone: neither file's data is read, and the destination
// stays as it is.  A pair with equal bytes in blocks of their own is read
// (which shows that the trace sees reads), and a source written since the
// install is copied again.
TEST_P(Reflink, CompareKnowsAClonedPairWithoutReadingIt) {
  MOUNT_OR_SKIP(GetParam());
  TH_REQUIRE_PROGRAM("strace", "strace");
  std::string src = in_mnt("csrc"), clone = in_mnt("cclone"), copy = in_mnt("ccopy");
  th::write_file(src, pattern(4 << 20, 4));
  ASSERT_EQ(th::run_plaze({src, clone}).status, 0);
  ASSERT_EQ(th::run_plaze({"--reflink=never", src, copy}).status, 0);
  ASSERT_TRUE(same_shared_blocks(clone, src));

  struct stat before = th::lstat_of(clone);
  int status;
  std::string trace = traced(root, {"-C", src, clone}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(data_reads_of(trace, "cclone"), 0) << trace;
  EXPECT_EQ(data_reads_of(trace, "csrc"), 0) << trace;
  struct stat after = th::lstat_of(clone);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  before = th::lstat_of(copy);
  trace = traced(root, {"-C", src, copy}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_GT(data_reads_of(trace, "ccopy"), 0) << trace;
  EXPECT_EQ(th::inode_of(copy), before.st_ino);

  // One byte changed in place: same size, blocks no longer all shared.
  std::string data = th::read_file(clone);
  overwrite_at(src, (3 << 20) + 17, "!");
  ino_t old_ino = th::inode_of(clone);
  th::RunResult r = th::run_plaze({"-C", src, clone});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(th::inode_of(clone), old_ino);
  EXPECT_TRUE(th::read_file(clone) == th::read_file(src));
  EXPECT_FALSE(th::read_file(clone) == data);
}

INSTANTIATE_TEST_SUITE_P(LoopMounted, Reflink, ::testing::Values("btrfs", "xfs"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                           return std::string(p.param);
                         });

class NoReflink : public LoopFs {};

// Where no clone can be made, --reflink=always fails each operand with the
// engine's message and makes nothing, while the default copies silently.
TEST_F(NoReflink, AlwaysFailsEachOperandOnExt4) {
  MOUNT_OR_SKIP("ext4");
  std::string a = in_mnt("a"), b = in_mnt("b"), dir = in_mnt("dir");
  th::write_file(a, pattern(100000, 5));
  th::write_file(b, "bee\n");
  th::make_dirs(dir);
  th::RunResult r = th::run_plaze({"--reflink=always", a, b, dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: failed to clone '" + dir + "/a' from '" + a +
                       "': Operation not supported\n"
                       "plaze: failed to clone '" +
                       dir + "/b' from '" + b + "': Operation not supported\n");
  EXPECT_EQ(th::list_dir(dir), std::vector<std::string>{});

  r = th::run_plaze({a, b, dir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(th::read_file(dir + "/a") == th::read_file(a));
  EXPECT_EQ(th::read_file(dir + "/b"), "bee\n");
}

// An unknown WHEN is refused with the valid words, before any file is
// touched.
TEST(ReflinkOption, RefusesAnUnknownWord) {
  th::RunResult r = th::run_plaze({"--reflink=sometimes", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: invalid argument 'sometimes' for '--reflink'\n"
            "Valid arguments are:\n"
            "  - 'always'\n"
            "  - 'auto'\n"
            "  - 'never'\n"
            "Try 'plaze --help' for more information.\n");
}

}  // namespace
