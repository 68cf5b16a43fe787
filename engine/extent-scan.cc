#include "extent-scan.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs-layer.h"
#include "xmalloc.h"

namespace {
// Extents asked for at a time: what one page of the kernel's answer holds.
enum { EXTENTS_PER_BATCH = 70 };

// The map of a file system without the extent-mapping request (tmpfs among
// them), read with SEEK_DATA and SEEK_HOLE: without it such files would be
// read whole and their holes kept only in whole transfer blocks.  The
// descriptor's offset is put back, since the caller reads from it.  Same
// results as extent_scan_read; `fiemap_errno` is the mapping request's error,
// kept when the file system knows neither.
bool seek_scan_read(struct extent_scan *scan, int fiemap_errno) {
  int fd = scan->fd;
  off_t saved = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (saved < 0 || fstat(fd, &st) != 0) {
    if (scan->scan_start == 0) scan->initial_scan_failed = true;
    return false;
  }

  struct extent_info *info =
      static_cast<struct extent_info *>(xnmalloc(EXTENTS_PER_BATCH, sizeof *info));
  uint32_t n = 0;
  bool last = false;
  bool failed = false;
  off_t pos = scan->scan_start;
  while (n < EXTENTS_PER_BATCH) {
    if (pos >= st.st_size) {
      last = true;
      break;
    }
    off_t data = lseek(fd, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) {
        last = true;  // only a hole remains
      } else {
        failed = true;
        if (scan->scan_start == 0 && n == 0 && (errno == EINVAL || errno == ENOTSUP)) {
          scan->initial_scan_failed = true;
          errno = fiemap_errno;
        }
      }
      break;
    }
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
      failed = true;
      break;
    }
    if (hole > st.st_size) hole = st.st_size;
    if (hole <= data) {
      last = true;
      break;
    }
    info[n].ext_logical = data;
    info[n].ext_length = static_cast<uint64_t>(hole - data);
    info[n].ext_flags = FS_EXTENT_UNKNOWN;
    info[n].ext_physical = 0;
    n++;
    pos = hole;
  }

  int saved_errno = errno;
  if (lseek(fd, saved, SEEK_SET) < 0 && !failed) {
    saved_errno = errno;
    failed = true;
  }
  errno = saved_errno;

  if (failed || n == 0) {
    free(info);
    if (!failed) scan->hit_final_extent = true;
    return false;
  }
  free(scan->ext_info);
  scan->ext_info = info;
  scan->ei_count = n;
  scan->scan_start = pos;
  if (last) scan->hit_final_extent = true;
  return true;
}

// Flags that say something about the data itself, which two extents must
// share to be one stretch for compare mode.
uint32_t const kind_flags = ~(uint32_t)(FS_EXTENT_LAST | FS_EXTENT_MERGED);

// Copies the MAPPED extents of MAP into INFO, ascending from START and
// without overlaps, adjoining ones merged (with PHYSICAL_RUNS only where
// they also adjoin on the device, with the same flags); their number.  *LAST
// tells whether the map marked one of them as the file's last.
uint32_t gather_extents(struct fs_extent const *map, uint32_t mapped, off_t start,
                        bool physical_runs, struct extent_info *info, bool *last) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < mapped; i++) {
    struct fs_extent const *fe = &map[i];
    if (fe->flags & FS_EXTENT_LAST) *last = true;
    // Keep the batch ascending and free of overlaps even if the map is not:
    // drop whatever lies before the point already delivered.
    uint64_t ext_start = fe->logical;
    uint64_t ext_len = fe->length;
    uint64_t physical = fe->physical;
    uint64_t floor = n ? info[n - 1].ext_logical + info[n - 1].ext_length : start;
    if (ext_start < floor) {
      uint64_t cut = floor - ext_start;
      if (ext_len <= cut) continue;
      ext_start = floor;
      ext_len -= cut;
      physical += cut;
    }
    if (ext_len == 0) continue;
    if (n && static_cast<uint64_t>(info[n - 1].ext_logical) + info[n - 1].ext_length == ext_start) {
      struct extent_info *prev = &info[n - 1];
      // Adjoining extents are one stretch of data for the copy.
      if (!physical_runs || (prev->ext_physical + prev->ext_length == physical &&
                             (prev->ext_flags & kind_flags) == (fe->flags & kind_flags))) {
        prev->ext_length += ext_len;
        prev->ext_flags |= fe->flags & FS_EXTENT_LAST;
        continue;
      }
    }
    info[n].ext_logical = ext_start;
    info[n].ext_length = ext_len;
    info[n].ext_flags = fe->flags;
    info[n].ext_physical = physical;
    n++;
  }
  return n;
}

}  // namespace

void extent_scan_init(int src_fd, struct extent_scan *scan) {
  scan->fd = src_fd;
  scan->ei_count = 0;
  scan->ext_info = nullptr;
  scan->scan_start = 0;
  scan->initial_scan_failed = false;
  scan->hit_final_extent = false;
  scan->fm_flags = extent_need_sync() ? 1 : 0;
  scan->physical_runs = false;
}

bool extent_need_sync(void) {
  // Without a flush, data still in the page cache may be mapped as a hole
  // (delayed allocation) and would be lost from the copy.
  return true;
}

bool extent_scan_read(struct extent_scan *scan) {
  struct fs_extent map[EXTENTS_PER_BATCH];

  // A batch may lose all its extents to the overlap trimming below; then the
  // next batch is asked for at once rather than reporting an empty one.
  for (;;) {
    int got = fs_extent_map(scan->fd, scan->scan_start, scan->fm_flags & 1, map, EXTENTS_PER_BATCH);
    if (got < 0) {
      if (errno == EOPNOTSUPP || errno == ENOTTY) return seek_scan_read(scan, errno);
      if (scan->scan_start == 0) scan->initial_scan_failed = true;
      return false;
    }

    uint32_t mapped = got;
    if (mapped == 0) {
      scan->hit_final_extent = true;
      return false;
    }

    struct extent_info *info = static_cast<struct extent_info *>(xnmalloc(mapped, sizeof *info));
    bool last = false;
    uint32_t n = gather_extents(map, mapped, scan->scan_start, scan->physical_runs, info, &last);

    if (n == 0) {
      free(info);
      if (last || mapped < EXTENTS_PER_BATCH) {
        scan->hit_final_extent = true;
        return false;
      }
      // Everything overlapped: continue past this batch's end.
      struct fs_extent const *fe = &map[mapped - 1];
      uint64_t end = fe->logical + fe->length;
      if (end <= static_cast<uint64_t>(scan->scan_start)) {
        scan->hit_final_extent = true;
        return false;
      }
      scan->scan_start = end;
      continue;
    }

    free(scan->ext_info);
    scan->ext_info = info;
    scan->ei_count = n;
    scan->scan_start = info[n - 1].ext_logical + info[n - 1].ext_length;
    if (last) scan->hit_final_extent = true;
    return true;
  }
}

void extent_scan_free(struct extent_scan *scan) {
  free(scan->ext_info);
  scan->ext_info = nullptr;
  scan->ei_count = 0;
}
