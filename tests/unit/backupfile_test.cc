#include "backupfile.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "error.h"
#include "harness.h"
#include "command-line.h"

namespace {
std::string backup_name(const std::string &file, backup_type type) {
  char *s = find_backup_file_name(file.c_str(), type);
  std::string r = s ? s : "(none)";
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
  void names_stay_exact();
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
      {{"f.~9999999999999999999~"}, "f.~10000000000000000000~"},
      {{"f.~18446744073709551614~"}, "f.~18446744073709551615~"},  // the largest number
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

// The next numbered name of BASE in DIR by a fresh reading of the whole
// directory: one above the highest well-formed number, or 1.
std::string reread_next(const std::string &dir, const std::string &base) {
  std::string best;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr);
  if (!d) return "";
  for (struct dirent *e; (e = readdir(d));) {
    std::string n = e->d_name;
    std::string prefix = base + ".~";
    if (n.size() < prefix.size() + 2 || n.compare(0, prefix.size(), prefix) != 0 || n.back() != '~')
      continue;
    std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - 1);
    if (digits.empty() || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (digits.size() > best.size() || (digits.size() == best.size() && digits > best))
      best = digits;
  }
  closedir(d);
  // Add one in decimal.
  std::string next = best.empty() ? "0" : best;
  int i = (int)next.size() - 1;
  while (i >= 0 && next[i] == '9') next[i--] = '0';
  if (i < 0)
    next.insert(next.begin(), '1');
  else
    next[i]++;
  return base + ".~" + next + "~";
}

// A directory is read once, and what happens in it afterwards, by this
// process or another, is followed: each name is the one a fresh reading of
// the whole directory gives.
void BackupName::names_stay_exact() {
  std::string d = dir_with("run", {"f", "f.~1~", "f.~3~", "g.~9~", "big"});
  for (int i = 0; i < 300; i++) th::write_file(d + "/filler" + std::to_string(i), "");
  auto f = d + "/f";
  auto expect_next = [&](const std::string &name, const char *step) {
    EXPECT_EQ(backup_name(f, numbered_backups), d + "/" + name) << step;
    EXPECT_EQ(d + "/" + reread_next(d, "f"), d + "/" + name) << step;
  };
  auto backup_f = [&] {
    std::string b = backup_name(f, numbered_backups);
    ASSERT_EQ(rename(f.c_str(), b.c_str()), 0) << b;
    th::write_file(f, "new");
  };
  expect_next("f.~4~", "first reading");
  backup_f();
  expect_next("f.~5~", "after a backup");
  backup_f();
  backup_f();
  expect_next("f.~7~", "after three backups");
  // A name handed out but not used is handed out again.
  EXPECT_EQ(backup_name(f, numbered_backups), d + "/f.~7~");
  // Others' changes: a higher number made, the highest removed, a name
  // moved in and one moved out, a directory entry, other base names.
  th::write_file(d + "/f.~12~", "");
  expect_next("f.~13~", "a higher number appeared");
  ASSERT_EQ(unlink((d + "/f.~12~").c_str()), 0);
  expect_next("f.~7~", "the highest went away");
  ASSERT_EQ(rename((d + "/f.~6~").c_str(), path("f.~6~.out").c_str()), 0);
  expect_next("f.~6~", "the highest moved out");
  th::make_dirs(path("elsewhere"));
  th::write_file(path("elsewhere/f.~99~"), "");
  ASSERT_EQ(rename(path("elsewhere/f.~99~").c_str(), (d + "/f.~99~").c_str()), 0);
  expect_next("f.~100~", "a name moved in");
  ASSERT_EQ(link((d + "/big").c_str(), (d + "/f.~100~").c_str()), 0);
  expect_next("f.~101~", "a link made");
  th::make_dirs(d + "/f.~200~");
  expect_next("f.~201~", "a directory made");
  th::write_file(d + "/f.~0300~", "");
  th::write_file(d + "/f.~300~x", "");
  th::write_file(d + "/ff.~300~", "");
  th::write_file(d + "/f.~300~.~1~", "");
  expect_next("f.~201~", "names that do not count");
  EXPECT_EQ(backup_name(d + "/f.~300~", numbered_backups), d + "/f.~300~.~2~");
  EXPECT_EQ(backup_name(d + "/g", numbered_backups), d + "/g.~10~");
  EXPECT_EQ(backup_name(d + "/g", numbered_existing_backups), d + "/g.~10~");
  EXPECT_EQ(backup_name(d + "/h", numbered_existing_backups), d + "/h~");
  th::write_file(d + "/h.~1~", "");
  EXPECT_EQ(backup_name(d + "/h", numbered_existing_backups), d + "/h.~2~");
  // The same directory by another name is the same directory.
  EXPECT_EQ(backup_name(path("run/./f"), numbered_backups), path("run/./f.~201~"));
  // A directory removed and another made in its place under the same name.
  th::sh("rm -rf '" + d + "' && mkdir '" + d + "'");
  th::write_file(d + "/f.~2~", "");
  expect_next("f.~3~", "a new directory under the old name");
}

TEST_F(BackupName, NamesStayExactAsTheDirectoryChanges) {
  backup_listings_reset();
  names_stay_exact();
}

// Where the kernel offers no watch, each name reads its directory afresh and
// is just as exact.
TEST_F(BackupName, NamesStayExactWithoutAWatch) {
  auto saved = backup_watch_open;
  backup_watch_open = [] {
    errno = ENOSYS;
    return -1;
  };
  backup_listings_reset();
  names_stay_exact();
  backup_watch_open = saved;
  backup_listings_reset();
}

// A number without a successor fails the name (EOVERFLOW) instead of
// wrapping round to a number that may already be taken.
TEST_F(BackupName, HighestNumberWithoutSuccessorGivesNoName) {
  const char *const highest[] = {"f.~18446744073709551615~", "f.~18446744073709551616~",
                                 "f.~99999999999999999999~", "f.~123456789012345678901234567890~"};
  int n = 0;
  for (const char *h : highest) {
    std::string d = dir_with("o" + std::to_string(n++), {"f.~3~", h});
    SCOPED_TRACE(h);
    for (backup_type t : {numbered_backups, numbered_existing_backups}) {
      errno = 0;
      EXPECT_EQ(find_backup_file_name((d + "/f").c_str(), t), nullptr);
      EXPECT_EQ(errno, EOVERFLOW);
    }
    // The simple method reads no number.
    EXPECT_EQ(backup_name(d + "/f", simple_backups), d + "/f~");
  }
}

TEST(NumberedSuffix, ParseAndNext) {
  const struct {
    const char *name;
    long baselen;  // -1: not a numbered backup name
    const char *next;
  } cases[] = {
      {"f.~1~", 1, "2"},
      {"dir/f.~9~", 5, "10"},
      {"f.~99~", 1, "100"},
      {".~7~", 0, "8"},  // the base may be empty
      {"a.b.~41~", 3, "42"},
      {"f.~01~", -1, ""},  // a number never begins with 0
      {"f.~0~", -1, ""},
      {"f.~~", -1, ""},
      {"f.~3~x", -1, ""},
      {"f~", -1, ""},
      {"f.~3", -1, ""},
      {"f~3~", -1, ""},
      {"f.~18446744073709551614~", 1, "18446744073709551615"},
      {"f.~18446744073709551615~", 1, nullptr},  // no successor
      {"f.~99999999999999999999~", 1, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    size_t baselen = 0, ndigits = 0;
    const char *digits = nullptr;
    bool ok = parse_numbered_backup(c.name, strlen(c.name), &baselen, &digits, &ndigits);
    ASSERT_EQ(ok, c.baselen >= 0);
    if (!ok) continue;
    EXPECT_EQ(baselen, static_cast<size_t>(c.baselen));
    EXPECT_EQ(digits, c.name + baselen + 2);
    EXPECT_EQ(ndigits, strlen(c.name) - baselen - 3);
    char out[64];
    errno = 0;
    size_t len = next_backup_number(digits, ndigits, out);
    if (!c.next) {
      EXPECT_EQ(len, 0u);
      EXPECT_EQ(errno, EOVERFLOW);
    } else {
      EXPECT_EQ(std::string(out), c.next);
      EXPECT_EQ(len, strlen(c.next));
    }
  }
}

TEST_F(BackupName, KindSaysHowTheNameWasMade) {
  std::string d = dir_with("k", {"g.~4~", "h.~9~"});
  std::string longname(252, 'x');  // the name and ".~1~" exceed a limit of 255
  const struct {
    std::string file;
    backup_type type;
    const char *suffix;
    std::string expected;
    backup_name_kind kind;
  } cases[] = {
      {d + "/f", simple_backups, "~", d + "/f~", BACKUP_NAME_SIMPLE},
      // A simple suffix that looks numbered is still a simple name.
      {d + "/f", simple_backups, ".~1~", d + "/f.~1~", BACKUP_NAME_SIMPLE},
      {d + "/f", numbered_existing_backups, ".old", d + "/f.old", BACKUP_NAME_SIMPLE},
      {d + "/f", numbered_backups, "~", d + "/f.~1~", BACKUP_NAME_NUMBERED},
      {d + "/g", numbered_existing_backups, "~", d + "/g.~5~", BACKUP_NAME_NUMBERED},
      {d + "/h", numbered_backups, "~", d + "/h.~10~", BACKUP_NAME_NUMBERED},
      {d + "/" + longname, simple_backups, ".backup", d + "/" + longname + "~", BACKUP_NAME_CUT},
      {d + "/" + longname, numbered_backups, "~", d + "/" + longname + "~", BACKUP_NAME_CUT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expected);
    backup_name_kind kind = BACKUP_NAME_CUT;
    char *s = backup_file_name(c.file.c_str(), c.type, c.suffix, &kind);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s), c.expected);
    EXPECT_EQ(kind, c.kind);
    free(s);
  }
}

// The scan costs the same for each name it meets: 40,000 numbered names of
// one file, all in the directory, are read in a small fraction of a second
// (a scan that compared each name with those before it took seconds).
TEST_F(BackupName, ScanOfManyNumberedNamesIsLinear) {
  std::string d = dir_with("many", {});
  th::write_file(d + "/f", "");
  for (int i = 1; i <= 40000; i++)
    ASSERT_EQ(link((d + "/f").c_str(), (d + "/f.~" + std::to_string(i) + "~").c_str()), 0);
  backup_listings_reset();
  struct timespec t0, t1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  std::string name = backup_name(d + "/f", numbered_backups);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
  EXPECT_EQ(name, d + "/f.~40001~");
  double cpu = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.5) << "processor seconds for one scan of 40,000 names";
  backup_listings_reset();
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

TEST_F(BackupName, UnreadableDirectoryGivesNoName) {
  TH_REQUIRE_ROOT();
  std::string d = dir_with("locked", {"f.~4~"});
  ASSERT_EQ(chmod(d.c_str(), 0311), 0);
  th::chown_tree(path());
  // Only an unprivileged process is refused the listing; the simple method
  // needs none.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        errno = 0;
        bool ok = find_backup_file_name((d + "/f").c_str(), numbered_backups) == nullptr &&
                  errno == EACCES;
        errno = 0;
        ok = ok &&
             find_backup_file_name((d + "/f").c_str(), numbered_existing_backups) == nullptr &&
             errno == EACCES;
        ok = ok && backup_name(d + "/f", simple_backups) == d + "/f~";
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(backup_name(d + "/f", numbered_backups), d + "/f.~5~");
}

TEST_F(BackupName, ScanLeavesNoDescriptorOpen) {
  std::string d = dir_with("fd", {"f.~1~"});
  // The first scan opens the run's one watch on the directories it read.
  backup_name(d + "/f", numbered_backups);
  int before = open("/dev/null", O_RDONLY);
  ASSERT_GE(before, 0);
  close(before);
  for (int i = 0; i < 50; i++) {
    backup_name(d + "/f", numbered_backups);
    backup_name(dir_with("fd" + std::to_string(i), {}) + "/f", numbered_backups);
  }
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
