#include "copy-data.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"
#include "extent-scan.h"
#include "full-write.h"
#include "gettext.h"
#include "quotearg.h"

namespace {
// The word the zero test reads; may alias the bytes of any buffer.
typedef uintptr_t __attribute__((may_alias)) nul_word;

// Source of zero bytes for write_zeros, shared by the whole run.
char const *zero_chunk;
size_t zero_chunk_size;

void init_zero_chunk() {
  enum { ZERO_CHUNK_SIZE = 64 * 1024, FALLBACK_SIZE = 1024 };
  static char const fallback[FALLBACK_SIZE] = {};
  char *p = static_cast<char *>(calloc(ZERO_CHUNK_SIZE, 1));
  if (p) {
    zero_chunk = p;
    zero_chunk_size = ZERO_CHUNK_SIZE;
  } else {
    zero_chunk = fallback;
    zero_chunk_size = FALLBACK_SIZE;
  }
}
// Gives the destination its final length LENGTH, which a last hole left
// short or a seek left long; false after a diagnostic.
bool set_length(int dest_fd, off_t length, const char *dst_name) {
  if (ftruncate(dest_fd, length) == 0) return true;
  error(0, errno, _("failed to extend %s"), quote(dst_name));
  return false;
}
}  // namespace

bool is_nul(void const *buf, size_t bufsize) {
  // The caller's non-zero sentinel at buf[bufsize] ends both loops, so neither
  // needs a bound check.
  nul_word const *wp = static_cast<nul_word const *>(buf);
  while (*wp == 0) wp++;
  char const *cp = reinterpret_cast<char const *>(wp);
  while (*cp == 0) cp++;
  return cp == static_cast<char const *>(buf) + bufsize;
}

bool write_zeros(int fd, uint64_t n_bytes) {
  if (!zero_chunk) init_zero_chunk();
  while (n_bytes > 0) {
    size_t n = n_bytes < zero_chunk_size ? n_bytes : zero_chunk_size;
    if (full_write(fd, zero_chunk, n) != n) return false;
    n_bytes -= n;
  }
  return true;
}

bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, bool make_holes,
                 const char *src_name, const char *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole, const struct data_tap *tap) {
  *last_write_made_hole = false;
  *total_n_read = 0;

  while (max_n_read) {
    bool make_hole = false;
    size_t want = max_n_read < buf_size ? max_n_read : buf_size;
    ssize_t n_read = read(src_fd, buf, want);
    if (n_read < 0) {
      if (errno == EINTR) continue;
      error(0, errno, _("error reading %s"), quote(src_name));
      return false;
    }
    if (n_read == 0) break;
    max_n_read -= n_read;
    *total_n_read += n_read;
    if (tap) tap->copied(tap->arg, buf, n_read);

    if (make_holes) {
      buf[n_read] = 1;
      make_hole = is_nul(buf, n_read);
      if (make_hole && lseek(dest_fd, n_read, SEEK_CUR) < 0) {
        error(0, errno, _("cannot lseek %s"), quote(dst_name));
        return false;
      }
    }

    if (!make_hole) {
      size_t n = n_read;
      if (full_write(dest_fd, buf, n) != n) {
        error(0, errno, _("error writing %s"), quote(dst_name));
        return false;
      }
    }

    *last_write_made_hole = make_hole;
  }

  return true;
}

namespace {

// One extent_copy: its arguments, and where the copy stands.
struct extent_walk {
  int src_fd;
  int dest_fd;
  char *buf;
  size_t buf_size;
  off_t src_total_size;
  enum Sparse_type sparse_mode;
  const char *src_name;
  const char *dst_name;
  off_t last_ext_start = 0;
  off_t last_ext_len = 0;
  off_t dest_pos = 0;
  bool wrote_hole_at_eof = true;
};

// Move both files past the HOLE_SIZE bytes of hole before the extent at
// EXT_START: a seek where holes are kept, zeros written where they are not.
// False after a diagnostic.
bool cross_hole(extent_walk &w, off_t ext_start, off_t hole_size) {
  if (lseek(w.src_fd, ext_start, SEEK_SET) < 0) {
    error(0, errno, _("cannot lseek %s"), quote(w.src_name));
    return false;
  }
  if (w.sparse_mode != SPARSE_NEVER) {
    if (lseek(w.dest_fd, ext_start, SEEK_SET) < 0) {
      error(0, errno, _("cannot lseek %s"), quote(w.dst_name));
      return false;
    }
    w.wrote_hole_at_eof = true;
    return true;
  }
  if (!write_zeros(w.dest_fd, hole_size)) {
    error(0, errno, _("%s: write failed"), quote(w.dst_name));
    return false;
  }
  w.dest_pos = ext_start < w.src_total_size ? ext_start : w.src_total_size;
  return true;
}

// After the map: a source that no longer reaches its size is read on to
// wherever it really ends; otherwise the copy is extended to the size over
// a final hole.  Both descriptors are at dest_pos.  False after a diagnostic.
bool finish_after_map(extent_walk &w) {
  if (w.dest_pos < w.src_total_size) {
    char byte;
    ssize_t n = pread(w.src_fd, &byte, 1, w.src_total_size - 1);
    if (n < 0) {
      error(0, errno, _("error reading %s"), quote(w.src_name));
      return false;
    }
    if (n == 0) {
      off_t n_read;
      if (!sparse_copy(w.src_fd, w.dest_fd, w.buf, w.buf_size, w.sparse_mode != SPARSE_NEVER,
                       w.src_name, w.dst_name, UINTMAX_MAX, &n_read, &w.wrote_hole_at_eof))
        return false;
      return !w.wrote_hole_at_eof || set_length(w.dest_fd, w.dest_pos + n_read, w.dst_name);
    }
  }

  if (w.dest_pos < w.src_total_size || w.wrote_hole_at_eof) {
    bool extended = w.sparse_mode != SPARSE_NEVER
                        ? ftruncate(w.dest_fd, w.src_total_size) == 0
                        : write_zeros(w.dest_fd, w.src_total_size - w.dest_pos);
    if (!extended) {
      error(0, errno, _("failed to extend %s"), quote(w.dst_name));
      return false;
    }
  }
  return true;
}

// Result of copying one extent: go on, the copy is over, or it failed.
enum extent_step { EXTENT_NEXT, EXTENT_END, EXTENT_SHORT, EXTENT_FAILED };

// Copy the extent of LEN bytes at EXT_START (holes before it crossed).  On
// EXTENT_SHORT the source ended inside the extent and dest_pos is where the
// copy must end.
extent_step copy_one_extent(extent_walk &w, off_t ext_start, uint64_t ext_len) {
  // Space allocated beyond the end of the file (preallocation) is no data:
  // copying it, or the gap before it, would make the copy the wrong length.
  if (ext_start >= w.src_total_size) return EXTENT_END;
  if (ext_len > static_cast<uint64_t>(w.src_total_size - ext_start))
    ext_len = w.src_total_size - ext_start;

  off_t hole_size = ext_start - w.last_ext_start - w.last_ext_len;
  w.wrote_hole_at_eof = false;
  if (hole_size && !cross_hole(w, ext_start, hole_size)) return EXTENT_FAILED;

  w.last_ext_start = ext_start;
  w.last_ext_len = ext_len;

  off_t n_read;
  if (!sparse_copy(w.src_fd, w.dest_fd, w.buf, w.buf_size, w.sparse_mode == SPARSE_ALWAYS,
                   w.src_name, w.dst_name, ext_len, &n_read, &w.wrote_hole_at_eof))
    return EXTENT_FAILED;

  w.dest_pos = ext_start + n_read;
  // A read found the end before the extent's: the source is shorter than
  // its size said (a file of /sys, or one cut short meanwhile), and the
  // copy ends where the data did, holes or not.
  if (static_cast<uint64_t>(n_read) < ext_len) {
    // Nothing read after a hole: the end lies in that hole, where the
    // source's status now puts it.
    struct stat st;
    if (n_read == 0 && hole_size && fstat(w.src_fd, &st) == 0 && st.st_size < w.dest_pos)
      w.dest_pos = st.st_size > ext_start - hole_size ? st.st_size : ext_start - hole_size;
    return EXTENT_SHORT;
  }
  return w.dest_pos == w.src_total_size ? EXTENT_END : EXTENT_NEXT;
}

}  // namespace

bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, off_t src_total_size,
                 enum Sparse_type sparse_mode, const char *src_name, const char *dst_name,
                 bool *require_normal_copy) {
  extent_walk w{src_fd, dest_fd, buf, buf_size, src_total_size, sparse_mode, src_name, dst_name};
  struct extent_scan scan;
  extent_scan_init(src_fd, &scan);
  *require_normal_copy = false;

  do {
    if (!extent_scan_read(&scan)) {
      if (scan.hit_final_extent) break;
      if (scan.initial_scan_failed) {
        *require_normal_copy = true;
        return false;
      }
      error(0, errno, _("%s: failed to get extents info"), quote(src_name));
      return false;
    }

    for (uint32_t i = 0; i < scan.ei_count; i++) {
      extent_step step =
          copy_one_extent(w, scan.ext_info[i].ext_logical, scan.ext_info[i].ext_length);
      if (step == EXTENT_NEXT) continue;
      extent_scan_free(&scan);
      if (step == EXTENT_FAILED) return false;
      if (step == EXTENT_SHORT) return set_length(dest_fd, w.dest_pos, dst_name);
      scan.hit_final_extent = true;
      break;
    }

    extent_scan_free(&scan);
  } while (!scan.hit_final_extent);

  return finish_after_map(w);
}
