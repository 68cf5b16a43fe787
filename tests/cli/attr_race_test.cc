// The name being finished is swapped for another file by someone who can
// write the directory: the owner and mode meant for our copy must not land
// on their file.
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"

namespace {

class AttrRace : public th::CliTest {};

TEST_F(AttrRace, StripProgramThatPlantsAHardLink) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("d"));
  ASSERT_EQ(chmod(path("d").c_str(), 01777), 0);
  th::write_file(path("src"), "program\n");
  th::write_file(path("d/evil"), "attacker's program\n", 0755);
  ASSERT_EQ(chown(path("d/evil").c_str(), 65534, 65534), 0);
  // Stands in for a strip step during which the name changes hands.
  script("planter", "rm -f \"$1\" && ln \"" + path("d/evil") + "\" \"$1\"");

  struct Row {
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {{"-s", "--strip-program=" + path("planter"), "-o", "0", "-m", "4755", "src", "d/f"}},
      {{"-s", "--strip-program=" + path("planter"), "-p", "-m", "2755", "src", "d/f"}},
  };
  for (const Row &row : rows) {
    unlink(path("d/f").c_str());
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err, "");
    EXPECT_EQ(th::owner_of(path("d/evil")), 65534u);
    EXPECT_EQ(th::mode_of(path("d/evil")), 0755u) << "the planted file got our mode";
    EXPECT_EQ(th::read_file(path("d/evil")), "attacker's program\n");
  }
}

// A strip program that rewrites the file as a new one of ours is normal:
// the new file gets the owner and mode.
TEST_F(AttrRace, StripProgramThatRewritesTheFileIsAccepted) {
  th::write_file(path("src"), "program\n");
  script("rewriter", "printf stripped > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"");
  th::RunResult r = run({"-s", "--strip-program=" + path("rewriter"), "-m", "751", "src", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("f")), "stripped");
  EXPECT_EQ(th::mode_of(path("f")), 0751u);
}

}  // namespace
