#pragma once
// Comparing a destination's modification time with a source's as the destination's
// file system would store it.
#include <stdbool.h>
#include <sys/stat.h>
#include <sys/types.h>

enum {
  // Compare the source's time truncated to the destination file system's resolution.
  TRUNCATE_SOURCE_OPTION = 1
};

// -1 if DST_STAT's modification time (DST_NAME's status) is older than SRC_STAT's, 0 if equal,
// 1 if newer; -2 when the probe of the destination's resolution failed. OPTIONS is 0 or
// TRUNCATE_SOURCE_OPTION. The resolution found is cached per device for the process.
int utimecmp(const char *dst_name, const struct stat *dst_stat, const struct stat *src_stat,
             int options);

// Test seams over the per-device resolution cache.
// True with *RESOLUTION and *EXACT set when DEV has a cached entry.
bool utimecmp_cached_resolution(dev_t dev, int *resolution, bool *exact);
// Record RESOLUTION (nanoseconds) as the exact resolution of DEV; false on memory shortage.
bool utimecmp_set_resolution(dev_t dev, int resolution);
