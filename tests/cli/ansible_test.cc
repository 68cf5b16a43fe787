// The Ansible module of contrib/ansible run by Debian's ansible-core on this
// host: the first run changes, the second does not, check mode with --diff
// tells the change and leaves the file, a backup is made and named, and a
// failing operand fails the task with plaze's message (the playbook asserts
// each of these; see contrib/ansible/test/test-playbook.yml).
#include <string>

#include "harness.h"
#include "i18n_support.h"
#include "report_support.h"

namespace {

class AnsibleTest : public th::CliTest {};

TEST_F(AnsibleTest, ModuleInstallsAndTellsChangesFromTheReport) {
  TH_REQUIRE_PROGRAM("ansible-playbook", "ansible-core");
  th::make_dirs(path("work"));
  th::make_dirs(path("home"));
  th::RunOptions opts;
  opts.inherit_env = true;
  opts.env = {"HOME=" + path("home"),
              "ANSIBLE_LIBRARY=" PLAZE_SOURCE_DIR "/contrib/ansible/library",
              "ANSIBLE_LOCAL_TEMP=" + path("home/tmp"),
              "ANSIBLE_REMOTE_TEMP=" + path("home/tmp"),
              "ANSIBLE_NOCOLOR=1",
              "ANSIBLE_RETRY_FILES_ENABLED=0",
              "ANSIBLE_LOCALHOST_WARNING=0",
              "ANSIBLE_INVENTORY_UNPARSED_WARNING=0",
              "LC_ALL=C.UTF-8"};
  th::RunResult r = th::run_program(
      "ansible-playbook",
      {"-i", "localhost,", "-c", "local", "-e", "ansible_python_interpreter=/usr/bin/python3", "-e",
       "plaze=" + th::plaze_binary(), "-e", "work=" + path("work"),
       PLAZE_SOURCE_DIR "/contrib/ansible/test/test-playbook.yml"},
      opts);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Every task ran: none was skipped, and the only failure is the one the
  // playbook expects and ignores.
  EXPECT_NE(r.out.find("failed=0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ignored=1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("skipped=0"), std::string::npos) << r.out;
  EXPECT_EQ(th::read_file(path("work/dest.conf")), "second\n");
}

}  // namespace
