// The strip program in a directory that someone else can change: plaze is
// stopped (by the fault shim's pause actions) around the making of the
// strip program's private directory while the test moves names as an
// attacker with write access to the destination's directory could; and what
// the program itself sees and says.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

class StripHostile : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("src"), "payload\n", 0644);
    th::make_dirs(path("d"));
    th::write_file(path("d/f"), "old\n", 0644);
  }
  std::string gate() const { return path("gate"); }
  // The one name in d that begins with PREFIX, or "".
  std::string entry_with(const std::string &prefix) const {
    for (const std::string &n : th::list_dir(path("d")))
      if (n.rfind(prefix, 0) == 0) return n;
    return "";
  }
};

// The private directory that holds the staged file is renamed away just
// before the strip step, and another directory of ours holding a one-link
// regular file of ours (as another program would be) under the staged
// file's name is put in its place: the run goes on with its own file, by
// descriptor, and the other file keeps its bytes, its mode and its place.
TEST_F(StripHostile, StagingDirectorySwappedBeforeTheStrip) {
  th::make_dirs(path("other"), 0700);
  th::write_file(path("other/1"), "another program\n", 0644);
  ino_t victim_ino = th::inode_of(path("other/1"));
  rel::Pauser pauser(gate(), [&] {
    std::string staged = entry_with(".plaze-stage-");
    ASSERT_NE(staged, "");
    ASSERT_EQ(rename(path("d/" + staged).c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(rename(path("other").c_str(), path("d/" + staged).c_str()), 0);
  });
  th::RunResult r = run({"-s", "--strip-program=true", "-m", "4755", "src", "d/f"},
                        rel::shim_options("mkdir@.plaze-strip-:1:pause=" + gate()));
  ASSERT_TRUE(pauser.join()) << "never paused";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/f")), "payload\n");
  EXPECT_EQ(th::mode_of(path("d/f")), 04755u);
  std::string left = entry_with(".plaze-stage-");
  ASSERT_NE(left, "");
  EXPECT_EQ(th::inode_of(path("d/" + left + "/1")), victim_ino);
  EXPECT_EQ(th::read_file(path("d/" + left + "/1")), "another program\n");
  EXPECT_EQ(th::mode_of(path("d/" + left + "/1")), 0644u);
  EXPECT_EQ(entry_with(".plaze-strip-"), "");
}

// The private directory, just made, is renamed away and another directory of
// ours (mode 0700, with files in it) is renamed to its name: plaze refuses
// it, puts nothing in it and removes nothing from it; the destination stays.
TEST_F(StripHostile, PrivateDirectorySwappedForAnotherOfOurs) {
  th::make_dirs(path("d/precious"), 0700);
  th::write_file(path("d/precious/keep"), "keep me\n", 0600);
  ino_t old_ino = th::inode_of(path("d/f"));
  rel::Pauser pauser(gate(), [&] {
    std::string priv = entry_with(".plaze-strip-");
    ASSERT_NE(priv, "");
    ASSERT_EQ(rename(path("d/" + priv).c_str(), path("d/away").c_str()), 0);
    ASSERT_EQ(rename(path("d/precious").c_str(), path("d/" + priv).c_str()), 0);
  });
  th::RunResult r = run({"-s", "--strip-program=true", "src", "d/f"},
                        rel::shim_options("mkdir@.plaze-strip-:1:after=" + gate()));
  ASSERT_TRUE(pauser.join()) << "never paused";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'd/f': Operation not permitted\n");
  EXPECT_EQ(th::inode_of(path("d/f")), old_ino);
  EXPECT_EQ(th::read_file(path("d/f")), "old\n");
  std::string priv = entry_with(".plaze-strip-");
  ASSERT_NE(priv, "");
  EXPECT_EQ(th::list_dir(path("d/" + priv)), std::vector<std::string>{"keep"});
  EXPECT_EQ(th::read_file(path("d/" + priv + "/keep")), "keep me\n");
}

// The strip program runs with the caller's file-creation mask, so that a
// wrapper's temporary files are as private as the caller would make them;
// the file it is given is still only ours.
TEST_F(StripHostile, ProgramRunsWithTheCallersUmask) {
  std::string wrapper = script("wrapper",
                               ": > \"$1.tmp\"; stat -c %a \"$1.tmp\" > \"$LOG\"; "
                               "rm -f \"$1.tmp\"; umask >> \"$LOG\"");
  struct Row {
    mode_t mask;
    const char *log;
  };
  const Row rows[] = {{022, "644\n0022\n"}, {077, "600\n0077\n"}, {0, "666\n0000\n"}};
  for (const Row &row : rows) {
    th::RunOptions opts;
    opts.umask_value = row.mask;
    opts.env = {"LOG=" + path("log")};
    th::RunResult r = run({"-s", "--strip-program=" + wrapper, "-m", "4755", "src", "d/f"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(th::read_file(path("log")), row.log) << row.mask;
    // The mode asked for is applied exactly, whatever the mask.
    EXPECT_EQ(th::mode_of(path("d/f")), 04755u) << row.mask;
  }
}

// Files the strip program makes beside the file it was given are dropped
// with its private directory; nothing else is left in the destination's
// directory.
TEST_F(StripHostile, FilesMadeBesideTheArgumentAreDropped) {
  std::string splitter =
      script("splitter", "echo debug > \"$1.debug\" && mkfifo \"$1.fifo\" && echo s >> \"$1\"");
  th::RunResult r = run({"-v", "-s", "--strip-program=" + splitter, "src", "d/g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "'src' -> 'd/g'\n");
  EXPECT_EQ(th::read_file(path("d/g")), "payload\ns\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "g"}));
}

// The strip program's messages, and plaze's own, name the destination
// rather than the private path that the program was given.
TEST_F(StripHostile, MessagesNameTheDestination) {
  struct Row {
    const char *body;
    std::string err;
  };
  const Row rows[] = {
      {"echo \"strip: $1: file format not recognized\" >&2; exit 1",
       "strip: d/f: file format not recognized\n"
       "plaze: strip process terminated abnormally for 'd/f'\n"},
      // Twice on one line, and a text with no path in it.
      {"printf '%s|%s\\nno path here\\n' \"$1\" \"$1\" >&2; kill -9 $$",
       "d/f|d/f\nno path here\n"
       "plaze: strip process terminated abnormally for 'd/f'\n"},
      // A long message, past one read's worth.
      {"i=0; while [ $i -lt 700 ]; do printf '%s ' \"$1\"; i=$((i+1)); done >&2; exit 2",
       [] {
         std::string s;
         for (int i = 0; i < 700; i++) s += "d/f ";
         return s + "plaze: strip process terminated abnormally for 'd/f'\n";
       }()},
  };
  for (const Row &row : rows) {
    std::string prog = script("failing", row.body);
    th::RunResult r = run({"-s", "--strip-program=" + prog, "src", "d/f"});
    EXPECT_EQ(r.status, 1) << row.body;
    EXPECT_EQ(r.err, row.err) << row.body;
    EXPECT_EQ(th::read_file(path("d/f")), "old\n") << row.body;
    EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"f"}) << row.body;
  }
}

// Of plaze's descriptors the strip program gets only the standard streams
// and the one directory its path goes through.
TEST_F(StripHostile, ProgramGetsNoOtherDescriptor) {
  std::string lister = script("lister",
                              "for f in /proc/$$/fd/*; do n=${f##*/}; "
                              "[ \"$n\" -gt 2 ] && readlink \"$f\" >> \"$LOG\"; done; :");
  th::RunOptions opts;
  opts.env = {"LOG=" + path("log")};
  th::RunResult r = run({"-s", "--strip-program=" + lister, "src", "d/f"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> fds = th::lines_of(th::read_file(path("log")));
  size_t dirs = 0;
  for (const std::string &t : fds) {
    bool priv = t.rfind(path("d/.plaze-strip-"), 0) == 0;
    dirs += priv;
    // Besides the private directory, only what the shell opened itself.
    EXPECT_TRUE(priv || t == lister) << t;
  }
  EXPECT_EQ(dirs, 1u) << th::read_file(path("log"));
}

// A strip program that leaves a process behind with its standard error
// open does not hold the run up: what it wrote before it ended is shown.
TEST_F(StripHostile, ProcessLeftBehindDoesNotHoldTheRunUp) {
  std::string prog =
      script("leaver", "echo \"strip: $1: done\" >&2; sleep 30 </dev/null >/dev/null & exit 0");
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  th::RunResult r = run({"-s", "--strip-program=" + prog, "src", "d/f"});
  clock_gettime(CLOCK_MONOTONIC, &t1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "strip: d/f: done\n");
  EXPECT_LT(t1.tv_sec - t0.tv_sec, 10);
  EXPECT_EQ(th::read_file(path("d/f")), "payload\n");
}

}  // namespace
