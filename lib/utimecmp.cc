// Comparing timestamps as the destination's file system stores them.
#include "utimecmp.h"

#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include "hash.h"
#include "utimens.h"

namespace {
// What is known of one file system's timestamp resolution.
struct fs_res {
  dev_t dev;
  int resolution;  // nanoseconds: 1000 ... 1000000000, or 2000000000 for even seconds only
  bool exact;      // false while resolution is only an upper bound
};

constexpr int kBillion = 1000000000;
constexpr int kEvenSeconds = 2000000000;
// The finest resolution told apart; sub-microsecond differences count as equal.
constexpr int kFinest = 1000;

// The per-device cache and a spare entry ready to be inserted into it; both live for the run.
Hash_table *ht;
struct fs_res *new_dst_res;

size_t dev_info_hash(const void *x, size_t table_size) {
  const struct fs_res *p = static_cast<const struct fs_res *>(x);
  return static_cast<uintmax_t>(p->dev) % table_size;
}

bool dev_info_compare(const void *x, const void *y) {
  return static_cast<const struct fs_res *>(x)->dev == static_cast<const struct fs_res *>(y)->dev;
}

bool ensure_table(void) {
  if (!ht) ht = hash_initialize(16, nullptr, dev_info_hash, dev_info_compare, free);
  return ht != nullptr;
}

// The cache entry for DEV, inserted when new; NULL on memory shortage.
struct fs_res *cached_entry(dev_t dev) {
  if (!ensure_table()) return nullptr;
  if (!new_dst_res) {
    new_dst_res = static_cast<struct fs_res *>(malloc(sizeof *new_dst_res));
    if (!new_dst_res) return nullptr;
    new_dst_res->resolution = kEvenSeconds;
    new_dst_res->exact = false;
  }
  new_dst_res->dev = dev;
  struct fs_res *r = static_cast<struct fs_res *>(hash_insert(ht, new_dst_res));
  if (r == new_dst_res) new_dst_res = nullptr;  // the table owns it now
  return r;
}

struct fs_res *lookup_entry(dev_t dev) {
  if (!ht) return nullptr;
  struct fs_res probe;
  probe.dev = dev;
  return static_cast<struct fs_res *>(hash_lookup(ht, &probe));
}

// An upper bound on the resolution from the destination's own three times, never above
// CURRENT: a file system cannot store finer detail than it shows.
int resolution_bound(const struct stat *st, int current) {
  const struct timespec *t[3] = {&st->st_atim, &st->st_ctim, &st->st_mtim};
  bool odd_second = false;
  long ns[3];
  for (int i = 0; i < 3; i++) {
    odd_second |= (t[i]->tv_sec & 1) != 0;
    ns[i] = t[i]->tv_nsec;
    if (ns[i] % 10000 != 0) return kFinest;
  }
  int res = 10000;
  for (int i = 0; i < 3; i++) ns[i] /= 10000;
  while (res < current && ns[0] % 10 == 0 && ns[1] % 10 == 0 && ns[2] % 10 == 0) {
    if (res == kBillion) {
      if (!odd_second) res *= 2;
      break;
    }
    res *= 10;
    for (int i = 0; i < 3; i++) ns[i] /= 10;
  }
  return res;
}

int set_times(const char *name, bool is_link, const struct timespec ts[2]) {
  return is_link ? lutimens(name, ts) : utimens(name, ts);
}

int cmp_time(time_t as, long ans, time_t bs, long bns) {
  if (as != bs) return as < bs ? -1 : 1;
  if (ans != bns) return ans < bns ? -1 : 1;
  return 0;
}
}  // namespace

int utimecmp(const char *dst_name, const struct stat *dst_stat, const struct stat *src_stat,
             int options) {
  time_t dst_s = dst_stat->st_mtim.tv_sec;
  long dst_ns = dst_stat->st_mtim.tv_nsec;
  time_t src_s = src_stat->st_mtim.tv_sec;
  long src_ns = src_stat->st_mtim.tv_nsec;

  if (options & TRUNCATE_SOURCE_OPTION) {
    if (src_s == dst_s && src_ns == dst_ns) return 0;
    // Two seconds or more apart: no resolution can change the answer.
    if (dst_s < src_s && static_cast<uintmax_t>(src_s) - static_cast<uintmax_t>(dst_s) >= 2)
      return -1;
    if (src_s < dst_s && static_cast<uintmax_t>(dst_s) - static_cast<uintmax_t>(src_s) >= 2)
      return 1;

    struct fs_res tmp_dst_res;
    struct fs_res *dst_res = cached_entry(dst_stat->st_dev);
    if (!dst_res) dst_res = lookup_entry(dst_stat->st_dev);
    if (!dst_res) {
      // Out of memory: work it out for this call only.
      tmp_dst_res.dev = dst_stat->st_dev;
      tmp_dst_res.resolution = kEvenSeconds;
      tmp_dst_res.exact = false;
      dst_res = &tmp_dst_res;
    }

    int res = dst_res->resolution;
    if (!dst_res->exact) {
      res = resolution_bound(dst_stat, dst_res->resolution);
      dst_res->resolution = res;

      if (res != kFinest) {
        src_ns -= src_ns % 1000;
        time_t s = res == kEvenSeconds ? (src_s & ~static_cast<time_t>(1)) : src_s;
        if (src_s < dst_s || (src_s == dst_s && src_ns <= dst_ns)) return 1;
        if (dst_s < s || (dst_s == s && dst_ns < src_ns - src_ns % res)) return -1;

        // Probe: give the destination a modification time finer than the bound and
        // see what the file system keeps. res / 9 is below res and has no zero digit.
        bool is_link = S_ISLNK(dst_stat->st_mode);
        struct timespec ts[2];
        ts[0] = dst_stat->st_atim;
        ts[1].tv_sec = dst_s | (res == kEvenSeconds);
        ts[1].tv_nsec = dst_ns + res / 9;
        if (set_times(dst_name, is_link, ts) != 0) return -2;

        struct stat st;
        int r = is_link ? lstat(dst_name, &st) : stat(dst_name, &st);
        if (r != 0 || st.st_mtim.tv_sec != dst_s || st.st_mtim.tv_nsec != dst_ns) {
          ts[1].tv_sec = dst_s;
          ts[1].tv_nsec = dst_ns;
          set_times(dst_name, is_link, ts);
        }
        if (r != 0) return -2;

        int bound = res;
        long a = kBillion * static_cast<long>(st.st_mtim.tv_sec & 1) + st.st_mtim.tv_nsec;
        res = kFinest;
        for (a /= 1000; a % 10 == 0; a /= 10) {
          if (res == kBillion) {
            res = kEvenSeconds;
            break;
          }
          res *= 10;
          if (res == bound) break;
        }
      }
      dst_res->resolution = res;
      dst_res->exact = true;
    }

    if (res == kEvenSeconds) src_s &= ~static_cast<time_t>(1);
    src_ns -= src_ns % res;
  }

  return cmp_time(dst_s, dst_ns, src_s, src_ns);
}

bool utimecmp_cached_resolution(dev_t dev, int *resolution, bool *exact) {
  struct fs_res *r = lookup_entry(dev);
  if (!r) return false;
  *resolution = r->resolution;
  *exact = r->exact;
  return true;
}

bool utimecmp_set_resolution(dev_t dev, int resolution) {
  struct fs_res *r = cached_entry(dev);
  if (!r) return false;
  r->resolution = resolution;
  r->exact = true;
  return true;
}
