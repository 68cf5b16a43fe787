// The C-locale copy of diagnostics: the original text of a translated format
// is found again, its conversions are applied to the same arguments, and a
// name that was quoted for the message is quoted again by the caller's rule.
#include "diag-capture.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "harness.h"
#include "quotearg.h"

namespace {

std::vector<std::pair<std::string, int>> seen;

void sink(const char *text, int errnum, void *) {
  seen.push_back({text, errnum});
}

std::string bracketed(const std::string &name) {
  return "[" + name + "]";
}

class DiagCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool started = false;
    if (!started) diag_capture_start(sink, bracketed, nullptr);
    started = true;
    seen.clear();
  }
};

TEST_F(DiagCapture, ConversionsAndQuotedNames) {
  th::Capture cap;
  const char *q = quote("a b");
  error(0, ENOENT, "cannot stat %s", q);
  error(0, 0, "%s: line %d is not a record (%lu, %c, 100%%, %.3s, %5d|%-4s|)", "r", 7, 12ul, 'x',
        "abcdef", 42, "ab");
  int width = 6;
  error(0, 0, "%*d|%.*s|%jd", width, 3, 2, "xyz", (intmax_t)-5);
  cap.finish();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "cannot stat [a b]");
  EXPECT_EQ(seen[0].second, ENOENT);
  EXPECT_EQ(seen[1].first, "r: line 7 is not a record (12, x, 100%, abc,    42|ab  |)");
  EXPECT_EQ(seen[1].second, 0);
  EXPECT_EQ(seen[2].first, "     3|xy|-5");
  // What was printed is the message as given.
  EXPECT_NE(cap.err.find("cannot stat"), std::string::npos);
}

// A translated format is written from its original text; a format nobody
// translated is written as it is.
TEST_F(DiagCapture, TranslationsAreUndone) {
  th::Capture cap;
  static const char msgid[] = "cannot open report %s";
  static const char translated[] = "Bericht %s kann nicht geöffnet werden";
  diag_note_translation(msgid, translated);
  error(0, EACCES, translated, quote("r.jsonl"));
  error(0, 0, "plain %s", "text");
  cap.finish();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "cannot open report [r.jsonl]");
  EXPECT_EQ(seen[1].first, "plain text");
  EXPECT_NE(cap.err.find("Bericht"), std::string::npos);
}

TEST(DiagErrno, NamesAndCLocaleTexts) {
  EXPECT_STREQ(diag_errno_name(ENOENT), "ENOENT");
  EXPECT_STREQ(diag_errno_name(EXDEV), "EXDEV");
  EXPECT_STREQ(diag_errno_text(ENOENT), "No such file or directory");
  EXPECT_STREQ(diag_errno_text(99999), "Unknown system error");
}

}  // namespace
