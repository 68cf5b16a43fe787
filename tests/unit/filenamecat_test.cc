/*
 * Checks how a directory and a base name are joined, and where in the result the base is reported
 * to start. Each pair is joined by both the variant that may return null and the plain one.
 */
#include "filenamecat.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileNameConcat, Examples) {
  struct Case {
    const char *dir;
    const char *abase;
    const char *result;
    const char *at_base;  // the result's tail from the base position on
  };
  const Case cases[] = {
      {"a", "b", "a/b", "b"},
      {"a/", "b", "a/b", "b"},
      {"a//", "/b", "a/b", "/b"},
      {"/", "b", "/b", "b"},
      {"/", "/b", "/b", "/b"},
      {"//", "b", "//b", "b"},
      {"", "b", "b", "b"},
      {".", "b", "./b", "b"},
      {"a/b", "///c/d", "a/b/c/d", "/c/d"},
      {"a", "", "a/", ""},
      {"", "", "", ""},
      {"x//y//", "z", "x//y/z", "z"},
      {"\xfe", "\xff", "\xfe/\xff", "\xff"},
      // Nothing precedes the base, so the position cannot step back to a slash.
      {"", "/b", "b", "b"},
  };
  for (const Case &c : cases) {
    char *base = nullptr;
    char *r = mfile_name_concat(c.dir, c.abase, &base);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, c.result) << '"' << c.dir << "\" + \"" << c.abase << '"';
    // The position has to lie inside the result before it is read as a string; for an empty base
    // it is the terminator itself.
    ASSERT_GE(base, r);
    ASSERT_LE(base, r + strlen(r));
    EXPECT_STREQ(base, c.at_base) << '"' << c.dir << "\" + \"" << c.abase << '"';
    free(r);

    r = file_name_concat(c.dir, c.abase, nullptr);
    EXPECT_STREQ(r, c.result);
    free(r);
  }
}

TEST(FileNameConcat, LongNames) {
  std::string dir(5000, 'd');
  std::string base(5000, 'b');
  char *where = nullptr;
  char *r = file_name_concat((dir + "////").c_str(), ("//" + base).c_str(), &where);
  EXPECT_EQ(std::string(r), dir + "/" + base);
  // The base began with slashes, so the position is that of the one separator kept, at index 5000,
  // and not of the first 'b'.
  EXPECT_EQ(where, r + dir.size());
  free(r);
}

}  // namespace
