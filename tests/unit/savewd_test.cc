// The saved working directory: restoring between operands, the fall-back to
// a child process, and the error state.
#include "savewd.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"
#include "harness.h"

namespace {

std::string cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) ? buf : std::string("?") + strerror(errno);
}

class SavewdTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    set_program_name("plaze");
  }
};

// The action for the driver tests: note where it started, then move away
// through the record, so that the next relative name needs a restore.
struct Visit {
  std::string name;
  std::string start;
};
struct VisitLog {
  std::vector<Visit> visits;
  std::vector<std::pair<std::string, int>> statuses;  // name -> status to return
  std::string move_to;
};

int visit(char *name, struct savewd *wd, void *arg) {
  auto *log = static_cast<VisitLog *>(arg);
  log->visits.push_back({name, cwd()});
  if (savewd_chdir(wd, log->move_to.c_str(), 0, nullptr) != 0) return 99;
  for (auto &p : log->statuses)
    if (p.first == name) return p.second;
  return 0;
}

TEST_F(SavewdTest, EachRelativeNameStartsInTheStartingDirectory) {
  th::make_dirs(path("away"));
  std::string abs = path("abs");
  std::vector<std::string> names = {"a", abs, "b", "c"};
  std::vector<char *> argv;
  for (auto &n : names) argv.push_back(n.data());

  auto r = th::run_in_child(
      [&] {
        VisitLog log;
        log.move_to = path("away");
        log.statuses = {{"a", 0}, {abs, 2}, {"b", 1}, {"c", 0}};
        int status = savewd_process_files(argv.size(), argv.data(), visit, &log);
        std::string out = "status " + std::to_string(status) + "\n";
        for (auto &v : log.visits) out += v.name + " @ " + v.start + "\n";
        th::write_all(STDOUT_FILENO, out);
        return 0;
      },
      {.cwd = root});

  ASSERT_EQ(r.status, 0);
  // The absolute name is not preceded by a restore: it starts where the
  // previous one left off.
  EXPECT_EQ(r.out,
            "status 2\n"
            "a @ " +
                root + "\n" + abs + " @ " + path("away") + "\n" + "b @ " + root + "\n" + "c @ " +
                root + "\n");
}

// The action for the child tests: report which process did the work.
pid_t top_pid;

int report_pid(char *name, struct savewd *wd, void *) {
  int r = savewd_chdir(wd, "/", 0, nullptr);
  if (r == -2) return 0;  // a child does it
  if (r != 0) return 98;
  std::string who = getpid() == top_pid ? "top" : "child";
  th::write_all(STDOUT_FILENO, std::string(name) + " by " + who + " in " + cwd() + "\n");
  if (strcmp(name, "x") == 0) return 3;
  if (strcmp(name, "kill") == 0) raise(SIGUSR1);
  return 1;
}

class SavewdForkTest : public SavewdTest {
 protected:
  void SetUp() override {
    SavewdTest::SetUp();
    // Searchable but not readable for the unprivileged user: "." cannot be
    // opened, so the record must fall back to a child.
    th::make_dirs(path("locked"), 0311);
  }
  th::RunResult run(std::vector<std::string> names) {
    return th::run_in_child(
        [&] {
          top_pid = getpid();
          std::vector<char *> argv;
          for (auto &n : names) argv.push_back(n.data());
          int status = savewd_process_files(argv.size(), argv.data(), report_pid, nullptr);
          th::write_all(STDOUT_FILENO, "status " + std::to_string(status) + "\n");
          return 0;
        },
        {.ignore_sigchld = ignore_sigchld, .cwd = path("locked"), .unprivileged = true});
  }
  bool ignore_sigchld = false;
};

TEST_F(SavewdForkTest, UnreadableStartDelegatesAllButTheLastRelativeName) {
  TH_REQUIRE_ROOT();
  auto r = run({"x", "y"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x by child in /\ny by top in /\nstatus 3\n");
}

TEST_F(SavewdForkTest, SingleNameNeedsNoChild) {
  TH_REQUIRE_ROOT();
  auto r = run({"y"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "y by top in /\nstatus 1\n");
}

TEST_F(SavewdForkTest, AbsoluteNamesAfterADelegatedOneStayInTheChild) {
  TH_REQUIRE_ROOT();
  auto r = run({"x", "/abs", "y"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x by child in /\n/abs by child in /\ny by top in /\nstatus 3\n");
}

// Started with SIGCHLD ignored, the child would be reaped by the kernel and
// its status lost; the record must still collect it.
TEST_F(SavewdForkTest, IgnoredSigchldStillYieldsTheChildsStatus) {
  TH_REQUIRE_ROOT();
  ignore_sigchld = true;
  auto r = run({"x", "y"});
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "x by child in /\ny by top in /\nstatus 3\n");
}

TEST_F(SavewdForkTest, ChildKilledBySignalPassesItOn) {
  TH_REQUIRE_ROOT();
  auto r = run({"kill", "y"});
  EXPECT_EQ(r.signal, SIGUSR1);
  EXPECT_EQ(r.out, "kill by child in /\n");
}

TEST_F(SavewdTest, UnsavableStartingDirectoryIsAnErrorState) {
  auto r = th::run_in_child(
      [&] {
        // No descriptor can be opened: saving fails with EMFILE, which is
        // not a reason to fall back to a child.
        struct rlimit lim = {3, 3};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
        struct savewd wd;
        savewd_init(&wd);
        int moved = savewd_chdir(&wd, root.c_str(), 0, nullptr);
        std::string out = "chdir " + std::to_string(moved) + " in " + cwd() + " state " +
                          std::to_string(wd.state) + "\n";
        out += "errno " + std::string(strerror(savewd_errno(&wd))) + "\n";
        errno = 0;
        int back = savewd_restore(&wd, 0);
        out += "restore " + std::to_string(back) + " " + strerror(errno) + "\n";
        savewd_finish(&wd);
        th::write_all(STDOUT_FILENO, out);
        return 0;
      },
      {.cwd = "/"});
  ASSERT_EQ(r.status, 0);
  // Moves still happen, but cannot be undone.
  EXPECT_EQ(r.out, "chdir 0 in " + root +
                       " state 4\n"
                       "errno Too many open files\n"
                       "restore -1 Too many open files\n");
}

// The action for the lost-start test: a relative name is refused once the
// record holds a saved error, as the directory-mode action does.
int refuse_when_lost(char *name, struct savewd *wd, void *arg) {
  auto *out = static_cast<std::string *>(arg);
  if (name[0] != '/' && savewd_errno(wd) != 0) {
    *out += std::string(name) + " refused: " + strerror(savewd_errno(wd)) + "\n";
    return 1;
  }
  if (savewd_chdir(wd, name[0] == '/' ? name : ".", 0, nullptr) != 0) return 98;
  *out += std::string(name) + " in " + cwd() + " state " + std::to_string(wd->state) + "\n";
  return 0;
}

// Saving fails for the first name; every later relative name, the last one
// included, must still see the error instead of starting wherever the walk
// ended.
TEST_F(SavewdTest, LostStartingDirectoryFailsEveryLaterRelativeName) {
  auto r = th::run_in_child(
      [&] {
        struct rlimit lim = {3, 3};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 2;
        std::string out;
        std::vector<std::string> names = {root, "a", "b"};
        std::vector<char *> argv;
        for (auto &n : names) argv.push_back(n.data());
        int status = savewd_process_files(argv.size(), argv.data(), refuse_when_lost, &out);
        th::write_all(STDOUT_FILENO, out + "status " + std::to_string(status) + "\n");
        return 0;
      },
      {.cwd = "/"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, root + " in " + root +
                       " state 4\n"
                       "a refused: Too many open files\n"
                       "b refused: Too many open files\n"
                       "status 1\n");
}

TEST_F(SavewdTest, RestoreReturnsToTheStartAndKeepsTheDescriptor) {
  th::make_dirs(path("d/e"));
  auto r = th::run_in_child(
      [&] {
        struct savewd wd;
        savewd_init(&wd);
        std::string out;
        for (const char *dir : {"d", "d/e"}) {
          int moved = savewd_chdir(&wd, dir, 0, nullptr);
          out += std::string(dir) + " " + std::to_string(moved) + " " + cwd() + " state " +
                 std::to_string(wd.state);
          int back = savewd_restore(&wd, 0);
          out += " -> " + std::to_string(back) + " " + cwd() + " state " +
                 std::to_string(wd.state) + "\n";
        }
        savewd_finish(&wd);
        out += "final " + std::to_string(wd.state) + "\n";
        th::write_all(STDOUT_FILENO, out);
        return 0;
      },
      {.cwd = root});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "d 0 " + path("d") + " state 2 -> 0 " + root + " state 1\n" + "d/e 0 " +
                       path("d/e") + " state 2 -> 0 " + root + " state 1\n" + "final 5\n");
}

// savewd_chdir with an open result: what is opened, whether it moves, and
// what the caller is handed.
TEST_F(SavewdTest, ChdirOptionsWithOpenResult) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("open"), 0755);
  th::make_dirs(path("noread"), 0311);
  ASSERT_EQ(symlink("open", path("link").c_str()), 0);
  struct Row {
    const char *dir;
    int options;
    const char *expected;  // result, errno of open, descriptor?, where we are
  } rows[] = {
      {"open", CHDIR_OPT_SKIP_IF_OPENED, "0 fd stay"},
      {"open", 0, "0 fd moved:open"},
      {"noread", 0, "0 Permission denied nofd moved:noread"},
      {"noread", CHDIR_OPT_MUST_READ, "-1 Permission denied nofd stay"},
      {"noread", CHDIR_OPT_SKIP_IF_OPENED, "0 Permission denied nofd moved:noread"},
      {"link", CHDIR_OPT_NO_FOLLOW, "-1 Too many levels of symbolic links nofd stay"},
      {"link", 0, "0 fd moved:open"},
      {"missing", 0, "-1 No such file or directory nofd stay"},
  };
  for (auto &row : rows) {
    auto r = th::run_in_child(
        [&] {
          struct savewd wd;
          savewd_init(&wd);
          int open_result[2] = {-7, -7};
          int result = savewd_chdir(&wd, row.dir, row.options, open_result);
          std::string out = std::to_string(result);
          if (open_result[0] < 0) out += std::string(" ") + strerror(open_result[1]);
          out += open_result[0] >= 0 ? " fd" : " nofd";
          std::string here = cwd();
          out += here == root ? " stay" : " moved:" + here.substr(root.size() + 1);
          if (open_result[0] >= 0) close(open_result[0]);
          th::write_all(STDOUT_FILENO, out);
          return 0;
        },
        {.cwd = root, .unprivileged = true});
    EXPECT_EQ(r.out, row.expected) << row.dir << " options " << row.options;
  }
}

}  // namespace
