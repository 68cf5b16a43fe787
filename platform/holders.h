#pragma once
// The two resource holders of the program: a descriptor and a heap object.
// Each releases what it holds when its scope ends, on every path; the
// descriptor's close on the normal path is made explicitly, so that its
// failure can be reported.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// FD itself, or, when it is 0, 1 or 2, a close-on-exec copy above the
// standard streams, so that a stream closed by whoever started us is not
// silently taken over; the low one is closed.  -1 (errno kept) stays -1.
inline int fd_above_stdio(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int saved = errno;
  ::close(fd);
  errno = saved;
  return high;
}

// The one way the program opens a file: openat relative to DIRFD (AT_FDCWD
// for the working directory) with FLAGS and CREATE_MODE, always close-on-exec (no
// descriptor leaks into the strip program), tried again when a signal
// interrupts the open (a FIFO's or a lease's wait), and on a descriptor above
// the standard streams.  The descriptor, or -1 with errno.
inline int openat_safer(int dirfd, const char *name, int flags, mode_t create_mode = 0) {
  int fd;
  do
    fd = dirfd == AT_FDCWD ? open(name, flags | O_CLOEXEC, create_mode)
                           : openat(dirfd, name, flags | O_CLOEXEC, create_mode);
  while (fd < 0 && errno == EINTR);
  return fd_above_stdio(fd);
}

// Owns a file descriptor (-1: none).  The destructor closes it quietly and
// keeps errno, for early returns whose own error is being reported.
struct unique_fd {
  int fd = -1;

  unique_fd() = default;
  explicit unique_fd(int d) : fd(d) {}
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  unique_fd(unique_fd &&other) noexcept : fd(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~unique_fd() { reset(); }

  int get() const { return fd; }
  bool valid() const { return fd >= 0; }

  // Gives the descriptor up without closing it.
  int release() {
    int d = fd;
    fd = -1;
    return d;
  }

  // Closes the descriptor held, quietly, and holds D instead.
  void reset(int d = -1) {
    if (fd >= 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
    }
    fd = d;
  }

  // Closes the descriptor now: 0 (also when none is held), or -1 with errno.
  int close() {
    int d = release();
    return d < 0 ? 0 : ::close(d);
  }
};

// The release of a block from the malloc family.
inline void free_block(void *p) {
  free(p);
}

// Owns a heap object (null: none), released by RELEASE: by default a block
// from the malloc family, freed with free(); a library's own objects name
// the library's release routine.
template <typename T, void (*RELEASE)(void *) = free_block>
struct heap_ptr {
  T *p = nullptr;

  heap_ptr() = default;
  explicit heap_ptr(T *q) : p(q) {}
  heap_ptr(const heap_ptr &) = delete;
  heap_ptr &operator=(const heap_ptr &) = delete;
  heap_ptr(heap_ptr &&other) noexcept : p(other.release()) {}
  heap_ptr &operator=(heap_ptr &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~heap_ptr() { release_held(); }

  T *get() const { return p; }
  explicit operator bool() const { return p != nullptr; }

  // Gives the block up without freeing it.
  T *release() {
    T *q = p;
    p = nullptr;
    return q;
  }

  // Releases the object held and holds Q instead.
  void reset(T *q = nullptr) {
    release_held();
    p = q;
  }

 private:
  // Callers report the errno of the call that failed after their objects
  // are released.
  void release_held() {
    if (!p) return;
    int saved = errno;
    RELEASE(p);
    errno = saved;
  }
};
