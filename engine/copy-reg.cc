#include "copy-reg.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "acl-layer.h"
#include "copy-attr.h"
#include "copy-data.h"
#include "copy-base.h"
#include "dirwalk.h"
#include "error.h"
#include "fs-layer.h"
#include "holders.h"
#include "gettext.h"
#include "quotearg.h"
#include "same.h"
#include "stage.h"
#include "set-acl.h"
#include "utimens.h"
#include "xmalloc.h"

// A copy's descriptor must not be mistaken for a standard stream closed by the
// invoker.
int open_safer(char const *name, int flags, mode_t mode) {
  return openat_safer(AT_FDCWD, name, flags, mode);
}

namespace {
// Everything one call of copy_reg works with.
struct reg_copy {
  char const *src_name;
  char const *dst_name;
  const struct cp_options *x;
  mode_t dst_mode;
  mode_t omitted_permissions;
  bool *new_dst;
  struct stat const *src_sb;
  struct staged_file *stage;  // null: the destination is made under its own name

  int source_desc = -1;
  int dest_desc = -1;
  struct stat src_open_sb = {};
  struct stat sb = {};
  mode_t src_mode = 0;
  bool data_copy_required = false;
  // The staged file's status was made up from what its creation implies
  // rather than read; with fresh_plain also that it carries no access list.
  bool status_implied = false;
  bool fresh_plain = false;
};

// What is known of a destination directory that its owner keeps open for
// many files (the target directory of a run), learned the first time a file
// is staged there.
struct kept_dir {
  int fd = -1;           // the kept descriptor; -1: none
  bool learned = false;  // the facts below have been looked for
  bool known = false;    // ... and found
  dev_t dev = 0;
  // A new file made there carries no access list: the directory has no
  // default list, and only this process's user or the superuser (who own
  // it) could give it one meanwhile.
  bool plain = false;
} kept;

// The facts of the kept directory FD, learned now if need be; null when FD
// is not the kept directory or nothing could be learned.
const kept_dir *kept_dir_facts(int fd) {
  if (fd < 0 || fd != kept.fd) return nullptr;
  if (!kept.learned) {
    kept.learned = true;
    struct stat st;
    if (fstat(fd, &st) == 0) {
      kept.known = true;
      kept.dev = st.st_dev;
      bool ours = st.st_uid == geteuid() || st.st_uid == 0;
      int stored = ours ? acl_default_stored(fd) : -1;
      kept.plain = ours && (stored == 0 || (stored < 0 && (errno == ENOTSUP || errno == ENOSYS)));
    }
  }
  return kept.known ? &kept : nullptr;
}

// The status of the staged file just made with CREATE_MODE, from what its
// creation implies: a regular file with no data, on the directory's device
// when that is known; its inode number is not known (0).  Only what the copy
// reads is filled (not its owner: ownership is not preserved here).  False when the copy
// would need more (owners, attributes), or the identity matters and the
// directory's device is not known: the status is then read.
bool imply_staged_status(reg_copy &r, mode_t create_mode) {
  const struct cp_options *x = r.x;
  if (x->preserve_ownership || x->preserve_xattr || x->preserve_mode || x->move_mode ||
      x->explicit_no_preserve_mode || !x->set_mode)
    return false;
  const kept_dir *dir = kept_dir_facts(stage_dir(r.stage));
  // The run's record of files made needs the file's device.
  if (!dir && x->dest_info) return false;
  r.sb = {};
  r.sb.st_dev = dir ? dir->dev : 0;
  r.sb.st_mode = S_IFREG | (create_mode & ~cached_umask());
  r.sb.st_nlink = 0;
  r.status_implied = true;
  r.fresh_plain = dir && dir->plain;
  return true;
}

// The status of the open destination, without its times, which the copy
// never reads: asking for them would make a file system that keeps
// fine-grained change times stamp the first write with a fresh one, an inode
// update more per file.
int fstat_untimed(int fd, struct stat *st) {
  struct statx stx;
  unsigned const mask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO |
                        STATX_SIZE | STATX_BLOCKS;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, mask, &stx) != 0) {
    if (errno != ENOSYS) return -1;
    return fstat(fd, st);
  }
  if ((stx.stx_mask & mask) != mask) return fstat(fd, st);
  *st = {};
  st->st_dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  st->st_ino = stx.stx_ino;
  st->st_mode = stx.stx_mode;
  st->st_nlink = stx.stx_nlink;
  st->st_uid = stx.stx_uid;
  st->st_gid = stx.stx_gid;
  st->st_rdev = makedev(stx.stx_rdev_major, stx.stx_rdev_minor);
  st->st_size = stx.stx_size;
  st->st_blksize = stx.stx_blksize;
  st->st_blocks = stx.stx_blocks;
  return 0;
}

bool ends_in_slash(char const *name) {
  size_t len = strlen(name);
  return len && name[len - 1] == '/';
}

// Staging: a private file beside the destination, which stays as it
// is until the staged file is complete.  False after a diagnostic.
bool open_staged(reg_copy &r) {
  if (stage_dir(r.stage) < 0)
    errno = stage_dir_errno(r.stage);  // the directory could not be reached
  else if (ends_in_slash(r.dst_name))
    errno = ENOTDIR;
  else if (stage_create(r.stage, r.dst_mode & ~r.omitted_permissions) >= 0) {
    r.dest_desc = stage_fd(r.stage);
    // The staged file is made private to its owner.
    imply_staged_status(r, r.dst_mode & ~r.omitted_permissions & S_IRWXU);
    return true;
  }
  error(0, errno, _("cannot create regular file %s"), quote(r.dst_name));
  return false;
}

// Opens or creates the destination; false after a diagnostic, with r.dest_desc
// still open only when the failure came after a successful open.
bool open_destination(reg_copy &r) {
  const struct cp_options *x = r.x;
  int dest_errno = 0;

  if (r.stage) return open_staged(r);

  if (!*r.new_dst) {
    int open_flags = O_WRONLY | (x->data_copy_required ? O_TRUNC : 0);
    r.dest_desc = open_safer(r.dst_name, open_flags);
    dest_errno = errno;

    if ((x->set_security_context || x->preserve_security_context) && 0 <= r.dest_desc) {
      if (!set_file_security_ctx(r.dst_name, x->preserve_security_context, false, x) &&
          x->require_preserve_context)
        return false;
    }

    if (r.dest_desc < 0 && x->unlink_dest_after_failed_open) {
      if (unlink(r.dst_name) != 0) {
        error(0, errno, _("cannot remove %s"), quote(r.dst_name));
        return false;
      }
      if (x->verbose) printf(_("removed %s\n"), quote(r.dst_name));
      *r.new_dst = true;
      if (x->set_security_context &&
          !set_process_security_ctx(r.src_name, r.dst_name, r.dst_mode, true, x))
        return false;
    }
  }

  // Twice at most: a destination presumed to exist may turn out to be missing.
  for (;;) {
    if (!*r.new_dst)
      r.omitted_permissions = 0;
    else {
      // O_EXCL: a name planted meanwhile, even a dangling symbolic link, is never
      // followed by accident.
      int open_flags = O_WRONLY | O_CREAT | O_EXCL;
      mode_t create_mode = r.dst_mode & ~r.omitted_permissions;
      r.dest_desc = open_safer(r.dst_name, open_flags, create_mode);
      dest_errno = errno;

      struct stat dangling;
      if (r.dest_desc < 0 && dest_errno == EEXIST && !x->move_mode &&
          lstat(r.dst_name, &dangling) == 0 && S_ISLNK(dangling.st_mode)) {
        if (!x->open_dangling_dest_symlink) {
          error(0, 0, _("not writing through dangling symlink %s"), quote(r.dst_name));
          return false;
        }
        r.dest_desc = open_safer(r.dst_name, open_flags & ~O_EXCL, create_mode);
        dest_errno = errno;
      }

      if (r.dest_desc < 0 && dest_errno == EISDIR && ends_in_slash(r.dst_name))
        dest_errno = ENOTDIR;
    }

    if (0 <= r.dest_desc) return true;

    if (dest_errno == ENOENT && !*r.new_dst && !x->move_mode) {
      *r.new_dst = true;
      continue;
    }

    error(0, dest_errno, _("cannot create regular file %s"), quote(r.dst_name));
    return false;
  }
}

// Sources from this size on are moved by the kernel when the destination's
// file system allows: the in-kernel copy saves the trip of every byte through
// the buffer (doc/performance.md has the figures), while below that size its
// gain is lost in the noise.
off_t const in_kernel_copy_min_size = 8 * 1024 * 1024;

// Whether the kernel's own copy may move the data: a large regular source, a
// regular destination, and a file system whose copy never shares the source's
// extents (where the kernel would clone instead, as it may on file systems
// with reflinks, the destination would not own its data). One fstatfs.
bool in_kernel_copy_suits(reg_copy const &r) {
  if (!S_ISREG(r.src_open_sb.st_mode) || !S_ISREG(r.sb.st_mode) ||
      r.src_open_sb.st_size < in_kernel_copy_min_size)
    return false;
  struct statfs fs;
  if (fstatfs(r.dest_desc, &fs) != 0) return false;
  switch ((uint32_t)fs.f_type) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Moves what is left of the source from both current offsets to its end,
// LIMIT bytes at most, with copy_file_range. True when the end or the limit
// was reached; false when the kernel refused or failed, with the offsets
// after what it did copy, so that the block-wise transfer can go on from
// there and meet (and report in its own words) any error that lasts.
bool in_kernel_copy(int src_fd, int dest_fd, uintmax_t limit) {
  // The kernel moves at most about 2 GiB per call anyway.
  size_t const chunk = 1 << 30;
  while (limit > 0) {
    ssize_t n = copy_file_range(src_fd, nullptr, dest_fd, nullptr,
                                limit < chunk ? (size_t)limit : chunk, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
    if (n > 0) limit -= n;
  }
  return true;
}

// How much a file of the kernel's own file systems that says it is empty is
// read at most: those give their generated files no size (/proc/cpuinfo),
// and the largest of them (the kernel's symbol table) stays well below this.
uintmax_t const unsized_file_allowance = 64 * 1024 * 1024;

// Whether the file open on FD lives in a file system of the kernel's, whose
// files are made as they are read and report no size.
bool in_kernel_fs(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  switch ((uint32_t)fs.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// How much of R's source a copy reads at most: a regular file's size as
// examined, so that a file that grows meanwhile (an attacker's, extended
// into a vast hole) never makes the copy write more; the growth is found
// when the copy ends and fails it.  A stream (a pipe, a device) is read to
// its end.
uintmax_t read_limit(reg_copy const &r) {
  struct stat const *sb = &r.src_open_sb;
  if (!S_ISREG(sb->st_mode)) return UINTMAX_MAX;
  if (sb->st_size == 0 && in_kernel_fs(r.source_desc)) return unsized_file_allowance;
  return (uintmax_t)sb->st_size;
}

// The pair of file systems (source device, destination device) on which a
// clone was refused as something they cannot do at all: later files of the
// same pair are copied without asking again, so that a run of many files
// where no clone is possible pays for one refused request, not one a file.
struct clone_refusal {
  bool known = false;
  dev_t src_dev = 0;
  dev_t dest_dev = 0;
  int err = 0;
} clone_refused;

// Whether ERR says that the file systems cannot clone at all (rather than
// this one file: a mismatch of attributes, a busy file).
bool clone_never_possible(int err) {
  return err == EOPNOTSUPP || err == ENOTSUP || err == ENOTTY || err == EXDEV || err == ENOSYS;
}

// Clone the whole source into the destination; false with errno when it
// was not made.
bool try_clone(reg_copy const &r) {
  if (!S_ISREG(r.src_open_sb.st_mode) || !S_ISREG(r.sb.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (clone_refused.known && r.sb.st_dev != 0 && clone_refused.src_dev == r.src_open_sb.st_dev &&
      clone_refused.dest_dev == r.sb.st_dev) {
    errno = clone_refused.err;
    return false;
  }
  if (clone_file(r.dest_desc, r.source_desc) == 0) return true;
  int err = errno;
  // A device not known (0) is no key.
  if (clone_never_possible(err) && r.sb.st_dev != 0)
    clone_refused = {true, r.src_open_sb.st_dev, r.sb.st_dev, err};
  errno = err;
  return false;
}

// Moves the data after a clone was not made; false after a diagnostic.
bool transfer_data(reg_copy &r) {
  const struct cp_options *x = r.x;
  size_t const word = sizeof(uintptr_t);
  size_t page = getpagesize();
  size_t buf_alignment = buffer_lcm(page, word, SIZE_MAX);
  size_t buf_alignment_slop = word + buf_alignment - 1;
  size_t buf_size = io_blksize(r.sb);

  // A source that the first read takes whole has nothing to read ahead.
  if (!S_ISREG(r.src_open_sb.st_mode) || r.src_open_sb.st_size >= (off_t)buf_size)
    fdadvise(r.source_desc, 0, 0, FADVISE_SEQUENTIAL);

  bool make_holes = false;
  bool sparse_src = false;
  if (S_ISREG(r.sb.st_mode)) {
    if (x->sparse_mode == SPARSE_ALWAYS) make_holes = true;
    sparse_src = is_probably_sparse(&r.src_open_sb);
    if (x->sparse_mode == SPARSE_AUTO && sparse_src) make_holes = true;
  }

  // Holes are only looked for in the buffer; a source read whole can go
  // through the kernel.
  if (!make_holes && in_kernel_copy_suits(r) &&
      in_kernel_copy(r.source_desc, r.dest_desc, read_limit(r)))
    return true;

  if (!make_holes) {
    // Without holes to look for, a larger buffer suiting both block sizes is
    // cheaper; a small file needs only one read past its end.
    size_t ssize_max = SSIZE_MAX;
    size_t blcm_max = (SIZE_MAX < ssize_max ? SIZE_MAX : ssize_max) - buf_alignment_slop;
    size_t blcm = buffer_lcm(io_blksize(r.src_open_sb), buf_size, blcm_max);
    // Per-call overhead still shows at 64 KiB: a large file moves measurably
    // faster in 128 KiB reads and writes. A small file keeps its small buffer.
    size_t const large_file_bufsize = 128 * 1024;
    if (buf_size < large_file_bufsize) buf_size = large_file_bufsize;
    if (S_ISREG(r.src_open_sb.st_mode) && r.src_open_sb.st_size < (off_t)buf_size)
      buf_size = r.src_open_sb.st_size + 1;
    buf_size += blcm - 1;
    buf_size -= buf_size % blcm;
    if (buf_size == 0 || blcm_max < buf_size) buf_size = blcm;
  }

  heap_ptr<char> buf_alloc(static_cast<char *>(xmalloc(buf_size + buf_alignment_slop)));
  uintptr_t start = reinterpret_cast<uintptr_t>(buf_alloc.get());
  start = (start + buf_alignment - 1) / buf_alignment * buf_alignment;
  char *buf = reinterpret_cast<char *>(start);

  if (sparse_src) {
    bool normal_copy_required;
    if (extent_copy(r.source_desc, r.dest_desc, buf, buf_size, r.src_open_sb.st_size,
                    x->sparse_mode, r.src_name, r.dst_name, &normal_copy_required))
      return true;
    if (!normal_copy_required) return false;
  }

  off_t n_read;
  bool wrote_hole_at_eof;
  if (!sparse_copy(r.source_desc, r.dest_desc, buf, buf_size, make_holes, r.src_name, r.dst_name,
                   read_limit(r), &n_read, &wrote_hole_at_eof, x->data_tap))
    return false;
  if (wrote_hole_at_eof && ftruncate(r.dest_desc, n_read) < 0) {
    error(0, errno, _("failed to extend %s"), quote(r.dst_name));
    return false;
  }
  return true;
}

// The permissions and access list that X asks for, through the descriptor;
// a failure that counts clears *RETURN_VAL.
void apply_permissions(reg_copy &r, bool *return_val) {
  const struct cp_options *x = r.x;
  if (x->preserve_mode || x->move_mode) {
    if (copy_acl(r.src_name, r.source_desc, r.dst_name, r.dest_desc, r.src_mode) != 0 &&
        x->require_preserve)
      *return_val = false;
  } else if (x->set_mode) {
    // A new file without an access list that already has the mode is what
    // the list would make it.
    if (r.fresh_plain && (r.sb.st_mode & 07777) == x->mode) return;
    // The status read after the open still has the file's type, and any
    // special bits it shows could since only have been cleared.
    if (set_acl_of(r.dst_name, r.dest_desc, x->mode, &r.sb) != 0) *return_val = false;
  } else if (x->explicit_no_preserve_mode) {
    if (set_acl_of(r.dst_name, r.dest_desc, 0666 & ~cached_umask(), &r.sb) != 0)
      *return_val = false;
  } else if (r.omitted_permissions) {
    r.omitted_permissions &= ~cached_umask();
    if (r.omitted_permissions && fchmod_or_lchmod(r.dest_desc, r.dst_name, r.dst_mode) != 0) {
      error(0, errno, _("preserving permissions for %s"), quote(r.dst_name));
      if (x->require_preserve) *return_val = false;
    }
  }
}

// Report that the source changed while it was copied.
void report_changed(reg_copy const &r) {
  error(0, 0, _("source %s changed while it was being copied"), quote(r.src_name));
}

// Open R's source under the shared-directory rule and make sure that it is
// the file examined as R.SRC_SB (its status then in R.SRC_OPEN_SB), held in
// *SOURCE.  1 on success; 0 after a message with *SOURCE open; -1 after a
// message with nothing open.
int open_source(reg_copy &r, unique_fd *source) {
  struct dirwalk w;
  bool follow = r.x->dereference != DEREF_NEVER;
  source->reset(dirwalk_open_file(AT_FDCWD, r.src_name, O_RDONLY, follow, &w));
  if (!source->valid()) {
    if (w.refused)
      report_refused_link(r.src_name, w.failed_len);
    else
      error(0, errno, _("cannot open %s for reading"), quote(r.src_name));
    return -1;
  }
  int fd = source->get();
  if (fstat(fd, &r.src_open_sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(r.src_name));
    return 0;
  }
  // The name may have been pointed at another file since the caller
  // examined it: a FIFO there is never waited for, a device never read.
  if (!same_inode(&r.src_open_sb, r.src_sb)) {
    error(0, 0, _("skipping file %s, as it was replaced while being copied"), quote(r.src_name));
    return 0;
  }
  if (S_ISREG(r.src_open_sb.st_mode) && r.src_open_sb.st_size != r.src_sb->st_size) {
    report_changed(r);
    return 0;
  }
  // The file examined: it may now be waited for as any reader would.  A
  // FIFO that was named as the source waits for its writer, as a plain open
  // of it would have; its own descriptor is reopened for that.
  if (S_ISFIFO(r.src_open_sb.st_mode)) {
    char name[32];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    int blocking = openat_safer(AT_FDCWD, name, O_RDONLY | O_NOCTTY);
    if (blocking < 0) {
      error(0, errno, _("cannot open %s for reading"), quote(r.src_name));
      return 0;
    }
    source->reset(blocking);
    return 1;
  }
  // Of the flags that can change, the open set O_NONBLOCK alone.
  if (fcntl(fd, F_SETFL, 0) != 0) {
    error(0, errno, _("cannot open %s for reading"), quote(r.src_name));
    return 0;
  }
  return 1;
}

// Whether R's source is still, now that it has been read, the file examined
// at the size examined: one that grew, shrank or was replaced under the
// copy fails it.  False after a message.
bool source_unchanged(reg_copy const &r) {
  struct stat now;
  if (fstat(r.source_desc, &now) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(r.src_name));
    return false;
  }
  if (S_ISREG(now.st_mode) && (!same_inode(&now, r.src_sb) || now.st_size != r.src_sb->st_size)) {
    report_changed(r);
    return false;
  }
  return true;
}

// Everything between opening the destination and closing it; false when the
// copy failed (diagnostics issued). Later attribute failures that do not stop
// the copy clear *RETURN_VAL instead.
bool copy_to_open_destination(reg_copy &r, bool *return_val) {
  const struct cp_options *x = r.x;

  if (!r.status_implied && fstat_untimed(r.dest_desc, &r.sb) != 0) {
    error(0, errno, _("cannot fstat %s"), quote(r.dst_name));
    return false;
  }
  if (r.stage) {
    stage_set_identity(r.stage, r.sb.st_dev, r.sb.st_ino);
  }

  if (r.data_copy_required && x->reflink_mode != REFLINK_NEVER) {
    if (try_clone(r))
      r.data_copy_required = false;
    else if (x->reflink_mode == REFLINK_ALWAYS) {
      error(0, errno, _("failed to clone %s from %s"), quote_n(0, r.dst_name),
            quote_n(1, r.src_name));
      return false;
    }
  }

  if (r.data_copy_required && !transfer_data(r)) return false;

  if (x->preserve_timestamps) {
    struct timespec timespec[2] = {r.src_sb->st_atim, r.src_sb->st_mtim};
    // A staged file has no name of its own yet: its descriptor only.
    if (fdutimens(r.dest_desc, r.stage ? nullptr : r.dst_name, timespec) != 0) {
      error(0, errno, _("preserving times for %s"), quote(r.dst_name));
      if (x->require_preserve) return false;
    }
  }

  if (x->preserve_ownership &&
      (r.src_sb->st_uid != r.sb.st_uid || r.src_sb->st_gid != r.sb.st_gid)) {
    switch (set_owner(x, r.dst_name, r.dest_desc, r.src_sb, *r.new_dst, &r.sb)) {
      case -1:
        return false;
      case 0:
        r.src_mode &= ~(S_ISUID | S_ISGID | S_ISVTX);
        break;
      default:
        break;
    }
  }

  if (x->preserve_xattr) {
    // The attributes can only be written while the owner may write the file.
    bool access_changed = false;
    if (!(r.sb.st_mode & S_IWUSR) && geteuid() != 0)
      access_changed = fchmod_or_lchmod(r.dest_desc, r.dst_name, 0600) == 0;
    if (!copy_attr(r.src_name, r.source_desc, r.dst_name, r.dest_desc, x) &&
        x->require_preserve_xattr)
      *return_val = false;
    if (access_changed)
      fchmod_or_lchmod(r.dest_desc, r.dst_name, r.dst_mode & ~r.omitted_permissions);
  }

  set_author(r.dst_name, r.dest_desc, r.src_sb);

  apply_permissions(r, return_val);
  return true;
}
}  // namespace

void dest_dir_keep(int dir_fd) {
  kept = {};
  kept.fd = dir_fd;
}

void dest_dir_forget(int dir_fd) {
  if (kept.fd == dir_fd) kept = {};
}

size_t io_blksize(struct stat sb) {
  size_t const IO_BUFSIZE = 64 * 1024;
  blksize_t b = sb.st_blksize;
  size_t blksize = 0 < b && b <= (blksize_t)536870912 ? (size_t)b : 512;
  return blksize < IO_BUFSIZE ? IO_BUFSIZE : blksize;
}

size_t buffer_lcm(size_t a, size_t b, size_t lcm_max) {
  size_t size;
  if (!a)
    size = b ? b : 8192;
  else {
    if (b) {
      size_t m = a, n = b;
      while (n) {
        size_t r = m % n;
        m = n;
        n = r;
      }
      size_t q = a / m;
      size_t lcm = q * b;
      if (lcm <= lcm_max && lcm / b == q) return lcm;
    }
    size = a;
  }
  return size <= lcm_max ? size : lcm_max;
}

bool is_probably_sparse(struct stat const *sb) {
  return S_ISREG(sb->st_mode) && (int64_t)sb->st_blocks < (int64_t)sb->st_size / 512;
}

int clone_file(int dest_fd, int src_fd) {
  return fs_clone(dest_fd, src_fd);
}

void fdadvise(int fd, off_t offset, off_t len, fadvice_t advice) {
  static int const platform_advice[] = {
      POSIX_FADV_NORMAL,   POSIX_FADV_SEQUENTIAL, POSIX_FADV_NOREUSE,
      POSIX_FADV_DONTNEED, POSIX_FADV_WILLNEED,   POSIX_FADV_RANDOM,
  };
  if ((unsigned)advice < sizeof platform_advice / sizeof platform_advice[0])
    (void)posix_fadvise(fd, offset, len, platform_advice[advice]);
}

void fadvise(FILE *fp, fadvice_t advice) {
  if (fp) fdadvise(fileno(fp), 0, 0, advice);
}

bool copy_reg(char const *src_name, char const *dst_name, const struct cp_options *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
              struct stat const *src_sb) {
  return copy_reg_staged(src_name, dst_name, x, dst_mode, omitted_permissions, new_dst, src_sb,
                         nullptr);
}

bool copy_reg_staged(char const *src_name, char const *dst_name, const struct cp_options *x,
                     mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
                     struct stat const *src_sb, struct staged_file *stage) {
  reg_copy r{src_name, dst_name, x, dst_mode, omitted_permissions, new_dst, src_sb, stage};
  r.src_mode = src_sb->st_mode;
  r.data_copy_required = x->data_copy_required;

  unique_fd source;
  int opened = open_source(r, &source);
  if (opened < 0) return false;
  r.source_desc = source.get();

  bool return_val = opened > 0;
  if (return_val) {
    bool copied =
        open_destination(r) && copy_to_open_destination(r, &return_val) && source_unchanged(r);
    // A staged file stays open in its record, which the caller owns.
    unique_fd dest(stage ? -1 : r.dest_desc);
    if (!copied) return_val = false;
    if (dest.close() != 0) {
      error(0, errno, _("failed to close %s"), quote(dst_name));
      return_val = false;
    }
  }

  if (source.close() != 0) {
    error(0, errno, _("failed to close %s"), quote(src_name));
    return_val = false;
  }
  return return_val;
}
