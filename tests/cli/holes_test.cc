// Holes of sparse sources survive a copy through the real binary, also where
// the file system has no extent-mapping request (tmpfs), and for data that
// does not line up with the transfer blocks.
#include <fcntl.h>
#include <unistd.h>

#include "harness.h"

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

TEST_F(Holes, OnTmpfs) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "64M")) GTEST_SKIP() << "cannot mount a tmpfs";
  check_in(path("mnt"));
}

}  // namespace
