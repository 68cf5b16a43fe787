/*
 * Stores non-null pointers supplied by the caller in a chained hash table: bucket heads sit in one
 * array, and colliding entries go into separately allocated overflow cells. Lookup, insertion and
 * deletion pick a bucket through the hasher and walk its chain with the comparator. Insertion may
 * grow the table and deletion may shrink it, both through hash_rehash. Unlinked cells go to a free
 * list in the table, which is used before new memory is requested. The counters must agree with
 * the chains, because they decide when to resize.
 */
#include "hash.h"

#include <stdint.h>
#include <stdlib.h>

// The same cell type serves as a bucket head inside the array and as an overflow cell on the heap.
// An empty head has no chain behind it, so a search may stop there.
struct hash_entry {
  void *data;  // null marks an empty bucket head
  struct hash_entry *next;
};

struct hash_table {
  struct hash_entry *bucket;
  // One past the last bucket, so it must change together with bucket and n_buckets.
  const struct hash_entry *bucket_limit;
  size_t n_buckets;
  // Counts heads that hold data, not entries; the growth and shrink thresholds are compared with
  // this number.
  size_t n_buckets_used;
  size_t n_entries;
  // Borrowed, not copied: a caller's record must outlive the table. check_tuning may redirect this
  // pointer to the defaults.
  const Hash_tuning *tuning;
  Hash_hasher hasher;
  Hash_comparator comparator;
  // May be null. hash_clear and hash_free call it for the stored entries, whereas hash_delete
  // hands the pointer back without calling it.
  Hash_data_freer data_freer;
  // Spare overflow cells linked through next. They still belong to the table and must be freed
  // with it.
  struct hash_entry *free_entry_list;
};

// When set, this replaces calloc for the table, its bucket array and its cells. It must return
// zeroed memory that free accepts, or null to signal failure.
void *(*hash_calloc_for_tests)(size_t n, size_t size) = nullptr;

namespace {

// With these a table never shrinks: no fraction is below 0.0.
const Hash_tuning default_tuning = {
    0.0f,    // shrink_threshold
    1.0f,    // shrink_factor
    0.8f,    // growth_threshold
    1.414f,  // growth_factor
    false,   // is_n_buckets
};

void *table_calloc(size_t n, size_t size) {
  return hash_calloc_for_tests != nullptr ? hash_calloc_for_tests(n, size) : calloc(n, size);
}

// n must lie strictly between 0 and SIZE_WIDTH, because shifting by the full width is undefined.
// The same holds for rotate_left.
size_t rotate_right(size_t x, int n) {
  return (x >> n) | (x << (SIZE_WIDTH - n));
}

size_t rotate_left(size_t x, int n) {
  return (x << n) | (x >> (SIZE_WIDTH - n));
}

// Pointers are aligned, so their low bits carry no information; rotating
// them away spreads consecutive allocations over the buckets.
size_t raw_hasher(const void *data, size_t n) {
  // Address 0x1008 becomes 0x201 before the reduction, so objects 8 bytes apart get consecutive
  // values.
  return rotate_right(reinterpret_cast<uintptr_t>(data), 3) % n;
}

bool raw_comparator(const void *a, const void *b) {
  return a == b;
}

// A candidate of at least 10 is prime when no odd divisor up to its square
// root divides it. (d + 2)^2 = d^2 + 4(d + 1) keeps the square without a multiplication.
bool is_prime(size_t candidate) {
  size_t divisor = 3;
  size_t square = divisor * divisor;
  while (square < candidate && candidate % divisor != 0) {
    divisor++;
    // divisor is d + 1 at this point: from 3 and 9, adding 4 * 4 gives 25 just as divisor becomes
    // 5.
    square += 4 * divisor;
    divisor++;
  }
  // The loop stops at the root or at the first divisor found, so this remainder decides. For 25 it
  // stops at 5 with remainder 0, not prime; for 11 it stops at 5 with remainder 1, prime.
  return candidate % divisor != 0;
}

// The floor of 10 turns into 11 once the low bit is set, so no table has fewer than 11 buckets.
// SIZE_MAX is odd, so steps of two reach it and stop instead of wrapping round.
size_t next_prime(size_t candidate) {
  if (candidate < 10) candidate = 10;
  candidate |= 1;
  while (candidate != SIZE_MAX && !is_prime(candidate)) candidate += 2;
  return candidate;
}

// A record other than the defaults must leave room between shrinking and
// growing, or the table could oscillate. A bad record is replaced by the defaults.
bool check_tuning(Hash_table *table) {
  const Hash_tuning *tuning = table->tuning;
  // Only a shortcut: the defaults would pass the range test below as well.
  if (tuning == &default_tuning) return true;

  const float epsilon = 0.1f;
  // The margin of 0.1 applies to each strict bound. For example, a shrink_threshold of 0.5 with a
  // growth_threshold of 0.55 is refused, since 0.6 is not below 0.55.
  if (epsilon < tuning->growth_threshold && tuning->growth_threshold < 1 - epsilon &&
      1 + epsilon < tuning->growth_factor && 0 <= tuning->shrink_threshold &&
      tuning->shrink_threshold + epsilon < tuning->shrink_factor && tuning->shrink_factor <= 1 &&
      tuning->shrink_threshold + epsilon < tuning->growth_threshold)
    return true;

  // hash_initialize treats false as failure, but the resizing code ignores the result and carries
  // on with the defaults set here. It must therefore read table->tuning again after the call.
  table->tuning = &default_tuning;
  return false;
}

// Bucket count for candidate, or 0 when it cannot be represented.
size_t compute_bucket_size(size_t candidate, const Hash_tuning *tuning) {
  // Without is_n_buckets the candidate counts expected entries. With a growth_threshold of 0.8,
  // 100 entries ask for 125 buckets, and the next prime makes that 127.
  if (!tuning->is_n_buckets) {
    float new_candidate = candidate / tuning->growth_threshold;
    // Must come before the cast, because converting a float too large for size_t is undefined.
    if (static_cast<float>(SIZE_MAX) <= new_candidate) return 0;
    candidate = static_cast<size_t>(new_candidate);
  }
  // The prime found is never smaller than the candidate, so refusing early
  // spares a hopeless search among huge numbers.
  const size_t limit = SIZE_MAX / sizeof(struct hash_entry *);
  if (candidate > limit) return 0;
  candidate = next_prime(candidate);
  // The search for a prime may have climbed past the limit, so it is tested again.
  if (candidate > limit) return 0;
  return candidate;
}

struct hash_entry *safe_hasher(const Hash_table *table, const void *key) {
  size_t n = table->hasher(key, table->n_buckets);
  // A hasher must return an index below the size it was given; anything else would address memory
  // outside the array, so the program stops.
  if (!(n < table->n_buckets)) abort();
  return table->bucket + n;
}

struct hash_entry *allocate_entry(Hash_table *table) {
  struct hash_entry *new_entry = table->free_entry_list;
  if (new_entry != nullptr) {
    table->free_entry_list = new_entry->next;
    // A recycled cell still carries its old free-list link, so callers must set both data and
    // next.
    return new_entry;
  }
  return static_cast<struct hash_entry *>(table_calloc(1, sizeof *new_entry));
}

// Keeps the memory for reuse by allocate_entry. Both fields are overwritten, so a caller walking a
// chain must save the data and successor it still needs beforehand.
void free_entry(Hash_table *table, struct hash_entry *entry) {
  entry->data = nullptr;
  entry->next = table->free_entry_list;
  table->free_entry_list = entry;
}

// Identity is tested first, which spares the comparator call when the probe is the stored pointer
// itself. Otherwise the comparator gets the probe first and the stored entry second.
bool matches(const Hash_table *table, const void *probe, const void *stored) {
  return probe == stored || table->comparator(probe, stored);
}

// The stored entry equal to entry, or null; *bucket_head receives entry's
// bucket either way. With delete_found the match is unlinked, its cell recycled.
void *hash_find_entry(Hash_table *table, const void *entry, struct hash_entry **bucket_head,
                      bool delete_found) {
  struct hash_entry *bucket = safe_hasher(table, entry);
  *bucket_head = bucket;

  if (bucket->data == nullptr) return nullptr;

  if (matches(table, entry, bucket->data)) {
    void *data = bucket->data;
    if (delete_found) {
      // A head is part of the array and cannot be unlinked. The first overflow cell is copied into
      // it instead, and that cell is recycled only after the copy, since free_entry wipes it.
      if (bucket->next != nullptr) {
        struct hash_entry *next = bucket->next;
        *bucket = *next;
        free_entry(table, next);
      } else {
        // The bucket is now empty; hash_delete recognises this by the null data and lowers
        // n_buckets_used.
        bucket->data = nullptr;
      }
    }
    return data;
  }

  // The walk looks one cell ahead, because unlinking a match means changing its predecessor's
  // link.
  for (struct hash_entry *cursor = bucket; cursor->next != nullptr; cursor = cursor->next) {
    if (matches(table, entry, cursor->next->data)) {
      void *data = cursor->next->data;
      if (delete_found) {
        struct hash_entry *next = cursor->next;
        cursor->next = next->next;
        free_entry(table, next);
      }
      return data;
    }
  }
  return nullptr;
}

// Moves the entries of src into dst. Overflow cells are moved as they are
// (or emptied into a free head) and need no memory. Unless safe, the heads
// move too, which may need a cell; false when that allocation fails, with
// src and dst still holding every entry between them.
bool transfer_entries(Hash_table *dst, Hash_table *src, bool safe) {
  for (struct hash_entry *bucket = src->bucket; bucket < src->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;

    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor != nullptr; cursor = next) {
      void *data = cursor->data;
      struct hash_entry *new_bucket = safe_hasher(dst, data);
      // Read before the cell is relinked or recycled, as both overwrite its next.
      next = cursor->next;
      if (new_bucket->data != nullptr) {
        cursor->next = new_bucket->next;
        new_bucket->next = cursor;
      } else {
        // The empty head takes the data itself, which leaves the cell spare. These spare cells can
        // then serve heads that collide later in the transfer.
        new_bucket->data = data;
        dst->n_buckets_used++;
        free_entry(dst, cursor);
      }
    }
    // The chain now belongs to dst, so src must drop it here, before the head's own move can fail.
    bucket->next = nullptr;
    // The head stays in src, so the src bucket count stays unchanged too.
    if (safe) continue;

    void *data = bucket->data;
    struct hash_entry *new_bucket = safe_hasher(dst, data);
    if (new_bucket->data != nullptr) {
      struct hash_entry *new_entry = allocate_entry(dst);
      // The head's data is cleared only after a successful move, so the entry is still in src at
      // this point.
      if (new_entry == nullptr) return false;
      new_entry->data = data;
      new_entry->next = new_bucket->next;
      new_bucket->next = new_entry;
    } else {
      new_bucket->data = data;
      dst->n_buckets_used++;
    }
    bucket->data = nullptr;
    src->n_buckets_used--;
  }
  return true;
}

void free_cell_list(struct hash_entry *cursor) {
  while (cursor != nullptr) {
    struct hash_entry *next = cursor->next;
    free(cursor);
    cursor = next;
  }
}

}  // namespace

size_t hash_get_n_buckets(const Hash_table *table) {
  return table->n_buckets;
}

size_t hash_get_n_buckets_used(const Hash_table *table) {
  return table->n_buckets_used;
}

size_t hash_get_n_entries(const Hash_table *table) {
  return table->n_entries;
}

// Visits each bucket and cell, so the cost grows with the table's size; an empty table gives 0.
size_t hash_get_max_bucket_length(const Hash_table *table) {
  size_t max_bucket_length = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;
    size_t bucket_length = 1;
    for (const struct hash_entry *cursor = bucket->next; cursor != nullptr; cursor = cursor->next)
      bucket_length++;
    if (bucket_length > max_bucket_length) max_bucket_length = bucket_length;
  }
  return max_bucket_length;
}

// Recounts the chains and compares the totals with the stored counters. It does not check that
// entries sit in the right bucket or that they are distinct.
bool hash_table_ok(const Hash_table *table) {
  size_t n_buckets_used = 0;
  size_t n_entries = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;
    n_buckets_used++;
    n_entries++;
    for (const struct hash_entry *cursor = bucket->next; cursor != nullptr; cursor = cursor->next)
      n_entries++;
  }
  return n_buckets_used == table->n_buckets_used && n_entries == table->n_entries;
}

void hash_print_statistics(const Hash_table *table, FILE *stream) {
  size_t n_entries = hash_get_n_entries(table);
  // Cannot be 0, as hash_initialize refuses such a table, so the percentage below has a valid
  // divisor.
  size_t n_buckets = hash_get_n_buckets(table);
  size_t n_buckets_used = hash_get_n_buckets_used(table);
  size_t max_bucket_length = hash_get_max_bucket_length(table);

  fprintf(stream, "# entries:         %lu\n", static_cast<unsigned long>(n_entries));
  fprintf(stream, "# buckets:         %lu\n", static_cast<unsigned long>(n_buckets));
  fprintf(stream, "# buckets used:    %lu (%.2f%%)\n", static_cast<unsigned long>(n_buckets_used),
          100.0 * n_buckets_used / n_buckets);
  fprintf(stream, "max bucket length: %lu\n", static_cast<unsigned long>(max_bucket_length));
}

void *hash_lookup(const Hash_table *table, const void *entry) {
  const struct hash_entry *bucket = safe_hasher(table, entry);
  if (bucket->data == nullptr) return nullptr;
  for (const struct hash_entry *cursor = bucket; cursor != nullptr; cursor = cursor->next) {
    // Returns the stored pointer, which may differ from the probe when the comparator finds them
    // equal. This lets seen_file search with a temporary record.
    if (matches(table, entry, cursor->data)) return cursor->data;
  }
  return nullptr;
}

void *hash_get_first(const Hash_table *table) {
  if (table->n_entries == 0) return nullptr;
  for (const struct hash_entry *bucket = table->bucket;; bucket++) {
    if (!(bucket < table->bucket_limit))
      abort();  // the counters claim an entry that no bucket holds
    if (bucket->data != nullptr) return bucket->data;
  }
}

// Continues the walk begun by hash_get_first, in bucket order. The table should not change between
// calls, because a resize rearranges the entries and the walk could skip or repeat some.
void *hash_get_next(const Hash_table *table, const void *entry) {
  const struct hash_entry *bucket = safe_hasher(table, entry);
  for (const struct hash_entry *cursor = bucket; cursor != nullptr; cursor = cursor->next) {
    // Compares pointers, not contents, so entry must be the stored pointer itself. The last entry
    // of a chain falls through to the next used bucket.
    if (cursor->data == entry && cursor->next != nullptr) return cursor->next->data;
  }
  while (++bucket < table->bucket_limit) {
    if (bucket->data != nullptr) return bucket->data;
  }
  return nullptr;
}

size_t hash_get_entries(const Hash_table *table, void **buffer, size_t buffer_size) {
  size_t counter = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;
    for (const struct hash_entry *cursor = bucket; cursor != nullptr; cursor = cursor->next) {
      // A full buffer ends the walk, so a result equal to buffer_size may mean that entries were
      // left out.
      if (counter >= buffer_size) return counter;
      buffer[counter++] = cursor->data;
    }
  }
  return counter;
}

size_t hash_do_for_each(const Hash_table *table, Hash_processor processor, void *processor_data) {
  size_t counter = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;
    for (const struct hash_entry *cursor = bucket; cursor != nullptr; cursor = cursor->next) {
      // The entry that makes the processor return false is not counted: stopping at the third
      // entry returns 2.
      if (!processor(cursor->data, processor_data)) return counter;
      counter++;
    }
  }
  return counter;
}

// Reduces at each step, which keeps the value below n_buckets. For "ab" and 11 buckets, 97 gives
// 9, then 9 * 31 + 98 = 377 gives 3. An empty string gives 0, and n_buckets must not be 0.
size_t hash_string(const char *string, size_t n_buckets) {
  size_t value = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(string); *p != '\0'; p++)
    value = (value * 31 + *p) % n_buckets;
  return value;
}

// Reduces only at the end, so all bits of the running value take part. For "ab" it is 97, then 98
// + 97 * 512 = 49762. Characters are read as signed, so negative ones wrap in the unsigned sum.
size_t hash_pjw(const void *x, size_t tablesize) {
  size_t h = 0;
  for (const signed char *s = static_cast<const signed char *>(x); *s != '\0'; s++)
    h = static_cast<size_t>(*s) + rotate_left(h, 9);
  return h % tablesize;
}

void hash_reset_tuning(Hash_tuning *tuning) {
  *tuning = default_tuning;
}

Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning, Hash_hasher hasher,
                            Hash_comparator comparator, Hash_data_freer data_freer) {
  // The two defaults belong together: hashing by address suits only a comparator that tells
  // different addresses apart. Entries that compare equal must also hash equal.
  if (hasher == nullptr) hasher = raw_hasher;
  if (comparator == nullptr) comparator = raw_comparator;

  Hash_table *table = static_cast<Hash_table *>(table_calloc(1, sizeof *table));
  if (table == nullptr) return nullptr;

  table->tuning = tuning != nullptr ? tuning : &default_tuning;
  // Must precede the size computation, which divides by growth_threshold and relies on its checked
  // range.
  if (!check_tuning(table)) {
    free(table);
    return nullptr;
  }

  table->n_buckets = compute_bucket_size(candidate, table->tuning);
  if (table->n_buckets == 0) {
    free(table);
    return nullptr;
  }
  // Zeroed memory makes each head start out empty.
  table->bucket =
      static_cast<struct hash_entry *>(table_calloc(table->n_buckets, sizeof *table->bucket));
  if (table->bucket == nullptr) {
    free(table);
    return nullptr;
  }
  table->bucket_limit = table->bucket + table->n_buckets;
  table->n_buckets_used = 0;
  table->n_entries = 0;
  table->hasher = hasher;
  table->comparator = comparator;
  table->data_freer = data_freer;
  table->free_entry_list = nullptr;
  return table;
}

// Empties the table but keeps its size: the bucket array stays, and overflow cells go to the free
// list for later insertions.
void hash_clear(Hash_table *table) {
  for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (bucket->data == nullptr) continue;
    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor != nullptr; cursor = next) {
      // Must run before free_entry, which clears the cell's data.
      if (table->data_freer != nullptr) table->data_freer(cursor->data);
      next = cursor->next;
      free_entry(table, cursor);
    }
    if (table->data_freer != nullptr) table->data_freer(bucket->data);
    bucket->data = nullptr;
    bucket->next = nullptr;
  }
  table->n_buckets_used = 0;
  table->n_entries = 0;
}

void hash_free(Hash_table *table) {
  if (table == nullptr) return;

  // Entries are released in a pass of their own, while the chains leading to them are still
  // intact.
  if (table->data_freer != nullptr && table->n_entries != 0) {
    for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
      if (bucket->data == nullptr) continue;
      for (struct hash_entry *cursor = bucket; cursor != nullptr; cursor = cursor->next)
        table->data_freer(cursor->data);
    }
  }

  // Heads are part of the array, so only the cells behind them are freed one by one; the free list
  // holds the remaining cells.
  for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++)
    free_cell_list(bucket->next);
  free_cell_list(table->free_entry_list);
  free(table->bucket);
  free(table);
}

// Moves the entries into an array sized for candidate, which compute_bucket_size interprets. The
// stored pointers stay the same, but pointers to buckets become invalid. On false the table still
// holds its entries at the old size.
bool hash_rehash(Hash_table *table, size_t candidate) {
  const size_t new_size = compute_bucket_size(candidate, table->tuning);
  if (new_size == 0) return false;
  if (new_size == table->n_buckets) return true;

  // A temporary header on the stack: on success its array and counters are copied back, so the
  // caller's table pointer stays valid.
  Hash_table storage;
  Hash_table *new_table = &storage;
  new_table->bucket =
      static_cast<struct hash_entry *>(table_calloc(new_size, sizeof *new_table->bucket));
  if (new_table->bucket == nullptr) return false;
  new_table->n_buckets = new_size;
  new_table->bucket_limit = new_table->bucket + new_size;
  new_table->n_buckets_used = 0;
  // Not used by the transfer; the table keeps its own n_entries, because moving entries does not
  // change their number.
  new_table->n_entries = 0;
  new_table->tuning = table->tuning;
  new_table->hasher = table->hasher;
  new_table->comparator = table->comparator;
  new_table->data_freer = table->data_freer;
  // Sharing the free list lets the transfer reuse cells instead of allocating.
  new_table->free_entry_list = table->free_entry_list;

  if (transfer_entries(new_table, table, false)) {
    // Only the old array is freed here, since its overflow cells now sit in the new chains or on
    // the free list.
    free(table->bucket);
    table->bucket = new_table->bucket;
    table->bucket_limit = new_table->bucket_limit;
    table->n_buckets = new_table->n_buckets;
    table->n_buckets_used = new_table->n_buckets_used;
    table->free_entry_list = new_table->free_entry_list;
    return true;
  }

  // A cell allocation failed midway: move everything back. The overflow
  // cells go first and fill the free list, so that the heads that follow find
  // cells there; every cell the old layout needs still exists, so this
  // cannot run short.
  table->free_entry_list = new_table->free_entry_list;
  if (!(transfer_entries(table, new_table, true) && transfer_entries(table, new_table, false)))
    abort();
  free(new_table->bucket);
  return false;
}

// Returns 1 when entry was stored, 0 when an equal one was present, and -1 when memory or size
// limits prevented it. matched_ent is written only in the case of 0.
int hash_insert_if_absent(Hash_table *table, const void *entry, const void **matched_ent) {
  if (entry == nullptr) abort();  // null marks an empty bucket and cannot be stored

  struct hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, false);
  if (data != nullptr) {
    if (matched_ent != nullptr) *matched_ent = data;
    return 0;
  }

  // Growth looks at buckets in use, not entries: it costs nothing per
  // insertion, and long chains from a poor hasher would not shorten anyway.
  if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
    // The tuning record belongs to the caller and may have changed since creation, so it is
    // checked before use. A switch to the defaults can raise the threshold, hence the repeated
    // test.
    check_tuning(table);
    if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
      const Hash_tuning *tuning = table->tuning;
      // With the defaults, 9 used buckets of 11 exceed 8.8 and trigger growth. 11 * 1.414 * 0.8 is
      // about 12.4, cut to 12; compute_bucket_size divides by 0.8 again, giving 15, and takes the
      // prime 17.
      float candidate = tuning->is_n_buckets
                            ? table->n_buckets * tuning->growth_factor
                            : table->n_buckets * tuning->growth_factor * tuning->growth_threshold;
      if (static_cast<float>(SIZE_MAX) <= candidate) return -1;
      if (!hash_rehash(table, static_cast<size_t>(candidate))) return -1;
      // The rehash may have replaced the array, so bucket has to be looked up again before it is
      // used below.
      if (hash_find_entry(table, entry, &bucket, false) != nullptr)
        abort();  // it was absent a moment ago
    }
  }

  if (bucket->data != nullptr) {
    struct hash_entry *new_entry = allocate_entry(table);
    // Nothing has been linked or counted yet, so a failure leaves the contents unchanged.
    if (new_entry == nullptr) return -1;
    new_entry->data = const_cast<void *>(entry);
    new_entry->next = bucket->next;
    // New entries go directly behind the head, which avoids walking the chain; n_buckets_used
    // stays as it was.
    bucket->next = new_entry;
    table->n_entries++;
    return 1;
  }

  bucket->data = const_cast<void *>(entry);
  table->n_entries++;
  table->n_buckets_used++;
  return 1;
}

int hash_insert0(Hash_table *table, const void *entry, const void **matched_ent) {
  return hash_insert_if_absent(table, entry, matched_ent);
}

void *hash_insert(Hash_table *table, const void *entry) {
  const void *matched_ent;
  int err = hash_insert_if_absent(table, entry, &matched_ent);
  if (err == -1) return nullptr;
  // A pointer other than entry is the equal one already stored, and entry was not taken in.
  // record_file relies on this to free its duplicate.
  return const_cast<void *>(err == 0 ? matched_ent : entry);
}

void *hash_delete(Hash_table *table, const void *entry) {
  struct hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, true);
  if (data == nullptr) return nullptr;

  table->n_entries--;
  // Either the chain just got shorter or its next entry moved into the head. The bucket is still
  // in use, so shrinking is not considered.
  if (bucket->data != nullptr) return data;

  table->n_buckets_used--;
  if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
    check_tuning(table);
    if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
      const Hash_tuning *tuning = table->tuning;
      // With 101 buckets, a shrink_factor of 0.5 and a growth_threshold of 0.8, the candidate is
      // 40 entries, which leads to 50 buckets and then the prime 53.
      size_t candidate =
          static_cast<size_t>(tuning->is_n_buckets ? table->n_buckets * tuning->shrink_factor
                                                   : table->n_buckets * tuning->shrink_factor *
                                                         tuning->growth_threshold);
      if (!hash_rehash(table, candidate)) {
        // The deletion stands; give memory back where we can.
        free_cell_list(table->free_entry_list);
        // Without this reset, the next insertion would take a cell that has just been freed.
        table->free_entry_list = nullptr;
      }
    }
  }
  return data;
}
