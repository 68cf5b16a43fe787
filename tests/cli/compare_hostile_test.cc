// Compare mode in a directory that another user (65534) owns: whatever that
// user puts under the destination's name while plaze examines it (its own
// file, a FIFO), the comparison never waits for ever and never gives that user's file
// the owner and mode meant for the destination.  First with the move made at
// a chosen moment (the fault shim pauses plaze), then as a race against an
// attacker process that repeats its move, woken by inotify.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "race_support.h"
#include "reliab_support.h"

namespace {

class CompareHostile : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    if (!th::is_root()) GTEST_SKIP() << "needs to run as root";
    // Large enough that the comparison takes a while.
    for (int i = 0; i < 1 << 14; i++) contents += "line " + std::to_string(i) + " of the program\n";
    th::make_dirs(path("d"));
    ASSERT_EQ(chown(path("d").c_str(), 65534, 65534), 0);
    th::write_file(path("src"), contents, 0644);
  }
  // d/prog as "plaze -C -o 0 -g 0 src d/prog" would leave it.
  void reset_prog() {
    std::string tmp = path("d/.prog");
    th::write_file(tmp, contents, 0755);
    ASSERT_EQ(chown(tmp.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 0755), 0);
    ASSERT_EQ(rename(tmp.c_str(), path("d/prog").c_str()), 0);
  }
  // The attacker's own file d/evil, held open so that it can be checked
  // wherever its name has gone.
  int plant_evil() {
    std::string evil = path("d/evil");
    unlink(evil.c_str());
    th::write_file(evil, "attacker's file\n", 0644);
    EXPECT_EQ(chown(evil.c_str(), 65534, 65534), 0);
    int fd = open(evil.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    return fd;
  }
  void plant_fifo() {
    std::string fifo = path("d/fifo");
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
  }
  // The attacker's file, wherever its name is now, is still its own.
  void expect_evil_untouched(int fd, const std::string &what) {
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << what << ": the attacker's file was chowned";
    EXPECT_EQ(st.st_gid, 65534u) << what << ": the attacker's file was chgrped";
    EXPECT_EQ(st.st_mode & 07777, 0644u) << what << ": the attacker's file was chmodded";
    EXPECT_EQ(st.st_size, 16) << what;
  }
  th::RunOptions bounded(th::RunOptions o = {}) {
    o.timeout_seconds = 20;
    return o;
  }
  // From a fresh d/prog, run plaze while the fault shim's rule RULE pauses it
  // and WHAT ("attacker's file" or "fifo") is renamed over d/prog meanwhile;
  // plaze must neither hang nor fail.  *EVIL gets the attacker's file, held
  // open.
  void take_over_during(const char *what, const std::string &rule, int *evil) {
    reset_prog();
    *evil = plant_evil();
    plant_fifo();
    std::string from = path(what[0] == 'f' ? "d/fifo" : "d/evil");
    rel::Pauser pauser(path("gate"), [&] {
      ASSERT_EQ(rename(from.c_str(), path("d/prog").c_str()), 0) << strerror(errno);
    });
    th::RunResult r = run(args, rel::shim_options(rule + path("gate"), "", bounded()));
    ASSERT_TRUE(pauser.join()) << "never paused";
    EXPECT_EQ(r.signal, 0) << "plaze hung";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> args = {"-C", "-o", "0", "-g", "0", "-m", "0755", "src", "d/prog"};
  std::string contents;
};

// The destination's name given to something else right after plaze looked
// at it: what plaze then opens is not what it examined, which is a reason to
// copy; the copy replaces the name and leaves the thing itself alone.
TEST_F(CompareHostile, NameTakenOverAfterExamination) {
  for (const char *what : {"attacker's file", "fifo"}) {
    SCOPED_TRACE(what);
    int evil = -1;
    // (The examination is relative to the destination's directory.)
    ASSERT_NO_FATAL_FAILURE(take_over_during(what, "fstatat@prog:1:after=", &evil));
    EXPECT_EQ(th::type_of(path("d/prog")), (mode_t)S_IFREG);
    EXPECT_EQ(th::owner_of(path("d/prog")), 0u);
    EXPECT_EQ(th::mode_of(path("d/prog")), 0755u);
    EXPECT_TRUE(th::read_file(path("d/prog")) == contents) << "wrong contents";
    expect_evil_untouched(evil, what);
    close(evil);
  }
}

// The destination's name given to something else right after the
// comparison found it unchanged: nothing more is done under that name, so
// the attacker's file keeps its owner and mode, and a FIFO is not opened.
TEST_F(CompareHostile, NameTakenOverAfterComparison) {
  for (const char *what : {"attacker's file", "fifo"}) {
    SCOPED_TRACE(what);
    int evil = -1;
    ASSERT_NO_FATAL_FAILURE(take_over_during(what, "close@d/prog:1:after=", &evil));
    expect_evil_untouched(evil, what);
    if (what[0] == 'f') {
      EXPECT_EQ(th::type_of(path("d/prog")), (mode_t)S_IFIFO);
    }
    close(evil);
  }
}

// The attacker renames its own file over the destination the moment the
// comparison has read it.
TEST_F(CompareHostile, RaceOwnFileRenamedOverTheDestination) {
  std::string d = path("d");
  race::Attacker attacker(d, IN_CLOSE_NOWRITE, "prog", [&] {
    rename((d + "/evil").c_str(), (d + "/prog").c_str());
    return true;
  });
  ASSERT_TRUE(attacker.started());
  int n = race::tries(200), renamed = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    reset_prog();
    int evil = plant_evil();
    ASSERT_TRUE(attacker.arm());
    th::RunResult r = run(args, bounded());
    EXPECT_TRUE(attacker.wait_done()) << "try " << i << ": the attacker did not move";
    EXPECT_EQ(r.signal, 0) << "try " << i << ": plaze hung";
    EXPECT_EQ(r.status, 0) << "try " << i << ": " << r.err;
    expect_evil_untouched(evil, "try " + std::to_string(i));
    struct stat e, p;
    if (fstat(evil, &e) == 0 && lstat(path("d/prog").c_str(), &p) == 0 && e.st_ino == p.st_ino)
      renamed++;
    close(evil);
  }
  RecordProperty("renamed_in_time", renamed);
  printf("attacker's rename came after the comparison in %d of %d tries\n", renamed, n);
}

// The attacker swaps a FIFO in under the destination's name while plaze
// opens the source, between the examination and the open of the
// destination: every try ends, and leaves a proper copy.
TEST_F(CompareHostile, RaceFifoSwappedInForTheDestination) {
  th::write_file(path("d/src"), contents, 0644);
  std::string d = path("d");
  // The copy, when there is one, opens the source again: one move a try.
  race::Attacker attacker(
      d, IN_OPEN, "src", [&] { return rename((d + "/fifo").c_str(), (d + "/prog").c_str()) == 0; });
  ASSERT_TRUE(attacker.started());
  std::vector<std::string> a = args;
  a[a.size() - 2] = "d/src";
  int n = race::tries(200), swapped = 0;
  for (int i = 0; i < n && !HasFailure(); i++) {
    reset_prog();
    plant_fifo();
    ASSERT_TRUE(attacker.arm());
    th::RunResult r = run(a, bounded());
    EXPECT_TRUE(attacker.wait_done()) << "try " << i << ": the attacker did not move";
    ASSERT_EQ(r.signal, 0) << "try " << i << ": plaze hung";
    EXPECT_EQ(r.status, 0) << "try " << i << ": " << r.err;
    // The rename may come after the comparison found the destination
    // unchanged: a FIFO left there is the attacker's own doing.
    if (th::type_of(path("d/prog")) == S_IFIFO) continue;
    EXPECT_EQ(th::type_of(path("d/prog")), (mode_t)S_IFREG) << "try " << i;
    EXPECT_EQ(th::owner_of(path("d/prog")), 0u) << "try " << i;
    EXPECT_TRUE(th::read_file(path("d/prog")) == contents) << "try " << i << ": wrong contents";
    if (!th::exists(path("d/fifo"))) swapped++;
  }
  printf("the FIFO was swapped in while plaze ran in %d of %d tries\n", swapped, n);
}

}  // namespace
