// Name-device-inode records, for sets of files keyed by name and identity.
#pragma once

#include <stddef.h>
#include <sys/types.h>

struct F_triple {
  char *name;
  ino_t st_ino;
  dev_t st_dev;
};

// Bucket of a record from its name's characters and its inode number.
size_t triple_hash(void const *x, size_t table_size);

// Bucket of a record from its inode number alone.
size_t triple_hash_no_name(void const *x, size_t table_size);

// Equal device and inode, and names that denote the same directory entry.
bool triple_compare(void const *x, void const *y);

// Equal device and inode, and names that are equal strings.
bool triple_compare_ino_str(void const *x, void const *y);

// Free the record's name, then the record.
void triple_free(void *x);
