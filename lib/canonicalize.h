#pragma once
// Absolute names without ".", "..", repeated slashes or symbolic links.
#include <stdlib.h>  // canonicalize_file_name, whose C library declaration we keep

// A mode in the two low bits and the CAN_NOLINKS flag above them.
enum canonicalize_mode_t {
  CAN_EXISTING = 0,      // every component must exist
  CAN_ALL_BUT_LAST = 1,  // every component but the last must exist
  CAN_MISSING = 2,       // components need not exist
  CAN_NOLINKS = 4        // follow links with stat instead of expanding them
};
typedef enum canonicalize_mode_t canonicalize_mode_t;

// The canonical absolute form of NAME as a new string the caller frees; NULL with errno
// (EINVAL, ENOENT, ENOTDIR, ELOOP, or a failed lstat/readlink/getcwd) on failure.
char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode);

// canonicalize_file_name(NAME) is canonicalize_filename_mode(NAME, CAN_EXISTING); it keeps
// the C library's declaration from <stdlib.h> and C linkage, and this library defines it.
