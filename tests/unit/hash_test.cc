/*
 * Checks a chained hash table: its sizing, growth and shrinking, the order inside chains, who
 * frees entries, and what is left after an allocation fails. Entries are mostly pointers into one
 * static array in which each element holds its own index, and the main hasher is the key modulo
 * the bucket count, so the bucket of a key can be worked out by hand. Memory shortage is simulated
 * by swapping the table's allocation hook for a counting one within a scope. Cases that must abort
 * run in a child process.
 */
#include "hash.h"

#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// Entries are pointers into this array; the value is the key.
size_t keys[2000];

// Its constructor fills the array during static initialization, before main starts the tests, so
// keys[i] == i holds in all of them.
struct Keys {
  Keys() {
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) keys[i] = i;
  }
} init_keys;

// Placement follows from the key alone: key 17 goes to bucket 6 of 11 but to bucket 0 of 17.
size_t value_hasher(const void *entry, size_t n_buckets) {
  return *static_cast<const size_t *>(entry) % n_buckets;
}

// Compares the values, so a different pointer to an equal key counts as the same entry.
bool value_comparator(const void *a, const void *b) {
  return *static_cast<const size_t *>(a) == *static_cast<const size_t *>(b);
}

size_t zero_hasher(const void *, size_t) {
  return 0;
}

size_t key_of(const void *entry) {
  return *static_cast<const size_t *>(entry);
}

// The entry just returned is the cursor for the next step and null ends the walk, which works
// because null can't be stored as an entry.
std::vector<size_t> iteration_keys(const Hash_table *table) {
  std::vector<size_t> out;
  for (void *e = hash_get_first(table); e != nullptr; e = hash_get_next(table, e))
    out.push_back(key_of(e));
  return out;
}

// The entries of every bucket, as sets: a roll-back keeps the buckets but
// not necessarily the order inside a chain.
std::map<size_t, std::set<size_t>> layout(const Hash_table *table) {
  // Buckets are recomputed with value_hasher, so the result is meaningful only for tables that
  // were created with it.
  std::map<size_t, std::set<size_t>> out;
  size_t n = hash_get_n_buckets(table);
  for (void *e = hash_get_first(table); e != nullptr; e = hash_get_next(table, e))
    out[value_hasher(e, n)].insert(key_of(e));
  return out;
}

// No freer is passed, since the entries belong to the static array and must outlive the table.
Hash_table *value_table(size_t candidate, const Hash_tuning *tuning = nullptr) {
  return hash_initialize(candidate, tuning, value_hasher, value_comparator, nullptr);
}

TEST(Hash, Sizing) {
  struct Case {
    size_t candidate;
    bool is_n_buckets;
    size_t expected;
  };
  // Without is_n_buckets the candidate is a number of entries and is first divided by the growth
  // threshold: 61 / 0.8 is 76.25, and the next prime is 79. With it the candidate is rounded up
  // directly, as 121, which is 11 * 11, to 127. The smallest size is 11.
  const Case cases[] = {
      {0, false, 11},    {7, false, 11},      {8, false, 11},   {16, false, 23}, {61, false, 79},
      {103, false, 131}, {1000, false, 1259}, {0, true, 11},    {11, true, 11},  {12, true, 13},
      {30, true, 31},    {100, true, 101},    {121, true, 127},
  };
  for (const Case &c : cases) {
    Hash_tuning tuning;
    hash_reset_tuning(&tuning);
    tuning.is_n_buckets = c.is_n_buckets;
    Hash_table *t = hash_initialize(c.candidate, &tuning, nullptr, nullptr, nullptr);
    ASSERT_NE(t, nullptr) << c.candidate;
    EXPECT_EQ(hash_get_n_buckets(t), c.expected)
        << c.candidate << (c.is_n_buckets ? " buckets" : "");
    EXPECT_EQ(hash_get_n_entries(t), 0u);
    EXPECT_EQ(hash_get_n_buckets_used(t), 0u);
    hash_free(t);
  }
}

TEST(Hash, SizesThatCannotBeRepresentedAreRefused) {
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  tuning.is_n_buckets = true;
  EXPECT_EQ(hash_initialize(SIZE_MAX, nullptr, nullptr, nullptr, nullptr), nullptr);
  // With 64-bit sizes this asks for 2^61 buckets; at 8 bytes or more for each, the array would
  // need at least 2^64 bytes, one more than size_t can express.
  EXPECT_EQ(hash_initialize(SIZE_MAX / 8 + 1, &tuning, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(hash_initialize(SIZE_MAX - 1, &tuning, nullptr, nullptr, nullptr), nullptr);
}

TEST(Hash, GrowthSequence) {
  struct Case {
    size_t candidate;
    std::vector<size_t> expected;
  };
  // The sizes agree with growing by 1.414 in terms of entries, cut to whole numbers on the way: 17
  // * 1.414 * 0.8 is 19.2, cut to 19, and 19 / 0.8 is 23.75, cut to 23, already a prime.
  const Case cases[] = {
      {7, {11, 17, 23, 37, 53, 73, 103, 149, 211}},
      {61, {79, 113, 163, 233, 331}},
  };
  for (const Case &c : cases) {
    Hash_table *t = value_table(c.candidate);
    ASSERT_NE(t, nullptr);
    std::vector<size_t> seen = {hash_get_n_buckets(t)};
    for (size_t i = 0; seen.size() < c.expected.size(); i++) {
      // Stops the test before it reads past the key array if the table does not grow as expected.
      ASSERT_LT(i, sizeof keys / sizeof keys[0]);
      ASSERT_EQ(hash_insert_if_absent(t, &keys[i], nullptr), 1);
      if (hash_get_n_buckets(t) != seen.back()) seen.push_back(hash_get_n_buckets(t));
    }
    EXPECT_EQ(seen, c.expected) << c.candidate;
    EXPECT_TRUE(hash_table_ok(t));
    hash_free(t);
  }
}

TEST(Hash, GrowsOnlyWhenMoreThanThresholdBucketsUsed) {
  Hash_table *t = value_table(7);
  for (size_t i = 0; i < 9; i++) ASSERT_EQ(hash_insert_if_absent(t, &keys[i], nullptr), 1);
  // The ninth insertion found 8 buckets in use (8 <= 0.8 * 11): no growth.
  EXPECT_EQ(hash_get_n_buckets(t), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(t), 9u);
  // The tenth insertion finds 9 buckets in use, more than 8.8, so the table grows to 17 first.
  // Keys 0 to 9 then still have a bucket each.
  ASSERT_EQ(hash_insert_if_absent(t, &keys[9], nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(t), 17u);
  EXPECT_EQ(hash_get_n_entries(t), 10u);
  EXPECT_EQ(hash_get_n_buckets_used(t), 10u);
  for (size_t i = 0; i < 10; i++) EXPECT_EQ(hash_lookup(t, &keys[i]), &keys[i]);
  hash_free(t);
}

TEST(Hash, OneBucketNeverGrows) {
  // Growth counts buckets in use, so a hasher that uses one bucket keeps the size.
  Hash_table *t = hash_initialize(7, nullptr, zero_hasher, value_comparator, nullptr);
  for (size_t i = 0; i < 100; i++) ASSERT_EQ(hash_insert_if_absent(t, &keys[i], nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(t), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(t), 1u);
  EXPECT_EQ(hash_get_max_bucket_length(t), 100u);
  EXPECT_TRUE(hash_table_ok(t));
  hash_free(t);
}

TEST(Hash, InsertLookupDelete) {
  Hash_table *t = value_table(10);
  size_t twin = 5;  // equal to keys[5], another pointer
  ASSERT_EQ(hash_insert_if_absent(t, &keys[5], nullptr), 1);
  ASSERT_EQ(hash_insert(t, &keys[6]), &keys[6]);

  const void *matched = nullptr;
  // The return value is 1 for a new entry, 0 for an equal one already there, and -1 when memory
  // runs out. On 0 the stored entry is handed back through the last argument, which may be null.
  EXPECT_EQ(hash_insert_if_absent(t, &twin, &matched), 0);
  EXPECT_EQ(matched, &keys[5]);
  matched = nullptr;
  EXPECT_EQ(hash_insert0(t, &twin, &matched), 0);
  EXPECT_EQ(matched, &keys[5]);
  // Returns whichever entry is in the table afterwards, so a caller can tell from the pointer that
  // its own was not taken.
  EXPECT_EQ(hash_insert(t, &twin), &keys[5]);
  EXPECT_EQ(hash_insert_if_absent(t, &keys[5], nullptr), 0);
  EXPECT_EQ(hash_get_n_entries(t), 2u);

  EXPECT_EQ(hash_lookup(t, &twin), &keys[5]);
  size_t absent = 7;
  EXPECT_EQ(hash_lookup(t, &absent), nullptr);
  EXPECT_EQ(hash_delete(t, &absent), nullptr);

  // The stored pointer comes back and not the one used for the search, so the caller gets hold of
  // the object the table was keeping.
  EXPECT_EQ(hash_delete(t, &twin), &keys[5]);
  EXPECT_EQ(hash_lookup(t, &keys[5]), nullptr);
  EXPECT_EQ(hash_delete(t, &twin), nullptr);
  EXPECT_EQ(hash_get_n_entries(t), 1u);
  EXPECT_EQ(hash_get_n_buckets_used(t), 1u);
  EXPECT_TRUE(hash_table_ok(t));
  hash_free(t);
}

TEST(Hash, ChainsAndIterationOrder) {
  // 13 buckets; keys 1, 14, 27, 40 share bucket 1, key 3 is alone in bucket 3.
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  tuning.is_n_buckets = true;
  Hash_table *t = value_table(13, &tuning);
  ASSERT_EQ(hash_get_n_buckets(t), 13u);
  for (size_t k : {3, 1, 14, 27, 40}) ASSERT_EQ(hash_insert_if_absent(t, &keys[k], nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets_used(t), 2u);
  EXPECT_EQ(hash_get_max_bucket_length(t), 4u);
  // Head first, then the overflow cells with the newest first.
  EXPECT_EQ(iteration_keys(t), (std::vector<size_t>{1, 40, 27, 14, 3}));

  void *buffer[8];
  // The capacity limits the copy: three of the five entries are stored, in iteration order 1, 40,
  // 27, and the return value is the number stored.
  EXPECT_EQ(hash_get_entries(t, buffer, 3), 3u);
  EXPECT_EQ(key_of(buffer[2]), 27u);
  EXPECT_EQ(hash_get_entries(t, buffer, 8), 5u);
  EXPECT_EQ(key_of(buffer[4]), 3u);

  // Deleting the head moves the first overflow cell into it.
  EXPECT_EQ(hash_delete(t, &keys[1]), &keys[1]);
  EXPECT_EQ(iteration_keys(t), (std::vector<size_t>{40, 27, 14, 3}));
  // Deleting from the middle of a chain.
  EXPECT_EQ(hash_delete(t, &keys[27]), &keys[27]);
  EXPECT_EQ(iteration_keys(t), (std::vector<size_t>{40, 14, 3}));
  EXPECT_EQ(hash_get_n_buckets_used(t), 2u);
  // Recycled cells are used again.
  ASSERT_EQ(hash_insert_if_absent(t, &keys[53], nullptr), 1);
  // 53 % 13 is 1, so the new entry goes right behind the head, 40.
  EXPECT_EQ(iteration_keys(t), (std::vector<size_t>{40, 53, 14, 3}));
  EXPECT_TRUE(hash_table_ok(t));
  hash_free(t);

  Hash_table *empty = value_table(1);
  EXPECT_EQ(hash_get_first(empty), nullptr);
  EXPECT_EQ(hash_get_max_bucket_length(empty), 0u);
  EXPECT_EQ(hash_get_entries(empty, buffer, 8), 0u);
  hash_free(empty);
}

// Returning false ends the walk, so it stops at the entry whose key equals the one pointed to by
// data.
bool stop_at_key(void *entry, void *data) {
  return key_of(entry) != *static_cast<size_t *>(data);
}

TEST(Hash, DoForEach) {
  Hash_table *t = value_table(20);
  for (size_t k = 0; k < 10; k++) hash_insert(t, &keys[k]);
  struct Case {
    size_t stop_key;
    size_t expected;
  };
  // Buckets 0..9 hold keys 0..9: the walk meets them in key order.
  const Case cases[] = {{0, 0}, {1, 1}, {9, 9}, {99, 10}};
  for (const Case &c : cases) {
    size_t stop = c.stop_key;
    // The count leaves out the entry that stopped the walk: stopping at key 9 gives 9, and key 99,
    // which is absent, lets all 10 through.
    EXPECT_EQ(hash_do_for_each(t, stop_at_key, &stop), c.expected) << c.stop_key;
  }
  hash_free(t);
}

int freed_count;
void count_freer(void *) {
  freed_count++;
}

TEST(Hash, FreerCalls) {
  freed_count = 0;
  Hash_table *t = hash_initialize(10, nullptr, zero_hasher, value_comparator, count_freer);
  hash_free(t);
  EXPECT_EQ(freed_count, 0);

  t = hash_initialize(10, nullptr, value_hasher, value_comparator, count_freer);
  // Ten multiples of 3 up to 27, then keys 691, 704 and 717, make 13 entries. In 13 buckets the
  // last three share bucket 2 with key 15. Only 10 buckets are in use, not above 0.8 * 13 = 10.4,
  // so the table does not grow.
  for (size_t k = 0; k < 30; k += 3) hash_insert(t, &keys[k]);
  for (size_t k = 1; k < 30; k += 13)  // some chains too
    hash_insert(t, &keys[k + 30 * 23]);
  size_t entries = hash_get_n_entries(t);
  size_t buckets = hash_get_n_buckets(t);
  ASSERT_EQ(entries, 13u);
  // Deletion hands the entry back without freeing it.
  hash_delete(t, &keys[0]);
  EXPECT_EQ(freed_count, 0);

  // Clearing calls the freer for the 12 entries left after the deletion but keeps the bucket
  // array, so the size stays the same.
  hash_clear(t);
  EXPECT_EQ(freed_count, 12);
  EXPECT_EQ(hash_get_n_entries(t), 0u);
  EXPECT_EQ(hash_get_n_buckets_used(t), 0u);
  EXPECT_EQ(hash_get_n_buckets(t), buckets);
  EXPECT_EQ(hash_get_first(t), nullptr);
  EXPECT_TRUE(hash_table_ok(t));

  // The cleared table works again, and hash_free frees each entry once.
  for (size_t k = 0; k < 5; k++) hash_insert(t, &keys[k]);
  hash_free(t);
  // 12 from the clearing and 5 from the entries added since; a higher count would mean an entry
  // was freed twice.
  EXPECT_EQ(freed_count, 17);
}

TEST(Hash, DefaultTableNeverShrinks) {
  Hash_table *t = value_table(7);
  for (size_t k = 0; k < 200; k++) hash_insert(t, &keys[k]);
  size_t largest = hash_get_n_buckets(t);
  // The last growth came when more than 0.8 * 211 = 168.8 buckets were in use; 200 stays below 0.8
  // * 307 = 245.6.
  EXPECT_EQ(largest, 307u);
  for (size_t k = 0; k < 200; k++) ASSERT_EQ(hash_delete(t, &keys[k]), &keys[k]);
  EXPECT_EQ(hash_get_n_buckets(t), largest);
  EXPECT_EQ(hash_get_n_entries(t), 0u);
  hash_free(t);
}

TEST(Hash, ShrinksWithTuning) {
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  tuning.shrink_threshold = 0.3f;
  tuning.shrink_factor = 0.5f;
  Hash_table *t = value_table(100, &tuning);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(hash_get_n_buckets(t), 127u);
  // 100 buckets in use do not exceed 0.8 * 127 = 101.6, so filling the table leaves its size
  // alone.
  for (size_t k = 0; k < 100; k++) hash_insert(t, &keys[k]);
  ASSERT_EQ(hash_get_n_buckets(t), 127u);

  std::vector<size_t> sizes = {127};
  for (size_t k = 0; k < 100; k++) {
    ASSERT_EQ(hash_delete(t, &keys[k]), &keys[k]);
    if (hash_get_n_buckets(t) != sizes.back()) sizes.push_back(hash_get_n_buckets(t));
    if (k == 61) {
      // 38 left, fewer than 0.3 * 127: shrunk to about half.
      EXPECT_EQ(hash_get_n_buckets(t), 67u);
      EXPECT_TRUE(hash_table_ok(t));
      for (size_t j = 62; j < 100; j++) EXPECT_EQ(hash_lookup(t, &keys[j]), &keys[j]);
    }
  }
  // The later steps come with 20, 11 and 5 entries left, just under 0.3 times 67, 37 and 17 (20.1,
  // 11.1 and 5.1). After that the minimum of 11 holds the size.
  EXPECT_EQ(sizes, (std::vector<size_t>{127, 67, 37, 17, 11}));
  hash_free(t);
}

TEST(Hash, TuningChecks) {
  struct Case {
    const char *what;
    float shrink_threshold, shrink_factor, growth_threshold, growth_factor;
    bool valid;
  };
  // Several refused rows are in order but too close to a limit: 0.95 is only 0.05 below 1, and
  // 0.35 only 0.05 above the shrink threshold 0.3. Comparisons with NaN are false, so a check has
  // to accept on true and not reject on true for the last row to be refused.
  const Case cases[] = {
      {"defaults", 0.0f, 1.0f, 0.8f, 1.414f, true},
      {"growth_threshold 0.95", 0.0f, 1.0f, 0.95f, 1.414f, false},
      {"growth_threshold 0.1", 0.0f, 1.0f, 0.1f, 1.414f, false},
      {"growth_factor 1.05", 0.0f, 1.0f, 0.8f, 1.05f, false},
      {"growth_factor 2", 0.0f, 1.0f, 0.8f, 2.0f, true},
      {"negative shrink_threshold", -0.1f, 1.0f, 0.8f, 1.414f, false},
      {"shrink_factor above 1", 0.0f, 1.5f, 0.8f, 1.414f, false},
      {"shrink_factor too near threshold", 0.3f, 0.35f, 0.8f, 1.414f, false},
      {"shrink_threshold too near growth", 0.75f, 1.0f, 0.8f, 1.414f, false},
      {"shrinking", 0.3f, 0.5f, 0.8f, 1.414f, true},
      {"NaN", 0.0f, 1.0f, NAN, 1.414f, false},
  };
  for (const Case &c : cases) {
    Hash_tuning tuning = {c.shrink_threshold, c.shrink_factor, c.growth_threshold, c.growth_factor,
                          false};
    Hash_table *t = hash_initialize(10, &tuning, nullptr, nullptr, nullptr);
    EXPECT_EQ(t != nullptr, c.valid) << c.what;
    // Refused rows pass null here.
    hash_free(t);
  }
}

TEST(Hash, Statistics) {
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  tuning.is_n_buckets = true;
  Hash_table *t = value_table(13, &tuning);
  // Keys 0, 13 and 26 chain in bucket 0 while 2 and 5 are alone, so 3 of 13 buckets are used,
  // 23.08%, and the longest chain is 3.
  for (size_t k : {0, 13, 26, 2, 5}) hash_insert(t, &keys[k]);
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  ASSERT_NE(f, nullptr);
  hash_print_statistics(t, f);
  // Closing the stream is what makes text and size final; the buffer then belongs to the test,
  // which frees it.
  ASSERT_EQ(fclose(f), 0);
  EXPECT_STREQ(text,
               "# entries:         5\n"
               "# buckets:         13\n"
               "# buckets used:    3 (23.08%)\n"
               "max bucket length: 3\n");
  free(text);
  hash_free(t);
}

TEST(Hash, StringHashers) {
  struct Case {
    const char *s;
    size_t n;
    size_t hash_string;
    size_t hash_pjw;
  };
  // The row with 1000003 shows the values before reduction, since both are smaller than the
  // divisor; the row above it gives the same two modulo 1000.
  const Case cases[] = {
      {"", 7, 0, 0},
      {"a", 1000, 97, 97},
      {"ab", 1000, 105, 762},  // (97*31+98) % 1000; (97 << 9) + 98 = 49762
      {"ab", 1000003, 3105, 49762},
      // Bytes above 127: unsigned for hash_string, signed (so -1) for hash_pjw.
      {"\xff", 1000, 255, 615},  // (2^64 - 1) % 1000
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hash_string(c.s, c.n), c.hash_string) << '"' << c.s << '"';
    EXPECT_EQ(hash_pjw(c.s, c.n), c.hash_pjw) << '"' << c.s << '"';
  }
  // Long strings keep the results in range.
  std::string s(10000, '\x9c');
  // The results serve as bucket indexes, so they must stay below the divisor.
  EXPECT_LT(hash_string(s.c_str(), 97), 97u);
  EXPECT_LT(hash_pjw(s.c_str(), 97), 97u);
}

TEST(Hash, DefaultHasherUsesPointerIdentity) {
  Hash_table *t = hash_initialize(0, nullptr, nullptr, nullptr, nullptr);
  size_t a = 1, b = 1;
  EXPECT_EQ(hash_insert_if_absent(t, &a, nullptr), 1);
  EXPECT_EQ(hash_insert_if_absent(t, &b, nullptr), 1);  // equal value, other pointer
  EXPECT_EQ(hash_lookup(t, &a), &a);
  EXPECT_EQ(hash_lookup(t, &b), &b);
  EXPECT_EQ(hash_get_n_entries(t), 2u);
  hash_free(t);
}

// --- memory shortage -------------------------------------------------------

// Fails the allocation numbered fail_at (counting from 1) and every later
// one until reset; 0 never fails.
size_t alloc_count;
// Set together with the counter by FailingAllocations below.
size_t fail_at;
void *failing_calloc(size_t n, size_t size) {
  alloc_count++;
  if (fail_at != 0 && alloc_count >= fail_at) return nullptr;
  return calloc(n, size);
}

// Installs the failing allocator for one scope and resets the counter. Build the table before
// creating the object, or its own allocations are counted and may fail. Passing 0 only counts. The
// destructor puts the normal allocator back, even when an ASSERT leaves the test early.
struct FailingAllocations {
  explicit FailingAllocations(size_t at) {
    alloc_count = 0;
    fail_at = at;
    hash_calloc_for_tests = failing_calloc;
  }
  ~FailingAllocations() { hash_calloc_for_tests = nullptr; }
};

TEST(HashMemory, InitializeFailsCleanly) {
  // Failing from the first and from the second allocation both give null, so creating a table
  // takes at least two.
  for (size_t at : {1, 2}) {
    FailingAllocations failing(at);
    EXPECT_EQ(hash_initialize(10, nullptr, nullptr, nullptr, nullptr), nullptr) << at;
  }
}

// Keys for an 11-bucket table that are all heads there but collide in the
// larger table (value_hasher): 0, 17*k land in bucket 0 of 17.
Hash_table *table_for_rollback(size_t fill_extra_chains) {
  // Six buckets in use stay under 8.8, so the table is still at 11 afterwards. In 17 buckets the
  // same six keys all fall into bucket 0, so a rehash has to allocate overflow cells and can fail
  // halfway through moving entries.
  Hash_table *t = value_table(7);
  for (size_t k : {0, 17, 34, 51, 68, 85})  // buckets 0, 6, 1, 7, 2, 8 of 11
    EXPECT_EQ(hash_insert_if_absent(t, &keys[k], nullptr), 1);
  if (fill_extra_chains) {
    // Chains in the old table as well: 11 and 22 follow 0 in bucket 0.
    EXPECT_EQ(hash_insert_if_absent(t, &keys[11], nullptr), 1);
    EXPECT_EQ(hash_insert_if_absent(t, &keys[22], nullptr), 1);
  }
  EXPECT_EQ(hash_get_n_buckets(t), 11u);
  return t;
}

TEST(HashMemory, RehashRollsBack) {
  for (bool chains : {false, true}) {
    // Count the allocations a full rehash needs, then fail each one in turn.
    Hash_table *probe = table_for_rollback(chains);
    size_t needed;
    {
      FailingAllocations counting(0);
      // 13 is a number of entries here: 13 / 0.8 is 16.25, which leads to 17 buckets.
      ASSERT_TRUE(hash_rehash(probe, 13));
      needed = alloc_count;
    }
    ASSERT_EQ(hash_get_n_buckets(probe), 17u);
    hash_free(probe);
    ASSERT_GE(needed, 2u) << "the rehash must need cells for this test to mean anything";

    for (size_t at = 1; at <= needed; at++) {
      Hash_table *t = table_for_rollback(chains);
      auto before = layout(t);
      size_t used = hash_get_n_buckets_used(t);
      size_t entries = hash_get_n_entries(t);
      {
        // Allocations after this one fail as well, so the roll-back has to manage without new
        // memory. The inner scope ends before the checks, which lets the same table be rehashed
        // successfully below.
        FailingAllocations failing(at);
        EXPECT_FALSE(hash_rehash(t, 13)) << "allocation " << at;
      }
      EXPECT_EQ(hash_get_n_buckets(t), 11u);
      EXPECT_EQ(hash_get_n_buckets_used(t), used);
      EXPECT_EQ(hash_get_n_entries(t), entries);
      EXPECT_TRUE(hash_table_ok(t));
      EXPECT_EQ(layout(t), before) << "allocation " << at << (chains ? " with chains" : "");
      // The layout comes from walking the table; looking up each key also shows that hashing still
      // leads to the right chain.
      for (const auto &[bucket, members] : before)
        for (size_t k : members) EXPECT_EQ(hash_lookup(t, &keys[k]), &keys[k]);

      // The table is whole: it can grow now that memory is back.
      EXPECT_TRUE(hash_rehash(t, 13));
      EXPECT_EQ(hash_get_n_buckets(t), 17u);
      EXPECT_TRUE(hash_table_ok(t));
      EXPECT_EQ(hash_get_n_entries(t), entries);
      hash_free(t);
    }
  }
}

TEST(HashMemory, FailedGrowthLeavesEntries) {
  Hash_table *t = value_table(7);
  // Nine buckets in use exceed 8.8, so the next insertion has to grow the table before it can
  // store anything.
  for (size_t k = 0; k < 9; k++) ASSERT_EQ(hash_insert_if_absent(t, &keys[k], nullptr), 1);
  auto before = iteration_keys(t);
  {
    FailingAllocations failing(1);  // the new bucket array
    EXPECT_EQ(hash_insert_if_absent(t, &keys[9], nullptr), -1);
    // Still within the failing scope: hash_insert reports the shortage as null where
    // hash_insert_if_absent returns -1.
    EXPECT_EQ(hash_insert(t, &keys[9]), nullptr);
  }
  EXPECT_EQ(hash_get_n_buckets(t), 11u);
  EXPECT_EQ(hash_get_n_entries(t), 9u);
  EXPECT_EQ(iteration_keys(t), before);
  EXPECT_EQ(hash_lookup(t, &keys[9]), nullptr);
  EXPECT_EQ(hash_insert_if_absent(t, &keys[9], nullptr), 1);
  EXPECT_EQ(hash_get_n_buckets(t), 17u);
  hash_free(t);
}

TEST(HashMemory, FailedCellAllocation) {
  // With one bucket for all keys, key 1 sits in the bucket itself and key 2 needs an overflow
  // cell, which is the allocation that fails.
  Hash_table *t = hash_initialize(7, nullptr, zero_hasher, value_comparator, nullptr);
  ASSERT_EQ(hash_insert_if_absent(t, &keys[1], nullptr), 1);
  {
    FailingAllocations failing(1);
    EXPECT_EQ(hash_insert_if_absent(t, &keys[2], nullptr), -1);
  }
  EXPECT_EQ(hash_get_n_entries(t), 1u);
  EXPECT_TRUE(hash_table_ok(t));
  EXPECT_EQ(hash_lookup(t, &keys[2]), nullptr);
  hash_free(t);
}

TEST(HashMemory, FailedShrinkKeepsTheDeletion) {
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  tuning.shrink_threshold = 0.3f;
  tuning.shrink_factor = 0.5f;
  Hash_table *t = value_table(100, &tuning);
  // 39 buckets in use are just above 0.3 * 127 = 38.1, so a single deletion crosses the limit.
  for (size_t k = 0; k < 39; k++) hash_insert(t, &keys[k]);
  {
    FailingAllocations failing(1);
    // Shrinking is optional work: the entry is removed and returned even though the smaller array
    // can't be had, and the table stays at 127 buckets.
    EXPECT_EQ(hash_delete(t, &keys[0]), &keys[0]);  // 38 used: wants to shrink
  }
  EXPECT_EQ(hash_get_n_buckets(t), 127u);
  EXPECT_EQ(hash_get_n_entries(t), 38u);
  EXPECT_EQ(hash_lookup(t, &keys[0]), nullptr);
  EXPECT_TRUE(hash_table_ok(t));
  hash_free(t);
}

// --- broken invariants -----------------------------------------------------

size_t out_of_range_hasher(const void *, size_t n_buckets) {
  // Valid indexes end at n_buckets - 1, so this is the first one out of range.
  return n_buckets;
}

TEST(Hash, BrokenInvariantsAbort) {
  auto r = th::run_to_exit([] {
    Hash_table *t = hash_initialize(7, nullptr, nullptr, nullptr, nullptr);
    // Null is how lookups and walks say that there is no entry, so it can't be stored as one.
    hash_insert(t, nullptr);
  });
  EXPECT_EQ(r.signal, SIGABRT);

  r = th::run_to_exit([] {
    Hash_table *t = hash_initialize(7, nullptr, out_of_range_hasher, nullptr, nullptr);
    // The table is empty, so the abort comes from checking the hasher's result and not from
    // comparing entries.
    hash_lookup(t, &keys[1]);
  });
  EXPECT_EQ(r.signal, SIGABRT);
}

}  // namespace
