// Buffer geometry, the zero test, zero filling and the two data transfers.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "copy-data.h"
#include "copy-reg.h"
#include "data_support.h"
#include "error.h"
#include "full-write.h"
#include "safe-read.h"
#include "harness.h"

namespace {

// Sizes below are built from these as size_t; tests cast to off_t or blkcnt_t where gtest would
// otherwise compare signed with unsigned.
const size_t KiB = 1024;
const size_t MiB = 1024 * KiB;

// A transfer buffer as copy_reg makes it: page-aligned, with room after its end
// for the sentinel word.
struct TransferBuffer {
  // Rounds the payload plus one word up to whole pages, because aligned_alloc wants a size that is
  // a multiple of the alignment. For n = 65536 the sum is 69639, which gives 17 pages or 69632
  // bytes: the 16 pages of payload and one more that holds the sentinel. The size field keeps the
  // payload size n, not the allocated total, so passing it on as a buffer size leaves the extra
  // room out.
  explicit TransferBuffer(size_t n) : size(n) {
    size_t total = (n + sizeof(uintptr_t) + 4095) / 4096 * 4096;
    data = static_cast<char *>(aligned_alloc(4096, total));
  }
  ~TransferBuffer() { free(data); }
  // The struct owns data and frees it in the destructor, so a copy would free the same block
  // twice.
  TransferBuffer(const TransferBuffer &) = delete;
  TransferBuffer &operator=(const TransferBuffer &) = delete;
  char *data;
  size_t size;
};

// Every other field is zero, so the result of io_blksize can depend on nothing but the block size
// given here.
struct stat stat_with_blksize(blksize_t blksize) {
  struct stat sb;
  memset(&sb, 0, sizeof sb);
  sb.st_blksize = blksize;
  return sb;
}

// The rows walk both edges of the accepted range. Zero, negative and small values end at the 65536
// floor. A size above the floor is kept as it is, even when it is no power of two (196608 is 3 *
// 65536). 2^29 is the largest size accepted, and one byte more falls back to the floor.
TEST(BufferGeometry, IoBlksizeNeverBelow64KiBAndIgnoresInsaneSizes) {
  struct Row {
    blksize_t blksize;
    size_t expected;
  } rows[] = {
      {0, 65536},         {-1, 65536},      {512, 65536},     {8192, 65536},
      {65536, 65536},     {131072, 131072}, {196608, 196608}, {536870912, 536870912},
      {536870913, 65536},  // above 2^29: taken as 512, so the floor wins
  };
  for (const Row &r : rows)
    EXPECT_EQ(io_blksize(stat_with_blksize(r.blksize)), r.expected) << "st_blksize " << r.blksize;
}

// A zero argument means no preference: the other one is used, or 8192 when both are zero.
// Otherwise the result is the least common multiple: 196608 and 131072 share the divisor 65536, so
// it is 3 * 131072 = 393216. The limit applies to the fallback as well: for 12 and 8 with a limit
// of 5, the multiple 24 is too large, and so is a = 12, which leaves 5.
TEST(BufferGeometry, BufferLcm) {
  const size_t big = SIZE_MAX;
  const size_t half = (SIZE_MAX >> 1) + 1;  // 2^63: times 3 wraps
  struct Row {
    size_t a, b, lcm_max, expected;
  } rows[] = {
      {0, 0, big, 8192},
      {0, 4096, big, 4096},
      {0, 4096, 1000, 1000},
      {4096, 0, big, 4096},
      {65536, 65536, big, 65536},
      {196608, 131072, big, 393216},
      {6, 4, 100, 12},
      {6, 4, 11, 6},         // lcm too large: fall back to a
      {12, 8, 5, 5},         // ... and never above lcm_max
      {half, 3, big, half},  // the product wraps: fall back to a
  };
  for (const Row &r : rows)
    EXPECT_EQ(buffer_lcm(r.a, r.b, r.lcm_max), r.expected)
        << "a " << r.a << " b " << r.b << " max " << r.lcm_max;
}

// A regular file counts as sparse when it has fewer 512-byte blocks than size / 512, rounded down.
// With 4096 bytes the bound is 8, so 7 blocks are sparse and 8 are not. With 511 bytes the bound
// is 0, so even a file without blocks is not sparse. Directories and devices are never sparse,
// whatever their counts.
TEST(BufferGeometry, IsProbablySparse) {
  struct Row {
    mode_t type;
    blkcnt_t blocks;
    off_t size;
    bool expected;
  } rows[] = {
      {S_IFREG, 8, 4096, false},    {S_IFREG, 7, 4096, true},        {S_IFREG, 0, 511, false},
      {S_IFREG, 0, 512, true},      {S_IFREG, 0, 0, false},          {S_IFDIR, 0, 4096, false},
      {S_IFCHR, 0, 1 << 20, false}, {S_IFREG, 2048, 1 << 20, false},
  };
  for (const Row &r : rows) {
    struct stat sb;
    memset(&sb, 0, sizeof sb);
    // The permission bits make the mode look like a real file's; the function has to mask out the
    // type rather than compare the whole mode.
    sb.st_mode = r.type | 0644;
    sb.st_blocks = r.blocks;
    sb.st_size = r.size;
    EXPECT_EQ(is_probably_sparse(&sb), r.expected) << "type " << std::oct << r.type << std::dec
                                                   << " blocks " << r.blocks << " size " << r.size;
  }
}

// The scan relies on a non-zero byte just past the data, so each call needs one stored at
// data[size] first. The sizes lie around the word size and the page and buffer ends, where a scan
// that changes between words and bytes could miss a byte or read one too many. At size 65536 the
// sentinel falls into the spare room of TransferBuffer.
TEST(IsNul, FindsTheFirstNonZeroByteAnywhere) {
  TransferBuffer b(65536);
  const size_t sizes[] = {0, 1, 7, 8, 9, 15, 16, 4095, 65535, 65536};
  for (size_t size : sizes) {
    memset(b.data, 0, size);
    b.data[size] = 1;
    EXPECT_TRUE(is_nul(b.data, size)) << "all zero, size " << size;
    // The sentinel ends the test: what follows it does not matter.
    if (size + 1 < b.size + sizeof(uintptr_t)) b.data[size + 1] = 0x55;
    EXPECT_TRUE(is_nul(b.data, size)) << "junk after the sentinel, size " << size;
    // First, middle and last byte. For size 0 the last position wraps around to a huge value, so
    // the loop must leave before it indexes with it.
    for (size_t pos : {size_t(0), size / 2, size - 1}) {
      if (size == 0) break;
      // Clears the byte set in the previous round; otherwise an earlier position could hide a miss
      // at the current one.
      memset(b.data, 0, size);
      b.data[size] = 1;
      // Only the top bit is set, so a test that looked at the low bits alone would miss it.
      b.data[pos] = static_cast<char>(0x80);
      EXPECT_FALSE(is_nul(b.data, size)) << "size " << size << " non-zero at " << pos;
    }
  }
}

// The sizes of the writes that write_zeros makes, seen as the messages of a
// packet socket.
std::vector<size_t> write_sizes_of_write_zeros(uint64_t n, bool *ok) {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0) << strerror(errno);
  std::vector<size_t> sizes;
  bool only_zeros = true;
  std::thread reader([&] {
    // Larger than the 64 KiB chunks expected, since recv cuts off the part of a packet that does
    // not fit and would report too small a size.
    std::vector<char> buf(1 << 20);
    for (;;) {
      ssize_t got = recv(sv[1], buf.data(), buf.size(), 0);
      // Zero comes from the shutdown below and ends the loop; so does an error.
      if (got <= 0) break;
      sizes.push_back(got);
      for (ssize_t i = 0; i < got; i++) only_zeros &= buf[i] == 0;
    }
  });
  *ok = write_zeros(sv[0], n);
  // Ends the stream for the reader. Without it the recv would wait forever and the join would
  // never return.
  shutdown(sv[0], SHUT_WR);
  // From here on this thread alone uses sizes and only_zeros, so they can be read without a lock.
  reader.join();
  close(sv[0]);
  close(sv[1]);
  EXPECT_TRUE(only_zeros);
  return sizes;
}

// Full chunks come first and the rest last: 200000 is 3 * 65536 + 3392, hence four writes. Zero
// bytes make no write at all and still succeed.
TEST(WriteZeros, WritesChunksOfAtMost64KiB) {
  struct Row {
    uint64_t n;
    std::vector<size_t> writes;
  } rows[] = {
      {0, {}},
      {1, {1}},
      {65536, {65536}},
      {65537, {65536, 1}},
      {200000, {65536, 65536, 65536, 3392}},
  };
  for (const Row &r : rows) {
    bool ok = false;
    // This call fills in ok, so it has to stay ahead of the check of ok.
    EXPECT_EQ(write_sizes_of_write_zeros(r.n, &ok), r.writes) << r.n << " bytes";
    EXPECT_TRUE(ok) << r.n << " bytes";
  }
}

TEST(WriteZeros, FailsWithTheWritesErrno) {
  // Every write to this device fails with ENOSPC, which gives a full disk without filling one.
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(write_zeros(fd, 100));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  errno = 0;
  EXPECT_FALSE(write_zeros(p[0], 10));  // the read end
  EXPECT_EQ(errno, EBADF);
  close(p[0]);
  close(p[1]);
}

// full_read and full_write return a count and never a negative value, so a short count alone is
// ambiguous. errno decides: 0 after a short read means end of file, anything else is the error.
// The three parts cover end of file, a write to a pipe without a reader, and a bad descriptor.
TEST(FullReadWrite, ShortCountsTellEndOfFileFromErrors) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(full_write(p[1], "hello", 5), 5u);
  ASSERT_EQ(full_write(p[1], "ignored", 0), 0u);
  // With the only write end closed, the reader sees end of file after the five bytes instead of
  // waiting for more.
  close(p[1]);
  char buf[16];
  // A stale error is planted so that the check below proves that full_read itself sets errno to 0
  // at end of file.
  errno = EIO;
  EXPECT_EQ(full_read(p[0], buf, sizeof buf), 5u);
  EXPECT_EQ(errno, 0);  // end of file, not an error
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(safe_read(p[0], buf, sizeof buf), 0u);
  close(p[0]);

  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  struct sigaction ign, old;
  memset(&ign, 0, sizeof ign);
  // Writing to a pipe without a reader raises SIGPIPE, which would kill the test process. While it
  // is ignored, the write fails with EPIPE instead; the old action is put back before the test
  // ends.
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  errno = 0;
  EXPECT_EQ(full_write(p[1], "data", 4), 0u);
  EXPECT_EQ(errno, EPIPE);
  // The single-call wrapper reports the same failure by its own error value, where full_write
  // returns the count of bytes written, here 0.
  EXPECT_EQ(safe_write(p[1], "data", 4), SAFE_WRITE_ERROR);
  sigaction(SIGPIPE, &old, nullptr);
  close(p[1]);

  errno = 0;
  EXPECT_EQ(full_read(-1, buf, 4), 0u);
  EXPECT_EQ(errno, EBADF);
}

// Base of the file tests: a temporary directory plus small helpers that open files and report a
// failure with its path. Names passed to the helpers are full paths made with path().
class DataTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    // Error messages start with the program name, and the tests compare them in full, so the name
    // has to be set before any copy runs.
    set_program_name("plaze");
  }

  // Records a failure but still returns, with -1, because a function that returns a value cannot
  // use the ASSERT macros. The caller owns and closes the descriptor.
  int open_read(const std::string &name) {
    int fd = open(name.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << name << ": " << strerror(errno);
    return fd;
  }
  // Truncates what is there, so a destination name can be used again and starts empty.
  int create(const std::string &name) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << name << ": " << strerror(errno);
    return fd;
  }
  static off_t size_of(const std::string &name) { return th::lstat_of(name).st_size; }
};

// One block of data of N bytes that no zero test takes for a hole.
std::string data_block(size_t n, char c) {
  return std::string(n, c);
}

// One run of sparse_copy and what it should leave behind. The number of bytes read and the length
// of the destination are kept apart, because a seek at the end of the copy does not lengthen the
// file.
struct SparseCopyCase {
  const char *what;
  std::vector<std::pair<off_t, std::string>> chunks;  // of the source
  off_t size;                                         // of the source
  bool make_holes;
  // Upper bound on the bytes taken from the source; UINTMAX_MAX stands for no limit.
  uintmax_t max_n_read;
  off_t expect_read;
  off_t expect_dest_size;  // before any truncation by the caller
  bool expect_last_hole;
  bool expect_holes;  // destination allocates less than its length
};

class SparseCopyTest : public DataTest, public ::testing::WithParamInterface<SparseCopyCase> {};

// Checks the result in the order a caller of sparse_copy would use it: counters first, then the
// raw length, then the length after ftruncate, and last the bytes and the allocation.
TEST_P(SparseCopyTest, CopiesBlocksAndSeeksOverZeroBlocks) {
  const SparseCopyCase &c = GetParam();
  std::string src = path("src"), dst = path("dst");
  th::write_sparse(src, c.size, c.chunks);
  // A fully written source: the transfer must find the zero blocks by looking.
  std::string dense = th::read_file(src);
  // Writing the bytes back in full replaces the holes that write_sparse may have left, so holes in
  // the copy cannot stem from the layout of the source.
  th::write_file(src, dense);

  int in = open_read(src), out = create(dst);
  TransferBuffer buf(65536);
  // Both results start with a value that the test would reject, so they pass only if sparse_copy
  // really stores them, even for an empty source.
  off_t n_read = -1;
  bool last_hole = !c.expect_last_hole;
  testing::internal::CaptureStderr();
  bool ok = sparse_copy(in, out, buf.data, buf.size, c.make_holes, "src", "dst", c.max_n_read,
                        &n_read, &last_hole);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(n_read, c.expect_read);
  EXPECT_EQ(last_hole, c.expect_last_hole);
  // File systems may put off allocation until data reaches the disk; without the flush the block
  // count read below could still be too low.
  ASSERT_EQ(fsync(out), 0);
  EXPECT_EQ(size_of(dst), c.expect_dest_size);
  // The caller's part of the contract: a copy that ends in a hole is only as long as its last
  // write. In the case that ends in zeros the file grows here from 64 KiB to the 192 KiB read.
  // Elsewhere the length stays as it is.
  ASSERT_EQ(ftruncate(out, n_read), 0);
  close(in);
  ASSERT_EQ(close(out), 0);
  EXPECT_TRUE(th::same_bytes(th::read_file(dst), dense.substr(0, n_read)));
  // Block counts are in units of 512 bytes, hence the factor before comparing with a length.
  if (c.expect_holes)
    EXPECT_LT(th::blocks_of(dst) * 512, n_read);
  else
    EXPECT_GE(th::blocks_of(dst) * 512, n_read);
}

const std::string x64k = data_block(64 * KiB, 'x');

// Zero tests work on whole 64 KiB buffers. A single byte at offset 65535 therefore keeps all of
// the first block, while the second becomes a hole and leaves the destination at 64 KiB. In the
// last case the limit of 100000 is no multiple of the buffer: one read of 65536 and one of at most
// 34464 reach it, and the rest of the source stays unread.
INSTANTIATE_TEST_SUITE_P(
    Cases, SparseCopyTest,
    ::testing::Values(SparseCopyCase{"zero block then data",
                                     {{64 * KiB, x64k}},
                                     128 * KiB,
                                     true,
                                     UINTMAX_MAX,
                                     128 * KiB,
                                     128 * KiB,
                                     false,
                                     true},
                      SparseCopyCase{"ends in a zero block",
                                     {{0, x64k}},
                                     192 * KiB,
                                     true,
                                     UINTMAX_MAX,
                                     192 * KiB,
                                     64 * KiB,
                                     true,
                                     true},
                      SparseCopyCase{"zero blocks written without make_holes",
                                     {{0, x64k}},
                                     192 * KiB,
                                     false,
                                     UINTMAX_MAX,
                                     192 * KiB,
                                     192 * KiB,
                                     false,
                                     false},
                      SparseCopyCase{"one non-zero byte keeps its block",
                                     {{64 * KiB - 1, "y"}},
                                     128 * KiB,
                                     true,
                                     UINTMAX_MAX,
                                     128 * KiB,
                                     64 * KiB,
                                     true,
                                     true},
                      SparseCopyCase{"empty source", {}, 0, true, UINTMAX_MAX, 0, 0, false, false},
                      SparseCopyCase{"stops at the read limit",
                                     {{0, data_block(200000, 'z')}},
                                     200000,
                                     false,
                                     100000,
                                     100000,
                                     100000,
                                     false,
                                     false}),
    [](const ::testing::TestParamInfo<SparseCopyCase> &p) {
      std::string name = p.param.what;
      // Test names may hold only letters, digits and underscores, so the spaces and hyphens of the
      // descriptions are replaced. Two descriptions must still differ after that.
      for (char &ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(DataTest, SparseCopyMakesHolesWithoutAnExtentMap) {
  // A pipe has no map and no size: only the zero test can find the holes.
  std::string dst = path("dst");
  std::string contents = std::string(1 * MiB, '\0') + data_block(64 * KiB, 'a') +
                         std::string(2 * MiB, '\0') + data_block(64 * KiB, 'b');
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // The contents are far larger than a pipe holds, so they have to be written while sparse_copy
  // reads.
  std::thread writer([&] {
    size_t done = 0;
    // A write may take only a part of what it is given; the loop continues from the first byte not
    // yet sent.
    while (done < contents.size()) {
      ssize_t n = write(p[1], contents.data() + done, contents.size() - done);
      if (n <= 0) break;
      done += n;
    }
    // Gives sparse_copy its end of file; with the write end open it would wait for more data.
    close(p[1]);
  });
  int out = create(dst);
  TransferBuffer buf(65536);
  off_t n_read;
  bool last_hole;
  bool ok = sparse_copy(p[0], out, buf.data, buf.size, true, "pipe", "dst", UINTMAX_MAX, &n_read,
                        &last_hole);
  writer.join();
  close(p[0]);
  ASSERT_TRUE(ok);
  EXPECT_EQ(n_read, static_cast<off_t>(contents.size()));
  // The contents end in data, so the last write already sets the full length and no ftruncate is
  // needed before comparing.
  EXPECT_FALSE(last_hole);
  ASSERT_EQ(close(out), 0);
  EXPECT_TRUE(th::same_bytes(th::read_file(dst), contents));
  // Two 64 KiB blocks of data; everything else is holes (a pipe may deliver a
  // block in pieces, so a piece may straddle; allow one extra block).
  EXPECT_LE(th::blocks_of(dst) * 512, static_cast<blkcnt_t>(3 * 64 * KiB));
}

// Each row makes a different system call fail: read on a directory, write on a full device, lseek
// on a pipe. The last two use the same zero file and differ in make_holes, which decides whether a
// zero block is written or skipped by a seek.
TEST_F(DataTest, SparseCopyReportsEachFailure) {
  std::string zeros = path("zeros");
  th::write_file(zeros, std::string(64 * KiB, '\0'));
  th::make_dirs(path("dir"));
  TransferBuffer buf(65536);

  struct Row {
    const char *what;
    std::string src;
    int dest_kind;  // 0: /dev/full, 1: pipe, 2: regular file
    bool make_holes;
    std::string message;
  } rows[] = {
      {"read fails", path("dir"), 2, false, "plaze: error reading 'in': Is a directory\n"},
      {"write fails", zeros, 0, false, "plaze: error writing 'out': No space left on device\n"},
      {"seek over a zero block fails", zeros, 1, true, "plaze: cannot lseek 'out': Illegal seek\n"},
  };
  for (const Row &r : rows) {
    int in = open_read(r.src);
    // Stays -1 unless the row uses a pipe, so the cleanup knows whether there is a read end to
    // close.
    int p[2] = {-1, -1};
    int out;
    if (r.dest_kind == 0) {
      out = open("/dev/full", O_WRONLY);
    } else if (r.dest_kind == 1) {
      ASSERT_EQ(pipe(p), 0);
      out = p[1];
    } else {
      out = create(path("out"));
    }
    off_t n_read;
    bool last_hole;
    testing::internal::CaptureStderr();
    bool ok = sparse_copy(in, out, buf.data, buf.size, r.make_holes, "in", "out", UINTMAX_MAX,
                          &n_read, &last_hole);
    // The message holds the names given to sparse_copy, not the paths that were opened, and
    // appears exactly once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.what;
    EXPECT_FALSE(ok) << r.what;
    close(in);
    close(out);
    if (p[0] >= 0) close(p[0]);
  }
}

// The handler does nothing, but it has to exist: an ignored signal would not interrupt a blocked
// read.
void ignore_signal(int) {}

TEST_F(DataTest, SparseCopyRepeatsAnInterruptedRead) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = ignore_signal;  // no SA_RESTART: the blocked read fails with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Taken in the thread that will call sparse_copy, so that the signal is sent to the thread
  // blocked in read and not to some other one.
  pthread_t reader = pthread_self();
  std::thread writer([&] {
    // The first pause lets the main thread reach its read on the empty pipe before the signal is
    // sent. The second leaves time for the read to fail and be repeated before any data is there.
    usleep(100 * 1000);
    pthread_kill(reader, SIGUSR1);
    usleep(100 * 1000);
    EXPECT_EQ(write(p[1], "after the signal", 16), 16);
    close(p[1]);
  });
  std::string dst = path("dst");
  int out = create(dst);
  TransferBuffer buf(65536);
  off_t n_read;
  bool last_hole;
  testing::internal::CaptureStderr();
  bool ok = sparse_copy(p[0], out, buf.data, buf.size, false, "pipe", "dst", UINTMAX_MAX, &n_read,
                        &last_hole);
  writer.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  sigaction(SIGUSR1, &old, nullptr);
  close(p[0]);
  ASSERT_EQ(close(out), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(n_read, 16);
  EXPECT_EQ(th::read_file(dst), "after the signal");
}

// Tests that need a source with an extent map. The skip in SetUp keeps them from failing on file
// systems that offer none.
class ExtentCopyTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // The map is asked for on a file with data in the test's own directory, since support depends
    // on the file system that holds it.
    th::write_file(path("probe"), "x");
    if (!th::extent_map_available(path("probe")))
      GTEST_SKIP() << "the file system of " << root << " has no extent map";
  }

  // Runs extent_copy from SRC to a new DST; returns its result.
  bool run(const std::string &src, const std::string &dst, Sparse_type mode, bool *require_normal,
           std::string *err) {
    int in = open_read(src), out = create(dst);
    TransferBuffer buf(65536);
    testing::internal::CaptureStderr();
    bool ok = extent_copy(in, out, buf.data, buf.size, th::lstat_of(src).st_size, mode, "src",
                          "dst", require_normal);
    *err = testing::internal::GetCapturedStderr();
    close(in);
    // Some file systems report a failed write only at close.
    EXPECT_EQ(close(out), 0);
    return ok;
  }
};

// Two 4 KiB pieces of data in a 2 MiB file leave large gaps. The first two modes keep them as
// holes, so the copy takes no more blocks than the source; SPARSE_NEVER fills them with zeros and
// allocates the whole length.
TEST_F(ExtentCopyTest, CopiesExtentsAndKeepsGapsAsHolesByMode) {
  std::string src = path("src");
  const std::string a = data_block(4096, 'a'), b = data_block(4096, 'b');
  th::write_sparse(src, 2 * MiB, {{0, a}, {1 * MiB, b}});
  std::string expected = th::read_file(src);
  blkcnt_t src_blocks = th::blocks_of(src);

  struct Row {
    Sparse_type mode;
    bool sparse;
  } rows[] = {{SPARSE_AUTO, true}, {SPARSE_ALWAYS, true}, {SPARSE_NEVER, false}};
  for (const Row &r : rows) {
    std::string dst = path("dst" + std::to_string(r.mode));
    // Starts as true, so the check below shows that extent_copy clears it once it could use the
    // map.
    bool require_normal = true;
    std::string err;
    EXPECT_TRUE(run(src, dst, r.mode, &require_normal, &err)) << "mode " << r.mode;
    EXPECT_EQ(err, "");
    EXPECT_FALSE(require_normal);
    EXPECT_EQ(size_of(dst), static_cast<off_t>(2 * MiB));
    EXPECT_TRUE(th::same_bytes(th::read_file(dst), expected)) << "mode " << r.mode;
    if (r.sparse)
      EXPECT_LE(th::blocks_of(dst), src_blocks) << "mode " << r.mode;
    else
      EXPECT_GE(th::blocks_of(dst) * 512, static_cast<blkcnt_t>(2 * MiB)) << "mode " << r.mode;
  }
}

// SPARSE_AUTO trusts the map and writes all of an extent, zeros included: 192 KiB. SPARSE_ALWAYS
// also looks at the data and skips the middle block: 128 KiB. The hole behind the data takes no
// space in either.
TEST_F(ExtentCopyTest, ZeroBlocksInsideAnExtentBecomeHolesOnlyWhenAlwaysSparse) {
  std::string src = path("src");
  // One extent of written data whose middle 64 KiB are zeros, then a hole.
  th::write_sparse(src, 1 * MiB,
                   {{0, x64k}, {64 * KiB, std::string(64 * KiB, '\0')}, {128 * KiB, x64k}});
  std::string expected = th::read_file(src);

  bool require_normal;
  std::string err;
  ASSERT_TRUE(run(src, path("auto"), SPARSE_AUTO, &require_normal, &err));
  ASSERT_TRUE(run(src, path("always"), SPARSE_ALWAYS, &require_normal, &err));
  EXPECT_TRUE(th::same_bytes(th::read_file(path("auto")), expected));
  EXPECT_TRUE(th::same_bytes(th::read_file(path("always")), expected));
  EXPECT_EQ(th::blocks_of(path("auto")) * 512, static_cast<blkcnt_t>(192 * KiB));
  EXPECT_EQ(th::blocks_of(path("always")) * 512, static_cast<blkcnt_t>(128 * KiB));
}

// The map may end before the file does (a hole at the end) or go on after it (reserved space).
// Either way the copy must get the length of the source and no byte beyond it.
TEST_F(ExtentCopyTest, GivesTheSourcesLengthWhatEverLiesAtItsEnd) {
  struct Row {
    const char *what;
    std::vector<std::pair<off_t, std::string>> chunks;
    off_t size;
    off_t prealloc_at;  // space reserved beyond the size, or -1
  } rows[] = {
      {"empty", {}, 0, -1},
      {"all hole", {}, 1 * MiB, -1},
      {"data to the end", {{0, data_block(8192, 'd')}}, 8192, -1},
      {"reserved space beyond the end", {{0, data_block(4096, 'e')}}, 8192, 1 * MiB},
      {"reserved space right after the data", {{0, data_block(4096, 'f')}}, 4096, 4096},
  };
  for (const Row &r : rows) {
    std::string src = path("src");
    th::write_sparse(src, r.size, r.chunks);
    if (r.prealloc_at >= 0) {
      int fd = open(src.c_str(), O_WRONLY);
      // KEEP_SIZE reserves blocks without changing the length, which puts an extent past the end
      // of the file; the assertion below makes sure of it.
      ASSERT_EQ(fallocate(fd, FALLOC_FL_KEEP_SIZE, r.prealloc_at, 1 * MiB), 0) << strerror(errno);
      close(fd);
      ASSERT_EQ(size_of(src), r.size);
    }
    std::string expected = th::read_file(src);
    for (Sparse_type mode : {SPARSE_AUTO, SPARSE_NEVER}) {
      std::string dst = path("dst");
      bool require_normal = true;
      std::string err;
      EXPECT_TRUE(run(src, dst, mode, &require_normal, &err)) << r.what << ", mode " << mode;
      EXPECT_EQ(err, "");
      EXPECT_FALSE(require_normal);
      EXPECT_EQ(size_of(dst), r.size) << r.what << ", mode " << mode;
      EXPECT_TRUE(th::same_bytes(th::read_file(dst), expected)) << r.what << ", mode " << mode;
      unlink(dst.c_str());
    }
    // A new file for each row, so space reserved for one cannot show up in the map of the next.
    unlink(src.c_str());
  }
}

// A result of false has two meanings, and require_normal tells them apart. Here it is true: no map
// could be read, nothing was reported, and the caller should run the block transfer on the same
// descriptors. That works only if neither of them has been touched.
TEST_F(DataTest, ExtentCopyWithoutAMapAsksForTheBlockTransfer) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "data", 4), 4);
  close(p[1]);
  std::string dst = path("dst");
  int out = create(dst);
  TransferBuffer buf(65536);
  bool require_normal = false;
  testing::internal::CaptureStderr();
  bool ok =
      extent_copy(p[0], out, buf.data, buf.size, 4, SPARSE_AUTO, "pipe", "dst", &require_normal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(require_normal);
  EXPECT_EQ(size_of(dst), 0);
  // Nothing was consumed either: the block transfer still gets all of it.
  char got[8];
  // The buffer has room for more than four bytes, so the count shows that exactly the original
  // data is left.
  EXPECT_EQ(read(p[0], got, sizeof got), 4);
  close(p[0]);
  close(out);
}

// The counterpart of the test without a map: the copy has begun and a write fails, so the error is
// reported and require_normal is false. Falling back to the block transfer would only repeat the
// failure.
TEST_F(DataTest, ExtentCopyReportsAFailingDestination) {
  // A sparse source on a file system with a map, written to /dev/full.
  std::string src = path("src");
  th::write_sparse(src, 1 * MiB, {{0, data_block(4096, 'a')}});
  if (!th::extent_map_available(src)) GTEST_SKIP() << "no extent map under " << root;
  int in = open_read(src);
  int out = open("/dev/full", O_WRONLY);
  TransferBuffer buf(65536);
  bool require_normal = true;
  testing::internal::CaptureStderr();
  bool ok =
      extent_copy(in, out, buf.data, buf.size, 1 * MiB, SPARSE_AUTO, "src", "dst", &require_normal);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "plaze: error writing 'dst': No space left on device\n");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(require_normal);
  close(in);
  close(out);
}

}  // namespace
