// The command line: every check with its exact message, hint and status, the
// order of the checks, the option parser, warnings, help and version output.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "config.h"
#include "harness.h"

namespace {

const std::string kHint = "Try 'plaze --help' for more information.\n";

const std::string kBackupWords =
    "Valid arguments are:\n"
    "  - 'none', 'off'\n"
    "  - 'simple', 'never'\n"
    "  - 'existing', 'nil'\n"
    "  - 'numbered', 't'\n";

// The licence lines name libacl when the build linked it into the program.
const std::string kAclNote =
    PLAZE_ACL_LINKED_IN
        ? "This program contains libacl, under the GNU Lesser General Public License,\n"
          "version 2.1 or later.  Its terms, and how to relink the program with another\n"
          "libacl, are in " PLAZE_NOTICE_FILE ".\n\n"
        : "";
const std::string kVersion =
    "plaze (Yelt quorvane) 1.0.0\n"
    "Copyright (C) 2026 The plaze developers\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "Permission is granted to use, copy, modify and distribute this software\n"
    "under the terms of that licence.\n"
    "It is provided \"as is\", without warranty of any kind.\n"
    "\n" +
    kAclNote + "Written by The plaze developers.\n";

// Everything about the tree that a run could change.
struct Entry {
  mode_t mode;
  off_t size;
  long long mtime_ns;
  ino_t ino;
  uid_t uid;
  bool operator==(const Entry &) const = default;
};
using Snapshot = std::map<std::string, Entry>;

struct Fatal {
  std::vector<std::string> args;
  std::string err;
  std::vector<std::string> env = {};
};

class OptionsTest : public th::CliTest {
 protected:
  void SetUp() override {
    th::CliTest::SetUp();
    th::write_file(path("a"), "source a\n", 0644);
    th::write_file(path("f"), "plain file\n", 0644);
    th::make_dirs(path("d"));
  }

  Snapshot snapshot() {
    Snapshot s;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
      struct stat st = th::lstat_of(e.path().string());
      s[e.path().string()] = {st.st_mode, st.st_size,
                              st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, st.st_ino,
                              st.st_uid};
    }
    return s;
  }

  void expect_all_fatal(std::span<const Fatal> rows);
};

// Each row must end with status 1, print nothing on standard output, print
// exactly ERR, and leave the tree as it was.
void expect_fatal(const Fatal &row, const th::RunResult &r, const Snapshot &before,
                  const Snapshot &after) {
  std::string args;
  for (const auto &a : row.args) args += " [" + a + "]";
  EXPECT_EQ(r.status, 1) << args;
  EXPECT_EQ(r.out, "") << args;
  EXPECT_EQ(r.err, row.err) << args;
  EXPECT_TRUE(before == after) << args << ": the tree changed";
}

// Run every row of ROWS (with its environment) and check it with expect_fatal.
void OptionsTest::expect_all_fatal(std::span<const Fatal> rows) {
  for (const Fatal &row : rows) {
    Snapshot before = snapshot();
    th::RunOptions opts;
    opts.env = row.env;
    th::RunResult r = run(row.args, opts);
    expect_fatal(row, r, before, snapshot());
  }
}

TEST_F(OptionsTest, OperandCountChecks) {
  const Fatal rows[] = {
      {{}, "plaze: missing file operand\n" + kHint},
      {{"-d"}, "plaze: missing file operand\n" + kHint},
      {{"-t", "d"}, "plaze: missing file operand\n" + kHint},
      {{"-v", "-m", "644"}, "plaze: missing file operand\n" + kHint},
      {{"a"}, "plaze: missing destination file operand after 'a'\n" + kHint},
      {{"-T", "a"}, "plaze: missing destination file operand after 'a'\n" + kHint},
      {{"-D", "a"}, "plaze: missing destination file operand after 'a'\n" + kHint},
      // -Z takes no argument: the next word is an operand.
      {{"-Z", "a"}, "plaze: missing destination file operand after 'a'\n" + kHint},
      // Everything after "--" is an operand, even what looks like an option.
      {{"--", "-v"}, "plaze: missing destination file operand after '-v'\n" + kHint},
      {{"-T", "a", "b", "c"}, "plaze: extra operand 'c'\n" + kHint},
      // -d does not lift the two-operand limit of -T.
      {{"-T", "-d", "x", "y", "z"}, "plaze: extra operand 'z'\n" + kHint},
      {{"-t", "d", "-T", "a"},
       "plaze: cannot combine --target-directory (-t) and --no-target-directory (-T)\n"},
      // The operand count is checked before the -t/-T conflict.
      {{"-t", "d", "-T"}, "plaze: missing file operand\n" + kHint},
  };
  expect_all_fatal(rows);
}

TEST_F(OptionsTest, TargetDirectoryOptionIsCheckedAtOnce) {
  std::string long_name(5000, 'n');
  const Fatal rows[] = {
      {{"-t", "d", "-t", "d", "a"}, "plaze: multiple target directories specified\n"},
      {{"-t", "d", "--target-directory=d", "a"}, "plaze: multiple target directories specified\n"},
      {{"-t", "f", "a"}, "plaze: target 'f' is not a directory\n"},
      {{"--target=f", "a"}, "plaze: target 'f' is not a directory\n"},
      {{"-t", "missing", "a"}, "plaze: failed to access 'missing': No such file or directory\n"},
      {{"-t", "", "a"}, "plaze: failed to access '': No such file or directory\n"},
      {{"-t", "f/", "a"}, "plaze: failed to access 'f/': Not a directory\n"},
      {{"-t", long_name, "a"}, "plaze: failed to access '" + long_name + "': File name too long\n"},
      // Later options are never read: no complaint about the unknown one, and
      // the -d conflict is not reached either.
      {{"-t", "f", "--bogus", "a"}, "plaze: target 'f' is not a directory\n"},
      {{"-d", "-t", "f", "x"}, "plaze: target 'f' is not a directory\n"},
  };
  expect_all_fatal(rows);
}

TEST_F(OptionsTest, ChecksAfterParsingInOrder) {
  const std::string strip_dir =
      "plaze: the strip option may not be used when creating directories\n";
  const std::string c_and_p =
      "plaze: options --compare (-C) and --preserve-timestamps are mutually exclusive\n";
  const std::string c_and_s = "plaze: options --compare (-C) and --strip are mutually exclusive\n";
  const std::string prog_warning =
      "plaze: WARNING: ignoring --strip-program option as -s option was not specified\n";
  const Fatal rows[] = {
      // -d with -s or -t is refused before everything else, operands included.
      {{"-d", "-s", "x"}, strip_dir},
      {{"-s", "-d"}, strip_dir},
      {{"-d", "-s", "-t", "d", "x"}, strip_dir},
      {{"-d", "-t", "d", "x"}, "plaze: target directory not allowed when creating directories\n"},
      {{"-d", "-t", "d", "--backup=bogus"},
       "plaze: target directory not allowed when creating directories\n"},
      // The backup method is chosen before the operands are counted.
      {{"--backup=bogus"},
       "plaze: invalid argument 'bogus' for 'backup type'\n" + kBackupWords + kHint},
      {{"--backup=n", "a", "b"},
       "plaze: ambiguous argument 'n' for 'backup type'\n" + kBackupWords + kHint},
      {{"-b", "a", "b"},
       "plaze: invalid argument 'bogus' for '$VERSION_CONTROL'\n" + kBackupWords + kHint,
       {"VERSION_CONTROL=bogus"}},
      // Last operand rule.
      {{"a", "b", "z"}, "plaze: target 'z' is not a directory\n"},
      {{"a", "b", "f"}, "plaze: target 'f' is not a directory\n"},
      {{"a", "nodir/"}, "plaze: target 'nodir/' is not a directory: No such file or directory\n"},
      {{"a", "f/"}, "plaze: failed to access 'f/': Not a directory\n"},
      {{"a", "b", "f/"}, "plaze: failed to access 'f/': Not a directory\n"},
      // The mode is compiled only after the operands were accepted.
      {{"-m", "bogus"}, "plaze: missing file operand\n" + kHint},
      {{"-m", "bogus", "a", "b", "z"}, "plaze: target 'z' is not a directory\n"},
      {{"-m", "bogus", "a", "b"}, "plaze: invalid mode 'bogus'\n"},
      {{"-m", "", "a", "b"}, "plaze: invalid mode ''\n"},
      {{"-m", "u=755", "a", "b"}, "plaze: invalid mode 'u=755'\n"},
      {{"-m", "7778", "a", "b"}, "plaze: invalid mode '7778'\n"},
      {{"--mode=10000", "a", "b"}, "plaze: invalid mode '10000'\n"},
      {{"-m", "bogus", "-C", "-p", "a", "b"}, "plaze: invalid mode 'bogus'\n"},
      // Compare mode conflicts, after the strip-program warning.
      {{"-C", "-p", "a", "b"}, c_and_p + kHint},
      {{"--compare", "--preserve-timestamps", "a", "b"}, c_and_p + kHint},
      {{"-C", "-s", "a", "b"}, c_and_s + kHint},
      {{"-C", "-s", "-p", "a", "b"}, c_and_p + kHint},
      {{"--strip-program=x", "-C", "-p", "a", "b"}, prog_warning + c_and_p + kHint},
      // Owner and group are resolved last, owner first.
      {{"-o", "x", "-g", "y", "-m", "bad", "a", "b"}, "plaze: invalid mode 'bad'\n"},
      {{"-C", "-p", "-o", "no-such-user-xyz", "a", "b"}, c_and_p + kHint},
      {{"-o", "no-such-user-xyz", "a", "b"}, "plaze: invalid user 'no-such-user-xyz'\n"},
      {{"-o", "no-such-user-xyz", "-g", "no-such-group-xyz", "a", "b"},
       "plaze: invalid user 'no-such-user-xyz'\n"},
      {{"--group=no-such-group-xyz", "a", "d"}, "plaze: invalid group 'no-such-group-xyz'\n"},
      {{"-d", "-g", "no-such-group-xyz", "newdir"}, "plaze: invalid group 'no-such-group-xyz'\n"},
  };
  expect_all_fatal(rows);
}

TEST_F(OptionsTest, EmptyHugeAndInvalidArguments) {
  const std::string huge_digits(100000, '7');
  const std::string huge_name(100000, 'u');
  const Fatal rows[] = {
      {{"-m", huge_digits, "a", "b"}, "plaze: invalid mode '" + huge_digits + "'\n"},
      {{"-o", "", "a", "b"}, "plaze: invalid user ''\n"},
      {{"-o", "-5", "a", "b"}, "plaze: invalid user '-5'\n"},
      {{"-o", "4294967296", "a", "b"}, "plaze: invalid user '4294967296'\n"},
      {{"-o", "4294967295", "a", "b"}, "plaze: invalid user '4294967295'\n"},
      {{"-o", "5k", "a", "b"}, "plaze: invalid user '5k'\n"},
      {{"-g", "1e3", "a", "b"}, "plaze: invalid group '1e3'\n"},
      {{"-o", huge_digits, "a", "b"}, "plaze: invalid user '" + huge_digits + "'\n"},
      {{"--owner=" + huge_name, "a", "b"}, "plaze: invalid user '" + huge_name + "'\n"},
      {{"-g", "", "a", "b"}, "plaze: invalid group ''\n"},
      {{"-g", "-1", "a", "b"}, "plaze: invalid group '-1'\n"},
      {{"-g", huge_digits, "a", "b"}, "plaze: invalid group '" + huge_digits + "'\n"},
      {{"--backup=" + huge_name, "a", "b"},
       "plaze: invalid argument '" + huge_name + "' for 'backup type'\n" + kBackupWords + kHint},
      {{"--backup=x", "a", "b"},
       "plaze: invalid argument 'x' for 'backup type'\n" + kBackupWords + kHint},
  };
  expect_all_fatal(rows);
}

// A backup suffix that would name the destination itself or a file in
// another directory is refused before anything is touched, whether it comes
// from -S or from the environment when backups are asked for.
TEST_F(OptionsTest, UnusableBackupSuffixes) {
  const Fatal rows[] = {
      {{"-S", "", "a", "f"}, "plaze: the backup suffix may not be empty\n"},
      {{"--suffix=", "-t", "d", "a"}, "plaze: the backup suffix may not be empty\n"},
      {{"-S", "/x", "a", "f"}, "plaze: the backup suffix '/x' may not contain '/'\n"},
      {{"-S", "../", "a", "d"}, "plaze: the backup suffix '../' may not contain '/'\n"},
      {{"-b", "a", "f"},
       "plaze: the backup suffix 'x/y' may not contain '/'\n",
       {"SIMPLE_BACKUP_SUFFIX=x/y"}},
      {{"-S", "", "a", "f"},
       "plaze: the backup suffix may not be empty\n",
       {"SIMPLE_BACKUP_SUFFIX=.old"}},
  };
  expect_all_fatal(rows);
}

TEST_F(OptionsTest, OptionParserDiagnostics) {
  const Fatal rows[] = {
      {{"--bogus"}, "plaze: unrecognized option '--bogus'\n" + kHint},
      {{"a", "b", "--bogus"}, "plaze: unrecognized option '--bogus'\n" + kHint},
      {{"-x", "a", "b"}, "plaze: invalid option -- 'x'\n" + kHint},
      {{"-m"}, "plaze: option requires an argument -- 'm'\n" + kHint},
      {{"a", "b", "-t"}, "plaze: option requires an argument -- 't'\n" + kHint},
      {{"--mode"}, "plaze: option '--mode' requires an argument\n" + kHint},
      {{"--strip-program"}, "plaze: option '--strip-program' requires an argument\n" + kHint},
      {{"--verbose=1", "a", "b"}, "plaze: option '--verbose' doesn't allow an argument\n" + kHint},
      {{"--preserve", "a", "b"},
       "plaze: option '--preserve' is ambiguous; possibilities: '--preserve-timestamps' "
       "'--preserve-context'\n" +
           kHint},
      {{"--ver"},
       "plaze: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" + kHint},
      {{"--st", "a", "b"},
       "plaze: option '--st' is ambiguous; possibilities: '--strip' '--strip-program'\n" + kHint},
      // -D and -c have no long form.
      {{"--D", "a", "b"}, "plaze: unrecognized option '--D'\n" + kHint},
  };
  expect_all_fatal(rows);
}

TEST_F(OptionsTest, SecurityContextOptionsWithoutTheFacility) {
  if (access("/sys/fs/selinux/enforce", F_OK) == 0)
    GTEST_SKIP() << "the security module is active here";
  const std::string ctx_warning =
      "plaze: warning: ignoring --context; it requires an SELinux-enabled kernel\n";
  const std::string preserve_warning =
      "plaze: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"-Z", "a", "b1"}, ""},
      {{"--context", "a", "b2"}, ""},
      {{"--context=system_u:object_r:bin_t:s0", "a", "b3"}, ctx_warning},
      // An empty CTX still counts as given.
      {{"--context=", "--context=x", "a", "b4"}, ctx_warning + ctx_warning},
      // Neither flag is set, so there is no conflict to report.
      {{"--preserve-context", "-Z", "a", "b5"}, preserve_warning},
      {{"--preserve-context", "--context=x", "a", "b6"}, preserve_warning + ctx_warning},
  };
  for (const Row &row : rows) {
    th::RunResult r = run(row.args);
    const std::string dest = path(row.args.back());
    EXPECT_EQ(r.status, 0) << row.args[0] << ": " << r.err;
    EXPECT_EQ(r.err, row.err) << row.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(th::read_file(dest), "source a\n");
    EXPECT_EQ(th::mode_of(dest), 0755u);
  }

  // The warnings are printed as the options are met, before later checks.
  th::RunResult r = run({"--context=x", "--preserve-context"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ctx_warning + preserve_warning + "plaze: missing file operand\n" + kHint);
}

TEST_F(OptionsTest, WarningsLetTheRunGoOn) {
  th::RunResult r = run({"--strip-program=/nonexistent/strip", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "plaze: WARNING: ignoring --strip-program option as -s option was not specified\n");
  EXPECT_EQ(th::read_file(path("b")), "source a\n");

  // A special bit makes compare mode copy every time: the destination is
  // replaced, which leaves its second name behind on the old file.
  th::write_file(path("c"), "source a\n", 04755);
  ASSERT_EQ(link(path("c").c_str(), path("c2").c_str()), 0);
  r = run({"-C", "-m", "4755", "a", "c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "plaze: the --compare (-C) option is ignored when you specify a mode with "
            "non-permission bits\n");
  EXPECT_EQ(th::mode_of(path("c")), 04755u);
  EXPECT_EQ(th::lstat_of(path("c")).st_nlink, 1u);

  // -c is accepted and changes nothing.
  r = run({"-c", "a", "e"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(th::mode_of(path("e")), 0755u);
}

TEST_F(OptionsTest, LastOperandDecidesTheForm) {
  // An existing directory as last operand: the source goes inside it.
  th::RunResult r = run({"a", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/a")), "source a\n");

  // A trailing slash on an existing directory is the same.
  r = run({"f", "d/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/f")), "plain file\n");

  // An existing regular file is a plain destination in the two-operand case.
  r = run({"a", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("f")), "source a\n");

  // A missing name without a slash is a destination name.
  r = run({"a", "new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("new")), "source a\n");
  EXPECT_EQ(th::type_of(path("new")), (mode_t)S_IFREG);

  // A symbolic link to a directory counts as the directory.
  ASSERT_EQ(symlink("d", path("dlink").c_str()), 0);
  th::write_file(path("g"), "g\n");
  r = run({"g", "dlink"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::read_file(path("d/g")), "g\n");

  // -T: the directory is the destination itself, and the copy engine refuses
  // to overwrite a directory with a file.
  r = run({"-T", "a", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: cannot overwrite directory 'd' with non-directory\n");
  EXPECT_EQ(th::type_of(path("d")), (mode_t)S_IFDIR);

  // -D with an existing directory as last operand creates nothing more.
  r = run({"-D", "g", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((std::vector<std::string>{"a", "f", "g"}), th::list_dir(path("d")));
}

TEST_F(OptionsTest, CallerUmaskHasNoEffect) {
  th::RunOptions opts;
  opts.umask_value = 077;
  th::RunResult r = run({"a", "b"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("b")), 0755u);

  r = run({"-m", "664", "a", "c"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("c")), 0664u);

  r = run({"-m", "a=rwx,g-w", "a", "d"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("d/a")), 0757u);

  r = run({"-d", "x/y"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("x")), 0755u);
  EXPECT_EQ(th::mode_of(path("x/y")), 0755u);

  r = run({"-D", "a", "p/q/a"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::mode_of(path("p")), 0755u);
  EXPECT_EQ(th::mode_of(path("p/q")), 0755u);
  EXPECT_EQ(th::mode_of(path("p/q/a")), 0755u);
}

const std::string kSynopsis =
    "Usage: plaze [OPTION]... [-T] SOURCE DEST\n"
    "  or:  plaze [OPTION]... SOURCE... DIRECTORY\n"
    "  or:  plaze [OPTION]... -t DIRECTORY SOURCE...\n"
    "  or:  plaze [OPTION]... -d DIRECTORY...\n";

const std::string kBackupText =
    "\nThe backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
    "The version control method may be selected via the --backup option or through\n"
    "the VERSION_CONTROL environment variable.  Here are the values:\n\n"
    "  none, off       never make backups (even if --backup is given)\n"
    "  numbered, t     make numbered backups\n"
    "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
    "  simple, never   always make simple backups\n";

// This build names no home page and no translation address: those lines
// are left out.
const std::string kTrailerHead = "\n";
const std::string kTranslationLine = "";
const std::string kTrailerTail =
    "For complete documentation, run: info quorvane 'plaze invocation'\n";

TEST_F(OptionsTest, HelpText) {
  th::RunResult r = run({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string &out = r.out;

  EXPECT_EQ(out.substr(0, kSynopsis.size()), kSynopsis);
  size_t note =
      out.find("\nMandatory arguments to long options are mandatory for short options too.\n");
  size_t options = out.find("      --backup[=CONTROL]");
  const std::string help_lines =
      "      --help     display this help and exit\n"
      "      --version  output version information and exit\n";
  size_t help = out.find("\n" + help_lines);
  size_t backup = out.find(kBackupText);
  ASSERT_NE(note, std::string::npos);
  ASSERT_NE(options, std::string::npos);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(backup, std::string::npos);
  // The description paragraph sits between the synopsis and the note, opened
  // by an empty line.
  EXPECT_EQ(out.substr(kSynopsis.size(), 1), "\n");
  EXPECT_LT(kSynopsis.size() + 1, note);
  EXPECT_LT(note, options);
  EXPECT_LT(options, help);
  EXPECT_EQ(help + 1 + help_lines.size(), backup);
  // In the C locale the translation-bug line is part of the trailer.
  EXPECT_EQ(out.substr(backup + kBackupText.size()),
            kTrailerHead + kTranslationLine + kTrailerTail);

  // Every option of the table is described, each in the option column.
  const char *names[] = {"--backup[=CONTROL]",
                         "-b ",
                         "-c ",
                         "-C, --compare",
                         "-d, --directory",
                         "-D ",
                         "-g, --group=GROUP",
                         "-m, --mode=MODE",
                         "-o, --owner=OWNER",
                         "-p, --preserve-timestamps",
                         "-s, --strip",
                         "--strip-program=PROGRAM",
                         "-S, --suffix=SUFFIX",
                         "-t, --target-directory=DIRECTORY",
                         "-T, --no-target-directory",
                         "-v, --verbose",
                         "--preserve-context",
                         "-Z, --context[=CTX]"};
  std::string block = out.substr(options, help - options);
  for (const char *name : names) {
    std::string n = name;
    std::string prefix = n[1] == '-' ? "\n      " : "\n  ";
    EXPECT_NE(("\n" + block).find(prefix + n), std::string::npos) << n;
  }
  EXPECT_NE(block.find("(ignored)"), std::string::npos);

  for (const std::string &line : th::lines_of(out)) {
    EXPECT_LE(line.size(), 80u) << line;
    // Continuation lines of the option table are indented by 24 blanks.
    if (line.size() > 0 && line[0] == ' ' && line.find_first_not_of(' ') > 8) {
      EXPECT_EQ(line.find_first_not_of(' '), 24u) << line;
    }
  }
}

TEST_F(OptionsTest, HelpUsesTheCommandWordAsTyped) {
  th::RunOptions opts;
  opts.argv0 = "/opt/tools/bin/plaze";
  th::RunResult r = run({"--help"}, opts);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(th::lines_of(r.out)[0], "Usage: /opt/tools/bin/plaze [OPTION]... [-T] SOURCE DEST");
  EXPECT_EQ(th::lines_of(r.out)[3], "  or:  /opt/tools/bin/plaze [OPTION]... -d DIRECTORY...");
  // The trailer names only the last component.
  std::string tail = kTranslationLine + kTrailerTail;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

  r = run({"--bogus"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "/opt/tools/bin/plaze: unrecognized option '--bogus'\n"
            "Try '/opt/tools/bin/plaze --help' for more information.\n");
}

TEST_F(OptionsTest, TranslationLineLeftOutForEnglishLocales) {
  // Build an English locale of our own, so the test needs no installed one.
  std::string locpath = path("locales");
  th::sh("mkdir -p " + locpath);
  th::RunResult made = th::sh("localedef -i en_US -f UTF-8 " + locpath + "/en_US.UTF-8 2>&1",
                              /*may_fail=*/true);
  if (made.status != 0 && !th::exists(locpath + "/en_US.UTF-8/LC_CTYPE"))
    GTEST_SKIP() << "cannot build an en_US locale: " << made.out;

  th::RunOptions opts;
  opts.env = {"LOCPATH=" + locpath, "LC_ALL=en_US.UTF-8"};
  th::RunResult r = run({"--help"}, opts);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - kTrailerTail.size() - kTrailerHead.size()),
            kTrailerHead + kTrailerTail);

  // Any other locale name would keep the line; without an address there is
  // none to keep.
  opts.env = {"LC_ALL=C.UTF-8"};
  r = run({"--help"}, opts);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(r.out.size() - kTranslationLine.size() - kTrailerTail.size()),
            kTranslationLine + kTrailerTail);
}

TEST_F(OptionsTest, HelpAndVersionActInOrder) {
  th::RunResult help = run({"--help"});
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--version"}, kVersion},
      {{"--vers"}, kVersion},
      {{"--help", "--version"}, help.out},
      {{"--version", "--help"}, kVersion},
      {{"--h"}, help.out},
      // Options before --help are still acted on as they are met, but no
      // check after the loop runs.
      {{"-d", "-s", "--help"}, help.out},
      {{"--context=x", "--help"}, help.out},
      {{"a", "b", "z", "--version"}, kVersion},
  };
  for (const Row &row : rows) {
    Snapshot before = snapshot();
    th::RunResult r = run(row.args);
    EXPECT_EQ(r.status, 0) << row.args[0];
    EXPECT_EQ(r.out, row.out) << row.args[0];
    EXPECT_TRUE(before == snapshot());
  }
  th::RunResult r = run({"--context=x", "--help"});
  EXPECT_EQ(r.err, "plaze: warning: ignoring --context; it requires an SELinux-enabled kernel\n");
}

}  // namespace
