// A signal that ends the run right after the switch: the new file is in
// place and the backup of the file it replaced stays, whichever way the
// backup was made.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

class BackupSignal : public th::CliTest {};

TEST_F(BackupSignal, ASignalJustAfterTheSwitchKeepsTheBackup) {
  struct Row {
    const char *what;
    bool older;         // an older backup d/f~ is there
    std::string rules;  // shim rules that choose how the backup is made
  };
  const Row rows[] = {
      {"a new link", false, ""},
      {"exchanged with the older backup", true, ""},
      {"the older backup set aside", true, "rename@f~:1:EINVAL"},
      {"a copy", false, "link:1+:EPERM"},
  };
  th::write_file(path("src"), "new\n");
  for (const Row &row : rows) {
    auto old_files = [&] {
      th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
      th::write_file(path("d/f"), "current\n");
      if (row.older) th::write_file(path("d/f~"), "older\n");
    };
    std::vector<std::string> args = {"--backup=simple", "src", "d/f"};
    // Which rename is the switch.
    old_files();
    std::string log = path("count.log");
    unlink(log.c_str());
    std::string count = row.rules.empty() ? "rename:1+:count" : row.rules + ",rename:1+:count";
    run(args, rel::shim_options(count, log));
    long n = 0;
    for (const rel::LogEntry &e : rel::read_log(log))
      if (e.call == "rename" && e.what == "count" && e.args.count("path2") &&
          e.args.at("path2") == "f")
        n = e.n;
    ASSERT_GT(n, 0) << row.what;

    old_files();
    std::string pause_log = path("pause.log");
    unlink(pause_log.c_str());
    rel::Pauser pauser(path("gate"), [&] {
      for (const rel::LogEntry &e : rel::read_log(pause_log))
        if (e.args.count("pid") && std::stoi(e.args.at("pid")) > 0) {
          kill(std::stoi(e.args.at("pid")), SIGTERM);
          break;
        }
    });
    std::string rules = (row.rules.empty() ? "" : row.rules + ",") + "rename:" + std::to_string(n) +
                        ":after=" + path("gate");
    th::RunResult r = run(args, rel::shim_options(rules, pause_log));
    ASSERT_TRUE(pauser.join()) << row.what << ": never paused";
    unlink((path("gate") + ".reached").c_str());
    unlink(path("gate").c_str());
    EXPECT_EQ(r.signal, SIGTERM) << row.what << ": " << r.err;
    EXPECT_EQ(th::read_file(path("d/f")), "new\n") << row.what;
    EXPECT_EQ(th::read_file(path("d/f~")), "current\n") << row.what;
    EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"})) << row.what;
  }
}

// A signal while the backup is being copied (no hard links here): the
// partial copy goes, the destination stays as it was.
TEST_F(BackupSignal, ASignalDuringTheBackupCopyRemovesIt) {
  th::write_file(path("src"), "new\n");
  th::make_dirs(path("d"));
  const std::string current(1 << 20, 'c');
  th::write_file(path("d/f"), current, 0640);
  std::string log = path("pause.log");
  rel::Pauser pauser(path("gate"), [&] {
    for (const rel::LogEntry &e : rel::read_log(log))
      if (e.args.count("pid") && std::stoi(e.args.at("pid")) > 0) {
        kill(std::stoi(e.args.at("pid")), SIGTERM);
        break;
      }
  });
  th::RunResult r = run({"--backup=simple", "src", "d/f"},
                        rel::shim_options("link:1+:EPERM,write@f~:1:after=" + path("gate"), log));
  ASSERT_TRUE(pauser.join()) << "never paused in the copy";
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  EXPECT_TRUE(th::read_file(path("d/f")) == current);
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f"}));
}

// A run killed outright just after the older backup was exchanged for the
// new one leaves the older one only inside the run's private directory,
// which the next run into that directory removes: no hidden copy of an old
// file stays beside the destination.
TEST_F(BackupSignal, AKilledRunLeavesNoHiddenOlderBackup) {
  th::write_file(path("src"), "new\n");
  th::make_dirs(path("d"));
  th::write_file(path("d/f"), "current\n");
  th::write_file(path("d/f~"), "older\n");
  std::string log = path("pause.log");
  rel::Pauser pauser(path("gate"), [&] {
    for (const rel::LogEntry &e : rel::read_log(log))
      if (e.args.count("pid") && std::stoi(e.args.at("pid")) > 0) {
        kill(std::stoi(e.args.at("pid")), SIGKILL);
        break;
      }
  });
  th::RunResult r = run({"--backup=simple", "src", "d/f"},
                        rel::shim_options("rename@f~:1:after=" + path("gate"), log));
  ASSERT_TRUE(pauser.join()) << "never paused at the exchange";
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(th::read_file(path("d/f")), "current\n");
  EXPECT_EQ(th::read_file(path("d/f~")), "current\n");

  // The next run into d sweeps what the killed one left.
  r = run({"src", "d/g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~", "g"}));
}

}  // namespace
