// Backup methods and backup file names.
#include "backupfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "argmatch.h"
#include "dir-watch.h"
#include "dirname.h"
#include "error.h"
#include "gettext.h"
#include "hash.h"
#include "holders.h"
#include "quotearg.h"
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
int (*backup_watch_open)(void) = dir_watch_open;

namespace {
// Names of up to this many bytes fit in every directory.
constexpr size_t kShortNameMax = 14;
// Assumed limit when the directory's limit cannot be read.
constexpr size_t kDefaultNameMax = 255;

bool is_digit(char c) {
  return '0' <= c && c <= '9';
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

bool parse_numbered_backup(const char *name, size_t len, size_t *baselen, const char **digits,
                           size_t *ndigits) {
  if (len < 4 || name[len - 1] != '~') return false;
  size_t end = len - 1;
  size_t start = end;
  while (start > 0 && is_digit(name[start - 1])) start--;
  if (start == end || name[start] == '0' || start < 2 || name[start - 2] != '.' ||
      name[start - 1] != '~')
    return false;
  *baselen = start - 2;
  *digits = name + start;
  *ndigits = end - start;
  return true;
}

size_t next_backup_number(const char *digits, size_t ndigits, char *out) {
  uintmax_t n = 0;
  for (size_t i = 0; i < ndigits; i++) {
    unsigned d = static_cast<unsigned>(digits[i] - '0');
    if (n > (BACKUP_NUMBER_MAX - d) / 10) {
      errno = EOVERFLOW;
      return 0;
    }
    n = n * 10 + d;
  }
  if (n == BACKUP_NUMBER_MAX) {
    errno = EOVERFLOW;
    return 0;
  }
  // The digits of N + 1, written backwards and then turned round.
  n++;
  size_t len = 0;
  for (; n; n /= 10) out[len++] = static_cast<char>('0' + n % 10);
  for (size_t i = 0; i < len / 2; i++) {
    char c = out[i];
    out[i] = out[len - 1 - i];
    out[len - 1 - i] = c;
  }
  out[len] = '\0';
  return len;
}

namespace {

struct base_numbers;

// One numbered backup name of a listing.
struct number_entry {
  char *name;  // the whole entry name
  size_t namelen;
  base_numbers *base;
  size_t index;  // its place in base->entries
};

// The numbered backups "BASE.~N~" of one base name in one directory.
struct base_numbers {
  char *base;
  size_t baselen;
  number_entry **entries;
  size_t n, alloc;
  size_t highest;  // index of the highest number while n > 0
};

const char *entry_digits(const number_entry *e, size_t *ndigits) {
  *ndigits = e->namelen - e->base->baselen - 3;
  return e->name + e->base->baselen + 2;
}

// Which of two numbers is higher: more digits, or at equal length the bytes
// (neither begins with 0).
int compare_entries(const number_entry *a, const number_entry *b) {
  size_t alen, blen;
  const char *ad = entry_digits(a, &alen), *bd = entry_digits(b, &blen);
  if (alen != blen) return alen < blen ? -1 : 1;
  return memcmp(ad, bd, alen);
}

size_t hash_bytes(const char *p, size_t len, size_t n_buckets) {
  size_t h = 0;
  for (size_t i = 0; i < len; i++) h = (h * 31 + static_cast<unsigned char>(p[i]));
  return h % n_buckets;
}

size_t hash_base(const void *entry, size_t n_buckets) {
  const base_numbers *b = static_cast<const base_numbers *>(entry);
  return hash_bytes(b->base, b->baselen, n_buckets);
}

bool same_base(const void *x, const void *y) {
  const base_numbers *a = static_cast<const base_numbers *>(x);
  const base_numbers *b = static_cast<const base_numbers *>(y);
  return a->baselen == b->baselen && memcmp(a->base, b->base, a->baselen) == 0;
}

size_t hash_entry(const void *entry, size_t n_buckets) {
  const number_entry *e = static_cast<const number_entry *>(entry);
  return hash_bytes(e->name, e->namelen, n_buckets);
}

bool same_entry(const void *x, const void *y) {
  const number_entry *a = static_cast<const number_entry *>(x);
  const number_entry *b = static_cast<const number_entry *>(y);
  return a->namelen == b->namelen && memcmp(a->name, b->name, a->namelen) == 0;
}

void free_base(void *entry) {
  base_numbers *b = static_cast<base_numbers *>(entry);
  for (size_t i = 0; i < b->n; i++) {
    free(b->entries[i]->name);
    free(b->entries[i]);
  }
  free(b->entries);
  free(b->base);
  free(b);
}

// The numbered backups found in one directory, read once and then kept
// current through the kernel's reports of the names added and removed there,
// so that a run that makes many backups in a large directory reads it once.
// Adding or removing a name costs the same however many names there are.
struct dir_listing {
  dev_t dev;
  ino_t ino;
  int watch;          // in watch_set; -1 for a listing used once
  Hash_table *bases;  // base_numbers by base name; owns the entries
  Hash_table *names;  // number_entry by whole name
};

// The watches of the listings kept; -2 before the first use, -1 when the
// kernel has none to offer (every backup name then reads its directory).
int watch_set = -2;
constexpr size_t kMaxListings = 8;
dir_listing *listings[kMaxListings];
size_t n_listings;

base_numbers *find_base(const dir_listing *l, const char *base, size_t baselen) {
  base_numbers key = {};
  key.base = const_cast<char *>(base);
  key.baselen = baselen;
  return static_cast<base_numbers *>(hash_lookup(l->bases, &key));
}

number_entry *find_entry(const dir_listing *l, const char *name, size_t namelen) {
  number_entry key = {};
  key.name = const_cast<char *>(name);
  key.namelen = namelen;
  return static_cast<number_entry *>(hash_lookup(l->names, &key));
}

void listing_add(dir_listing *l, const char *name) {
  size_t namelen = strlen(name);
  size_t baselen, ndigits;
  const char *digits;
  if (!parse_numbered_backup(name, namelen, &baselen, &digits, &ndigits)) return;
  if (find_entry(l, name, namelen)) return;
  base_numbers *b = find_base(l, name, baselen);
  if (!b) {
    b = static_cast<base_numbers *>(xzalloc(sizeof *b));
    b->base = static_cast<char *>(xmemdup(name, baselen));
    b->baselen = baselen;
    if (!hash_insert(l->bases, b)) xalloc_die();
  }
  number_entry *e = static_cast<number_entry *>(xzalloc(sizeof *e));
  e->name = static_cast<char *>(xmemdup(name, namelen + 1));
  e->namelen = namelen;
  e->base = b;
  if (b->n == b->alloc)
    b->entries =
        static_cast<number_entry **>(x2nrealloc(b->entries, &b->alloc, sizeof *b->entries));
  e->index = b->n;
  b->entries[b->n] = e;
  if (!hash_insert(l->names, e)) xalloc_die();
  if (b->n == 0 || compare_entries(b->entries[b->highest], e) < 0) b->highest = b->n;
  b->n++;
}

void listing_remove(dir_listing *l, const char *name) {
  number_entry *e = find_entry(l, name, strlen(name));
  if (!e) return;
  hash_delete(l->names, e);
  base_numbers *b = e->base;
  size_t i = e->index;
  bool was_highest = b->highest == i;
  b->entries[i] = b->entries[--b->n];
  b->entries[i]->index = i;
  if (b->highest == b->n) b->highest = i;
  free(e->name);
  free(e);
  if (!was_highest) return;
  // Only the removal of the highest number looks at the others.
  b->highest = 0;
  for (size_t j = 1; j < b->n; j++)
    if (compare_entries(b->entries[b->highest], b->entries[j]) < 0) b->highest = j;
}

void free_listing(dir_listing *l) {
  if (l->watch >= 0) dir_watch_remove(watch_set, l->watch);
  hash_free(l->names);
  hash_free(l->bases);
  free(l);
}

void drop_listing(size_t i) {
  free_listing(listings[i]);
  listings[i] = listings[--n_listings];
}

void apply_change(void *, int watch, enum dir_change what, const char *name) {
  for (size_t i = 0; i < n_listings; i++) {
    if (what == DIR_CHANGES_LOST) {
      drop_listing(i--);
      continue;
    }
    if (listings[i]->watch != watch) continue;
    if (what == DIR_NAME_ADDED)
      listing_add(listings[i], name);
    else if (what == DIR_NAME_REMOVED)
      listing_remove(listings[i], name);
    else
      drop_listing(i);
    return;
  }
}

// Brings the kept listings up to date with what happened since; a listing
// that can no longer be kept current is dropped.
void refresh_listings() {
  if (watch_set < 0) return;
  if (!dir_watch_changes(watch_set, apply_change, nullptr))
    while (n_listings) drop_listing(0);
}

// A directory descriptor that is never 0, 1 or 2, so that a closed standard
// stream is not silently taken over by the directory; -1 with errno.
int open_dir_safer(const char *name) {
  return openat_safer(AT_FDCWD, name, O_RDONLY | O_DIRECTORY);
}

// A new listing of the directory DIR names, kept current when the kernel can
// watch it; null with errno when it cannot be read.
dir_listing *read_listing(const char *dir) {
  int fd = open_dir_safer(dir);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  dir_listing *l = static_cast<dir_listing *>(xzalloc(sizeof *l));
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  l->watch = -1;
  l->bases = hash_initialize(0, nullptr, hash_base, same_base, free_base);
  l->names = hash_initialize(0, nullptr, hash_entry, same_entry, nullptr);
  if (!l->bases || !l->names) xalloc_die();

  // The watch comes first: a name added while the directory is read is then
  // reported afterwards rather than missed.
  if (watch_set == -2) watch_set = backup_watch_open();
  if (watch_set >= 0) l->watch = dir_watch_add(watch_set, fd);

  DIR *dirp = fdopendir(fd);
  if (!dirp) {
    int saved = errno;
    close(fd);
    free_listing(l);
    errno = saved;
    return nullptr;
  }
  for (;;) {
    errno = 0;
    struct dirent *dp = readdir(dirp);
    if (!dp) break;
    if (dp->d_ino != 0) listing_add(l, dp->d_name);
  }
  int read_errno = errno;
  closedir(dirp);
  if (read_errno != 0) {
    free_listing(l);
    errno = read_errno;
    return nullptr;
  }
  return l;
}

// Whether ERRNUM says that there is no directory under the name, so that no
// backup can be in it either.
bool unreachable(int errnum) {
  return errnum == ENOENT || errnum == ENOTDIR || errnum == ENAMETOOLONG;
}

// The listing of directory DIR, kept or new; *USED_ONCE when the caller must
// free it after use. Null with errno when DIR cannot be read; null with errno
// 0 when there is no such directory (and so no backup in it).
dir_listing *get_listing(const char *dir, bool *used_once) {
  *used_once = false;
  refresh_listings();
  struct stat st;
  if (stat(dir, &st) != 0) {
    if (unreachable(errno)) errno = 0;
    return nullptr;
  }
  for (size_t i = 0; i < n_listings; i++)
    if (listings[i]->dev == st.st_dev && listings[i]->ino == st.st_ino) return listings[i];

  dir_listing *l = read_listing(dir);
  if (!l) {
    if (unreachable(errno)) errno = 0;
    return nullptr;
  }
  if (l->watch < 0) {
    *used_once = true;
    return l;
  }
  if (n_listings == kMaxListings) drop_listing(0);
  listings[n_listings++] = l;
  return l;
}

}  // namespace

enum numbered_backup_result numbered_backup(char **buffer, size_t buffer_size, size_t filelen) {
  char *buf = *buffer;
  char *base = last_component(buf);
  size_t base_offset = base - buf;
  size_t baselen = base_len(base);
  // Where the version goes; the end of the name unless it has trailing slashes.
  size_t suffix_offset = base_offset + baselen;

  // The directory: the buffer briefly names "DIR/." (or ".") in place.
  char saved[2];
  memcpy(saved, base, 2);
  base[0] = '.';
  base[1] = '\0';
  bool used_once;
  dir_listing *l = get_listing(buf, &used_once);
  int listing_errno = errno;
  memcpy(base, saved, 2);

  memcpy(buf + suffix_offset, ".~1~", 5);
  if (!l) {
    errno = listing_errno;
    return listing_errno ? BACKUP_CANNOT_LIST : BACKUP_IS_NEW;
  }

  enum numbered_backup_result result = BACKUP_IS_NEW;
  base_numbers *b = find_base(l, buf + base_offset, baselen);
  if (b && b->n) {
    size_t versionlen;
    const char *p = entry_digits(b->entries[b->highest], &versionlen);
    bool all_9s = strspn(p, "9") >= versionlen;
    size_t versionlenmax = versionlen + all_9s;
    size_t new_buffer_size = filelen + 2 + versionlenmax + 1;
    if (buffer_size <= new_buffer_size) {
      buf = static_cast<char *>(xnrealloc(buf, 2, new_buffer_size));
      buffer_size = 2 * new_buffer_size;
    }
    char *q = buf + suffix_offset;
    q[0] = '.';
    q[1] = '~';
    size_t len = next_backup_number(p, versionlen, q + 2);
    if (len == 0) {
      result = BACKUP_NUMBER_TOO_LARGE;
    } else {
      result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
      q[2 + len] = '~';
      q[3 + len] = '\0';
    }
  }

  if (used_once) free_listing(l);
  *buffer = buf;
  if (result == BACKUP_NUMBER_TOO_LARGE) errno = EOVERFLOW;
  return result;
}

void backup_listings_reset(void) {
  while (n_listings) drop_listing(0);
  if (watch_set >= 0) close(watch_set);
  watch_set = -2;
}

void backup_dir_unreadable(const char *file, int errnum) {
  char *dir = dir_name(file);
  error(0, errnum, _("cannot read directory %s to choose a backup name for %s"), quote_n(0, dir),
        quote_n(1, file));
  free(dir);
}

void backup_name_error(const char *file, int errnum) {
  if (errnum == EOVERFLOW)
    error(0, 0, _("cannot choose a backup name for %s: the highest backup number is too large"),
          quote(file));
  else
    backup_dir_unreadable(file, errnum);
}

char *backup_file_name(const char *file, enum backup_type backup_type, const char *suffix,
                       enum backup_name_kind *kind) {
  size_t filelen = strlen(file);
  size_t suffix_size = strlen(suffix) + 1;
  size_t backup_suffix_size_guess = suffix_size < 9 ? 9 : suffix_size;
  size_t ssize = filelen + backup_suffix_size_guess + 1;
  char *s = static_cast<char *>(xmalloc(ssize));
  memcpy(s, file, filelen + 1);
  enum backup_name_kind k = BACKUP_NAME_SIMPLE;

  bool simple = true;
  if (backup_type != simple_backups) switch (numbered_backup(&s, ssize, filelen)) {
      case BACKUP_CANNOT_LIST:
      case BACKUP_NUMBER_TOO_LARGE: {
        int saved = errno;
        free(s);
        errno = saved;
        return nullptr;
      }
      case BACKUP_IS_SAME_LENGTH:
        if (kind) *kind = BACKUP_NAME_NUMBERED;
        return s;
      case BACKUP_IS_LONGER:
        simple = false;
        break;
      case BACKUP_IS_NEW:
        simple = (backup_type == numbered_existing_backups);
        break;
    }

  if (simple)
    memcpy(s + filelen, suffix, suffix_size);
  else
    k = BACKUP_NAME_NUMBERED;
  size_t len = strlen(s);
  check_extension(s, filelen, '~');
  if (strlen(s) != len) k = BACKUP_NAME_CUT;
  if (kind) *kind = k;
  return s;
}

char *find_backup_file_name(const char *file, enum backup_type backup_type) {
  return backup_file_name(file, backup_type, simple_backup_suffix, nullptr);
}
