// The attribute steps of the per-file pipeline: they act on the file put in
// place and never through whatever else may stand at its name.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy.h"
#include "error.h"
#include "harness.h"
#include "command-line.h"

namespace {

// change_attributes takes only a name and reads owner_id, group_id and mode from globals. SetUp
// resets them because tests in one process share them, and each test sets its own before starting
// a child, which inherits the values.
class AttributesTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    set_program_name("plaze");
    // As for chown, -1 means the ID is left alone.
    owner_id = (uid_t)-1;
    group_id = (gid_t)-1;
    mode = 0755;
    use_default_selinux_context = true;
    th::write_file(path("target"), "target\n", 0600);
    ASSERT_EQ(symlink("target", path("link").c_str()), 0);
  }
};

// Linux clears the set-ID bits of an executable file when its owner or group changes, so 06755
// survives only if the mode is applied last.
TEST_F(AttributesTest, AppliesOwnerGroupThenMode) {
  TH_REQUIRE_ROOT();
  owner_id = 65534;
  group_id = 65534;
  mode = 06755;
  th::RunResult r =
      th::run_in_child([&] { return change_attributes("target") ? 0 : 1; }, {.cwd = root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::owner_of(path("target")), 65534u);
  EXPECT_EQ(th::group_of(path("target")), 65534u);
  EXPECT_EQ(th::mode_of(path("target")), 06755u);

  // Only the group: the owner stays.
  owner_id = (uid_t)-1;
  group_id = 0;
  mode = 0700;
  r = th::run_in_child([&] { return change_attributes("target") ? 0 : 1; }, {.cwd = root});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(th::owner_of(path("target")), 65534u);
  EXPECT_EQ(th::group_of(path("target")), 0u);
  EXPECT_EQ(th::mode_of(path("target")), 0700u);
}

TEST_F(AttributesTest, RefusesWhatIsNotTheFileItself) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct Row {
    const char *name;
    // Picks the step that fails first: with -1 the ownership step is skipped and the permissions
    // message appears, while 65534 makes the ownership step report the link.
    uid_t owner;
    std::string err;
  } rows[] = {
      {"link", (uid_t)-1,
       "plaze: cannot change permissions of 'link': Too many levels of symbolic links\n"},
      {"link", 65534,
       "plaze: cannot change ownership of 'link': Too many levels of symbolic links\n"},
      // A FIFO is refused without being opened (an open could block).
      {"fifo", (uid_t)-1, "plaze: cannot change permissions of 'fifo': Invalid argument\n"},
      {"missing", (uid_t)-1,
       "plaze: cannot change permissions of 'missing': No such file or directory\n"},
  };
  for (const Row &row : rows) {
    owner_id = row.owner;
    th::RunResult r =
        th::run_in_child([&] { return change_attributes(row.name) ? 0 : 1; }, {.cwd = root});
    EXPECT_EQ(r.status, 1) << row.name;
    EXPECT_EQ(r.err, row.err);
  }
  // Neither the link's target nor the FIFO was changed.
  EXPECT_EQ(th::mode_of(path("target")), 0600u);
  // Still the user who created it, so the row that asked for 65534 did not reach the target
  // through the link.
  EXPECT_EQ(th::owner_of(path("target")), geteuid());
  EXPECT_EQ(th::mode_of(path("fifo")), 0600u);

  struct stat sb = th::stat_of(path("target"));
  struct timespec before = th::mtime_of(path("target"));
  // A time far from the file's own, so following the link would visibly change the target.
  sb.st_mtim = {1000000000, 5};
  th::RunResult r =
      th::run_in_child([&] { return change_timestamps(&sb, "link") ? 0 : 1; }, {.cwd = root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot set time stamps for 'link': Too many levels of symbolic links\n");
  EXPECT_EQ(th::mtime_of(path("target")).tv_sec, before.tv_sec);
  EXPECT_EQ(th::mtime_of(path("target")).tv_nsec, before.tv_nsec);
}

TEST_F(AttributesTest, UnreadableFileStillGetsItsAttributes) {
  // Root is needed to hand the tree over and to start an unprivileged child. The child itself must
  // not be root, since root can open a file whatever its permission bits say.
  TH_REQUIRE_ROOT();
  // Our own file with no read permission cannot be opened; the steps fall
  // back to calls by name that still refuse to follow a link.
  th::write_file(path("locked"), "x\n", 0);
  ASSERT_EQ(chmod(path("locked").c_str(), 0), 0);
  // Done after the file is made so that it is included; changing times and mode by name requires
  // owning the file.
  th::chown_tree(root);
  struct stat sb = th::stat_of(path("locked"));
  sb.st_atim = {1100000000, 11};
  sb.st_mtim = {1200000000, 22};
  mode = 0640;
  group_id = 65534;

  // Timestamps go first, while the mode is still 0, so both steps meet a file that cannot be
  // opened. In the other order, mode 0640 would already let the owner open it. A failed first step
  // also skips the second.
  th::RunResult r = th::run_in_child(
      [&] { return change_timestamps(&sb, "locked") && change_attributes("locked") ? 0 : 1; },
      {.cwd = root, .unprivileged = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::mode_of(path("locked")), 0640u);
  EXPECT_EQ(th::mtime_of(path("locked")).tv_sec, 1200000000);
  EXPECT_EQ(th::mtime_of(path("locked")).tv_nsec, 22);
  EXPECT_EQ(th::atime_of(path("locked")).tv_sec, 1100000000);
}

TEST(CpOptionInit, GivesAConsistentFixedConfiguration) {
  struct cp_options x;
  // Filling the record with ones makes a field that cp_option_init fails to set stand out, for
  // example as a non-null pointer or a true flag.
  memset(&x, 0xff, sizeof x);
  cp_option_init(&x);
  EXPECT_TRUE(valid_options(&x));
  EXPECT_EQ(x.backup_type, no_backups);
  EXPECT_EQ(x.dereference, DEREF_ALWAYS);
  EXPECT_EQ(x.interactive, I_UNSPECIFIED);
  EXPECT_EQ(x.sparse_mode, SPARSE_AUTO);
  EXPECT_EQ(x.reflink_mode, REFLINK_AUTO);
  // Separate from the global mode that change_attributes applies, which SetUp above sets to 0755.
  EXPECT_EQ(x.mode, 0600u);
  EXPECT_TRUE(x.copy_as_regular && x.unlink_dest_before_opening && x.data_copy_required &&
              x.set_mode);
  EXPECT_FALSE(x.unlink_dest_after_failed_open || x.hard_link || x.move_mode || x.one_file_system ||
               x.preserve_ownership || x.preserve_mode || x.preserve_timestamps ||
               x.explicit_no_preserve_mode || x.set_security_context || x.preserve_links ||
               x.require_preserve || x.preserve_security_context || x.require_preserve_context ||
               x.preserve_xattr || x.require_preserve_xattr || x.reduce_diagnostics ||
               x.recursive || x.symbolic_link || x.update || x.verbose || x.stdin_tty ||
               x.open_dangling_dest_symlink);
  // Both privileges follow the effective user, so the expected value is computed and the test
  // holds with or without root.
  EXPECT_EQ(x.chown_privileges, geteuid() == 0);
  EXPECT_EQ(x.owner_privileges, geteuid() == 0);
  // The tables start out null. A caller that wants to track created files calls hash_init and
  // dest_info_init after this function, as PlanTest does; calling cp_option_init later would drop
  // the pointer.
  EXPECT_EQ(x.dest_info, nullptr);
  EXPECT_EQ(x.src_info, nullptr);
}

}  // namespace
