// The manual page: renders cleanly, and says what `plaze --help` says about
// the forms, the options, the backup methods and the environment.
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"

namespace {

const std::string kManPage = std::string(PLAZE_SOURCE_DIR) + "/doc/plaze.1";

// The page as plain text, 80 columns, by section heading.
std::map<std::string, std::vector<std::string>> rendered_sections() {
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  th::RunResult r = th::run_tool(
      "groff", {"-man", "-Tutf8", "-rLL=80n", "-P-c", "-P-b", "-P-u", "-P-o", kManPage}, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::vector<std::string>> sections;
  std::string current;
  for (const std::string &line : th::lines_of(r.out)) {
    if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' &&
        line.find("PLAZE(1)") == std::string::npos)
      current = line;
    else if (!current.empty())
      sections[current].push_back(line);
  }
  return sections;
}

// The option column of an option line: "-g, --group=GROUP", "--backup[=CONTROL]".
const std::regex kOptionSpec(
    "^ +((-[A-Za-z])(, --[a-z][a-z-]*(\\[?=[A-Z]+\\]?)?)?|--[a-z][a-z-]*(\\[?=[A-Z]+\\]?)?)");

std::set<std::string> option_columns(const std::vector<std::string> &lines, size_t indent) {
  std::set<std::string> columns;
  for (const std::string &line : lines) {
    std::smatch m;
    if (line.size() > indent && line.find_first_not_of(' ') == indent && line[indent] == '-' &&
        std::regex_search(line, m, kOptionSpec))
      columns.insert(m[1]);
  }
  return columns;
}

th::RunResult help() {
  th::RunResult r = th::run_plaze({"--help"});
  EXPECT_EQ(r.status, 0);
  return r;
}

// Help lines from the one starting with `first` up to the next empty line.
std::vector<std::string> help_block(const std::string &help, const std::string &first) {
  std::vector<std::string> block;
  bool in = false;
  for (const std::string &line : th::lines_of(help)) {
    if (line.rfind(first, 0) == 0)
      in = true;
    else if (line.empty() && in)
      break;
    if (in) block.push_back(line);
  }
  return block;
}

#define REQUIRE_GROFF() TH_REQUIRE_PROGRAM("groff", "groff-base")

TEST(ManPage, RendersWithoutWarnings) {
  REQUIRE_GROFF();
  th::RunOptions opts;
  opts.env.push_back("LC_ALL=C.UTF-8");
  th::RunResult r = th::run_tool("groff", {"-man", "-Tutf8", "-ww", "-z", kManPage}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  TH_REQUIRE_PROGRAM("man", "man-db");
  opts.env.push_back("MANWIDTH=80");
  r = th::run_tool("man", {"--warnings", "-l", kManPage}, opts);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("PLAZE(1)", 0), 0u) << r.out.substr(0, 200);
}

TEST(ManPage, HasTheUsualSections) {
  REQUIRE_GROFF();
  auto sections = rendered_sections();
  for (const char *name : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT",
                           "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_EQ(sections.count(name), 1u) << name;
  ASSERT_FALSE(sections["NAME"].empty());
  EXPECT_EQ(sections["NAME"][0],
            "       plaze - copy files into place and set their mode, owner and group");
  std::set<std::string> statuses;
  for (const std::string &line : sections["EXIT STATUS"])
    if (line.rfind("       ", 0) == 0 && line.size() > 7 && line[7] != ' ') {
      statuses.insert(line.substr(7, line.find(' ', 7) - 7));
    }
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1"}));
}

// The same four forms in the same order.
TEST(ManPage, SynopsisMatchesTheHelp) {
  REQUIRE_GROFF();
  std::vector<std::string> from_help;
  for (const std::string &line : help_block(help().out, "Usage: "))
    from_help.push_back(line.substr(line.find("plaze ")));
  std::vector<std::string> from_man;
  auto sections = rendered_sections();
  for (const std::string &line : sections["SYNOPSIS"])
    if (!line.empty()) from_man.push_back(line.substr(line.find_first_not_of(' ')));
  EXPECT_EQ(from_man, from_help);
  EXPECT_EQ(from_help.size(), 4u);
}

// Every option of the help, with its argument name, has an entry in the
// OPTIONS section, and the page documents no other.
TEST(ManPage, OptionsMatchTheHelp) {
  REQUIRE_GROFF();
  std::set<std::string> from_help = option_columns(help_block(help().out, "      --backup"), 2);
  std::set<std::string> more = option_columns(help_block(help().out, "      --backup"), 6);
  from_help.insert(more.begin(), more.end());
  auto sections = rendered_sections();
  std::set<std::string> from_man = option_columns(sections["OPTIONS"], 7);
  EXPECT_EQ(from_man, from_help);
  // The long options alone, as the brief list a reader compares.
  auto long_options = [](const std::set<std::string> &columns) {
    std::set<std::string> names;
    std::regex long_opt("--[a-z][a-z-]*");
    for (const std::string &column : columns)
      for (auto it = std::sregex_iterator(column.begin(), column.end(), long_opt);
           it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
  };
  std::set<std::string> long_help = long_options(from_help);
  EXPECT_EQ(long_options(from_man), long_help);
  EXPECT_EQ(long_help.count("--strip-program"), 1u);
  EXPECT_EQ(long_help.count("--version"), 1u);
}

TEST(ManPage, BackupMethodsAndEnvironmentMatchTheHelp) {
  REQUIRE_GROFF();
  std::string text = help().out;
  std::set<std::string> words_help;
  for (const std::string &line : help_block(text, "  none, off"))
    words_help.insert(line.substr(2, line.find("  ", 2) - 2));
  std::set<std::string> words_man;
  auto sections = rendered_sections();
  for (const std::string &line : sections["BACKUPS"])
    if (line.size() > 7 && line.find_first_not_of(' ') == 7 &&
        line.find(", ") != std::string::npos && line.find("  ", 7) == std::string::npos &&
        line.find('.') == std::string::npos)
      words_man.insert(line.substr(7));
  EXPECT_EQ(words_man, words_help);
  EXPECT_EQ(words_help.size(), 4u);

  // Every environment variable that the help names is documented.
  std::set<std::string> vars_help;
  std::regex var("\\b[A-Z]+(_[A-Z]+)+\\b");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), var); it != std::sregex_iterator();
       ++it)
    vars_help.insert(it->str());
  EXPECT_EQ(vars_help, (std::set<std::string>{"SIMPLE_BACKUP_SUFFIX", "VERSION_CONTROL"}));
  std::set<std::string> vars_man;
  for (const std::string &line : sections["ENVIRONMENT"])
    if (line.size() > 7 && line.find_first_not_of(' ') == 7)
      vars_man.insert(line.substr(7, line.find_first_of(" ,", 7) - 7));
  for (const std::string &v : vars_help) EXPECT_EQ(vars_man.count(v), 1u) << v;
}

// The examples use only options that exist.
TEST(ManPage, ExamplesUseRealOptions) {
  REQUIRE_GROFF();
  std::string text = help().out;
  std::set<std::string> known;
  std::regex opt("(^|[ ,\\[])(-[A-Za-z]|--[a-z][a-z-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), opt); it != std::sregex_iterator();
       ++it)
    known.insert((*it)[2]);
  int commands = 0;
  auto sections = rendered_sections();
  for (const std::string &line : sections["EXAMPLES"]) {
    if (line.rfind("       plaze ", 0) != 0) continue;
    commands++;
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      if (w[0] == '-') {
        EXPECT_EQ(known.count(w.substr(0, w.find('='))), 1u) << line;
      }
    }
  }
  EXPECT_GE(commands, 3);
}

}  // namespace
