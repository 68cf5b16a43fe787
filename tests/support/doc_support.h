#pragma once
// Helpers for the tests of the manuals: the pieces of `plaze --help` that a
// manual must agree with.
#include <set>
#include <string>
#include <vector>

namespace th {

// The lines of HELP from the one starting with FIRST up to the next empty line.
std::vector<std::string> help_block(const std::string &help, const std::string &first);

// The option columns ("-g, --group=GROUP", "--backup[=CONTROL]") of the lines
// whose first non-blank is a '-' at column INDENT.
std::set<std::string> option_columns(const std::vector<std::string> &lines, size_t indent);

// The option columns of `plaze --help` (short options at column 2, long-only
// ones at column 6).
std::set<std::string> help_option_columns(const std::string &help);

// The long option names ("--group") in COLUMNS.
std::set<std::string> long_option_names(const std::set<std::string> &columns);

// The forms of the help's synopsis, from "plaze " on.
std::vector<std::string> help_forms(const std::string &help);

// The backup method lines of the help ("none, off").
std::set<std::string> help_backup_words(const std::string &help);

// The environment variables that the help names.
std::set<std::string> help_variables(const std::string &help);

// Every option (short or long) that the help mentions.
std::set<std::string> help_known_options(const std::string &help);

}  // namespace th
