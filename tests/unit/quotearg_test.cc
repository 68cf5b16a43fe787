// Quoting of names in messages: every style and flag, the slots, the
// locale's quotation marks and the charset alias table.
#include "quotearg.h"

#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "argmatch.h"
#include "harness.h"
#include "localcharset.h"

// U+2018 and U+2019 in UTF-8, kept as separate literals so that a hex
// escape never swallows the text after it.
#define LQ "\xe2\x80\x98"
#define RQ "\xe2\x80\x99"

namespace {

// No alias table from the machine may creep into these tests; the tests
// that are about the table run in a child of their own and set it there.
const bool hermetic_aliases = (setenv("CHARSETALIASDIR", "/nonexistent/plaze-test", 1), true);

bool utf8_available() {
  const char *old = setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  bool ok = setlocale(LC_ALL, "C.UTF-8") != nullptr;
  setlocale(LC_ALL, saved.c_str());
  return ok;
}

// Switches LC_ALL for the lifetime of a scope, back to "C" afterwards.
struct Locale {
  explicit Locale(const char *name) : ok(setlocale(LC_ALL, name) != nullptr) {}
  ~Locale() { setlocale(LC_ALL, "C"); }
  bool ok;
};

#define NEED_UTF8()                                                  \
  do {                                                               \
    if (!utf8_available()) GTEST_SKIP() << "locale C.UTF-8 missing"; \
  } while (0)

// The whole result of quotearg_buffer, after checking that a measuring
// call (null buffer, size 0) needs exactly that length.
std::string quote_buffer(const std::string &arg, bool nul_terminated, const quoting_options &o) {
  size_t argsize = nul_terminated ? SIZE_MAX : arg.size();
  size_t need = quotearg_buffer(nullptr, 0, arg.data(), argsize, &o);
  std::string out(need + 1, '#');
  size_t len = quotearg_buffer(out.data(), out.size(), arg.data(), argsize, &o);
  EXPECT_EQ(need, len);
  EXPECT_EQ('\0', out[len]);
  out.resize(len);
  return out;
}

quoting_options options(quoting_style s, int flags = 0) {
  quoting_options o = quoting_options_from_style(s);
  o.flags = flags;
  return o;
}

std::string hex(const std::string &s) {
  std::string r;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02x", c);
    r += buf;
  }
  return r;
}

// Reports S in hexadecimal on standard error and ends a death-test child,
// so the parent can match the exact bytes.
[[noreturn]] void report_and_exit(const std::string &s) {
  fprintf(stderr, "result=%s\n", hex(s).c_str());
  fflush(stderr);
  _exit(0);
}

}  // namespace

// What quote produces in the C locale and in a UTF-8 locale.
struct QuoteRow {
  const char *what;
  std::string in;
  std::string c_locale;
  std::string utf8;
};

const std::vector<QuoteRow> &quote_rows() {
  static const std::vector<QuoteRow> rows = {
      {"plain", "abc", "'abc'", LQ "abc" RQ},
      {"blank", "a b", "'a b'", LQ "a b" RQ},
      {"empty", "", "''", LQ RQ},
      {"apostrophe", "it's", "'it\\'s'", LQ "it's" RQ},
      {"backslash", "a\\b", "'a\\\\b'", LQ "a\\\\b" RQ},
      {"tab", "a\tb", "'a\\tb'", LQ "a\\tb" RQ},
      {"newline and cr", "a\nb\r", "'a\\nb\\r'", LQ "a\\nb\\r" RQ},
      {"bel bs ff vt", "\a\b\f\v", "'\\a\\b\\f\\v'", LQ "\\a\\b\\f\\v" RQ},
      {"byte 01", "\x01", "'\\001'", LQ "\\001" RQ},
      {"escape and del", "\x1b[\x7f", "'\\033[\\177'", LQ "\\033[\\177" RQ},
      {"at sign", "a@b", "'a@b'", LQ "a@b" RQ},
      {"shell specials", "$x;*|`", "'$x;*|`'", LQ "$x;*|`" RQ},
      {"double quote", "\"q\"", "'\"q\"'", LQ "\"q\"" RQ},
      {"e acute", "\xc3\xa9", "'\\303\\251'", LQ "\xc3\xa9" RQ},
      {"byte ff", "\xff", "'\\377'", LQ "\\377" RQ},
      {"right quote inside", "a" RQ "b", "'a\\342\\200\\231b'", LQ "a\\" RQ "b" RQ},
      {"left quote inside", "a" LQ "b", "'a\\342\\200\\230b'", LQ "a" LQ "b" RQ},
      {"incomplete at end", "ab\xe2\x80", "'ab\\342\\200'", LQ "ab\\342\\200" RQ},
      {"invalid then valid", "\xc3(\xc3\xa9", "'\\303(\\303\\251'", LQ "\\303(\xc3\xa9" RQ},
      {"non-printable wide character", "\xc2\x85", "'\\302\\205'", LQ "\\302\\205" RQ},
  };
  return rows;
}

TEST(Quote, CLocaleTable) {
  Locale l("C");
  for (const QuoteRow &r : quote_rows()) EXPECT_EQ(r.c_locale, quote(r.in.c_str())) << r.what;
}

TEST(Quote, PosixLocaleMatchesC) {
  Locale l("POSIX");
  ASSERT_TRUE(l.ok);
  for (const QuoteRow &r : quote_rows()) EXPECT_EQ(r.c_locale, quote(r.in.c_str())) << r.what;
}

TEST(Quote, Utf8LocaleTable) {
  NEED_UTF8();
  Locale l("C.UTF-8");
  for (const QuoteRow &r : quote_rows()) EXPECT_EQ(r.utf8, quote(r.in.c_str())) << r.what;
}

TEST(Quote, LocaleChangeBetweenCallsTakesEffect) {
  NEED_UTF8();
  EXPECT_STREQ("'x'", quote("x"));
  {
    Locale l("C.UTF-8");
    EXPECT_STREQ(LQ "x" RQ, quote("x"));
  }
  EXPECT_STREQ("'x'", quote("x"));
}

TEST(Quote, NulBytesOfExplicitLength) {
  Locale l("C");
  // quote_mem keeps the name whole: a NUL is a backslash escape, followed
  // by "00" when a digit comes next so the escape cannot run on.
  std::string a("a\0b", 3),
      b("a\0"
        "1",
        3),
      c("\0", 1);
  EXPECT_STREQ("'a\\0b'", quote_mem(a.data(), a.size()));
  EXPECT_STREQ("'a\\0001'", quote_mem(b.data(), b.size()));
  EXPECT_STREQ("'\\0'", quote_n_mem(1, c.data(), c.size()));
}

TEST(Quote, VeryLongNameComesOutWhole) {
  Locale l("C");
  std::string name(100000, 'a');
  name[50000] = '\t';
  std::string expected = "'" + name.substr(0, 50000) + "\\t" + name.substr(50001) + "'";
  EXPECT_EQ(expected, quote(name.c_str()));
}

// Each style on a set of inputs, in the C locale.
struct StyleRow {
  quoting_style style;
  int flags;
  std::string in;
  bool nul_terminated;
  std::string out;
};

TEST(QuoteargBuffer, EveryStyleInCLocale) {
  Locale l("C");
  const int OMIT = QUOTING_FLAG_OMIT_OUTER_QUOTES;
  const int NUL = QUOTING_FLAG_OMIT_NUL_BYTES;
  const int TRI = QUOTING_FLAG_BREAK_TRIGRAPHS;
  const std::vector<StyleRow> rows = {
      {literal_quoting_style, 0, "a b'\t\\", true, "a b'\t\\"},
      {literal_quoting_style, 0, "", true, ""},
      {literal_quoting_style, 0, "\x01\xff", true, "\x01\xff"},
      {literal_quoting_style, 0, std::string("a\0b", 3), false, std::string("a\0b", 3)},
      {literal_quoting_style, NUL, std::string("a\0b", 3), false, "ab"},

      {shell_quoting_style, 0, "", true, "''"},
      {shell_quoting_style, 0, "abc", true, "abc"},
      {shell_quoting_style, 0, "a-b_c.d/e:f,g+h%i]j@k", true, "a-b_c.d/e:f,g+h%i]j@k"},
      {shell_quoting_style, 0, "a b", true, "'a b'"},
      {shell_quoting_style, 0, "it's", true, "'it'\\''s'"},
      {shell_quoting_style, 0, "'", true, "''\\'''"},
      {shell_quoting_style, 0, "a\tb", true, "'a\tb'"},
      {shell_quoting_style, 0, "a\nb", true, "'a\nb'"},
      {shell_quoting_style, 0, "a\\b", true, "'a\\b'"},
      {shell_quoting_style, 0, "a?", true, "'a?'"},
      {shell_quoting_style, 0, "a=b", true, "'a=b'"},
      {shell_quoting_style, 0, "#x", true, "'#x'"},
      {shell_quoting_style, 0, "x#", true, "x#"},
      {shell_quoting_style, 0, "~", true, "'~'"},
      {shell_quoting_style, 0, "a~", true, "a~"},
      {shell_quoting_style, 0, "{", true, "'{'"},
      {shell_quoting_style, 0, "}", true, "'}'"},
      {shell_quoting_style, 0, "{}", true, "{}"},
      {shell_quoting_style, 0, "a{b}", true, "a{b}"},
      // Bytes the shell does not treat specially pass unquoted, even
      // unprintable ones: the shell styles have no escapes.
      {shell_quoting_style, 0, "\x01\x7f", true, "\x01\x7f"},
      {shell_quoting_style, 0, std::string("a\0b", 3), false, std::string("a\0b", 3)},
      {shell_quoting_style, NUL, std::string("a\0b", 3), false, "ab"},

      {shell_always_quoting_style, 0, "", true, "''"},
      {shell_always_quoting_style, 0, "abc", true, "'abc'"},
      {shell_always_quoting_style, 0, "it's", true, "'it'\\''s'"},
      {shell_always_quoting_style, OMIT, "abc", true, "abc"},
      {shell_always_quoting_style, OMIT, "a b", true, "'a b'"},
      {shell_always_quoting_style, OMIT, "", true, "''"},

      {c_quoting_style, 0, "abc", true, "\"abc\""},
      {c_quoting_style, 0, "", true, "\"\""},
      {c_quoting_style, 0, "a\"b", true, "\"a\\\"b\""},
      {c_quoting_style, 0, "a'b", true, "\"a'b\""},
      {c_quoting_style, 0, "a\\b", true, "\"a\\\\b\""},
      {c_quoting_style, 0, "\a\b\f\n\r\t\v", true, "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {c_quoting_style, 0, "\x01\x7f\x80\xff", true, "\"\\001\\177\\200\\377\""},
      {c_quoting_style, 0,
       std::string("\0"
                   "7",
                   2),
       false, "\"\\0007\""},
      {c_quoting_style, 0, std::string("\0x", 2), false, "\"\\0x\""},
      {c_quoting_style, NUL, std::string("a\0b", 3), false, "\"a\\0b\""},
      {c_quoting_style, 0, "?\?(", true, "\"?\?(\""},
      {c_quoting_style, TRI, "?\?(", true, "\"?\"\"?(\""},
      {c_quoting_style, TRI, "a?\?!b?\?x?\?", true, "\"a?\"\"?!b?\?x?\?\""},
      {c_quoting_style, TRI, "?\?'", true, "\"?\"\"?'\""},
      {c_quoting_style, OMIT, "abc", true, "abc"},
      {c_quoting_style, OMIT, "a b", true, "a b"},
      {c_quoting_style, OMIT, "a\tb", true, "\"a\\tb\""},
      {c_quoting_style, OMIT | TRI, "?\?=", true, "\"?\"\"?=\""},

      {c_maybe_quoting_style, 0, "abc", true, "abc"},
      {c_maybe_quoting_style, 0, "a b", true, "a b"},
      {c_maybe_quoting_style, 0, "a\tb", true, "\"a\\tb\""},
      {c_maybe_quoting_style, 0, "a\"b", true, "\"a\\\"b\""},
      {c_maybe_quoting_style, 0, "\xff", true, "\"\\377\""},
      {c_maybe_quoting_style, 0, "", true, ""},
      // A backslash on its own does not force the quotes.
      {c_maybe_quoting_style, 0, "a\\b", true, "a\\b"},
      {c_maybe_quoting_style, 0, "a\\b\n", true, "\"a\\\\b\\n\""},
      {c_maybe_quoting_style, TRI, "?\?)", true, "\"?\"\"?)\""},

      {escape_quoting_style, 0, "a b", true, "a b"},
      {escape_quoting_style, 0, "", true, ""},
      {escape_quoting_style, 0, "a\"b'c", true, "a\"b'c"},
      {escape_quoting_style, 0, "a\\b\tc\x01", true, "a\\\\b\\tc\\001"},
      {escape_quoting_style, TRI, "?\?(", true, "?\?("},

      {locale_quoting_style, 0, "abc", true, "'abc'"},
      {locale_quoting_style, 0, "it's", true, "'it\\'s'"},
      {locale_quoting_style, 0, "a\"b", true, "'a\"b'"},
      {locale_quoting_style, OMIT, "abc", true, "abc"},
      {locale_quoting_style, OMIT, "it's", true, "'it\\'s'"},
      {locale_quoting_style, OMIT, "a\x01", true, "'a\\001'"},

      {clocale_quoting_style, 0, "abc", true, "\"abc\""},
      {clocale_quoting_style, 0, "it's", true, "\"it's\""},
      {clocale_quoting_style, 0, "a\"b", true, "\"a\\\"b\""},
      {clocale_quoting_style, OMIT, "a b", true, "a b"},
  };
  for (const StyleRow &r : rows) {
    quoting_options o = options(r.style, r.flags);
    EXPECT_EQ(r.out, quote_buffer(r.in, r.nul_terminated, o))
        << "style " << quoting_style_args[r.style] << ", flags " << r.flags << ", input \"" << r.in
        << "\"";
  }
}

TEST(QuoteargBuffer, ShellAndCStylesInUtf8) {
  NEED_UTF8();
  Locale l("C.UTF-8");
  const std::vector<StyleRow> rows = {
      // Printable multibyte characters pass through every style.
      {shell_quoting_style, 0, "\xc3\xa9", true, "\xc3\xa9"},
      {c_quoting_style, 0, "\xc3\xa9", true, "\"\xc3\xa9\""},
      {c_maybe_quoting_style, 0, "\xc3\xa9", true, "\xc3\xa9"},
      {escape_quoting_style, 0, "\xc3\xa9\xff", true, "\xc3\xa9\\377"},
      {literal_quoting_style, 0, "\xc3\xa9\xff", true, "\xc3\xa9\xff"},
      // An incomplete sequence: each byte escaped on its own.
      {c_quoting_style, 0, "x\xe2\x82", true, "\"x\\342\\202\""},
      {c_maybe_quoting_style, 0, "x\xe2\x82", true, "\"x\\342\\202\""},
      // A lead byte followed by a NUL of an explicit-length argument.
      {escape_quoting_style, 0, std::string("\xe2\0z", 3), false, "\\342\\0z"},
      {clocale_quoting_style, 0, "a\"b", true, LQ "a\"b" RQ},
  };
  for (const StyleRow &r : rows) {
    quoting_options o = options(r.style, r.flags);
    EXPECT_EQ(r.out, quote_buffer(r.in, r.nul_terminated, o))
        << "style " << quoting_style_args[r.style] << ", input \"" << r.in << "\"";
  }
}

// Characters that change how a line is shown without showing themselves (a
// right-to-left override makes "exe.txt" read as "txt.exe") are escaped by
// quote like control characters, in a UTF-8 locale as in the C locale; the
// printable letters around them are not, and the styles without escapes keep
// the bytes as they are.
TEST(Quote, InvisibleFormatCharactersAreEscapedInUtf8) {
  NEED_UTF8();
  Locale l("C.UTF-8");
  struct Row {
    const char *what;
    std::string in;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"right-to-left override", "a\xe2\x80\xaegpj.exe", LQ "a\\342\\200\\256gpj.exe" RQ},
      {"left-to-right embedding", "\xe2\x80\xaa", LQ "\\342\\200\\252" RQ},
      {"pop directional formatting", "\xe2\x80\xac", LQ "\\342\\200\\254" RQ},
      {"right-to-left isolate", "\xe2\x81\xa7x", LQ "\\342\\201\\247x" RQ},
      {"pop directional isolate", "\xe2\x81\xa9", LQ "\\342\\201\\251" RQ},
      {"zero width space",
       "a\xe2\x80\x8b"
       "b",
       LQ "a\\342\\200\\213b" RQ},
      {"right-to-left mark", "\xe2\x80\x8f", LQ "\\342\\200\\217" RQ},
      {"byte order mark",
       "\xef\xbb\xbf"
       "f",
       LQ "\\357\\273\\277f" RQ},
      {"word joiner", "\xe2\x81\xa0", LQ "\\342\\201\\240" RQ},
      {"arabic letter mark", "\xd8\x9c", LQ "\\330\\234" RQ},
      {"soft hyphen", "\xc2\xad", LQ "\\302\\255" RQ},
      {"line separator", "\xe2\x80\xa8", LQ "\\342\\200\\250" RQ},
      {"language tag", "\xf3\xa0\x80\x81", LQ "\\363\\240\\200\\201" RQ},
      // Neighbours of the ranges stay as they are.
      {"en dash", "\xe2\x80\x93", LQ "\xe2\x80\x93" RQ},
      {"narrow no-break space", "\xe2\x80\xaf", LQ "\xe2\x80\xaf" RQ},
      {"hebrew letter", "\xd7\x90", LQ "\xd7\x90" RQ},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(r.out, quote(r.in.c_str())) << r.what;
    EXPECT_EQ(r.out, quote_n(1, r.in.c_str())) << r.what;
  }
  // The c style escapes them too; the shell style, which has no escapes, and
  // the literal style keep them.
  std::string rlo = "a\xe2\x80\xae";
  EXPECT_EQ("\"a\\342\\200\\256\"", quote_buffer(rlo, true, options(c_quoting_style)));
  EXPECT_EQ(rlo, quote_buffer(rlo, true, options(shell_quoting_style)));
  EXPECT_EQ(rlo, quote_buffer(rlo, true, options(literal_quoting_style)));
}

TEST(QuoteargBuffer, CutOutputKeepsTheBytesThatFitAndNoMore) {
  Locale l("C");
  quoting_options o = options(c_quoting_style);
  const char *arg = "a\tb\x01";
  const std::string full = "\"a\\tb\\001\"";
  ASSERT_EQ(full.size(), quotearg_buffer(nullptr, 0, arg, SIZE_MAX, &o));
  for (size_t size = 0; size <= full.size() + 1; size++) {
    std::string buf(full.size() + 4, '#');
    size_t len = quotearg_buffer(buf.data(), size, arg, SIZE_MAX, &o);
    EXPECT_EQ(full.size(), len) << size;
    size_t kept = std::min(size, full.size());
    EXPECT_EQ(full.substr(0, kept), buf.substr(0, kept)) << size;
    // The terminating NUL only when there is room, and nothing after it.
    std::string rest = buf.substr(kept);
    std::string expected_rest = std::string(full.size() + 4 - kept, '#');
    if (size > full.size()) expected_rest[0] = '\0';
    EXPECT_EQ(expected_rest, rest) << size;
  }
}

TEST(QuoteargBuffer, NullOptionsMeanDefaultAndErrnoIsKept) {
  char buf[16];
  errno = EXDEV;
  EXPECT_EQ(3u, quotearg_buffer(buf, sizeof buf, "a\tb", SIZE_MAX, nullptr));
  EXPECT_EQ(EXDEV, errno);
  EXPECT_STREQ("a\tb", buf);
}

TEST(QuoteargDeathTest, InvalidStyleAborts) {
  quoting_options o = quoting_options_from_style(literal_quoting_style);
  o.style = static_cast<quoting_style>(9);
  EXPECT_DEATH(quotearg_buffer(nullptr, 0, "x", SIZE_MAX, &o), "");
  EXPECT_DEATH(quoting_options_from_style(custom_quoting_style), "");
  quoting_options c = quoting_options_from_style(literal_quoting_style);
  EXPECT_DEATH(set_custom_quoting(&c, nullptr, ">"), "");
  EXPECT_DEATH(set_custom_quoting(&c, "<", nullptr), "");
  EXPECT_DEATH(quote_n(-1, "x"), "");
}

TEST(QuoteargCustom, MarksOfTheCaller) {
  Locale l("C");
  EXPECT_STREQ("<<abc>>", quotearg_custom("<<", ">>", "abc"));
  // The closing mark inside the name is escaped once, before its first byte.
  EXPECT_STREQ("<<a\\>>b>>", quotearg_custom("<<", ">>", "a>>b"));
  EXPECT_STREQ("<<a>b>>", quotearg_custom("<<", ">>", "a>b"));
  EXPECT_STREQ("[a\\tb]", quotearg_n_custom(2, "[", "]", "a\tb"));
  EXPECT_STREQ("ab\\001", quotearg_custom("", "", "ab\x01"));
  std::string nul("a\0b", 3);
  EXPECT_STREQ("(a\\0b)", quotearg_custom_mem("(", ")", nul.data(), nul.size()));
  EXPECT_STREQ("(a\\0b)", quotearg_n_custom_mem(1, "(", ")", nul.data(), nul.size()));

  quoting_options o = quoting_options_from_style(literal_quoting_style);
  set_custom_quoting(&o, "<<", ">>");
  EXPECT_EQ(custom_quoting_style, get_quoting_style(&o));
  o.flags = QUOTING_FLAG_OMIT_OUTER_QUOTES;
  EXPECT_EQ("abc", quote_buffer("abc", true, o));
  EXPECT_EQ("<<a\\>>b>>", quote_buffer("a>>b", true, o));
  EXPECT_EQ("<<a\\tb>>", quote_buffer("a\tb", true, o));
}

TEST(QuoteargCustom, Utf8RightMarkInsideTheName) {
  NEED_UTF8();
  Locale l("C.UTF-8");
  // A multibyte closing mark that is also a printable character.
  EXPECT_STREQ(
      "\xc2\xab"
      "a\\\xc2\xbb"
      "b\xc2\xbb",
      quotearg_custom("\xc2\xab", "\xc2\xbb",
                      "a\xc2\xbb"
                      "b"));
}

TEST(QuoteargExtraBytes, QuoteTheseTooByStyle) {
  Locale l("C");
  struct Row {
    quoting_style style;
    int flags;
    const char *in;
    const char *out;
  } rows[] = {
      // The literal style neither escapes nor quotes, so marks do nothing.
      {literal_quoting_style, 0, "a:b", "a:b"},
      {escape_quoting_style, 0, "a:b", "a\\:b"},
      {c_quoting_style, 0, "a:b", "\"a\\:b\""},
      {locale_quoting_style, 0, "a:b", "'a\\:b'"},
      // Where the outer quotes are being left out, a marked byte brings
      // them back instead of an escape, and no escape is needed inside.
      {shell_quoting_style, 0, "a:b", "'a:b'"},
      {c_maybe_quoting_style, 0, "a:b", "\"a:b\""},
      {locale_quoting_style, QUOTING_FLAG_OMIT_OUTER_QUOTES, "a:b", "'a:b'"},
  };
  for (const Row &r : rows) {
    quoting_options o = options(r.style, r.flags);
    EXPECT_EQ(0, set_char_quoting(&o, ':', 1));
    EXPECT_EQ(r.out, quote_buffer(r.in, true, o)) << quoting_style_args[r.style];
  }
}

TEST(QuoteargExtraBytes, MarkedByteOfAPrintableMultibyteCharacterIsNotEscaped) {
  NEED_UTF8();
  Locale l("C.UTF-8");
  quoting_options o = options(escape_quoting_style);
  set_char_quoting(&o, '\xa9', 1);
  set_char_quoting(&o, 'z', 1);
  EXPECT_EQ("\xc3\xa9\\z", quote_buffer("\xc3\xa9z", true, o));
}

TEST(QuoteargColon, LiteralStyleLeavesTheNameAlone) {
  Locale l("C");
  EXPECT_STREQ("a:b c\t'd", quotearg_colon("a:b c\t'd"));
  EXPECT_STREQ("", quotearg_colon(""));
  std::string nul("x:\0y", 4);
  // Slot quoting drops NUL bytes in styles without escapes.
  EXPECT_STREQ("x:y", quotearg_colon_mem(nul.data(), nul.size()));
  EXPECT_STREQ("a:b", quotearg_char("a:b", ':'));
  EXPECT_STREQ("x:y", quotearg_char_mem(nul.data(), nul.size(), 'y'));
}

TEST(QuoteargEntryPoints, EachUsesItsOptionsAndSlot) {
  Locale l("C");
  std::string nul("a\0b", 3);
  EXPECT_STREQ("a\tb", quotearg("a\tb"));
  EXPECT_STREQ("ab", quotearg_mem(nul.data(), nul.size()));
  EXPECT_STREQ("a\tb", quotearg_n(3, "a\tb"));
  EXPECT_STREQ("ab", quotearg_n_mem(3, nul.data(), nul.size()));
  EXPECT_STREQ("\"a\\tb\"", quotearg_style(c_quoting_style, "a\tb"));
  EXPECT_STREQ("\"a\\0b\"", quotearg_style_mem(c_quoting_style, nul.data(), nul.size()));
  EXPECT_STREQ("'a b'", quotearg_n_style(1, shell_quoting_style, "a b"));
  EXPECT_STREQ("ab", quotearg_n_style_mem(1, shell_quoting_style, nul.data(), nul.size()));
  EXPECT_STREQ("'a\\tb'", quote_n(2, "a\tb"));
  EXPECT_STREQ("'a\\0b'", quote_n_mem(2, nul.data(), nul.size()));

  // Each result sits in the slot its name says.
  const char *s0 = quotearg_n(0, "zero");
  const char *s1 = quotearg_n_style(1, c_quoting_style, "one");
  const char *s2 = quote_n(2, "two");
  EXPECT_STREQ("zero", s0);
  EXPECT_STREQ("\"one\"", s1);
  EXPECT_STREQ("'two'", s2);
  EXPECT_EQ(s0, quote("again"));
  EXPECT_EQ(s1, quotearg_n(1, "again"));
  EXPECT_EQ(s2, quotearg_n_custom(2, "<", ">", "a"));
  EXPECT_EQ(s0, quotearg_colon("again"));
  EXPECT_EQ(s0, quotearg_style(c_quoting_style, "again"));
}

TEST(QuoteargEntryPoints, NoneChangesErrno) {
  std::string longname(1000, 'x');
  const char *n = longname.c_str();
  std::vector<std::function<void()>> calls = {
      [&] { quote(n); },
      [&] { quote_n(5, n); },
      [&] { quote_mem(n, 600); },
      [&] { quotearg_n_style(7, c_quoting_style, n); },
      [&] { quotearg_colon(n); },
      [&] { quotearg_custom("<", ">", n); },
      [&] { free(quotearg_alloc(n, SIZE_MAX, nullptr)); },
      [&] { free(clone_quoting_options(nullptr)); },
      [&] { gettext_quote("`", locale_quoting_style); },
      [&] { quotearg_free(); },
  };
  for (size_t i = 0; i < calls.size(); i++) {
    errno = ENOTEMPTY;
    calls[i]();
    EXPECT_EQ(ENOTEMPTY, errno) << "call " << i;
  }
}

TEST(QuoteargSlots, TwoSlotsInOneArgumentListStayIndependent) {
  Locale l("C");
  char buf[64];
  snprintf(buf, sizeof buf, "%s -> %s", quote_n(0, "a"), quote_n(1, "b"));
  EXPECT_STREQ("'a' -> 'b'", buf);
  // The same slot twice: both arguments point at the later result.
  snprintf(buf, sizeof buf, "%s -> %s", quote("a"), quote("b"));
  EXPECT_TRUE(strcmp(buf, "'a' -> 'a'") == 0 || strcmp(buf, "'b' -> 'b'") == 0) << buf;
  EXPECT_EQ(quote("a"), quote("b"));
}

TEST(QuoteargSlots, ManySlotsKeepTheirResults) {
  Locale l("C");
  quotearg_free();
  std::vector<std::string> names;
  std::vector<const char *> results;
  for (int n = 0; n < 40; n++) {
    names.push_back("name" + std::to_string(n) + std::string(n * 20, 'y'));
    results.push_back(quote_n(n, names[n].c_str()));
  }
  // Later slots (and the vector growing under them) leave earlier ones alone.
  for (int n = 0; n < 40; n++) EXPECT_EQ("'" + names[n] + "'", results[n]) << n;
  // A slot far beyond the others; the earlier ones are still in place.
  EXPECT_STREQ("'far'", quote_n(1000, "far"));
  for (int n = 0; n < 40; n++) EXPECT_EQ("'" + names[n] + "'", results[n]) << n;
  for (int n = 0; n < 40; n++) EXPECT_EQ(results[n], quote_n(n, names[n].c_str())) << n;
  quotearg_free();
}

TEST(QuoteargSlots, LongResultMovesSlotZeroToTheHeapAndKeepsIt) {
  Locale l("C");
  quotearg_free();
  const char *initial = quote("short");
  EXPECT_STREQ("'short'", initial);
  // 253 bytes, two marks and the NUL fill the 256-byte static buffer exactly.
  std::string fits(253, 'f');
  EXPECT_EQ(initial, quote(fits.c_str()));
  EXPECT_EQ("'" + fits + "'", quote(fits.c_str()));

  std::string longer(300, 'l');
  const char *grown = quote(longer.c_str());
  EXPECT_NE(initial, grown);
  EXPECT_EQ("'" + longer + "'", grown);
  // A short name afterwards reuses the larger buffer.
  EXPECT_EQ(grown, quote("s"));
  EXPECT_STREQ("'s'", grown);
  // A still longer one needs one more buffer; its result is whole.
  std::string longest(5000, 'L');
  EXPECT_EQ("'" + longest + "'", quote(longest.c_str()));

  // Back to the initial state: slot 0 is the static buffer again.
  quotearg_free();
  EXPECT_EQ(initial, quote("x"));
  EXPECT_STREQ("'x'", initial);
  // Freeing twice, or with nothing grown, is harmless.
  quotearg_free();
  quotearg_free();
  EXPECT_EQ(initial, quote("y"));
}

TEST(QuoteargSlots, SlotZeroGrownBeforeTheVectorSurvivesItsGrowth) {
  Locale l("C");
  quotearg_free();
  std::string longer(400, 'q');
  const char *p = quote(longer.c_str());
  const char *p1 = quote_n(3, "three");
  EXPECT_EQ("'" + longer + "'", p);
  EXPECT_STREQ("'three'", p1);
  // Slot 0 kept its heap buffer through the move into the grown vector.
  EXPECT_EQ(p, quote("z"));
  quotearg_free();
}

TEST(QuoteargAlloc, ExactSizeAndNulHandling) {
  Locale l("C");
  std::string nul("a\0b", 3);
  size_t size = 99;
  char *with_size = quotearg_alloc_mem(nul.data(), nul.size(), &size, nullptr);
  EXPECT_EQ(3u, size);
  EXPECT_EQ(nul, std::string(with_size, size));
  EXPECT_EQ('\0', with_size[3]);
  free(with_size);

  char *without = quotearg_alloc(nul.data(), nul.size(), nullptr);
  EXPECT_STREQ("ab", without);
  free(without);

  quoting_options o = options(c_quoting_style);
  char *c = quotearg_alloc_mem("a\tb", SIZE_MAX, &size, &o);
  EXPECT_EQ(6u, size);
  EXPECT_STREQ("\"a\\tb\"", c);
  free(c);
}

TEST(QuotingOptions, Accessors) {
  quoting_options o = quoting_options_from_style(c_quoting_style);
  EXPECT_EQ(c_quoting_style, get_quoting_style(&o));
  EXPECT_EQ(0, o.flags);
  EXPECT_EQ(nullptr, o.left_quote);
  for (uint32_t w : o.quote_these_too) EXPECT_EQ(0u, w);

  set_quoting_style(&o, escape_quoting_style);
  EXPECT_EQ(escape_quoting_style, get_quoting_style(&o));
  EXPECT_EQ(0, set_quoting_flags(&o, QUOTING_FLAG_BREAK_TRIGRAPHS));
  EXPECT_EQ(QUOTING_FLAG_BREAK_TRIGRAPHS, set_quoting_flags(&o, 0));

  // Byte c is bit c % 32 of word c / 32; the old value comes back.
  EXPECT_EQ(0, set_char_quoting(&o, '\xff', 3));
  EXPECT_EQ(0x80000000u, o.quote_these_too[7]);
  EXPECT_EQ(1, set_char_quoting(&o, '\xff', 1));
  EXPECT_EQ(1, set_char_quoting(&o, '\xff', 2));
  EXPECT_EQ(0u, o.quote_these_too[7]);
  EXPECT_EQ(0, set_char_quoting(&o, 'A', 1));
  EXPECT_EQ(1u << ('A' % 32), o.quote_these_too['A' / 32]);

  quoting_options *copy = clone_quoting_options(&o);
  EXPECT_EQ(0, memcmp(copy, &o, sizeof o));
  free(copy);

  quoting_options *dflt = clone_quoting_options(nullptr);
  EXPECT_EQ(literal_quoting_style, dflt->style);
  EXPECT_EQ(0, memcmp(dflt, &default_quoting_options, sizeof *dflt));
  free(dflt);

  EXPECT_EQ(locale_quoting_style, quote_quoting_options.style);
  EXPECT_EQ(0, quote_quoting_options.flags);
}

TEST(QuotingOptions, NullRecordMeansTheDefaultOne) {
  Locale l("C");
  quoting_options saved = default_quoting_options;
  set_quoting_style(nullptr, c_quoting_style);
  EXPECT_EQ(c_quoting_style, get_quoting_style(nullptr));
  EXPECT_STREQ("\"a\"", quotearg("a"));
  EXPECT_EQ(0, set_char_quoting(nullptr, 'a', 1));
  EXPECT_STREQ("\"\\a\"", quotearg("a"));
  set_custom_quoting(nullptr, "[", "]");
  EXPECT_STREQ("[\\ab]", quotearg("ab"));
  default_quoting_options = saved;
  EXPECT_STREQ("a", quotearg("a"));
}

TEST(QuotingStyleTable, WordsMatchTheEnumerators) {
  const char *words[] = {"literal", "shell",  "shell-always", "c",
                         "c-maybe", "escape", "locale",       "clocale"};
  for (int i = 0; i < 8; i++) {
    EXPECT_STREQ(words[i], quoting_style_args[i]);
    EXPECT_EQ(i, static_cast<int>(quoting_style_vals[i]));
  }
  EXPECT_EQ(nullptr, quoting_style_args[8]);
  EXPECT_EQ(4,
            argmatch("c-m", quoting_style_args, reinterpret_cast<const char *>(quoting_style_vals),
                     sizeof quoting_style_vals[0]));
}

TEST(GettextQuote, FallbackMarksByEncoding) {
  {
    Locale l("C");
    EXPECT_STREQ("'", gettext_quote("`", locale_quoting_style));
    EXPECT_STREQ("'", gettext_quote("'", locale_quoting_style));
    EXPECT_STREQ("\"", gettext_quote("`", clocale_quoting_style));
    EXPECT_STREQ("\"", gettext_quote("'", clocale_quoting_style));
  }
  if (!utf8_available()) GTEST_SKIP() << "locale C.UTF-8 missing";
  Locale l("C.UTF-8");
  EXPECT_STREQ(LQ, gettext_quote("`", locale_quoting_style));
  EXPECT_STREQ(RQ, gettext_quote("'", locale_quoting_style));
  EXPECT_STREQ(LQ, gettext_quote("`", clocale_quoting_style));
  EXPECT_STREQ(RQ, gettext_quote("'", clocale_quoting_style));
}

// The alias file and the catalogue are process-wide and read once, so the
// tests about them run in a fresh child (gtest re-executes the binary).
class AliasTableTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Ends a death-test child: its tree is removed first, as no TearDown runs.
  [[noreturn]] void finish(const std::string &result) {
    TearDown();
    report_and_exit(result);
  }
  std::string dir_with(const std::string &contents) {
    std::string dir = path("aliases" + std::to_string(n_++));
    th::make_dirs(dir);
    th::write_file(dir + "/charset.alias", contents);
    return dir;
  }
  int n_ = 0;
};

// The in-memory form of an alias table: each word NUL-terminated, then an
// empty word.
std::string table(const std::vector<std::string> &words) {
  std::string t;
  for (const std::string &w : words) t += w + '\0';
  return t + '\0';
}

TEST_F(AliasTableTest, ParsingOfTheFile) {
  struct Row {
    const char *what;
    std::string contents;
    std::string table;
  } rows[] = {
      {"empty file", "", table({})},
      {"pairs, blanks, comments",
       "# aliases\n\n  ISO_8859-1\tISO-8859-1\n\t utf8 UTF-8 # trailing\n#last",
       table({"ISO_8859-1", "ISO-8859-1", "utf8", "UTF-8"})},
      {"stops at a last entry of one word", "a b\nc\n", table({"a", "b"})},
      {"words of at most 50 bytes", std::string(60, 'x') + " y\n",
       table({std::string(50, 'x'), std::string(10, 'x')})},
      {"no newline at the end", "* UTF-8", table({"*", "UTF-8"})},
  };
  for (const Row &r : rows) {
    std::string dir = dir_with(r.contents);
    char *t = read_charset_aliases(dir.c_str());
    ASSERT_NE(nullptr, t) << r.what;
    size_t len = 0;
    while (t[len] != '\0') {
      len += strlen(t + len) + 1;
      len += strlen(t + len) + 1;
    }
    EXPECT_EQ(hex(r.table), hex(std::string(t, len + 1))) << r.what;
    free(t);
    // A trailing slash on the directory makes no difference.
    t = read_charset_aliases((dir + "/").c_str());
    ASSERT_NE(nullptr, t) << r.what;
    EXPECT_EQ(0, memcmp(r.table.data(), t, r.table.size())) << r.what;
    free(t);
  }
}

TEST_F(AliasTableTest, UnreadableFileGivesNoTable) {
  EXPECT_EQ(nullptr, read_charset_aliases(path("missing").c_str()));
  // A directory opens but cannot be read: a failing stream.
  th::make_dirs(path("d/charset.alias"));
  EXPECT_EQ(nullptr, read_charset_aliases(path("d").c_str()));
}

TEST_F(AliasTableTest, NoTableKeepsTheSystemName) {
  std::string empty = dir_with("");
  EXPECT_EXIT(
      {
        setenv("CHARSETALIASDIR", empty.c_str(), 1);
        setlocale(LC_ALL, "C");
        std::string r = locale_charset();
        r += "|";
        r += get_charset_aliases()[0] == '\0' ? "empty" : "full";
        finish(r);
      },
      testing::ExitedWithCode(0), "result=" + hex("ANSI_X3.4-1968|empty") + "\n");
}

TEST_F(AliasTableTest, FirstMatchingAliasOrStarWins) {
  std::string dir = dir_with("FOO BAR\nANSI_X3.4-1968 ASCII\nANSI_X3.4-1968 LATER\n* ALL\n");
  EXPECT_EXIT(
      {
        setenv("CHARSETALIASDIR", dir.c_str(), 1);
        setlocale(LC_ALL, "C");
        std::string r = locale_charset();
        // Read once: another directory later changes nothing.
        setenv("CHARSETALIASDIR", "/nonexistent", 1);
        r += std::string("|") + locale_charset();
        if (setlocale(LC_ALL, "C.UTF-8")) r += std::string("|") + locale_charset();
        finish(r);
      },
      testing::ExitedWithCode(0),
      "result=(" + hex("ASCII|ASCII|ALL") + "|" + hex("ASCII|ASCII") + ")\n");
}

TEST_F(AliasTableTest, CanonicalNameSelectsTheMarks) {
  struct Row {
    const char *what;
    const char *table;
    const char *locale;
    std::string quoted;
  } rows[] = {
      {"letter case ignored", "UTF-8 utf-8\n", "C.UTF-8", LQ "x" RQ},
      {"no hyphen, no match", "UTF-8 UTF8\n", "C.UTF-8", "'x'"},
      {"gb18030 marks", "* gb18030\n", "C",
       "\xa1\xae"
       "x"
       "\xa1\xaf"},
      {"utf-8 name in a one-byte locale", "* UTF-8\n", "C", LQ "x" RQ},
  };
  for (const Row &r : rows) {
    if (strcmp(r.locale, "C") != 0 && !utf8_available()) continue;
    std::string dir = dir_with(r.table);
    EXPECT_EXIT(
        {
          setenv("CHARSETALIASDIR", dir.c_str(), 1);
          setlocale(LC_ALL, r.locale);
          finish(quote("x"));
        },
        testing::ExitedWithCode(0), "result=" + hex(r.quoted) + "\n")
        << r.what;
  }
}

namespace {

// A message catalogue in the .mo format: original and translated strings
// in two tables of (length, offset) pairs, originals sorted.
std::string mo_file(const std::vector<std::pair<std::string, std::string>> &sorted) {
  auto u32 = [](std::string &s, uint32_t v) { s.append(reinterpret_cast<char *>(&v), 4); };
  uint32_t n = sorted.size();
  uint32_t orig = 28, trans = orig + 8 * n, strings = trans + 8 * n;
  std::string head, otab, ttab, data;
  uint32_t off = strings;
  for (const auto &e : sorted) {
    u32(otab, e.first.size());
    u32(otab, off);
    data += e.first + '\0';
    off += e.first.size() + 1;
  }
  for (const auto &e : sorted) {
    u32(ttab, e.second.size());
    u32(ttab, off);
    data += e.second + '\0';
    off += e.second.size() + 1;
  }
  for (uint32_t v : {0x950412deu, 0u, n, orig, trans, 0u, 0u}) u32(head, v);
  return head + otab + ttab + data;
}

}  // namespace

TEST_F(AliasTableTest, TranslatedMarksWinInAnyEncoding) {
  NEED_UTF8();
  std::string cat = path("locale");
  for (const char *name : {"C.UTF-8", "C.utf8"}) {
    th::make_dirs(cat + "/" + name + "/LC_MESSAGES");
    th::write_file(cat + "/" + name + "/LC_MESSAGES/quorvane.mo",
                   mo_file({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                            {"'", "\xc2\xbb"},
                            {"`", "\xc2\xab"}}));
  }
  EXPECT_EXIT(
      {
        setlocale(LC_ALL, "C.UTF-8");
        unsetenv("LANGUAGE");
        bindtextdomain("quorvane", cat.c_str());
        textdomain("quorvane");
        // The translation is used even where the encoding has marks of its
        // own, and for the clocale style too.
        std::string r = quote(
            "a\xc2\xbb"
            "b");
        r += "|";
        r += quotearg_style(clocale_quoting_style, "c");
        finish(r);
      },
      testing::ExitedWithCode(0),
      "result=" +
          hex("\xc2\xab"
              "a\\\xc2\xbb"
              "b\xc2\xbb|\xc2\xab"
              "c\xc2\xbb") +
          "\n");
}
