// Reading a whole directory's names at once, so that no directory stream
// stays open while the entries are processed.
#pragma once
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The names of the entries of DIR other than "." and "..", in the order
// the system returns them, each ended by a NUL, the block ended by an
// empty name; the caller frees it. Null with errno when DIR cannot be
// opened, read or closed.
char *savedir(const char *dir);

// Whether the directory entry NAME is "." or "..".  Async-signal-safe.
bool dot_or_dotdot_entry(const char *name);

// Call FN with the name of every entry of the directory open on FD but "."
// and "..", until FN returns false.  False when reading the directory
// failed (errno).  Async-signal-safe: no allocation.
template <typename F>
bool each_entry(int fd, F fn) {
  char buf[4096];
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  for (;;) {
    long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) return n == 0;
    for (long off = 0; off < n;) {
      struct linux_dirent64 {
        ino64_t d_ino;
        off64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[1];
      } *e = reinterpret_cast<linux_dirent64 *>(buf + off);
      if (!dot_or_dotdot_entry(e->d_name) && !fn(e->d_name)) return true;
      off += e->d_reclen;
    }
  }
}
