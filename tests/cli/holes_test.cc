// Holes of sparse sources survive a copy through the real binary, also where
// the file system has no extent-mapping request (tmpfs), and for data that
// does not line up with the transfer blocks.
#include <fcntl.h>
#include <unistd.h>

#include "harness.h"
#include "reliab_support.h"

namespace {

class Holes : public th::TempDir {
 protected:
  // Copies a sparse file made in DIR and checks length, bytes and blocks.
  void check_in(const std::string &dir) {
    struct Row {
      const char *what;
      off_t size;
      std::vector<std::pair<off_t, std::string>> chunks;
    };
    const Row rows[] = {
        {"unaligned data, hole at the end",
         3 << 20,
         {{4096, std::string(4096, 'a')}, {(1 << 20) + 100, "bcd"}}},
        {"hole in the middle", 4 << 20, {{0, std::string(8192, 'x')}, {(4 << 20) - 4096, "end"}}},
        {"all hole", 1 << 20, {}},
    };
    for (const Row &row : rows) {
      std::string src = dir + "/src", dst = dir + "/dst";
      unlink(dst.c_str());
      th::write_sparse(src, row.size, row.chunks);
      th::RunResult r = th::run_plaze({"-m", "644", src, dst});
      ASSERT_EQ(r.status, 0) << row.what << ": " << r.err;
      EXPECT_EQ(th::stat_of(dst).st_size, row.size) << row.what;
      EXPECT_TRUE(th::read_file(dst) == th::read_file(src)) << row.what;
      EXPECT_LE(th::blocks_of(dst), th::blocks_of(src)) << row.what;
    }
  }
};

TEST_F(Holes, OnTheTestFileSystem) {
  check_in(root);
}

// A file of /sys reports a size of a page and no blocks, but holds less: the
// copy has what a read gives, not the reported size padded with zeros.
TEST_F(Holes, SysFileIsCopiedToItsRealEnd) {
  std::string sys;
  for (const char *f :
       {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state", "/sys/kernel/profiling"})
    if (access(f, R_OK) == 0) {
      sys = f;
      break;
    }
  if (sys.empty()) GTEST_SKIP() << "no readable /sys file to copy";
  std::string data = th::read_file(sys);
  ASSERT_LT((off_t)data.size(), th::stat_of(sys).st_size) << sys << " reports its real size";
  std::string dst = path("copy");
  th::RunResult r = th::run_plaze({"-m", "644", sys, dst});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::stat_of(dst).st_size, (off_t)data.size());
  EXPECT_EQ(th::read_file(dst), data);
}

// A source cut short while it is copied (before its second read), whether
// in data or in a hole, or below the data already read: the operand fails
// naming the source, and nothing is put in place.
TEST_F(Holes, SourceTruncatedWhileCopied) {
  const off_t M = 1 << 20;
  struct Row {
    const char *what;
    bool sparse;
    off_t to;  // the source's new length
  };
  const Row rows[] = {
      {"sparse, cut inside the hole before its second extent", true, M / 2},
      {"sparse, cut inside its second extent", true, M + 10},
      {"sparse, cut inside its final hole", true, 2 * M},
      {"sparse, cut below the data already read", true, 1000},
      {"plain, cut after its first read", false, 100000},
  };
  for (const Row &row : rows) {
    std::string src = path("shortsrc"), dst = path("dst"), gate = path("gate");
    unlink(dst.c_str());
    unlink(gate.c_str());
    if (row.sparse)
      th::write_sparse(src, 3 * M, {{0, std::string(65536, 'a')}, {M, std::string(65536, 'b')}});
    else
      th::write_file(src, std::string(300000, 'p'));
    rel::Pauser cut(gate, [&] { ASSERT_EQ(truncate(src.c_str(), row.to), 0); });
    th::RunResult r =
        th::run_plaze({"-m", "644", src, dst}, rel::shim_options("read@shortsrc:2:pause=" + gate));
    ASSERT_TRUE(cut.join()) << row.what << ": never paused";
    EXPECT_EQ(r.status, 1) << row.what;
    EXPECT_EQ(r.err, "plaze: source '" + src + "' changed while it was being copied\n") << row.what;
    EXPECT_FALSE(th::exists(dst)) << row.what;
  }
}

TEST_F(Holes, OnTmpfs) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "64M")) GTEST_SKIP() << "cannot mount a tmpfs";
  check_in(path("mnt"));
}

}  // namespace
