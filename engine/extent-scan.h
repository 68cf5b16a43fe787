#pragma once
// Reader of a file's map of data extents, batch by batch.
#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

// One data extent of the scanned file.
struct extent_info {
  off_t ext_logical;      // byte offset of the extent in the file
  uint64_t ext_length;    // its length in bytes
  uint32_t ext_flags;     // flags from the map (FS_EXTENT_*); not consulted by the transfer
  uint64_t ext_physical;  // where it starts on the device (0 when the map does not say)
};

// Cursor of one scan over a file's extent map.
struct extent_scan {
  int fd;                        // descriptor being mapped
  off_t scan_start;              // offset where the next read of the map continues
  uint32_t fm_flags;             // request flags: 1 = flush pending data before mapping
  uint32_t ei_count;             // extents in the current batch
  bool initial_scan_failed;      // the first read failed: no map for this file
  bool hit_final_extent;         // the file's last extent has been delivered
  struct extent_info *ext_info;  // current batch, owned by the scan
  // Adjoining extents are merged only where they also adjoin on the device
  // and have the same flags (as compare mode needs them); otherwise every
  // stretch of data is one extent.
  bool physical_runs;
};

// Starts a scan of SRC_FD from offset 0 with no batch, merging adjoining
// extents (physical_runs false).
void extent_scan_init(int src_fd, struct extent_scan *scan);

// Whether the map must be asked to flush pending data first (always true here).
bool extent_need_sync(void);

// Reads the next batch into SCAN, from the file system's extent map or,
// where it has none, from SEEK_DATA and SEEK_HOLE (extents flagged
// FS_EXTENT_UNKNOWN then, with no physical place): true with ei_count ascending, non-overlapping
// extents (hit_final_extent set with the last one). False with hit_final_extent set when no extents
// remain, with initial_scan_failed set when the file has no map at all, else false with errno set.
bool extent_scan_read(struct extent_scan *scan);

// Releases the current batch; ei_count becomes 0.
void extent_scan_free(struct extent_scan *scan);
