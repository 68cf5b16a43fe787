// Backups on file systems that refuse hard links or rename flags, and backup
// names that must not be used: the destination's name is never missing, an
// older backup is never lost before the switch, and a name that would destroy
// something else fails the operand with nothing changed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "reliab_support.h"

namespace {

class BackupFs : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("src"), "new\n");
  }
  // A fresh d holding ENTRIES (name, contents).
  void fresh_dir(const std::vector<std::pair<std::string, std::string>> &entries) {
    th::sh("rm -rf '" + path("d") + "' && mkdir '" + path("d") + "'");
    for (const auto &e : entries) th::write_file(path("d/" + e.first), e.second);
  }
  // Which use of rename (counting every rename) puts the staged file in
  // place as d/NAME, in a run of ARGS under the shim rules RULES; 0 if none.
  long switch_rename(const std::vector<std::string> &args, const std::string &rules,
                     const std::string &name) {
    std::string log = path("count.log");
    unlink(log.c_str());
    std::string all = rules.empty() ? "rename:1+:count" : rules + ",rename:1+:count";
    run(args, rel::shim_options(all, log));
    for (const rel::LogEntry &e : rel::read_log(log))
      if (e.call == "rename" && e.what == "count" && e.args.count("path2") &&
          e.args.at("path2") == name)
        return e.n;
    return 0;
  }
  // The pid of the process that logged the pause in LOG.
  static pid_t paused_pid(const std::string &log) {
    for (const rel::LogEntry &e : rel::read_log(log))
      if ((e.what == "pause" || e.what == "after") && e.args.count("pid"))
        return std::stoi(e.args.at("pid"));
    return 0;
  }
};

// Where hard links are refused, the backup is a copy made before the switch:
// the destination's name always holds the old file until the new one takes
// it, and the copy has the old file's contents, mode, owner and times.
TEST_F(BackupFs, WithoutHardLinksTheBackupIsACopyMadeBeforeTheSwitch) {
  struct Row {
    const char *method;
    std::vector<std::pair<std::string, std::string>> entries;  // besides d/f
    const char *backup;
  };
  const Row rows[] = {
      {"simple", {}, "f~"},
      {"simple", {{"f~", "older\n"}}, "f~"},
      {"numbered", {{"f.~1~", "one\n"}}, "f.~2~"},
      {"existing", {}, "f~"},
  };
  const bool as_root = geteuid() == 0;
  const struct timespec old_time = {1000000000, 123456789};
  for (const Row &row : rows) {
    std::string what = std::string(row.method) + " " + row.backup;
    auto old_files = [&] {
      fresh_dir(row.entries);
      th::write_file(path("d/f"), "current\n", 0640);
      if (as_root) {
        ASSERT_EQ(chown(path("d/f").c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(chmod(path("d/f").c_str(), as_root ? 02750 : 0640), 0);
      th::set_times(path("d/f"), old_time, old_time);
    };
    old_files();
    std::vector<std::string> args = {std::string("--backup=") + row.method, "src", "d/f"};
    // A numbered backup never needs a rename flag here: one refused on its
    // name does not matter.
    std::string rules = "link:1+:EPERM,rename@.~:1+:EINVAL";
    long n = switch_rename(args, rules, "f");
    ASSERT_GT(n, 0) << what;
    old_files();

    std::string at_switch_f, at_switch_backup;
    rel::Pauser pauser(path("gate"), [&] {
      at_switch_f = th::read_file(path("d/f"));
      at_switch_backup = th::read_file(path(std::string("d/") + row.backup));
    });
    th::RunResult r = run(
        args, rel::shim_options(rules + ",rename:" + std::to_string(n) + ":pause=" + path("gate")));
    ASSERT_TRUE(pauser.join()) << what << ": never paused";
    unlink((path("gate") + ".reached").c_str());
    unlink(path("gate").c_str());
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(at_switch_f, "current\n") << what << ": the destination was missing";
    EXPECT_EQ(at_switch_backup, "current\n") << what << ": no backup before the switch";
    EXPECT_EQ(th::read_file(path("d/f")), "new\n") << what;
    std::string b = path(std::string("d/") + row.backup);
    EXPECT_EQ(th::read_file(b), "current\n") << what;
    struct stat st = th::lstat_of(b);
    EXPECT_EQ(st.st_mode & 07777, as_root ? 02750u : 0640u) << what;
    EXPECT_EQ(st.st_nlink, 1u) << what;
    if (as_root) {
      EXPECT_EQ(st.st_uid, 65534u) << what;
      EXPECT_EQ(st.st_gid, 65534u) << what;
    }
    EXPECT_EQ(st.st_mtim.tv_sec, old_time.tv_sec) << what;
    EXPECT_EQ(st.st_mtim.tv_nsec, old_time.tv_nsec) << what;
    std::set<std::string> expected = {"f", row.backup};
    for (const auto &e : row.entries) expected.insert(e.first);
    std::vector<std::string> names = th::list_dir(path("d"));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << what;
    for (const auto &e : row.entries) {
      if (e.first != row.backup) {
        EXPECT_EQ(th::read_file(path("d/" + e.first)), e.second) << what;
      }
    }
  }
}

// Where rename takes no flags, the older simple backup is set aside under a
// private name until the switch: it goes when the switch is done, and comes
// back when the switch fails or a signal ends the run before it.
TEST_F(BackupFs, WithoutRenameFlagsTheOlderBackupIsSetAsideUntilTheSwitch) {
  // The exchange of the new backup with the older one is refused.
  const std::string no_flags = "rename@f~:1:EINVAL";
  std::vector<std::string> args = {"-b", "src", "d/f"};
  fresh_dir({{"f", "current\n"}, {"f~", "older\n"}});
  long n = switch_rename(args, no_flags, "f");
  ASSERT_GT(n, 0);

  fresh_dir({{"f", "current\n"}, {"f~", "older\n"}});
  th::RunResult r = run(args, rel::shim_options(no_flags));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/f")), "new\n");
  EXPECT_EQ(th::read_file(path("d/f~")), "current\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));

  // The switch fails: both names as they were.
  fresh_dir({{"f", "current\n"}, {"f~", "older\n"}});
  r = run(args, rel::shim_options(no_flags + ",rename:" + std::to_string(n) + ":EIO"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot create regular file 'd/f': Input/output error\n");
  EXPECT_EQ(th::read_file(path("d/f")), "current\n");
  EXPECT_EQ(th::read_file(path("d/f~")), "older\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));

  // A signal once the new backup has taken the older one's name, before the
  // switch: the same.
  fresh_dir({{"f", "current\n"}, {"f~", "older\n"}});
  std::string log = path("pause.log");
  rel::Pauser pauser(path("gate"), [&] {
    pid_t pid = paused_pid(log);
    if (pid > 0) kill(pid, SIGTERM);
  });
  r = run(args, rel::shim_options(
                    no_flags + ",rename:" + std::to_string(n - 1) + ":after=" + path("gate"), log));
  ASSERT_TRUE(pauser.join()) << "never paused";
  EXPECT_EQ(r.signal, SIGTERM) << r.err;
  EXPECT_EQ(th::read_file(path("d/f")), "current\n");
  EXPECT_EQ(th::read_file(path("d/f~")), "older\n");
  EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"f", "f~"}));
}

// A backup name that is a directory, that is the destination's own name, or
// that was shortened to fit the name limit and names another file: the
// operand fails with a message and nothing changes.
TEST_F(BackupFs, BackupNamesThatWouldDestroySomethingElseAreRefused) {
  const std::string own(254, 'a');
  struct Row {
    std::vector<std::string> options;
    std::string dest;   // in d
    std::string other;  // another entry of d: a directory when it ends in ".d"
    std::string err;    // with D for the directory d
  };
  const Row rows[] = {
      {{"-S", ".d"},
       "sudoers",
       "sudoers.d",
       "plaze: cannot backup 'D/sudoers': the backup name 'D/sudoers.d' is a directory\n"},
      {{"--backup=numbered"},
       "f",
       "f.~1~.d",  // not in the way
       ""},
      {{"-b"},
       own + "~",
       "",
       "plaze: cannot backup 'D/" + own + "~': its backup name is its own name\n"},
      {{"--backup=numbered"},
       own + "b",
       own + "~",
       "plaze: cannot backup 'D/" + own + "b': the backup name 'D/" + own +
           "~', shortened to fit, names another file\n"},
  };
  for (const Row &row : rows) {
    fresh_dir({{row.dest, "current\n"}});
    if (!row.other.empty()) {
      if (row.other.size() > 2 && row.other.compare(row.other.size() - 2, 2, ".d") == 0) {
        th::make_dirs(path("d/" + row.other));
        th::write_file(path("d/" + row.other + "/rule"), "keep\n");
      } else {
        th::write_file(path("d/" + row.other), "another file\n");
      }
    }
    std::vector<std::string> before = th::list_dir(path("d"));
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"src", "d/" + row.dest});
    th::RunResult r = run(args);
    std::string err = row.err;
    for (size_t at; (at = err.find("'D/")) != std::string::npos;) err.replace(at + 1, 1, "d");
    SCOPED_TRACE(row.dest.substr(0, 20));
    if (err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(th::read_file(path("d/" + row.dest)), "new\n");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(th::read_file(path("d/" + row.dest)), "current\n");
    EXPECT_EQ(th::list_dir(path("d")), before);
    if (!row.other.empty() && row.other.back() == 'd') {
      EXPECT_EQ(th::read_file(path("d/" + row.other + "/rule")), "keep\n");
    } else if (!row.other.empty()) {
      EXPECT_EQ(th::read_file(path("d/" + row.other)), "another file\n");
    }
  }
}

// Two names at the length limit that begin alike shorten to one backup name:
// each later backup of the same file takes it over, another file's backup
// does not.
TEST_F(BackupFs, AShortenedBackupNameIsTakenOverOnlyFromTheSameFile) {
  const std::string prefix(254, 'a');
  fresh_dir({{prefix + "b", "first\n"}, {prefix + "c", "other\n"}});
  // The earlier backup is known by a mark in an extended attribute.
  if (setxattr(path("d").c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
    GTEST_SKIP() << "this file system keeps no extended attributes";
  const std::string backup = path("d/" + prefix + "~");
  th::write_file(path("src"), "second\n");
  th::RunResult r = run({"-b", "src", "d/" + prefix + "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(backup), "first\n");
  th::write_file(path("src"), "third\n");
  r = run({"-b", "src", "d/" + prefix + "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(backup), "second\n");
  EXPECT_EQ(th::read_file(path("d/" + prefix + "b")), "third\n");

  r = run({"-b", "src", "d/" + prefix + "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot backup 'd/" + prefix + "c': the backup name 'd/" + prefix +
                       "~', shortened to fit, names another file\n");
  EXPECT_EQ(th::read_file(backup), "second\n");
  EXPECT_EQ(th::read_file(path("d/" + prefix + "c")), "other\n");
  EXPECT_EQ(th::list_dir(path("d")).size(), 3u);
}

// The older backup's name becomes a directory after the name was chosen
// (before the backup is linked, or just before the exchange): the directory
// stays where it is, untouched, and the operand fails.
TEST_F(BackupFs, ABackupNameThatBecomesADirectoryIsLeftAlone) {
  for (const char *at : {"link@sudoers.d:1", "rename@sudoers.d:1"}) {
    fresh_dir({{"sudoers", "current\n"}, {"sudoers.d", "older\n"}});
    rel::Pauser pauser(path("gate"), [&] {
      unlink(path("d/sudoers.d").c_str());
      th::make_dirs(path("d/sudoers.d"));
      th::write_file(path("d/sudoers.d/rule"), "keep\n");
    });
    th::RunResult r = run({"-S", ".d", "src", "d/sudoers"},
                          rel::shim_options(std::string(at) + ":pause=" + path("gate")));
    ASSERT_TRUE(pauser.join()) << at << ": never paused";
    unlink((path("gate") + ".reached").c_str());
    unlink(path("gate").c_str());
    EXPECT_EQ(r.status, 1) << at;
    EXPECT_EQ(r.err, "plaze: cannot backup 'd/sudoers': Is a directory\n") << at;
    EXPECT_EQ(th::read_file(path("d/sudoers")), "current\n") << at;
    EXPECT_EQ(th::read_file(path("d/sudoers.d/rule")), "keep\n") << at;
    EXPECT_EQ(th::list_dir(path("d")), (std::vector<std::string>{"sudoers", "sudoers.d"})) << at;
  }
}

// A pass-through FUSE mount of a directory of the test's tree that refuses
// hard links, rename flags or both; unmounted at the end of the scope.
// mounted() is false (with the reason in why) where FUSE cannot be used.
class FuseMount {
 public:
  FuseMount(const std::string &source, const std::string &mnt, bool links, bool flags) : mnt_(mnt) {
#ifndef PLAZE_FUSE_PASS
    why = "the FUSE pass-through file system was not built (libfuse3-dev missing)";
    (void)source, (void)links, (void)flags;
#else
    if (geteuid() != 0) {
      why = "mounting needs root";
      return;
    }
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      why = std::string("/dev/fuse: ") + strerror(errno);
      return;
    }
    close(fd);
    struct stat before;
    if (stat(mnt.c_str(), &before) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<std::string> a = {PLAZE_FUSE_PASS};
      if (!links) a.push_back("--no-links");
      if (!flags) a.push_back("--no-rename-flags");
      a.insert(a.end(), {source, mnt});
      std::vector<char *> argv;
      for (std::string &w : a) argv.push_back(w.data());
      argv.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Mounted once the mount point is another file system.
    for (int i = 0; i < 500; i++) {
      struct stat now;
      if (stat(mnt.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
        mounted_ = true;
        return;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(10000);
    }
    why = "the FUSE file system could not be mounted here";
#endif
  }
  ~FuseMount() {
    if (mounted_) umount2(mnt_.c_str(), MNT_DETACH);
    if (pid_ > 0) {
      if (!mounted_) kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const {
    return mounted_;
  }
  std::string why;

 private:
  std::string mnt_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// The same on a real file system of that kind (a FUSE pass-through that
// refuses links, rename flags or both): simple and numbered backups work,
// the older backup goes only with the switch, and nothing private is left.
TEST_F(BackupFs, OnFuseWithoutLinksOrRenameFlags) {
  struct Kind {
    bool links, flags;
    const char *what;
  };
  const Kind kinds[] = {
      {false, true, "no hard links"},
      {true, false, "no rename flags"},
      {false, false, "neither"},
  };
  th::make_dirs(path("under"));
  th::make_dirs(path("mnt"));
  for (const Kind &k : kinds) {
    FuseMount m(path("under"), path("mnt"), k.links, k.flags);
    if (!m.mounted()) GTEST_SKIP() << m.why;
    SCOPED_TRACE(k.what);
    th::sh("rm -rf '" + path("mnt/d") + "' && mkdir '" + path("mnt/d") + "'");
    th::write_file(path("mnt/d/f"), "current\n", 0640);
    th::write_file(path("mnt/d/f~"), "older\n");
    th::RunResult r = run({"-v", "-b", "src", "mnt/d/f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'src' -> 'mnt/d/f' (backup: 'mnt/d/f~')\n");
    EXPECT_EQ(th::read_file(path("mnt/d/f")), "new\n");
    EXPECT_EQ(th::read_file(path("mnt/d/f~")), "current\n");
    EXPECT_EQ(th::lstat_of(path("mnt/d/f~")).st_mode & 07777, 0640u);

    // Numbered backups never replace a name, here too.
    for (const char *next : {"f.~1~", "f.~2~"}) {
      r = run({"-v", "--backup=numbered", "src", "mnt/d/f"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, std::string("'src' -> 'mnt/d/f' (backup: 'mnt/d/") + next + "')\n");
    }
    EXPECT_EQ(th::read_file(path("mnt/d/f.~1~")), "new\n");
    EXPECT_EQ(th::list_dir(path("mnt/d")), (std::vector<std::string>{"f", "f.~1~", "f.~2~", "f~"}));

    // A failed switch leaves the destination and the older backup as they were.
    th::write_file(path("mnt/d/f"), "current\n");
    th::write_file(path("mnt/d/f~"), "older\n");
    long n = switch_rename({"--backup=simple", "src", "mnt/d/f"}, "", "f");
    ASSERT_GT(n, 0);
    th::write_file(path("mnt/d/f"), "current\n");
    th::write_file(path("mnt/d/f~"), "older\n");
    r = run({"--backup=simple", "src", "mnt/d/f"},
            rel::shim_options("rename:" + std::to_string(n) + ":EIO"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(th::read_file(path("mnt/d/f")), "current\n");
    EXPECT_EQ(th::read_file(path("mnt/d/f~")), "older\n");
    EXPECT_EQ(th::list_dir(path("mnt/d")), (std::vector<std::string>{"f", "f.~1~", "f.~2~", "f~"}));
  }
}

}  // namespace
