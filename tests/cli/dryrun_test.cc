// The dry run (-n): over every form it leaves the tree exactly as it was
// (names, inodes, types, modes, owners, times, contents), its lines say what
// the real run then does and nothing more, and a failure that can be known
// beforehand gives the real run's message and status.
#include <ctype.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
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

bool is_number(const std::string &s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::optional<unsigned long> user_named(const char *name) {
  struct passwd *pw = getpwnam(name);
  if (!pw) return std::nullopt;
  return pw->pw_uid;
}

std::optional<unsigned long> group_named(const char *name) {
  struct group *gr = getgrnam(name);
  if (!gr) return std::nullopt;
  return gr->gr_gid;
}

// The id ACTUAL is the one NAME gives: a number, or a name that LOOKUP knows;
// an empty NAME says nothing.
void expect_id(unsigned long actual, const std::string &name,
               std::optional<unsigned long> (*lookup)(const char *), const std::string &line) {
  if (name.empty()) return;
  std::optional<unsigned long> want = is_number(name) ? std::stoul(name) : lookup(name.c_str());
  ASSERT_TRUE(want.has_value()) << name;
  EXPECT_EQ(actual, *want) << line;
}

// The owner and group of E are OWNER and GROUP (names or numbers; empty: not said).
void expect_ids(const Entry &e, const std::string &owner, const std::string &group,
                const std::string &line) {
  expect_id(e.st.st_uid, owner, user_named, line);
  expect_id(e.st.st_gid, group, group_named, line);
}

// Names that the lines give through a symbolic link, and where the real run
// then acts: a leading part of a name and what it leads to.
using Through = std::map<std::string, std::string>;

// NAME of a line as the snapshot names what the run acts on.
std::string acted_on(const std::string &name, const Through &through) {
  std::string r = strip_slashes(name);
  for (const auto &[link, target] : through)
    if (r == link || r.compare(0, link.size() + 1, link + "/") == 0)
      return target + r.substr(link.size());
  return r;
}

// The real run from BEFORE to AFTER did what LINES say, and changed no other
// name; the lines' names lead where THROUGH says.
void expect_done_as_said(const Tree &before, const Tree &after,
                         const std::vector<std::string> &lines, const Through &through = {}) {
  std::set<std::string> said;
  // What each name holds by the line at hand: the data the run puts there.
  std::map<std::string, std::string> holds;
  for (const auto &[name, e] : before) holds[name] = e.data;
  // The names that a copy line names from each line on: a name left alone
  // first may be replaced by a later operand.
  std::vector<std::set<std::string>> copied_later(lines.size() + 1);
  for (size_t i = lines.size(); i-- > 0;) {
    copied_later[i] = copied_later[i + 1];
    std::smatch m;
    if (std::regex_match(lines[i], m, kCopyLine)) copied_later[i].insert(acted_on(m[2], through));
  }
  for (size_t at = 0; at < lines.size(); at++) {
    const std::string &line = lines[at];
    std::smatch m;
    if (std::regex_match(line, m, kDirLine)) {
      std::string dir = acted_on(m[2], through);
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
      std::string dest = acted_on(m[2], through);
      said.insert(dest);
      auto it = after.find(dest);
      ASSERT_NE(it, after.end()) << line;
      EXPECT_TRUE(S_ISREG(it->second.st.st_mode)) << line;
      EXPECT_EQ(it->second.st.st_mode & 07777, std::stoul(m[3], nullptr, 8)) << line;
      expect_ids(it->second, m[5], m[7], line);
      ASSERT_EQ(before.count(acted_on(m[1], through)), 1u) << line;
      holds[dest] = before.at(acted_on(m[1], through)).data;
    } else if (std::regex_match(line, m, kBackupLine)) {
      std::string dest = acted_on(m[1], through);
      std::string backup = acted_on(m[2], through);
      auto it = after.find(backup);
      ASSERT_NE(it, after.end()) << line;
      // The backup is the old file itself, not a copy of it.
      if (said.count(dest) == 0 && before.count(dest)) {
        EXPECT_EQ(it->second.st.st_ino, before.at(dest).st.st_ino) << line;
      }
      said.insert(backup);
      holds[backup] = holds[dest];
    } else if (std::regex_match(line, m, kStripLine)) {
      holds[acted_on(m[1], through)] += kStripMark;
    } else if (std::regex_match(line, m, kUnchangedLine)) {
      std::string name = acted_on(m[2], through);
      ASSERT_EQ(after.count(name), 1u) << line;
      if (said.count(name) == 0 && copied_later[at + 1].count(name) == 0) {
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
  // what they say (where THROUGH says, for names that go through a link).
  void check(const std::vector<std::string> &args, const std::vector<std::string> &lines,
             th::RunOptions opts = {}, const Through &through = {}) {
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
    expect_done_as_said(before, snapshot(root), th::lines_of(r.out), through);
  }

  // A dry run of ARGS fails as the real run then does: the same messages and
  // status 1, and it changes nothing.  With LINES, the dry run prints them for
  // the operands that would succeed, and the real run does what they say and
  // nothing else.
  void check_failure(const std::vector<std::string> &args, const std::string &err,
                     th::RunOptions opts = {},
                     std::optional<std::vector<std::string>> lines = std::nullopt) {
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
    if (lines) {
      std::string said;
      for (const std::string &line : *lines) said += line + "\n";
      EXPECT_EQ(r.out, said);
      expect_done_as_said(before, snapshot(root), *lines);
    }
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
  // Into a directory, named last or with -t, with backups.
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
      {{"-d", "-s", "x"}, "plaze: the strip option may not be used when creating directories\n"},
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

// Directory mode where another user (65534) owns the directory written into:
// the dry run refuses the links that the real run refuses, with its message,
// follows the ones it follows, and does not give away what it does not.
class DryRunSharedDirs : public DryRunTest {
 protected:
  void SetUp() override {
    DryRunTest::SetUp();
    TH_REQUIRE_ROOT();
    th::make_dirs(path("shared"));
    ASSERT_EQ(chown(path("shared").c_str(), 65534, 65534), 0);
    th::make_dirs(path("rootonly"), 0755);
    th::make_dirs(path("pub"));
    ASSERT_EQ(chmod(path("pub").c_str(), 01777), 0);
  }
  // The tree of SetUp again, with root's private directory, and LINK (when
  // given) a symbolic link of OWNER's to it.
  void reset(const std::string &link = "", uid_t owner = 0) {
    th::sh("rm -rf '" + path("shared") + "'/* '" + path("rootonly") + "'/* '" + path("pub") +
           "'/* '" + path("private") + "' '" + path("elsewhere") + "'");
    th::make_dirs(path("private"), 0700);
    th::write_file(path("private/secret"), "secret\n", 0600);
    if (!link.empty()) link_as("../private", link, owner);
  }
  void link_as(const std::string &target, const std::string &at, uid_t owner) {
    ASSERT_EQ(symlink(target.c_str(), path(at).c_str()), 0) << at;
    ASSERT_EQ(lchown(path(at).c_str(), owner, owner), 0) << at;
  }
};

TEST_F(DryRunSharedDirs, AttackersLinkIsRefused) {
  const std::string refused = "' in a shared directory\n";
  struct Row {
    std::vector<std::string> options;
    std::string operand;
    std::string named;      // the link as the message names it
    std::string elsewhere;  // the line of the operand after it
  } rows[] = {
      {{"-m", "0777", "-o", "65534"},
       "shared/d",
       "shared/d",
       "would create directory 'elsewhere' (mode 0777, owner '65534')"},
      {{}, "shared/d", "shared/d", "would create directory 'elsewhere' (mode 0755)"},
      {{"-m", "0750"}, "shared/d/", "shared/d/", "would create directory 'elsewhere' (mode 0750)"},
      {{"-g", "65534"},
       "shared/d/sub",
       "shared/d",
       "would create directory 'elsewhere' (mode 0755, group '65534')"},
      {{}, "shared/d/sub/subsub", "shared/d", "would create directory 'elsewhere' (mode 0755)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.operand);
    reset("shared/d", 65534);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {row.operand, "elsewhere"});
    // The real run then makes "elsewhere" and changes nothing else: not the
    // private directory, not the link.
    check_failure(args, "plaze: not following symbolic link '" + row.named + refused, {},
                  std::vector<std::string>{row.elsewhere});
  }

  // A dangling link of theirs, and root's link whose text meets one of theirs.
  reset();
  link_as("nowhere", "shared/dangling", 65534);
  check_failure({"-d", "shared/dangling"},
                "plaze: not following symbolic link 'shared/dangling" + refused, {},
                std::vector<std::string>{});
  link_as("../private", "shared/e", 65534);
  link_as("../shared/e", "rootonly/d", 0);
  check_failure({"-d", "rootonly/d", "rootonly/d/x"},
                "plaze: not following symbolic link 'rootonly/d" + refused +
                    "plaze: not following symbolic link 'rootonly/d" + refused,
                {}, std::vector<std::string>{});
}

// One of root's links in a shared directory, and any link in a directory that
// only root can write, is followed: the lines name what was given, and the
// real run acts on where the link leads.
TEST_F(DryRunSharedDirs, LinksThatAreFollowed) {
  struct Row {
    std::string link;
    uid_t owner;
    std::vector<std::string> operands;
    std::vector<std::string> lines;
  } rows[] = {
      {"pub/d", 0, {"pub/d"}, {"would change directory 'pub/d' (mode 0750)"}},
      {"rootonly/d", 0, {"rootonly/d"}, {"would change directory 'rootonly/d' (mode 0750)"}},
      {"rootonly/d", 65534, {"rootonly/d"}, {"would change directory 'rootonly/d' (mode 0750)"}},
      {"pub/d", 0, {"pub/d/sub"}, {"would create directory 'pub/d/sub' (mode 0750)"}},
      // What the first operand would make through the link, the others find
      // by either name.
      {"rootonly/d",
       65534,
       {"rootonly/d/sub", "rootonly/d/sub/", "private/sub", "private"},
       {"would create directory 'rootonly/d/sub' (mode 0750)",
        "would leave directory 'rootonly/d/sub/' unchanged",
        "would leave directory 'private/sub' unchanged",
        "would change directory 'private' (mode 0750)"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.link + " of " + std::to_string(row.owner));
    reset(row.link, row.owner);
    std::vector<std::string> args = {"-d", "-m", "0750"};
    args.insert(args.end(), row.operands.begin(), row.operands.end());
    check(args, row.lines, {}, {{row.link, "private"}});
    EXPECT_EQ(th::type_of(path(row.link)), (mode_t)S_IFLNK);
  }
}

// Another user's directory in a shared directory keeps its owner and group;
// its mode alone may change (its owner could change that too), and a
// directory of root's there is root's to give.
TEST_F(DryRunSharedDirs, ExistingDirectoryIsNotGivenAway) {
  const std::string refused =
      "plaze: not changing the owner of directory 'shared/d': another user owns it in a shared "
      "directory\n";
  struct Row {
    std::vector<std::string> options;
    uid_t owner;       // of shared/d
    std::string line;  // empty: refused
  } rows[] = {
      {{"-o", "0", "-g", "0", "-m", "2755"}, 65534, ""},
      {{"-g", "0"}, 65534, ""},
      {{"-o", "65534", "-g", "65534", "-m", "0750"},
       65534,
       "would change directory 'shared/d' (mode 0750, owner '65534', group '65534')"},
      {{"-m", "0700"}, 65534, "would change directory 'shared/d' (mode 0700)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options) + " on " + std::to_string(row.owner) + "'s");
    reset();
    th::make_dirs(path("shared/d"), 0755);
    ASSERT_EQ(chown(path("shared/d").c_str(), row.owner, row.owner), 0);
    std::vector<std::string> args = {"-d"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("shared/d");
    if (row.line.empty())
      check_failure(args, refused, {}, std::vector<std::string>{});
    else
      check(args, {row.line});
  }

  // Root's directory in the attacker's directory may have been renamed there
  // from elsewhere in it: it is not changed at all.
  reset();
  th::make_dirs(path("shared/d"), 0755);
  check_failure({"-d", "-o", "65534", "-m", "0750", "shared/d"},
                "plaze: not changing the mode or owner of directory 'shared/d': other users may "
                "rename entries of the shared directory that holds it\n",
                {}, std::vector<std::string>{});

  // A directory becomes shared when an earlier operand gives it to another
  // user: what is in it is then not given away either.
  reset();
  th::make_dirs(path("top/sub"), 0755);
  ASSERT_EQ(chown(path("top/sub").c_str(), 65534, 65534), 0);
  check_failure({"-d", "-o", "65534", "-g", "0", "top", "top/sub"},
                "plaze: not changing the owner of directory 'top/sub': another user owns it in a "
                "shared directory\n",
                {},
                std::vector<std::string>{"would change directory 'top' (mode 0755, owner "
                                         "'65534', group '0')"});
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
      // The directory that would hold a new one is not ours to write.
      {{"-d", "../new"}, "plaze: cannot create directory '../new': Permission denied\n"},
      {{"-d", "../new/sub", "ok"}, "plaze: cannot create directory '../new': Permission denied\n"},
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

// ---------------------------------------------------------------------------
// The dry run against the real run over a generated matrix: every form, the
// backup kinds, compare mode with the same and with different contents,
// stripping, owner and group, modes with set-ID bits, and a destination that
// is missing, there, in a directory the user may not write, or on a
// read-only file system; run as root and as uid 65534.  For each case the
// dry run changes nothing, its lines are what the real run then does (and
// nothing else), and its messages and status are the real run's.

namespace {

// Where the destination is to go: nothing there, a file there, a file in a
// directory we may not write, on a read-only file system; a directory, a
// symbolic link to another file, or another name of the source in its place.
enum class Dest { kMissing, kExisting, kUnwritable, kReadOnly, kDirectory, kSymlink, kSameFile };

struct MatrixCase {
  // "ToName" (one file to one name), "IntoDir" (into the directory named
  // last), "IntoTarget" (-t), "WithParents" (-D), "NewParents" (-D with
  // every leading directory still to be made), "Dirs" (-d)
  std::string form;
  Dest dest;
  std::vector<std::string> opts;
  bool same = false;  // the destination already is what the copy makes
  bool nobody = false;
};

std::string case_name(const MatrixCase &c) {
  static const char *const dests[] = {"Missing",   "Existing", "Unwritable", "ReadOnly",
                                      "Directory", "Symlink",  "SameFile"};
  std::string n = c.form + "_" + dests[static_cast<int>(c.dest)] + "_";
  for (const std::string &o : c.opts)
    for (char ch : o) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  if (c.opts.empty()) n += "plain";
  if (c.same) n += "_same";
  n += c.nobody ? "_nobody" : "_root";
  return n;
}

std::vector<MatrixCase> matrix_cases() {
  const std::vector<std::vector<std::string>> file_opts = {
      {},
      {"-b"},
      {"--backup=numbered"},
      {"-S", ".bak"},
      {"-C"},
      {"-s", "--strip-program=STRIP"},
      {"-b", "-s", "--strip-program=STRIP"},
      {"-o", "nobody", "-g", "nogroup"},
      {"-g", "0"},
      {"-m", "4755"},
      {"-m", "2750", "-b"},
      {"-p", "-m", "644"},
  };
  const std::vector<std::vector<std::string>> dir_opts = {
      {}, {"-m", "700"}, {"-m", "2755"}, {"-o", "nobody"}, {"-g", "0"},
  };
  std::vector<MatrixCase> cases;
  for (bool nobody : {false, true})
    for (Dest dest : {Dest::kMissing, Dest::kExisting, Dest::kUnwritable, Dest::kReadOnly,
                      Dest::kDirectory, Dest::kSymlink, Dest::kSameFile}) {
      for (const char *form : {"ToName", "IntoDir", "IntoTarget", "WithParents"})
        for (const auto &opts : file_opts) {
          cases.push_back({form, dest, opts, false, nobody});
          if (opts.size() == 1 && opts[0] == "-C" &&
              (dest == Dest::kExisting || dest == Dest::kUnwritable || dest == Dest::kReadOnly))
            cases.push_back({form, dest, opts, true, nobody});
        }
      for (const auto &opts : dir_opts) cases.push_back({"Dirs", dest, opts, false, nobody});
    }
  // Leading directories to be made in a directory that refuses them.
  for (bool nobody : {false, true})
    for (Dest dest : {Dest::kUnwritable, Dest::kReadOnly})
      for (const auto &opts : std::vector<std::vector<std::string>>{
               {}, {"-m", "2750", "-b"}, {"-o", "nobody", "-g", "nogroup"}})
        cases.push_back({"NewParents", dest, opts, false, nobody});
  return cases;
}

// The lines -v gives for what the dry run's LINES say, in a tree that was
// BEFORE: a copy ("removed" first when it replaces a file without a backup,
// the backup at its end), a destination left alone, a directory made.
std::string verbose_lines(const std::vector<std::string> &lines, const Tree &before) {
  std::string out, backup;
  std::set<std::string> made;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, kBackupLine)) {
      backup = m[2];
    } else if (std::regex_match(line, m, kCopyLine)) {
      std::string dest = m[2];
      bool there = before.count(strip_slashes(dest)) || made.count(dest);
      if (there && backup.empty()) out += "removed '" + dest + "'\n";
      out += "'" + std::string(m[1]) + "' -> '" + dest + "'";
      if (!backup.empty()) out += " (backup: '" + backup + "')";
      out += "\n";
      backup.clear();
      made.insert(dest);
    } else if (std::regex_match(line, m, kUnchangedLine)) {
      if (!m[1].matched) out += "left '" + std::string(m[2]) + "' unchanged\n";
    } else if (std::regex_match(line, m, kDirLine)) {
      if (m[1] == "create") out += "plaze: creating directory '" + std::string(m[2]) + "'\n";
    }
  }
  return out;
}

class DryRunMatrix : public DryRunTest, public testing::WithParamInterface<MatrixCase> {
 protected:
  // The tree of the case: sources a and c, the directory d that holds (or is
  // to hold) the destinations, in the state the case asks for.
  void lay_out(const MatrixCase &c) {
    const std::string dest_dir = c.form == "WithParents" ? "d/p" : "d";
    // The fixture's own destination does not belong to the matrix.
    ASSERT_EQ(unlink(path("d/a").c_str()), 0);
    if (c.dest == Dest::kReadOnly) {
      if (!th::mount_tmpfs(path("d"), "1M")) GTEST_SKIP() << "cannot mount a tmpfs";
    } else {
      th::make_dirs(path("d"));
    }
    // The destination a copy of a makes (f for one name, a in a directory).
    if (c.dest != Dest::kMissing && c.form != "NewParents") {
      const std::string contents = c.same ? "contents of a\n" : "old\n";
      mode_t m = c.same ? 0755 : 0644;
      const std::string up = c.form == "WithParents" ? "../../" : "../";
      if (c.form == "Dirs") {
        if (c.dest == Dest::kDirectory)
          th::write_file(path("d/x"), "a file\n");
        else if (c.dest == Dest::kSymlink)
          ASSERT_EQ(symlink("../x", path("d/x").c_str()), 0);
        else
          th::make_dirs(path("d/x"));
      } else {
        th::make_dirs(path(dest_dir));
        for (const char *name : {"/a", "/f"}) {
          std::string dest = path(dest_dir + name);
          if (c.dest == Dest::kDirectory) {
            th::make_dirs(dest);
          } else if (c.dest == Dest::kSymlink) {
            ASSERT_EQ(symlink((up + "x/a").c_str(), dest.c_str()), 0);
          } else if (c.dest == Dest::kSameFile) {
            ASSERT_EQ(link(path("a").c_str(), dest.c_str()), 0);
          } else {
            th::write_file(dest, contents, m);
          }
        }
      }
    }
    th::write_file(path("d/a.~1~"), "an older backup\n", 0644);
    th::make_dirs(path("x"));
    th::write_file(path("x/a"), "contents of x/a\n", 0644);
    if (c.nobody) th::chown_tree(root);
    if (c.dest == Dest::kUnwritable) {
      ASSERT_EQ(chmod(path(th::exists(path(dest_dir)) ? dest_dir : "d").c_str(), 0555), 0);
      if (c.form == "Dirs") {
        ASSERT_EQ(chmod(path("d").c_str(), 0555), 0);
      }
    }
    if (c.dest == Dest::kReadOnly) {
      ASSERT_EQ(mount(nullptr, path("d").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << strerror(errno);
    }
  }

  std::vector<std::string> args_of(const MatrixCase &c) const {
    std::vector<std::string> args = c.opts;
    if (c.form == "ToName") {
      args.insert(args.end(), {"a", "d/f"});
    } else if (c.form == "WithParents") {
      args.insert(args.end(), {"-D", "a", "d/p/q/f"});
      // With an existing destination the leading directories are there.
      if (c.dest != Dest::kMissing) args.back() = "d/p/f";
    } else if (c.form == "NewParents") {
      args.insert(args.end(), {"-D", "a", "d/p/q/f"});
    } else if (c.form == "IntoDir") {
      // x/a comes to the name that a has just taken.
      args.insert(args.end(), {"a", "c", "x/a", "d"});
    } else if (c.form == "IntoTarget") {
      args.insert(args.end(), {"-t", "d", "a", "c"});
    } else {
      args.insert(args.end(), {"-d", "d/x", "d/new/sub"});
    }
    return expand(args);
  }
};

TEST_P(DryRunMatrix, DryRunSaysWhatTheRealRunDoes) {
  const MatrixCase &c = GetParam();
  if (!th::is_root()) GTEST_SKIP() << "needs to run as root (to mount, and to drop to 65534)";
  lay_out(c);
  if (IsSkipped()) return;
  th::RunOptions opts = c.nobody ? unprivileged_in() : th::RunOptions{};
  std::vector<std::string> args = args_of(c);
  std::vector<std::string> dry = args;
  dry.insert(dry.begin(), "-n");

  Tree before = snapshot(root);
  th::RunResult r = run(dry, opts);
  EXPECT_EQ(describe(snapshot(root)), describe(before)) << "the dry run changed the tree";
  // The real run with -v: its lines tell what it did, as the dry run's do.
  std::vector<std::string> verbose = args;
  verbose.insert(verbose.begin(), "-v");
  th::RunResult real = run(verbose, opts);
  Tree after = snapshot(root);

  EXPECT_EQ(r.status, real.status) << "dry run: " << r.err << "real run: " << real.err;
  EXPECT_EQ(r.err, real.err) << "the dry run's messages differ from the real run's";
  // A directory named through a link is changed where the link leads.
  Through through;
  if (c.form == "Dirs" && c.dest == Dest::kSymlink) through["d/x"] = "x";
  expect_done_as_said(before, after, th::lines_of(r.out), through);
  EXPECT_EQ(real.out, verbose_lines(th::lines_of(r.out), before)) << "-v and the dry run disagree";
  if (testing::Test::HasFailure())
    ADD_FAILURE() << "dry run said:\n" << r.out << "real run said:\n" << real.out << real.err;
  if (c.dest == Dest::kReadOnly) th::unmount(path("d"));
}

INSTANTIATE_TEST_SUITE_P(Generated, DryRunMatrix, testing::ValuesIn(matrix_cases()),
                         [](const testing::TestParamInfo<MatrixCase> &param) {
                           return case_name(param.param);
                         });

}  // namespace
