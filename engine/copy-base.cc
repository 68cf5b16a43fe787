// What every part of the copy engine shares.
#include "copy-base.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gettext.h"
#include "hash-triple.h"
#include "hash.h"
#include "quotearg.h"

const char *top_level_src_name;
const char *top_level_dst_name;

void cp_options_default(struct cp_options *x) {
  *x = cp_options{};
  // The effective user is sampled here only, so a later change of user leaves both flags as they
  // were.
  bool root = geteuid() == 0;
  x->chown_privileges = root;
  x->owner_privileges = root;
}

bool valid_options(const struct cp_options *co) {
  assert(co != nullptr);
  // Read the stored integer: an out-of-range value is exactly what this
  // rule catches, and loading it as the enumeration would be undefined.
  int backup_type;
  static_assert(sizeof backup_type == sizeof co->backup_type);
  memcpy(&backup_type, &co->backup_type, sizeof backup_type);
  assert(0 <= backup_type && backup_type <= numbered_backups);
  (void)backup_type;
  // A freshly defaulted record fails here: its zeroed sparse_mode is SPARSE_UNUSED, which is none
  // of the three.
  assert(co->sparse_mode == SPARSE_NEVER || co->sparse_mode == SPARSE_AUTO ||
         co->sparse_mode == SPARSE_ALWAYS);
  assert(co->reflink_mode == REFLINK_NEVER || co->reflink_mode == REFLINK_AUTO ||
         co->reflink_mode == REFLINK_ALWAYS);
  assert(!(co->hard_link && co->symbolic_link));
  assert(!(co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO));
  (void)co;
  // With NDEBUG defined the asserts vanish and every record yields true.
  return true;
}

mode_t cached_umask(void) {
  // All bits set serves as "not read yet"; umask returns permission bits only, so no real mask
  // equals it.
  static mode_t mask = static_cast<mode_t>(-1);
  if (mask == static_cast<mode_t>(-1)) {
    // The mask can be read only by setting it, so it is 0 until the next call puts it back.
    mode_t old = umask(0);
    umask(old);
    mask = old;
  }
  return mask;
}

void dest_info_init(struct cp_options *x) {
  x->dest_info = hash_initialize(61, nullptr, triple_hash, triple_compare, triple_free);
}

void src_info_init(struct cp_options *x) {
  // Only the hash function differs from dest_info's; entries are compared and freed alike.
  x->src_info = hash_initialize(61, nullptr, triple_hash_no_name, triple_compare, triple_free);
}

bool should_dereference(const struct cp_options *x, bool command_line_arg) {
  // Under DEREF_COMMAND_LINE_ARGUMENTS a link is followed only when command_line_arg is true;
  // DEREF_UNDEFINED acts like DEREF_NEVER.
  return x->dereference == DEREF_ALWAYS ||
         (x->dereference == DEREF_COMMAND_LINE_ARGUMENTS && command_line_arg);
}

void emit_verbose(const char *src, const char *dst, const char *backup_dst_name) {
  // Separate quoting slots keep the second name from overwriting the first before printf reads
  // both.
  printf("%s -> %s", quote_n(0, src), quote_n(1, dst));
  if (backup_dst_name) printf(_(" (backup: %s)"), quote(backup_dst_name));
  putchar('\n');
}

bool is_ancestor(const struct stat *sb, const struct dir_list *ancestors) {
  // Inode numbers are unique only within one device, hence both comparisons; a null list gives
  // false.
  for (; ancestors; ancestors = ancestors->parent)
    if (ancestors->ino == sb->st_ino && ancestors->dev == sb->st_dev) return true;
  return false;
}
