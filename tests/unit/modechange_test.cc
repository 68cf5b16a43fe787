/*
 * Checks mode expressions in two stages: mode_compile or a sibling constructor builds an array of
 * mode_change entries closed by FLAG_END, and mode_adjust applies that array to an old mode, a
 * directory flag and a umask. Tables pair expressions with the resulting mode and the touched
 * bits, while other tests read the compiled entries directly. The last test feeds in random and
 * very long strings to probe the limits of the parser.
 */
#include "modechange.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <string>

#include "harness.h"

namespace {
// The entries are released with free, so the default delete of unique_ptr would not match. The
// pointer is typed for a single object, hence get()[i] to reach later entries.
struct FreeChanges {
  void operator()(mode_change *p) const { free(p); }
};
using Changes = std::unique_ptr<mode_change, FreeChanges>;

// A rejected expression yields an empty pointer, which compares equal to nullptr and never reaches
// the deleter.
Changes compile(const std::string &s) {
  return Changes(mode_compile(s.c_str()));
}

struct AdjustCase {
  const char *expr;
  mode_t oldmode;
  bool dir;
  // Counts only for clauses without who letters: u+x ignores a umask of 0777, but -w under 022
  // clears just 0222 & ~022 = 0200.
  mode_t umask_value;
  mode_t expected;
  mode_t expected_bits;  // bits set or cleared, as reported through pmode_bits
};

TEST(ModeCompile, AdjustTable) {
  // On directory 02755, "755" leaves the set-group-ID bit and reports 01777, while the five digits
  // of "00755" clear it and report 07777. X adds execute only to a directory or a file that
  // already has some execute bit, so a=rX turns 0644 into 0444 but 0744 into 0555.
  const AdjustCase cases[] = {
      {"755", 0, false, 0, 0755, 07777},       {"755", 02755, true, 0, 02755, 01777},
      {"4755", 02755, true, 0, 06755, 05777},  {"00755", 02755, true, 0, 0755, 07777},
      {"=755", 02755, true, 0, 0755, 07777},   {"u+x", 0644, false, 0, 0744, 0100},
      {"u+x", 0644, false, 0777, 0744, 0100},  {"+x", 0644, false, 022, 0755, 0111},
      {"+x", 0644, false, 0111, 0644, 0},      {"a=rX", 0644, false, 0, 0444, 07777},
      {"a=rX", 0744, false, 0, 0555, 07777},   {"a=rX", 0700, true, 0, 0555, 01777},
      {"g=u", 0754, false, 0, 0774, 02070},    {"g=u", 0700, true, 0, 0770, 0070},
      {"o=", 0777, false, 0, 0770, 01007},     {"u=rwx-w", 0, false, 0, 0500, 04700},
      {"u+s", 0755, false, 0, 04755, 04000},   {"o+t", 0777, true, 0, 01777, 01000},
      {"=755,u+s", 0, false, 0, 04755, 07777}, {"+", 0640, false, 0, 0640, 0},
      {"-", 0640, false, 0, 0640, 0},          {"=", 0640, false, 0, 0, 07777},
      {"=", 06750, true, 0, 06000, 01777},  // a directory keeps unmentioned set-ID bits
      {"=", 0777, false, 022, 0, 07777},       {"go-w", 0777, false, 0, 0755, 0022},
      {"-w", 0777, false, 022, 0577, 0200},    {"a-x,u+x", 0777, false, 0, 0766, 0111},
      {"ug=rw,o=r", 0, false, 0, 0664, 07777}, {"u=g", 0750, false, 0, 0550, 04700},
      {"o=u", 0750, false, 0, 0757, 01007},    {"a+X", 0600, false, 0, 0600, 0},
      {"a+X", 0600, true, 0, 0711, 0111},      {"a+X", 0610, false, 0, 0711, 0111},
      {"g+s", 0755, true, 0, 02755, 02000},    {"g-s", 02755, true, 0, 0755, 02000},
      {"+t", 0755, false, 0, 01755, 01000},    {"+t", 0755, false, 07000, 0755, 0},
      {"a=rwxst", 0, false, 0, 07777, 07777},  {"u-s,g-s", 06755, true, 0, 0755, 06000},
      {"=0", 06755, true, 0, 0, 07777},        {"-0", 0755, false, 0, 0755, 0},
      {"+644", 0100, false, 0, 0744, 0644},
  };
  for (const AdjustCase &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.expr << " on " << std::oct << c.oldmode
                                      << (c.dir ? " dir" : " file") << " umask " << c.umask_value);
    Changes ch = compile(c.expr);
    ASSERT_NE(ch, nullptr);
    // A nonzero start value shows whether mode_adjust overwrites the output; rows such as "+"
    // expect exactly 0 back.
    mode_t bits = 0123;
    EXPECT_EQ(mode_adjust(c.oldmode, c.dir, c.umask_value, ch.get(), &bits), c.expected);
    EXPECT_EQ(bits, c.expected_bits);
    // The file-type bits of the old mode never leak into the result.
    EXPECT_EQ(mode_adjust(c.oldmode | S_IFREG, c.dir, c.umask_value, ch.get(), nullptr),
              c.expected);
  }
}

TEST(ModeCompile, CompiledFields) {
  Changes n = compile("2755");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n.get()[0].op, '=');
  EXPECT_EQ(n.get()[0].flag, FLAG_PLAIN);
  EXPECT_EQ(n.get()[0].affected, 07777u);
  EXPECT_EQ(n.get()[0].value, 02755u);
  // The named bit 02000 joins 01777, giving 03777. The missing 04000 is what lets a directory keep
  // its set-user-ID bit.
  EXPECT_EQ(n.get()[0].mentioned, 03777u);
  EXPECT_EQ(n.get()[1].flag, FLAG_END);

  Changes s = compile("ug+rX,o=g");
  ASSERT_NE(s, nullptr);
  const mode_change *c = s.get();
  EXPECT_EQ(c[0].op, '+');
  EXPECT_EQ(c[0].flag, FLAG_COND_EXEC);
  // u covers 04700 and g covers 02070, together 06770. The value holds r for all three classes, so
  // mentioned is 06770 & 0444 = 0440; X lives in the flag instead.
  EXPECT_EQ(c[0].affected, 06770u);
  EXPECT_EQ(c[0].value, 0444u);
  EXPECT_EQ(c[0].mentioned, 0440u);
  EXPECT_EQ(c[1].op, '=');
  EXPECT_EQ(c[1].flag, FLAG_COPY_CLASS);
  EXPECT_EQ(c[1].affected, 01007u);
  // For a copied class the value is the mask of the source class, here group, and not the bits to
  // set.
  EXPECT_EQ(c[1].value, 070u);
  EXPECT_EQ(c[1].mentioned, 0u);  // affected & value: the class letter names no bit of "o"
  EXPECT_EQ(c[2].flag, FLAG_END);

  Changes nowho = compile("+rs");
  ASSERT_NE(nowho, nullptr);
  // Zero marks the absence of who letters, which is distinct from an explicit "a".
  EXPECT_EQ(nowho.get()[0].affected, 0u);
  EXPECT_EQ(nowho.get()[0].mentioned, 06444u);  // without who letters: the value itself
}

TEST(ModeCompile, InvalidExpressions) {
  // Among the rejected forms are octal digits after who letters, empty clauses, a copied class
  // mixed with permission letters, digits above 7, values above 07777, and blanks or other text
  // around a valid expression.
  const char *invalid[] = {
      "u=755", "=7u",  "a",     "",     "u+r,", ",u+r", "u+r,,g+w", "8",       "7778",  "10000",
      "755 ",  " 755", "u+ug",  "u=gw", "u+z",  "x",    "ug",       "u=r g=w", "=8",    "+07778",
      "u=,",   "-,",   "0x755", "+7,",  "=9",   "rwx",  "u+r;",     "7-",      "a=r\n",
  };
  for (const char *s : invalid) {
    SCOPED_TRACE(::testing::Message() << '"' << s << '"');
    EXPECT_EQ(compile(s), nullptr);
  }
}

TEST(ModeCompile, NumericLimits) {
  const struct {
    const char *expr;
    mode_t value;
    // Set-ID bits count as mentioned when the value has them or when five or more digits are
    // written: "6000" gives 06000 | 01777 = 07777, while "1000" stays at 01777.
    mode_t mentioned;
  } cases[] = {
      {"0", 0, 01777},
      {"7777", 07777, 07777},
      {"07777", 07777, 07777},
      {"0000000000000000000755", 0755, 07777},  // leading zeros do not overflow
      {"6000", 06000, 07777},
      {"1000", 01000, 01777},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.expr);
    Changes ch = compile(c.expr);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(ch.get()[0].value, c.value);
    EXPECT_EQ(ch.get()[0].mentioned, c.mentioned);
  }
}

TEST(ModeCompile, MakeNodeOpEquals) {
  Changes ch(make_node_op_equals(0640, 07777));
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch.get()[0].op, '=');
  EXPECT_EQ(ch.get()[0].flag, FLAG_PLAIN);
  EXPECT_EQ(ch.get()[0].affected, 07777u);
  EXPECT_EQ(ch.get()[1].flag, FLAG_END);
  // With 07777 as the second argument even a directory loses its set-ID bits, and the umask of
  // 0777 removes nothing because the entry affects all classes explicitly.
  EXPECT_EQ(mode_adjust(06777, true, 0777, ch.get(), nullptr), 0640u);
}

class ModeFromRef : public th::TempDir {};

TEST_F(ModeFromRef, CopiesPermissionBitsFollowingLinks) {
  th::write_file(path("ref"), "x", 0644);
  // chmod is not filtered by the umask, so the reference has exactly this mode.
  ASSERT_EQ(chmod(path("ref").c_str(), 02751), 0);
  ASSERT_EQ(symlink("ref", path("link").c_str()), 0);
  Changes ch(mode_create_from_ref(path("link").c_str()));
  ASSERT_NE(ch, nullptr);
  mode_t bits;
  EXPECT_EQ(mode_adjust(05026, true, 0777, ch.get(), &bits), 02751u);
  EXPECT_EQ(bits, 07777u);

  // Cleared first so that ENOENT can only come from the failing call.
  errno = 0;
  EXPECT_EQ(mode_create_from_ref(path("missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Arbitrary input must compile or fail cleanly; what compiles must apply within 07777.
TEST(ModeCompile, ArbitraryInput) {
  std::mt19937 rng(12345);
  // Mostly valid letters, so that some strings compile. The random bytes mixed in range from 1 to
  // 255, since a NUL would cut the string at c_str.
  const std::string alphabet = "ugoa=+-rwxXst01234567,89 \x80\xff";
  for (int i = 0; i < 20000; i++) {
    std::string s;
    size_t len = rng() % 12;
    for (size_t j = 0; j < len; j++)
      s +=
          (rng() % 8 == 0) ? static_cast<char>(1 + rng() % 255) : alphabet[rng() % alphabet.size()];
    Changes ch = compile(s);
    if (ch) {
      mode_t bits;
      mode_t m = mode_adjust(rng() & 07777, rng() & 1, rng() & 0777, ch.get(), &bits);
      EXPECT_EQ(m & ~07777u, 0u) << s;
      EXPECT_EQ(bits & ~07777u, 0u) << s;
    }
  }

  std::string many;
  for (int i = 0; i < 100000; i++) many += "u+r,";
  many += "g-w";
  Changes big = compile(many);
  ASSERT_NE(big, nullptr);
  // u+r turns 0222 into 0622, and the final g-w clears 020, leaving 0602.
  EXPECT_EQ(mode_adjust(0222, false, 0, big.get(), nullptr), 0602u);

  // Operators may follow each other without commas, so this is one long run of operations that
  // change nothing.
  std::string ops(200000, '+');
  Changes pluses = compile(ops);
  ASSERT_NE(pluses, nullptr);
  EXPECT_EQ(mode_adjust(0644, false, 0, pluses.get(), nullptr), 0644u);

  // The value must be refused as too large, not wrapped around into range.
  EXPECT_EQ(compile(std::string(100000, '7')), nullptr);
}
}  // namespace
