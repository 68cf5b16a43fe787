/*
 * Rebuilds a diagnostic as untranslated text with names quoted as in the C locale, and hands it to
 * a callback. Translations and quoted names are noted in two rings; when a message arrives, its
 * format and string arguments are looked up there by address and formatted again, one conversion
 * at a time. diag_capture_start must run before diag_note_quote, because it allocates the quote
 * ring.
 */
#include "diag-capture.h"

#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

bool diag_capture_on = false;

namespace {

void (*capture_sink)(const char *, int, void *) = nullptr;
std::string (*capture_requote)(const std::string &) = nullptr;
void *capture_arg = nullptr;

// The latest translations and quoted names: a message uses a handful of
// each, made just before it is printed.
const int ring_size = 16;

struct translation_note {
  const char *msgid;
  const char *translation;
};
translation_note translations[ring_size];
int next_translation = 0;

struct quote_note {
  const char *result;
  std::string arg;
};
quote_note *quotes = nullptr;
int next_quote = 0;

locale_t c_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// Searches from the newest note backwards: with next_translation 0 the first slot tried is 15. A
// format that was never noted, or whose note 16 later ones have overwritten, comes back unchanged.
const char *original_format(const char *format) {
  for (int i = 0; i < ring_size; i++) {
    int k = (next_translation - 1 - i + ring_size) % ring_size;
    if (translations[k].translation == format) return translations[k].msgid;
  }
  return format;
}

// The newest note wins, which matters when a quoting buffer is reused and one address was noted
// with several arguments.
const quote_note *quote_of(const char *s) {
  for (int i = 0; i < ring_size; i++) {
    int k = (next_quote - 1 - i + ring_size) % ring_size;
    if (quotes[k].result == s) return &quotes[k];
  }
  return nullptr;
}

// ARG quoted as quote quotes it in the C locale.
std::string c_quoted(const std::string &arg) {
  // uselocale affects the calling thread alone; the old locale must be put back, or the thread
  // would stay in the C locale.
  locale_t old = uselocale(c_locale());
  std::string r = capture_requote(arg);
  uselocale(old);
  return r;
}

// One conversion of FORMAT (from its '%' to its letter) applied to the next
// argument of ARGS, appended to OUT; a quoted name is quoted again.
const char *convert_one(const char *p, va_list &args, std::string &out) {
  const char *start = p++;
  while (*p && strchr("-+ #0'", *p)) p++;
  bool star_width = false, star_prec = false;
  if (*p == '*') star_width = true, p++;
  while (*p >= '0' && *p <= '9') p++;
  if (*p == '.') {
    p++;
    if (*p == '*') star_prec = true, p++;
    while (*p >= '0' && *p <= '9') p++;
  }
  int longs = 0;
  char size = 0;
  while (*p && strchr("hljztL", *p)) {
    if (*p == 'l') longs++;
    size = *p++;
  }
  // A format that ends inside a directive gives 0 here and leaves p on the null byte, which ends
  // the caller's loop.
  char conv = *p ? *p++ : 0;
  std::string directive(start, p - start);
  // Star arguments precede the value, width first. Since args is a reference, the next conversion
  // carries on after what is read here.
  int width = star_width ? va_arg(args, int) : 0;
  int prec = star_prec ? va_arg(args, int) : 0;
  // Applies DIRECTIVE, with the width and precision taken from the arguments, to
  // VALUE.
  auto put = [&](auto value) {
    // This first pass only measures: "%5d" with 42 gives n = 5, so the buffer gets 6 bytes and 5
    // are appended.
    int n = star_width && star_prec ? snprintf(nullptr, 0, directive.c_str(), width, prec, value)
            : star_width || star_prec
                ? snprintf(nullptr, 0, directive.c_str(), star_width ? width : prec, value)
                : snprintf(nullptr, 0, directive.c_str(), value);
    if (n <= 0) return;
    std::string buf(n + 1, '\0');
    if (star_width && star_prec)
      snprintf(buf.data(), n + 1, directive.c_str(), width, prec, value);
    else if (star_width || star_prec)
      snprintf(buf.data(), n + 1, directive.c_str(), star_width ? width : prec, value);
    else
      snprintf(buf.data(), n + 1, directive.c_str(), value);
    out.append(buf.data(), n);
  };
  switch (conv) {
    case '%':
      out += '%';
      break;
    case 's': {
      const char *str = va_arg(args, const char *);
      const quote_note *q = str ? quote_of(str) : nullptr;
      // Declared outside the if because str points into it until put has run.
      std::string requoted;
      if (q) {
        requoted = c_quoted(q->arg);
        str = requoted.c_str();
      }
      put(str ? str : "(null)");
      break;
    }
    case 'c':
      out += (char)va_arg(args, int);
      break;
    case 'p':
      put(va_arg(args, void *));
      break;
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      // Arguments for h and hh arrive promoted to int, so they take the last branch.
      if (size == 'j')
        put(va_arg(args, intmax_t));
      else if (size == 'z' || size == 't' || longs > 0)
        put(va_arg(args, long long));
      else
        put(va_arg(args, int));
      break;
    default:
      out += directive;
  }
  return p;
}

}  // namespace

void diag_capture_start(void (*sink)(const char *, int, void *),
                        std::string (*requote)(const std::string &), void *arg) {
  if (!quotes) quotes = new quote_note[ring_size];
  capture_sink = sink;
  capture_requote = requote;
  capture_arg = arg;
  diag_capture_on = true;
}

void diag_note_translation(const char *msgid, const char *translation) {
  translations[next_translation] = {msgid, translation};
  next_translation = (next_translation + 1) % ring_size;
}

void diag_note_quote(const char *result, const char *arg, size_t argsize) {
  quote_note &q = quotes[next_quote];
  q.result = result;
  q.arg.assign(arg, argsize == SIZE_MAX ? strlen(arg) : argsize);
  next_quote = (next_quote + 1) % ring_size;
}

void diag_capture_message(int errnum, const char *format, va_list args) {
  if (!capture_sink) return;
  int saved = errno;
  std::string text;
  va_list ap;
  // Walking a copy leaves the caller's args usable for its own printing.
  va_copy(ap, args);
  for (const char *p = original_format(format); *p;) {
    const char *pct = strchr(p, '%');
    if (!pct) {
      text += p;
      break;
    }
    text.append(p, pct - p);
    p = convert_one(pct, ap, text);
  }
  va_end(ap);
  // The text is freed on return, so a sink that keeps it must copy it.
  capture_sink(text.c_str(), errnum, capture_arg);
  errno = saved;
}

const char *diag_errno_text(int errnum) {
  // An unknown number gets this fixed text, without the number that strerror_l would add.
  if (!strerrordesc_np(errnum)) return "Unknown system error";
  return strerror_l(errnum, c_locale());
}

const char *diag_errno_name(int errnum) {
  return strerrorname_np(errnum);
}
