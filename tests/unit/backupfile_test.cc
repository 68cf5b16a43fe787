#include "backupfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"
#include "harness.h"
#include "plaze.h"

namespace {
std::string backup_name(const std::string &file, backup_type type) {
  char *s = find_backup_file_name(file.c_str(), type);
  std::string r = s;
  free(s);
  return r;
}

// Puts the simple suffix back whatever a test does.
struct SuffixGuard {
  const char *saved = simple_backup_suffix;
  ~SuffixGuard() { simple_backup_suffix = saved; }
};

class BackupName : public th::TempDir {
 protected:
  // A fresh directory holding the given entries (plain files).
  std::string dir_with(const std::string &name, const std::vector<std::string> &entries) {
    std::string d = path(name);
    th::make_dirs(d);
    for (const std::string &e : entries) th::write_file(d + "/" + e, "");
    return d;
  }
};

TEST_F(BackupName, NumberedTakesOneAboveTheHighest) {
  const struct {
    std::vector<std::string> entries;
    const char *expected;
  } cases[] = {
      {{}, "f.~1~"},
      {{"f.~1~", "f.~2~"}, "f.~3~"},
      {{"f.~2~", "f.~10~"}, "f.~11~"},  // more digits is higher, whatever the bytes say
      {{"f.~10~", "f.~9~"}, "f.~11~"},
      {{"f.~9~"}, "f.~10~"},
      {{"f.~99~"}, "f.~100~"},
      {{"f.~99~", "f.~100~"}, "f.~101~"},
      {{"f.~100~", "f.~99~"}, "f.~101~"},
      {{"f.~199~"}, "f.~200~"},
      {{"f.~123456~"}, "f.~123457~"},  // longer than the first guess: the buffer grows
      {{"f.~999999~"}, "f.~1000000~"},
      {{"f.~99999999999999999999~"}, "f.~100000000000000000000~"},
      // Entries that do not count.
      {{"f.~01~", "f.~3~x", "f.~~", "g.~5~", "f~", "f.~4", "f~.~6~", "ff.~7~", "f.~0~", "f.~-8~",
        "f.~ 9~", "f.~1~~"},
       "f.~1~"},
      {{"f.~01~", "f.~2~"}, "f.~3~"},
      {{"f", "f.~3~"}, "f.~4~"},
  };
  int n = 0;
  for (const auto &c : cases) {
    std::string d = dir_with(std::string("c").append(std::to_string(n++)), c.entries);
    SCOPED_TRACE(d);
    EXPECT_EQ(backup_name(d + "/f", numbered_backups), d + "/" + c.expected);
  }
}

TEST_F(BackupName, NumberedIgnoresFileThatIsADirectoryEntryOfAnotherName) {
  std::string d = dir_with("d", {"f.~4~"});
  th::make_dirs(d + "/f.~7~");  // any kind of entry counts
  EXPECT_EQ(backup_name(d + "/f", numbered_backups), d + "/f.~8~");
}

TEST_F(BackupName, RelativeAndRootlessNames) {
  dir_with("r", {"f.~5~"});
  char saved_cwd[4096];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  ASSERT_EQ(chdir(path("r").c_str()), 0);
  std::string plain = backup_name("f", numbered_backups);
  std::string dotted = backup_name("./f", numbered_existing_backups);
  ASSERT_EQ(chdir(saved_cwd), 0);
  EXPECT_EQ(plain, "f.~6~");
  EXPECT_EQ(dotted, "./f.~6~");
}

TEST_F(BackupName, ExistingMethodFollowsTheDirectory) {
  std::string none = dir_with("none", {"f~", "g.~2~"});
  std::string some = dir_with("some", {"f.~4~"});
  EXPECT_EQ(backup_name(none + "/f", numbered_existing_backups), none + "/f~");
  EXPECT_EQ(backup_name(some + "/f", numbered_existing_backups), some + "/f.~5~");
  std::string nines = dir_with("nines", {"f.~9~"});
  EXPECT_EQ(backup_name(nines + "/f", numbered_existing_backups), nines + "/f.~10~");
}

TEST_F(BackupName, SimpleUsesTheSuffixOnly) {
  SuffixGuard guard;
  std::string d = dir_with("s", {"f.~3~"});
  EXPECT_EQ(backup_name(d + "/f", simple_backups), d + "/f~");
  simple_backup_suffix = ".bak";
  EXPECT_EQ(backup_name(d + "/f", simple_backups), d + "/f.bak");
  // A long suffix does not fit the first guess of the buffer size.
  simple_backup_suffix = ".a-rather-long-backup-suffix";
  EXPECT_EQ(backup_name(d + "/f", simple_backups), d + "/f.a-rather-long-backup-suffix");
  EXPECT_EQ(backup_name(d + "/g", numbered_existing_backups), d + "/g.a-rather-long-backup-suffix");
  simple_backup_suffix = "";
  EXPECT_EQ(backup_name(d + "/f", simple_backups), d + "/f");
}

TEST_F(BackupName, MissingDirectoryCountsAsNoBackups) {
  std::string f = path("no/such/dir/f");
  EXPECT_EQ(backup_name(f, numbered_backups), f + ".~1~");
  EXPECT_EQ(backup_name(f, numbered_existing_backups), f + "~");
}

TEST_F(BackupName, UnreadableDirectoryCountsAsNoBackups) {
  TH_REQUIRE_ROOT();
  std::string d = dir_with("locked", {"f.~4~"});
  ASSERT_EQ(chmod(d.c_str(), 0311), 0);
  th::chown_tree(path());
  // Only an unprivileged process is refused the listing.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        bool ok = backup_name(d + "/f", numbered_backups) == d + "/f.~1~" &&
                  backup_name(d + "/f", numbered_existing_backups) == d + "/f~";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(backup_name(d + "/f", numbered_backups), d + "/f.~5~");
}

TEST_F(BackupName, ScanLeavesNoDescriptorOpen) {
  std::string d = dir_with("fd", {"f.~1~"});
  int before = open("/dev/null", O_RDONLY);
  ASSERT_GE(before, 0);
  close(before);
  for (int i = 0; i < 50; i++) backup_name(d + "/f", numbered_backups);
  int after = open("/dev/null", O_RDONLY);
  close(after);
  EXPECT_EQ(after, before);
}

// The name limit comes from a fake: no file system at hand has a 14-byte limit.
long fake_name_max;
int fake_errno;
std::vector<std::string> fake_queries;
long fake_pathconf(const char *name, int what) {
  EXPECT_EQ(what, _PC_NAME_MAX);
  fake_queries.push_back(name);
  if (fake_errno) errno = fake_errno;
  return fake_name_max;
}

class BackupNameLimit : public BackupName {
 protected:
  void SetUp() override {
    BackupName::SetUp();
    saved_ = backup_pathconf;
    backup_pathconf = fake_pathconf;
    fake_name_max = 14;
    fake_errno = 0;
    fake_queries.clear();
  }
  void TearDown() override {
    backup_pathconf = saved_;
    BackupName::TearDown();
  }
  long (*saved_)(const char *, int) = nullptr;
};

TEST_F(BackupNameLimit, NamesAreCutToTheLimit) {
  std::string d = dir_with("n", {});
  const struct {
    const char *base;
    backup_type type;
    const char *expected;
  } cases[] = {
      {"abcdefghijklm", numbered_backups, "abcdefghijklm~"},         // 17 bytes: suffix becomes ~
      {"abcdefghijklmnopqrst", numbered_backups, "abcdefghijklm~"},  // the base itself is cut
      {"abcdefghijklmnopqrst", simple_backups, "abcdefghijklm~"},
      {"abcdefghijklm", simple_backups, "abcdefghijklm~"},   // 14 bytes: fits, no query
      {"abcdefghij", numbered_backups, "abcdefghij.~1~"},    // 14 bytes: fits
      {"abcdefghijk", numbered_backups, "abcdefghijk~"},     // 15 bytes
      {"abcdefghijklmn", simple_backups, "abcdefghijklm~"},  // 15 bytes, 14-byte base
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(backup_name(d + "/" + c.base, c.type), d + "/" + c.expected);
  }
  // Only names longer than 14 bytes ask, and they ask about the directory.
  ASSERT_EQ(fake_queries.size(), 5u);
  EXPECT_EQ(fake_queries[0], d + "/.");
}

TEST_F(BackupNameLimit, AnswerOfTheQuery) {
  std::string d = dir_with("q", {});
  std::string base(300, 'b');
  // No limit at all.
  fake_name_max = -1;
  EXPECT_EQ(backup_name(d + "/" + base, numbered_backups), d + "/" + base + ".~1~");
  // The query fails: 255 is assumed.
  fake_errno = EINVAL;
  EXPECT_EQ(backup_name(d + "/" + base, numbered_backups), d + "/" + std::string(254, 'b') + "~");
  fake_errno = 0;
  fake_name_max = 19;
  EXPECT_EQ(backup_name(d + "/" + std::string(16, 'c'), numbered_backups),
            d + "/" + std::string(16, 'c') + "~");
  EXPECT_EQ(backup_name(std::string(16, 'c'), numbered_backups), std::string(16, 'c') + "~");
  EXPECT_EQ(fake_queries.back(), ".");
}

TEST_F(BackupName, RealNameLimit) {
  // A 255-byte name is the longest this file system takes; its backup must still fit.
  std::string base(255, 'z');
  std::string d = dir_with("real", {base});
  std::string name = backup_name(d + "/" + base, numbered_backups);
  EXPECT_EQ(name, d + "/" + std::string(254, 'z') + "~");
  EXPECT_EQ(backup_name(d + "/" + base, simple_backups), name);
}

TEST_F(BackupName, OddAndHugeNames) {
  // Arbitrary bytes, an empty name, a name that ends in a slash, a very long name.
  std::string bytes = "\x01\x7f\xff\xfe name";
  std::string d = dir_with("odd", {bytes + ".~2~"});
  EXPECT_EQ(backup_name(d + "/" + bytes, numbered_backups), d + "/" + bytes + ".~3~");
  char *empty = find_backup_file_name("", simple_backups);
  EXPECT_STREQ(empty, "~");
  free(empty);
  EXPECT_EQ(backup_name(d + "/x/", numbered_backups), d + "/x.~1~");
  std::string deep;
  for (int i = 0; i < 20000; i++) deep += "no/";
  deep += "f";
  EXPECT_EQ(backup_name(deep, numbered_backups), deep + ".~1~");
  std::string wide(100000, 'w');
  EXPECT_EQ(backup_name(d + "/" + wide, simple_backups), d + "/" + std::string(254, 'w') + "~");
}

TEST(BackupMethod, Words) {
  const struct {
    const char *word;
    backup_type type;
  } cases[] = {
      {"none", no_backups},
      {"off", no_backups},
      {"no", no_backups},
      {"o", no_backups},
      {"simple", simple_backups},
      {"s", simple_backups},
      {"never", simple_backups},
      {"ne", simple_backups},
      {"existing", numbered_existing_backups},
      {"e", numbered_existing_backups},
      {"nil", numbered_existing_backups},
      {"ni", numbered_existing_backups},
      {"numbered", numbered_backups},
      {"nu", numbered_backups},
      {"t", numbered_backups},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(get_version("backup type", c.word), c.type);
    EXPECT_EQ(xget_version("backup type", c.word), c.type);
  }
  EXPECT_EQ(get_version("backup type", nullptr), numbered_existing_backups);
  EXPECT_EQ(get_version("backup type", ""), numbered_existing_backups);
}

// Sets or unsets VERSION_CONTROL for one test.
struct EnvGuard {
  std::string saved;
  bool had;
  EnvGuard() {
    const char *v = getenv("VERSION_CONTROL");
    had = v != nullptr;
    if (had) saved = v;
  }
  ~EnvGuard() {
    if (had)
      setenv("VERSION_CONTROL", saved.c_str(), 1);
    else
      unsetenv("VERSION_CONTROL");
  }
};

TEST(BackupMethod, EnvironmentOnlyWithoutAWord) {
  EnvGuard guard;
  setenv("VERSION_CONTROL", "numbered", 1);
  EXPECT_EQ(xget_version("backup type", nullptr), numbered_backups);
  EXPECT_EQ(xget_version("backup type", ""), numbered_backups);
  EXPECT_EQ(xget_version("backup type", "simple"), simple_backups);
  EXPECT_EQ(get_version("backup type", nullptr), numbered_existing_backups);
  setenv("VERSION_CONTROL", "off", 1);
  EXPECT_EQ(xget_version("backup type", nullptr), no_backups);
  setenv("VERSION_CONTROL", "", 1);
  EXPECT_EQ(xget_version("backup type", nullptr), numbered_existing_backups);
  unsetenv("VERSION_CONTROL");
  EXPECT_EQ(xget_version("backup type", nullptr), numbered_existing_backups);
}

// The failure action prints the front end's usage hint; make sure it is linked in.
void (*volatile link_usage)(int) = usage;

const char kValidList[] =
    "Valid arguments are:\n"
    "  - 'none', 'off'\n"
    "  - 'simple', 'never'\n"
    "  - 'existing', 'nil'\n"
    "  - 'numbered', 't'\n"
    "Try 'plaze --help' for more information.\n";

TEST(BackupMethod, BadWordsEndTheProgram) {
  const struct {
    const char *word;
    bool from_env;
    const char *message;
  } cases[] = {
      {"n", false, "plaze: ambiguous argument 'n' for 'backup type'\n"},
      {"x", false, "plaze: invalid argument 'x' for 'backup type'\n"},
      {"numberedx", false, "plaze: invalid argument 'numberedx' for 'backup type'\n"},
      {"n", true, "plaze: ambiguous argument 'n' for '$VERSION_CONTROL'\n"},
      {"bogus", true, "plaze: invalid argument 'bogus' for '$VERSION_CONTROL'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    th::RunResult r = th::run_in_child([&] {
      setenv("LC_ALL", "C", 1);
      if (c.from_env) {
        setenv("VERSION_CONTROL", c.word, 1);
        xget_version("backup type", nullptr);
      } else
        xget_version("backup type", c.word);
      return 99;  // survived
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + kValidList);
  }
}
}  // namespace
