#pragma once
// Copying one byte-stream file to a destination name, with its attributes.
#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;

// open(2) that never hands out descriptors 0, 1 or 2: such a result is moved to the
// lowest free descriptor from 3 up. The descriptor, or -1 with errno.
int open_safer(char const *name, int flags, mode_t mode = 0);

// Copies SRC_NAME (which must still be the file SRC_SB describes) to DST_NAME: creates it
// exclusively with DST_MODE & ~OMITTED_PERMISSIONS when *NEW_DST, else overwrites it;
// then times, owner, permissions as X asks. *NEW_DST becomes true when the destination
// was (re)created. False after a diagnostic; a partial destination is left in place.
bool copy_reg(char const *src_name, char const *dst_name, const struct cp_options *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
              struct stat const *src_sb);

// Identity of the last file that copy_reg opened as a destination, so that a
// caller applying attributes by name later can tell whether the name still
// designates that file.  `valid` is cleared by the caller before a copy.
// A caller that sets `keep_open` (and `fd` to -1) before a copy gets the
// destination of a copy made without error still open in `fd`; it must then
// close that descriptor itself, and a failed close fails the copy.
struct copied_dest_identity {
  bool valid;
  dev_t dev;
  ino_t ino;
  bool keep_open;
  int fd;
};
extern struct copied_dest_identity copied_dest;

// Preferred transfer size for a file: at least 65536, else its sane st_blksize.
size_t io_blksize(struct stat sb);

// A buffer size that suits block sizes A and B (their least common multiple when it fits),
// never above LCM_MAX.
size_t buffer_lcm(size_t a, size_t b, size_t lcm_max);

// True when SB is a regular file with fewer 512-byte blocks than its size implies.
bool is_probably_sparse(struct stat const *sb);

// Makes DEST_FD share all of SRC_FD's data. 0, or -1 with errno (ENOTSUP without support).
int clone_file(int dest_fd, int src_fd);

// Access-pattern advice for fdadvise, in the platform's order.
typedef enum {
  FADVISE_NORMAL,
  FADVISE_SEQUENTIAL,
  FADVISE_NOREUSE,
  FADVISE_DONTNEED,
  FADVISE_WILLNEED,
  FADVISE_RANDOM
} fadvice_t;

// Hints how FD's bytes OFFSET..OFFSET+LEN (0, 0: the whole file) will be read. Never fails.
void fdadvise(int fd, off_t offset, off_t len, fadvice_t advice);

// fdadvise for the whole of FP's underlying file. Never fails.
void fadvise(FILE *fp, fadvice_t advice);
