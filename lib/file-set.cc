// Sets of files by name, device and inode.
#include "file-set.h"

#include "hash-triple.h"
#include "hash.h"
#include "xmalloc.h"

void record_file(Hash_table *ht, const char *file, const struct stat *stats) {
  if (ht == nullptr) return;

  struct F_triple *ent = static_cast<struct F_triple *>(xmalloc(sizeof *ent));
  ent->name = xstrdup(file);
  ent->st_ino = stats->st_ino;
  ent->st_dev = stats->st_dev;

  void *ent_from_table = hash_insert(ht, ent);
  if (ent_from_table == nullptr) xalloc_die();

  // An equal record was already there; it keeps its own name.
  if (ent_from_table != ent) triple_free(ent);
}

bool seen_file(const Hash_table *ht, const char *file, const struct stat *stats) {
  if (ht == nullptr) return false;

  // The probe borrows the caller's name; nothing is allocated.
  struct F_triple probe;
  probe.name = const_cast<char *>(file);
  probe.st_ino = stats->st_ino;
  probe.st_dev = stats->st_dev;
  return hash_lookup(ht, &probe) != nullptr;
}

bool seen_file_or_unknown(const Hash_table *ht, const char *file, const struct stat *stats) {
  if (seen_file(ht, file, stats)) return true;
  struct stat unknown = {};
  unknown.st_dev = stats->st_dev;
  return seen_file(ht, file, &unknown);
}
