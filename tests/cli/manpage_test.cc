// The manual page: renders cleanly, and says what `plaze --help` says about
// the forms, the options, the backup methods and the environment.
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "doc_support.h"
#include "i18n_support.h"

namespace {

// Renders the manual page with groff and checks it against the text that `plaze --help` prints.
// One helper turns the page into a map from section heading to lines, another runs the help, and
// the parsers in th:: turn the help into forms, options, backup words and variables. Most tests
// then pick the matching lines out of a section by their seven-column indent and compare the two
// sides. Nothing is kept between tests: each one that needs the sections renders the page anew.
const std::string kManPage = std::string(PLAZE_SOURCE_DIR) + "/doc/plaze.1";

// The page as plain text, 80 columns, by section heading.
std::map<std::string, std::vector<std::string>> rendered_sections() {
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  // Each -P hands its flag to the terminal driver. Together they turn off colour escapes and
  // overstriking for bold and underline, which would otherwise sit inside the words compared
  // below.
  th::RunResult r = th::run_tool(
      "groff", {"-man", "-Tutf8", "-rLL=80n", "-P-c", "-P-b", "-P-u", "-P-o", kManPage}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::string>> sections;
  std::string current;
  for (const std::string &line : th::lines_of(r.out)) {
    // A heading starts with a capital in column 0, while body text is indented. Lines holding
    // PLAZE(1) are the page's title or footer, so they open no section; they are dropped before
    // the first heading and otherwise join the current section.
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' &&
        line.find("PLAZE(1)") == std::string::npos)
      current = line;
    else if (!current.empty())
      sections[current].push_back(line);
  }
  return sections;
}

th::RunResult help() {
  th::RunResult r = th::run_plaze({"--help"});
  EXPECT_EQ(r.status, 0);
  return r;
}

#define REQUIRE_GROFF() TH_REQUIRE_PROGRAM("groff", "groff-base")

TEST(ManPage, RendersWithoutWarnings) {
  REQUIRE_GROFF();
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  // -ww turns on every warning and -z discards the formatted page, so only diagnostics matter
  // here.
  th::RunResult r = th::run_tool("groff", {"-man", "-Tutf8", "-ww", "-z", kManPage}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  TH_REQUIRE_PROGRAM("man", "man-db");
  opts.env.push_back("MANWIDTH=80");
  r = th::run_tool("man", {"--warnings", "-l", kManPage}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("PLAZE(1)", 0), 0u) << r.out.substr(0, 200);
}

TEST(ManPage, HasTheUsualSections) {
  REQUIRE_GROFF();
  auto sections = rendered_sections();
  for (const char *name : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                           "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_EQ(sections.count(name), 1u) << name;
  // operator[] gives an empty vector for a missing section, so this must stop the test before
  // element 0 is read.
  ASSERT_FALSE(sections["NAME"].empty());
  EXPECT_EQ(sections["NAME"][0],
            "       plaze - copy files into place and set their mode, owner and group");
  std::set<std::string> statuses;
  for (const std::string &line : sections["EXIT STATUS"])
    if (line.rfind("       ", 0) == 0 && line.size() > 7 && line[7] != ' ') {
      // In "       0      text" the next space is at column 8, so one character is taken: "0".
      // Deeper-indented lines have a space in column 7 and were skipped.
      statuses.insert(line.substr(7, line.find(' ', 7) - 7));
    }
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1"}));
}

// The same four forms in the same order.
TEST(ManPage, SynopsisMatchesTheHelp) {
  REQUIRE_GROFF();
  std::vector<std::string> from_help = th::help_forms(help().out);
  std::vector<std::string> from_man;
  auto sections = rendered_sections();
  // Vectors rather than sets, so order and repeats count too.
  for (const std::string &line : sections["SYNOPSIS"])
    if (!line.empty()) from_man.push_back(line.substr(line.find_first_not_of(' ')));
  EXPECT_EQ(from_man, from_help);
  EXPECT_EQ(from_help.size(), 4u);
}

// Every option of the help, with its argument name, has an entry in the
// OPTIONS section, and the page documents no other.
TEST(ManPage, OptionsMatchTheHelp) {
  REQUIRE_GROFF();
  std::set<std::string> from_help = th::help_option_columns(help().out);
  auto sections = rendered_sections();
  std::set<std::string> from_man = th::option_columns(sections["OPTIONS"], 7);
  EXPECT_EQ(from_man, from_help);
  // The long options alone, as the brief list a reader compares.
  std::set<std::string> long_help = th::long_option_names(from_help);
  EXPECT_EQ(th::long_option_names(from_man), long_help);
  // Two empty sets would also compare equal; these names prove that the parsing found something.
  EXPECT_EQ(long_help.count("--strip-program"), 1u);
  EXPECT_EQ(long_help.count("--version"), 1u);
}

TEST(ManPage, BackupMethodsAndEnvironmentMatchTheHelp) {
  REQUIRE_GROFF();
  std::string text = help().out;
  std::set<std::string> words_help = th::help_backup_words(text);
  std::set<std::string> words_man;
  auto sections = rendered_sections();
  // A line of method words starts exactly in column 7, has a comma, and has neither a full stop
  // nor a double space. "       a, b" gives "a, b", while a sentence ending in a full stop is
  // passed over.
  for (const std::string &line : sections["BACKUPS"])
    if (line.size() > 7 && line.find_first_not_of(' ') == 7 &&
        line.find(", ") != std::string::npos && line.find("  ", 7) == std::string::npos &&
        line.find('.') == std::string::npos)
      words_man.insert(line.substr(7));
  EXPECT_EQ(words_man, words_help);
  EXPECT_EQ(words_help.size(), 4u);

  // Every environment variable that the help names is documented.
  std::set<std::string> vars_help = th::help_variables(text);
  EXPECT_EQ(vars_help, (std::set<std::string>{"SIMPLE_BACKUP_SUFFIX", "VERSION_CONTROL"}));
  std::set<std::string> vars_man;
  for (const std::string &line : sections["ENVIRONMENT"])
    if (line.size() > 7 && line.find_first_not_of(' ') == 7)
      vars_man.insert(line.substr(7, line.find_first_of(" ,", 7) - 7));
  // Checked in one direction only, because ordinary prose at column 7 also puts its first word
  // into vars_man.
  for (const std::string &v : vars_help) EXPECT_EQ(vars_man.count(v), 1u) << v;
}

// The examples use only options that exist.
TEST(ManPage, ExamplesUseRealOptions) {
  REQUIRE_GROFF();
  std::string text = help().out;
  std::set<std::string> known = th::help_known_options(text);
  int commands = 0;
  auto sections = rendered_sections();
  for (const std::string &line : sections["EXAMPLES"]) {
    if (line.rfind("       plaze ", 0) != 0) continue;
    commands++;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w[0] == '-') {
        // An argument after '=' is cut off, so "--opt=x" is looked up as "--opt"; without '=' the
        // whole word is used.
        EXPECT_EQ(known.count(w.substr(0, w.find('='))), 1u) << line;
      }
    }
  }
  // Without a minimum, a page whose examples matched no line would pass unchecked.
  EXPECT_GE(commands, 3);
}

}  // namespace
