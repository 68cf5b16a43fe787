#include "set-acl.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include "acl-layer.h"
#include "error.h"
#include "gettext.h"
#include "holders.h"
#include "quotearg.h"

namespace {
mode_t const SPECIAL_BITS = S_ISUID | S_ISGID | S_ISVTX;

// Errors that mean the file system or platform keeps no ACLs.
bool acl_unsupported(int err) {
  return err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// Reads the source's list into *ENTRIES; its length, 0 for none (or no ACL
// support), -1 with errno when it cannot be read.
int read_source_acl(char const *name, int desc, heap_ptr<aclent_t> *entries) {
  for (;;) {
    int count = acl_read_entries(name, desc, 0, nullptr);
    if (count < 0) return acl_unsupported(errno) ? 0 : -1;
    if (count == 0) return 0;
    entries->reset();
    if ((size_t)count > SIZE_MAX / sizeof(aclent_t)) {
      errno = ENOMEM;
      return -1;
    }
    entries->reset(static_cast<aclent_t *>(malloc(count * sizeof(aclent_t))));
    if (!*entries) {
      errno = ENOMEM;
      return -1;
    }
    int got = acl_read_entries(name, desc, count, entries->get());
    if (got == count) return count;
    // The list changed between counting and reading it (or outgrew the buffer).
    if (got < 0 && errno != ENOSPC) return -1;
  }
}
}  // namespace

int chmod_or_fchmod(const char *name, int desc, mode_t mode) {
  return desc != -1 ? fchmod(desc, mode) : chmod(name, mode);
}

bool acl_nontrivial(int count, const aclent_t *entries) {
  for (int i = 0; i < count; i++) {
    int type = entries[i].a_type;
    if (type != USER_OBJ && type != GROUP_OBJ && type != OTHER_OBJ && type != CLASS_OBJ)
      return true;
  }
  return false;
}

namespace {
// qset_acl of a file whose status is ST.
int qset_acl_of(const char *name, int desc, mode_t mode, struct stat const *st) {
  // A file that stores no list and already has the mode is what the list
  // would make it: a new file in a directory without a default list, for
  // one. Looking costs a third of writing the list.
  if (desc != -1 && !S_ISDIR(st->st_mode) && (st->st_mode & 07777) == mode) {
    int stored = acl_access_stored(desc);
    if (stored == 0 || (stored < 0 && acl_unsupported(errno))) return 0;
  }

  aclent_t entries[3] = {
      {USER_OBJ, 0, (o_mode_t)((mode >> 6) & 7)},
      {GROUP_OBJ, 0, (o_mode_t)((mode >> 3) & 7)},
      {OTHER_OBJ, 0, (o_mode_t)(mode & 7)},
  };

  if (acl_write_entries(name, desc, 3, entries, S_ISDIR(st->st_mode) ? 1 : 0) != 0) {
    if (errno == ENOSYS || errno == EOPNOTSUPP) return chmod_or_fchmod(name, desc, mode);
    return -1;
  }

  if (mode & SPECIAL_BITS) return chmod_or_fchmod(name, desc, mode);

  // A list carries no set-user-ID, set-group-ID or sticky bit, so replacing it
  // leaves any the file had; the mode asked for has none.
  if (st->st_mode & SPECIAL_BITS) return chmod_or_fchmod(name, desc, mode);
  return 0;
}

// The report of set_acl and set_acl_of; passes RET on.
int report_set_acl(const char *name, int ret) {
  if (ret != 0) error(0, errno, _("setting permissions for %s"), quote(name));
  return ret;
}
}  // namespace

int qset_acl(const char *name, int desc, mode_t mode) {
  // One look at the file serves both the list (is it a directory) and the
  // special bits (replacing a list never adds any).
  struct stat st;
  if ((desc != -1 ? fstat(desc, &st) : stat(name, &st)) != 0) return -1;
  return qset_acl_of(name, desc, mode, &st);
}

int set_acl(const char *name, int desc, mode_t mode) {
  return report_set_acl(name, qset_acl(name, desc, mode));
}

int set_acl_of(const char *name, int desc, mode_t mode, const struct stat *sb) {
  return report_set_acl(name, qset_acl_of(name, desc, mode, sb));
}

int qcopy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
              mode_t mode) {
  heap_ptr<aclent_t> entries;
  int count = read_source_acl(src_name, source_desc, &entries);
  if (count < 0) return -2;
  if (count == 0) return qset_acl(dst_name, dest_desc, mode);

  int saved_errno = 0;
  bool did_chmod = false;
  if (acl_write_entries(dst_name, dest_desc, count, entries.get(), -1) == 0)
    did_chmod = true;
  else {
    saved_errno = errno;
    // A destination that keeps no lists loses nothing when the list said no
    // more than the mode, which the mode change below gives it.
    if ((errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
        !acl_nontrivial(count, entries.get()))
      saved_errno = 0;
  }

  if (!did_chmod || (mode & SPECIAL_BITS)) {
    if (chmod_or_fchmod(dst_name, dest_desc, mode) != 0 && saved_errno == 0) saved_errno = errno;
  }

  if (saved_errno) {
    errno = saved_errno;
    return -1;
  }
  return 0;
}

int copy_acl(const char *src_name, int source_desc, const char *dst_name, int dest_desc,
             mode_t mode) {
  int ret = qcopy_acl(src_name, source_desc, dst_name, dest_desc, mode);
  if (ret == -2)
    error(0, errno, "%s", quote(src_name));
  else if (ret == -1)
    error(0, errno, _("preserving permissions for %s"), quote(dst_name));
  return ret;
}

int file_has_acl(const char *name, const struct stat *sb) {
  if (S_ISLNK(sb->st_mode)) return 0;

  int capacity = 333;
  aclent_t small[333];
  aclent_t *entries = small;
  heap_ptr<aclent_t> heap;
  int count;
  for (;;) {
    count = acl_read_entries(name, -1, capacity, entries);
    if (count >= 0 || errno != ENOSPC) break;
    if (capacity > 178956970) {
      errno = ENOMEM;
      return -1;
    }
    capacity *= 2;
    heap.reset(static_cast<aclent_t *>(malloc(capacity * sizeof(aclent_t))));
    if (!heap) {
      errno = ENOMEM;
      return -1;
    }
    entries = heap.get();
  }

  if (count < 0) return (errno == ENOSYS || errno == ENOTSUP) ? 0 : -1;
  if (count == 0) return 0;
  if (count > 4) return 1;
  return acl_nontrivial(count, entries) ? 1 : 0;
}

bool can_write_any_file(void) {
  static bool initialized;
  static bool can_write;
  if (!initialized) {
    can_write = geteuid() == 0;
    initialized = true;
  }
  return can_write;
}
