#pragma once
// Giving a directory its owner, group and mode.

#include <sys/types.h>

// Set DIR's OWNER and GROUP (-1: keep) and the bits of MODE within
// MODE_BITS, through FD when it is not negative.  MKDIR_MODE is the mode it
// was just created with, or (mode_t) -1 if it was not created here.
// 0, or -1 with errno.  FD, when not negative, is closed in every case.
int dirchownmod(int fd, char const *dir, mode_t mkdir_mode, uid_t owner, gid_t group, mode_t mode,
                mode_t mode_bits);
