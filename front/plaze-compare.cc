// Compare mode: deciding whether a destination already is what a copy would
// make it.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "copy.h"
#include "full-write.h"
#include "plaze-compare.h"
#include "settings.h"
#include "se-layer.h"

namespace {

enum { CMP_BLOCK_SIZE = 4096 };

// One pair for the whole process: comparing must not allocate per file.
char cmp_buf_a[CMP_BLOCK_SIZE];
char cmp_buf_b[CMP_BLOCK_SIZE];

// Read a full block; a short count with errno set is a read error.
bool read_block(int fd, char *buf, size_t *count) {
  errno = 0;
  *count = full_read(fd, buf, CMP_BLOCK_SIZE);
  return *count == CMP_BLOCK_SIZE || errno == 0;
}

// Whether NAME's contexts differ from SRC's, or either cannot be read.
bool contexts_differ(char const *src_name, char const *dest_name) {
  security_context_t src_con = nullptr;
  security_context_t dst_con = nullptr;
  if (getfilecon(src_name, &src_con) < 0) return true;
  if (getfilecon(dest_name, &dst_con) < 0) {
    freecon(src_con);
    return true;
  }
  bool differ = strcmp(src_con, dst_con) != 0;
  freecon(src_con);
  freecon(dst_con);
  return differ;
}

}  // namespace

bool extra_mode(mode_t input) {
  mode_t mask = S_IFMT | S_IRWXU | S_IRWXG | S_IRWXO;
  return (input & ~mask) != 0;
}

bool have_same_content(int a_fd, int b_fd) {
  for (;;) {
    size_t a_count;
    size_t b_count;
    // A read error says nothing about equality; treating it as a
    // difference makes the caller copy rather than keep a stale file.
    if (!read_block(a_fd, cmp_buf_a, &a_count)) return false;
    if (a_count == 0) return true;
    if (!read_block(b_fd, cmp_buf_b, &b_count)) return false;
    if (a_count != b_count) return false;
    if (memcmp(cmp_buf_a, cmp_buf_b, a_count) != 0) return false;
  }
}

bool need_copy(char const *src_name, char const *dest_name, struct cp_options const *x) {
  struct stat src_sb;
  struct stat dest_sb;

  if (extra_mode(mode)) return true;

  if (lstat(src_name, &src_sb) != 0) return true;
  if (lstat(dest_name, &dest_sb) != 0) return true;

  if (!S_ISREG(src_sb.st_mode) || !S_ISREG(dest_sb.st_mode) || extra_mode(src_sb.st_mode) ||
      extra_mode(dest_sb.st_mode))
    return true;

  if (src_sb.st_size != dest_sb.st_size ||
      (dest_sb.st_mode & (S_ISUID | S_ISGID | S_ISVTX | 0777)) != mode)
    return true;

  if (owner_id == (uid_t)-1) {
    errno = 0;
    uid_t ruid = getuid();
    if (ruid == (uid_t)-1 && errno) return true;
    if (dest_sb.st_uid != ruid) return true;
  } else if (dest_sb.st_uid != owner_id)
    return true;

  if (group_id == (gid_t)-1) {
    errno = 0;
    gid_t rgid = getgid();
    if (rgid == (gid_t)-1 && errno) return true;
    if (dest_sb.st_gid != rgid) return true;
  } else if (dest_sb.st_gid != group_id)
    return true;

  if (selinux_enabled && x->preserve_security_context && contexts_differ(src_name, dest_name))
    return true;

  int src_fd = open(src_name, O_RDONLY | O_CLOEXEC);
  if (src_fd < 0) return true;
  int dest_fd = open(dest_name, O_RDONLY | O_CLOEXEC);
  if (dest_fd < 0) {
    close(src_fd);
    return true;
  }

  bool same = have_same_content(src_fd, dest_fd);

  // Both were only read: a failed close loses nothing, but it is still a
  // doubt, and doubts mean copying.
  bool closed = close(src_fd) == 0;
  closed &= close(dest_fd) == 0;

  return !same || !closed;
}
