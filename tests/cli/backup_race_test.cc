// The backup name raced: in a directory another user can write, that user
// puts a directory of its own under the backup name while the new file is
// being made.  The directory is never moved or emptied, the destination is
// never missing, and nothing private is left.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"

namespace {

class BackupRace : public th::CliTest {};

TEST_F(BackupRace, ADirectoryPutUnderTheBackupNameStaysWhereItIs) {
  TH_REQUIRE_ROOT();
  std::string d = path("dir");
  th::make_dirs(d);
  ASSERT_TRUE(race::give_to_attacker(d));
  th::write_file(path("src"), "new\n");
  // The moment the new file's staging begins, the older backup is renamed
  // away and a directory takes its name.
  race::Attacker attacker(d, IN_CREATE, ".plaze-stage-*", [&] {
    if (rename((d + "/sudoers.d").c_str(), (d + "/gone").c_str()) != 0) return false;
    if (mkdir((d + "/sudoers.d").c_str(), 0755) != 0) return false;
    int fd = open((d + "/sudoers.d/rule").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, "keep\n", 5) == 5;
    return close(fd) == 0 && ok;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), refused = 0, moved = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    th::sh("rm -rf '" + d + "'/* '" + d + "'/.plaze-* 2>/dev/null; true");
    th::write_file(d + "/sudoers", "old\n");
    th::write_file(d + "/sudoers.d", "older\n");
    ASSERT_TRUE(attacker.arm());
    th::RunResult r = run({"-S", ".d", "src", "dir/sudoers"}, race::bounded(10));
    bool attacked = attacker.wait_done(200);
    std::string what = "try " + std::to_string(i);
    EXPECT_EQ(r.signal, 0) << what;
    std::string now = th::read_file(d + "/sudoers");
    EXPECT_TRUE(now == "old\n" || now == "new\n") << what << ": " << now;
    if (r.status != 0) {
      refused++;
      EXPECT_EQ(r.err, "plaze: cannot backup 'dir/sudoers': Is a directory\n") << what;
      EXPECT_EQ(now, "old\n") << what;
    }
    if (attacked) {
      moved++;
      EXPECT_EQ(th::type_of(d + "/sudoers.d"), (mode_t)S_IFDIR) << what;
      EXPECT_EQ(th::read_file(d + "/sudoers.d/rule"), "keep\n") << what;
    }
    std::vector<std::string> names = th::list_dir(d);
    std::set<std::string> allowed = {"sudoers", "sudoers.d", "gone"};
    for (const std::string &name : names)
      EXPECT_EQ(allowed.count(name), 1u) << what << ": left " << name;
  }
  printf("the backup name became a directory in %d of %d tries; %d refused\n", moved, n, refused);
}

}  // namespace
