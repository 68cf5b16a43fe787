// The staged file and a new owner: with -o, the file is the new owner's
// before its final mode is set and before it takes its name, and that owner
// must have no way to open it in between.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"

namespace {

const std::string genuine = "genuine contents\n";

class StagingRace : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("src"), genuine, 0644);
    th::make_dirs(path("d"));
  }
};

// Every file of ours that the attacker can open for writing in DIR, or in a
// directory of ours there: it writes its bytes at the start of the first one.
bool write_into_staged(const std::string &dir) {
  std::vector<std::string> candidates;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strncmp(e->d_name, ".plaze-", 7) == 0) candidates.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  for (const std::string &c : std::vector<std::string>(candidates))
    if (DIR *d = opendir(c.c_str())) {
      while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') candidates.push_back(c + "/" + e->d_name);
      closedir(d);
    }
  for (const std::string &c : candidates) {
    int fd = open(c.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) continue;
    bool wrote = pwrite(fd, "EVIL", 4, 0) == 4;
    close(fd);
    if (wrote) return true;
  }
  return false;
}

// The attacker, the new owner, tries as fast as it can from the moment a
// staging name appears until it has written or a while has passed.
bool keep_trying(const std::string &dir) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    if (write_into_staged(dir)) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < 50);
  return false;
}

// -o ATTACKER -g GROUP -m 2755 over an existing file, 200 tries: the
// installed set-group-ID file always holds the source's bytes.
TEST_F(StagingRace, TheNewOwnerCannotWriteTheStagedFile) {
  TH_REQUIRE_ROOT();
  std::string d = path("d");
  race::Attacker attacker(d, IN_CREATE | IN_MOVED_TO, ".plaze-*", [&] { return keep_trying(d); });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), written = 0;
  for (int i = 0; i < n; i++) {
    th::write_file(path("d/f"), "old contents\n", 0755);
    ASSERT_TRUE(attacker.arm());
    std::vector<std::string> args = {"-o", "65534", "-g", "65534", "-m", "2755"};
    if (i % 2) args.push_back("-b");
    args.insert(args.end(), {"src", "d/f"});
    th::RunResult r = run(args, race::bounded(10));
    ASSERT_EQ(r.status, 0) << "try " << i << ": " << r.err;
    std::string now = th::read_file(path("d/f"));
    if (now != genuine) written++;
    EXPECT_EQ(th::mode_of(path("d/f")), 02755u) << "try " << i;
    EXPECT_EQ(th::owner_of(path("d/f")), 65534u) << "try " << i;
    if (HasFailure()) break;
  }
  EXPECT_EQ(written, 0) << "the installed set-group-ID file held the attacker's bytes in "
                        << written << " of " << n << " tries";
}

// Runs that stage into one directory at the same time, 200 times: each
// sweeps for dead runs' leftovers while the other makes and uses its own
// private directory, and neither ever loses its file to the other's sweep.
TEST_F(StagingRace, ConcurrentRunsNeverSweepEachOther) {
  int n = race::tries(200);
  std::string bin = th::plaze_binary();
  for (int i = 0; i < n; i++) {
    th::write_file(path("d/a"), "old a\n");
    th::write_file(path("d/b"), "old b\n");
    pid_t pids[2];
    const char *names[2] = {"d/a", "d/b"};
    for (int k = 0; k < 2; k++) {
      pids[k] = fork();
      if (pids[k] == 0) {
        if (chdir(root.c_str()) != 0) _exit(126);
        execl(bin.c_str(), "plaze", "src", names[k], (char *)nullptr);
        _exit(127);
      }
    }
    for (int k = 0; k < 2; k++) {
      int status = -1;
      waitpid(pids[k], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "try " << i << " " << names[k];
    }
    EXPECT_EQ(th::read_file(path("d/a")), genuine) << "try " << i;
    EXPECT_EQ(th::read_file(path("d/b")), genuine) << "try " << i;
    EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"a", "b"})) << "try " << i;
    if (HasFailure()) break;
  }
}

}  // namespace
