/*
 * Decides whether two names denote one entry by comparing their last components first, and the
 * parent directories only if those components could coincide. Names that plainly differ thus skip
 * the stat calls. Components that merely share their first 255 bytes are settled by the
 * directory's own name limit.
 */
#include "same.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dirname.h"
#include "error.h"
#include "quotearg.h"

namespace {

// File systems that silently cut long names may store two long names that
// differ only after this many bytes as one entry.
constexpr size_t min_name_max = 255;

}  // namespace

bool same_name(const char *source, const char *dest) {
  const char *source_basename = last_component(source);
  const char *dest_basename = last_component(dest);
  const size_t source_baselen = base_len(source_basename);
  const size_t dest_baselen = base_len(dest_basename);
  const bool identical_basenames =
      source_baselen == dest_baselen && memcmp(source_basename, dest_basename, dest_baselen) == 0;
  bool compare_dirs = identical_basenames;
  bool same = false;

  const size_t min_baselen = source_baselen < dest_baselen ? source_baselen : dest_baselen;
  if (min_name_max <= min_baselen && memcmp(source_basename, dest_basename, min_name_max) == 0)
    compare_dirs = true;

  if (compare_dirs) {
    char *source_dirname = dir_name(source);
    char *dest_dirname = dir_name(dest);

    struct stat source_dir_stats;
    if (stat(source_dirname, &source_dir_stats) != 0) error(1, errno, "%s", quote(source_dirname));
    struct stat dest_dir_stats;
    if (stat(dest_dirname, &dest_dir_stats) != 0) error(1, errno, "%s", quote(dest_dirname));

    same = source_dir_stats.st_ino == dest_dir_stats.st_ino &&
           source_dir_stats.st_dev == dest_dir_stats.st_dev;

    if (same && !identical_basenames) {
      // pathconf returns -1 both for no limit and for failure; only a changed errno tells them
      // apart.
      errno = 0;
      long name_max = pathconf(dest_dirname, _PC_NAME_MAX);
      if (name_max < 0) {
        if (errno != 0) error(1, errno, "%s", quote(dest_dirname));
        same = false;  // no limit: names that differ anywhere are different
      } else {
        // With a limit of 255, two 300-byte names alike in their first 255 bytes are the same;
        // with a limit of 1024 neither would be cut, so they differ. The length test also keeps
        // memcmp inside both names.
        same = static_cast<unsigned long>(name_max) <= min_baselen &&
               memcmp(source_basename, dest_basename, name_max) == 0;
      }
    }

    free(source_dirname);
    free(dest_dirname);
  }
  return same;
}
