// Compare mode: each reason to copy, the case where nothing needs copying,
// and the block comparison itself.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "copy.h"
#include "fake_se_layer.h"
#include "harness.h"
#include "dir-mode.h"
#include "command-line.h"

namespace {

// Tests the decision whether an installed file must be replaced, by laying out a source and a
// destination in a temporary directory and comparing the answer of need_copy or need_copy_at with
// the expected one. The settings that need_copy reads are process-wide globals, so the fixture
// saves them, sets known values and puts the old ones back afterwards. Tests that use
// matching_pair start from files that need no copy and then change one condition, so that a wrong
// answer points to that condition. The table loops rebuild their files for each row, and the last
// tests call have_same_content and extra_mode directly.
class CompareTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    cp_options_default(&x);
    // Must run before the assignments below, which overwrite the values being saved. The braces
    // fill the struct by position, so the order here has to follow its fields: mode, owner, group,
    // selinux.
    saved = {mode, owner_id, group_id, selinux_enabled};
    mode = 0755;
    // -1 means that no owner was asked for. Ownership still counts then: in OwnerAndGroup a
    // destination given to 65534 needs a copy although no owner is wanted.
    owner_id = -1;
    group_id = -1;
    selinux_enabled = 0;
    src = path("src");
    dst = path("dst");
  }
  // Restores the globals from saved, because a test that leaves mode at 0600 or selinux_enabled at
  // 1 would otherwise change the answers in later tests of the same process.
  void TearDown() override {
    mode = saved.mode;
    owner_id = saved.owner;
    group_id = saved.group;
    selinux_enabled = saved.selinux;
    th::TempDir::TearDown();
  }
  // Writes the file and then sets its mode with chmod, which the umask does not touch, so the file
  // ends with exactly the bits of m. A failed ASSERT here returns from put only; the calling test
  // goes on.
  void put(const std::string &name, const std::string &contents, mode_t m) {
    th::write_file(name, contents);
    ASSERT_EQ(chmod(name.c_str(), m), 0);
  }
  // The pair that needs no copy with the default settings.
  void matching_pair(const std::string &contents = "hello\n") {
    // The modes differ on purpose: the destination is measured against the wanted mode, 0755, and
    // not against the source's 0644.
    put(src, contents, 0644);
    put(dst, contents, 0755);
  }
  struct {
    mode_t mode;
    uid_t owner;
    gid_t group;
    int selinux;
  } saved{};
  struct cp_options x {};
  std::string src, dst;
};

TEST_F(CompareTest, EachReasonToCopy) {
  // 8193 is 2 * 4096 + 1, so with blocks of 4096 bytes the third holds a single byte. The changed
  // copy differs just there, at offset 8192, and a comparison that stopped after two blocks would
  // miss it.
  std::string block3(8193, 'q');
  std::string block3_changed = block3;
  block3_changed.back() = 'r';
  struct Row {
    const char *what;
    std::function<void()> setup;
    bool copy;
  } rows[] = {
      {"identical", [] {}, false},
      {"destination missing", [&] { unlink(dst.c_str()); }, true},
      {"source missing", [&] { unlink(src.c_str()); }, true},
      {"destination mode differs", [&] { chmod(dst.c_str(), 0644); }, true},
      {"requested mode has a special bit",
       [&] {
         // Wanted and actual mode are both 04755, so they do not differ; the special bit alone has
         // to force the copy.
         mode = 04755;
         chmod(dst.c_str(), 04755);
       },
       true},
      {"destination has a special bit", [&] { chmod(dst.c_str(), 02755); }, true},
      {"source has a special bit", [&] { chmod(src.c_str(), 01644); }, true},
      {"sizes differ", [&] { put(dst, "hello!\n", 0755); }, true},
      {"same size, different bytes", [&] { put(dst, "jello\n", 0755); }, true},
      {"third block differs in its last byte",
       [&] {
         put(src, block3, 0644);
         put(dst, block3_changed, 0755);
       },
       true},
      {"three equal blocks",
       [&] {
         put(src, block3, 0644);
         put(dst, block3, 0755);
       },
       false},
      {"both empty",
       [&] {
         put(src, "", 0644);
         put(dst, "", 0755);
       },
       false},
      {"source is a symlink to an identical file",
       [&] {
         // The link takes over the source's name and leads to the untouched file beside it. No
         // copy is expected, so the source is judged by what the link leads to.
         rename(src.c_str(), path("real").c_str());
         symlink("real", src.c_str());
       },
       false},
      {"destination is a symlink to an identical file",
       [&] {
         // Unlike the source, the destination is judged as the link it is: the file behind it
         // would match, yet a copy is due.
         rename(dst.c_str(), path("real").c_str());
         symlink("real", dst.c_str());
       },
       true},
      {"destination is a directory",
       [&] {
         unlink(dst.c_str());
         mkdir(dst.c_str(), 0755);
       },
       true},
      {"source is a fifo",
       [&] {
         // The answer has to come from the file type. A plain open of a fifo for reading would
         // block here, since nothing has it open for writing.
         unlink(src.c_str());
         mkfifo(src.c_str(), 0644);
       },
       true},
      {"requested mode 0600 that the destination has",
       [&] {
         mode = 0600;
         chmod(dst.c_str(), 0600);
       },
       false},
  };
  for (auto &row : rows) {
    // Some rows change the wanted mode, so it is reset before each setup; otherwise 04755 would
    // carry over into the rows that follow.
    mode = 0755;
    // Clears the whole directory and not just src and dst, because the symlink rows leave a file
    // named real behind. The asterisk stands outside the quotes so that the shell expands it.
    th::sh("rm -rf '" + root + "'/*");
    matching_pair();
    row.setup();
    EXPECT_EQ(need_copy(src.c_str(), dst.c_str(), &x), row.copy) << row.what;
  }
}

TEST_F(CompareTest, OwnerAndGroup) {
  TH_REQUIRE_ROOT();
  // (uid_t)-1 and (gid_t)-1 have two uses: in the dst columns chown leaves that id as it is, in
  // the want columns no id is requested.
  struct Row {
    const char *what;
    uid_t dst_owner;
    gid_t dst_group;
    uid_t want_owner;
    gid_t want_group;
    bool copy;
  } rows[] = {
      {"other owner, no -o", 65534, (gid_t)-1, (uid_t)-1, (gid_t)-1, true},
      {"other group, no -g", (uid_t)-1, 65534, (uid_t)-1, (gid_t)-1, true},
      {"-o names the destination's owner", 65534, (gid_t)-1, 65534, (gid_t)-1, false},
      {"-o names another owner", (uid_t)-1, (gid_t)-1, 65534, (gid_t)-1, true},
      {"-g names the destination's group", (uid_t)-1, 65534, (uid_t)-1, 65534, false},
      {"-g names another group", (uid_t)-1, (gid_t)-1, (uid_t)-1, 65534, true},
  };
  for (auto &row : rows) {
    th::sh("rm -f '" + src + "' '" + dst + "'");
    matching_pair();
    ASSERT_EQ(chown(dst.c_str(), row.dst_owner, row.dst_group), 0);
    // Sets the mode once more after the change of ownership, so that ownership is the only thing
    // left that can decide the row.
    ASSERT_EQ(chmod(dst.c_str(), 0755), 0);
    owner_id = row.want_owner;
    group_id = row.want_group;
    EXPECT_EQ(need_copy(src.c_str(), dst.c_str(), &x), row.copy) << row.what;
  }
}

TEST_F(CompareTest, UnreadableDestinationIsCopied) {
  // Root is needed to hand the files over and to start the child under another id. The comparison
  // itself cannot run as root, which may read a file whatever its permission bits say.
  TH_REQUIRE_ROOT();
  // Owned by the caller and with the requested mode, but without read
  // permission for its owner; 0755 is the control that it is the open.
  for (mode_t m : {0355, 0755}) {
    th::sh("rm -f '" + src + "' '" + dst + "'");
    matching_pair();
    ASSERT_EQ(chmod(dst.c_str(), m), 0);
    th::chown_tree(root);
    // The wanted mode follows the file's, so 0355 is no mode difference and only the failing open
    // can ask for the copy.
    mode = m;
    // The child can only answer through its exit status: 10 for a copy, 20 for none. Both stay
    // clear of the 0 and 1 with which processes commonly end.
    auto r = th::run_in_child([&] { return need_copy(src.c_str(), dst.c_str(), &x) ? 10 : 20; },
                              {.unprivileged = true});
    EXPECT_EQ(r.status, m == 0355 ? 10 : 20) << std::oct << m;
  }
}

TEST_F(CompareTest, SecurityContextsWhenPreserved) {
  fake_se::Scoped fake;
  struct Row {
    const char *what;
    bool preserve;
    const char *src_label;
    const char *dst_label;
    bool copy;
  } rows[] = {
      {"equal contexts", true, "u:r:t:s0", "u:r:t:s0", false},
      {"different contexts", true, "u:r:t:s0", "u:r:other:s0", true},
      {"destination context unreadable", true, "u:r:t:s0", nullptr, true},
      {"source context unreadable", true, nullptr, "u:r:t:s0", true},
      {"contexts not preserved", false, "u:r:t:s0", "u:r:other:s0", false},
  };
  for (auto &row : rows) {
    // The fake outlives the row, so old labels are dropped first. A row with a null label then
    // really has no entry for that file, which is how an unreadable context is produced.
    fake.st.labels.clear();
    if (row.src_label) fake.st.labels[src] = row.src_label;
    if (row.dst_label) fake.st.labels[dst] = row.dst_label;
    th::sh("rm -f '" + src + "' '" + dst + "'");
    matching_pair();
    selinux_enabled = 1;
    // The last row turns this off with different labels and expects no copy: labels count only
    // when they are to be preserved, even with selinux_enabled at 1.
    x.preserve_security_context = row.preserve;
    EXPECT_EQ(need_copy(src.c_str(), dst.c_str(), &x), row.copy) << row.what;
    // The fake's count has to be back at zero after each row, also when one of the two contexts
    // could be read and the other could not.
    EXPECT_EQ(fake.st.outstanding, 0) << row.what;
  }
}

// What a new copy would not carry: an access list beyond the mode, file
// capabilities, user and trusted attributes.  A list that says no more than
// the mode, and the source's own attributes, change nothing.
TEST_F(CompareTest, AttributesThatACopyWouldDrop) {
  TH_REQUIRE_ROOT();
  struct Row {
    const char *what;
    std::function<void()> setup;
    bool copy;
  } rows[] = {
      {"plain", [] {}, false},
      {"extended access list",
       [&] { th::sh("setfacl -m u:65534:rwx '" + dst + "' && chmod 755 '" + dst + "'"); }, true},
      {"access list removed again",
       [&] { th::sh("setfacl -m u:65534:rwx '" + dst + "' && setfacl -b '" + dst + "'"); }, false},
      {"access list on the source only", [&] { th::sh("setfacl -m u:65534:r '" + src + "'"); },
       false},
      {"file capabilities", [&] { th::sh("setcap cap_sys_admin+ep '" + dst + "'"); }, true},
      {"capabilities on the source only", [&] { th::sh("setcap cap_sys_admin+ep '" + src + "'"); },
       false},
      {"user attribute",
       [&] { ASSERT_EQ(setxattr(dst.c_str(), "user.note", "x", 1, 0), 0) << strerror(errno); },
       true},
      {"trusted attribute",
       [&] { ASSERT_EQ(setxattr(dst.c_str(), "trusted.note", "x", 1, 0), 0) << strerror(errno); },
       true},
  };
  for (auto &row : rows) {
    th::sh("rm -f '" + src + "' '" + dst + "'");
    matching_pair();
    row.setup();
    // An access list's mask shows up in the group bits: granting rwx to a user turns 0755 into
    // 0775, and chmod 755 then cuts the mask to r-x. Without this check such a row could ask for a
    // copy merely because the mode differs.
    ASSERT_EQ(th::mode_of(dst), 0755u) << row.what;
    EXPECT_EQ(need_copy(src.c_str(), dst.c_str(), &x), row.copy) << row.what;
  }
}

// Sparse files are compared by their data: where both have holes nothing is
// read (a pair of 256 GiB could not be read in the time allowed), a hole
// facing data compares with that data being zeros.
TEST_F(CompareTest, SparseFilesByTheirData) {
  // The cast comes before the shift because 256 << 30 does not fit in an int.
  const off_t size = (off_t)256 << 30;
  const off_t mid = (off_t)100 << 30;
  using Chunks = std::vector<std::pair<off_t, std::string>>;
  // Each chunk is an offset and the bytes written there; the rest is a hole. All files have the
  // same size, so size does not decide a row. In the row with one byte set, 65535 zeros precede
  // the q, which lands at mid + 131071, the last byte of its chunk.
  struct Row {
    const char *what;
    Chunks src, dst;
    bool copy;
  } rows[] = {
      {"one equal byte", {{mid, "x"}}, {{mid, "x"}}, false},
      {"no data at all", {}, {}, false},
      {"the byte differs", {{mid, "x"}}, {{mid, "y"}}, true},
      {"the byte elsewhere", {{mid, "x"}}, {{mid + 4096, "x"}}, true},
      {"data in the last block", {{size - 1, "z"}}, {{size - 1, "z"}}, false},
      {"last byte differs", {{size - 1, "z"}}, {{size - 1, "w"}}, true},
      {"zeros written where the source has a hole",
       {{mid, "x"}},
       {{mid, "x"}, {mid + 65536, std::string(65536, '\0')}},
       false},
      {"one byte set where the source has a hole",
       {{mid, "x"}},
       {{mid, "x"}, {mid + 65536, std::string(65535, '\0') + "q"}},
       true},
      {"source data of zeros facing a hole",
       {{mid, "x"}, {4096, std::string(8192, '\0')}},
       {{mid, "x"}},
       false},
  };
  for (auto &row : rows) {
    th::sh("rm -f '" + src + "' '" + dst + "'");
    th::write_sparse(src, size, row.src);
    th::write_sparse(dst, size, row.dst);
    ASSERT_EQ(chmod(dst.c_str(), 0755), 0);
    // The alarm ends the whole process by signal if the comparison takes more than ten seconds, so
    // it has to run in a child. The parent then sees a signal instead of a status.
    auto r = th::run_in_child([&] {
      alarm(10);
      return need_copy(src.c_str(), dst.c_str(), &x) ? 10 : 20;
    });
    EXPECT_EQ(r.signal, 0) << row.what << ": the holes were read";
    EXPECT_EQ(r.status, row.copy ? 10 : 20) << row.what;
  }
  th::sh("rm -f '" + src + "' '" + dst + "'");
}

// Relative to a directory held open: the destination examined is the one in
// that directory, whatever its name leads to by now.
TEST_F(CompareTest, DestinationInAHeldDirectory) {
  th::make_dirs(path("a"));
  put(src, "hello\n", 0644);
  put(path("a/dst"), "hello\n", 0755);
  // The descriptor stays bound to this directory through the rename below, when the name a comes
  // to mean a new one. O_PATH is enough for a base from which names are looked up.
  int dir = open(path("a").c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(rename(path("a").c_str(), path("a.old").c_str()), 0);
  th::make_dirs(path("a"));
  // Same length and mode as the held file but other bytes, so the two lookups below must give
  // opposite answers.
  put(path("a/dst"), "jello\n", 0755);
  std::string dest = path("a/dst");
  struct run_settings rs = settings_from_globals(false, false);
  EXPECT_FALSE(need_copy_at(src.c_str(), dir, "dst", dest.c_str(), &rs, &x));
  EXPECT_TRUE(need_copy(src.c_str(), dest.c_str(), &x));
  // Changes the held file to match the decoy. The answer through dir must turn to true, which
  // shows that this file's bytes were really compared.
  put(path("a.old/dst"), "jello\n", 0755);
  EXPECT_TRUE(need_copy_at(src.c_str(), dir, "dst", dest.c_str(), &rs, &x));
  close(dir);
}

// The run's record decides the mode, owner and group wanted, whatever the
// front end's globals say.
TEST_F(CompareTest, TheRecordNotTheGlobalsDecides) {
  put(src, "hello\n", 0644);
  put(dst, "hello\n", 0644);
  struct run_settings rs = settings_from_globals(false, false);
  ASSERT_EQ(mode, 0755u);
  EXPECT_TRUE(need_copy_at(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &rs, &x));
  // Only the record changes; the global mode is still 0755. The destination's 0644 now matches,
  // and the answer turns from true to false.
  rs.mode = 0644;
  EXPECT_FALSE(need_copy_at(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &rs, &x));
  // An id that cannot be the file's owner, since the test has just created the file under its own.
  rs.owner_id = getuid() + 1;
  EXPECT_TRUE(need_copy_at(src.c_str(), AT_FDCWD, dst.c_str(), dst.c_str(), &rs, &x));
}

TEST_F(CompareTest, HaveSameContent) {
  // 12289 bytes, three blocks of 4096 and one byte more. The variants differ at offset 12288 and
  // at offset 0, so both the short final block and the first one are covered.
  std::string big(3 * 4096 + 1, 'z');
  std::string big_last = big;
  big_last.back() = 'y';
  std::string big_first = big;
  big_first.front() = 'y';
  struct Row {
    std::string a, b;
    bool same;
  } rows[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"ab", "abc", false},
      {"abc", "ab", false},
      {big, big, true},
      {big, big_last, false},
      {big, big_first, false},
      // Only A's end is looked for: equal sizes were checked before.
      {"", "more", true},
  };
  for (auto &row : rows) {
    th::write_file(path("a"), row.a);
    th::write_file(path("b"), row.b);
    // Both files are opened afresh for each row, so that every comparison starts at offset 0.
    int a = open(path("a").c_str(), O_RDONLY);
    int b = open(path("b").c_str(), O_RDONLY);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(have_same_content(a, b), row.same) << row.a.size() << " vs " << row.b.size();
    close(a);
    close(b);
  }
}

TEST_F(CompareTest, ReadErrorIsNotSameContent) {
  th::write_file(path("f"), "data");
  th::make_dirs(path("d"));
  int f = open(path("f").c_str(), O_RDONLY);
  int d = open(path("d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(f, 0);
  ASSERT_GE(d, 0);
  // Reading a directory fails with EISDIR, on either side.
  EXPECT_FALSE(have_same_content(d, f));
  // The first call may have moved f's offset. If f stood at its end, it would look like an empty
  // A, which counts as the same content, and the directory's read error would not show.
  lseek(f, 0, SEEK_SET);
  EXPECT_FALSE(have_same_content(f, d));
  close(f);
  close(d);
}

TEST(ExtraMode, SpecialBitsOnly) {
  // The file type bits share the value with the permissions and must not count: S_IFREG | 0755 is
  // plain, S_IFREG | 04755 is not. Set-user-ID, set-group-ID and sticky each get a row of their
  // own.
  struct Row {
    mode_t m;
    bool extra;
  } rows[] = {
      {0, false},    {0777, false}, {S_IFREG | 0755, false}, {S_IFDIR | 0700, false}, {04000, true},
      {02000, true}, {01000, true}, {S_IFREG | 04755, true}, {S_IFDIR | 01777, true},
  };
  for (auto &row : rows) EXPECT_EQ(extra_mode(row.m), row.extra) << std::oct << row.m;
}

}  // namespace
