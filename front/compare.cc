// Compare mode: deciding whether a destination already is what a copy would
// make it.  "No copy" is a promise that nothing about the destination would
// change, so the caller may leave it entirely alone.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "acl-layer.h"
#include "copy.h"
#include "dirwalk.h"
#include "extent-scan.h"
#include "fs-layer.h"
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

// The destination's open never follows a final symbolic link (one there is
// a reason to copy), never waits for a writer of a FIFO or the break of a
// lease, and never gives the process a controlling terminal; the source's
// is the resolver's, which does the same but follows what the rule allows.
int const open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Read a full block; a short count with errno set is a read error.
bool read_block(int fd, char *buf, size_t *count) {
  errno = 0;
  *count = full_read(fd, buf, CMP_BLOCK_SIZE);
  return *count == CMP_BLOCK_SIZE || errno == 0;
}

// The name of the open file FD through the descriptor's own entry in the
// process file system, which no rename or planted link can redirect.
struct fd_name {
  char text[32];
  explicit fd_name(int fd) { snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

// Whether the security contexts of the open files SRC_FD and DEST_FD differ,
// or either cannot be read; no name is looked up again.
bool contexts_differ(int src_fd, int dest_fd) {
  security_context_t src_con = nullptr;
  security_context_t dst_con = nullptr;
  if (getfilecon(fd_name(src_fd).text, &src_con) < 0) return true;
  if (getfilecon(fd_name(dest_fd).text, &dst_con) < 0) {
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
bool attributes_match(struct stat const *sb, struct run_settings const *rs) {
  if (!S_ISREG(sb->st_mode) || extra_mode(sb->st_mode)) return false;
  if ((sb->st_mode & (S_ISUID | S_ISGID | S_ISVTX | 0777)) != rs->mode) return false;

  uid_t want_uid = rs->owner_id;
  if (want_uid == (uid_t)-1 && !real_id<uid_t, getuid>(&want_uid)) return false;
  if (sb->st_uid != want_uid) return false;

  gid_t want_gid = rs->group_id;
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

// A walk over the data extents of one file, extent by extent, with the
// part of the current one already passed.
struct extent_cursor {
  struct extent_scan scan;
  uint32_t i = 0;       // the current extent in the batch
  uint64_t passed = 0;  // bytes of it already dealt with
  bool failed = false;  // the map could not be read (errno says why)
  bool at_end = false;  // no extent is left

  extent_cursor(int fd, bool physical_runs) {
    extent_scan_init(fd, &scan);
    scan.physical_runs = physical_runs;
  }
  ~extent_cursor() { extent_scan_free(&scan); }
  extent_cursor(const extent_cursor &) = delete;
  extent_cursor &operator=(const extent_cursor &) = delete;

  // The current extent, reading the next batch when this one is done; null
  // at the end or on failure.
  const struct extent_info *current() {
    while (!at_end && !failed && i >= scan.ei_count) {
      if (scan.hit_final_extent && scan.ei_count) {
        at_end = true;
        break;
      }
      i = 0;
      passed = 0;
      if (!extent_scan_read(&scan)) {
        if (scan.hit_final_extent)
          at_end = true;
        else
          failed = true;
      }
    }
    return at_end || failed ? nullptr : &scan.ext_info[i];
  }

  void advance(uint64_t n) {
    passed += n;
    if (passed >= scan.ext_info[i].ext_length) {
      i++;
      passed = 0;
    }
  }
};

// Where the data of the file behind C stands at POS (below SIZE): *START is
// POS when data lies there, else where the next data starts (SIZE when only
// holes follow); *END is where that data ends (at most SIZE).  False when
// the map cannot be read.
bool data_at(extent_cursor &c, off_t pos, off_t size, off_t *start, off_t *end) {
  for (;;) {
    const struct extent_info *e = c.current();
    if (!e) {
      if (c.failed) return false;
      *start = *end = size;
      return true;
    }
    off_t e_end = e->ext_logical + (off_t)e->ext_length;
    if (e_end <= pos) {
      c.advance(e->ext_length - c.passed);
      continue;
    }
    *start = e->ext_logical > pos ? e->ext_logical : pos;
    if (*start > size) *start = size;
    *end = e_end < size ? e_end : size;
    return true;
  }
}

// Whether the SIZE bytes of A and B are equal, reading only where either
// has data: the holes of both are found through their extent maps, a hole
// facing data compares with that data being zeros, and holes facing holes
// are not read at all.  -1 when the file system cannot tell (then reading
// everything decides).
int same_sparse_content(int a, int b, off_t size) {
  extent_cursor ca(a, false), cb(b, false);
  off_t pos = 0;
  while (pos < size) {
    off_t da, ea, db, eb;
    if (!data_at(ca, pos, size, &da, &ea) || !data_at(cb, pos, size, &db, &eb))
      return (ca.failed ? ca : cb).scan.initial_scan_failed ? -1 : 0;
    pos = da < db ? da : db;
    if (pos >= size) break;
    // Up to END each side is either all data or all hole.
    if (da != pos) ea = da;
    if (db != pos) eb = db;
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

// Extent flags that leave doubt about what the blocks hold for this file:
// data not yet placed, stored transformed (a shared compressed extent may
// hold several files' different ranges), or kept outside whole blocks.
uint32_t const unsure_extent = FS_EXTENT_UNKNOWN | FS_EXTENT_DELALLOC | FS_EXTENT_ENCODED |
                               FS_EXTENT_DATA_ENCRYPTED | FS_EXTENT_NOT_ALIGNED |
                               FS_EXTENT_DATA_INLINE | FS_EXTENT_DATA_TAIL | FS_EXTENT_UNWRITTEN;

// Whether E is a plain extent whose blocks the file shares with another.
bool shared_extent(const struct extent_info *e) {
  return (e->ext_flags & FS_EXTENT_SHARED) && !(e->ext_flags & unsure_extent);
}

// Whether the first SIZE bytes of A and B are the very same blocks on one
// device (a clone and its source, until either is written): every extent of
// each, after its pending data has been written out, lies at the same
// offset in both files and at the same place on the device, and the device
// marks it shared.  Anything else, or a map that cannot be read, is no
// proof: false, and reading decides.
bool same_blocks(int a, int b, off_t size) {
  extent_cursor ca(a, true), cb(b, true);
  // A file system that shares nothing shows it in the source's first
  // extent: the destination's map is not asked for then.
  const struct extent_info *ea = ca.current();
  if (!ea || !shared_extent(ea)) return false;
  off_t pos = 0;
  while (pos < size) {
    ea = ca.current();
    const struct extent_info *eb = cb.current();
    if (!ea || !eb) return false;
    off_t la = ea->ext_logical + (off_t)ca.passed;
    off_t lb = eb->ext_logical + (off_t)cb.passed;
    if (la != lb || ea->ext_physical + ca.passed != eb->ext_physical + cb.passed ||
        !shared_extent(ea) || !shared_extent(eb) || la > pos)
      return false;
    uint64_t n = ea->ext_length - ca.passed;
    if (eb->ext_length - cb.passed < n) n = eb->ext_length - cb.passed;
    ca.advance(n);
    cb.advance(n);
    pos = la + (off_t)n;
  }
  return true;
}

// Sizes from which a clone is looked for before reading: below, reading
// both files costs no more than asking for their maps.
off_t const clone_check_min_size = RANGE_BLOCK_SIZE;

// Whether A and B, both SIZE bytes long with the statuses A_SB and B_SB,
// hold the same bytes; the bytes read whole are shown to TAP.
bool same_content(int a, struct stat const *a_sb, int b, struct stat const *b_sb,
                  const struct data_tap *tap) {
  off_t size = a_sb->st_size;
  if (size >= clone_check_min_size && a_sb->st_dev == b_sb->st_dev && same_blocks(a, b, size))
    return true;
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
  struct run_settings rs = settings_from_globals(false, false);
  // The destination's directory is reached as every name is, under the
  // shared-directory rule; one that cannot be reached is a reason to copy.
  struct dirwalk w;
  size_t last;
  unique_fd dir(dirwalk_open_parent(AT_FDCWD, dest_name, &last, &w));
  if (!dir.valid()) return true;
  return need_copy_at(src_name, dir.get(), dest_name + last, dest_name, &rs, x);
}

bool need_copy_at(char const *src_name, int dir_fd, char const *dest_base, char const *dest_name,
                  struct run_settings const *rs, struct cp_options const *x) {
  if (extra_mode(rs->mode)) return true;

  // The destination is examined first and opened only when it is a regular
  // file: whatever else may be there (a device) is never opened.
  struct stat dest_lsb;
  if (fstatat(dir_fd, dest_base, &dest_lsb, AT_SYMLINK_NOFOLLOW) != 0 ||
      !attributes_match(&dest_lsb, rs))
    return true;

  // The source is found as the copy would find it: a link that the
  // shared-directory rule allows is followed, any other refused.
  struct dirwalk w;
  unique_fd src(dirwalk_open_file(AT_FDCWD, src_name, O_RDONLY, true, &w));
  struct stat src_sb;
  if (!src.valid() || fstat(src.get(), &src_sb) != 0) return true;
  if (!S_ISREG(src_sb.st_mode) || extra_mode(src_sb.st_mode) || src_sb.st_size != dest_lsb.st_size)
    return true;

  // What is opened must be the file just examined, still with the same
  // attributes: something renamed into its place meanwhile (a FIFO, another
  // user's file) is a doubt, and is never waited for.
  unique_fd dest(openat_safer(dir_fd, dest_base, open_flags));
  struct stat dest_sb;
  if (!dest.valid() || fstat(dest.get(), &dest_sb) != 0) return true;
  if (dest_sb.st_dev != dest_lsb.st_dev || dest_sb.st_ino != dest_lsb.st_ino ||
      !attributes_match(&dest_sb, rs) || dest_sb.st_size != src_sb.st_size)
    return true;

  if (rs->selinux_enabled && x->preserve_security_context && contexts_differ(src.get(), dest.get()))
    return true;

  if (has_extra_attributes(dest_name, dest.get())) return true;

  bool same = same_content(src.get(), &src_sb, dest.get(), &dest_sb, x->data_tap);

  // Both were only read: a failed close loses nothing, but it is still a
  // doubt, and doubts mean copying.
  bool closed = src.close() == 0;
  closed &= dest.close() == 0;

  return !same || !closed;
}
