// The helpers of the engine's other modes: reading a directory at once,
// reading a link, reading an answer, and the overwrite question.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "areadlink.h"
#include "copy-modes.h"
#include "copy.h"
#include "harness.h"
#include "modes2_support.h"
#include "savedir.h"
#include "yesno.h"

namespace {

// Calls the helpers directly instead of through a whole copy. savedir and areadlink_with_size run
// in the test process and hand back memory that the tests free. yesno, writable_destination,
// overwrite_prompt and abandon_move run in a child with its own standard input and, where
// permissions matter, another user; a yes-or-no result comes back as exit status 1 or 0, and
// questions as captured standard error. PromptUnit builds its files as root, hands them over, and
// on_file gives each check the file's name and lstat result.
class CopyModesUnit : public th::TempDir {};

// Split a savedir block into its names; also checks the block's end.
std::vector<std::string> names_of(const char *block, size_t *total = nullptr) {
  std::vector<std::string> names;
  const char *p = block;
  // The block is a run of NUL-ended names closed by an empty name, and only that empty name stops
  // the loop.
  for (; *p; p += strlen(p) + 1) names.emplace_back(p);
  // Adds one for the closing NUL: a block holding "a" and "bb" is 2 + 3 + 1 = 6 bytes.
  if (total) *total = static_cast<size_t>(p - block) + 1;
  return names;
}

TEST_F(CopyModesUnit, SavedirListsEveryNameButDotAndDotDot) {
  th::make_dirs(path("d/sub"));
  // "..x" and "..." start like the two skipped entries, so a filter that compared only the first
  // characters would lose them.
  for (const char *n : {"a", "bb", ".hidden", "..x", "..."}) th::write_file(path("d/") + n, "");
  ASSERT_EQ(symlink("nowhere", path("d/link").c_str()), 0);

  char *block = savedir(path("d").c_str());
  ASSERT_NE(block, nullptr);
  size_t total;
  std::vector<std::string> names = names_of(block, &total);
  free(block);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"...", "..x", ".hidden", "a", "bb", "link", "sub"}));
  // Seven names with their NULs, then the empty name.
  EXPECT_EQ(total, 4u + 4 + 8 + 2 + 3 + 5 + 4 + 1);
}

TEST_F(CopyModesUnit, SavedirOfEmptyDirectoryIsTheEmptyName) {
  th::make_dirs(path("empty"));
  char *block = savedir(path("empty").c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], '\0');
  free(block);
}

TEST_F(CopyModesUnit, SavedirGrowsForManyLongNames) {
  th::make_dirs(path("big"));
  std::vector<std::string> expected;
  for (int i = 0; i < 300; i++) {
    // Names are 201 to 203 characters long, so the block needs 10 * 202 + 90 * 203 + 200 * 204 + 1
    // = 61091 bytes with the NULs.
    std::string n = std::to_string(i) + std::string(200, 'n');
    th::write_file(path("big/") + n, "");
    expected.push_back(n);
  }
  char *block = savedir(path("big").c_str());
  ASSERT_NE(block, nullptr);
  std::vector<std::string> names = names_of(block);
  free(block);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(CopyModesUnit, SavedirFailsWithErrno) {
  th::write_file(path("file"), "x");
  struct Row {
    std::string dir;
    int err;
  } rows[] = {{path("missing"), ENOENT}, {path("file"), ENOTDIR}};
  for (const Row &r : rows) {
    // Cleared so that a value left by an earlier call cannot pass the check.
    errno = 0;
    EXPECT_EQ(savedir(r.dir.c_str()), nullptr) << r.dir;
    EXPECT_EQ(errno, r.err) << r.dir;
  }
}

TEST_F(CopyModesUnit, AreadlinkReadsWholeTextWhateverTheHint) {
  const size_t lengths[] = {1, 100, 1024, 1025, 1026, 4000};
  for (size_t len : lengths) {
    std::string text(len, 'x');
    // Marked ends reveal a text that is cut short or shifted; with length 1 the second assignment
    // wins and the text is "z".
    text[0] = 'a';
    text[len - 1] = 'z';
    std::string link = path(std::string("l").append(std::to_string(len)));
    ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
    // readlink neither adds a NUL nor reports truncation, so a hint one short of the length, or
    // equal to it, is where a helper could return a cut or unterminated text.
    const size_t hints[] = {0, len - 1, len, len + 1, 1025, 5000, size_t(1) << 20};
    for (size_t hint : hints) {
      char *got = areadlink_with_size(link.c_str(), hint);
      ASSERT_NE(got, nullptr) << "length " << len << " hint " << hint;
      EXPECT_EQ(std::string(got), text) << "length " << len << " hint " << hint;
      free(got);
    }
  }
}

TEST_F(CopyModesUnit, AreadlinkFailsWithErrno) {
  th::write_file(path("plain"), "x");
  // EINVAL is what readlink gives for a file that is not a symbolic link.
  struct Row {
    std::string name;
    int err;
  } rows[] = {{path("missing"), ENOENT}, {path("plain"), EINVAL}, {path("plain/x"), ENOTDIR}};
  for (const Row &r : rows) {
    errno = 0;
    EXPECT_EQ(areadlink_with_size(r.name.c_str(), 10), nullptr) << r.name;
    EXPECT_EQ(errno, r.err) << r.name;
  }
}

TEST(YesnoTest, OneLineMatchedByTheLocaleYesExpression) {
  // The start of the line decides: "yeah, sure" is yes and " y" is no.
  struct Row {
    std::string input;
    bool yes;
    std::string left;  // what stays unread on standard input
  } rows[] = {
      {"y\n", true, ""},
      {"Y\n", true, ""},
      {"yes\n", true, ""},
      {"yeah, sure\n", true, ""},
      {"n\n", false, ""},
      {"no\n", false, ""},
      {"\n", false, ""},
      {"", false, ""},
      {" y\n", false, ""},
      // The last character is dropped even when it is not a newline.
      {"y", false, ""},
      {"yy", true, ""},
      {"n\ny\n", false, "y\n"},
      {"y\nrest", true, "rest"},
  };
  for (const Row &r : rows) {
    th::RunResult run = th::run_in_child(
        [] {
          // Reading on through the same stdio stream shows what yesno left: for "n\ny\n" only the
          // first line may be gone, so the child prints "y\n".
          bool yes = yesno();
          int c;
          while ((c = getchar()) != EOF) putchar(c);
          return yes ? 1 : 0;
        },
        {.stdin_data = r.input});
    EXPECT_EQ(run.status, r.yes ? 1 : 0) << "input '" << r.input << "'";
    EXPECT_EQ(run.out, r.left) << "input '" << r.input << "'";
  }
}

// The overwrite question and the decision of a move, seen by an
// unprivileged process (root may write anything and is never asked about
// permissions).
class PromptUnit : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    if (!th::is_root()) GTEST_SKIP() << "needs root to set up the unprivileged child";
    th::write_file(path("rw"), "rw", 0644);
    th::write_file(path("ro"), "ro", 0444);
    th::write_file(path("suid"), "s", 04555);
    ASSERT_EQ(symlink("ro", path("link").c_str()), 0);
    th::write_file(path("rootfile"), "r", 0644);
    th::chown_tree(root);
    // chown_tree gave this file away with the rest; back with root, mode 0644 lets the
    // unprivileged child read but not write it.
    ASSERT_EQ(lchown(path("rootfile").c_str(), 0, 0), 0);
    // A change of owner drops the set-user-ID bit; put it back.
    ASSERT_EQ(chmod(path("suid").c_str(), 04555), 0);
  }
  // Runs CHECK on NAME and its lstat in a child in the tree (as uid/gid 65534
  // when UNPRIVILEGED, answers on standard input); status 2: lstat failed.
  th::RunResult on_file(const std::string &name, bool unprivileged,
                        const std::function<int(const char *, const struct stat &)> &check,
                        std::optional<std::string> answer = {}) {
    return th::run_in_child(
        [&] {
          struct stat st;
          // lstat does not follow a symbolic link, so for "link" the checks see the link's own
          // mode and not the 0444 of its target ro.
          if (lstat(name.c_str(), &st) != 0) return 2;
          return check(name.c_str(), st);
        },
        {.stdin_data = answer, .cwd = root, .unprivileged = unprivileged});
  }
};

TEST_F(PromptUnit, WritableDestination) {
  // The same read-only file is unwritable to its unprivileged owner but writable to root, so the
  // expectation depends on the child's user as well as on the mode.
  struct Row {
    const char *name;
    bool unprivileged;
    bool writable;
  } rows[] = {
      {"rw", true, true},        {"ro", true, false},       {"suid", true, false},
      {"link", true, true},      {"rootfile", true, false}, {"ro", false, true},
      {"rootfile", false, true},
  };
  for (const Row &r : rows) {
    th::RunResult run =
        on_file(r.name, r.unprivileged, [](const char *name, const struct stat &st) {
          return writable_destination(name, st.st_mode) ? 1 : 0;
        });
    EXPECT_EQ(run.status, r.writable ? 1 : 0) << r.name << (r.unprivileged ? " unprivileged" : "");
  }
}

TEST_F(PromptUnit, OverwritePromptNamesOverriddenMode) {
  // A mode is named only when the process cannot write the file, so root gets the short question
  // for ro. The set-user-ID bit shows as the leading 4 and as s in the owner's execute place.
  struct Row {
    const char *name;
    bool unprivileged;
    std::string question;
  } rows[] = {
      {"rw", true, "plaze: overwrite 'rw'? "},
      {"ro", true, "plaze: try to overwrite 'ro', overriding mode 0444 (r--r--r--)? "},
      {"suid", true, "plaze: try to overwrite 'suid', overriding mode 4555 (r-sr-xr-x)? "},
      {"link", true, "plaze: overwrite 'link'? "},
      {"ro", false, "plaze: overwrite 'ro'? "},
  };
  for (const Row &r : rows) {
    th::RunResult run =
        on_file(r.name, r.unprivileged, [](const char *name, const struct stat &st) {
          overwrite_prompt(name, &st);
          return 0;
        });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, r.question) << r.name;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(PromptUnit, AbandonMoveAsksOnlyWhenItShould) {
  // A yes to the question lets the move go on, so abandon is the reverse of the answer; end of
  // input abandons. With I_UNSPECIFIED a question needs both a terminal and an unwritable
  // destination, and where either is lacking the move proceeds although the answer is n.
  struct Row {
    Interactive interactive;
    bool stdin_tty;
    const char *dst;
    const char *answer;
    bool abandon;
    std::string question;
  } rows[] = {
      {I_ALWAYS_NO, true, "ro", "y\n", true, ""},
      {I_ALWAYS_YES, true, "ro", "n\n", false, ""},
      {I_ASK_USER, false, "rw", "y\n", false, "plaze: overwrite 'rw'? "},
      {I_ASK_USER, false, "rw", "n\n", true, "plaze: overwrite 'rw'? "},
      {I_ASK_USER, false, "rw", "", true, "plaze: overwrite 'rw'? "},
      {I_UNSPECIFIED, false, "ro", "n\n", false, ""},
      {I_UNSPECIFIED, true, "rw", "n\n", false, ""},
      {I_UNSPECIFIED, true, "link", "n\n", false, ""},
      {I_UNSPECIFIED, true, "ro", "n\n", true,
       "plaze: try to overwrite 'ro', overriding mode 0444 (r--r--r--)? "},
      {I_UNSPECIFIED, true, "ro", "yes\n", false,
       "plaze: try to overwrite 'ro', overriding mode 0444 (r--r--r--)? "},
  };
  for (const Row &r : rows) {
    cp_options x = engine_test::move_options();
    x.interactive = r.interactive;
    x.stdin_tty = r.stdin_tty;
    th::RunResult run = on_file(
        r.dst, true,
        [&](const char *dst, const struct stat &st) { return abandon_move(&x, dst, &st) ? 1 : 0; },
        r.answer);
    std::string what = std::string(r.dst) + " interactive " + std::to_string(r.interactive) +
                       (r.stdin_tty ? " tty" : "");
    // A failed lstat gives status 2, which matches neither expectation.
    EXPECT_EQ(run.status, r.abandon ? 1 : 0) << what;
    EXPECT_EQ(run.err, r.question) << what;
  }
}

}  // namespace
