#include "xmalloc.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exitfail.h"
#include "harness.h"

#if defined(__SANITIZE_ADDRESS__)
// Let impossible malloc requests fail with null, as the C library does,
// instead of the sanitizer ending the process first.
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

using th::run_to_exit;

namespace {

// Beyond what any allocator can give; volatile so that the compiler does not
// reason about the request.
volatile size_t huge = SIZE_MAX / 2;
void *kept;

// The sanitizer announces each refused request on stderr before returning null.
std::string without_sanitizer_lines(const std::string &err) {
  std::string out;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(start, 2, "==") != 0) out.append(err, start, end - start);
    start = end;
  }
  return out;
}

void expect_exhausted(const std::function<void()> &body, const char *what) {
  auto r = run_to_exit([&] {
    body();
    exit(42);  // survived
  });
  EXPECT_EQ(r.status, 1) << what;
  EXPECT_EQ(without_sanitizer_lines(r.err), "plaze: memory exhausted\n") << what;
}

TEST(Xmalloc, ExhaustionEndsTheProgram) {
  expect_exhausted([] { (void)xmalloc(huge); }, "xmalloc");
  expect_exhausted([] { (void)xzalloc(huge); }, "xzalloc");
  expect_exhausted([] { (void)xcalloc(huge, 4); }, "xcalloc");
  expect_exhausted([] { (void)xcharalloc(huge); }, "xcharalloc");
  expect_exhausted(
      [] {
        kept = xmalloc(8);  // still reachable when the program dies
        kept = xrealloc(kept, huge);
      },
      "xrealloc");
  // n * s wraps to a small number here: only the overflow check can catch it.
  expect_exhausted([] { free(xnmalloc(SIZE_MAX / 2 + 1, 2)); }, "xnmalloc wrapping to 0");
  expect_exhausted([] { free(xnmalloc(SIZE_MAX / 4 + 2, 4)); }, "xnmalloc wrapping to 8");
  expect_exhausted([] { free(xnrealloc(nullptr, SIZE_MAX / 8 + 1, 16)); }, "xnrealloc");
}

TEST(Xmalloc, ExhaustionUsesExitFailure) {
  auto r = run_to_exit([] {
    exit_failure = 5;
    xalloc_die();
  });
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "plaze: memory exhausted\n");
}

TEST(Xmalloc, FailingNewEndsTheProgram) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports a failing new itself";
#else
  expect_exhausted(
      [] {
        // Stored through a volatile pointer: an optimiser may drop an
        // allocation whose result is never observed, and then nothing fails.
        static char *volatile sink;
        sink = new char[huge];
        (void)sink;
      },
      "new");
#endif
}

TEST(Xmalloc, ZeroSizes) {
  // A zero request may yield null without dying.
  free(xmalloc(0));
  free(xzalloc(0));
  free(xcharalloc(0));
  free(xmemdup("", 0));

  // xrealloc(p, 0) frees p and returns null.
  void *p = xmalloc(16);
  EXPECT_EQ(xrealloc(p, 0), nullptr);
  EXPECT_EQ(xnrealloc(xmalloc(4), 0, 4), nullptr);
}

TEST(Xmalloc, Contents) {
  const char bytes[] = {'a', '\0', '\xff', 'b'};
  char *copy = static_cast<char *>(xmemdup(bytes, sizeof bytes));
  EXPECT_EQ(memcmp(copy, bytes, sizeof bytes), 0);
  free(copy);

  char *s = xstrdup("name\x80\x01");
  EXPECT_STREQ(s, "name\x80\x01");
  free(s);

  unsigned char *z = static_cast<unsigned char *>(xzalloc(100));
  unsigned char *c = static_cast<unsigned char *>(xcalloc(25, 4));
  for (int i = 0; i < 100; i++) {
    EXPECT_EQ(z[i], 0) << i;
    EXPECT_EQ(c[i], 0) << i;
  }
  free(z);
  free(c);

  char *r = static_cast<char *>(xrealloc(xstrdup("keep"), 1000));
  EXPECT_STREQ(r, "keep");
  free(r);
}

TEST(Xmalloc, X2nreallocGrowth) {
  struct Case {
    size_t start;  // 0: start from a null pointer
    size_t size;
    size_t expected;
  };
  const Case cases[] = {
      {0, 1, 64}, {0, 4, 16},  {0, 64, 1},  {0, 100, 1},  {1, 1, 2},
      {2, 1, 3},  {16, 4, 24}, {24, 4, 36}, {99, 8, 149},
  };
  for (const Case &c : cases) {
    size_t n = c.start;
    void *p = c.start != 0 ? xnmalloc(c.start, c.size) : nullptr;
    p = x2nrealloc(p, &n, c.size);
    EXPECT_EQ(n, c.expected) << c.start << " x " << c.size;
    memset(p, 0xa5, n * c.size);  // the whole new size is usable
    free(p);
  }

  size_t n = 0;
  char *p = static_cast<char *>(x2realloc(nullptr, &n));
  EXPECT_EQ(n, 64u);
  p = static_cast<char *>(x2realloc(p, &n));
  EXPECT_EQ(n, 96u);
  free(p);
}

TEST(Xmalloc, X2nreallocRefusesOverflow) {
  // The limit is SIZE_MAX / 3 * 2 / s; a count at it dies before any allocation.
  expect_exhausted(
      [] {
        size_t n = SIZE_MAX / 3 * 2 / 8;
        void *p = xmalloc(8);
        p = x2nrealloc(p, &n, 8);
        free(p);
      },
      "x2nrealloc at the limit");
  expect_exhausted(
      [] {
        size_t n = SIZE_MAX / 4 + 1;
        free(x2nrealloc(nullptr, &n, 4));
      },
      "x2nrealloc from null with an oversized count");
}

}  // namespace
