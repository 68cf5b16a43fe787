/*
 * Cuts the help text into the pieces that the manual tests compare. help_block selects lines,
 * option_columns and insert_matches pull strings out with regular expressions, and the remaining
 * functions combine these with fixed headings and indents. Where a set is returned, repeated
 * mentions collapse and the order of the text is lost.
 */
#include "doc_support.h"

#include <regex>

#include "harness.h"

namespace th {

namespace {

// Adds to SET the group GROUP of every match of RE in TEXT.
void insert_matches(std::set<std::string> &set, const std::string &text, const std::regex &re,
                    int group = 0) {
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    set.insert((*it)[group]);
}

}  // namespace

std::vector<std::string> help_block(const std::string &help, const std::string &first) {
  std::vector<std::string> block;
  bool in = false;
  for (const std::string &line : lines_of(help)) {
    if (line.rfind(first, 0) == 0)
      in = true;
    else if (line.empty() && in)
      break;
    if (in) block.push_back(line);
  }
  return block;
}

std::set<std::string> option_columns(const std::vector<std::string> &lines, size_t indent) {
  // Group 1 is the column without its indent: "  -g, --group=GROUP  text" gives "-g,
  // --group=GROUP".
  static const std::regex option_spec(
      "^ *((-[A-Za-z])(, --[a-z][a-z-]*(\\[?=[A-Z]+\\]?)?)?|--[a-z][a-z-]*(\\[?=[A-Z]+\\]?)?)");
  std::set<std::string> columns;
  for (const std::string &line : lines) {
    std::smatch m;
    if (line.size() > indent && line.find_first_not_of(' ') == indent && line[indent] == '-' &&
        std::regex_search(line, m, option_spec))
      columns.insert(m[1]);
  }
  return columns;
}

std::set<std::string> help_option_columns(const std::string &help) {
  std::vector<std::string> block = help_block(help, "      --backup");
  std::set<std::string> columns = option_columns(block, 2);
  std::set<std::string> more = option_columns(block, 6);
  columns.insert(more.begin(), more.end());
  return columns;
}

std::set<std::string> long_option_names(const std::set<std::string> &columns) {
  std::set<std::string> names;
  static const std::regex long_opt("--[a-z][a-z-]*");
  for (const std::string &column : columns) insert_matches(names, column, long_opt);
  return names;
}

std::vector<std::string> help_forms(const std::string &help) {
  std::vector<std::string> forms;
  // The lines of this block must contain "plaze ": without it find gives npos and substr throws.
  for (const std::string &line : help_block(help, "Usage: "))
    forms.push_back(line.substr(line.find("plaze ")));
  return forms;
}

std::set<std::string> help_backup_words(const std::string &help) {
  std::set<std::string> words;
  // Takes the text from column 2 up to the next two spaces, so "  none, off  text" gives "none,
  // off"; without such a gap the rest of the line is taken.
  for (const std::string &line : help_block(help, "  none, off"))
    words.insert(line.substr(2, line.find("  ", 2) - 2));
  return words;
}

std::set<std::string> help_variables(const std::string &help) {
  std::set<std::string> vars;
  // At least one underscore is required, so a placeholder such as GROUP is not taken for a
  // variable.
  static const std::regex var("\\b[A-Z]+(_[A-Z]+)+\\b");
  insert_matches(vars, help, var);
  return vars;
}

std::set<std::string> help_known_options(const std::string &help) {
  std::set<std::string> known;
  // Group 2 drops the character before the option. Requiring one of these characters there keeps
  // the hyphen inside a word such as "long-only" from counting.
  static const std::regex opt("(^|[ ,\\[])(-[A-Za-z]|--[a-z][a-z-]*)");
  insert_matches(known, help, opt, 2);
  return known;
}

}  // namespace th
