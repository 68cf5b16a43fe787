// Real faults, made by the machine rather than injected: a full file system,
// standard output that cannot be written, a read-only mount, a starting
// directory that cannot be read, SIGCHLD ignored, strip programs that die.
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

class RealFaults : public th::CliTest {
 protected:
  // A starting directory "start" (holding a file "file") that 65534 may
  // search and write but not read; options to run there as 65534.
  th::RunOptions in_unreadable_start() {
    th::make_dirs(path("start"));
    th::write_file(path("start/file"), "x");
    th::chown_tree(root);
    EXPECT_EQ(chmod(path("start").c_str(), 0333), 0);
    return unprivileged_in("start");
  }
};

// A full disk fails the file it strikes, puts its backup back (which frees
// the space of the partial copy) and lets the next operand through.
TEST_F(RealFaults, FullFileSystemRestoresBackupAndGoesOn) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "256k")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::write_file(path("mnt/big"), "old big\n", 0640);
  th::write_file(path("mnt/small"), "old small\n", 0640);
  th::make_dirs(path("src"));
  th::write_file(path("src/big"), std::string(1 << 20, 'b'), 0644);
  th::write_file(path("src/small"), "new small\n", 0644);

  th::RunResult r = run({"-b", "src/big", "src/small", "mnt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: error writing 'mnt/big': No space left on device\n");
  EXPECT_EQ(th::read_file(path("mnt/big")), "old big\n");
  EXPECT_EQ(th::mode_of(path("mnt/big")), 0640u);
  EXPECT_EQ(th::read_file(path("mnt/small")), "new small\n");
  EXPECT_EQ(th::mode_of(path("mnt/small")), 0755u);
  EXPECT_EQ(th::read_file(path("mnt/small~")), "old small\n");
  EXPECT_EQ(th::list_dir(path("mnt")), (std::vector<std::string>{"big", "small", "small~"}));
}

// Without a backup too, a copy that does not fit is dropped whole: it takes
// no room from the next operand, which is put in place; a sparse source
// needs no space for its holes.
TEST_F(RealFaults, FullFileSystemWithoutBackup) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("mnt"), "256k")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::make_dirs(path("src"));
  th::write_file(path("src/big"), std::string(1 << 20, 'b'), 0644);
  th::write_file(path("src/small"), std::string(100000, 's'), 0644);
  th::write_sparse(path("src/sparse"), 64 << 20, {{0, "head"}, {32 << 20, "middle"}});

  th::RunResult r = run({"src/big", "src/small", "mnt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: error writing 'mnt/big': No space left on device\n");
  EXPECT_EQ(th::list_dir(path("mnt")), std::vector<std::string>{"small"});
  EXPECT_EQ(th::mode_of(path("mnt/small")), 0755u);
  EXPECT_EQ(th::read_file(path("mnt/small")), std::string(100000, 's'));

  th::unmount(path("mnt"));
  ASSERT_TRUE(th::mount_tmpfs(path("mnt"), "256k"));
  r = run({"src/sparse", "mnt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::lstat_of(path("mnt/sparse")).st_size, 64 << 20);
  EXPECT_EQ(th::read_file(path("mnt/sparse")).substr(32 << 20, 6), "middle");
}

// Out of inodes: the create fails, nothing else is touched.
TEST_F(RealFaults, NoInodesLeft) {
  TH_REQUIRE_ROOT();
  // The root directory takes one inode, s1 the second.
  if (!th::mount_tmpfs(path("mnt"), "1M", "nr_inodes=2")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::write_file(path("s1"), "one\n");
  th::write_file(path("s2"), "two\n");
  th::RunResult r = run({"s1", "s2", "mnt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'mnt/s2': No space left on device\n");
  EXPECT_EQ(th::read_file(path("mnt/s1")), "one\n");
  EXPECT_EQ(th::list_dir(path("mnt")), std::vector<std::string>{"s1"});

  r = run({"-d", "mnt/a/b", "mnt/c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "plaze: cannot create directory 'mnt/a': No space left on device\n"
            // A named directory that could not be made is reported with the
            // creation's error, not as a failed mode change on nothing.
            "plaze: cannot create directory 'mnt/c': No space left on device\n");
}

// Standard output that cannot take the progress lines (or the help or
// version text): the work is done, the status says the output was lost.
TEST_F(RealFaults, UnwritableStandardOutput) {
  th::write_file(path("s1"), "one\n");
  th::write_file(path("s2"), "two\n");
  th::make_dirs(path("d"));
  struct Row {
    std::vector<std::string> args;
    bool closed;  // descriptor 1 closed; otherwise /dev/full
    int status;
    const char *err;
  };
  const Row rows[] = {
      {{"-v", "s1", "s2", "d"}, false, 1, "plaze: write error: No space left on device\n"},
      {{"-v", "s1", "s2", "d"}, true, 1, "plaze: write error: Bad file descriptor\n"},
      // Nothing to write: a closed standard output is no failure.
      {{"s1", "s2", "d"}, true, 0, ""},
      {{"-d", "-v", "d/x/y"}, false, 1, "plaze: write error: No space left on device\n"},
      {{"--help"}, false, 1, "plaze: write error: No space left on device\n"},
      {{"--help"}, true, 1, "plaze: write error: Bad file descriptor\n"},
      {{"--version"}, false, 1, "plaze: write error: No space left on device\n"},
      {{"--version"}, true, 1, "plaze: write error: Bad file descriptor\n"},
  };
  for (const Row &row : rows) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    th::RunOptions opts;
    if (row.closed)
      opts.close_stdout = true;
    else
      opts.stdout_path = "/dev/full";
    th::RunResult r = run(row.args, opts);
    EXPECT_EQ(r.status, row.status) << row.args[0] << " " << row.closed;
    EXPECT_EQ(r.err, row.err) << row.args[0] << " " << row.closed;
    if (row.args.back() == "d") {
      EXPECT_EQ(th::read_file(path("d/s1")), "one\n");
      EXPECT_EQ(th::read_file(path("d/s2")), "two\n");
      EXPECT_EQ(th::mode_of(path("d/s2")), 0755u);
    }
    if (row.args[0] == "-d") {
      EXPECT_EQ(th::type_of(path("d/x/y")), (mode_t)S_IFDIR);
    }
  }
}

// With descriptor 1 closed, a file that the program opens may get descriptor
// 1; progress lines must never land in it, even when a diagnostic flushes
// standard output while that file is open.
TEST_F(RealFaults, ClosedStandardOutputNeverReachesAFile) {
  th::write_file(path("s1"), "one\n");
  th::write_file(path("s2"), "two\n");
  th::make_dirs(path("d"));
  th::write_file(path("d/s1"), "old\n");
  th::RunOptions opts = rel::shim_options("fchmod:1:EIO");
  opts.close_stdout = true;
  th::RunResult r = run({"-v", "s1", "s2", "d"}, opts);
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines = th::lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "plaze: cannot change permissions of 'd/s1': Input/output error");
  EXPECT_EQ(lines[1].rfind("plaze: write error", 0), 0u) << lines[1];
  // The operand whose mode could not be given keeps its old file.
  EXPECT_EQ(th::read_file(path("d/s1")), "old\n");
  EXPECT_EQ(th::read_file(path("d/s2")), "two\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"s1", "s2"}));
}

// A read-only file system refuses every change with its own message, and the
// destination stays as it was.
TEST_F(RealFaults, ReadOnlyMount) {
  TH_REQUIRE_ROOT();
  if (!th::mount_tmpfs(path("ro"), "1M")) GTEST_SKIP() << "cannot mount a tmpfs";
  th::write_file(path("ro/f"), "old\n", 0755);
  th::write_file(path("f"), "new\n");
  th::write_file(path("same"), "old\n");
  ASSERT_EQ(mount("tmpfs", path("ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << strerror(errno);

  struct Row {
    std::vector<std::string> args;
    const char *err;
  };
  const Row rows[] = {
      {{"f", "ro/f"}, "plaze: cannot create regular file 'ro/f': Read-only file system\n"},
      {{"-b", "f", "ro/f"}, "plaze: cannot create regular file 'ro/f': Read-only file system\n"},
      {{"f", "ro/new"}, "plaze: cannot create regular file 'ro/new': Read-only file system\n"},
      {{"f", "same", "ro"},
       "plaze: cannot create regular file 'ro/f': Read-only file system\n"
       "plaze: cannot create regular file 'ro/same': Read-only file system\n"},
      {{"-d", "-m", "700", "ro/x/y", "ro"},
       "plaze: cannot create directory 'ro/x': Read-only file system\n"
       "plaze: cannot change permissions of 'ro': Read-only file system\n"},
      {{"-D", "f", "ro/x/y/f"},
       "plaze: cannot create directory 'ro/x/y/f': Read-only file system\n"},
  };
  for (const Row &row : rows) {
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0] << " " << row.args[1];
    EXPECT_EQ(th::read_file(path("ro/f")), "old\n");
    EXPECT_EQ(th::list_dir(path("ro")), std::vector<std::string>{"f"});
  }
  // "ro" as a -d operand is 0755 already; a different mode cannot be set.
  th::RunResult r = run({"-d", "-m", "755", "ro"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Nothing to copy: compare mode leaves the destination alone, and so
  // there is nothing to refuse.
  r = run({"-C", "same", "ro/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Directory mode started in a directory that can be searched but not read:
// the operands are handled in a child process, in order, each relative to
// the starting directory.
TEST_F(RealFaults, UnreadableStartingDirectory) {
  TH_REQUIRE_ROOT();
  th::RunResult r =
      run({"-d", "-v", "-m", "700", "a/b", "file/c", "e", path("abs/f")}, in_unreadable_start());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create directory 'file': Not a directory\n");
  EXPECT_EQ(r.out,
            "plaze: creating directory 'a'\n"
            "plaze: creating directory 'a/b'\n"
            "plaze: creating directory 'e'\n"
            "plaze: creating directory '" +
                path("abs") +
                "'\n"
                "plaze: creating directory '" +
                path("abs/f") + "'\n");
  for (const char *d : {"start/a", "start/a/b", "start/e", "abs", "abs/f"}) {
    EXPECT_EQ(th::type_of(path(d)), (mode_t)S_IFDIR) << d;
    EXPECT_EQ(th::owner_of(path(d)), 65534u) << d;
  }
  EXPECT_EQ(th::mode_of(path("start/a")), 0755u);
  EXPECT_EQ(th::mode_of(path("start/a/b")), 0700u);
  EXPECT_EQ(th::mode_of(path("start/e")), 0700u);
  EXPECT_EQ(th::mode_of(path("abs/f")), 0700u);
}

// The same, started with SIGCHLD ignored: the child that does the work must
// still be waited for and its status seen, for -d and for -D (with SIGCHLD
// ignored the kernel would reap the child itself, waitpid would fail with
// ECHILD, and the walk used to stop on its assertion).
TEST_F(RealFaults, UnreadableStartingDirectoryWithSigchldIgnored) {
  TH_REQUIRE_ROOT();
  th::RunOptions opts = in_unreadable_start();
  opts.ignore_sigchld = true;
  th::RunResult r = run({"-d", "file/c", "a"}, opts);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create directory 'file': Not a directory\n");
  EXPECT_TRUE(th::exists(path("start/a")));

  r = run({"-D", "file", "p/q/f"}, opts);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(th::exists(path("start/p/q/f")));
}

// Strip programs that fail in every way a process can: each failure removes
// only its own copy, and the next operand is still stripped and installed,
// also when the caller left SIGCHLD ignored.
TEST_F(RealFaults, StripProgramFailures) {
  th::make_dirs(path("d"));
  th::write_file(path("s1"), "one\n");
  th::write_file(path("s2"), "two\n");
  struct Row {
    const char *body;  // fails for the first operand only
    const char *err;
  };
  const Row rows[] = {
      {"case \"$1\" in *s1) kill -KILL $$;; esac",
       "plaze: strip process terminated abnormally for 'd/s1'\n"},
      {"case \"$1\" in *s1) kill -SEGV $$;; esac",
       "plaze: strip process terminated abnormally for 'd/s1'\n"},
      {"case \"$1\" in *s1) exit 3;; esac",
       "plaze: strip process terminated abnormally for 'd/s1'\n"},
      // Claims success but takes the file away: that operand fails.
      {"case \"$1\" in *s1) rm -f \"$1\"; exit 0;; esac",
       "plaze: the strip program removed 'd/s1'\n"},
      // Puts a symbolic link in its place: it is not followed, nor put in place.
      {"case \"$1\" in *s1) rm -f \"$1\"; ln -s ../victim \"$1\"; exit 0;; esac",
       "plaze: the strip program left no regular file of ours for 'd/s1': Operation not "
       "permitted\n"},
  };
  for (bool ignore : {false, true}) {
    for (const Row &row : rows) {
      th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
      th::write_file(path("victim"), "victim\n", 0600);
      std::string strip = script("strip.sh", std::string(row.body) + "\necho stripped >> \"$1\"");
      th::RunOptions opts;
      opts.ignore_sigchld = ignore;
      th::RunResult r = run({"-s", "--strip-program=" + strip, "s1", "s2", "d"}, opts);
      EXPECT_EQ(r.status, 1) << row.body;
      EXPECT_EQ(r.err, row.err) << row.body;
      EXPECT_EQ(th::read_file(path("d/s2")), "two\nstripped\n") << row.body;
      EXPECT_EQ(th::mode_of(path("d/s2")), 0755u) << row.body;
      EXPECT_EQ(th::read_file(path("victim")), "victim\n") << row.body;
      EXPECT_EQ(th::mode_of(path("victim")), 0600u) << row.body;
      // Nothing of the failed operand is left, not even its private directory.
      EXPECT_EQ(th::list_dir(path("d")), std::vector<std::string>{"s2"}) << row.body;
    }
  }
}

}  // namespace
