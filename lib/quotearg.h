#pragma once
// Quoting of arbitrary byte strings (file names, option values) for messages.
//
// Every entry point that returns a pointer returns storage owned by this
// module: either a numbered slot (valid until the next call that uses the
// same slot, or quotearg_free) or, for the _alloc forms, a heap buffer that
// the caller frees.  No entry point changes errno.

#include <stddef.h>
#include <stdint.h>

enum quoting_style {
  literal_quoting_style = 0,       // output equals input
  shell_quoting_style = 1,         // shell-quoted only when needed
  shell_always_quoting_style = 2,  // always between apostrophes
  c_quoting_style = 3,             // C string literal
  c_maybe_quoting_style = 4,       // C string literal only when needed
  escape_quoting_style = 5,        // C escapes without outer quotes
  locale_quoting_style = 6,        // the locale's quotation marks, C escapes
  clocale_quoting_style = 7,       // as locale, but '"' in plain locales
  custom_quoting_style = 8         // the caller's quotation marks, C escapes
};

enum quoting_flags {
  // Drop NUL bytes of an explicit-length argument in styles without escapes.
  QUOTING_FLAG_OMIT_NUL_BYTES = 0x01,
  // Leave out the outer quotation marks when no byte needs them.
  QUOTING_FLAG_OMIT_OUTER_QUOTES = 0x02,
  // In the c style, break up sequences that would read as C trigraphs.
  QUOTING_FLAG_BREAK_TRIGRAPHS = 0x04
};

struct quoting_options {
  enum quoting_style style;
  int flags;
  // Extra bytes to escape: byte c is bit c % 32 of word c / 32.
  uint32_t quote_these_too[256 / 32];
  // Quotation marks of custom_quoting_style.
  char const *left_quote;
  char const *right_quote;
};

// The style words ("literal" ... "clocale"), null-terminated, and the
// matching enumerators, in value order: an argmatch table.
extern char const *const quoting_style_args[];
extern enum quoting_style const quoting_style_vals[];

// All zero (literal style); used by the quotearg... entry points.
extern struct quoting_options default_quoting_options;
// The locale style; used by quote, quote_n and their _mem forms.
extern struct quoting_options quote_quoting_options;

// An all-zero record of style S.  Aborts if S is custom_quoting_style.
struct quoting_options quoting_options_from_style(enum quoting_style s);
// A heap copy of O (of default_quoting_options when O is null); errno kept.
struct quoting_options *clone_quoting_options(struct quoting_options *o);

// Accessors; a null O means default_quoting_options.
enum quoting_style get_quoting_style(struct quoting_options const *o);
void set_quoting_style(struct quoting_options *o, enum quoting_style s);
// Sets the flag bits and returns the old ones.
int set_quoting_flags(struct quoting_options *o, int flags);
// Sets the extra-quoting bit of byte C to I & 1 and returns its old value.
int set_char_quoting(struct quoting_options *o, char c, int i);
// Selects the custom style with marks L and R.  Aborts if either is null.
void set_custom_quoting(struct quoting_options *o, char const *left_quote, char const *right_quote);

// Quotes ARG (ARGSIZE bytes, or NUL-terminated if SIZE_MAX) into BUFFER of
// BUFFERSIZE bytes.  Returns the length the whole result needs, without the
// terminating NUL; output beyond BUFFERSIZE is cut.  errno is kept.
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg, size_t argsize,
                       struct quoting_options const *o);

// Quotes into a new heap buffer of exactly the needed size (caller frees).
char *quotearg_alloc(char const *arg, size_t argsize, struct quoting_options const *o);
// As quotearg_alloc; stores the result length in *SIZE when SIZE is not
// null.  Only when SIZE is null are NUL bytes of ARG left out.
char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                         struct quoting_options const *o);

// Frees every slot but the static one and returns to the initial state.
void quotearg_free(void);

// The slot family.  Each returns the quoted text in slot N (0 when the
// name has no N).  A negative N aborts.
char *quotearg_n_options(int n, char const *arg, size_t argsize, struct quoting_options const *o);

char *quotearg_n(int n, char const *arg);
char *quotearg_n_mem(int n, char const *arg, size_t argsize);
char *quotearg(char const *arg);
char *quotearg_mem(char const *arg, size_t argsize);

char *quotearg_n_style(int n, enum quoting_style s, char const *arg);
char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg, size_t argsize);
char *quotearg_style(enum quoting_style s, char const *arg);
char *quotearg_style_mem(enum quoting_style s, char const *arg, size_t argsize);

// Literal style with byte CH escaped (which the literal style never does).
char *quotearg_char(char const *arg, char ch);
char *quotearg_char_mem(char const *arg, size_t argsize, char ch);
// quotearg_char with ':'.
char *quotearg_colon(char const *arg);
char *quotearg_colon_mem(char const *arg, size_t argsize);

char *quotearg_n_custom(int n, char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_n_custom_mem(int n, char const *left_quote, char const *right_quote, char const *arg,
                            size_t argsize);
char *quotearg_custom(char const *left_quote, char const *right_quote, char const *arg);
char *quotearg_custom_mem(char const *left_quote, char const *right_quote, char const *arg,
                          size_t argsize);

// The name quoting of messages: locale style, in slot N (0 for quote).
char const *quote_n_mem(int n, char const *arg, size_t argsize);
char const *quote_mem(char const *arg, size_t argsize);
char const *quote_n(int n, char const *arg);
char const *quote(char const *arg);

// The quotation mark for MSGID ("`" opening, "'" closing) in style S
// (locale or clocale): the catalogue's translation if there is one, else
// the marks of the locale's encoding.  Never null.
char const *gettext_quote(char const *msgid, enum quoting_style s);
