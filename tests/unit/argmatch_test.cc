/*
 * Checks how abbreviated words are matched against a null-terminated list, and how matches and
 * failures are reported. Most tests share one word table and a parallel value table, which decides
 * whether two words that fit the same abbreviation are synonyms or an ambiguity. Calls that print
 * or may end the process go through run_to_exit, whose recorded status and error text are then
 * compared.
 */
#include "argmatch.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using th::run_to_exit;

namespace {

enum method { none, simple, existing, numbered };

// Entry i here belongs to entry i of backup_values; only the closing nullptr has no value. A new
// word needs a value at the same position, and a place in backup_listing.
const char *const backup_words[] = {"none", "off",      "simple", "never", "existing",
                                    "nil",  "numbered", "t",      nullptr};
const method backup_values[] = {none, none, simple, simple, existing, existing, numbered, numbered};

// The values are passed as raw bytes, so the element size must be that of the enum for entries to
// be told apart.
ptrdiff_t match(const char *arg) {
  return argmatch(arg, backup_words, reinterpret_cast<const char *>(backup_values),
                  sizeof backup_values[0]);
}

TEST(Argmatch, BackupWords) {
  struct Case {
    const char *arg;
    ptrdiff_t expected;  // index into backup_words, or -1 / -2
  };
  // "n" fits "none" and "never", whose values differ, hence -2; "nu" fits "numbered" alone, hence
  // 6.
  const Case cases[] = {
      // "nume" is no prefix of "numbered"; "numb" is.
      {"numbered", 6}, {"t", 7},    {"num", 6}, {"nu", 6},  {"numb", 6},
      {"nume", -1},    {"ne", 3},   {"ni", 5},  {"no", 0},  {"s", 2},
      {"e", 4},        {"o", 1},    {"n", -2},  {"", -2},   {"x", -1},
      {"nonee", -1},   {"none", 0}, {"off", 1}, {"nil", 5}, {"numbered2", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(match(c.arg), c.expected) << '"' << c.arg << '"';
}

TEST(Argmatch, SynonymsAndExactMatches) {
  // "yes" and "yeah" mean the same: "ye" is no ambiguity.
  const char *const words[] = {"yes", "yeah", "no", "nope", "never", nullptr};
  const int values[] = {1, 1, 0, 0, 2};
  const char *vals = reinterpret_cast<const char *>(values);
  // Both candidates hold 1, so the index of the first one is returned.
  EXPECT_EQ(argmatch("ye", words, vals, sizeof values[0]), 0);
  EXPECT_EQ(argmatch("no", words, vals, sizeof values[0]), 2);  // exact beats "nope"
  EXPECT_EQ(argmatch("nop", words, vals, sizeof values[0]), 3);
  EXPECT_EQ(argmatch("n", words, vals, sizeof values[0]), -2);  // "never" differs
  // Without values nothing is a synonym.
  EXPECT_EQ(argmatch("ye", words, nullptr, 0), -2);
  // Only "yeah" starts with "yea", so no values are needed to decide.
  EXPECT_EQ(argmatch("yea", words, nullptr, 0), 1);

  // An exact match wins even after an ambiguity was seen.
  const char *const late_exact[] = {"abc", "abd", "ab", nullptr};
  // "abc" and "abd" both fit before the scan reaches the exact word at index 2.
  EXPECT_EQ(argmatch("ab", late_exact, nullptr, 0), 2);
  EXPECT_EQ(argmatch("a", late_exact, nullptr, 0), -2);
}

// The reverse lookup gives the first word holding the value: "none" rather than its synonym "off".
TEST(Argmatch, ToArgument) {
  const char *vals = reinterpret_cast<const char *>(backup_values);
  struct Case {
    method value;
    const char *expected;
  };
  const Case cases[] = {
      {none, "none"}, {simple, "simple"}, {existing, "existing"}, {numbered, "numbered"}};
  for (const Case &c : cases)
    EXPECT_STREQ(argmatch_to_argument(&c.value, backup_words, vals, sizeof c.value), c.expected);
  method other = static_cast<method>(9);
  EXPECT_EQ(argmatch_to_argument(&other, backup_words, vals, sizeof other), nullptr);
}

// Words with equal values share a line, in table order.
const char backup_listing[] =
    "Valid arguments are:\n"
    "  - 'none', 'off'\n"
    "  - 'simple', 'never'\n"
    "  - 'existing', 'nil'\n"
    "  - 'numbered', 't'\n";

TEST(Argmatch, ValidListing) {
  auto r = run_to_exit([] {
    argmatch_valid(backup_words, reinterpret_cast<const char *>(backup_values),
                   sizeof backup_values[0]);
  });
  EXPECT_EQ(r.err, backup_listing);

  // With no values there are no synonyms, so each word gets its own line.
  r = run_to_exit([] {
    const char *const words[] = {"a", "b", nullptr};
    argmatch_valid(words, nullptr, 0);
  });
  EXPECT_EQ(r.err, "Valid arguments are:\n  - 'a'\n  - 'b'\n");
}

// A status unlike the 42 used below and the 1 of argmatch_die shows which exit was taken.
void exit_seven() {
  exit(7);
}

TEST(Argmatch, FailureReportsListsAndExits) {
  struct Case {
    const char *arg;
    const char *expected_first_line;
  };
  const Case cases[] = {
      {"x", "plaze: invalid argument 'x' for 'backup type'\n"},
      {"n", "plaze: ambiguous argument 'n' for 'backup type'\n"},
      {"it's", "plaze: invalid argument 'it\\'s' for 'backup type'\n"},
  };
  for (const Case &c : cases) {
    auto r = run_to_exit([&] {
      __xargmatch_internal("backup type", c.arg, backup_words,
                           reinterpret_cast<const char *>(backup_values), sizeof backup_values[0],
                           exit_seven);
      // Reached only if the failure function was not called or came back; the status check then
      // fails.
      exit(42);
    });
    EXPECT_EQ(r.status, 7) << c.arg;
    EXPECT_EQ(r.err, std::string(c.expected_first_line) + backup_listing) << c.arg;
  }
}

TEST(Argmatch, ValueLookupThroughInternal) {
  const char *vals = reinterpret_cast<const char *>(backup_values);
  // "nu" gives index 6, and backup_values[6] is numbered. This runs in the test process itself, so
  // a failed match would end the whole run through argmatch_die.
  EXPECT_EQ(backup_values[__xargmatch_internal("backup type", "nu", backup_words, vals,
                                               sizeof backup_values[0], argmatch_die)],
            numbered);
  EXPECT_EQ(backup_values[__xargmatch_internal("backup type", "never", backup_words, vals,
                                               sizeof backup_values[0], argmatch_die)],
            simple);
}

TEST(Argmatch, DefaultFailureActionExitsWithStatusOne) {
  auto r = run_to_exit([] {
    __xargmatch_internal("backup type", "bogus", backup_words,
                         reinterpret_cast<const char *>(backup_values), sizeof backup_values[0],
                         argmatch_die);
    exit(42);
  });
  EXPECT_EQ(r.status, 1);
  // The usage hint of the front end may follow when it is linked in.
  EXPECT_EQ(r.err.substr(0, strlen("plaze: invalid argument 'bogus' for 'backup type'\n") +
                                strlen(backup_listing)),
            std::string("plaze: invalid argument 'bogus' for 'backup type'\n") + backup_listing);
}

TEST(Argmatch, ReturnsMinusOneWhenExitFunctionReturns) {
  auto r = run_to_exit([] {
    ptrdiff_t i = __xargmatch_internal("ctx", "x", backup_words,
                                       reinterpret_cast<const char *>(backup_values),
                                       sizeof backup_values[0], [] {});
    // The index is checked inside the child, since only an exit status comes back: 0 stands for
    // the expected -1.
    exit(i == -1 ? 0 : 3);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
