// Sets of files by name, device and inode, on top of the hash table.
#pragma once

#include <sys/stat.h>

struct hash_table;
typedef struct hash_table Hash_table;

// Add (FILE, STATS' inode and device) to HT; nothing when HT is null.
// Memory exhaustion ends the program.
void record_file(Hash_table *ht, const char *file, const struct stat *stats);

// Whether HT holds a record equal to (FILE, STATS); false when HT is null.
bool seen_file(const Hash_table *ht, const char *file, const struct stat *stats);

// seen_file, where a record made with inode number 0 (a file whose inode was
// not looked up) also stands for any file of STATS' device under FILE.
bool seen_file_or_unknown(const Hash_table *ht, const char *file, const struct stat *stats);
