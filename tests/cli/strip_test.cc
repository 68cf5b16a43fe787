// Stripping (-s): the strip program's calling convention, its failures, and
// a parent that ignores SIGCHLD.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

class StripCli : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("src"), "payload\n");
    // Records its arguments and marks the file it was given.
    script("rec",
           "printf '%s:' \"$#\" \"$@\" >> \"$LOG\"; echo >> \"$LOG\"\n"
           "echo stripped >> \"$1\"");
  }
  // Runs plaze in the tree with LOG naming the record of strip calls.
  th::RunResult run(const std::vector<std::string> &args, th::RunOptions opts = {}) const {
    opts.env.push_back("LOG=" + path("log"));
    return th::CliTest::run(args, opts);
  }
};

TEST_F(StripCli, ProgramGetsTheDestinationNameAsItsOneArgument) {
  th::make_dirs(path("sub"));
  auto r = run({"-s", "--strip-program=./rec", "-m", "640", "src", "sub/dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A name nobody else can redirect, ending in the destination's own name.
  std::string log = th::read_file(path("log"));
  EXPECT_EQ(log.rfind("1:/proc/self/fd/", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 6), "/dst:\n") << log;
  EXPECT_EQ(th::read_file(path("sub/dst")), "payload\nstripped\n");
  // The final mode comes after the strip program has run.
  EXPECT_EQ(th::mode_of(path("sub/dst")), 0640u);
}

TEST_F(StripCli, ProgramFoundThroughPath) {
  auto r = run({"-s", "--strip-program=true", "src", "dst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file(path("dst")), "payload\n");
}

TEST_F(StripCli, RealStripProgram) {
  // A copy of the binary under test: stripping it removes its symbol table.
  std::string bin = th::read_file(th::plaze_binary());
  th::write_file(path("prog"), bin, 0755);
  auto r = run({"-s", "prog", "stripped"});
  if (r.err.find("cannot run strip") != std::string::npos) GTEST_SKIP() << "no strip program";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(th::lstat_of(path("stripped")).st_size, static_cast<off_t>(bin.size()));
  auto nm = th::run_program("nm", {path("stripped")});
  EXPECT_NE(nm.err.find("no symbols"), std::string::npos) << nm.err;
}

TEST_F(StripCli, FailingProgramRemovesEachCopyAndTheRestGoOn) {
  th::write_file(path("other"), "x");
  th::make_dirs(path("t"));
  auto r = run({"-s", "--strip-program=false", "src", "other", "t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: strip process terminated abnormally for 't/src'\n"
            "plaze: strip process terminated abnormally for 't/other'\n");
  EXPECT_EQ(th::list_dir(path("t")), std::vector<std::string>{});
}

TEST_F(StripCli, ProgramKilledBySignal) {
  script("die", "kill -9 $$");
  auto r = run({"-s", "--strip-program=./die", "src", "dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: strip process terminated abnormally for 'dst'\n");
  EXPECT_FALSE(th::exists(path("dst")));
}

TEST_F(StripCli, MissingProgram) {
  auto r = run({"-v", "-s", "--strip-program=/nonexistent/strip", "src", "dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: cannot run '/nonexistent/strip': No such file or directory\n"
            "plaze: strip process terminated abnormally for 'dst'\n");
  // Nothing was put in place, so -v tells of nothing; the child that failed
  // to start the program adds nothing either.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(th::exists(path("dst")));
}

TEST_F(StripCli, ParentIgnoringSigchldStillSeesTheStatus) {
  th::RunOptions opts;
  opts.ignore_sigchld = true;
  auto bad = run({"-s", "--strip-program=false", "src", "dst"}, opts);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "plaze: strip process terminated abnormally for 'dst'\n");
  EXPECT_FALSE(th::exists(path("dst")));

  auto good = run({"-s", "--strip-program=./rec", "src", "dst"}, opts);
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(th::read_file(path("dst")), "payload\nstripped\n");
}

}  // namespace

namespace {

// -v tells only what was done: a strip that fails leaves the old destination
// as it was, so no "removed" line and no copy line are printed for it; the
// operand that succeeded before it is told.
TEST_F(StripCli, VerboseAfterAFailedStripTellsNothingForIt) {
  th::make_dirs(path("bin"));
  th::write_file(path("bin/old"), "old\n", 0644);
  th::write_file(path("ok"), "ok\n");
  script("fail-old", "case \"$1\" in *old) exit 1;; esac");
  th::make_dirs(path("s"));
  th::write_file(path("s/old"), "new\n");
  auto r = run({"-v", "-s", "--strip-program=./fail-old", "ok", "s/old", "bin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: strip process terminated abnormally for 'bin/old'\n");
  EXPECT_EQ(r.out, "'ok' -> 'bin/ok'\n");
  EXPECT_EQ(th::read_file(path("bin/old")), "old\n");
  EXPECT_EQ(th::mode_of(path("bin/old")), 0644u);
}

}  // namespace
