#pragma once
// The file-system requests of the kernel that the copy and compare mode use
// beyond POSIX: a whole-file clone and a file's map of extents, in one thin
// layer, so that nothing else includes the kernel's headers for them.
#include <stdbool.h>
#include <stdint.h>

// Makes DEST_FD share all of SRC_FD's data, where the file system can.  0,
// or -1 with errno: EOPNOTSUPP or ENOTTY where it cannot clone at all, EXDEV
// across file systems, EINVAL for a pair it will not clone; ENOTSUP on a
// platform without the request.
int fs_clone(int dest_fd, int src_fd);

// Flags of one mapped extent (the kernel's own values).
enum {
  FS_EXTENT_LAST = 0x1,             // the file's last extent
  FS_EXTENT_UNKNOWN = 0x2,          // where the data lies is not known
  FS_EXTENT_DELALLOC = 0x4,         // not yet allocated
  FS_EXTENT_ENCODED = 0x8,          // compressed or otherwise encoded
  FS_EXTENT_DATA_ENCRYPTED = 0x80,  // stored encrypted
  FS_EXTENT_NOT_ALIGNED = 0x100,    // not block-aligned
  FS_EXTENT_DATA_INLINE = 0x200,    // stored with the file's metadata
  FS_EXTENT_DATA_TAIL = 0x400,      // packed with other files' tails
  FS_EXTENT_UNWRITTEN = 0x800,      // allocated, reads as zeros
  FS_EXTENT_MERGED = 0x1000,        // several merged by the file system
  FS_EXTENT_SHARED = 0x2000,        // its blocks are shared with another file
};

// One extent of a file's map: LENGTH bytes at LOGICAL in the file, stored at
// PHYSICAL on the device.
struct fs_extent {
  uint64_t logical;
  uint64_t physical;
  uint64_t length;
  uint32_t flags;
};

// Up to ROOM extents of FD's map from offset START on, into OUT, with the
// file's pending data written out first when SYNC: their number (0: no data
// from START on), or -1 with errno (EOPNOTSUPP or ENOTTY where the file
// system has no map).
int fs_extent_map(int fd, uint64_t start, bool sync, struct fs_extent *out, uint32_t room);
