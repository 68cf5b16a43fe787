// Compare mode: deciding whether a destination already is what a copy would
// make it.  "No copy" is a promise that nothing about the destination would
// change, so the caller may leave it entirely alone.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acl-layer.h"
#include "copy.h"
#include "full-write.h"
#include "holders.h"
#include "compare.h"
#include "se-layer.h"
#include "settings.h"
#include "xattr-layer.h"

namespace {

enum { CMP_BLOCK_SIZE = 4096 };

// One pair for the whole process: comparing must not allocate per file.
char cmp_buf_a[CMP_BLOCK_SIZE];
char cmp_buf_b[CMP_BLOCK_SIZE];

// Comparing ranges of a known length reads larger blocks: a large file then
// costs a fraction of the system calls.  Pages are touched only as far as a
// file reaches, so small files pay nothing for the size.
constexpr size_t RANGE_BLOCK_SIZE = 128 * 1024;
char range_buf_a[RANGE_BLOCK_SIZE];
char range_buf_b[RANGE_BLOCK_SIZE];

// The opens never follow a final symbolic link (one there is a reason to
// copy), never wait for a writer of a FIFO or the break of a lease, and never
// give the process a controlling terminal.
int const open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// The real user or group of the process (ID is getuid or getgid), read once:
// nothing in a run changes them.  False when the call reports an error.
template <typename T, T (*ID)()>
bool real_id(T *id) {
  static bool known;
  static T value;
  if (!known) {
    errno = 0;
    value = ID();
    if (value == (T)-1 && errno) return false;
    known = true;
  }
  *id = value;
  return true;
}

// Whether a destination with status SB already has the type, mode, owner
// and group that the run would give it.
bool attributes_match(struct stat const *sb) {
  if (!S_ISREG(sb->st_mode) || extra_mode(sb->st_mode)) return false;
  if ((sb->st_mode & (S_ISUID | S_ISGID | S_ISVTX | 0777)) != mode) return false;

  uid_t want_uid = owner_id;
  if (want_uid == (uid_t)-1 && !real_id<uid_t, getuid>(&want_uid)) return false;
  if (sb->st_uid != want_uid) return false;

  gid_t want_gid = group_id;
  if (want_gid == (gid_t)-1 && !real_id<gid_t, getgid>(&want_gid)) return false;
  return sb->st_gid == want_gid;
}

bool has_prefix(char const *s, char const *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Whether the open destination FD (named NAME) carries something that a new
// copy would not have: an access list beyond its mode, file capabilities, or
// any user or trusted extended attribute.  The security module's labels are
// given to a new file anew (the context rules decide about them), and the
// other system names are the file system's own view of the file.  Anything
// that cannot be read is a doubt.
bool has_extra_attributes(char const *name, int fd) {
  char names[4096];
  ssize_t len = xattr_list_fd(fd, names, sizeof names);
  if (len < 0) return !(errno == ENOTSUP || errno == ENOSYS);
  for (char const *p = names; p < names + len; p += strlen(p) + 1) {
    if (strcmp(p, "security.capability") == 0) return true;
    if (strcmp(p, "system.posix_acl_access") == 0) {
      if (acl_extended(name, fd) != 0) return true;
    } else if (!has_prefix(p, "security.") && !has_prefix(p, "system."))
      return true;
  }
  return false;
}

bool all_zero(char const *buf, size_t n) {
  return n == 0 || (buf[0] == 0 && !memcmp(buf, buf + 1, n - 1));
}

// Whether the LEN bytes at POS of A (and of B, when B is not -1) are equal
// (all zeros when B is -1).  A file that ends early differs: its size was
// found equal a moment ago, so it is changing.  The bytes of A that compared
// equal are shown to TAP, when there is one.
bool same_range(int a, int b, off_t pos, off_t len, const struct data_tap *tap = nullptr) {
  while (len > 0) {
    size_t want = len < (off_t)RANGE_BLOCK_SIZE ? (size_t)len : RANGE_BLOCK_SIZE;
    ssize_t got = pread(a, range_buf_a, want, pos);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    if (b < 0) {
      if (!all_zero(range_buf_a, got)) return false;
    } else {
      size_t count = 0;
      while (count < (size_t)got) {
        ssize_t more = pread(b, range_buf_b + count, got - count, pos + count);
        if (more <= 0) {
          if (more < 0 && errno == EINTR) continue;
          return false;
        }
        count += more;
      }
      if (memcmp(range_buf_a, range_buf_b, got) != 0) return false;
      if (tap) tap->compared(tap->arg, range_buf_a, got);
    }
    pos += got;
    len -= got;
  }
  return true;
}

// The start of the next data at or after POS in FD, SIZE when only holes
// follow; -1 with errno on failure.
off_t next_data(int fd, off_t pos, off_t size) {
  off_t at = lseek(fd, pos, SEEK_DATA);
  if (at < 0 && errno == ENXIO) return size;
  return at < size ? at : size;
}

// The end of the data that starts at POS in FD (SIZE at most); -1 with
// errno.
off_t data_end(int fd, off_t pos, off_t size) {
  off_t at = lseek(fd, pos, SEEK_HOLE);
  if (at < 0 && errno == ENXIO) return size;
  return at < size ? at : size;
}

// Whether the SIZE bytes of A and B are equal, reading only where either
// has data: the holes of both are found with SEEK_DATA and SEEK_HOLE, a hole
// facing data compares with that data being zeros, and holes facing holes
// are not read at all.  -1 when the file system cannot tell (then reading
// everything decides).
int same_sparse_content(int a, int b, off_t size) {
  off_t pos = 0;
  while (pos < size) {
    off_t da = next_data(a, pos, size);
    off_t db = next_data(b, pos, size);
    if (da < 0 || db < 0) return errno == EINVAL ? -1 : 0;
    pos = da < db ? da : db;
    if (pos >= size) break;
    // Up to END each side is either all data or all hole.
    off_t ea = da == pos ? data_end(a, pos, size) : da;
    off_t eb = db == pos ? data_end(b, pos, size) : db;
    if (ea < 0 || eb < 0) return errno == EINVAL ? -1 : 0;
    off_t end = ea < eb ? ea : eb;
    if (end <= pos) return 0;  // the file changed under us
    bool ok = da == pos && db == pos ? same_range(a, b, pos, end - pos)
              : da == pos            ? same_range(a, -1, pos, end - pos)
                                     : same_range(b, -1, pos, end - pos);
    if (!ok) return 0;
    pos = end;
  }
  return 1;
}

// Whether A and B, both SIZE bytes long with the statuses A_SB and B_SB,
// hold the same bytes; the bytes read whole are shown to TAP.
bool same_content(int a, struct stat const *a_sb, int b, struct stat const *b_sb,
                  const struct data_tap *tap) {
  off_t size = a_sb->st_size;
  // Fewer blocks than the size needs: there may be holes worth skipping.
  bool sparse = a_sb->st_blocks < size / 512 || b_sb->st_blocks < size / 512;
  if (sparse) {
    int same = same_sparse_content(a, b, size);
    if (same >= 0) return same;
  }
  return same_range(a, b, 0, size, tap);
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
  return need_copy_at(src_name, AT_FDCWD, dest_name, dest_name, x);
}

bool need_copy_at(char const *src_name, int dir_fd, char const *dest_base, char const *dest_name,
                  struct cp_options const *x) {
  if (extra_mode(mode)) return true;

  // The destination is examined first and opened only when it is a regular
  // file: whatever else may be there (a device) is never opened.
  struct stat dest_lsb;
  if (fstatat(dir_fd, dest_base, &dest_lsb, AT_SYMLINK_NOFOLLOW) != 0 ||
      !attributes_match(&dest_lsb))
    return true;

  unique_fd src(open(src_name, open_flags));
  struct stat src_sb;
  if (!src.valid() || fstat(src.get(), &src_sb) != 0) return true;
  if (!S_ISREG(src_sb.st_mode) || extra_mode(src_sb.st_mode) || src_sb.st_size != dest_lsb.st_size)
    return true;

  if (selinux_enabled && x->preserve_security_context && contexts_differ(src_name, dest_name))
    return true;

  // What is opened must be the file just examined, still with the same
  // attributes: something renamed into its place meanwhile (a FIFO, another
  // user's file) is a doubt, and is never waited for.
  unique_fd dest(openat(dir_fd, dest_base, open_flags));
  struct stat dest_sb;
  if (!dest.valid() || fstat(dest.get(), &dest_sb) != 0) return true;
  if (dest_sb.st_dev != dest_lsb.st_dev || dest_sb.st_ino != dest_lsb.st_ino ||
      !attributes_match(&dest_sb) || dest_sb.st_size != src_sb.st_size)
    return true;

  if (has_extra_attributes(dest_name, dest.get())) return true;

  bool same = same_content(src.get(), &src_sb, dest.get(), &dest_sb, x->data_tap);

  // Both were only read: a failed close loses nothing, but it is still a
  // doubt, and doubts mean copying.
  bool closed = src.close() == 0;
  closed &= dest.close() == 0;

  return !same || !closed;
}
