// Every quoting style with random flags, extra quoted bytes, custom marks and
// arguments (NUL bytes and invalid multibyte sequences included): the
// measuring call, the filling call, a cut-off buffer, the allocating forms and
// the slot forms must agree byte for byte, and nothing is written past the
// buffer given.
#include <locale.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "quotearg.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Multibyte handling is where quoting is hardest; fall back to C.
  if (!setlocale(LC_ALL, "C.UTF-8")) setlocale(LC_ALL, "C");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  enum quoting_style style = (enum quoting_style)(data[0] % 9);
  int flags = data[1] & 7;
  size_t cut = data[2];
  int slot = data[3] % 6;
  size_t n_extra = data[4] % 4, n_marks = data[5] % 4;
  size_t pos = 6;
  auto take = [&](size_t n) {
    n = std::min(n, size - pos);
    std::string s(reinterpret_cast<const char *>(data + pos), n);
    pos += n;
    return s;
  };

  struct quoting_options o;
  memset(&o, 0, sizeof o);
  std::string left, right;
  if (style == custom_quoting_style) {
    left = take(n_marks);
    right = take(n_marks);
    left = left.substr(0, left.find('\0'));
    right = right.substr(0, right.find('\0'));
    set_custom_quoting(&o, left.c_str(), right.c_str());
  } else {
    set_quoting_style(&o, style);
  }
  set_quoting_flags(&o, flags);
  for (char c : take(n_extra)) set_char_quoting(&o, c, 1);
  std::string arg = take(size);

  // Measure, then fill exactly.
  char probe[8];
  memset(probe, 0x5a, sizeof probe);
  size_t n = quotearg_buffer(probe, 0, arg.data(), arg.size(), &o);
  for (char c : probe) FUZZ_CHECK(c == 0x5a);
  std::vector<char> full(n + 1 + 16, 0x5a);
  FUZZ_CHECK(quotearg_buffer(full.data(), n + 1, arg.data(), arg.size(), &o) == n);
  FUZZ_CHECK(full[n] == '\0');
  for (size_t i = n + 1; i < full.size(); i++) FUZZ_CHECK(full[i] == 0x5a);

  // A short buffer holds a prefix of the same text and nothing past its end.
  size_t k = cut % (n + 2);
  std::vector<char> part(k + 16, 0x5a);
  FUZZ_CHECK(quotearg_buffer(part.data(), k, arg.data(), arg.size(), &o) == n);
  FUZZ_CHECK(memcmp(part.data(), full.data(), std::min(k, n)) == 0);
  for (size_t i = k; i < part.size(); i++) FUZZ_CHECK(part[i] == 0x5a);

  size_t alloc_len = 0;
  char *alloc = quotearg_alloc_mem(arg.data(), arg.size(), &alloc_len, &o);
  FUZZ_CHECK(alloc_len == n);
  FUZZ_CHECK(memcmp(alloc, full.data(), n + 1) == 0);
  free(alloc);

  bool has_nul = arg.find('\0') != std::string::npos;
  if (!has_nul) {
    // A NUL-terminated argument quotes as its explicit-length form.
    FUZZ_CHECK(quotearg_buffer(part.data(), 0, arg.c_str(), SIZE_MAX, &o) == n);
    char *a = quotearg_alloc(arg.c_str(), SIZE_MAX, &o);
    FUZZ_CHECK(strlen(a) == strnlen(full.data(), n) && memcmp(a, full.data(), strlen(a)) == 0);
    free(a);
  }
  // The slot forms return C strings, so they drop NUL bytes that the style
  // would copy as they are; compare them on arguments without any.
  if (!has_nul) {
    const char *s = quotearg_n_options(slot, arg.data(), arg.size(), &o);
    FUZZ_CHECK(memcmp(s, full.data(), n + 1) == 0);
    if (style != custom_quoting_style && flags == 0 && n_extra == 0) {
      const char *t = quotearg_n_style_mem(slot, style, arg.data(), arg.size());
      FUZZ_CHECK(memcmp(t, full.data(), n + 1) == 0);
    }
  }
  // The message form: two names in two slots stay valid together.
  std::string other = arg.substr(0, arg.size() / 2);
  const char *q0 = quote_n_mem(0, arg.data(), arg.size());
  std::string q0_copy = q0;
  const char *q1 = quote_n_mem(1, other.data(), other.size());
  FUZZ_CHECK(q0_copy == q0);
  FUZZ_CHECK(q1 != q0);
  if (data[0] & 0x80) quotearg_free();
  return 0;
}
