/*
 * Checks the result code of xstrtoul together with the number it stores through its pointer, since
 * some failures still store one and others must not. A table fixes the results for base 0, a
 * second test covers explicit bases, the end pointer and suffix reporting, and a third feeds in
 * random bytes and a very long number. The expected limits take unsigned long to be 64 bits wide.
 */
#include "xstrtoul.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <random>
#include <string>

namespace {
TEST(XStrToUl, Table) {
  const struct {
    const char *text;
    strtol_error result;
    unsigned long value;  // checked unless the result is LONGINT_INVALID
  } cases[] = {
      {"0", LONGINT_OK, 0},
      {"42", LONGINT_OK, 42},
      {"010", LONGINT_OK, 8},
      {"0x10", LONGINT_OK, 16},
      {"0X1f", LONGINT_OK, 31},
      {"+7", LONGINT_OK, 7},
      {"  \t\n12", LONGINT_OK, 12},
      {"12abc", LONGINT_OK, 12},  // text after the number is not examined
      {"08", LONGINT_OK, 0},      // octal stops at 8
      {"0x", LONGINT_OK, 0},      // the 0 is the number
      {"4294967296", LONGINT_OK, 4294967296UL},
      {"18446744073709551615", LONGINT_OK, ULONG_MAX},
      {"18446744073709551616", LONGINT_OVERFLOW, ULONG_MAX},
      {"99999999999999999999999999", LONGINT_OVERFLOW, ULONG_MAX},
      {"0x10000000000000000", LONGINT_OVERFLOW, ULONG_MAX},
      {"-5", LONGINT_INVALID, 0},
      {"  -0", LONGINT_INVALID, 0},
      {"-", LONGINT_INVALID, 0},
      {"", LONGINT_INVALID, 0},
      {"   ", LONGINT_INVALID, 0},
      {"abc", LONGINT_INVALID, 0},
      {"+", LONGINT_INVALID, 0},
      {"+-1", LONGINT_INVALID, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << '"');
    // A value no row expects, so a store on LONGINT_INVALID would show.
    unsigned long v = 123456;
    EXPECT_EQ(xstrtoul(c.text, nullptr, 0, &v, nullptr), c.result);
    if (c.result != LONGINT_INVALID)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_EQ(v, 123456u);  // untouched
  }
}

TEST(XStrToUl, ExplicitBaseAndEndPointer) {
  unsigned long v;
  char *end;
  const char *s = "ff rest";
  EXPECT_EQ(xstrtoul(s, &end, 16, &v, nullptr), LONGINT_OK);
  EXPECT_EQ(v, 255u);
  EXPECT_EQ(end, s + 2);

  const char *z = "zz";
  EXPECT_EQ(xstrtoul(z, &end, 36, &v, nullptr), LONGINT_OK);
  EXPECT_EQ(v, 35u * 36 + 35);

  // 9 is no octal digit, so parsing stops after the 1; the null suffix list lets the rest pass.
  EXPECT_EQ(xstrtoul("19", &end, 8, &v, nullptr), LONGINT_OK);
  EXPECT_EQ(v, 1u);

  // With a suffix list, trailing text is reported.
  EXPECT_EQ(xstrtoul("12k", &end, 10, &v, ""), LONGINT_INVALID_SUFFIX_CHAR);
  // Unlike LONGINT_INVALID, a suffix error still stores the number.
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(xstrtoul("99999999999999999999x", &end, 10, &v, ""),
            LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW);
  EXPECT_EQ(xstrtoul("12", &end, 10, &v, ""), LONGINT_OK);
}

TEST(XStrToUl, ArbitraryBytes) {
  // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; i++) {
    std::string s;
    size_t len = rng() % 24;
    // Bytes run from 1 to 255; a zero would cut the string short at c_str().
    for (size_t j = 0; j < len; j++) s += static_cast<char>(1 + rng() % 255);
    unsigned long v;
    strtol_error e = xstrtoul(s.c_str(), nullptr, 0, &v, nullptr);
    EXPECT_TRUE(e == LONGINT_OK || e == LONGINT_OVERFLOW || e == LONGINT_INVALID) << s;
  }
  std::string huge(1 << 20, '9');
  unsigned long v;
  EXPECT_EQ(xstrtoul(huge.c_str(), nullptr, 0, &v, nullptr), LONGINT_OVERFLOW);
  EXPECT_EQ(v, ULONG_MAX);
}
}  // namespace
