// Permission modes through access control lists: real lists set up and read
// with setfacl/getfacl, a ramfs for a file system that keeps none.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_support.h"
#include "error.h"
#include "harness.h"
#include "set-acl.h"

namespace {

// The getfacl text of a file whose list says no more than mode 0600. It is compared whole, so the
// blank line at the end counts.
const char *const trivial_0600 = "user::rw-\ngroup::---\nother::---\n\n";

class SetAclTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    set_program_name("plaze");
    // Has to stay last: GTEST_SKIP returns only from the helper, so any step after it would still
    // run on a skipped test.
    skip_without_acls();
  }
  // Skips the test when the test tree's file system keeps no lists.
  void skip_without_acls() {
    // Setting a named entry on a scratch file is the test for support, since plain modes work
    // everywhere.
    th::write_file(path("probe"), "");
    th::RunResult r = th::run_program("setfacl", {"-m", "u:65534:r", path("probe")});
    if (r.status != 0) GTEST_SKIP() << "no ACLs under " << root << ": " << r.err;
  }

  // A file carrying named-user, named-group and mask entries.
  std::string file_with_acl(const std::string &rel, mode_t mode = 0644) {
    std::string name = path(rel);
    th::write_file(name, "contents", mode);
    th::setfacl({"-m", "u:65534:rwx,g:65534:r-x,m::rwx", name});
    // Makes sure the entry is really there; otherwise tests that expect it to be removed would
    // pass without proving anything.
    EXPECT_NE(th::getfacl(name).find("user:65534:rwx"), std::string::npos);
    return name;
  }
};

// A mode to set and the complete list that must remain. The text shows permission bits only, so
// 04755 reads like 0755 and the special bits need their own check with mode_of.
struct ModeRow {
  mode_t mode;
  const char *acl;  // getfacl -c afterwards
};

const ModeRow mode_rows[] = {
    {0600, "user::rw-\ngroup::---\nother::---\n\n"},
    {0750, "user::rwx\ngroup::r-x\nother::---\n\n"},
    {0644, "user::rw-\ngroup::r--\nother::r--\n\n"},
    {04755, "user::rwx\ngroup::r-x\nother::r-x\n\n"},
    {02711, "user::rwx\ngroup::--x\nother::--x\n\n"},
    {01000, "user::---\ngroup::---\nother::---\n\n"},
};

TEST_F(SetAclTest, SetAclLeavesExactlyTheModeAndNoExtendedEntries) {
  // Each mode is set once through a descriptor and once by name, where -1 stands for no
  // descriptor.
  for (bool by_desc : {true, false}) {
    for (const ModeRow &r : mode_rows) {
      std::string name = file_with_acl("f");
      // Read access is enough, since changing permissions depends on owning the file and not on
      // how it was opened.
      int fd = by_desc ? open(name.c_str(), O_RDONLY) : -1;
      testing::internal::CaptureStderr();
      EXPECT_EQ(set_acl(name.c_str(), fd, r.mode), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      if (fd >= 0) close(fd);
      EXPECT_EQ(th::mode_of(name), r.mode) << std::oct << r.mode << " by desc " << by_desc;
      EXPECT_EQ(th::getfacl(name), r.acl) << std::oct << r.mode << " by desc " << by_desc;
      // The list is gone by now, so the next round needs a new file that has one again.
      unlink(name.c_str());
    }
  }
}

TEST_F(SetAclTest, SetAclDropsSpecialBitsTheModeLacks) {
  std::string name = path("f");
  th::write_file(name, "x");
  // Set-user-ID and set-group-ID are on at first, and 0600 has neither, so both must be gone
  // afterwards.
  ASSERT_EQ(chmod(name.c_str(), 06755), 0);
  EXPECT_EQ(qset_acl(name.c_str(), -1, 0600), 0);
  EXPECT_EQ(th::mode_of(name), 0600u);
}

TEST_F(SetAclTest, WithoutAclSupportTheModeIsSetPlainly) {
  std::string dir = path("ramfs");
  if (!th::mount_fs("ramfs", dir)) GTEST_SKIP() << "cannot mount a ramfs (needs root)";
  std::string name = dir + "/f";
  th::write_file(name, "x", 0644);
  // An ordinary mode, one with a special bit, and one with no bits at all. The missing support
  // must cause neither a failure nor a message.
  for (mode_t mode : {mode_t(0640), mode_t(04711), mode_t(0)}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_acl(name.c_str(), -1, mode), 0) << std::oct << mode;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(th::mode_of(name), mode) << std::oct << mode;
  }
}

TEST_F(SetAclTest, SetAclReportsOtherFailures) {
  TH_REQUIRE_ROOT();
  std::string name = file_with_acl("f");  // root's: an unprivileged caller is refused
  // The named entry may grant access to the file, but changing its permissions takes ownership, so
  // the call fails with EPERM.
  th::RunResult c = th::run_in_child(
      [&] { return set_acl(name.c_str(), -1, 0600) == -1 && errno == EPERM ? 0 : 1; },
      {.unprivileged = true});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "plaze: setting permissions for '" + name + "': Operation not permitted\n");
  // The refused call must have left the old list in place.
  EXPECT_NE(th::getfacl(name).find("user:65534:rwx"), std::string::npos);

  // A missing file is reported with the same wording, followed by its own reason.
  c = th::run_in_child([&] { return set_acl(path("missing").c_str(), -1, 0600) == -1 ? 0 : 1; });
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "plaze: setting permissions for '" + path("missing") +
                       "': No such file or directory\n");
}

// set_acl_of takes the file's type and special bits from the status it is
// given, and reports as set_acl does.
TEST_F(SetAclTest, SetAclOfWorksFromTheStatusGiven) {
  std::string name = file_with_acl("f");
  ASSERT_EQ(chmod(name.c_str(), 06755), 0);
  struct stat st;
  // Taken after the chmod, so the status shows the 06000 bits that the call has to clear.
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  int fd = open(name.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(set_acl_of(name.c_str(), fd, 0640, &st), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  close(fd);
  // The list cannot clear the bits the status shows; the mode change does.
  EXPECT_EQ(th::mode_of(name), 0640u);
  EXPECT_EQ(th::getfacl(name), "user::rw-\ngroup::r--\nother::---\n\n");

  // A directory's status: the default list goes with the rest.
  std::string dir = path("dir");
  th::make_dirs(dir, 0755);
  th::setfacl({"-m", "u:65534:rx", "-d", "-m", "u:65534:rwx", dir});
  // st is reused and must be read again: it has to describe the directory, not the file above.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(set_acl_of(dir.c_str(), -1, 0700, &st), 0);
  EXPECT_EQ(th::getfacl(dir), "user::rwx\ngroup::---\nother::---\n\n");

  // The rest needs a file the caller does not own. Returning here instead of skipping keeps the
  // results of the checks above.
  if (!th::is_root()) return;
  std::string theirs = file_with_acl("g");  // root's: an unprivileged caller is refused
  ASSERT_EQ(lstat(theirs.c_str(), &st), 0);
  th::RunResult c = th::run_in_child(
      [&] { return set_acl_of(theirs.c_str(), -1, 0600, &st) == -1 && errno == EPERM ? 0 : 1; },
      {.unprivileged = true});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "plaze: setting permissions for '" + theirs + "': Operation not permitted\n");
}

TEST_F(SetAclTest, CopyAclCarriesTheSourcesListAndMode) {
  std::string src = file_with_acl("src", 0640);
  // Read from the source itself, so named entries, mask and base entries all have to match.
  std::string expected = th::getfacl(src);
  for (bool by_desc : {true, false}) {
    std::string dst = path("dst");
    th::write_file(dst, "", 0600);
    int sfd = by_desc ? open(src.c_str(), O_RDONLY) : -1;
    int dfd = by_desc ? open(dst.c_str(), O_RDONLY) : -1;
    testing::internal::CaptureStderr();
    // The mode passed is the one the source shows now: written with 0640, it reads as 0670 because
    // of its rwx mask. Passing 0640 would describe a different mask.
    EXPECT_EQ(copy_acl(src.c_str(), sfd, dst.c_str(), dfd, th::mode_of(src)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (sfd >= 0) close(sfd);
    if (dfd >= 0) close(dfd);
    EXPECT_EQ(th::getfacl(dst), expected) << "by desc " << by_desc;
    EXPECT_EQ(th::mode_of(dst), th::mode_of(src));
    unlink(dst.c_str());
  }
}

TEST_F(SetAclTest, CopyAclAddsSpecialBitsOfTheMode) {
  std::string src = file_with_acl("src", 0755);
  std::string dst = path("dst");
  th::write_file(dst, "", 0600);
  // The source reads as 0775 because of its mask, while the mode asks for 04755. The mask
  // therefore shrinks to r-x, but the named entry still says rwx in the list, as the last check
  // expects.
  EXPECT_EQ(qcopy_acl(src.c_str(), -1, dst.c_str(), -1, 04755), 0);
  // The mode is applied after the list, so its group bits become the mask.
  EXPECT_EQ(th::mode_of(dst), 04755u);
  EXPECT_NE(th::getfacl(dst).find("user:65534:rwx"), std::string::npos);
}

TEST_F(SetAclTest, CopyAclFromAPlainSourceIsSetAcl) {
  std::string src = path("src");
  th::write_file(src, "", 0751);
  std::string dst = file_with_acl("dst");
  // The source has 0751 and the argument is 0600, so the result shows that the argument decides
  // the mode. The entries dst had before must go.
  EXPECT_EQ(qcopy_acl(src.c_str(), -1, dst.c_str(), -1, 0600), 0);
  EXPECT_EQ(th::mode_of(dst), 0600u);
  EXPECT_EQ(th::getfacl(dst), trivial_0600);
}

TEST_F(SetAclTest, CopyAclToAFileSystemWithoutLists) {
  std::string dir = path("ramfs");
  if (!th::mount_fs("ramfs", dir)) GTEST_SKIP() << "cannot mount a ramfs (needs root)";
  std::string plain = path("plain");
  th::write_file(plain, "", 0640);
  // Two sources with the same starting mode, one with named entries and one without, so only the
  // list makes the outcomes differ.
  std::string rich = file_with_acl("rich", 0640);
  std::string dst = dir + "/dst";
  th::write_file(dst, "", 0600);

  // A list that says no more than the mode loses nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy_acl(plain.c_str(), -1, dst.c_str(), -1, 0640), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(th::mode_of(dst), 0640u);

  // Named entries cannot be kept: an error, but the mode is still given.
  testing::internal::CaptureStderr();
  // 0751 differs from the 0640 set above, so the mode check below cannot pass on what the first
  // copy left.
  EXPECT_EQ(copy_acl(rich.c_str(), -1, dst.c_str(), -1, 0751), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "plaze: preserving permissions for '" + dst + "': Operation not supported\n");
  EXPECT_EQ(th::mode_of(dst), 0751u);
}

TEST_F(SetAclTest, CopyAclReportsAnUnreadableSourceByNameAlone) {
  TH_REQUIRE_ROOT();
  // Without search permission on the directory the caller cannot reach src at all.
  th::make_dirs(path("closed"), 0700);  // root's: no search for others
  std::string src = path("closed/src");
  th::write_file(src, "");
  std::string dst = path("dst");
  th::write_file(dst, "", 0644);
  // The destination is handed over so that it gives no reason of its own to fail.
  th::chown_tree(dst);
  // -2 stands for a failure on the source, where the copy to ramfs returned -1 for one on the
  // destination. The message names only the source.
  th::RunResult c = th::run_in_child(
      [&] { return copy_acl(src.c_str(), -1, dst.c_str(), -1, 0600) == -2 ? 0 : 1; },
      {.unprivileged = true});
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.err, "plaze: '" + src + "': Permission denied\n");
  // The failure comes before the destination is touched, so it keeps 0644 and not the 0600 asked
  // for.
  EXPECT_EQ(th::mode_of(dst), 0644u);
}

TEST_F(SetAclTest, DirectoriesKeepOrLoseTheirDefaultList) {
  std::string src = path("srcdir"), dst = path("dstdir");
  th::make_dirs(src, 0755);
  th::make_dirs(dst, 0700);
  th::setfacl({"-m", "u:65534:rx", "-d", "-m", "u:65534:rwx", src});
  th::setfacl({"-m", "u:65534:rx", src});
  std::string expected = th::getfacl(src);
  // Without a default entry in the source, the comparison after the copy would say nothing about
  // default lists.
  ASSERT_NE(expected.find("default:user:65534:rwx"), std::string::npos);

  EXPECT_EQ(qcopy_acl(src.c_str(), -1, dst.c_str(), -1, th::mode_of(src)), 0);
  EXPECT_EQ(th::getfacl(dst), expected);

  // The whole list is replaced: the default entries go too.
  EXPECT_EQ(qset_acl(dst.c_str(), -1, 0700), 0);
  EXPECT_EQ(th::getfacl(dst), "user::rwx\ngroup::---\nother::---\n\n");
}

TEST(AclNontrivial, OnlyNamedOrDefaultEntriesCount) {
  // An entry is a type, an id and permission bits: {USER, 65534, 7} gives user 65534 rwx. The id
  // is 0 in the entries that name nobody.
  const aclent_t ugo[] = {{USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}, {OTHER_OBJ, 0, 4}};
  const aclent_t ugmo[] = {
      {USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}, {CLASS_OBJ, 0, 4}, {OTHER_OBJ, 0, 4}};
  const aclent_t named[] = {
      {USER_OBJ, 0, 6}, {USER, 65534, 7}, {GROUP_OBJ, 0, 4}, {CLASS_OBJ, 0, 7}, {OTHER_OBJ, 0, 4}};
  const aclent_t named_group[] = {{GROUP, 100, 7}};
  const aclent_t with_default[] = {
      {USER_OBJ, 0, 6}, {GROUP_OBJ, 0, 4}, {OTHER_OBJ, 0, 4}, {DEF_USER_OBJ, 0, 7}};
  EXPECT_FALSE(acl_nontrivial(0, ugo));
  EXPECT_FALSE(acl_nontrivial(3, ugo));
  // A mask alone adds nothing beyond the mode. with_default has four entries too but counts as
  // nontrivial, so the types decide and not the length.
  EXPECT_FALSE(acl_nontrivial(4, ugmo));
  EXPECT_TRUE(acl_nontrivial(5, named));
  // A count of 1 covers just the USER_OBJ entry; the named user after it is not seen.
  EXPECT_FALSE(acl_nontrivial(1, named));  // only the count is looked at
  EXPECT_TRUE(acl_nontrivial(1, named_group));
  EXPECT_TRUE(acl_nontrivial(4, with_default));
}

TEST_F(SetAclTest, FileHasAcl) {
  std::string plain = path("plain"), rich = file_with_acl("rich"), link = path("link");
  th::write_file(plain, "");
  ASSERT_EQ(symlink(rich.c_str(), link.c_str()), 0);
  // Far more entries than the first buffer holds.
  std::string crowded = path("crowded");
  th::write_file(crowded, "");
  std::string entries;
  // Builds 400 named users in one argument, u:20000:r,u:20001:r and so on up to 20399.
  for (int uid = 20000; uid < 20400; uid++)
    entries += (entries.empty() ? "u:" : ",u:") + std::to_string(uid) + ":r";
  th::setfacl({"-m", entries, crowded});

  struct Row {
    std::string name;
    int expected;
  } rows[] = {{plain, 0}, {rich, 1}, {link, 0}, {crowded, 1}};
  for (const Row &r : rows) {
    // The status describes the name itself, so the link gives 0 although the file it leads to
    // gives 1.
    struct stat sb = th::lstat_of(r.name);
    EXPECT_EQ(file_has_acl(r.name.c_str(), &sb), r.expected) << r.name;
  }

  // The status is that of a regular file while the path does not exist, so the list has to be
  // looked for and the failure reaches the caller.
  struct stat sb = th::lstat_of(plain);
  errno = 0;
  EXPECT_EQ(file_has_acl(path("missing").c_str(), &sb), -1);
  EXPECT_EQ(errno, ENOENT);

  std::string dir = path("ramfs");
  // Without the right to mount, only this last check is left out; the test is not marked as
  // skipped.
  if (th::mount_fs("ramfs", dir)) {
    th::write_file(dir + "/f", "");
    sb = th::lstat_of(dir + "/f");
    EXPECT_EQ(file_has_acl((dir + "/f").c_str(), &sb), 0);
  }
}

TEST(CanWriteAnyFile, DecidedOnceForTheProcess) {
  TH_REQUIRE_ROOT();
  // Runs in a child because both the changed user and the remembered answer would otherwise stay
  // with the test process.
  th::RunResult c = th::run_in_child([] {
    bool first = can_write_any_file();
    if (seteuid(65534) != 0) return 2;
    // The second call is made without root's identity and must still repeat the first answer.
    return first && can_write_any_file() ? 0 : 1;
  });
  EXPECT_EQ(c.status, 0) << c.err;
  // A new child whose first call is made unprivileged, so here the answer must be no.
  c = th::run_in_child([] { return can_write_any_file() ? 1 : 0; }, {.unprivileged = true});
  EXPECT_EQ(c.status, 0) << c.err;
}

TEST(ChmodOrFchmod, UsesTheDescriptorWhenGiven) {
  char tmpl[] = "/tmp/plaze-chmod-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // The name does not exist, so success can only come from the descriptor; the second call has
  // only the name to go by.
  EXPECT_EQ(chmod_or_fchmod("/nonexistent/name", fd, 0604), 0);
  EXPECT_EQ(th::mode_of(tmpl), 0604u);
  EXPECT_EQ(chmod_or_fchmod(tmpl, -1, 0460), 0);
  EXPECT_EQ(th::mode_of(tmpl), 0460u);
  close(fd);
  unlink(tmpl);
}

}  // namespace
