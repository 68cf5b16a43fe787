/*
 * Checks how a file name is split into a directory part and a last component. A table of short
 * names goes through the pointer, length and copying functions side by side, so their answers have
 * to agree for the same name, and a second test repeats the split on a name of more than 10000
 * bytes.
 */
#include "dirname.h"

#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Dirname, Examples) {
  struct Case {
    const char *name;
    const char *last_component;
    size_t base_len;
    size_t dir_len;
    const char *dir_name;
  };
  const Case cases[] = {
      {"a/b", "b", 3, 1, "a"},      {"a/b/", "b/", 3, 1, "a"},
      {"a//", "a//", 1, 0, "."},    {"/a", "a", 2, 1, "/"},
      {"a", "a", 1, 0, "."},        {"//a//b", "b", 6, 3, "//a"},
      {"/", "", 1, 1, "/"},         {"//", "", 1, 1, "/"},
      {"", "", 0, 0, "."},          {"///a///", "a///", 4, 1, "/"},
      {"a/b//c", "c", 6, 3, "a/b"}, {"./a", "a", 3, 1, "."},
      {"../", "../", 2, 0, "."},    {"\xff/\x80\x01", "\x80\x01", 4, 1, "\xff"},
  };
  for (const Case &c : cases) {
    const char *last = last_component(c.name);
    EXPECT_STREQ(last, c.last_component) << '"' << c.name << '"';
    // The result points into the name, not at a copy.
    EXPECT_EQ(last, c.name + strlen(c.name) - strlen(c.last_component)) << c.name;
    // The length runs from the start of the whole name and leaves trailing slashes out, but a root
    // keeps one: "a/b/" gives 3 and "//" gives 1.
    EXPECT_EQ(base_len(c.name), c.base_len) << '"' << c.name << '"';
    EXPECT_EQ(dir_len(c.name), c.dir_len) << '"' << c.name << '"';

    char *d = mdir_name(c.name);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, c.dir_name) << '"' << c.name << '"';
    free(d);
    d = dir_name(c.name);
    EXPECT_STREQ(d, c.dir_name) << '"' << c.name << '"';
    free(d);
  }
}

TEST(Dirname, LongNames) {
  // No fixed-size buffers anywhere: a directory part far beyond PATH_MAX.
  std::string dir(10000, 'd');
  // The last slash lands at index 9900, so the directory part ends in 'd' and only the three
  // slashes added below are cut from it.
  for (size_t i = 100; i < dir.size(); i += 100) dir[i] = '/';
  std::string name = dir + "///" + std::string(300, 'b') + "/";
  EXPECT_STREQ(last_component(name.c_str()), (std::string(300, 'b') + "/").c_str());
  EXPECT_EQ(dir_len(name.c_str()), dir.size());
  char *d = dir_name(name.c_str());
  EXPECT_EQ(std::string(d), dir);
  free(d);
}

}  // namespace
