#pragma once
// A generic hash table of caller-owned, non-null pointers: separate chaining with
// the chain heads inline in a prime-sized bucket array, growth driven by the
// number of buckets in use, and a free list of chain cells. Not thread-safe.
#include <stddef.h>
#include <stdio.h>

struct hash_tuning {
  float shrink_threshold;  // shrink when the fraction of buckets in use falls below this
  float shrink_factor;     // bucket-count factor when shrinking
  float growth_threshold;  // grow when the fraction of buckets in use exceeds this
  float growth_factor;     // bucket-count factor when growing
  bool is_n_buckets;       // sizes are bucket counts (true) or expected entry counts (false)
};
typedef struct hash_tuning Hash_tuning;

struct hash_table;
typedef struct hash_table Hash_table;

// Returns a bucket index below n_buckets.
typedef size_t (*Hash_hasher)(const void *entry, size_t n_buckets);
// True when the two entries are equal.
typedef bool (*Hash_comparator)(const void *a, const void *b);
// Releases an entry when the table is cleared or freed.
typedef void (*Hash_data_freer)(void *entry);
// Called per entry by hash_do_for_each; false stops the walk.
typedef bool (*Hash_processor)(void *entry, void *processor_data);

// Counters of the table.
size_t hash_get_n_buckets(const Hash_table *table);
size_t hash_get_n_buckets_used(const Hash_table *table);
size_t hash_get_n_entries(const Hash_table *table);
// Length of the longest chain; 0 for an empty table.
size_t hash_get_max_bucket_length(const Hash_table *table);
// True when a recount of buckets in use and of entries agrees with the counters.
bool hash_table_ok(const Hash_table *table);
// Prints entry, bucket, bucket-in-use counts and the longest chain, one per line.
void hash_print_statistics(const Hash_table *table, FILE *stream);

// The stored entry equal to entry, or null.
void *hash_lookup(const Hash_table *table, const void *entry);

// Iteration in bucket order, valid only while the table is unchanged: the first
// entry (null when empty), and the entry after entry (null after the last).
void *hash_get_first(const Hash_table *table);
void *hash_get_next(const Hash_table *table, const void *entry);
// Copies up to buffer_size entries into buffer in iteration order; returns the count copied.
size_t hash_get_entries(const Hash_table *table, void **buffer, size_t buffer_size);
// Calls processor on each entry until it returns false; returns how many calls returned true.
size_t hash_do_for_each(const Hash_table *table, Hash_processor processor, void *processor_data);

// String hashers: results are below n_buckets / tablesize.
size_t hash_string(const char *string, size_t n_buckets);
size_t hash_pjw(const void *x, size_t tablesize);

// Fills tuning with the default values.
void hash_reset_tuning(Hash_tuning *tuning);

// New empty table sized for candidate entries (bucket count when
// tuning->is_n_buckets). Null tuning, hasher or comparator select the defaults
// (pointer identity). Null when the tuning is invalid, the size cannot be
// computed, or memory is short. The caller keeps tuning alive.
Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning, Hash_hasher hasher,
                            Hash_comparator comparator, Hash_data_freer data_freer);

// Removes all entries (applying data_freer to each); keeps the bucket array.
void hash_clear(Hash_table *table);
// Applies data_freer to every entry, then releases the table and all its memory.
void hash_free(Hash_table *table);

// Re-sizes the table for candidate. True on success (also when the size stays);
// false on failure with the table holding the same entries in the same buckets.
bool hash_rehash(Hash_table *table, size_t candidate);

// 1 after inserting entry; 0 when an equal entry is present (stored in
// *matched_ent when matched_ent is not null; entry is not inserted); -1 on
// memory shortage, with the entries unchanged. A null entry aborts.
int hash_insert_if_absent(Hash_table *table, const void *entry, const void **matched_ent);
// Same as hash_insert_if_absent.
int hash_insert0(Hash_table *table, const void *entry, const void **matched_ent);
// The stored entry: entry itself when inserted, else the equal one present; null on failure.
void *hash_insert(Hash_table *table, const void *entry);

// Removes the stored entry equal to entry and returns it (data_freer is not
// called), or null when there is none.
void *hash_delete(Hash_table *table, const void *entry);

// Test seam: when set, the table obtains all its memory (the table record,
// bucket arrays, chain cells) from this function instead of calloc; same
// contract: zeroed memory released with free, or null for memory shortage.
// Null in normal use.
extern void *(*hash_calloc_for_tests)(size_t n, size_t size);
