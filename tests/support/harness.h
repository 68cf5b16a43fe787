#pragma once
// Test harness: fresh temporary trees, running the real plaze binary under a
// controlled environment, running a piece of a test in a forked child,
// capturing this process's output, and small helpers to inspect files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace th {

// A fresh temporary directory per test, removed (even if read-only inside)
// afterwards.  Derive fixtures from it: `class MyTest : public th::TempDir {}`.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Absolute name of `rel` inside the tree; `path()` is the tree itself.
  std::string path(const std::string &rel = "") const;
  std::string root;
};

// A TempDir that is also the working directory while each test runs, so
// that relative names lie in the tree; the old one is restored afterwards.
class InTempDir : public TempDir {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  int saved_cwd_ = -1;
};

struct RunOptions {
  // Extra environment entries "NAME=VALUE"; the base environment is
  // PATH (inherited), HOME=/nonexistent, LC_ALL=C unless `env` sets LC_ALL,
  // and nothing else unless `inherit_env` is true.
  std::vector<std::string> env;
  bool inherit_env = false;
  std::optional<std::string> stdin_data;  // unset: stdin is /dev/null
  bool close_stdin = false;
  bool close_stdout = false;          // descriptor 1 closed in the child
  std::string stdout_path;            // redirect stdout to this file (e.g. /dev/full)
  bool unprivileged = false;          // drop to uid/gid 65534 before exec
  std::string cwd;                    // working directory of the child
  std::optional<mode_t> umask_value;  // umask of the child (default 022)
  bool ignore_sigchld = false;        // start with SIGCHLD set to SIG_IGN
  std::string argv0 = "plaze";        // argv[0] of the child
  std::vector<std::string> preload;   // LD_PRELOAD entries
  unsigned timeout_seconds = 0;       // killed by SIGALRM after this long (0: never)
};

// What a forked child (a run of a program, or a piece of a test) gave.
struct RunResult {
  int status = -1;      // exit status, or -1 when killed by a signal
  int signal = 0;       // terminating signal, or 0
  std::string out;      // captured standard output
  std::string err;      // captured standard error
  long max_rss_kb = 0;  // the child's peak resident set size (wait4)
};

// Run the built plaze binary with `args` (argv[0] is opts.argv0).
RunResult run_plaze(const std::vector<std::string> &args, const RunOptions &opts = {});
// Run any program (looked up in PATH when it has no slash).
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const RunOptions &opts = {});
// Run a shell command line with /bin/sh -c; fails the test if it exits non-zero
// unless `may_fail`.
RunResult sh(const std::string &command, bool may_fail = false);

// A TempDir for tests of the binary, which run it inside the tree.
class CliTest : public TempDir {
 protected:
  // run_plaze with `args`, in `root` unless opts.cwd names another directory.
  RunResult run(const std::vector<std::string> &args, RunOptions opts = {}) const;
  // Writes an executable shell script NAME into the tree that runs BODY;
  // returns its absolute name (e.g. for --strip-program).
  std::string script(const std::string &name, const std::string &body) const;
  // Options for a run as uid/gid 65534 in the tree's directory `rel`
  // (the tree itself when empty).
  RunOptions unprivileged_in(const std::string &rel = "") const;
};

// How a forked child that runs a piece of a test is set up.  Standard output
// and standard error are captured unless said otherwise.  Every member has an
// initializer, so `{.unprivileged = true}` and the like name only what differs.
struct ChildOptions {
  // Descriptor 0 reads a file holding this; unset: /dev/null.
  std::optional<std::string> stdin_data = {};
  bool close_stdin = false;                // descriptor 0 closed (when no stdin_data)
  bool close_stdout = false;               // descriptor 1 closed
  bool stdout_broken_pipe = false;         // descriptor 1 is a pipe that nobody reads
  std::string stdout_path = {};            // descriptor 1 writes this file (e.g. /dev/full)
  bool ignore_sigpipe = false;             // SIGPIPE ignored (otherwise its default action)
  bool ignore_sigchld = false;             // SIGCHLD ignored (otherwise its default action)
  std::string cwd = {};                    // working directory (unchanged when empty)
  std::optional<mode_t> umask_value = {};  // umask (inherited when unset)
  bool unprivileged = false;               // drop to uid/gid 65534 ...
  std::vector<gid_t> groups = {};          // ... with these supplementary groups
};

// Runs BODY in a forked child set up as OPTS says, with program_name "plaze";
// the child flushes stdio and leaves through _exit with BODY's result, so no
// at-exit handler runs.
RunResult run_in_child(const std::function<int()> &body, const ChildOptions &opts = {});
// The same for a BODY that exits by itself or returns: returning ends the
// child with exit(0), so at-exit handlers (close_stdout...) run.
RunResult run_to_exit(const std::function<void()> &body, const ChildOptions &opts = {});

// Writes TEXT to FD in full, unbuffered (for reports from a child that may
// die by a signal right after); false when a write fails.
bool write_all(int fd, const std::string &text);

// Captures this process's standard output and standard error from its
// construction until finish() (or its destruction).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  // Stop capturing (idempotent) and fill `out` and `err`.
  void finish();
  std::string out, err;

 private:
  int saved_out_ = -1, saved_err_ = -1, out_fd_ = -1, err_fd_ = -1;
};

// The lines of `text` without their newlines (a last line may lack one).
std::vector<std::string> lines_of(const std::string &text);

// The path of the plaze binary under test.
std::string plaze_binary();

bool is_root();
#define TH_REQUIRE_ROOT()                                         \
  do {                                                            \
    if (!::th::is_root()) GTEST_SKIP() << "needs to run as root"; \
  } while (0)

// Files.
void write_file(const std::string &name, const std::string &contents, mode_t mode = 0644);
std::string read_file(const std::string &name);  // fails the test if unreadable
bool exists(const std::string &name);            // lstat succeeds
struct stat lstat_of(const std::string &name);   // fails the test if lstat fails
struct stat stat_of(const std::string &name);
mode_t mode_of(const std::string &name);  // lstat st_mode & 07777
mode_t type_of(const std::string &name);  // lstat st_mode & S_IFMT
uid_t owner_of(const std::string &name);
gid_t group_of(const std::string &name);
ino_t inode_of(const std::string &name);
blkcnt_t blocks_of(const std::string &name);  // allocated 512-byte blocks
struct timespec mtime_of(const std::string &name);
struct timespec atime_of(const std::string &name);
void set_times(const std::string &name, struct timespec atime, struct timespec mtime);
void make_dirs(const std::string &name, mode_t mode = 0755);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &name);
// Give the whole tree to uid/gid 65534 so an unprivileged run can use it.
void chown_tree(const std::string &name, uid_t uid = 65534, gid_t gid = 65534);
// Create a sparse file: `size` bytes long with data `chunk` written at each offset.
void write_sparse(const std::string &name, off_t size,
                  const std::vector<std::pair<off_t, std::string>> &chunks);

// Mount a tmpfs of `size` (e.g. "1M") at `dir` (created if missing); returns
// false (and the test should skip) if mounting is impossible.  Unmounted by
// `unmount` or when the TempDir is torn down.
bool mount_tmpfs(const std::string &dir, const std::string &size = "4M",
                 const std::string &extra_options = "");
// The same for a file system of `type` (e.g. "ramfs", which has no ACLs)
// mounted with `options`.
bool mount_fs(const std::string &type, const std::string &dir, const std::string &options = "");
void unmount(const std::string &dir);

}  // namespace th
