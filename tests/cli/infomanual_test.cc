// The info manual that the help text names: it builds cleanly, its node
// "plaze invocation" (rendered by info from the built manual) says what
// `plaze --help` says about the forms, the options, the backup methods and
// the environment, and the lines it gives for a dry run are the ones printed.
#include <ctype.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "doc_support.h"
#include "harness.h"
#include "i18n_support.h"

namespace {

const std::string kTexinfo = std::string(PLAZE_SOURCE_DIR) + "/doc/quorvane.texi";
const std::string kManPage = std::string(PLAZE_SOURCE_DIR) + "/doc/plaze.1";

#define REQUIRE_INFO() TH_REQUIRE_PROGRAM("info", "info")

// A node of the built manual as info shows it.
std::string node(const std::string &name) {
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  th::RunResult r =
      th::run_tool("info", {"--file", PLAZE_INFO_FILE, "--node", name, "--output", "-"}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// The lines of a rendered node under each heading (a line underlined with '=').
std::map<std::string, std::vector<std::string>> headings(const std::string &text) {
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> lines = th::lines_of(text);
  std::string current;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i + 1 < lines.size() && !lines[i].empty() && !lines[i + 1].empty() &&
        lines[i + 1].find_first_not_of('=') == std::string::npos &&
        lines[i + 1].size() == lines[i].size()) {
      current = lines[i++];
      continue;
    }
    if (!current.empty()) out[current].push_back(lines[i]);
  }
  return out;
}

// The terms of the two-column tables among LINES: a line at the margin
// followed by its indented description; quotation marks left out.
std::vector<std::string> table_terms(const std::vector<std::string> &lines) {
  std::vector<std::string> terms;
  for (size_t i = 0; i + 1 < lines.size(); i++)
    if (!lines[i].empty() && lines[i][0] != ' ' && lines[i + 1].rfind("     ", 0) == 0 &&
        lines[i + 1].size() > 5 && lines[i + 1][5] != ' ') {
      std::string term;
      for (size_t at = 0; at < lines[i].size();) {
        if (lines[i].compare(at, 3, "\u2018") == 0 || lines[i].compare(at, 3, "\u2019") == 0)
          at += 3;
        else
          term += lines[i][at++];
      }
      terms.push_back(term);
    }
  return terms;
}

th::RunResult help() {
  th::RunResult r = th::run_plaze({"--help"});
  EXPECT_EQ(r.status, 0);
  return r;
}

TEST(InfoManual, BuildsWithoutWarnings) {
  TH_REQUIRE_PROGRAM("makeinfo", "texinfo");
  char dir[] = "/tmp/plaze-info.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string version_dir = std::string(PLAZE_INFO_FILE);
  version_dir.resize(version_dir.rfind('/'));
  th::RunResult r = th::run_tool("makeinfo", {"--no-split", "-I", version_dir, "-o",
                                              std::string(dir) + "/quorvane.info", kTexinfo});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The installed manual is the one built here.
  EXPECT_EQ(th::read_file(std::string(dir) + "/quorvane.info"), th::read_file(PLAZE_INFO_FILE));
  th::sh("rm -rf '" + std::string(dir) + "'");
}

TEST(InfoManual, InvocationNodeHasTheUsualParts) {
  REQUIRE_INFO();
  std::string text = node("plaze invocation");
  EXPECT_EQ(text.rfind("File: quorvane.info,  Node: plaze invocation,", 0), 0u)
      << text.substr(0, 200);
  auto parts = headings(text);
  std::set<std::string> names;
  for (const auto &kv : parts) names.insert(kv.first);
  EXPECT_EQ(names, (std::set<std::string>{"Synopsis", "Options", "Backups", "Environment",
                                          "Exit status", "Examples"}));
  std::set<std::string> statuses;
  for (const std::string &term : table_terms(parts["Exit status"])) statuses.insert(term);
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1"}));
}

TEST(InfoManual, SynopsisMatchesTheHelp) {
  REQUIRE_INFO();
  auto parts = headings(node("plaze invocation"));
  std::vector<std::string> from_info;
  for (const std::string &line : parts["Synopsis"])
    if (line.rfind("     plaze ", 0) == 0) from_info.push_back(line.substr(5));
  std::vector<std::string> from_help = th::help_forms(help().out);
  EXPECT_EQ(from_info, from_help);
  EXPECT_EQ(from_help.size(), 4u);
}

// Every option of the help, with its argument name, has an entry, and the
// manual documents no other.
TEST(InfoManual, OptionsMatchTheHelp) {
  REQUIRE_INFO();
  std::set<std::string> from_help = th::help_option_columns(help().out);
  std::set<std::string> from_info =
      th::option_columns(table_terms(headings(node("plaze invocation"))["Options"]), 0);
  EXPECT_EQ(from_info, from_help);
  EXPECT_EQ(th::long_option_names(from_info), th::long_option_names(from_help));
  EXPECT_EQ(from_help.count("-n, --dry-run"), 1u);
}

TEST(InfoManual, BackupMethodsAndEnvironmentMatchTheHelp) {
  REQUIRE_INFO();
  std::string text = help().out;
  auto parts = headings(node("plaze invocation"));
  std::set<std::string> words_info;
  for (const std::string &term : table_terms(parts["Backups"])) words_info.insert(term);
  std::set<std::string> words_help = th::help_backup_words(text);
  EXPECT_EQ(words_info, words_help);
  EXPECT_EQ(words_help.size(), 4u);

  std::set<std::string> vars_info;
  for (const std::string &term : table_terms(parts["Environment"]))
    vars_info.insert(term.substr(0, term.find_first_of(" ,")));
  std::set<std::string> vars_help = th::help_variables(text);
  EXPECT_EQ(vars_help, (std::set<std::string>{"SIMPLE_BACKUP_SUFFIX", "VERSION_CONTROL"}));
  for (const std::string &v : vars_help) EXPECT_EQ(vars_info.count(v), 1u) << v;
}

TEST(InfoManual, ExamplesUseRealOptions) {
  REQUIRE_INFO();
  std::set<std::string> known = th::help_known_options(help().out);
  auto parts = headings(node("plaze invocation"));
  int commands = 0;
  for (const std::string &line : parts["Examples"]) {
    if (line.rfind("plaze ", 0) != 0) continue;
    commands++;
    std::istringstream words(line);
    for (std::string w; words >> w;)
      if (w[0] == '-') {
        EXPECT_EQ(known.count(w.substr(0, w.find('='))), 1u) << line;
      }
  }
  EXPECT_GE(commands, 3);
}

// A documented line format ("would copy 'SOURCE' to 'DEST' (mode M, owner
// 'O', group 'G')") as a pattern: the upper-case words stand for text, and
// the owner and group parts may be left out.
std::regex format_pattern(const std::string &format) {
  std::string p;
  for (size_t i = 0; i < format.size();) {
    if (format.compare(i, 11, ", owner 'O'") == 0 || format.compare(i, 11, ", group 'G'") == 0) {
      p += "(" + std::string(format, i, 9) + "[^']*')?";
      i += 11;
    } else if (isupper((unsigned char)format[i])) {
      while (i < format.size() && isupper((unsigned char)format[i])) i++;
      p += "[^']*";
    } else {
      if (strchr("().[]*+?^$\\|{}", format[i])) p += '\\';
      p += format[i++];
    }
  }
  return std::regex("^" + p + "$");
}

// The dry-run lines that the manual gives are the ones the program prints,
// and each is printed in some run.
class InfoManualDryRun : public th::CliTest {};

TEST_F(InfoManualDryRun, LinesAreTheOnesPrinted) {
  REQUIRE_INFO();
  std::vector<std::string> formats;
  for (const std::string &line : th::lines_of(node("Dry run")))
    if (std::regex_search(line, std::regex("^would [a-z ]+'"))) formats.push_back(line);
  ASSERT_EQ(formats.size(), 7u);

  th::write_file(path("a"), "a\n");
  th::write_file(path("same"), "a\n", 0755);
  th::make_dirs(path("d"), 0700);
  th::make_dirs(path("kept"));
  std::vector<std::vector<std::string>> runs = {
      {"-n", "-b", "-s", "--strip-program=true", "--validate=true %s", "-o", "0", "-g", "0", "a",
       "same"},
      {"-n", "-C", "a", "same"},
      {"-n", "-d", "new/dir", "d", "kept"},
  };
  std::vector<int> used(formats.size(), 0);
  for (const auto &args : runs) {
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string &line : th::lines_of(r.out)) {
      bool matched = false;
      for (size_t i = 0; i < formats.size(); i++)
        if (std::regex_match(line, format_pattern(formats[i]))) {
          used[i]++;
          matched = true;
        }
      // "would leave directory 'DIR' unchanged" is told in the text.
      if (!matched && line == "would leave directory 'kept' unchanged") matched = true;
      EXPECT_TRUE(matched) << line;
    }
  }
  for (size_t i = 0; i < formats.size(); i++) EXPECT_GT(used[i], 0) << formats[i];
}

// Both manuals explain what users ask about.
TEST(InfoManual, ExplainsWhatUsersAskAbout) {
  REQUIRE_INFO();
  TH_REQUIRE_PROGRAM("groff", "groff-base");
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  th::RunResult man = th::run_tool(
      "groff", {"-man", "-Tutf8", "-rLL=200n", "-P-c", "-P-b", "-P-u", kManPage}, opts);
  ASSERT_EQ(man.status, 0);
  // Words of each text joined by single blanks, so that line breaks do not count.
  auto flat = [](const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
  };
  std::string man_text = flat(man.out);
  struct Row {
    std::string node;
    std::vector<std::string> phrases;
  };
  const Row rows[] = {
      {"Set-group-ID directories", {"-m 750", "keeps it (mode 2750)", "00750"}},
      {"Replacing files", {"needs room for both files", "old file is left as it was", "--sync"}},
      {"Shared directories",
       {"owns it or may write to it",
        "followed only when it belongs to the running user or to root"}},
      {"Dry run", {"change nothing", "the message a real run would print"}},
  };
  std::string invocation = flat(node("plaze invocation"));
  for (const Row &row : rows) {
    std::string info_text = flat(node(row.node)) + " " + invocation;
    for (const std::string &phrase : row.phrases) {
      EXPECT_NE(info_text.find(phrase), std::string::npos) << row.node << ": " << phrase;
      EXPECT_NE(man_text.find(phrase), std::string::npos) << "manual page: " << phrase;
    }
  }
}

}  // namespace
