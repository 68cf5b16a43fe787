// Hashing and comparing name-device-inode records.
#include "hash-triple.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hash.h"
#include "same.h"

size_t triple_hash(void const *x, size_t table_size) {
  const struct F_triple *p = static_cast<const struct F_triple *>(x);
  uint64_t h = hash_pjw(p->name, table_size);
  // The XOR can exceed table_size, so the mix is reduced again: 5 ^ 20 is 17, which among 11
  // buckets gives 6.
  return (h ^ static_cast<uint64_t>(p->st_ino)) % table_size;
}

size_t triple_hash_no_name(void const *x, size_t table_size) {
  const struct F_triple *p = static_cast<const struct F_triple *>(x);
  // Names play no part here, so records of one inode share a bucket whatever they are called.
  return static_cast<uint64_t>(p->st_ino) % table_size;
}

bool triple_compare(void const *x, void const *y) {
  const struct F_triple *a = static_cast<const struct F_triple *>(x);
  const struct F_triple *b = static_cast<const struct F_triple *>(y);
  // The identity test first: same_name costs two stat calls.
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && same_name(a->name, b->name);
}

bool triple_compare_ino_str(void const *x, void const *y) {
  const struct F_triple *a = static_cast<const struct F_triple *>(x);
  const struct F_triple *b = static_cast<const struct F_triple *>(y);
  // The cheap number tests come first, so strings are compared only for records of the same file.
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && strcmp(a->name, b->name) == 0;
}

void triple_free(void *x) {
  struct F_triple *a = static_cast<struct F_triple *>(x);
  // The record owns its name, which must be heap memory and is freed while the record can still be
  // read.
  free(a->name);
  free(a);
}
