#include "acl-layer.h"

#include <acl/libacl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <type_traits>

#include "holders.h"

namespace {
// Marks the entries of a directory's default list, as the classic interface does.
enum { ACL_DEFAULT_FLAG = 0x10000 };

void release_acl(void *obj) {
  acl_free(obj);
}

// A list of the library's, released through it.
typedef heap_ptr<std::remove_pointer_t<acl_t>, release_acl> acl_holder;

// 1 when the file is a directory, 0 when not, -1 with errno.
int is_directory(char const *name, int desc) {
  struct stat st;
  if ((desc != -1 ? fstat(desc, &st) : stat(name, &st)) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

acl_t get_access_acl(char const *name, int desc) {
  return desc != -1 ? acl_get_fd(desc) : acl_get_file(name, ACL_TYPE_ACCESS);
}

// Appends the entries of ACL to ENTRIES (room for ROOM, *N used so far), types
// marked with FLAG. -1 with ENOSPC when they do not fit.
int export_entries(acl_t acl, int flag, aclent_t *entries, int room, int *n) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    int got = acl_get_entry(acl, which, &entry);
    if (got < 0) return -1;
    if (got == 0) return 0;
    if (*n >= room) {
      errno = ENOSPC;
      return -1;
    }
    acl_tag_t tag;
    acl_permset_t permset;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0) return -1;
    aclent_t *e = &entries[(*n)++];
    e->a_type = tag | flag;
    e->a_id = 0;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      void *qualifier = acl_get_qualifier(entry);
      if (!qualifier) return -1;
      e->a_id =
          tag == ACL_USER ? *static_cast<uid_t *>(qualifier) : *static_cast<gid_t *>(qualifier);
      acl_free(qualifier);
    }
    e->a_perm = ((acl_get_perm(permset, ACL_READ) == 1 ? 4 : 0) |
                 (acl_get_perm(permset, ACL_WRITE) == 1 ? 2 : 0) |
                 (acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1 : 0));
  }
}

// Builds a list from those of the COUNT entries whose default mark equals FLAG.
// Null with errno on failure (EINVAL for an unknown entry type).
acl_t import_entries(int count, aclent_t const *entries, int flag) {
  acl_holder acl(acl_init(count));
  if (!acl) return nullptr;
  for (int i = 0; i < count; i++) {
    aclent_t const *e = &entries[i];
    if ((e->a_type & ACL_DEFAULT_FLAG) != flag) continue;
    acl_tag_t tag = e->a_type & ~ACL_DEFAULT_FLAG;
    acl_entry_t entry;
    acl_permset_t permset;
    if (acl_create_entry(&acl.p, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return nullptr;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      uid_t uid = e->a_id;
      gid_t gid = e->a_id;
      void const *qualifier =
          tag == ACL_USER ? static_cast<void const *>(&uid) : static_cast<void const *>(&gid);
      if (acl_set_qualifier(entry, qualifier) != 0) return nullptr;
    }
    if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0 ||
        ((e->a_perm & 4) && acl_add_perm(permset, ACL_READ) != 0) ||
        ((e->a_perm & 2) && acl_add_perm(permset, ACL_WRITE) != 0) ||
        ((e->a_perm & 1) && acl_add_perm(permset, ACL_EXECUTE) != 0) ||
        acl_set_permset(entry, permset) != 0)
      return nullptr;
  }
  return acl.release();
}

// Reads the access list and, of a directory, the default list: their total
// entry count, or with ENTRIES the entries themselves (at most COUNT).
int read_acl(char const *name, int desc, int count, aclent_t *entries) {
  acl_holder access(get_access_acl(name, desc));
  if (!access) return -1;
  int dir = is_directory(name, desc);
  if (dir < 0) return -1;
  acl_holder def;
  if (dir) {
    def.reset(acl_get_file(name, ACL_TYPE_DEFAULT));
    if (!def) return -1;
  }

  // A list that says no more than the mode bits is no ACL at all: the file
  // simply has its mode.
  if (acl_equiv_mode(access.get(), nullptr) == 0 && (!def || acl_entries(def.get()) == 0)) return 0;

  if (!entries) {
    int n = acl_entries(access.get());
    if (n < 0) return -1;
    if (def) {
      int d = acl_entries(def.get());
      if (d < 0) return -1;
      n += d;
    }
    return n;
  }

  int n = 0;
  if (export_entries(access.get(), 0, entries, count, &n) != 0) return -1;
  if (def && export_entries(def.get(), ACL_DEFAULT_FLAG, entries, count, &n) != 0) return -1;
  return n;
}

// DIR_HINT: 1 or 0 when the caller knows whether the file is a directory,
// -1 to find out.
int write_acl(char const *name, int desc, int count, aclent_t const *entries, int dir_hint) {
  bool has_default = false;
  for (int i = 0; i < count; i++)
    if (entries[i].a_type & ACL_DEFAULT_FLAG) has_default = true;

  acl_holder access(import_entries(count, entries, 0));
  if (!access) return -1;
  if ((desc != -1 ? acl_set_fd(desc, access.get())
                  : acl_set_file(name, ACL_TYPE_ACCESS, access.get())) != 0)
    return -1;

  int dir = dir_hint >= 0 ? dir_hint : is_directory(name, desc);
  if (dir < 0) return -1;
  if (!dir) {
    if (has_default) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }

  // The whole list is replaced: a directory without default entries loses its
  // default list.
  if (!has_default) {
    if (acl_delete_def_file(name) != 0 && errno != ENOTSUP && errno != ENOSYS) return -1;
    return 0;
  }
  acl_holder def(import_entries(count, entries, ACL_DEFAULT_FLAG));
  if (!def) return -1;
  return acl_set_file(name, ACL_TYPE_DEFAULT, def.get());
}
}  // namespace

int acl_read_entries(const char *name, int desc, int room, aclent_t *entries) {
  return read_acl(name, desc, room, entries);
}

int acl_write_entries(const char *name, int desc, int count, aclent_t const *entries, int is_dir) {
  return write_acl(name, desc, count, entries, is_dir);
}

int acl_access_stored(int desc) {
  if (fgetxattr(desc, "system.posix_acl_access", nullptr, 0) >= 0) return 1;
  return errno == ENODATA ? 0 : -1;
}

int acl_default_stored(int dir_fd) {
  // The descriptor may be one for paths only, which reads no attributes.
  int fd = openat_safer(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = fgetxattr(fd, "system.posix_acl_default", nullptr, 0);
  int err = errno;
  close(fd);
  if (got >= 0) return 1;
  errno = err;
  return err == ENODATA ? 0 : -1;
}

int acl_extended(const char *name, int desc) {
  int n = read_acl(name, desc, 0, nullptr);
  return n < 0 ? -1 : n > 0;
}
