// Backup methods and backup file names.
#include "backupfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "argmatch.h"
#include "dirname.h"
#include "xmalloc.h"

const char *simple_backup_suffix = "~";

const char *const backup_args[] = {"none", "off",      "simple", "never", "existing",
                                   "nil",  "numbered", "t",      nullptr};

const enum backup_type backup_types[] = {no_backups,
                                         no_backups,
                                         simple_backups,
                                         simple_backups,
                                         numbered_existing_backups,
                                         numbered_existing_backups,
                                         numbered_backups,
                                         numbered_backups};

long (*backup_pathconf)(const char *name, int what) = pathconf;

namespace {
// Names of up to this many bytes fit in every directory.
constexpr size_t kShortNameMax = 14;
// Assumed limit when the directory's limit cannot be read.
constexpr size_t kDefaultNameMax = 255;

bool is_digit(char c) {
  return '0' <= c && c <= '9';
}

// opendir whose descriptor is never 0, 1 or 2, so that a closed standard stream
// is not silently taken over by the directory.
DIR *opendir_safer(const char *name) {
  DIR *dp = opendir(name);
  if (!dp) return nullptr;
  int fd = dirfd(dp);
  if (0 <= fd && fd <= STDERR_FILENO) {
    int newfd = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    DIR *newdp = newfd < 0 ? nullptr : fdopendir(newfd);
    int saved = errno;
    if (newfd >= 0 && !newdp) close(newfd);
    closedir(dp);
    errno = saved;
    dp = newdp;
  }
  return dp;
}
}  // namespace

enum backup_type get_version(const char *context, const char *version) {
  if (!version || !*version) return numbered_existing_backups;
  ptrdiff_t i = __xargmatch_internal(context, version, backup_args,
                                     reinterpret_cast<const char *>(backup_types),
                                     sizeof backup_types[0], argmatch_die);
  return i < 0 ? numbered_existing_backups : backup_types[i];
}

enum backup_type xget_version(const char *context, const char *version) {
  if (version && *version) return get_version(context, version);
  return get_version("$VERSION_CONTROL", getenv("VERSION_CONTROL"));
}

void check_extension(char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  size_t baselen_max = kDefaultNameMax;

  if (baselen > kShortNameMax) {
    // Ask about the directory: the buffer briefly names "DIR/." in place.
    char saved[2];
    memcpy(saved, base, 2);
    base[0] = '.';
    base[1] = '\0';
    errno = 0;
    long name_max = backup_pathconf(file, _PC_NAME_MAX);
    if (0 <= name_max)
      baselen_max = static_cast<size_t>(name_max);
    else if (errno == 0)
      baselen_max = SIZE_MAX;  // no limit
    memcpy(base, saved, 2);
  }

  if (baselen_max < baselen && baselen_max > 0) {
    // Replace the suffix by E; cut the name itself if even that is too long.
    ptrdiff_t own = (file + filelen) - base;
    baselen = own < 0 ? 0 : static_cast<size_t>(own);
    if (baselen_max <= baselen) baselen = baselen_max - 1;
    base[baselen] = e;
    base[baselen + 1] = '\0';
  }
}

enum numbered_backup_result numbered_backup(char **buffer, size_t buffer_size, size_t filelen) {
  enum numbered_backup_result result = BACKUP_IS_NEW;
  size_t versionlenmax = 1;
  char *buf = *buffer;
  char *base = last_component(buf);
  size_t base_offset = base - buf;
  size_t baselen = base_len(base);
  // Where the version goes; the end of the name unless it has trailing slashes.
  size_t suffix_offset = base_offset + baselen;

  char saved[2];
  memcpy(saved, base, 2);
  base[0] = '.';
  base[1] = '\0';
  DIR *dirp = opendir_safer(buf);
  memcpy(base, saved, 2);

  memcpy(buf + suffix_offset, ".~1~", 5);
  if (!dirp) return result;

  struct dirent *dp;
  while ((dp = readdir(dirp)) != nullptr) {
    if (dp->d_ino == 0) continue;
    const char *name = dp->d_name;
    if (strlen(name) < baselen + 4) continue;
    if (memcmp(buf + base_offset, name, baselen + 2) != 0) continue;
    const char *p = name + baselen + 2;
    // A version never starts with 0.
    if (!('1' <= *p && *p <= '9')) continue;

    bool all_9s = (*p == '9');
    size_t versionlen = 1;
    for (; is_digit(p[versionlen]); versionlen++) all_9s &= (p[versionlen] == '9');

    if (!(p[versionlen] == '~' && p[versionlen + 1] == '\0' &&
          (versionlenmax < versionlen ||
           (versionlenmax == versionlen && memcmp(buf + suffix_offset + 2, p, versionlen) <= 0))))
      continue;

    versionlenmax = versionlen + all_9s;
    result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
    size_t new_buffer_size = filelen + 2 + versionlenmax + 1;
    if (buffer_size <= new_buffer_size) {
      buf = static_cast<char *>(xnrealloc(buf, 2, new_buffer_size));
      buffer_size = 2 * new_buffer_size;
    }

    char *q = buf + suffix_offset;
    *q++ = '.';
    *q++ = '~';
    *q = '0';
    q += all_9s;
    memcpy(q, p, versionlen + 2);

    // Add one in place; an all-nines number carries into the leading '0'.
    q += versionlen;
    while (*--q == '9') *q = '0';
    ++*q;
  }

  closedir(dirp);
  *buffer = buf;
  return result;
}

char *find_backup_file_name(const char *file, enum backup_type backup_type) {
  size_t filelen = strlen(file);
  size_t simple_backup_suffix_size = strlen(simple_backup_suffix) + 1;
  size_t backup_suffix_size_guess = simple_backup_suffix_size < 9 ? 9 : simple_backup_suffix_size;
  size_t ssize = filelen + backup_suffix_size_guess + 1;
  char *s = static_cast<char *>(xmalloc(ssize));
  memcpy(s, file, filelen + 1);

  bool simple = true;
  if (backup_type != simple_backups) switch (numbered_backup(&s, ssize, filelen)) {
      case BACKUP_IS_SAME_LENGTH:
        return s;
      case BACKUP_IS_LONGER:
        simple = false;
        break;
      case BACKUP_IS_NEW:
        simple = (backup_type == numbered_existing_backups);
        break;
    }

  if (simple) memcpy(s + filelen, simple_backup_suffix, simple_backup_suffix_size);
  check_extension(s, filelen, '~');
  return s;
}
