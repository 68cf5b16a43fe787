// The source-inode map: which destination name this run made for a source
// file (device and inode).  One map per process.
#pragma once

#include <sys/types.h>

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
