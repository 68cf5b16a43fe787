// Backup names that would destroy something: a file this run has just put in
// place, or a numbered backup that appeared under the number chosen.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

class BackupNames : public th::CliTest {};

// The backup of a later operand would replace a file that an earlier operand
// of the same run put in place: refused like an overwrite of it, that operand
// fails, and the file put in place stays.
TEST_F(BackupNames, BackupOverAJustCreatedFileIsRefused) {
  struct Row {
    std::vector<std::string> options;
    std::string first, second;  // sources, in order; both go into d
    std::string backup;         // the backup name of the second
  };
  const Row rows[] = {
      {{"-v", "-b"}, "f~", "f", "f~"},
      {{"-S", "x"}, "ax", "a", "ax"},
  };
  for (const Row &row : rows) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::write_file(path("d/" + row.second), "OLD\n");
    th::write_file(path(row.second), "NEW-F\n");
    th::write_file(path(row.first), "NEW-Ft\n");
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"-t", "d", row.first, row.second});
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << row.second;
    EXPECT_EQ(r.err, "plaze: will not overwrite just-created 'd/" + row.backup +
                         "' with backup of 'd/" + row.second + "'\n");
    EXPECT_EQ(th::read_file(path("d/" + row.backup)), "NEW-Ft\n") << row.second;
    EXPECT_EQ(th::read_file(path("d/" + row.second)), "OLD\n") << row.second;
    EXPECT_EQ(th::list_dir(path("d")).size(), 2u);
  }
  // Other operands of the run still go: a later, unrelated one is made.
  th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "' && echo OLD > '" + path("d/f") +
         "'");
  th::write_file(path("g"), "G\n");
  th::RunResult r = run({"-b", "-t", "d", "f~", "f", "g"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(th::read_file(path("d/g")), "G\n");
}

// A numbered backup never replaces a name: when the number chosen is taken
// by the time the backup is made, the next one is used, and the file that
// took the number keeps it.
TEST_F(BackupNames, NumberedBackupTakesTheNextNumberWhenItsNameIsTaken) {
  th::make_dirs(path("d"));
  th::write_file(path("d/f"), "current\n");
  th::write_file(path("d/f.~1~"), "one\n");
  th::write_file(path("d/f.~2~"), "two\n");
  th::write_file(path("src"), "new\n");
  // Paused at the link that makes the backup, the name f.~3~ appears.
  rel::Pauser pauser(path("gate"), [&] { th::write_file(path("d/f.~3~"), "someone's\n"); });
  th::RunResult r = run({"-v", "--backup=numbered", "src", "d/f"},
                        rel::shim_options("link@f.~3~:1:pause=" + path("gate")));
  ASSERT_TRUE(pauser.join()) << "never paused";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file(path("d/f")), "new\n");
  EXPECT_EQ(th::read_file(path("d/f.~1~")), "one\n");
  EXPECT_EQ(th::read_file(path("d/f.~2~")), "two\n");
  EXPECT_EQ(th::read_file(path("d/f.~3~")), "someone's\n");
  EXPECT_EQ(th::read_file(path("d/f.~4~")), "current\n");
  EXPECT_EQ(th::list_dir(path("d")).size(), 5u);
}

// Numbers never wrap round: a numbered backup whose number would have no
// successor fails that operand with a message and changes nothing, whether
// the highest number is found by the scan or appears just before the backup.
TEST_F(BackupNames, NumberedBackupWithoutASuccessorFailsTheOperand) {
  const char *const max = "18446744073709551615";
  th::make_dirs(path("d"));
  th::write_file(path("src"), "new\n");
  th::write_file(path("d/f"), "current\n");
  th::write_file(path("d/f.~" + std::string(max) + "~"), "highest\n");
  th::write_file(path("d/g"), "g\n");
  th::RunResult r = run({"--backup=numbered", "src", "d/f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: cannot choose a backup name for 'd/f': the highest backup number is too "
            "large\n");
  EXPECT_EQ(th::read_file(path("d/f")), "current\n");
  EXPECT_EQ(th::list_dir(path("d")).size(), 3u);

  // The number chosen is the largest; the name is taken just before the link.
  th::sh("rm -f '" + path("d") + "'/f.~*");
  th::write_file(path("d/f.~18446744073709551614~"), "one below\n");
  rel::Pauser pauser(path("gate"),
                     [&] { th::write_file(path("d/f.~" + std::string(max) + "~"), "taken\n"); });
  r = run(
      {
          "--backup=numbered",
          "src",
          "d/f",
      },
      rel::shim_options(std::string("link@f.~") + max + "~:1:pause=" + path("gate")));
  ASSERT_TRUE(pauser.join()) << "never paused";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot backup 'd/f': Value too large for defined data type\n");
  EXPECT_EQ(th::read_file(path("d/f")), "current\n");
  EXPECT_EQ(th::read_file(path("d/f.~" + std::string(max) + "~")), "taken\n");
  EXPECT_EQ(th::list_dir(path("d")).size(), 4u);
}

// Where the old file cannot be given a second name (the link is refused), the
// backup is a copy of it; a numbered one still never replaces a name.
TEST_F(BackupNames, WithoutHardLinksTheBackupIsACopy) {
  th::make_dirs(path("d"));
  th::write_file(path("src"), "new\n");
  for (const char *method : {"simple", "numbered"}) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::write_file(path("d/f"), "current\n");
    th::write_file(path("d/f~"), "older\n");
    th::write_file(path("d/f.~1~"), "one\n");
    th::RunResult r =
        run({std::string("--backup=") + method, "src", "d/f"}, rel::shim_options("link:1+:EPERM"));
    EXPECT_EQ(r.status, 0) << method << ": " << r.err;
    EXPECT_EQ(th::read_file(path("d/f")), "new\n") << method;
    if (method[0] == 's') {
      EXPECT_EQ(th::read_file(path("d/f~")), "current\n");
      EXPECT_EQ(th::read_file(path("d/f.~1~")), "one\n");
    } else {
      EXPECT_EQ(th::read_file(path("d/f.~1~")), "one\n");
      EXPECT_EQ(th::read_file(path("d/f.~2~")), "current\n");
      EXPECT_EQ(th::read_file(path("d/f~")), "older\n");
    }
  }
}

}  // namespace
