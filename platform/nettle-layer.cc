/*
 * Computes SHA-256 sums and converts base64 through function pointers taken from libnettle on
 * first use. A sum lives in the caller's sha256_sum, whose raw bytes serve as the library's
 * context, so init must come before update and digest. The base64 routines keep no state between
 * calls.
 */
#include "nettle-layer.h"
#include "dl-symbol.h"

#include <dlfcn.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

// ctx() reinterprets the state bytes as the library's context; a larger context would make the
// library write past them.
static_assert(sizeof(struct sha256_ctx) <= sizeof(sha256_sum::state), "sha256 state too small");

namespace {

struct library {
  void (*init)(struct sha256_ctx *);
  void (*update)(struct sha256_ctx *, size_t, const uint8_t *);
  void (*digest)(struct sha256_ctx *, size_t, uint8_t *);
  void (*b64)(char *, size_t, const uint8_t *);
  void (*b64d_init)(struct base64_decode_ctx *);
  int (*b64d_update)(struct base64_decode_ctx *, size_t *, uint8_t *, size_t, const char *);
  int (*b64d_final)(struct base64_decode_ctx *);
};

const library *load() {
  static library lib;
  static int state = 0;  // 0 not tried, 1 loaded, -1 unavailable
  if (state == 0) {
    // Set before the attempt, so a failed load is not repeated.
    state = -1;
    void *h = dlopen("libnettle.so.8", RTLD_NOW | RTLD_LOCAL);
    if (h && dl_symbol(h, "nettle_sha256_init", &lib.init) &&
        dl_symbol(h, "nettle_sha256_update", &lib.update) &&
        dl_symbol(h, "nettle_sha256_digest", &lib.digest) &&
        dl_symbol(h, "nettle_base64_encode_raw", &lib.b64) &&
        dl_symbol(h, "nettle_base64_decode_init", &lib.b64d_init) &&
        dl_symbol(h, "nettle_base64_decode_update", &lib.b64d_update) &&
        dl_symbol(h, "nettle_base64_decode_final", &lib.b64d_final))
      state = 1;
  }
  return state == 1 ? &lib : nullptr;
}

struct sha256_ctx *ctx(struct sha256_sum *s) {
  return reinterpret_cast<struct sha256_ctx *>(s->state);
}

}  // namespace

bool nettle_layer_ready(void) {
  return load() != nullptr;
}

void sha256_sum_init(struct sha256_sum *s) {
  if (const library *l = load()) l->init(ctx(s));
}

void sha256_sum_update(struct sha256_sum *s, const void *data, size_t size) {
  if (const library *l = load()) l->update(ctx(s), size, static_cast<const uint8_t *>(data));
}

void sha256_sum_digest(struct sha256_sum *s, unsigned char *digest) {
  if (const library *l = load()) l->digest(ctx(s), SHA256_DIGEST_SIZE, digest);
}

size_t base64_encode_bytes(char *dst, const void *data, size_t size) {
  const library *l = load();
  if (!l) return 0;
  l->b64(dst, size, static_cast<const uint8_t *>(data));
  // The length follows from SIZE alone: 0 gives 0, 1 gives 4, and 4 gives 8.
  return BASE64_ENCODE_RAW_LENGTH(size);
}

long base64_decode_bytes(unsigned char *dst, const char *src, size_t size) {
  const library *l = load();
  if (!l) return -1;
  struct base64_decode_ctx ctx;
  l->b64d_init(&ctx);
  size_t n = 0;
  // The update rejects bad characters, and the final call rejects text that stops short: "TQ=="
  // yields one byte, while "TQ" passes the update and then fails. DST may already hold decoded
  // bytes when -1 is returned.
  if (!l->b64d_update(&ctx, &n, dst, size, src) || !l->b64d_final(&ctx)) return -1;
  return (long)n;
}
