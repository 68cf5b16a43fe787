/*
 * Wraps two Linux ioctls: one makes a file share another's data, the other lists a file's extents.
 * Both work on open descriptors, keep no state between calls and return -1 with errno on failure.
 * A long extent map takes several calls, each with a later start.
 */
#include "fs-layer.h"

#include <errno.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>

int fs_clone(int dest_fd, int src_fd) {
#ifdef FICLONE
  return ioctl(dest_fd, FICLONE, src_fd);
#else
  (void)dest_fd;
  (void)src_fd;
  errno = ENOTSUP;
  return -1;
#endif
}

static_assert(FS_EXTENT_LAST == FIEMAP_EXTENT_LAST && FS_EXTENT_UNKNOWN == FIEMAP_EXTENT_UNKNOWN &&
                  FS_EXTENT_DELALLOC == FIEMAP_EXTENT_DELALLOC &&
                  FS_EXTENT_ENCODED == FIEMAP_EXTENT_ENCODED &&
                  FS_EXTENT_DATA_ENCRYPTED == FIEMAP_EXTENT_DATA_ENCRYPTED &&
                  FS_EXTENT_NOT_ALIGNED == FIEMAP_EXTENT_NOT_ALIGNED &&
                  FS_EXTENT_DATA_INLINE == FIEMAP_EXTENT_DATA_INLINE &&
                  FS_EXTENT_DATA_TAIL == FIEMAP_EXTENT_DATA_TAIL &&
                  FS_EXTENT_UNWRITTEN == FIEMAP_EXTENT_UNWRITTEN &&
                  FS_EXTENT_MERGED == FIEMAP_EXTENT_MERGED &&
                  FS_EXTENT_SHARED == FIEMAP_EXTENT_SHARED,
              "the map's flags are passed on as the kernel gives them");

namespace {
// Room for one request of the kernel's map: a header and about 70 extents.
enum { MAP_BUFFER_SIZE = 4096 };
// With a 32-byte header and 56-byte extents, (4096 - 32) / 56 gives 72.
uint32_t const MAP_EXTENTS =
    (MAP_BUFFER_SIZE - sizeof(struct fiemap)) / sizeof(struct fiemap_extent);
}  // namespace

int fs_extent_map(int fd, uint64_t start, bool sync, struct fs_extent *out, uint32_t room) {
  // unsigned char: storage in which the request record may lawfully live.
  alignas(struct fiemap) unsigned char raw[MAP_BUFFER_SIZE];
  // The whole buffer, so that no extent slot is ever read uninitialised.
  memset(raw, 0, sizeof raw);
  struct fiemap *map = reinterpret_cast<struct fiemap *>(raw);
  map->fm_start = start;
  map->fm_length = FIEMAP_MAX_OFFSET - start;
  // Syncing first gives delayed data its place on disk before the map is taken.
  map->fm_flags = sync ? FIEMAP_FLAG_SYNC : 0;
  // A room of 100 is cut to 72, so a full batch may be smaller than the caller's array.
  map->fm_extent_count = room < MAP_EXTENTS ? room : MAP_EXTENTS;
  if (ioctl(fd, FS_IOC_FIEMAP, map) < 0) return -1;
  uint32_t n = map->fm_mapped_extents;
  // For an extent count of 0 the kernel only counts extents, so with room 0 this limit keeps the
  // loop from writing to out.
  if (n > map->fm_extent_count) n = map->fm_extent_count;
  for (uint32_t i = 0; i < n; i++) {
    struct fiemap_extent const *fe = &map->fm_extents[i];
    out[i].logical = fe->fe_logical;
    out[i].physical = fe->fe_physical;
    out[i].length = fe->fe_length;
    out[i].flags = fe->fe_flags;
  }
  return (int)n;
}
