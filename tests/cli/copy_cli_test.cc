// The copy engine as a user meets it through the plaze command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"

namespace {

// Drives the plaze copy command against small file trees and checks exit status, standard output,
// standard error and what is left on disk. A test builds sources and destinations under the
// fixture's root, calls run() with names relative to that root, then inspects modes, contents,
// inodes and directory listings through path(). The shared theme is that a destination name is
// switched to a new regular file, so whatever the old name led to keeps its data, and that a
// failed copy leaves the old destination alone. Table-driven tests use one fixture for their rows,
// so the loop body rebuilds the tree before a row runs.
class CopyCli : public th::CliTest {};

// No -m is given, so the result must be 0755 whatever the source (0640) or the old destination
// (444 in one row) had. The "symlink to source" row succeeds because the link is the destination
// name and is replaced; Refusals has the reverse, a link given as the source of its own target,
// which fails.
TEST_F(CopyCli, DestinationKindsAreReplaced) {
  struct Row {
    const char *what;
    const char *setup;  // shell commands run in the tree, making "dst"
  } rows[] = {
      {"missing", ":"},
      {"regular", "echo old > dst"},
      {"read-only", "echo old > dst && chmod 444 dst"},
      {"symlink elsewhere", "echo other > other && ln -s other dst"},
      {"symlink to source", "ln -s src dst"},
      {"dangling symlink", "ln -s nowhere dst"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Clearing the tree first keeps "other" or an old link of an earlier row from affecting the
    // checks below.
    th::sh("cd '" + root + "' && rm -rf ./* && printf 'new\\n' > src && chmod 640 src && " +
           row.setup);
    // Taken before the run, because afterwards "dst" exists in any successful row and could not
    // tell whether a "removed" line is due.
    bool existed = th::exists(path("dst"));
    th::RunResult r = run({"-v", "src", "dst"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(existed ? "removed 'dst'\n" : "") + "'src' -> 'dst'\n");
    EXPECT_EQ(th::type_of(path("dst")), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(th::mode_of(path("dst")), 0755u);
    EXPECT_EQ(th::read_file(path("dst")), "new\n");
    EXPECT_EQ(th::read_file(path("src")), "new\n");
    EXPECT_EQ(th::mode_of(path("src")), 0640u);
    // Only the row that links to "other" makes this file. Had the copy written through the link,
    // it would now hold "new".
    if (th::exists(path("other"))) {
      EXPECT_EQ(th::read_file(path("other")), "other\n");
    }
    // Opening the dangling link for writing with O_CREAT would have created its target, so a file
    // here means the link was followed.
    EXPECT_FALSE(th::exists(path("nowhere")));
  }
}

// A file put in a directory with a default access list inherits entries
// from it; the copy ends with exactly the mode asked for and no list, on every
// path of the attribute step.  In a directory without one there is no list
// to replace, and none appears.
TEST_F(CopyCli, InheritedAccessListIsReplaced) {
  TH_REQUIRE_PROGRAM("setfacl", "acl");
  TH_REQUIRE_PROGRAM("getfacl", "acl");
  struct Row {
    // The "made" names are the files to check: "d/f" by default, or the two names that appear when
    // "d" itself is the target directory.
    const char *what;
    std::vector<std::string> args;
    bool default_list;
    std::vector<std::string> made = {"d/f"};
    bool others_dir = false;  // d belongs to another user
  } rows[] = {
      {"plain", {"-m", "750", "src", "d/f"}, true},
      {"with a backup", {"-b", "-m", "750", "src", "d/f"}, true},
      {"with an owner", {"-g", "0", "-m", "750", "src", "d/f"}, true},
      {"without a default list", {"-m", "750", "src", "d/f"}, false},
      // Several files into one target directory, which is looked at once.
      {"many into the directory", {"-m", "750", "src", "src2", "d"}, true, {"d/src", "d/src2"}},
      {"many, no default list", {"-m", "750", "src", "src2", "d"}, false, {"d/src", "d/src2"}},
      {"many into another user's directory",
       {"-m", "750", "src", "src2", "d"},
       true,
       {"d/src", "d/src2"},
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The old "d/f" is written before the default list is set, so it carries no inherited entries;
    // a list found on it later must have come with the new file.
    th::sh("cd '" + root + "' && rm -rf d && mkdir d && echo new > src && echo new > src2 && " +
           "echo old > d/f");
    // Giving the directory away takes privilege. Without root the row still runs, as a repeat of
    // the plain "many into the directory" case.
    if (row.others_dir && th::is_root()) th::chown_tree(path("d"));
    if (row.default_list)
      th::sh("setfacl -d -m u:65534:rwx,g::rwx,o::rwx,m::rwx '" + path("d") + "'");
    th::RunResult r = run(row.args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &name : row.made) {
      EXPECT_EQ(th::mode_of(path(name)), 0750u) << name;
      // The mode alone would not reveal a leftover list, since with a mask present the group bits
      // of the mode show the mask. The expected text has only the three base entries, which spell
      // 0750: rwx, r-x, ---.
      th::RunResult acl = th::sh("getfacl -cp '" + path(name) + "'");
      EXPECT_EQ(acl.out, "user::rwx\ngroup::r-x\nother::---\n\n") << name;
    }
  }
}

// Reading /dev/null gives end of file at once, so the copy is an empty regular file with the mode
// asked for, not another device node.
TEST_F(CopyCli, DeviceSource) {
  th::RunResult r = run({"-m", "644", "/dev/null", "empty"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::type_of(path("empty")), static_cast<mode_t>(S_IFREG));
  EXPECT_EQ(th::mode_of(path("empty")), 0644u);
  EXPECT_EQ(th::read_file(path("empty")), "");
}

// With "dir" as the last operand the destination becomes "dir/src", which the setup makes a
// directory; with -T the destination is "dir" itself. "src~" is the simple backup name of "src",
// so backing up "src" would overwrite the very file to be copied.
TEST_F(CopyCli, Refusals) {
  struct Row {
    std::vector<std::string> args;
    const char *err;
  } rows[] = {
      {{"nope", "dst"}, "plaze: cannot stat 'nope': No such file or directory\n"},
      {{"dir", "dst"}, "plaze: omitting directory 'dir'\n"},
      {{"src", "dir"}, "plaze: cannot overwrite directory 'dir/src' with non-directory\n"},
      {{"-T", "src", "dir"}, "plaze: cannot overwrite directory 'dir' with non-directory\n"},
      {{"src", "src"}, "plaze: 'src' and 'src' are the same file\n"},
      {{"./src", "src"}, "plaze: './src' and 'src' are the same file\n"},
      {{"dirlink/src/x", "dir/src/x"},
       "plaze: 'dirlink/src/x' and 'dir/src/x' are the same file\n"},
      {{"srclink", "src"}, "plaze: 'srclink' and 'src' are the same file\n"},
      {{"-b", "srclink", "src"}, "plaze: 'srclink' and 'src' are the same file\n"},
      {{"-b", "src~", "src"}, "plaze: backing up 'src' would destroy source;  'src~' not copied\n"},
      {{"-b", "./src~", "src"},
       "plaze: backing up 'src' would destroy source;  './src~' not copied\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.err);
    // "dirlink" gives "dir/src/x" a second path, and "srclink" gives "src" a second name, so the
    // same-file rows cannot be decided by comparing the operands as text.
    th::sh("cd '" + root +
           "' && rm -rf ./* && echo source > src && echo backup > 'src~' && mkdir -p dir/src && "
           "ln -s dir dirlink && ln -s src srclink && echo inner > dir/src/x");
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(th::read_file(path("src")), "source\n");
    EXPECT_EQ(th::read_file(path("src~")), "backup\n");
    EXPECT_EQ(th::read_file(path("dir/src/x")), "inner\n");
    // The complete listing also rules out a stray "dst", an extra backup or a leftover temporary
    // file. It is in byte order, where '~' sorts after the 'l' of "srclink".
    EXPECT_EQ(th::list_dir(root),
              (std::vector<std::string>{"dir", "dirlink", "src", "srclink", "src~"}));
  }
}

// Two hard links of one file: the destination link becomes a copy of its own.
TEST_F(CopyCli, HardLinkDestination) {
  th::write_file(path("a"), "shared\n", 0600);
  ASSERT_EQ(link(path("a").c_str(), path("b").c_str()), 0);
  // Both names share an inode, yet this is not refused as the same file: replacing the entry "b"
  // leaves "a" intact, which the checks of its mode and text confirm.
  th::RunResult r = run({"-m", "444", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(th::inode_of(path("a")), th::inode_of(path("b")));
  EXPECT_EQ(th::mode_of(path("a")), 0600u);
  EXPECT_EQ(th::mode_of(path("b")), 0444u);
  EXPECT_EQ(th::read_file(path("a")), "shared\n");
}

TEST_F(CopyCli, JustCreatedIsNotOverwritten) {
  // The two sources have the same last component, so both map to "d/f" in the target directory.
  th::sh("cd '" + root + "' && mkdir d x && echo one > f && echo two > x/f");
  th::RunResult r = run({"-v", "f", "x/f", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "'f' -> 'd/f'\n");
  EXPECT_EQ(r.err, "plaze: will not overwrite just-created 'd/f' with 'x/f'\n");
  EXPECT_EQ(th::read_file(path("d/f")), "one\n");

  // Numbered backups keep both.
  th::sh("rm -f '" + path("d/f") + "'");
  // "d/f" was removed above, so the first copy finds nothing to back up. The second moves that
  // result to "d/f.~1~", which is why the backup holds "one" and the final file "two".
  r = run({"-v", "--backup=numbered", "f", "x/f", "d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "'f' -> 'd/f'\n'x/f' -> 'd/f' (backup: 'd/f.~1~')\n");
  EXPECT_EQ(th::read_file(path("d/f")), "two\n");
  EXPECT_EQ(th::read_file(path("d/f.~1~")), "one\n");
}

// A failing operand does not stop the others.
TEST_F(CopyCli, LaterOperandsAfterFailure) {
  th::sh("cd '" + root + "' && mkdir d sub && echo a > a && echo c > c");
  // The two bad operands stand between good ones, so "c" is copied only if the loop goes on past
  // both kinds of failure. The exit status still reports them.
  th::RunResult r = run({"-v", "a", "nope", "sub", "c", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "'a' -> 'd/a'\n'c' -> 'd/c'\n");
  EXPECT_EQ(r.err,
            "plaze: cannot stat 'nope': No such file or directory\n"
            "plaze: omitting directory 'sub'\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"a", "c"}));
}

TEST_F(CopyCli, VerboseBackupLines) {
  th::sh("cd '" + root + "' && echo new > src && echo old > dst");
  th::RunResult r = run({"-v", "-b", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // When a backup is kept, the copy line names it and there is no "removed" line, unlike a plain
  // replacement.
  EXPECT_EQ(r.out, "'src' -> 'dst' (backup: 'dst~')\n");
  EXPECT_EQ(th::read_file(path("dst~")), "old\n");

  // -S without -b is enough to ask for a backup. "dst" now holds the first run's result, so
  // "dst.bak" gets "new" while the earlier "dst~" keeps "old".
  r = run({"-v", "-S", ".bak", "src", "dst"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "'src' -> 'dst' (backup: 'dst.bak')\n");
  EXPECT_EQ(th::read_file(path("dst.bak")), "new\n");
  EXPECT_EQ(th::read_file(path("dst~")), "old\n");
}

// A copy that fails for want of room leaves the old destination where it was,
// the same file, and makes no backup: the backup is made only at the switch.
TEST_F(CopyCli, BackupRestoredOnFullFileSystem) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "256k")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::write_file(path("mnt/dst"), "old\n", 0640);
  // 1 << 20 is 1048576 bytes, four times the 256k the tmpfs can hold, so the write runs out of
  // room partway.
  th::write_file(path("big"), std::string(1 << 20, 'b'));
  ino_t old_ino = th::inode_of(path("mnt/dst"));
  th::RunResult r = run({"-v", "-b", "big", "mnt/dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: error writing 'mnt/dst': No space left on device\n");
  // Nothing was put in place and no backup was made: -v tells of neither.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(th::read_file(path("mnt/dst")), "old\n");
  EXPECT_EQ(th::inode_of(path("mnt/dst")), old_ino);
  EXPECT_EQ(th::mode_of(path("mnt/dst")), 0640u);
  // Only "dst" may remain: neither "dst~" nor the partly written new file.
  EXPECT_EQ(th::list_dir(path("mnt")), std::vector<std::string>{"dst"});
  // The checks above are EXPECTs, so a failed one still lets control reach this unmount.
  th::unmount(path("mnt"));
}

// Without a backup too, a copy that fails keeps the old destination.
TEST_F(CopyCli, UnreadableSourceWithoutBackup) {
  th::write_file(path("dst"), "old\n");
  ino_t old_ino = th::inode_of(path("dst"));
  // This file opens, but reading it from offset 0 means reading an unmapped address, which gives
  // EIO. The failure thus comes in the copying, after the source was opened.
  th::RunResult r = run({"-v", "/proc/self/mem", "dst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: error reading '/proc/self/mem': Input/output error\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(th::read_file(path("dst")), "old\n");
  // An unchanged inode shows that the old file stayed in place, rather than being removed and
  // written again with the same text.
  EXPECT_EQ(th::inode_of(path("dst")), old_ino);
  EXPECT_EQ(th::list_dir(root), std::vector<std::string>{"dst"});
}

TEST_F(CopyCli, UnprivilegedRefusals) {
  TH_REQUIRE_ROOT();
  th::sh("cd '" + root + "' && mkdir ro && echo old > ro/dst && echo new > src && chmod 555 ro");
  th::chown_tree(root);
  // This must follow chown_tree, which would hand "ro" over again. With root owning the directory
  // the unprivileged user can neither add entries nor chmod it, while "ro/dst" still belongs to
  // that user, so the refusal stems from the directory.
  th::sh("chown root '" + path("ro") + "'");
  th::RunOptions opts = unprivileged_in();
  th::RunResult r = run({"src", "ro/dst"}, opts);
  EXPECT_EQ(r.status, 1);
  // The new file cannot even be staged beside the old one.
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'ro/dst': Permission denied\n");
  EXPECT_EQ(th::read_file(path("ro/dst")), "old\n");
  r = run({"-b", "src", "ro/dst"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'ro/dst': Permission denied\n");
  EXPECT_EQ(th::read_file(path("ro/dst")), "old\n");
  EXPECT_EQ(th::list_dir(path("ro")), std::vector<std::string>{"dst"});
}

}  // namespace
