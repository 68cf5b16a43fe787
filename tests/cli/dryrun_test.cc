// The dry run (-n): over every form it leaves the tree exactly as it was
// (names, inodes, types, modes, owners, times, contents), its lines say what
// the real run then does and nothing more, and a failure that can be known
// beforehand gives the real run's message and status.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// One name of a tree as lstat and a read see it.
struct Entry {
  struct stat st;
  std::string data;  // contents of a regular file, target of a link, names of a directory
};

using Tree = std::map<std::string, Entry>;

void scan(const std::string &dir, const std::string &rel, Tree *tree) {
  for (const std::string &name : th::list_dir(dir)) {
    std::string full = dir + "/" + name;
    std::string key = rel.empty() ? name : rel + "/" + name;
    Entry e;
    struct stat first = th::lstat_of(full);
    // Read before the lstat that is kept: a first read may move the access
    // time, the dry run's reads must not.
    if (S_ISREG(first.st_mode)) {
      e.data = (first.st_mode & 0444) ? th::read_file(full) : "";
    } else if (S_ISLNK(first.st_mode)) {
      char buf[4096];
      ssize_t n = readlink(full.c_str(), buf, sizeof buf);
      if (n > 0) e.data.assign(buf, n);
    } else if (S_ISDIR(first.st_mode)) {
      for (const std::string &sub : th::list_dir(full)) e.data += sub + "\n";
      scan(full, key, tree);
    }
    e.st = th::lstat_of(full);
    (*tree)[key] = e;
  }
}

Tree snapshot(const std::string &root) {
  Tree tree;
  scan(root, "", &tree);
  scan(root, "", &tree);  // the second pass is the one kept: nothing read moves a time now
  return tree;
}

std::string stamp(const struct timespec &t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

// Everything about a tree, one line a name, for a readable comparison.
std::string describe(const Tree &tree) {
  std::string out;
  for (const auto &[name, e] : tree) {
    char mode[16];
    snprintf(mode, sizeof mode, "%07o", (unsigned)e.st.st_mode);
    out += name + " " + mode + " ino=" + std::to_string(e.st.st_ino) +
           " uid=" + std::to_string(e.st.st_uid) + " gid=" + std::to_string(e.st.st_gid) +
           " size=" + std::to_string(e.st.st_size) + " atime=" + stamp(e.st.st_atim) +
           " mtime=" + stamp(e.st.st_mtim) + " ctime=" + stamp(e.st.st_ctim) + " data=[" + e.data +
           "]\n";
  }
  return out;
}

bool same_time(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a real run changed NAME: a directory by its identity, type, mode or
// owner (its times move with every entry made in it); anything else by those,
// its size, modification time and contents.
bool changed(const Tree &before, const Tree &after, const std::string &name) {
  auto b = before.find(name);
  auto a = after.find(name);
  if (b == before.end() || a == after.end()) return true;
  const struct stat &x = b->second.st;
  const struct stat &y = a->second.st;
  if (x.st_ino != y.st_ino || x.st_mode != y.st_mode || x.st_uid != y.st_uid ||
      x.st_gid != y.st_gid)
    return true;
  if (S_ISDIR(x.st_mode)) return false;
  return x.st_size != y.st_size || !same_time(x.st_mtim, y.st_mtim) ||
         b->second.data != a->second.data;
}

// NAME relative to the tree as the snapshot names it: without ".", "..",
// empty components and trailing slashes.
std::string strip_slashes(const std::string &name) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".")
      parts.push_back(part);
    at = end + 1;
  }
  std::string r;
  for (const std::string &part : parts) r += (r.empty() ? "" : "/") + part;
  return r;
}

const std::regex kDirLine(
    "^would (create|change) directory '([^']*)' \\(mode ([0-7]{4})(, owner '([^']*)')?(, group "
    "'([^']*)')?\\)$");
const std::regex kCopyLine(
    "^would copy '([^']*)' to '([^']*)' \\(mode ([0-7]{4})(, owner '([^']*)')?(, group "
    "'([^']*)')?\\)$");
const std::regex kBackupLine("^would back up '([^']*)' as '([^']*)'$");
const std::regex kStripLine("^would strip '([^']*)' with '([^']*)'$");
const std::regex kUnchangedLine("^would leave (directory )?'([^']*)' unchanged$");

// What the strip program of these tests does to a file.
const std::string kStripMark = "stripped\n";

void expect_ids(const Entry &e, const std::string &owner, const std::string &group,
                const std::string &line) {
  if (!owner.empty()) {
    struct passwd *pw = getpwnam(owner.c_str());
    ASSERT_NE(pw, nullptr) << owner;
    EXPECT_EQ(e.st.st_uid, pw->pw_uid) << line;
  }
  if (!group.empty()) {
    struct group *gr = getgrnam(group.c_str());
    ASSERT_NE(gr, nullptr) << group;
    EXPECT_EQ(e.st.st_gid, gr->gr_gid) << line;
  }
}

// The real run from BEFORE to AFTER did what LINES say, and changed no other name.
void expect_done_as_said(const Tree &before, const Tree &after,
                         const std::vector<std::string> &lines) {
  std::set<std::string> said;
  // What each name holds by the line at hand: the data the run puts there.
  std::map<std::string, std::string> holds;
  for (const auto &[name, e] : before) holds[name] = e.data;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, kDirLine)) {
      std::string dir = strip_slashes(m[2]);
      auto it = after.find(dir);
      ASSERT_NE(it, after.end()) << line;
      EXPECT_TRUE(S_ISDIR(it->second.st.st_mode)) << line;
      EXPECT_EQ(it->second.st.st_mode & 07777, std::stoul(m[3], nullptr, 8)) << line;
      expect_ids(it->second, m[5], m[7], line);
      if (m[1] == "create") {
        EXPECT_EQ(before.count(dir) + said.count(dir), 0u) << line;
      }
      said.insert(dir);
    } else if (std::regex_match(line, m, kCopyLine)) {
      std::string dest = strip_slashes(m[2]);
      said.insert(dest);
      auto it = after.find(dest);
      ASSERT_NE(it, after.end()) << line;
      EXPECT_TRUE(S_ISREG(it->second.st.st_mode)) << line;
      EXPECT_EQ(it->second.st.st_mode & 07777, std::stoul(m[3], nullptr, 8)) << line;
      expect_ids(it->second, m[5], m[7], line);
      ASSERT_EQ(before.count(strip_slashes(m[1])), 1u) << line;
      holds[dest] = before.at(strip_slashes(m[1])).data;
    } else if (std::regex_match(line, m, kBackupLine)) {
      std::string dest = strip_slashes(m[1]);
      std::string backup = strip_slashes(m[2]);
      auto it = after.find(backup);
      ASSERT_NE(it, after.end()) << line;
      // The backup is the old file itself, not a copy of it.
      if (said.count(dest) == 0 && before.count(dest)) {
        EXPECT_EQ(it->second.st.st_ino, before.at(dest).st.st_ino) << line;
      }
      said.insert(backup);
      holds[backup] = holds[dest];
    } else if (std::regex_match(line, m, kStripLine)) {
      holds[strip_slashes(m[1])] += kStripMark;
    } else if (std::regex_match(line, m, kUnchangedLine)) {
      std::string name = strip_slashes(m[2]);
      ASSERT_EQ(after.count(name), 1u) << line;
      if (said.count(name) == 0) {
        ASSERT_EQ(before.count(name), 1u) << line;
        EXPECT_FALSE(changed(before, after, name)) << line;
      }
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }

  std::set<std::string> names;
  for (const auto &kv : before) names.insert(kv.first);
  for (const auto &kv : after) names.insert(kv.first);
  std::set<std::string> touched;
  for (const std::string &name : names)
    if (changed(before, after, name)) touched.insert(name);
  EXPECT_EQ(touched, said);
  for (const std::string &name : said)
    if (after.count(name) && S_ISREG(after.at(name).st.st_mode)) {
      EXPECT_EQ(after.at(name).data, holds[name]) << name;
    }
}

class DryRunTest : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("a"), "contents of a\n", 0644);
    th::write_file(path("c"), "contents of c\n", 0644);
    th::make_dirs(path("d"));
    th::write_file(path("d/a"), "old d/a\n", 0600);
    strip_program_ = script("strip.sh", "printf 'stripped\\n' >>\"$1\"");
  }

  // Replaces "STRIP" in each word by the strip program's name.
  std::vector<std::string> expand(std::vector<std::string> words) const {
    for (std::string &w : words)
      for (size_t at; (at = w.find("STRIP")) != std::string::npos;)
        w.replace(at, 5, strip_program_);
    return words;
  }

  // A dry run of ARGS prints LINES and changes nothing; the real run then does
  // what they say.
  void check(const std::vector<std::string> &args, const std::vector<std::string> &lines,
             th::RunOptions opts = {}) {
    std::vector<std::string> dry = expand(args);
    dry.insert(dry.begin(), "-n");
    std::string said;
    for (const std::string &line : expand(lines)) said += line + "\n";

    Tree before = snapshot(root);
    th::RunResult r = run(dry, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, said);
    Tree unchanged = snapshot(root);
    EXPECT_EQ(describe(unchanged), describe(before));

    th::RunResult real = run(expand(args), opts);
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(real.err, "");
    expect_done_as_said(before, snapshot(root), th::lines_of(r.out));
  }

  // A dry run of ARGS fails as the real run then does: the same messages and
  // status 1, and it changes nothing.
  void check_failure(const std::vector<std::string> &args, const std::string &err,
                     th::RunOptions opts = {}) {
    std::vector<std::string> dry = expand(args);
    dry.insert(dry.begin(), "-n");
    Tree before = snapshot(root);
    th::RunResult r = run(dry, opts);
    EXPECT_EQ(describe(snapshot(root)), describe(before));

    th::RunResult real = run(expand(args), opts);
    EXPECT_EQ(real.status, 1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, real.err) << "the dry run's messages differ from the real run's";
    EXPECT_EQ(real.err, err);
  }

  std::string strip_program_;
};

TEST_F(DryRunTest, FileToFile) {
  th::RunResult r = run({"--dry-run", "a", "new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "would copy 'a' to 'new' (mode 0755)\n");
  EXPECT_FALSE(th::exists(path("new")));
  check({"a", "new"}, {"would copy 'a' to 'new' (mode 0755)"});
  // The times of -p are not given to anything either.
  th::set_times(path("c"), {1000000000, 5}, {1000000000, 7});
  check({"-p", "c", "new"}, {"would copy 'c' to 'new' (mode 0755)"});
  EXPECT_EQ(th::mtime_of(path("new")).tv_sec, 1000000000);
}

TEST_F(DryRunTest, ReplacingWithBackups) {
  th::write_file(path("b"), "old b\n", 0640);
  check({"-b", "-m", "u=rw,go=r", "a", "b"},
        {"would back up 'b' as 'b~'", "would copy 'a' to 'b' (mode 0644)"});

  // Numbered: one above the highest present.
  th::write_file(path("n"), "old n\n");
  th::write_file(path("n.~1~"), "1\n");
  th::write_file(path("n.~9~"), "9\n");
  check({"--backup=numbered", "a", "n"},
        {"would back up 'n' as 'n.~10~'", "would copy 'a' to 'n' (mode 0755)"});

  // The suffix of -S.
  check({"-S", ".orig", "c", "b"},
        {"would back up 'b' as 'b.orig'", "would copy 'c' to 'b' (mode 0755)"});
}

TEST_F(DryRunTest, IntoDirectory) {
  th::write_file(path("d/c"), "old d/c\n", 0644);
  // Form 2 and form 3, with backups.
  check({"-m", "640", "a", "c", "d"},
        {"would copy 'a' to 'd/a' (mode 0640)", "would copy 'c' to 'd/c' (mode 0640)"});
  check({"-b", "-t", "d", "c", "a"},
        {"would back up 'd/c' as 'd/c~'", "would copy 'c' to 'd/c' (mode 0755)",
         "would back up 'd/a' as 'd/a~'", "would copy 'a' to 'd/a' (mode 0755)"});
}

// Two sources with one name: the second replaces the first's copy only with
// numbered backups, and then backs it up under the next number.
TEST_F(DryRunTest, SecondCopyToOneName) {
  th::make_dirs(path("x"));
  th::make_dirs(path("y"));
  th::write_file(path("x/f"), "x/f\n");
  th::write_file(path("y/f"), "y/f\n");
  th::write_file(path("d/f"), "old d/f\n");
  check({"--backup=numbered", "x/f", "y/f", "d"},
        {"would back up 'd/f' as 'd/f.~1~'", "would copy 'x/f' to 'd/f' (mode 0755)",
         "would back up 'd/f' as 'd/f.~2~'", "would copy 'y/f' to 'd/f' (mode 0755)"});
}

TEST_F(DryRunTest, LeadingDirectories) {
  th::make_dirs(path("p"));
  check({"-D", "-m", "600", "a", "p/q/r/f"},
        {"would create directory 'p/q' (mode 0755)", "would create directory 'p/q/r' (mode 0755)",
         "would copy 'a' to 'p/q/r/f' (mode 0600)"});
  // All there now: only the copy.
  check({"-D", "c", "p/q/r/f"}, {"would copy 'c' to 'p/q/r/f' (mode 0755)"});
  // -D with a directory as last operand creates nothing.
  check({"-D", "c", "p"}, {"would copy 'c' to 'p/c' (mode 0755)"});
}

TEST_F(DryRunTest, Directories) {
  th::make_dirs(path("e"), 0700);
  check({"-d", "-m", "750", "x/y/z", "e", "w/"},
        {"would create directory 'x' (mode 0755)", "would create directory 'x/y' (mode 0755)",
         "would create directory 'x/y/z' (mode 0750)", "would change directory 'e' (mode 0750)",
         "would create directory 'w/' (mode 0750)"});
  // What an earlier operand would make counts for the later ones.
  check({"-d", "m/n", "m/n/o", "m/n", "e"},
        {"would create directory 'm' (mode 0755)", "would create directory 'm/n' (mode 0755)",
         "would create directory 'm/n/o' (mode 0755)", "would leave directory 'm/n' unchanged",
         "would change directory 'e' (mode 0755)"});
  check({"-d", "e", "m/./n/../n"},
        {"would leave directory 'e' unchanged", "would leave directory 'm/./n/../n' unchanged"});
}

// A number of fewer than five digits leaves a directory's set-group-ID bit
// alone; five digits speak for it.  New directories inherit it.
TEST_F(DryRunTest, SetGroupIdDirectories) {
  th::make_dirs(path("s"));
  ASSERT_EQ(chmod(path("s").c_str(), 02755), 0);
  check({"-d", "-m", "750", "s", "s/new"},
        {"would change directory 's' (mode 2750)", "would create directory 's/new' (mode 2750)"});
  check({"-d", "-m", "00750", "s/a/b", "s"},
        {"would create directory 's/a' (mode 2755)", "would create directory 's/a/b' (mode 0750)",
         "would change directory 's' (mode 0750)"});
}

TEST_F(DryRunTest, CompareMode) {
  th::write_file(path("same"), "contents of a\n", 0755);
  th::write_file(path("other"), "contents of b\n", 0755);
  th::write_file(path("mode"), "contents of a\n", 0644);
  check({"-C", "a", "same"}, {"would leave 'same' unchanged"});
  check({"-C", "a", "other"}, {"would copy 'a' to 'other' (mode 0755)"});
  check({"-C", "-b", "a", "mode"},
        {"would back up 'mode' as 'mode~'", "would copy 'a' to 'mode' (mode 0755)"});
  th::write_file(path("d/a"), "contents of a\n", 0755);
  check({"-C", "-t", "d", "a", "c"},
        {"would leave 'd/a' unchanged", "would copy 'c' to 'd/c' (mode 0755)"});
  check({"-C", "-D", "a", "q/a"},
        {"would create directory 'q' (mode 0755)", "would copy 'a' to 'q/a' (mode 0755)"});
}

TEST_F(DryRunTest, Strip) {
  th::write_file(path("old"), "old\n");
  check({"-s", "--strip-program=STRIP", "-b", "a", "old"},
        {"would back up 'old' as 'old~'", "would copy 'a' to 'old' (mode 0755)",
         "would strip 'old' with 'STRIP'"});
  check({"-s", "--strip-program", "STRIP", "c", "d"},
        {"would copy 'c' to 'd/c' (mode 0755)", "would strip 'd/c' with 'STRIP'"});
}

TEST_F(DryRunTest, OwnerAndGroup) {
  TH_REQUIRE_ROOT();
  check({"-o", "nobody", "-g", "nogroup", "-m", "4755", "a", "b"},
        {"would copy 'a' to 'b' (mode 4755, owner 'nobody', group 'nogroup')"});
  check({"-g", "nogroup", "-t", "d", "c"},
        {"would copy 'c' to 'd/c' (mode 0755, group 'nogroup')"});
  check({"-d", "-o", "nobody", "-m", "2770", "d", "g/h"},
        {"would change directory 'd' (mode 2770, owner 'nobody')",
         "would create directory 'g' (mode 0755)",
         "would create directory 'g/h' (mode 2770, owner 'nobody')"});
}

// Without privileges the same forms say the same, in a tree of one's own.
TEST_F(DryRunTest, Unprivileged) {
  th::write_file(path("b"), "old b\n", 0640);
  th::chown_tree(root);
  th::RunOptions as_nobody = unprivileged_in();
  check({"-b", "a", "b"}, {"would back up 'b' as 'b~'", "would copy 'a' to 'b' (mode 0755)"},
        as_nobody);
  check({"-D", "-g", "nogroup", "c", "p/c"},
        {"would create directory 'p' (mode 0755)",
         "would copy 'c' to 'p/c' (mode 0755, group 'nogroup')"},
        as_nobody);
  check({"-d", "-m", "700", "d", "d/e"},
        {"would change directory 'd' (mode 0700)", "would create directory 'd/e' (mode 0700)"},
        as_nobody);
}

TEST_F(DryRunTest, FailuresKnownBeforehand) {
  th::write_file(path("f"), "f\n");
  th::write_file(path("a~"), "a backup\n");
  th::make_dirs(path("x"));
  th::make_dirs(path("y"));
  th::write_file(path("x/g"), "x/g\n");
  th::write_file(path("y/g"), "y/g\n");
  ASSERT_EQ(symlink("nowhere", path("dangling").c_str()), 0);
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"missing", "b"}, "plaze: cannot stat 'missing': No such file or directory\n"},
      {{"-p", "missing", "b"}, "plaze: cannot stat 'missing': No such file or directory\n"},
      {{"d", "b"}, "plaze: omitting directory 'd'\n"},
      {{"a", "a"}, "plaze: 'a' and 'a' are the same file\n"},
      {{"a", "./a"}, "plaze: 'a' and './a' are the same file\n"},
      {{"-b", "a", "a"}, "plaze: 'a' and 'a' are the same file\n"},
      {{"a", "nodir/b"},
       "plaze: cannot create regular file 'nodir/b': No such file or directory\n"},
      {{"a", "f/b"}, "plaze: failed to access 'f/b': Not a directory\n"},
      {{"-T", "a", "d"}, "plaze: cannot overwrite directory 'd' with non-directory\n"},
      {{"-b", "a~", "a"}, "plaze: backing up 'a' would destroy source;  'a~' not copied\n"},
      {{"x/g", "y/g", "missing", "d"},
       "plaze: will not overwrite just-created 'd/g' with 'y/g'\n"
       "plaze: cannot stat 'missing': No such file or directory\n"},
      {{"-D", "a", "f/x/y"}, "plaze: failed to access 'f/x/y': Not a directory\n"},
      {{"-D", "a", "dangling/y"}, "plaze: cannot create directory 'dangling/y': File exists\n"},
      {{"-d", "f/x", "ok"}, "plaze: cannot create directory 'f': Not a directory\n"},
      {{"-d", "f"}, "plaze: cannot create directory 'f': File exists\n"},
      {{"-d", "dangling"}, "plaze: cannot create directory 'dangling': File exists\n"},
      {{"-d", "", "ok2"}, "plaze: cannot create directory '': No such file or directory\n"},
      {{"-o", "no-such-user", "a", "b"}, "plaze: invalid user 'no-such-user'\n"},
      {{"-g", "no-such-group", "a", "b"}, "plaze: invalid group 'no-such-group'\n"},
      {{"-m", "a=q", "a", "b"}, "plaze: invalid mode 'a=q'\n"},
      {{"-d", "-s", "x"}, "plaze: the strip option may not be used when plazing a directory\n"},
      {{"a", "b", "f"}, "plaze: target 'f' is not a directory\n"},
      {{"-C", "-p", "a", "b"},
       "plaze: options --compare (-C) and --preserve-timestamps are mutually exclusive\n"
       "Try 'plaze --help' for more information.\n"},
      {{"a"},
       "plaze: missing destination file operand after 'a'\n"
       "Try 'plaze --help' for more information.\n"},
      {{"--backup=n", "a", "b"},
       "plaze: ambiguous argument 'n' for 'backup type'\n"
       "Valid arguments are:\n"
       "  - 'none', 'off'\n"
       "  - 'simple', 'never'\n"
       "  - 'existing', 'nil'\n"
       "  - 'numbered', 't'\n"
       "Try 'plaze --help' for more information.\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    check_failure(row.args, row.err);
  }
}

// A symbolic link in a directory that another user may write is followed
// only when it is ours or root's: the dry run refuses what the real run
// refuses, with its message, and follows what it follows.
TEST_F(DryRunTest, SharedDirectories) {
  TH_REQUIRE_ROOT();
  th::make_dirs(path("victim"));
  th::make_dirs(path("shared"));
  ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
  ASSERT_EQ(symlink("../victim", path("shared/theirs").c_str()), 0);
  ASSERT_EQ(lchown(path("shared/theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink("../victim", path("shared/ours").c_str()), 0);
  const std::string refused =
      "plaze: not following symbolic link 'shared/theirs' in a shared directory\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"a", "shared/theirs/f"}, refused},
      {{"-D", "a", "shared/theirs/x/f"}, refused},
      {{"a", "c", "shared/theirs"}, refused + refused},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    check_failure(row.args, row.err);
    EXPECT_EQ(th::list_dir(path("victim")), std::vector<std::string>{});
  }
  // Ours is followed; the lines name what the user gave.
  Tree before = snapshot(root);
  th::RunResult r = run({"-n", "-D", "a", "shared/ours/x/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "would create directory 'shared/ours/x' (mode 0755)\n"
            "would copy 'a' to 'shared/ours/x/f' (mode 0755)\n");
  EXPECT_EQ(describe(snapshot(root)), describe(before));
  r = run({"-D", "a", "shared/ours/x/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("victim/x/f")), "contents of a\n");
}

// What only the rights of the running user decide.
TEST_F(DryRunTest, UnprivilegedFailures) {
  th::write_file(path("secret"), "secret\n", 0600);
  th::make_dirs(path("mine"));
  th::chown_tree(path("mine"));
  th::write_file(path("mine/src"), "src\n");
  th::chown_tree(path("mine"));
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"../secret", "copy"}, "plaze: cannot open '../secret' for reading: Permission denied\n"},
      {{"-o", "root", "src", "copy"},
       "plaze: cannot change ownership of 'copy': Operation not permitted\n"},
      {{"-g", "root", "src", "copy"},
       "plaze: cannot change ownership of 'copy': Operation not permitted\n"},
      {{"-d", "-o", "root", "."},
       "plaze: cannot change owner and permissions of '.': Operation not permitted\n"},
      {{"-d", "-m", "700", ".."},
       "plaze: cannot change permissions of '..': Operation not permitted\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    th::RunOptions as_nobody = unprivileged_in("mine");
    check_failure(row.args, row.err, as_nobody);
    // The real run may have left a partial copy; start again from nothing.
    unlink(path("mine/copy").c_str());
  }
}

// A numbered backup name is chosen from the directory's entries; where the
// running user may not read them, the dry run ends as the real run does.
TEST_F(DryRunTest, BackupInUnreadableDirectory) {
  th::make_dirs(path("wo"));
  th::write_file(path("wo/f"), "old\n");
  th::chown_tree(root);
  ASSERT_EQ(chmod(path("wo").c_str(), 0333), 0);
  th::RunOptions as_nobody = unprivileged_in();
  th::RunResult dry = run({"-n", "--backup=numbered", "a", "wo/f"}, as_nobody);
  EXPECT_EQ(th::read_file(path("wo/f")), "old\n");
  th::RunResult real = run({"--backup=numbered", "a", "wo/f"}, as_nobody);
  EXPECT_EQ(dry.err, real.err);
  EXPECT_EQ(dry.status, real.status);
  if (real.status == 0) {
    EXPECT_EQ(dry.out,
              "would back up 'wo/f' as 'wo/f.~1~'\nwould copy 'a' to 'wo/f' (mode 0755)\n");
    EXPECT_EQ(th::read_file(path("wo/f.~1~")), "old\n");
  }
}

TEST_F(DryRunTest, HelpNamesTheOption) {
  th::RunResult r = run({"--help"});
  EXPECT_NE(r.out.find("\n  -n, --dry-run       "), std::string::npos) << r.out;
}

}  // namespace
