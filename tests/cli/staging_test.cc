// Staged replacement: a destination is replaced in one step, never lost, and
// never seen half made; failures, signals and kills before the switch leave
// the old file (and its backup) exactly as they were.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

// What a name was: its file and its bytes.
struct Snapshot {
  bool exists = false;
  ino_t ino = 0;
  mode_t mode = 0;
  std::string data;
};

Snapshot snap(const std::string &name) {
  Snapshot s;
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.mode = st.st_mode & 07777;
  s.data = th::read_file(name);
  return s;
}

void expect_same(const Snapshot &before, const std::string &name, const std::string &what) {
  Snapshot now = snap(name);
  EXPECT_EQ(now.exists, before.exists) << what << ": " << name;
  EXPECT_EQ(now.ino, before.ino) << what << ": " << name << " is another file";
  EXPECT_EQ(now.mode, before.mode) << what << ": " << name;
  EXPECT_TRUE(now.data == before.data) << what << ": " << name << " changed";
}

class Staging : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::make_dirs(path("d"));
  }
  // An old destination d/f and its backup d/f~ from an earlier run.
  void old_files() {
    th::write_file(path("d/f"), "old contents\n", 0640);
    th::write_file(path("d/f~"), "older backup\n", 0600);
  }
};

// Every failure before the switch, with and without -b: the destination and
// its backup are the very same files as before, and nothing else is left.
TEST_F(Staging, FailuresBeforeTheSwitchLeaveEverythingAsItWas) {
  std::string failing = script("failing", "exit 1");
  std::string remover = script("remover", "rm -f \"$1\"");
  std::string big = path("big");
  th::write_file(big, std::string(1 << 20, 'b'));
  th::write_file(path("src"), "new contents\n");
  struct Row {
    std::vector<std::string> args;  // the destination comes last
    const char *err;
    bool needs_tmpfs;
  };
  const Row rows[] = {
      {{"-s", "--strip-program=" + failing, "src"},
       "plaze: strip process terminated abnormally for 'DEST'\n",
       false},
      {{"-s", "--strip-program=" + remover, "src"},
       "plaze: the strip program removed 'DEST'\n",
       false},
      {{"big"}, "plaze: error writing 'DEST': No space left on device\n", true},
  };
  bool mounted = th::is_root() && th::mount_tmpfs(path("mnt"), "256k");
  for (const Row &row : rows) {
    if (row.needs_tmpfs && !mounted) continue;
    std::string dir = row.needs_tmpfs ? "mnt" : "d";
    for (bool backup : {false, true}) {
      th::write_file(path(dir + "/f"), "old contents\n", 0640);
      th::write_file(path(dir + "/f~"), "older backup\n", 0600);
      Snapshot f = snap(path(dir + "/f")), b = snap(path(dir + "/f~"));
      std::vector<std::string> args = row.args;
      if (backup) args.insert(args.begin(), "-b");
      args.push_back(dir + "/f");
      th::RunResult r = run(args);
      std::string what = args[0] + " " + args[1] + (backup ? " -b" : "");
      std::string err = row.err;
      if (err.find("DEST") != std::string::npos) err.replace(err.find("DEST"), 4, dir + "/f");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(r.err, err) << what;
      expect_same(f, path(dir + "/f"), what);
      expect_same(b, path(dir + "/f~"), what);
      EXPECT_EQ(th::list_dir(path(dir)), (std::vector<std::string>{"f", "f~"})) << what;
    }
  }
}

// The bytes staged so far in DIR: in our private files there, or in the
// files inside our private directories there.
off_t staged_bytes(const std::string &dir) {
  off_t total = 0;
  for (const std::string &n : th::list_dir(dir)) {
    if (n.rfind(".plaze-", 0) != 0) continue;
    std::string p = dir + "/" + n;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      total += st.st_size;
      continue;
    }
    for (const std::string &inner : th::list_dir(p))
      if (lstat((p + "/" + inner).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

// One run of plaze copying a slow source (a FIFO fed a little at a time)
// over DIR/f, ended by SIG once some of the data is staged.  Returns the
// wait status.
int killed_during_a_copy(const std::string &fifo, const std::string &dir, int sig, bool backup) {
  EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  off_t before = staged_bytes(dir);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // Not blocked for good by a run that never opens the FIFO.
    int fd;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO && !stop)
      usleep(1000);
    if (fd < 0) return;
    fcntl(fd, F_SETFL, 0);
    std::string chunk(4096, 'x');
    // Writes until the reader is gone (EPIPE, SIGPIPE ignored by the test).
    while (!stop && write(fd, chunk.data(), chunk.size()) > 0) usleep(2000);
    close(fd);
  });
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> a = {"plaze"};
    if (backup) a.push_back("-b");
    a.insert(a.end(), {fifo, dir + "/f"});
    std::vector<char *> argv;
    for (std::string &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    // SIGQUIT's default action would write a core file.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execv(th::plaze_binary().c_str(), argv.data());
    _exit(127);
  }
  // Wait for the staged file to hold some of the data.
  bool staged = false;
  for (int i = 0; i < 5000 && !staged; i++) {
    staged = staged_bytes(dir) > before;
    if (!staged) usleep(1000);
  }
  EXPECT_TRUE(staged) << strsignal(sig);
  kill(pid, sig);
  int status;
  waitpid(pid, &status, 0);
  stop = true;
  feeder.join();
  unlink(fifo.c_str());
  return status;
}

// A signal in the middle of a copy, for every signal that ends a run: the
// staged file is removed, the run ends by that signal, and the destination
// and its backup are untouched.
TEST_F(Staging, SignalDuringACopyRemovesTheStagedFile) {
  // The feeder learns of the reader's end by EPIPE.
  signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1}) {
    for (bool backup : {false, true}) {
      std::string what = std::string(strsignal(sig)) + (backup ? " -b" : "");
      th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
      old_files();
      Snapshot f = snap(path("d/f")), b = snap(path("d/f~"));
      int status = killed_during_a_copy(path("fifo"), path("d"), sig, backup);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": status " << status;
      expect_same(f, path("d/f"), what);
      expect_same(b, path("d/f~"), what);
      EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"})) << what;
    }
  }
}

// Twenty runs ended by SIGQUIT (as a terminal's quit key sends it), one
// after another into one directory: not one staged file stays.
TEST_F(Staging, RunsEndedBySigquitLeaveNothing) {
  signal(SIGPIPE, SIG_IGN);
  old_files();
  for (int i = 0; i < 20; i++) {
    int status = killed_during_a_copy(path("fifo"), path("d"), SIGQUIT, i % 2);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << "run " << i;
  }
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));
  EXPECT_EQ(th::read_file(path("d/f")), "old contents\n");
}

// A file-size limit (as build systems and service managers set) that the
// new file exceeds: the write fails, the run reports it and goes on, and
// twenty such runs leave nothing staged.
TEST_F(Staging, FileSizeLimitFailsTheWriteAndLeavesNothing) {
  old_files();
  th::write_file(path("big"), std::string(256 << 10, 'b'));
  for (int i = 0; i < 20; i++) {
    std::vector<std::string> args = {"-c", "ulimit -f 64 && exec -a plaze \"$0\" \"$@\"",
                                     th::plaze_binary()};
    if (i % 2) args.push_back("-b");
    args.insert(args.end(), {"big", "d/f"});
    th::RunOptions o;
    o.cwd = root;
    th::RunResult r = th::run_program("bash", args, o);
    EXPECT_EQ(r.signal, 0) << "run " << i;
    EXPECT_EQ(r.status, 1) << "run " << i;
    EXPECT_EQ(r.err, "plaze: error writing 'd/f': File too large\n") << "run " << i;
  }
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));
  EXPECT_EQ(th::read_file(path("d/f")), "old contents\n");
  EXPECT_EQ(th::read_file(path("d/f~")), "older backup\n");
}

// Killed outright (SIGKILL) after the final mode is set and before the
// switch: no set-user-ID copy is left that anyone else could open, and the
// next run into the directory removes what the killed one left.
TEST_F(Staging, KilledBeforeTheSwitchLeavesNoUsableCopy) {
  TH_REQUIRE_ROOT();
  th::write_file(path("src"), "new contents\n", 0755);
  for (bool backup : {false, true}) {
    std::string what = backup ? "-b" : "";
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::write_file(path("d/f"), "old contents\n", 0755);
    std::string gate = path("gate");
    unlink((gate + ".reached").c_str());
    pid_t pid = fork();
    if (pid == 0) {
      std::string bin = th::plaze_binary(), src = path("src"), dst = path("d/f");
      std::string preload = std::string("LD_PRELOAD=") + PLAZE_SHIM_FAULT;
      std::string rule = "PLAZE_FAULT=fchmod@file:1:after=" + gate;
      // Under the sanitizers the shim is loaded ahead of their runtime.
      std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
      char *envp[] = {preload.data(), rule.data(), asan.data(), nullptr};
      std::vector<const char *> argv = {"plaze", "-o", "65534", "-m", "4755"};
      if (backup) argv.push_back("-b");
      argv.insert(argv.end(), {src.c_str(), dst.c_str(), nullptr});
      execve(bin.c_str(), const_cast<char **>(argv.data()), envp);
      _exit(127);
    }
    bool reached = false;
    for (int i = 0; i < 10000 && !reached; i++) {
      reached = th::exists(gate + ".reached");
      if (!reached) usleep(1000);
    }
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(reached) << what;
    EXPECT_EQ(th::read_file(path("d/f")), "old contents\n") << what;

    // What uid 65534 can open below d: nothing set-user-ID.
    th::RunResult r = th::run_in_child(
        [&] {
          std::vector<std::string> todo = {path("d")};
          while (!todo.empty()) {
            std::string dir = todo.back();
            todo.pop_back();
            for (const std::string &n : th::list_dir(dir)) {
              std::string p = dir + "/" + n;
              struct stat st;
              if (lstat(p.c_str(), &st) != 0) continue;
              if (S_ISDIR(st.st_mode) && access(p.c_str(), R_OK | X_OK) == 0) todo.push_back(p);
              if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID))) {
                int fd = open(p.c_str(), O_RDONLY);
                if (fd >= 0 || access(p.c_str(), X_OK) == 0) printf("%s\n", p.c_str());
                if (fd >= 0) close(fd);
              }
            }
          }
          return 0;
        },
        {.unprivileged = true});
    EXPECT_EQ(r.out, "") << what << ": set-user-ID copies that uid 65534 can use";

    // The next run: the leftovers go, and it does its own work.
    th::RunResult next = run({"src", "d/g"});
    EXPECT_EQ(next.status, 0) << what << next.err;
    EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "g"})) << what;
  }
}

// What runs that died left in a directory: the next run that stages a
// replacement there removes our private directories whose lock it can take
// (a run that still lives holds it), and nothing else.
TEST_F(Staging, TheNextRunRemovesOnlyWhatDeadRunsLeft) {
  struct Row {
    const char *name;
    enum { DEAD, LOCKED, OPEN_MODE, REGULAR, NOT_OURS } kind;
    bool removed;
  };
  const Row rows[] = {
      {".plaze-stage-dead0001", Row::DEAD, true},
      {".plaze-strip-dead0002", Row::DEAD, true},
      {".plaze-stage-live0003", Row::LOCKED, false},
      {".plaze-stage-open0004", Row::OPEN_MODE, false},
      {".plaze-stage-file0005", Row::REGULAR, false},
      {".plaze-stage-them0006", Row::NOT_OURS, false},
      {"plaze-stage-dead0007", Row::DEAD, false},
  };
  struct Dir {
    const char *name;
    mode_t mode;
    bool swept;  // whether dead runs' leftovers are removed there
  };
  const Dir dirs[] = {{"own", 0755, true}, {"sticky", 01777, true}, {"shared", 0777, false}};
  th::write_file(path("src"), "new contents\n");
  for (const Dir &dir : dirs) {
    std::string d = path(dir.name);
    th::make_dirs(d);
    ASSERT_EQ(chmod(d.c_str(), dir.mode), 0);
    std::vector<int> held;
    for (const Row &row : rows) {
      if (row.kind == Row::NOT_OURS && !th::is_root()) continue;
      std::string p = d + "/" + row.name;
      if (row.kind == Row::REGULAR) {
        th::write_file(p, "left\n", 0600);
        continue;
      }
      ASSERT_EQ(mkdir(p.c_str(), row.kind == Row::OPEN_MODE ? 0755 : 0700), 0);
      ASSERT_EQ(chmod(p.c_str(), row.kind == Row::OPEN_MODE ? 0755 : 0700), 0);
      th::write_file(p + "/1", "a complete copy\n", 04755);
      if (row.kind == Row::NOT_OURS) {
        ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
      }
      if (row.kind == Row::LOCKED) {
        int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        held.push_back(fd);
      }
    }
    th::write_file(d + "/f", "old contents\n");
    th::RunResult r = run({"src", std::string(dir.name) + "/f"});
    EXPECT_EQ(r.status, 0) << dir.name << r.err;
    EXPECT_EQ(th::read_file(d + "/f"), "new contents\n") << dir.name;
    for (const Row &row : rows) {
      if (row.kind == Row::NOT_OURS && !th::is_root()) continue;
      bool gone = !th::exists(d + "/" + row.name);
      EXPECT_EQ(gone, row.removed && dir.swept) << dir.name << "/" << row.name;
    }
    for (int fd : held) close(fd);
  }
}

// The strip program starts with the signal dispositions plaze was given,
// not with those staging set: a file-size limit still stops it as it would
// stop the caller.
TEST_F(Staging, TheStripProgramGetsTheCallersSignals) {
  th::write_file(path("src"), "new contents\n");
  std::string strip =
      script("strip", "grep '^SigIgn:' /proc/self/status > '" + path("ignored") + "'");
  th::RunResult r = run({"-s", "--strip-program=" + strip, "src", "d/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string line = th::read_file(path("ignored"));
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  unsigned long long mask = strtoull(line.c_str() + 7, nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGXFSZ - 1)), 0u) << line;
}

// Memory exhausted at each allocation of a run in turn (a fresh destination,
// a replacement, one with a backup, one with the strip program): the run
// ends with "memory exhausted" or gets by, never leaves anything staged,
// and the destination is the whole old or the whole new file.
TEST_F(Staging, MemoryExhaustedAnywhereLeavesNothing) {
  const std::string data(300000, 's');
  th::write_file(path("src"), data);
  std::string strip = script("strip", "exit 0");
  struct Row {
    std::vector<std::string> options;
    bool fresh;
  };
  const Row rows[] = {
      {{}, true}, {{}, false}, {{"-b"}, false}, {{"-s", "--strip-program=" + strip}, false}};
  for (const Row &row : rows) {
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"src", "d/f"});
    std::string what = (row.options.empty() ? "" : row.options[0]) + (row.fresh ? " fresh" : "");
    auto reset = [&] {
      th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
      if (!row.fresh) old_files();
    };
    reset();
    th::RunOptions in_tree;
    in_tree.cwd = root;
    long allocations = rel::count_calls(args, {"malloc"}, path("log"), in_tree)["malloc"];
    if (allocations == 0) GTEST_SKIP() << "the fault shim does not fail allocations here";
    int ended = 0;
    for (long n = 1; n <= allocations; n++) {
      reset();
      std::string rule = "malloc:" + std::to_string(n) + ":ENOMEM";
      th::RunResult r = run(args, rel::shim_options(rule));
      std::string at = what + " " + rule;
      if (r.status != 0) {
        EXPECT_EQ(r.status, 1) << at;
        if (r.err == "plaze: memory exhausted\n") ended++;
      }
      std::vector<std::string> allowed =
          row.fresh ? std::vector<std::string>{"f"} : std::vector<std::string>{"f", "f~"};
      std::vector<std::string> names = th::list_dir(path("d"));
      if (row.fresh && names.empty()) continue;
      EXPECT_EQ(names, allowed) << at;
      std::string now = th::read_file(path("d/f"));
      EXPECT_TRUE(now == data || (!row.fresh && now == "old contents\n")) << at;
    }
    // Among them the copy's buffer, allocated once the file is staged.
    EXPECT_GT(ended, 0) << what;
  }
}

// A reader that opens, reads and examines the name in a loop while it is
// replaced again and again: never missing, never short, never other bytes,
// never another mode.
TEST_F(Staging, ReadersNeverSeeAMissingOrPartialFile) {
  const std::string a(1 << 20, 'A'), b(1 << 20, 'B');
  th::write_file(path("a"), a);
  th::write_file(path("b"), b);
  th::write_file(path("d/f"), a, 0644);
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, missing{0}, wrong{0}, bad_mode{0};
  std::thread reader([&] {
    std::string buf(1 << 20, '\0');
    std::string name = path("d/f");
    while (!done) {
      int fd = open(name.c_str(), O_RDONLY);
      if (fd < 0) {
        missing++;
        continue;
      }
      struct stat st;
      if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0644) bad_mode++;
      size_t got = 0;
      ssize_t n;
      while (got < buf.size() && (n = read(fd, &buf[got], buf.size() - got)) > 0) got += n;
      char extra;
      bool longer = read(fd, &extra, 1) > 0;
      close(fd);
      if (got != buf.size() || longer || (buf != a && buf != b)) wrong++;
      reads++;
    }
  });
  int runs = 500;
  for (int i = 0; i < runs; i++) {
    th::RunResult r = run({"-m", "644", i % 2 ? "a" : "b", "d/f"});
    if (r.status != 0) {
      ADD_FAILURE() << "run " << i << ": " << r.err;
      break;
    }
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "the name was missing";
  EXPECT_EQ(wrong.load(), 0) << "a short, long or mixed file was read";
  EXPECT_EQ(bad_mode.load(), 0) << "a mode other than 0644 was seen";
  EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"f"});
}

// Killed at a random moment, replacement after replacement: the destination
// is always the whole old or the whole new file, and at most one staging
// name is left beside it.
TEST_F(Staging, KilledAtRandomTheDestinationIsWhole) {
  const size_t size = 64 << 20;
  std::string old_data(size, 'o'), new_data(size, 'n');
  th::write_file(path("new"), new_data);
  // Each try starts from a link to one old file: the destination is that
  // very file until the switch, so comparing identities is enough, and the
  // template's size and time show that nothing wrote into it.
  th::write_file(path("old"), old_data, 0644);
  const ino_t old_ino = th::inode_of(path("old"));
  const struct timespec old_mtime = th::mtime_of(path("old"));
  std::mt19937 rng(12345);
  const int kills = 50;
  for (int i = 0; i < kills; i++) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    ASSERT_EQ(link(path("old").c_str(), path("d/f").c_str()), 0);
    pid_t pid = fork();
    if (pid == 0) {
      std::string bin = th::plaze_binary(), src = path("new"), dst = path("d/f");
      execl(bin.c_str(), "plaze", src.c_str(), dst.c_str(), (char *)nullptr);
      _exit(127);
    }
    usleep(rng() % 60000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    struct stat st;
    ASSERT_EQ(stat(path("d/f").c_str(), &st), 0) << "try " << i << ": the destination is gone";
    if (st.st_ino != old_ino) {
      EXPECT_TRUE(th::read_file(path("d/f")) == new_data) << "try " << i << ": a partial file";
    }
    struct stat ot;
    ASSERT_EQ(stat(path("old").c_str(), &ot), 0);
    EXPECT_EQ((size_t)ot.st_size, size) << "try " << i;
    EXPECT_EQ(th::mtime_of(path("old")).tv_nsec, old_mtime.tv_nsec) << "try " << i;
    EXPECT_EQ(th::mtime_of(path("old")).tv_sec, old_mtime.tv_sec) << "try " << i;
    int staged = 0;
    for (const std::string &n : th::list_dir(path("d")))
      if (n != "f") {
        EXPECT_EQ(n.rfind(".plaze-stage-", 0), 0u) << "try " << i << ": " << n;
        staged++;
      }
    EXPECT_LE(staged, 1) << "try " << i;
    if (HasFailure()) break;
  }
  EXPECT_TRUE(th::read_file(path("old")) == old_data) << "the old file was written into";
}

// --sync: the staged file is flushed before the switch and the directory
// after it; a flush that fails fails the operand with the old file in place.
TEST_F(Staging, SyncFlushesInOrderAndReportsFailures) {
  th::write_file(path("src"), "new contents\n");
  old_files();
  std::string log = path("log");
  th::RunResult r =
      run({"--sync", "src", "d/f"}, rel::shim_options("fsync:1+:count,rename:1+:count", log));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> order;
  for (const rel::LogEntry &e : rel::read_log(log)) {
    std::string fd = e.args.count("fdpath") ? e.args.at("fdpath") : "";
    if (e.call == "fsync")
      order.push_back(fd.find(".plaze-stage-") != std::string::npos ? "fsync file"
                      : fd == path("d")                             ? "fsync dir"
                                                                    : "fsync " + fd);
    else
      order.push_back("rename");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"fsync file", "rename", "fsync dir"}));
  EXPECT_EQ(th::read_file(path("d/f")), "new contents\n");

  // Without --sync nothing is flushed.
  unlink(log.c_str());
  r = run({"src", "d/f"}, rel::shim_options("fsync:1+:count", log));
  EXPECT_EQ(rel::read_log(log).size(), 0u);

  // The file's flush fails: nothing changes.  The directory's: the new file
  // is in place, and the operand still fails.
  old_files();
  Snapshot f = snap(path("d/f"));
  r = run({"--sync", "src", "d/f"}, rel::shim_options("fsync:1:EIO"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot synchronize 'd/f': Input/output error\n");
  expect_same(f, path("d/f"), "failed file flush");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));
  r = run({"--sync", "src", "d/f"}, rel::shim_options("fsync:2:EIO"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot synchronize 'd': Input/output error\n");
  EXPECT_EQ(th::read_file(path("d/f")), "new contents\n");

  // -D: the new file (made without a name and linked to its own), then every
  // directory made, each flushed into its parent.
  unlink(log.c_str());
  r = run({"--sync", "-D", "src", "d/p/q/f"}, rel::shim_options("fsync:1+:count", log));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> dirs;
  for (const rel::LogEntry &e : rel::read_log(log))
    if (e.args.count("fdpath") && e.args.at("fdpath").find(".plaze-stage-") == std::string::npos &&
        e.args.at("fdpath").find(" (deleted)") == std::string::npos)
      dirs.push_back(e.args.at("fdpath"));
  EXPECT_EQ(dirs, (std::vector<std::string>{path("d/p/q"), path("d/p"), path("d")}));
}

// -d --sync: the directory named and every directory made on the way to it
// are flushed into their parents; an existing tree flushes nothing; a failed
// flush fails the operand.
TEST_F(Staging, SyncFlushesTheDirectoriesThatDirectoryModeMakes) {
  th::make_dirs(path("d"));
  std::string log = path("log");
  th::RunResult r = run({"--sync", "-d", "d/p/q"}, rel::shim_options("fsync:1+:count", log));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> dirs;
  for (const rel::LogEntry &e : rel::read_log(log))
    if (e.args.count("fdpath")) dirs.push_back(e.args.at("fdpath"));
  EXPECT_EQ(dirs, (std::vector<std::string>{path("d/p/q"), path("d/p"), path("d")}));

  unlink(log.c_str());
  r = run({"--sync", "-d", "d/p/q"}, rel::shim_options("fsync:1+:count", log));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rel::read_log(log).size(), 0u);

  r = run({"--sync", "-d", "d/x", "d/y"}, rel::shim_options("fsync:1:EIO"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot synchronize 'd/x': Input/output error\n");
  EXPECT_EQ(th::type_of(path("d/y")), (mode_t)S_IFDIR);
}

}  // namespace
