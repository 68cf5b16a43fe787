// The source-inode map: which destination name this run made for a source
// file (device and inode).  One map per process.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct hash_table;
typedef struct hash_table Hash_table;

// One entry of the map: a source's identity and the destination made for it.
struct Src_to_dest {
  ino_t st_ino;
  dev_t st_dev;
  char *name;  // owned by the entry
};

// The process-wide map; null until hash_init.
extern Hash_table *src_to_dest;

// Bucket of an entry: its inode number modulo TABLE_SIZE (device ignored).
size_t src_to_dest_hash(void const *x, size_t table_size);

// Whether two entries have equal inode and device.
bool src_to_dest_compare(void const *x, void const *y);

// Free the entry's name, then the entry.
void src_to_dest_free(void *x);

// Create the map; memory exhaustion ends the program.
void hash_init(void);

// Free the map and every entry.
void forget_all(void);

// Record that source (INO, DEV) was copied to NAME.  Null when the record is
// new; otherwise the new record is dropped and the name already recorded for
// that source is returned (owned by the map).
char *remember_copied(const char *name, ino_t ino, dev_t dev);

// The destination name recorded for source (INO, DEV), or null.
char *src_to_dest_lookup(ino_t ino, dev_t dev);

// Remove and free the record for source (INO, DEV), if any.
void forget_created(ino_t ino, dev_t dev);
