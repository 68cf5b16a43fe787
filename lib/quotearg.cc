// Quoting of arbitrary byte strings for messages.

#include "quotearg.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "diag-capture.h"
#include "gettext.h"
#include "localcharset.h"
#include "xmalloc.h"

static_assert(sizeof(enum quoting_style) == 4, "quoting_style is a 32-bit enumeration");

char const *const quoting_style_args[] = {"literal", "shell",  "shell-always", "c",    "c-maybe",
                                          "escape",  "locale", "clocale",      nullptr};

enum quoting_style const quoting_style_vals[] = {
    literal_quoting_style, shell_quoting_style,  shell_always_quoting_style, c_quoting_style,
    c_maybe_quoting_style, escape_quoting_style, locale_quoting_style,       clocale_quoting_style};

struct quoting_options default_quoting_options;
struct quoting_options quote_quoting_options = {locale_quoting_style, 0, {0}, nullptr, nullptr};

namespace {

// Keeps errno across a call that may clobber it (allocation, gettext).
struct errno_saver {
  int saved = errno;
  ~errno_saver() { errno = saved; }
};

// Output of one pass: bytes land in the buffer only while they fit, but the
// length counts them all, so a null buffer of size 0 measures.
struct out_buffer {
  char *buf;
  size_t size;
  size_t len;

  void put(char c) {
    if (len < size) buf[len] = c;
    len++;
  }
  void put_str(char const *s) {
    for (; *s; s++) put(*s);
  }
};

bool c_strcaseeq(char const *a, char const *b) {
  for (;; a++, b++) {
    unsigned char ca = *a, cb = *b;
    if ('A' <= ca && ca <= 'Z') ca += 'a' - 'A';
    if ('A' <= cb && cb <= 'Z') cb += 'a' - 'A';
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

bool is_marked(uint32_t const *quote_these_too, unsigned char c) {
  return quote_these_too && ((quote_these_too[c / 32] >> (c % 32)) & 1);
}

// Characters the shell gives a meaning of their own.
bool is_shell_special(unsigned char c) {
  return c != '\0' && strchr(" !\"$&()*;<=>[^`|", c);
}

// Bytes that never need quoting in any style.
bool is_plain(unsigned char c) {
  return ('0' <= c && c <= '9') || ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') ||
         (c != '\0' && strchr("%+,-./:]_", c));
}

// What a pass needs besides the argument; fixed by the style's setup.
struct pass_setup {
  enum quoting_style style;
  int flags;
  uint32_t const *quote_these_too;
  bool backslash_escapes;
  bool elide_outer_quotes;
  char const *quote_string;  // closing string, possibly empty
};

// Where one scan stands: the argument, the output and the byte at hand.
struct scan {
  out_buffer *out;
  char const *arg;
  size_t argsize;  // SIZE_MAX (a string) until the length is needed
  pass_setup const *p;
  bool elide;  // the outer quotes are being left out
  bool shell_always;
  size_t quote_string_len;
  bool unibyte_locale;
  size_t i;             // the byte at hand
  unsigned char c;      // what the final step puts for it
  bool is_right_quote;  // whether the closing quote starts at I
};

// What handling one byte left to do.
enum byte_step {
  put_byte,  // the final step puts C
  handled,   // the byte (or character) is out, nothing more to do
  restart,   // the outer quotes are needed after all: start over with them
};

// Put a backslash and CH; false (nothing put) while the outer quotes are
// being left out, when nothing may be escaped.
bool put_escaped(scan *s, char ch) {
  if (s->elide) return false;
  s->out->put('\\');
  s->out->put(ch);
  return true;
}

// Whether the closing quote starts at the byte at hand, into IS_RIGHT_QUOTE.
// False when it does while the outer quotes are being left out.
bool note_right_quote(scan *s) {
  s->is_right_quote = false;
  if (!s->p->backslash_escapes || !s->quote_string_len) return true;
  if (s->quote_string_len > 1 && s->argsize == SIZE_MAX) s->argsize = strlen(s->arg);
  if (s->i + s->quote_string_len <= s->argsize &&
      memcmp(s->arg + s->i, s->p->quote_string, s->quote_string_len) == 0) {
    if (s->elide) return false;
    s->is_right_quote = true;
  }
  return true;
}

// A null byte: an octal escape (kept apart from a digit after it), left out
// on request, or put as it is.
byte_step nul_byte(scan *s) {
  if (s->p->backslash_escapes) {
    if (s->elide) return restart;
    s->out->put('\\');
    if (s->i + 1 < s->argsize && '0' <= s->arg[s->i + 1] && s->arg[s->i + 1] <= '9') {
      s->out->put('0');
      s->out->put('0');
    }
    s->c = '0';
  } else if (s->p->flags & QUOTING_FLAG_OMIT_NUL_BYTES)
    return handled;
  return put_byte;
}

// A question mark: a glob character for the shell; in C, the start of a
// trigraph, which is broken on request by putting "" inside it.
byte_step question_mark(scan *s) {
  if (s->shell_always) return s->elide ? restart : put_byte;
  if (s->p->style != c_quoting_style || !(s->p->flags & QUOTING_FLAG_BREAK_TRIGRAPHS) ||
      s->i + 2 >= s->argsize || s->arg[s->i + 1] != '?')
    return put_byte;
  switch (s->arg[s->i + 2]) {
    case '!':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '/':
    case '<':
    case '=':
    case '>':
      if (s->elide) return restart;
      s->i += 2;
      s->c = s->arg[s->i];
      s->out->put('?');
      s->out->put('"');
      s->out->put('"');
      s->out->put('?');
      break;
    default:
      break;
  }
  return put_byte;
}

// A control character with a letter of its own: escaped by that letter
// where backslashes escape, else put as it is.
byte_step control_char(scan *s) {
  unsigned char c = s->c;
  if (s->shell_always && s->elide && (c == '\n' || c == '\r' || c == '\t')) return restart;
  if (!s->p->backslash_escapes) return put_byte;
  char letter = c == '\a'   ? 'a'
                : c == '\b' ? 'b'
                : c == '\f' ? 'f'
                : c == '\v' ? 'v'
                : c == '\n' ? 'n'
                : c == '\r' ? 'r'
                            : 't';
  return put_escaped(s, letter) ? handled : restart;
}

// A backslash: doubled where backslashes escape.
byte_step backslash(scan *s) {
  // While the outer quotes may still be left out, a lone backslash reads
  // as itself.
  if (s->p->backslash_escapes && s->elide && s->quote_string_len) {
    s->out->put('\\');
    return handled;
  }
  if (s->shell_always && s->elide) return restart;
  if (!s->p->backslash_escapes) return put_byte;
  return put_escaped(s, '\\') ? handled : restart;
}

// A brace: special to the shell only as the whole argument.
byte_step brace(scan *s) {
  bool whole = s->argsize == SIZE_MAX ? s->arg[1] == '\0' : s->argsize == 1;
  return whole && s->shell_always && s->elide ? restart : put_byte;
}

// A '#' or '~': special to the shell only at the start.
byte_step hash_or_tilde(scan *s) {
  return s->i == 0 && s->shell_always && s->elide ? restart : put_byte;
}

// A single quote: inside shell quotes, closed, escaped and reopened.
byte_step single_quote(scan *s) {
  if (s->shell_always) {
    if (s->elide) return restart;
    s->out->put('\'');
    s->out->put('\\');
    s->out->put('\'');
  }
  return put_byte;
}

// Whether W is a character that changes how the text around it is shown
// without showing itself: the bidirectional embeddings, overrides and
// isolates, zero-width characters, the byte-order mark and the other format
// characters, and the line and paragraph separators.  The locale calls them
// printable, but a name holding one can make a message read backwards or
// hide what it names, so they are escaped like control characters.
bool is_invisible_format(wchar_t w) {
#if defined __STDC_ISO_10646__
  static constexpr struct {
    char32_t first, last;
  } ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  char32_t c = static_cast<char32_t>(w);
  for (auto const &r : ranges)
    if (r.first <= c && c <= r.last) return true;
#else
  (void)w;
#endif
  return false;
}

// The extent, into *M, of the character that starts at the byte at hand
// (bytes 1-6, 14-31, '@', 127-255), and into *PRINTABLE whether the locale
// can print it.  False when its bytes need the outer quotes that are being
// left out.
bool char_extent(scan *s, size_t *m, bool *printable) {
  if (s->unibyte_locale) {
    *m = 1;
    *printable = isprint(s->c) != 0;
    return true;
  }
  char const *arg = s->arg;
  size_t i = s->i;
  mbstate_t mbstate;
  memset(&mbstate, 0, sizeof mbstate);
  *m = 0;
  *printable = true;
  if (s->argsize == SIZE_MAX) s->argsize = strlen(arg);
  do {
    wchar_t w;
    size_t bytes = mbrtowc(&w, arg + i + *m, s->argsize - (i + *m), &mbstate);
    if (bytes == 0) break;
    if (bytes == (size_t)-1) {
      *printable = false;
      break;
    }
    if (bytes == (size_t)-2) {
      *printable = false;
      while (i + *m < s->argsize && arg[i + *m]) ++*m;
      break;
    }
    // In encodings whose trailing bytes reach into ASCII, a shell that
    // reads bytes would take these for its own specials.
    if (s->shell_always && s->elide)
      for (size_t j = 1; j < bytes; j++)
        if (arg[i + *m + j] != '\0' && strchr("[\\^`|", arg[i + *m + j])) return false;
    if (!iswprint(w) || is_invisible_format(w)) *printable = false;
    *m += bytes;
  } while (!mbsinit(&mbstate));
  return true;
}

// Put the M bytes of the character at hand (at least one): each as an octal
// escape when it is not printable and backslashes escape, else as it is.
byte_step put_char_bytes(scan *s, size_t m, bool printable) {
  size_t end = s->i + (m ? m : 1);
  for (size_t j = s->i; j < end; j++) {
    unsigned char b = s->arg[j];
    if (s->p->backslash_escapes && !printable) {
      if (s->elide) return restart;
      s->out->put('\\');
      s->out->put('0' + (b >> 6));
      s->out->put('0' + ((b >> 3) & 7));
      s->out->put('0' + (b & 7));
    } else {
      if (s->is_right_quote && j == s->i) s->out->put('\\');
      s->out->put(b);
    }
  }
  s->i = end - 1;
  return handled;
}

// Any other byte: a shell special, a plain byte, or the start of a character
// that may take several bytes or need escapes.
byte_step other_byte(scan *s) {
  if (is_shell_special(s->c)) return s->shell_always && s->elide ? restart : put_byte;
  if (is_plain(s->c)) return put_byte;
  size_t m;
  bool printable;
  if (!char_extent(s, &m, &printable)) return restart;
  if (1 < m || (s->p->backslash_escapes && !printable)) return put_char_bytes(s, m, printable);
  return put_byte;
}

// Handle the byte at hand by its kind.
byte_step quote_byte(scan *s) {
  switch (s->c) {
    case '\0':
      return nul_byte(s);
    case '?':
      return question_mark(s);
    case '\a':
    case '\b':
    case '\f':
    case '\v':
    case '\n':
    case '\r':
    case '\t':
      return control_char(s);
    case '\\':
      return backslash(s);
    case '{':
    case '}':
      return brace(s);
    case '#':
    case '~':
      return hash_or_tilde(s);
    case '\'':
      return single_quote(s);
    default:
      return other_byte(s);
  }
}

// Put C, escaped when it is marked for quoting (where escapes apply) or is
// where the closing quote starts.  False when that escape needs the outer
// quotes.
bool final_step(scan *s) {
  if (((s->p->backslash_escapes || s->elide) && is_marked(s->p->quote_these_too, s->c)) ||
      s->is_right_quote)
    return put_escaped(s, s->c);
  s->out->put(s->c);
  return true;
}

// One scan of ARG after the opening output.  False when the outer quotes
// turn out to be needed although they are being left out: the caller then
// starts over with them.
bool quote_pass(out_buffer &out, char const *arg, size_t argsize, pass_setup const &p) {
  scan s{.out = &out,
         .arg = arg,
         .argsize = argsize,
         .p = &p,
         .elide = p.elide_outer_quotes,
         .shell_always = p.style == shell_always_quoting_style,
         .quote_string_len = strlen(p.quote_string),
         .unibyte_locale = MB_CUR_MAX == 1,
         .i = 0,
         .c = 0,
         .is_right_quote = false};
  for (; s.argsize == SIZE_MAX ? arg[s.i] != '\0' : s.i < s.argsize; s.i++) {
    if (!note_right_quote(&s)) return false;
    s.c = arg[s.i];
    byte_step step = quote_byte(&s);
    if (step == restart) return false;
    if (step == put_byte && !final_step(&s)) return false;
  }
  return !(out.len == 0 && s.shell_always && s.elide);
}

// The whole algorithm: setup by style, the scan, and at most one restart
// with the outer quotes once eliding them proved impossible.
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                uint32_t const *quote_these_too, char const *left_quote,
                                char const *right_quote) {
  // The marks and what counts as one printable character are the locale's.
  locale_ready();
  for (;;) {
    out_buffer out{buffer, buffersize, 0};
    pass_setup p{quoting_style, flags, quote_these_too, false, false, ""};

    switch (quoting_style) {
      case literal_quoting_style:
        break;
      case shell_quoting_style:
        p.style = shell_always_quoting_style;
        p.elide_outer_quotes = true;
        p.quote_string = "'";
        break;
      case shell_always_quoting_style:
        p.elide_outer_quotes = (flags & QUOTING_FLAG_OMIT_OUTER_QUOTES) != 0;
        if (!p.elide_outer_quotes) out.put('\'');
        p.quote_string = "'";
        break;
      case c_quoting_style:
        p.backslash_escapes = true;
        p.elide_outer_quotes = (flags & QUOTING_FLAG_OMIT_OUTER_QUOTES) != 0;
        if (!p.elide_outer_quotes) out.put('"');
        p.quote_string = "\"";
        break;
      case c_maybe_quoting_style:
        p.style = c_quoting_style;
        p.backslash_escapes = true;
        p.elide_outer_quotes = true;
        p.quote_string = "\"";
        break;
      case escape_quoting_style:
        p.backslash_escapes = true;
        break;
      case locale_quoting_style:
      case clocale_quoting_style:
      case custom_quoting_style:
        if (quoting_style != custom_quoting_style) {
          left_quote = gettext_quote(N_("`"), quoting_style);
          right_quote = gettext_quote(N_("'"), quoting_style);
        }
        p.backslash_escapes = true;
        p.elide_outer_quotes = (flags & QUOTING_FLAG_OMIT_OUTER_QUOTES) != 0;
        if (!p.elide_outer_quotes) out.put_str(left_quote);
        p.quote_string = right_quote;
        break;
      default:
        abort();
    }

    if (!quote_pass(out, arg, argsize, p)) {
      quoting_style = p.style;
      flags &= ~QUOTING_FLAG_OMIT_OUTER_QUOTES;
      quote_these_too = nullptr;
      continue;
    }

    if (!p.elide_outer_quotes) out.put_str(p.quote_string);
    if (out.len < buffersize) buffer[out.len] = '\0';
    return out.len;
  }
}

struct slotvec {
  size_t size;
  char *val;
};

// Slot 0 starts in static storage so that the usual single short name per
// message costs no allocation.
char slot0[256];
size_t nslots = 1;
struct slotvec slotvec0 = {sizeof slot0, slot0};
struct slotvec *slotvec = &slotvec0;

}  // namespace

char const *gettext_quote(char const *msgid, enum quoting_style s) {
  errno_saver keep;
  char const *translation = _(msgid);
  if (translation != msgid) return translation;

  bool opening = msgid[0] == '`';
  char const *charset = locale_charset();
  if (c_strcaseeq(charset, "UTF-8")) return opening ? "\xe2\x80\x98" : "\xe2\x80\x99";
  if (c_strcaseeq(charset, "GB18030")) return opening ? "\xa1\xae" : "\xa1\xaf";
  return s == clocale_quoting_style ? "\"" : "'";
}

struct quoting_options quoting_options_from_style(enum quoting_style s) {
  if (s == custom_quoting_style) abort();
  struct quoting_options o = {};
  o.style = s;
  return o;
}

struct quoting_options *clone_quoting_options(struct quoting_options *o) {
  errno_saver keep;
  return static_cast<struct quoting_options *>(
      xmemdup(o ? o : &default_quoting_options, sizeof *o));
}

enum quoting_style get_quoting_style(struct quoting_options const *o) {
  return (o ? o : &default_quoting_options)->style;
}

void set_quoting_style(struct quoting_options *o, enum quoting_style s) {
  (o ? o : &default_quoting_options)->style = s;
}

int set_quoting_flags(struct quoting_options *o, int flags) {
  if (!o) o = &default_quoting_options;
  int old = o->flags;
  o->flags = flags;
  return old;
}

int set_char_quoting(struct quoting_options *o, char c, int i) {
  unsigned char uc = c;
  uint32_t *word = &(o ? o : &default_quoting_options)->quote_these_too[uc / 32];
  int shift = uc % 32;
  int old = (*word >> shift) & 1;
  *word ^= (uint32_t)((i & 1) ^ old) << shift;
  return old;
}

void set_custom_quoting(struct quoting_options *o, char const *left_quote,
                        char const *right_quote) {
  if (!left_quote || !right_quote) abort();
  if (!o) o = &default_quoting_options;
  o->style = custom_quoting_style;
  o->left_quote = left_quote;
  o->right_quote = right_quote;
}

size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       struct quoting_options const *o) {
  errno_saver keep;
  if (!o) o = &default_quoting_options;
  return quotearg_buffer_restyled(buffer, buffersize, arg, argsize, o->style, o->flags,
                                  o->quote_these_too, o->left_quote, o->right_quote);
}

char *quotearg_alloc(char const *arg, size_t argsize, struct quoting_options const *o) {
  return quotearg_alloc_mem(arg, argsize, nullptr, o);
}

char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                         struct quoting_options const *o) {
  errno_saver keep;
  if (!o) o = &default_quoting_options;
  int flags = o->flags | (size ? 0 : QUOTING_FLAG_OMIT_NUL_BYTES);
  size_t bufsize = quotearg_buffer_restyled(nullptr, 0, arg, argsize, o->style, flags,
                                            o->quote_these_too, o->left_quote, o->right_quote) +
                   1;
  char *buf = xcharalloc(bufsize);
  quotearg_buffer_restyled(buf, bufsize, arg, argsize, o->style, flags, o->quote_these_too,
                           o->left_quote, o->right_quote);
  if (size) *size = bufsize - 1;
  return buf;
}

void quotearg_free(void) {
  for (size_t i = 1; i < nslots; i++) free(slotvec[i].val);
  if (slotvec[0].val != slot0) free(slotvec[0].val);
  slotvec0.size = sizeof slot0;
  slotvec0.val = slot0;
  if (slotvec != &slotvec0) {
    free(slotvec);
    slotvec = &slotvec0;
  }
  nslots = 1;
}

char *quotearg_n_options(int n, char const *arg, size_t argsize, struct quoting_options const *o) {
  errno_saver keep;
  if (n < 0) abort();

  size_t slot = n;
  if (nslots <= slot) {
    // Grow to exactly the slot asked for: callers use a handful at most.
    size_t new_nslots = slot + 1;
    if (new_nslots > SIZE_MAX / sizeof *slotvec) xalloc_die();
    bool preallocated = slotvec == &slotvec0;
    struct slotvec *v = static_cast<struct slotvec *>(
        xrealloc(preallocated ? nullptr : slotvec, new_nslots * sizeof *v));
    if (preallocated) v[0] = slotvec0;
    memset(v + nslots, 0, (new_nslots - nslots) * sizeof *v);
    slotvec = v;
    nslots = new_nslots;
  }

  size_t size = slotvec[slot].size;
  char *val = slotvec[slot].val;
  int flags = o->flags | QUOTING_FLAG_OMIT_NUL_BYTES;
  size_t qsize = quotearg_buffer_restyled(val, size, arg, argsize, o->style, flags,
                                          o->quote_these_too, o->left_quote, o->right_quote);
  if (size <= qsize) {
    // One more pass, into a buffer of exactly the needed size.
    slotvec[slot].size = size = qsize + 1;
    if (val != slot0) free(val);
    slotvec[slot].val = val = xcharalloc(size);
    quotearg_buffer_restyled(val, size, arg, argsize, o->style, flags, o->quote_these_too,
                             o->left_quote, o->right_quote);
  }
  return val;
}

char *quotearg_n(int n, char const *arg) {
  return quotearg_n_options(n, arg, SIZE_MAX, &default_quoting_options);
}

char *quotearg_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &default_quoting_options);
}

char *quotearg(char const *arg) {
  return quotearg_n(0, arg);
}

char *quotearg_mem(char const *arg, size_t argsize) {
  return quotearg_n_mem(0, arg, argsize);
}

char *quotearg_n_style(int n, enum quoting_style s, char const *arg) {
  struct quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, SIZE_MAX, &o);
}

char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize) {
  struct quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_style(enum quoting_style s, char const *arg) {
  return quotearg_n_style(0, s, arg);
}

char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize) {
  return quotearg_n_style_mem(0, s, arg, argsize);
}

char *quotearg_char_mem(char const *arg, size_t argsize, char ch) {
  struct quoting_options options = default_quoting_options;
  set_char_quoting(&options, ch, 1);
  return quotearg_n_options(0, arg, argsize, &options);
}

char *quotearg_char(char const *arg, char ch) {
  return quotearg_char_mem(arg, SIZE_MAX, ch);
}

char *quotearg_colon(char const *arg) {
  return quotearg_char(arg, ':');
}

char *quotearg_colon_mem(char const *arg, size_t argsize) {
  return quotearg_char_mem(arg, argsize, ':');
}

char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize) {
  struct quoting_options o = default_quoting_options;
  set_custom_quoting(&o, left_quote, right_quote);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom_mem(n, left_quote, right_quote, arg, SIZE_MAX);
}

char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg) {
  return quotearg_n_custom(0, left_quote, right_quote, arg);
}

char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize) {
  return quotearg_n_custom_mem(0, left_quote, right_quote, arg, argsize);
}

char const *quote_n_mem(int n, char const *arg, size_t argsize) {
  char const *result = quotearg_n_options(n, arg, argsize, &quote_quoting_options);
  if (diag_capture_on) diag_note_quote(result, arg, argsize);
  return result;
}

char const *quote_mem(char const *arg, size_t argsize) {
  return quote_n_mem(0, arg, argsize);
}

char const *quote_n(int n, char const *arg) {
  return quote_n_mem(n, arg, SIZE_MAX);
}

char const *quote(char const *arg) {
  return quote_n(0, arg);
}
