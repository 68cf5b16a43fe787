// Attribute transfer: ownership with its narrowing and tolerated failures
// (as root and as uid/gid 65534), modes, link times, security contexts.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy-attr.h"
#include "copy.h"
#include "engine_support.h"
#include "error.h"
#include "fake_se_layer.h"
#include "harness.h"

namespace {

using engine_test::plain_options;

// Tests how a copy passes on ownership, mode, times and security context, checking the return
// value, the exact message and the state left on the file. The source of an ownership change is
// mostly a stat record made up here, so no real file with those ids is needed. Refusals are
// provoked in a child without privileges, because root would be allowed the change; the child
// returns its result as an exit status and the parent inspects the file. The context tests work
// against a fake whose state is set up before the call and examined after it.
struct stat owned_by(uid_t uid, gid_t gid, mode_t mode = S_IFREG | 0644) {
  struct stat sb;
  memset(&sb, 0, sizeof sb);
  sb.st_uid = uid;
  sb.st_gid = gid;
  sb.st_mode = mode;
  return sb;
}

class CopyAttrTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    // Messages are compared whole, and they begin with this name.
    set_program_name("plaze");
  }
};

TEST_F(CopyAttrTest, SetOwnerAsRootGivesTheFileAway) {
  TH_REQUIRE_ROOT();
  // Runs once through a descriptor and once by name; a descriptor of -1 tells set_owner to use the
  // name.
  for (bool by_desc : {true, false}) {
    std::string dst = path("dst");
    th::write_file(dst, "x", 0644);
    struct cp_options x = plain_options();
    // User and group differ, so ids passed in the wrong order would show in the checks below.
    struct stat src = owned_by(65534, 100);
    int fd = by_desc ? open(dst.c_str(), O_RDONLY) : -1;
    testing::internal::CaptureStderr();
    // The tests here see three results from set_owner: 1 when the ownership was given, 0 when a
    // refusal was put up with, and -1 when the copy has to fail.
    EXPECT_EQ(set_owner(&x, dst.c_str(), fd, &src, true, nullptr), 1) << "by desc " << by_desc;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (fd >= 0) close(fd);
    EXPECT_EQ(th::owner_of(dst), 65534u);
    EXPECT_EQ(th::group_of(dst), 100u);
    EXPECT_EQ(th::mode_of(dst), 0644u);  // a new destination is not narrowed
    // The file now belongs to 65534, so it is removed and the second pass starts again with one of
    // root's.
    unlink(dst.c_str());
  }
}

TEST_F(CopyAttrTest, SetOwnerByNameChangesALinkItself) {
  TH_REQUIRE_ROOT();
  std::string target = path("target"), link = path("link");
  th::write_file(target, "x");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct cp_options x = plain_options();
  struct stat src = owned_by(65534, 65534, S_IFLNK | 0777);
  EXPECT_EQ(set_owner(&x, link.c_str(), -1, &src, true, nullptr), 1);
  EXPECT_EQ(th::owner_of(link), 65534u);
  // Following the link would have given the target away instead; it must still be root's.
  EXPECT_EQ(th::owner_of(target), 0u);
}

TEST_F(CopyAttrTest, SetOwnerNarrowsAnExistingDestinationFirst) {
  TH_REQUIRE_ROOT();
  // The expected mode holds the bits that old and final mode share: 0644 and 0700 give 0600, 0755
  // and 0500 give 0500. The new owner thus gets no right that the final mode withholds. With
  // neither preserve_mode nor set_mode there is no final mode to narrow to, and 0644 stays.
  struct Row {
    const char *what;
    mode_t old_mode;
    bool preserve_mode, set_mode;
    mode_t src_mode, x_mode;
    mode_t expected;
  } rows[] = {
      {"set_mode 0600 over 0644", 0644, false, true, 0755, 0600, 0600},
      {"set_mode 0700 over 0644", 0644, false, true, 0755, 0700, 0600},
      {"preserve_mode 0500 over 0755", 0755, true, false, 0500, 0, 0500},
      {"no final mode known: untouched", 0644, false, false, 0600, 0600, 0644},
  };
  for (const Row &r : rows) {
    std::string dst = path("dst");
    th::write_file(dst, "x", r.old_mode);
    struct cp_options x = plain_options();
    x.preserve_mode = r.preserve_mode;
    x.set_mode = r.set_mode;
    x.mode = r.x_mode;
    struct stat src = owned_by(65534, 65534, S_IFREG | r.src_mode);
    // The state before the change has to be read ahead of the call, since set_owner works out the
    // narrowed mode from it.
    struct stat old = th::lstat_of(dst);
    int fd = open(dst.c_str(), O_RDONLY);
    EXPECT_EQ(set_owner(&x, dst.c_str(), fd, &src, false, &old), 1) << r.what;
    close(fd);
    // set_owner narrows but does not set the final mode: where 0700 is wanted, the file is left at
    // 0600.
    EXPECT_EQ(th::mode_of(dst), r.expected) << r.what;
    EXPECT_EQ(th::owner_of(dst), 65534u) << r.what;
    unlink(dst.c_str());
  }
}

// As uid/gid 65534 (a member of group 100 too), give DST to SRC_UID:SRC_GID
// with the options set as the row says; the child's status is set_owner + 1.
struct UnprivilegedRow {
  const char *what;
  bool chown_privileges;
  bool require_preserve;
  // The child belongs to group 100 and may give its file to it, but not to group 0.
  gid_t src_gid;
  // The result of set_owner itself, after the parent has taken the added 1 off again.
  int expected;
  const char *message;  // after "plaze: ", before ": Operation not permitted"
  // Tells whether the group was changed on its own after the refusal: 100 if so, 65534 if the file
  // kept the child's group.
  gid_t expected_group;
};

TEST_F(CopyAttrTest, SetOwnerUnprivilegedKeepsQuietUnlessPrivilegedByOption) {
  TH_REQUIRE_ROOT();
  const UnprivilegedRow rows[] = {
      {"refusal tolerated, group alone still given", false, false, 100, 0, nullptr, 100},
      {"refusal tolerated, even with require_preserve", false, true, 100, 0, nullptr, 100},
      {"privileged run reports", true, false, 100, 0, "failed to preserve ownership for", 100},
      {"privileged run with require_preserve fails", true, true, 0, -1,
       "failed to preserve ownership for", 65534},
  };
  // Hands the directory over so that the child can create dst in it and own the file.
  th::chown_tree(path());
  for (const UnprivilegedRow &r : rows) {
    std::string dst = path("dst");
    th::RunResult c = th::run_in_child(
        [&] {
          int fd = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          struct cp_options x = plain_options();
          x.chown_privileges = r.chown_privileges;
          x.owner_privileges = r.chown_privileges;
          x.require_preserve = r.require_preserve;
          // The wanted owner is root, which an unprivileged process cannot grant. The change of
          // both ids is therefore refused in each row, and what is left to try is the group alone.
          struct stat src = owned_by(0, r.src_gid);
          int result = set_owner(&x, dst.c_str(), fd, &src, true, nullptr);
          close(fd);
          // An exit status cannot be negative, so -1, 0 and 1 travel as 0, 1 and 2.
          return result + 1;
        },
        {.unprivileged = true, .groups = {65534, 100}});
    EXPECT_EQ(c.status - 1, r.expected) << r.what;
    std::string message =
        r.message ? "plaze: " + std::string(r.message) + " '" + dst + "': Operation not permitted\n"
                  : "";
    EXPECT_EQ(c.err, message) << r.what;
    EXPECT_EQ(th::owner_of(dst), 65534u) << r.what;
    EXPECT_EQ(th::group_of(dst), r.expected_group) << r.what;
    unlink(dst.c_str());
  }
}

TEST_F(CopyAttrTest, SetOwnerUnprivilegedNarrowingRefused) {
  TH_REQUIRE_ROOT();
  // The two options act independently: owner_privileges decides whether the refusal is reported,
  // require_preserve whether the result is -1 instead of 0. The four rows are their combinations.
  struct Row {
    bool owner_privileges;
    bool require_preserve;
    int expected;
    bool reported;
  } rows[] = {{false, false, 0, false},
              {true, false, 0, true},
              {true, true, -1, true},
              {false, true, -1, false}};
  std::string dst = path("dst");
  th::write_file(dst, "x", 0644);  // root's: 65534 cannot change its mode
  for (const Row &r : rows) {
    th::RunResult c = th::run_in_child(
        [&] {
          struct cp_options x = plain_options();
          x.owner_privileges = r.owner_privileges;
          x.chown_privileges = r.owner_privileges;
          x.require_preserve = r.require_preserve;
          x.set_mode = true;
          // Narrower than the file's 0644, so set_owner has to change the mode before the owner,
          // and that first step is the one refused.
          x.mode = 0600;
          struct stat src = owned_by(65534, 65534);
          struct stat old;
          stat(dst.c_str(), &old);
          return set_owner(&x, dst.c_str(), -1, &src, false, &old) + 1;
        },
        {.unprivileged = true});
    EXPECT_EQ(c.status - 1, r.expected);
    EXPECT_EQ(c.err, r.reported ? "plaze: clearing permissions for '" + dst +
                                      "': Operation not permitted\n"
                                : "");
    // The refusal must leave mode and owner alone. The rows also depend on this, since they share
    // one file created before the loop.
    EXPECT_EQ(th::mode_of(dst), 0644u);
    EXPECT_EQ(th::owner_of(dst), 0u);
  }
}

TEST(FailureOk, OnlyEpermAndEinvalWithoutPrivileges) {
  struct Row {
    int err;
    bool privileged;
    bool expected;
  } rows[] = {{EPERM, false, true}, {EINVAL, false, true}, {EACCES, false, false},
              {EPERM, true, false}, {EINVAL, true, false}, {0, false, false}};
  for (const Row &r : rows) {
    struct cp_options x = plain_options();
    x.chown_privileges = r.privileged;
    // The other option gets the opposite value, so a check that looked at the wrong one would give
    // the wrong answer. The second half swaps the two for owner_failure_ok.
    x.owner_privileges = !r.privileged;
    errno = r.err;
    EXPECT_EQ(chown_failure_ok(&x), r.expected) << r.err << " " << r.privileged;
    x.chown_privileges = !r.privileged;
    x.owner_privileges = r.privileged;
    // errno is an input here and the calls in between may have changed it, so it is set again
    // right before the second check.
    errno = r.err;
    EXPECT_EQ(owner_failure_ok(&x), r.expected) << r.err << " " << r.privileged;
  }
}

TEST_F(CopyAttrTest, FchmodOrLchmodAndLinkTimes) {
  std::string f = path("f"), link = path("link");
  th::write_file(f, "x", 0644);
  int fd = open(f.c_str(), O_RDONLY);
  // The name does not exist, so success shows that a valid descriptor is used in its place.
  EXPECT_EQ(fchmod_or_lchmod(fd, "/nonexistent", 0604), 0);
  EXPECT_EQ(th::mode_of(f), 0604u);
  close(fd);
  EXPECT_EQ(fchmod_or_lchmod(-1, f.c_str(), 0640), 0);
  EXPECT_EQ(th::mode_of(f), 0640u);
  // Without a descriptor the name counts, and the error for a missing file has to reach the caller
  // in errno.
  EXPECT_EQ(fchmod_or_lchmod(-1, path("missing").c_str(), 0640), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_EQ(symlink(f.c_str(), link.c_str()), 0);
  // Taken before the call on the link, to show afterwards that the target's time did not move.
  struct timespec target_mtime = th::mtime_of(f);
  // Access time first, then modification time. 999999999 is the largest valid nanosecond part, so
  // rounding to a coarser unit would show.
  struct timespec ts[2] = {{1000000000, 5}, {1100000000, 999999999}};
  // A link's own times cannot be set here (ENOSYS): that is no failure, and
  // the target is never touched instead.
  EXPECT_EQ(utimens_symlink(link.c_str(), ts), 0);
  EXPECT_EQ(th::mtime_of(f).tv_sec, target_mtime.tv_sec);
  EXPECT_EQ(th::mtime_of(f).tv_nsec, target_mtime.tv_nsec);
  // Any other name gets its times.
  EXPECT_EQ(utimens_symlink(f.c_str(), ts), 0);
  EXPECT_EQ(th::mtime_of(f).tv_sec, 1100000000);
  EXPECT_EQ(th::mtime_of(f).tv_nsec, 999999999);
  // Only the missing support for links is forgiven; a name that does not exist is still a failure.
  EXPECT_EQ(utimens_symlink(path("missing").c_str(), ts), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The context tests below meet both errors and expect silence: ENODATA for a source without a
// label, ENOTSUP for a file that cannot take one.
TEST(ErrnoUnsupported, NotSupportedAndNoData) {
  EXPECT_TRUE(errno_unsupported(ENOTSUP));
  EXPECT_TRUE(errno_unsupported(ENODATA));
  EXPECT_FALSE(errno_unsupported(EACCES));
  EXPECT_FALSE(errno_unsupported(0));
}

TEST(CopyAttr, ExtendedAttributesAreNotCopiedAndThatIsFine) {
  struct cp_options x = plain_options();
  x.preserve_xattr = x.require_preserve_xattr = true;
  // Neither name exists and neither descriptor is open, so the call could not succeed if it tried
  // to read or write attributes, even with both options on.
  EXPECT_TRUE(copy_attr("/nonexistent/a", -1, "/nonexistent/b", -1, &x));
}

// Adds nothing to the fixture; it gives the context tests a suite name of their own and keeps the
// program name set in SetUp.
class SecurityContextTest : public CopyAttrTest {};

TEST_F(SecurityContextTest, ProcessContextFromTheSource) {
  std::string src = path("src"), missing = path("missing");
  th::write_file(src, "x");
  // Failure and message are separate: only require_context turns the result to false. It also
  // outweighs reduce, as the required row has both set and still expects its message, while reduce
  // alone silences the same error.
  struct Row {
    const char *what;
    std::string name;
    bool labelled;            // the source has a context
    bool reject;              // setfscreatecon refuses it
    // With false, even the missing label, otherwise passed over quietly, is reported, although the
    // result stays true.
    bool data_copy_required;  // false: every failure is reported
    bool require_context;
    bool reduce;
    bool expected;
    std::string message;
  } rows[] = {
      {"copied", src, true, false, true, false, false, true, ""},
      {"no context: unsupported, quiet", src, false, false, true, false, false, true, ""},
      {"no context, all errors", src, false, false, false, false, false, true,
       "plaze: failed to get security context of '" + src + "': No data available\n"},
      {"unreadable: reported", missing, false, false, true, false, false, true,
       "plaze: failed to get security context of '" + missing + "': No such file or directory\n"},
      {"unreadable, reduced", missing, false, false, true, false, true, true, ""},
      {"unreadable, required", missing, false, false, true, true, true, false,
       "plaze: failed to get security context of '" + missing + "': No such file or directory\n"},
      {"refused: reported", src, true, true, true, false, false, true,
       "plaze: failed to set default file creation context to 'bad_t': Invalid argument\n"},
      {"refused, required", src, true, true, true, true, false, false,
       "plaze: failed to set default file creation context to 'bad_t': Invalid argument\n"},
  };
  for (const Row &r : rows) {
    // A new fake for each row, so that labels, refused contexts and the creation context of the
    // row before are gone.
    fake_se::Scoped fake;
    std::string con = r.reject ? "bad_t" : "src_t";
    if (r.labelled) fake.st.labels[r.name] = con;
    if (r.reject) fake.st.rejected.insert(con);
    struct cp_options x = plain_options();
    x.preserve_security_context = true;
    x.data_copy_required = r.data_copy_required;
    x.require_preserve_context = r.require_context;
    x.reduce_diagnostics = r.reduce;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_process_security_ctx(r.name.c_str(), path("dst").c_str(), 0644, true, &x),
              r.expected)
        << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.what;
    // The creation context may be set only when there was a label to copy and it was accepted. An
    // unset one reads as an empty string here.
    EXPECT_EQ(fake.st.fscreate.value_or(""), r.labelled && !r.reject ? con : "") << r.what;
    EXPECT_EQ(fake.st.outstanding, 0) << r.what;
  }
}

TEST_F(SecurityContextTest, DefaultContextForANewDestination) {
  std::string dst = path("dst");
  // The result is true in all rows, so the message and the creation context tell them apart. A
  // destination without an entry in the policy passes quietly, while an error on reading the
  // policy is reported.
  struct Row {
    const char *what;
    bool new_dst;
    // The error that the fake's lookup is to fail with; 0 lets it answer from the policy entries.
    int matchpathcon_errno;
    bool in_policy;
    std::string message;
    std::string fscreate;
  } rows[] = {
      {"set", true, 0, true, "", "dst_t"},
      {"existing destination: nothing to do", false, 0, true, "", ""},
      {"no context assigned: quiet", true, 0, false, "", ""},
      {"policy unreadable", true, EACCES, true,
       "plaze: failed to set default file creation context for '" + dst + "': Permission denied\n",
       ""},
  };
  for (const Row &r : rows) {
    fake_se::Scoped fake;
    if (r.in_policy) fake.st.policy[dst] = "dst_t";
    fake.st.matchpathcon_errno = r.matchpathcon_errno;
    struct cp_options x = plain_options();
    x.set_security_context = true;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        set_process_security_ctx(path("src").c_str(), dst.c_str(), S_IFREG | 0644, r.new_dst, &x))
        << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.what;
    EXPECT_EQ(fake.st.fscreate.value_or(""), r.fscreate) << r.what;
  }

  // Neither option: nothing is asked of the module.
  fake_se::Scoped fake;
  struct cp_options x = plain_options();
  EXPECT_TRUE(set_process_security_ctx("src", dst.c_str(), 0644, true, &x));
  EXPECT_TRUE(fake.st.calls.empty());
}

TEST_F(SecurityContextTest, ContextOfAnExistingDestination) {
  std::string dst = path("dst");
  th::write_file(dst, "x");
  // Here each failure gives false, also the unsupported one; the rows differ in whether a message
  // goes with it. Both ENOTSUP and reduce keep it silent.
  struct Row {
    const char *what;
    int lsetfilecon_errno;
    bool reduce;
    bool expected;
    std::string message;
  } rows[] = {
      {"set", 0, false, true, ""},
      {"refused", EACCES, false, false,
       "plaze: failed to set the security context of '" + dst + "': Permission denied\n"},
      {"refused, reduced", EACCES, true, false, ""},
      {"unsupported", ENOTSUP, false, false, ""},
  };
  for (const Row &r : rows) {
    fake_se::Scoped fake;
    fake.st.policy[dst] = "dst_t";
    fake.st.lsetfilecon_errno = r.lsetfilecon_errno;
    struct cp_options x = plain_options();
    x.reduce_diagnostics = r.reduce;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_file_security_ctx(dst.c_str(), false, false, &x), r.expected) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message) << r.what;
    // A label may appear on the file only when the call reported success.
    EXPECT_EQ(fake.st.labels.count(dst), r.expected ? 1u : 0u) << r.what;
  }
}

TEST_F(SecurityContextTest, RestoringTheDefaultCreationContext) {
  {
    fake_se::Scoped fake;
    fake.st.fscreate = "some_t";
    restore_default_fscreatecon_or_die();
    // The context must be unset, which is not the same as being set to an empty string.
    EXPECT_FALSE(fake.st.fscreate.has_value());
  }
  // With the module gone, the process cannot go on.
  th::RunResult c = th::run_in_child([] {
    fake_se::Scoped fake;
    // Makes the restore fail. The function then ends its process, so this half runs in a child.
    fake.st.enabled = false;
    restore_default_fscreatecon_or_die();
    // Reached only if the function returns, and the status of 0 would then fail the check for 1
    // below.
    return 0;
  });
  EXPECT_EQ(c.status, 1);
  EXPECT_EQ(
      c.err,
      "plaze: failed to restore the default file creation context: Operation not supported\n");
}

}  // namespace
