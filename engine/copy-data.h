#pragma once
// Moving the bytes of one open file to another, keeping holes.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "copy-base.h"

// Copies from SRC_FD to DEST_FD through BUF (BUF_SIZE bytes, word-aligned, with a
// writable word after BUF + BUF_SIZE) until end of input or MAX_N_READ bytes. With
// MAKE_HOLES an all-zero block is skipped by seeking, and *LAST_WRITE_MADE_HOLE tells the
// caller whether the file still needs its final length. *TOTAL_N_READ gets the bytes read.
// Every block read is shown to TAP, when there is one.
// False after a diagnostic naming SRC_NAME or DST_NAME.
bool sparse_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, bool make_holes,
                 const char *src_name, const char *dst_name, uintmax_t max_n_read,
                 off_t *total_n_read, bool *last_write_made_hole,
                 const struct data_tap *tap = nullptr);

// Writes N_BYTES zero bytes at the current offset of FD. False (errno set) as soon as a
// chunk is not written completely; 0 bytes succeeds.
bool write_zeros(int fd, uint64_t n_bytes);

// Copies only the source's data extents, making the gaps holes (zeros under SPARSE_NEVER),
// and gives the destination the length SRC_TOTAL_SIZE. True when complete. False after a
// diagnostic, or without one and with *REQUIRE_NORMAL_COPY set when the source has no
// extent map (nothing was written; use sparse_copy instead).
bool extent_copy(int src_fd, int dest_fd, char *buf, size_t buf_size, off_t src_total_size,
                 enum Sparse_type sparse_mode, const char *src_name, const char *dst_name,
                 bool *require_normal_copy);

// Whether the BUFSIZE bytes at BUF are all zero. BUF must be word-aligned and BUF[BUFSIZE]
// a non-zero sentinel inside a readable word.
bool is_nul(void const *buf, size_t bufsize);
