// The bash completion, sourced into a plain bash and asked for completions
// the way bash asks: COMP_WORDS and COMP_CWORD set, then the function run.
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"

namespace {

const std::string kScript = std::string(PLAZE_SOURCE_DIR) + "/completion/plaze.bash";

// Prints one candidate per line for the command line `words` (the last one
// being the word under the cursor).
const char kDriver[] =
    "source \"$1\" || exit 2\n"
    "shift\n"
    "COMP_WORDS=(\"$@\")\n"
    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
    "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
    "COMP_POINT=${#COMP_LINE}\n"
    "_plaze || exit 3\n"
    "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n";

class CompletionTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    if (!th::have_program("bash")) GTEST_SKIP() << "bash is not installed";
    th::write_file(path("a.txt"), "");
    th::write_file(path("with space"), "");
    th::write_file(path("--bad"), "");
    th::make_dirs(path("sub"));
    th::make_dirs(path("other dir"));
    th::make_dirs(path("bin"));
    th::write_file(path("bin/zzplaze-strip"), "#!/bin/sh\n", 0755);
  }

  // The sorted candidates for `words`.
  std::vector<std::string> complete(const std::vector<std::string> &words) {
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", kDriver, "bash", kScript};
    args.insert(args.end(), words.begin(), words.end());
    th::RunOptions opts;
    opts.cwd = root;
    opts.env.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
    th::RunResult r = th::run_tool("bash", args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> out = th::lines_of(r.out);
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Words = std::vector<std::string>;

Words sorted(Words w) {
  std::sort(w.begin(), w.end());
  return w;
}

Words with_prefix(const std::set<std::string> &names, const std::string &prefix,
                  const std::string &head = "") {
  Words out;
  for (const std::string &n : names)
    if (n.rfind(prefix, 0) == 0) out.push_back(head + n);
  return sorted(out);
}

std::set<std::string> user_names() {
  std::set<std::string> names;
  setpwent();
  while (struct passwd *pw = getpwent()) names.insert(pw->pw_name);
  endpwent();
  return names;
}

std::set<std::string> group_names() {
  std::set<std::string> names;
  setgrent();
  while (struct group *gr = getgrent()) names.insert(gr->gr_name);
  endgrent();
  return names;
}

TEST_F(CompletionTest, OptionsAndOptionArguments) {
  const Words backup_words = {"existing", "never", "nil", "none", "numbered", "off", "simple", "t"};
  struct Row {
    Words words;
    Words expected;
  };
  const Row rows[] = {
      // Long options; those that need a value are offered with their "=".
      {{"plaze", "--ba"}, {"--backup", "--backup="}},
      {{"plaze", "--com"}, {"--compare"}},
      {{"plaze", "--mo"}, {"--mode="}},
      {{"plaze", "--pre"}, {"--preserve-context", "--preserve-timestamps"}},
      {{"plaze", "--strip"}, {"--strip", "--strip-program="}},
      {{"plaze", "--dr"}, {"--dry-run"}},
      {{"plaze", "--s"}, {"--strip", "--strip-program=", "--suffix=", "--sync"}},
      {{"plaze", "--x"}, {}},
      {{"plaze", "-"},
       {"--", "-C", "-D", "-S", "-T", "-Z", "-b", "-c", "-d", "-g", "-m", "-n", "-o", "-p", "-s",
        "-t", "-v"}},
      // --backup=CONTROL, as bash splits it at "=" and as one word.
      {{"plaze", "--backup", "=", ""}, backup_words},
      {{"plaze", "--backup", "=", "n"}, {"never", "nil", "none", "numbered"}},
      {{"plaze", "--back", "=", "nu"}, {"numbered"}},
      {{"plaze", "--backup=ex"}, {"--backup=existing"}},
      {{"plaze", "--backup", "="}, backup_words},
      // --backup takes its value only after "=": a separate word is a file.
      {{"plaze", "--backup", "a."}, {"a.txt"}},
      // Modes, suffixes and contexts are free text.
      {{"plaze", "-m", ""}, {}},
      {{"plaze", "--mode", "="}, {}},
      {{
           "plaze",
           "--mode",
           "",
       },
       {}},
      {{"plaze", "-S", ""}, {}},
      {{"plaze", "-vm", ""}, {}},
      {{"plaze", "-nt", "s"}, {"sub"}},
      {{"plaze", "--context", "=", ""}, {}},
      // The strip program is a command.
      {{"plaze", "--strip-program", "=", "zzplaze"}, {"zzplaze-strip"}},
      {{"plaze", "--strip-program=zzpl"}, {"--strip-program=zzplaze-strip"}},
      {{"plaze", "--strip-prog", "zzpl"}, {"zzplaze-strip"}},
      // Directories for -t, files elsewhere.
      {{"plaze", "-t", ""}, {"bin", "other dir", "sub"}},
      {{"plaze", "--target-directory", "=", "o"}, {"other dir"}},
      {{"plaze", "-Dt", "s"}, {"sub"}},
      {{"plaze", ""}, {"--bad", "a.txt", "bin", "other dir", "sub", "with space"}},
      {{"plaze", "-v", "w"}, {"with space"}},
      {{"plaze", "-m", "644", "a"}, {"a.txt"}},
      // After "--" everything is an operand, even a word starting with "-".
      {{"plaze", "--", "--b"}, {"--bad"}},
      {{"plaze", "-v", "--", "-"}, {"--bad"}},
  };
  for (const Row &row : rows) {
    std::string line;
    for (const std::string &w : row.words) line += "[" + w + "]";
    EXPECT_EQ(complete(row.words), sorted(row.expected)) << line;
  }
}

TEST_F(CompletionTest, OwnerAndGroupNames) {
  std::set<std::string> users = user_names(), groups = group_names();
  ASSERT_EQ(users.count("root"), 1u);
  ASSERT_EQ(groups.count("root"), 1u);
  // The sets differ on any usual system (daemon groups without users).
  struct Row {
    Words words;
    Words expected;
  };
  const Row rows[] = {
      {{"plaze", "-o", ""}, with_prefix(users, "")},
      {{"plaze", "-o", "ro"}, with_prefix(users, "ro")},
      {{"plaze", "--owner", "=", "r"}, with_prefix(users, "r")},
      {{"plaze", "--own", ""}, with_prefix(users, "")},
      {{"plaze", "--owner=ro"}, with_prefix(users, "ro", "--owner=")},
      {{"plaze", "-g", ""}, with_prefix(groups, "")},
      {{"plaze", "-vg", "ro"}, with_prefix(groups, "ro")},
      {{"plaze", "--group", "=", ""}, with_prefix(groups, "")},
      {{"plaze", "--group=r"}, with_prefix(groups, "r", "--group=")},
  };
  for (const Row &row : rows)
    EXPECT_EQ(complete(row.words), row.expected) << row.words[1] << " " << row.words.back();
}

// Sourcing the file registers the function for the command.
TEST_F(CompletionTest, RegistersForPlaze) {
  th::RunResult r = th::run_tool("bash", {"--norc", "--noprofile", "-c",
                                          "source \"$1\" && complete -p plaze", "bash", kScript});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "complete -F _plaze plaze\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
