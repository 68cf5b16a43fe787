// The --version text in its four argument forms.
#include "version-etc.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// The fixed text between the version line and the authors. It ends with an empty line, so tests
// build the whole expected output as version line, kHeader and author line.
const char kHeader[] =
    "Copyright (C) 2026 The plaze developers\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "Permission is granted to use, copy, modify and distribute this software\n"
    "under the terms of that licence.\n"
    "It is provided \"as is\", without warranty of any kind.\n"
    "\n";

// Runs FN with a memory stream and returns what it wrote.
template <typename Fn>
std::string capture(Fn fn) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  EXPECT_NE(f, nullptr);
  fn(f);
  // buf and len are only sure to be current after a flush or close, so the string is built after
  // fclose. The buffer then belongs to the caller, hence the free.
  EXPECT_EQ(fclose(f), 0);
  std::string s(buf, len);
  free(buf);
  return s;
}

// A va_list can only be started inside a variadic function, so this wrapper makes one. The author
// list must end with a null pointer, as no count is passed on.
void call_va(FILE *f, const char *command, const char *package, const char *version, ...) {
  va_list ap;
  va_start(ap, version);
  version_etc_va(f, command, package, version, ap);
  va_end(ap);
}

TEST(VersionEtc, OneAuthorWithCommandName) {
  std::string out = capture([](FILE *f) {
    version_etc(f, "plaze", "Yelt quorvane", "1.0.0", "The plaze developers", nullptr);
  });
  EXPECT_EQ(out, std::string("plaze (Yelt quorvane) 1.0.0\n") + kHeader +
                     "Written by The plaze developers.\n");
}

// A note of further licence terms goes after the licence paragraph, before
// the authors, followed by an empty line.
TEST(VersionEtc, NoteComesBeforeTheAuthors) {
  // No null ends this array: the count alone bounds it, and the second call passes 1 to leave "B"
  // out.
  const char *authors[] = {"A", "B"};
  std::string out = capture([&](FILE *f) {
    version_etc_note(f, "plaze", "Yelt quorvane", "1.0.0", authors, 2, "Contains libx.\n");
  });
  EXPECT_EQ(out, std::string("plaze (Yelt quorvane) 1.0.0\n") + kHeader +
                     "Contains libx.\n\nWritten by A and B.\n");
  // A null note adds nothing, not even the empty line that follows a real note.
  out = capture([&](FILE *f) {
    version_etc_note(f, "plaze", "Yelt quorvane", "1.0.0", authors, 1, nullptr);
  });
  EXPECT_EQ(out, std::string("plaze (Yelt quorvane) 1.0.0\n") + kHeader + "Written by A.\n");
}

// Without a command name the parentheses around the package go too.
TEST(VersionEtc, NullCommandNameShowsPackageOnly) {
  std::string out =
      capture([](FILE *f) { version_etc(f, nullptr, "Yelt quorvane", "2.5", "A", nullptr); });
  EXPECT_EQ(out, std::string("Yelt quorvane 2.5\n") + kHeader + "Written by A.\n");
}

TEST(VersionEtc, AuthorLinePerCount) {
  // Six names for all rows, with n choosing how many count. Up to four are all named; with five or
  // six, only A to D appear and "others" stands for the rest.
  const char *names[] = {"A", "B", "C", "D", "E", "F"};
  struct Row {
    size_t n;
    const char *line;
  } rows[] = {
      {1, "Written by A.\n"},
      {2, "Written by A and B.\n"},
      {3, "Written by A, B, and C.\n"},
      {4, "Written by A, B, C,\nand D.\n"},
      {5, "Written by A, B, C,\nD, and others.\n"},
      {6, "Written by A, B, C,\nD, and others.\n"},
  };
  for (const Row &r : rows) {
    std::string out = capture([&](FILE *f) { version_etc_arn(f, "c", "p", "v", names, r.n); });
    EXPECT_EQ(out, std::string("c (p) v\n") + kHeader + r.line) << r.n << " authors";
  }
}

TEST(VersionEtc, ArrayAndListFormsAgreeWithCountedForm) {
  const char *names[] = {"A", "B", "C", nullptr};
  // The count is 3 and leaves out the closing null, which the array form needs to find the end.
  std::string counted = capture([&](FILE *f) { version_etc_arn(f, "c", "p", "v", names, 3); });
  std::string array = capture([&](FILE *f) { version_etc_ar(f, "c", "p", "v", names); });
  std::string list = capture([](FILE *f) { call_va(f, "c", "p", "v", "A", "B", "C", nullptr); });
  EXPECT_EQ(array, counted);
  EXPECT_EQ(list, counted);
  // Agreement alone would also hold if all three forms were wrong in the same way, so the text
  // itself is checked.
  EXPECT_EQ(counted, std::string("c (p) v\n") + kHeader + "Written by A, B, and C.\n");
}

}  // namespace
