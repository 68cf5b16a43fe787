// The source-inode map of the copy engine.
#include "cp-hash.h"

#include <stdint.h>
#include <stdlib.h>

#include "hash.h"
#include "xmalloc.h"

// Null counts as an empty map: src_to_dest_lookup and forget_created return early on it, and
// remember_copied creates the map on demand.
Hash_table *src_to_dest;

// Equal entries share an inode and so a bucket, as the table requires; with table_size 103, inode
// 210 lands in bucket 4 on every device, and src_to_dest_compare tells the devices apart.
size_t src_to_dest_hash(void const *x, size_t table_size) {
  const Src_to_dest *p = static_cast<const Src_to_dest *>(x);
  // Inodes rarely collide across devices in one run; the device is left out.
  return static_cast<uint64_t>(p->st_ino) % table_size;
}

bool src_to_dest_compare(void const *x, void const *y) {
  const Src_to_dest *a = static_cast<const Src_to_dest *>(x);
  const Src_to_dest *b = static_cast<const Src_to_dest *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev;
}

void src_to_dest_free(void *x) {
  Src_to_dest *a = static_cast<Src_to_dest *>(x);
  free(a->name);
  free(a);
}

void hash_init(void) {
  src_to_dest =
      hash_initialize(103, nullptr, src_to_dest_hash, src_to_dest_compare, src_to_dest_free);
  if (src_to_dest == nullptr) xalloc_die();
}

void forget_all(void) {
  hash_free(src_to_dest);
  // Back to null, so that a later remember_copied starts a fresh map instead of using freed
  // memory.
  src_to_dest = nullptr;
}

char *remember_copied(const char *name, ino_t ino, dev_t dev) {
  // An engine used without hash_init still records correctly.
  if (src_to_dest == nullptr) hash_init();

  Src_to_dest *ent = static_cast<Src_to_dest *>(xmalloc(sizeof *ent));
  ent->name = xstrdup(name);
  ent->st_ino = ino;
  ent->st_dev = dev;

  Src_to_dest *ent_from_table = static_cast<Src_to_dest *>(hash_insert(src_to_dest, ent));
  if (ent_from_table == nullptr) xalloc_die();

  // Another pointer means this source was already recorded: the first name stays and the new entry
  // is freed here, since the table did not take it.
  if (ent_from_table != ent) {
    src_to_dest_free(ent);
    return ent_from_table->name;
  }
  return nullptr;
}

char *src_to_dest_lookup(ino_t ino, dev_t dev) {
  Src_to_dest probe;
  probe.st_ino = ino;
  probe.st_dev = dev;
  // The hash and comparison read only inode and device, so a probe needs no name.
  probe.name = nullptr;
  if (src_to_dest == nullptr) return nullptr;
  Src_to_dest *ent = static_cast<Src_to_dest *>(hash_lookup(src_to_dest, &probe));
  return ent ? ent->name : nullptr;
}

void forget_created(ino_t ino, dev_t dev) {
  Src_to_dest probe;
  probe.st_ino = ino;
  probe.st_dev = dev;
  probe.name = nullptr;
  if (src_to_dest == nullptr) return;
  Src_to_dest *ent = static_cast<Src_to_dest *>(hash_delete(src_to_dest, &probe));
  // hash_delete only detaches the entry; freeing it also ends the life of any name pointer handed
  // out for it earlier.
  if (ent) src_to_dest_free(ent);
}
