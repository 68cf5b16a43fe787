#pragma once
// Copying one byte-stream file to a destination name, with its attributes.
#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;
struct staged_file;

// open(2) that never hands out descriptors 0, 1 or 2: such a result is moved to the
// lowest free descriptor from 3 up; the descriptor is close-on-exec. The descriptor,
// or -1 with errno.
int open_safer(char const *name, int flags, mode_t mode = 0);

// Copies SRC_NAME (which must still be the file SRC_SB describes) to DST_NAME: creates it
// exclusively with DST_MODE & ~OMITTED_PERMISSIONS when *NEW_DST, else overwrites it;
// then times, owner, permissions as X asks. *NEW_DST becomes true when the destination
// was (re)created. False after a diagnostic; a partial destination is left in place.
bool copy_reg(char const *src_name, char const *dst_name, const struct cp_options *x,
              mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
              struct stat const *src_sb);

// copy_reg, but with STAGE not null the destination is made as STAGE's staged
// file (created privately in STAGE's directory, left open in STAGE->fd, which
// STAGE's owner then puts in place or discards); DST_NAME names it in
// messages.  STAGE->dev and STAGE->ino get the staged file's identity where
// its status was read; where it was implied by the file's creation instead,
// ino is 0 and dev the directory's (0 outside a kept directory, see
// dest_dir_keep).  Same result.
bool copy_reg_staged(char const *src_name, char const *dst_name, const struct cp_options *x,
                     mode_t dst_mode, mode_t omitted_permissions, bool *new_dst,
                     struct stat const *src_sb, struct staged_file *stage);

// The directory open on DIR_FD is kept open, as that same directory, until
// dest_dir_forget(DIR_FD): files staged there (through a staged_file whose
// dir_fd it is) share what is learned about it once (its device, whether a
// new file there can carry an access list) instead of asking per file.  One
// directory at a time; keeping another forgets the first.
void dest_dir_keep(int dir_fd);
void dest_dir_forget(int dir_fd);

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
