#pragma once
// SHA-256 and base64 from libnettle, loaded the first time they are asked
// for, so that a run that needs neither never loads the library.
#include <stddef.h>
#include <stdint.h>

// Whether libnettle could be loaded (tried once).  When false, every other
// routine here does nothing.
bool nettle_layer_ready(void);

// A running SHA-256 sum; room for the library's state.
struct sha256_sum {
  alignas(16) unsigned char state[256];
};

enum { SHA256_BYTES = 32 };

// Start, extend and finish a sum; finishing puts SHA256_BYTES bytes in
// DIGEST and starts the sum anew.
void sha256_sum_init(struct sha256_sum *s);
void sha256_sum_update(struct sha256_sum *s, const void *data, size_t size);
void sha256_sum_digest(struct sha256_sum *s, unsigned char *digest);

// The base64 form of SIZE bytes at DATA, with padding, in DST, which has room
// for 4 * ((SIZE + 2) / 3) bytes; no terminating NUL.  The length written.
size_t base64_encode_bytes(char *dst, const void *data, size_t size);

// The bytes of the base64 text SRC (SIZE bytes) in DST, which has room for
// 3 * ((SIZE + 3) / 4) bytes.  Their number, or -1 when SRC is no base64.
long base64_decode_bytes(unsigned char *dst, const char *src, size_t size);
