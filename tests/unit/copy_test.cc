// The copy engine's core through copy(): the front end's configuration
// (the one the program uses) and the branches of copy_internal that it decides itself.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backupfile.h"
#include "copy.h"
#include "cp-hash.h"
#include "engine_support.h"
#include "error.h"
#include "hash.h"
#include "harness.h"

using engine_test::CopyRun;
using engine_test::live_options;
using engine_test::run_copy;

namespace {

class CopyTest : public th::InTempDir {
 protected:
  static void SetUpTestSuite() { set_program_name("plaze"); }
  void SetUp() override {
    th::InTempDir::SetUp();
    // A fresh source-inode map: inode numbers of earlier tests' files are
    // reused by the file system.
    forget_all();
    hash_init();
  }
};

// ---------------------------------------------------------------- options

TEST(CpOptions, DefaultZeroesAndSetsPrivilegesFromEffectiveUser) {
  struct cp_options x;
  memset(&x, 0xff, sizeof x);
  cp_options_default(&x);
  bool root = geteuid() == 0;
  EXPECT_EQ(x.chown_privileges, root);
  EXPECT_EQ(x.owner_privileges, root);
  EXPECT_EQ(x.backup_type, no_backups);
  EXPECT_EQ(static_cast<int>(x.dereference), 0);
  EXPECT_EQ(static_cast<int>(x.interactive), 0);
  EXPECT_EQ(x.sparse_mode, SPARSE_UNUSED);
  EXPECT_EQ(x.reflink_mode, REFLINK_NEVER);
  EXPECT_EQ(x.mode, 0u);
  EXPECT_FALSE(x.copy_as_regular || x.unlink_dest_before_opening || x.set_mode || x.verbose ||
               x.recursive || x.data_copy_required);
  EXPECT_EQ(x.dest_info, nullptr);
  EXPECT_EQ(x.src_info, nullptr);
}

TEST(CpOptions, EnumeratorValues) {
  EXPECT_EQ(DEREF_UNDEFINED, 1);
  EXPECT_EQ(DEREF_NEVER, 2);
  EXPECT_EQ(DEREF_COMMAND_LINE_ARGUMENTS, 3);
  EXPECT_EQ(DEREF_ALWAYS, 4);
  EXPECT_EQ(I_ALWAYS_YES, 1);
  EXPECT_EQ(I_ALWAYS_NO, 2);
  EXPECT_EQ(I_ASK_USER, 3);
  EXPECT_EQ(I_UNSPECIFIED, 4);
  EXPECT_EQ(SPARSE_UNUSED, 0);
  EXPECT_EQ(SPARSE_NEVER, 1);
  EXPECT_EQ(SPARSE_AUTO, 2);
  EXPECT_EQ(SPARSE_ALWAYS, 3);
  EXPECT_EQ(REFLINK_NEVER, 0);
  EXPECT_EQ(REFLINK_AUTO, 1);
  EXPECT_EQ(REFLINK_ALWAYS, 2);
  EXPECT_EQ(sizeof(enum Dereference_symlink), 4u);
  EXPECT_EQ(sizeof(enum Interactive), 4u);
  EXPECT_EQ(sizeof(enum Sparse_type), 4u);
  EXPECT_EQ(sizeof(enum Reflink_type), 4u);
}

TEST(CpOptions, LiveConfigurationIsValid) {
  struct cp_options x = live_options();
  EXPECT_TRUE(valid_options(&x));
  x.backup_type = numbered_backups;
  x.reflink_mode = REFLINK_ALWAYS;
  EXPECT_TRUE(valid_options(&x));
}

#ifndef NDEBUG
TEST(CpOptionsDeathTest, EachRuleIsEnforced) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char *what;
    void (*spoil)(struct cp_options *);
  };
  const Row rows[] = {
      {"default record (sparse_mode unused)", [](cp_options *x) { cp_options_default(x); }},
      {"backup_type above numbered",
       [](cp_options *x) {
         int four = 4;  // stored as the integer, as a faulty caller would
         memcpy(&x->backup_type, &four, sizeof four);
       }},
      {"sparse_mode unused", [](cp_options *x) { x->sparse_mode = SPARSE_UNUSED; }},
      {"sparse_mode out of range",
       [](cp_options *x) { x->sparse_mode = static_cast<Sparse_type>(4); }},
      {"reflink_mode out of range",
       [](cp_options *x) { x->reflink_mode = static_cast<Reflink_type>(3); }},
      {"hard and symbolic links", [](cp_options *x) { x->hard_link = x->symbolic_link = true; }},
      {"reflink always without sparse auto",
       [](cp_options *x) {
         x->reflink_mode = REFLINK_ALWAYS;
         x->sparse_mode = SPARSE_NEVER;
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    struct cp_options x = live_options();
    row.spoil(&x);
    EXPECT_DEATH(valid_options(&x), "Assertion");
  }
  EXPECT_DEATH(valid_options(nullptr), "Assertion");
}
#endif

TEST(CachedUmask, ReadsOnceAndLeavesMaskAlone) {
  mode_t before = umask(022);
  mode_t first = cached_umask();
  mode_t now = umask(0);
  umask(now);
  EXPECT_EQ(now, 022u) << "cached_umask changed the process mask";
  EXPECT_EQ(first, 022u);
  EXPECT_EQ(cached_umask(), first);
  umask(before);
}

TEST(ShouldDereference, Table) {
  struct Row {
    Dereference_symlink d;
    bool command_line_arg;
    bool expected;
  } rows[] = {
      {DEREF_ALWAYS, true, true},
      {DEREF_ALWAYS, false, true},
      {DEREF_COMMAND_LINE_ARGUMENTS, true, true},
      {DEREF_COMMAND_LINE_ARGUMENTS, false, false},
      {DEREF_NEVER, true, false},
      {DEREF_NEVER, false, false},
  };
  for (const Row &r : rows) {
    struct cp_options x = live_options();
    x.dereference = r.d;
    EXPECT_EQ(should_dereference(&x, r.command_line_arg), r.expected)
        << r.d << " " << r.command_line_arg;
  }
}

TEST(IsAncestor, WalksTheChain) {
  struct stat sb {};
  sb.st_ino = 42;
  sb.st_dev = 7;
  EXPECT_FALSE(is_ancestor(&sb, nullptr));
  struct dir_list top = {nullptr, 42, 7};
  struct dir_list mid = {&top, 42, 8};    // same inode, other device
  struct dir_list inner = {&mid, 41, 7};  // same device, other inode
  EXPECT_TRUE(is_ancestor(&sb, &inner));  // found at the outermost node
  EXPECT_TRUE(is_ancestor(&sb, &top));
  mid.parent = nullptr;
  EXPECT_FALSE(is_ancestor(&sb, &inner));
}

TEST(EmitVerbose, Formats) {
  set_program_name("plaze");
  {
    th::Capture cap;
    emit_verbose("a b", "c", nullptr);
    emit_verbose("s", "d", "d~");
    cap.finish();
    EXPECT_EQ(cap.out, "'a b' -> 'c'\n's' -> 'd' (backup: 'd~')\n");
    EXPECT_EQ(cap.err, "");
  }
}

// ------------------------------------------------- the program's configuration

TEST_F(CopyTest, MissingDestinationIsCreatedWithMode0600) {
  th::write_file("src", "hello\n", 0755);
  struct cp_options x = live_options();
  x.verbose = true;
  CopyRun r = run_copy("src", "dst", x);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.copy_into_self);
  EXPECT_EQ(r.out, "'src' -> 'dst'\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file("dst"), "hello\n");
  EXPECT_EQ(th::type_of("dst"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(th::mode_of("dst"), 0600u);
  EXPECT_EQ(th::read_file("src"), "hello\n");
  EXPECT_EQ(th::mode_of("src"), 0755u);
}

// An existing destination of every kind but a directory is removed (not
// written through) and replaced by a fresh regular file of mode 0600.
TEST_F(CopyTest, ExistingDestinationsAreReplaced) {
  struct Row {
    const char *what;
    void (*make)();         // makes "dst"
    const char *untouched;  // a file that must keep its contents
    const char *untouched_data;
  } rows[] = {
      {"regular", [] { th::write_file("dst", "old old old\n", 0644); }, nullptr, nullptr},
      {"read-only", [] { th::write_file("dst", "old\n", 0444); }, nullptr, nullptr},
      {"symlink elsewhere",
       [] {
         th::write_file("other", "other\n");
         ASSERT_EQ(symlink("other", "dst"), 0);
       },
       "other", "other\n"},
      {"symlink to the source", [] { ASSERT_EQ(symlink("src", "dst"), 0); }, "src", "new\n"},
      {"dangling symlink", [] { ASSERT_EQ(symlink("nowhere", "dst"), 0); }, nullptr, nullptr},
      {"fifo", [] { ASSERT_EQ(mkfifo("dst", 0644), 0); }, nullptr, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::sh("rm -rf '" + root + "'/*");
    th::write_file("src", "new\n", 0644);
    row.make();
    // Keep the old destination alive so that its inode cannot be reused.
    ASSERT_EQ(linkat(AT_FDCWD, "dst", AT_FDCWD, "keep", 0), 0);
    ino_t old_ino = th::inode_of("dst");
    std::string old_data = th::type_of("dst") == S_IFREG ? th::read_file("dst") : "";
    struct cp_options x = live_options();
    x.verbose = true;
    CopyRun r = run_copy("src", "dst", x);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "removed 'dst'\n'src' -> 'dst'\n");
    EXPECT_EQ(th::type_of("dst"), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(th::mode_of("dst"), 0600u);
    EXPECT_EQ(th::read_file("dst"), "new\n");
    EXPECT_NE(th::inode_of("dst"), old_ino);
    EXPECT_EQ(th::inode_of("keep"), old_ino);
    if (th::type_of("keep") == S_IFREG) {
      EXPECT_EQ(th::read_file("keep"), old_data);
    }
    if (row.untouched) {
      EXPECT_EQ(th::read_file(row.untouched), row.untouched_data);
    }
    EXPECT_FALSE(th::exists("nowhere"));
  }
}

TEST_F(CopyTest, SourceFollowedThroughSymlink) {
  th::write_file("target", "data\n", 0640);
  ASSERT_EQ(symlink("target", "link"), 0);
  CopyRun r = run_copy("link", "dst", live_options());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::type_of("dst"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(th::read_file("dst"), "data\n");
}

TEST_F(CopyTest, DeviceSourceIsReadAsAStream) {
  CopyRun r = run_copy("/dev/null", "dst", live_options());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::type_of("dst"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(th::read_file("dst"), "");
  EXPECT_EQ(th::mode_of("dst"), 0600u);
}

// Refusals that leave both names exactly as they were.
TEST_F(CopyTest, RefusalsChangeNothing) {
  struct Row {
    const char *what;
    const char *src;
    const char *dst;
    const char *err;
  } rows[] = {
      {"missing source", "nope", "dst", "plaze: cannot stat 'nope': No such file or directory\n"},
      {"directory source", "dir", "dst", "plaze: omitting directory 'dir'\n"},
      {"directory source onto missing", "dir", "fresh", "plaze: omitting directory 'dir'\n"},
      {"directory destination", "src", "dir",
       "plaze: cannot overwrite directory 'dir' with non-directory\n"},
      {"unexaminable destination", "src", "src/x", "plaze: cannot stat 'src/x': Not a directory\n"},
      {"same name", "src", "src", "plaze: 'src' and 'src' are the same file\n"},
      {"leading ./", "./src", "src", "plaze: './src' and 'src' are the same file\n"},
      {"through a symlinked directory", "dirlink/inner", "dir/inner",
       "plaze: 'dirlink/inner' and 'dir/inner' are the same file\n"},
      {"symlink source to the destination", "srclink", "src",
       "plaze: 'srclink' and 'src' are the same file\n"},
      {"symlink as both names", "srclink", "./srclink",
       "plaze: 'srclink' and './srclink' are the same file\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::sh("rm -rf '" + root + "'/*");
    th::write_file("src", "source\n", 0644);
    th::write_file("dst", "dest\n", 0644);
    th::make_dirs("dir");
    th::write_file("dir/inner", "inner\n", 0644);
    ASSERT_EQ(symlink("dir", "dirlink"), 0);
    ASSERT_EQ(symlink("src", "srclink"), 0);
    struct cp_options x = live_options();
    x.verbose = true;
    CopyRun r = run_copy(row.src, row.dst, x);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.copy_into_self);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(th::read_file("src"), "source\n");
    EXPECT_EQ(th::read_file("dst"), "dest\n");
    EXPECT_EQ(th::read_file("dir/inner"), "inner\n");
    EXPECT_EQ(th::mode_of("src"), 0644u);
    EXPECT_EQ(th::type_of("srclink"), static_cast<mode_t>(S_IFLNK));
    EXPECT_FALSE(th::exists("fresh"));
    EXPECT_EQ(th::list_dir(root),
              (std::vector<std::string>{"dir", "dirlink", "dst", "src", "srclink"}));
  }
}

// The same refusal with a backup method: nothing is renamed either.
TEST_F(CopyTest, SameFileRefusedWithBackups) {
  th::write_file("src", "source\n");
  ASSERT_EQ(symlink("src", "srclink"), 0);
  struct cp_options x = live_options();
  x.backup_type = simple_backups;
  for (const char *s : {"src", "./src", "srclink"}) {
    SCOPED_TRACE(s);
    CopyRun r = run_copy(s, "src", x);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, std::string("plaze: '") + s + "' and 'src' are the same file\n");
    EXPECT_EQ(th::read_file("src"), "source\n");
    EXPECT_EQ(th::list_dir(root), (std::vector<std::string>{"src", "srclink"}));
  }
}

// Two hard links of one file: the destination link is removed and becomes
// an independent copy; the source keeps its data and loses one link.
TEST_F(CopyTest, HardLinkDestinationBecomesIndependentCopy) {
  th::write_file("a", "shared\n", 0644);
  ASSERT_EQ(link("a", "b"), 0);
  struct cp_options x = live_options();
  x.verbose = true;
  CopyRun r = run_copy("a", "b", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "removed 'b'\n'a' -> 'b'\n");
  EXPECT_NE(th::inode_of("a"), th::inode_of("b"));
  EXPECT_EQ(th::lstat_of("a").st_nlink, 1u);
  EXPECT_EQ(th::read_file("a"), "shared\n");
  EXPECT_EQ(th::read_file("b"), "shared\n");
  EXPECT_EQ(th::mode_of("a"), 0644u);
}

// With a backup method the other link is moved aside and keeps the data.
TEST_F(CopyTest, HardLinkDestinationWithBackup) {
  th::write_file("a", "shared\n", 0644);
  ASSERT_EQ(link("a", "b"), 0);
  ino_t ino = th::inode_of("a");
  struct cp_options x = live_options();
  x.backup_type = simple_backups;
  x.verbose = true;
  CopyRun r = run_copy("a", "b", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "'a' -> 'b' (backup: 'b~')\n");
  EXPECT_EQ(th::inode_of("b~"), ino);
  EXPECT_EQ(th::inode_of("a"), ino);
  EXPECT_NE(th::inode_of("b"), ino);
  EXPECT_EQ(th::read_file("b"), "shared\n");
}

// ------------------------------------------------------------------ backups

TEST_F(CopyTest, BackupsAreMadeAndAnnounced) {
  struct Row {
    enum backup_type type;
    const char *existing;  // an extra file present beforehand, or null
    const char *backup;
  } rows[] = {
      {simple_backups, nullptr, "dst~"},
      {numbered_backups, nullptr, "dst.~1~"},
      {numbered_backups, "dst.~4~", "dst.~5~"},
      {numbered_existing_backups, nullptr, "dst~"},
      {numbered_existing_backups, "dst.~1~", "dst.~2~"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.backup);
    th::sh("rm -rf '" + root + "'/*");
    th::write_file("src", "new\n");
    th::write_file("dst", "old\n", 0751);
    if (row.existing) th::write_file(row.existing, "older\n");
    ino_t old_ino = th::inode_of("dst");
    struct cp_options x = live_options();
    x.backup_type = row.type;
    x.verbose = true;
    CopyRun r = run_copy("src", "dst", x);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("'src' -> 'dst' (backup: '") + row.backup + "')\n");
    EXPECT_EQ(th::read_file("dst"), "new\n");
    EXPECT_EQ(th::mode_of("dst"), 0600u);
    EXPECT_EQ(th::read_file(row.backup), "old\n");
    EXPECT_EQ(th::inode_of(row.backup), old_ino);
    EXPECT_EQ(th::mode_of(row.backup), 0751u);
    if (row.existing) {
      EXPECT_EQ(th::read_file(row.existing), "older\n");
    }
  }
}

TEST_F(CopyTest, NoBackupForMissingDestination) {
  th::write_file("src", "new\n");
  struct cp_options x = live_options();
  x.backup_type = simple_backups;
  x.verbose = true;
  CopyRun r = run_copy("src", "dst", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "'src' -> 'dst'\n");
  EXPECT_EQ(th::list_dir(root), (std::vector<std::string>{"dst", "src"}));
}

// The backup rename must never replace the source, however it is spelt.
TEST_F(CopyTest, BackupThatWouldDestroySourceIsRefused) {
  const char *sources[] = {"dst~", "./dst~", "here/dst~", "symlink", "hardlink"};
  for (const char *src : sources) {
    SCOPED_TRACE(src);
    th::sh("rm -rf '" + root + "'/*");
    th::write_file("dst~", "source\n");
    th::write_file("dst", "dest\n");
    ASSERT_EQ(symlink(".", "here"), 0);
    ASSERT_EQ(symlink("dst~", "symlink"), 0);
    ASSERT_EQ(link("dst~", "hardlink"), 0);
    struct cp_options x = live_options();
    x.backup_type = simple_backups;
    x.verbose = true;
    CopyRun r = run_copy(src, "dst", x);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, std::string("plaze: backing up 'dst' would destroy source;  '") + src +
                         "' not copied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(th::read_file("dst~"), "source\n");
    EXPECT_EQ(th::read_file("dst"), "dest\n");
    EXPECT_EQ(th::list_dir(root),
              (std::vector<std::string>{"dst", "dst~", "hardlink", "here", "symlink"}));
  }
}

// The same guard when moving, with its own wording.
TEST_F(CopyTest, BackupThatWouldDestroySourceIsRefusedWhenMoving) {
  th::write_file("dst~", "source\n");
  th::write_file("dst", "dest\n");
  struct cp_options x = live_options();
  x.move_mode = true;
  x.dereference = DEREF_NEVER;
  x.unlink_dest_before_opening = false;
  x.backup_type = simple_backups;
  bool into_self = true, renamed = true;
  th::Capture cap;
  EXPECT_FALSE(copy("./dst~", "dst", false, &x, &into_self, &renamed));
  cap.finish();
  EXPECT_EQ(cap.err, "plaze: backing up 'dst' would destroy source;  './dst~' not moved\n");
  EXPECT_FALSE(renamed);
  EXPECT_FALSE(into_self);
  EXPECT_EQ(th::read_file("dst~"), "source\n");
  EXPECT_EQ(th::read_file("dst"), "dest\n");
}

// A backup name that is only a symbolic link to the source may be replaced.
TEST_F(CopyTest, BackupOverLinkToSourceIsAllowed) {
  th::write_file("target", "source\n");
  th::write_file("dst", "dest\n");
  ASSERT_EQ(symlink("target", "dst~"), 0);
  struct cp_options x = live_options();
  x.backup_type = simple_backups;
  CopyRun r = run_copy("target", "dst", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file("dst"), "source\n");
  EXPECT_EQ(th::type_of("dst~"), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(th::read_file("dst~"), "dest\n");
  EXPECT_EQ(th::read_file("target"), "source\n");
}

// A directory made immutable refuses the staged file even to root: the
// failure is reported and the destination stays as it was.
TEST_F(CopyTest, ImmutableDirectoryRefusesTheStagedFile) {
  TH_REQUIRE_ROOT();
  struct Row {
    enum backup_type backup;
    const char *out;
  } rows[] = {
      {simple_backups, "'src' -> 'ro/dst' (backup: 'ro/dst~')\n"},
      {no_backups, "removed 'ro/dst'\n'src' -> 'ro/dst'\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.out);
    th::make_dirs("ro");
    th::write_file("ro/dst", "dest\n");
    th::write_file("src", "new\n");
    th::RunResult attr = th::sh("chattr +i '" + path("ro") + "' 2>/dev/null", true);
    if (attr.status != 0) GTEST_SKIP() << "chattr +i not supported here";
    struct cp_options x = live_options();
    x.backup_type = row.backup;
    x.verbose = true;
    CopyRun r = run_copy("src", "ro/dst", x);
    th::sh("chattr -i '" + path("ro") + "'");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "plaze: cannot create regular file 'ro/dst': Operation not permitted\n");
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(th::read_file("ro/dst"), "dest\n");
    EXPECT_EQ(th::list_dir(path("ro")), std::vector<std::string>{"dst"});
  }
}

// A copy that fails leaves the destination as it was; the backup, made only
// at the switch, is never made.
TEST_F(CopyTest, NoBackupMadeWhenSourceCannotBeRead) {
  th::write_file("dst", "dest\n", 0640);
  ino_t old_ino = th::inode_of("dst");
  struct cp_options x = live_options();
  x.backup_type = simple_backups;
  x.verbose = true;
  // Reading this process's memory at offset 0 fails with EIO.
  CopyRun r = run_copy("/proc/self/mem", "dst", x);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "plaze: error reading '/proc/self/mem': Input/output error\n");
  EXPECT_EQ(r.out, "'/proc/self/mem' -> 'dst' (backup: 'dst~')\n");
  EXPECT_EQ(th::read_file("dst"), "dest\n");
  EXPECT_EQ(th::inode_of("dst"), old_ino);
  EXPECT_EQ(th::mode_of("dst"), 0640u);
  EXPECT_EQ(th::list_dir(root), std::vector<std::string>{"dst"});
}

// Without a backup too the old destination stays, and nothing else is left.
TEST_F(CopyTest, FailedCopyWithoutBackupKeepsTheOldFile) {
  th::write_file("dst", "dest\n");
  ino_t old_ino = th::inode_of("dst");
  struct cp_options x = live_options();
  x.verbose = true;
  CopyRun r = run_copy("/proc/self/mem", "dst", x);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "plaze: error reading '/proc/self/mem': Input/output error\n");
  EXPECT_EQ(r.out, "removed 'dst'\n'/proc/self/mem' -> 'dst'\n");
  EXPECT_EQ(th::read_file("dst"), "dest\n");
  EXPECT_EQ(th::inode_of("dst"), old_ino);
  EXPECT_EQ(th::list_dir(root), std::vector<std::string>{"dst"});
}

TEST_F(CopyTest, NoBackupMadeWhenFileSystemIsFull) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "256k")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::write_file("mnt/dst", "dest\n", 0644);
  th::write_file("big", std::string(1 << 20, 'x'));
  struct cp_options x = live_options();
  x.backup_type = numbered_backups;
  x.verbose = true;
  CopyRun r = run_copy("big", "mnt/dst", x);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "plaze: error writing 'mnt/dst': No space left on device\n");
  EXPECT_EQ(r.out, "'big' -> 'mnt/dst' (backup: 'mnt/dst.~1~')\n");
  EXPECT_EQ(th::read_file("mnt/dst"), "dest\n");
  EXPECT_EQ(th::mode_of("mnt/dst"), 0644u);
  EXPECT_EQ(th::list_dir(path("mnt")), std::vector<std::string>{"dst"});
  EXPECT_EQ(th::read_file("big"), std::string(1 << 20, 'x'));
  th::unmount(path("mnt"));
}

// --------------------------------------------------------- run records

TEST_F(CopyTest, WillNotOverwriteJustCreated) {
  th::make_dirs("a");
  th::make_dirs("b");
  th::make_dirs("d");
  th::write_file("a/f", "first\n");
  th::write_file("b/f", "second\n");
  struct cp_options x = live_options();
  dest_info_init(&x);
  ASSERT_NE(x.dest_info, nullptr);
  CopyRun r1 = run_copy("a/f", "d/f", x);
  EXPECT_TRUE(r1.ok);
  CopyRun r2 = run_copy("b/f", "d/f", x);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r2.err, "plaze: will not overwrite just-created 'd/f' with 'b/f'\n");
  EXPECT_EQ(th::read_file("d/f"), "first\n");
  EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"f"});

  // Simple backups do not lift the guard; numbered ones do.
  x.backup_type = simple_backups;
  CopyRun r3 = run_copy("b/f", "d/f", x);
  EXPECT_FALSE(r3.ok);
  EXPECT_EQ(r3.err, "plaze: will not overwrite just-created 'd/f' with 'b/f'\n");
  x.backup_type = numbered_backups;
  x.verbose = true;
  CopyRun r4 = run_copy("b/f", "d/f", x);
  EXPECT_TRUE(r4.ok);
  EXPECT_EQ(r4.err, "");
  EXPECT_EQ(r4.out, "'b/f' -> 'd/f' (backup: 'd/f.~1~')\n");
  EXPECT_EQ(th::read_file("d/f"), "second\n");
  EXPECT_EQ(th::read_file("d/f.~1~"), "first\n");
  hash_free(x.dest_info);
}

// A file that existed before the run is not protected.
TEST_F(CopyTest, PreexistingDestinationIsNotGuarded) {
  th::write_file("f", "one\n");
  th::write_file("g", "two\n");
  th::write_file("dst", "old\n");
  struct cp_options x = live_options();
  dest_info_init(&x);
  EXPECT_TRUE(run_copy("f", "dst", x).ok);
  // Copying to a different destination leaves the record of dst alone.
  EXPECT_TRUE(run_copy("g", "other", x).ok);
  CopyRun r = run_copy("g", "dst", x);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "plaze: will not overwrite just-created 'dst' with 'g'\n");
  EXPECT_EQ(th::read_file("dst"), "one\n");
  hash_free(x.dest_info);
}

// A symbolic link made earlier in the run is not written through by a copy
// that opens the destination (replacing by a new file never does).
TEST_F(CopyTest, WillNotCopyThroughJustCreatedSymlink) {
  th::write_file("a", "first\n");
  th::write_file("b", "second\n");
  struct cp_options x = live_options();
  dest_info_init(&x);
  struct cp_options link_x = x;
  link_x.symbolic_link = true;
  CopyRun r1 = run_copy(path("a"), "l", link_x);
  ASSERT_TRUE(r1.ok) << r1.err;
  ASSERT_EQ(th::type_of("l"), static_cast<mode_t>(S_IFLNK));
  struct cp_options open_x = x;
  open_x.unlink_dest_before_opening = false;
  CopyRun r2 = run_copy("b", "l", open_x);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r2.err, "plaze: will not copy 'b' through just-created symlink 'l'\n");
  EXPECT_EQ(th::read_file("a"), "first\n");
  EXPECT_EQ(th::type_of("l"), static_cast<mode_t>(S_IFLNK));
  hash_free(x.dest_info);
}

TEST_F(CopyTest, RepeatedSourceWarnsOnce) {
  th::make_dirs("d");
  th::make_dirs("e");
  th::write_file("f", "data\n");
  struct cp_options x = live_options();
  src_info_init(&x);
  ASSERT_NE(x.src_info, nullptr);
  EXPECT_TRUE(run_copy("f", "d/f", x).ok);
  CopyRun r = run_copy("./f", "e/f", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "plaze: warning: source file './f' specified more than once\n");
  EXPECT_FALSE(th::exists("e/f"));
  // With backups the same source is copied again.
  x.backup_type = simple_backups;
  r = run_copy("f", "e/f", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file("e/f"), "data\n");
  hash_free(x.src_info);
}

// ------------------------------------------------------- other branches

TEST_F(CopyTest, CopyIntoSelfAndRenameFlagsOnEarlyFailure) {
  struct cp_options x = live_options();
  bool into_self = true;
  bool renamed = true;
  {
    th::Capture cap;
    EXPECT_FALSE(copy("nope", "dst", false, &x, &into_self, &renamed));
  }
  EXPECT_FALSE(into_self);
  EXPECT_TRUE(renamed) << "written outside move mode";
  x.move_mode = true;
  x.unlink_dest_before_opening = false;
  {
    th::Capture cap;
    EXPECT_FALSE(copy("nope", "dst", false, &x, &into_self, &renamed));
  }
  EXPECT_FALSE(renamed);
}

TEST_F(CopyTest, NonexistentDestinationSkipsExamination) {
  th::write_file("src", "new\n");
  struct cp_options x = live_options();
  x.verbose = true;
  CopyRun r = run_copy("src", "dst", x, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "'src' -> 'dst'\n");
  EXPECT_EQ(th::read_file("dst"), "new\n");
}

TEST_F(CopyTest, UpdateSkipsDestinationThatIsNotOlder) {
  th::write_file("src", "new\n");
  th::write_file("dst", "old\n");
  struct timespec t = {1000000000, 500};
  th::set_times("src", t, t);
  struct cp_options x = live_options();
  x.update = true;
  x.verbose = true;
  struct Row {
    time_t dst_sec;
    bool copied;
  } rows[] = {{1000000000, false}, {1000000001, false}, {999999999, true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.dst_sec);
    th::write_file("dst", "old\n");
    struct timespec d = {row.dst_sec, 500};
    th::set_times("dst", d, d);
    CopyRun r = run_copy("src", "dst", x);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(th::read_file("dst"), row.copied ? "new\n" : "old\n");
    EXPECT_EQ(r.out, row.copied ? "removed 'dst'\n'src' -> 'dst'\n" : "");
  }
}

// The same up-to-date pair given again: the map already names the
// destination itself, which must not be "linked" to itself (that would
// remove it first).
TEST_F(CopyTest, UpdateOfSamePairTwiceKeepsDestination) {
  th::write_file("src", "new\n");
  th::write_file("dst", "old\n");
  struct timespec s = {1000000000, 0}, d = {1000000001, 0};
  th::set_times("src", s, s);
  th::set_times("dst", d, d);
  ino_t dst_ino = th::inode_of("dst");
  struct cp_options x = live_options();
  x.update = true;
  x.verbose = true;
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    CopyRun r = run_copy("src", "dst", x);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(th::read_file("dst"), "old\n");
    EXPECT_EQ(th::inode_of("dst"), dst_ino);
  }
}

TEST_F(CopyTest, AlwaysNoKeepsDestination) {
  th::write_file("src", "new\n");
  th::write_file("dst", "old\n");
  struct cp_options x = live_options();
  x.interactive = I_ALWAYS_NO;
  x.verbose = true;
  CopyRun r = run_copy("src", "dst", x);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::read_file("dst"), "old\n");
}

TEST_F(CopyTest, CreateHardLink) {
  th::write_file("a", "A\n");
  th::write_file("b", "B\n");
  {
    th::Capture cap;
    EXPECT_TRUE(create_hard_link("a", "b", true, true, false));
    cap.finish();
    EXPECT_EQ(cap.out, "removed 'b'\n");
    EXPECT_EQ(cap.err, "");
  }
  EXPECT_EQ(th::inode_of("a"), th::inode_of("b"));
  {
    th::Capture cap;
    EXPECT_TRUE(create_hard_link("a", "b2", false, false, false));
    EXPECT_FALSE(create_hard_link("a", "b2", false, false, false));
    cap.finish();
    EXPECT_EQ(cap.err, "plaze: cannot create hard link 'b2' to 'a': File exists\n");
  }
  {
    th::Capture cap;
    EXPECT_FALSE(create_hard_link("nope", "c", true, false, false));
    cap.finish();
    EXPECT_EQ(cap.err, "plaze: cannot create hard link 'c' to 'nope': No such file or directory\n");
  }
  // With dereference the link's target is linked, not the link.
  ASSERT_EQ(symlink("a", "s"), 0);
  EXPECT_TRUE(create_hard_link("s", "t", false, false, true));
  EXPECT_EQ(th::inode_of("t"), th::inode_of("a"));
  EXPECT_TRUE(create_hard_link("s", "u", false, false, false));
  EXPECT_EQ(th::inode_of("u"), th::inode_of("s"));
}

// Hard links among the sources become hard links among the destinations.
TEST_F(CopyTest, PreserveLinksLinksSecondCopy) {
  th::write_file("a", "A\n");
  ASSERT_EQ(link("a", "b"), 0);
  struct cp_options x = live_options();
  x.preserve_links = true;
  x.unlink_dest_before_opening = false;
  x.dereference = DEREF_NEVER;
  x.verbose = true;
  CopyRun r1 = run_copy("a", "ca", x);
  ASSERT_TRUE(r1.ok) << r1.err;
  CopyRun r2 = run_copy("b", "cb", x);
  EXPECT_TRUE(r2.ok);
  EXPECT_EQ(r2.out, "'b' -> 'cb'\n");
  EXPECT_EQ(th::inode_of("ca"), th::inode_of("cb"));
  EXPECT_NE(th::inode_of("ca"), th::inode_of("a"));
  // A failed copy forgets its record, so a later name is copied, not linked.
  th::write_file("m", "M\n", 0644);
  ASSERT_EQ(link("m", "n"), 0);
  CopyRun r3 = run_copy("m", "nodir/cm", x);
  EXPECT_FALSE(r3.ok);
  EXPECT_EQ(r3.err, "plaze: cannot create regular file 'nodir/cm': No such file or directory\n");
  CopyRun r4 = run_copy("n", "cn", x);
  EXPECT_TRUE(r4.ok);
  EXPECT_EQ(r4.out, "'n' -> 'cn'\n");
  EXPECT_EQ(th::read_file("cn"), "M\n");
  EXPECT_EQ(th::lstat_of("cn").st_nlink, 1u);
}

}  // namespace
