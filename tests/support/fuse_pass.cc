// A pass-through FUSE file system over a directory, which can refuse what
// some real file systems refuse: hard links (as FUSE file systems without
// them and vfat do, with EPERM) and the flags of rename (as NFS, SMB and many
// FUSE file systems do, with EINVAL).  For the tests of backups there.
//
//   fuse_pass [--no-links] [--no-rename-flags] SOURCE MOUNTPOINT
//
// Runs in the foreground, single-threaded, until the mount point is
// unmounted.  Nothing is cached by the kernel, so every call reaches SOURCE.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Opened once in main. The handlers that take a path resolve it against this descriptor, so they
// do not depend on the working directory.
int source_fd = -1;
bool no_links = false;
bool no_rename_flags = false;

// PATH ("/a/b") relative to the source directory ("a/b", or "." for "/").
const char *rel(const char *path) {
  while (*path == '/') path++;
  // The leading slashes have to go because the *at calls ignore their directory descriptor for an
  // absolute name.
  return *path ? path : ".";
}

// Turns the -1 and errno convention of system calls into the negative error number that FUSE
// expects. It has to be applied before another call can change errno.
int result(int r) {
  return r < 0 ? -errno : r;
}

void *fs_init(struct fuse_conn_info *, struct fuse_config *cfg) {
  // Passes the inode numbers of SOURCE on, so two hard links show the same number through the
  // mount.
  cfg->use_ino = 1;
  // With zero timeouts, names, attributes and failed lookups are asked for again, so a change made
  // directly in SOURCE shows at once.
  cfg->entry_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->kernel_cache = 0;
  // Reads and writes bypass the page cache and arrive at fs_read and fs_write.
  cfg->direct_io = 1;
  return nullptr;
}

int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
  // An open file is examined through its descriptor, which keeps working after the name is removed
  // or renamed. The other handlers with an optional FI do the same.
  if (fi) return result(fstat(static_cast<int>(fi->fh), st));
  return result(fstatat(source_fd, rel(path), st, AT_SYMLINK_NOFOLLOW));
}

int fs_access(const char *path, int mask) {
  return result(faccessat(source_fd, rel(path), mask, AT_SYMLINK_NOFOLLOW));
}

int fs_readlink(const char *path, char *buf, size_t size) {
  // readlinkat does not terminate the string, so one byte is kept back for the null; a longer
  // target is cut off.
  ssize_t n = readlinkat(source_fd, rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int fs_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *,
               enum fuse_readdir_flags) {
  int fd = openat(source_fd, rel(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // On success the stream owns fd and closedir closes it; on failure fd must be closed here.
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return -errno;
  }
  while (struct dirent *e = readdir(d)) {
    struct stat st = {};
    st.st_ino = e->d_ino;
    // The file type moves to the type bits of a mode: DT_DIR, 4, becomes 4 << 12, which is octal
    // 040000. No permission bits are filled in.
    st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
    // Offset 0 tells FUSE to collect the whole listing in one call, which is why the offset
    // parameter can be ignored. A non-zero result means that no more entries are accepted.
    if (filler(buf, e->d_name, &st, 0, static_cast<enum fuse_fill_dir_flags>(0))) break;
  }
  closedir(d);
  return 0;
}

int fs_mknod(const char *path, mode_t mode, dev_t rdev) {
  return result(mknodat(source_fd, rel(path), mode, rdev));
}

int fs_mkdir(const char *path, mode_t mode) {
  return result(mkdirat(source_fd, rel(path), mode));
}

int fs_unlink(const char *path) {
  return result(unlinkat(source_fd, rel(path), 0));
}

int fs_rmdir(const char *path) {
  // With this flag unlinkat behaves as rmdir does.
  return result(unlinkat(source_fd, rel(path), AT_REMOVEDIR));
}

int fs_symlink(const char *target, const char *path) {
  // TARGET is stored as given and does not go through rel(), because it is the content of the link
  // and not a name to resolve here.
  return result(symlinkat(target, source_fd, rel(path)));
}

int fs_rename(const char *from, const char *to, unsigned int flags) {
  // Refused before SOURCE is touched. A rename without flags still goes through when the option is
  // set.
  if (flags && no_rename_flags) return -EINVAL;
  return result(renameat2(source_fd, rel(from), source_fd, rel(to), flags));
}

int fs_link(const char *from, const char *to) {
  if (no_links) return -EPERM;
  // Without AT_SYMLINK_FOLLOW a symbolic link is linked itself, not its target.
  return result(linkat(source_fd, rel(from), source_fd, rel(to), 0));
}

int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi) {
  if (fi) return result(fchmod(static_cast<int>(fi->fh), mode));
  return result(fchmodat(source_fd, rel(path), mode, 0));
}

int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi) {
  if (fi) return result(fchown(static_cast<int>(fi->fh), uid, gid));
  return result(fchownat(source_fd, rel(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi) {
  if (fi) return result(ftruncate(static_cast<int>(fi->fh), size));
  // There is no variant of truncate that takes a directory descriptor, so the file is opened just
  // for this.
  int fd = openat(source_fd, rel(path), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  // The error number is taken before close, which may change errno.
  int r = result(ftruncate(fd, size));
  close(fd);
  return r;
}

int fs_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi) {
  // The special values UTIME_NOW and UTIME_OMIT in TV pass through unchanged.
  if (fi) return result(futimens(static_cast<int>(fi->fh), tv));
  return result(utimensat(source_fd, rel(path), tv, AT_SYMLINK_NOFOLLOW));
}

int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi) {
  int fd = openat(source_fd, rel(path), fi->flags | O_CLOEXEC, mode);
  if (fd < 0) return -errno;
  // The descriptor travels in fh: fs_read, fs_write and the other handlers given FI use it until
  // fs_release closes it. fs_open does the same.
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_open(const char *path, struct fuse_file_info *fi) {
  int fd = openat(source_fd, rel(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int fs_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
  // The offset is passed explicitly, so no file position has to be kept. At the end of the file
  // this returns 0.
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_write(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi) {
  // A short write is reported with the count that was written.
  ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int fs_statfs(const char *, struct statvfs *st) {
  return result(fstatvfs(source_fd, st));
}

// FUSE calls this once per successful open or create, when the last reference to the open file is
// gone, so the descriptor is closed exactly once.
int fs_release(const char *, struct fuse_file_info *fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int fs_fsync(const char *, int datasync, struct fuse_file_info *fi) {
  int fd = static_cast<int>(fi->fh);
  return result(datasync ? fdatasync(fd) : fsync(fd));
}

}  // namespace

// Options and names may come in any order; what is not a known option counts as a name, and there
// must be two. Returns 2 for wrong usage, 1 when SOURCE cannot be opened, and otherwise the result
// of fuse_main.
int main(int argc, char **argv) {
  std::vector<char *> rest;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--no-links") == 0)
      no_links = true;
    else if (strcmp(argv[i], "--no-rename-flags") == 0)
      no_rename_flags = true;
    else
      rest.push_back(argv[i]);
  }
  if (rest.size() != 2) {
    fprintf(stderr, "usage: fuse_pass [--no-links] [--no-rename-flags] SOURCE MOUNTPOINT\n");
    return 2;
  }
  // Opened before the mount, so the handlers still reach the underlying directory if MOUNTPOINT
  // covers it.
  source_fd = open(rest[0], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    perror(rest[0]);
    return 1;
  }
  // Handlers that are not set stay null, which FUSE treats as unsupported; extended attributes are
  // an example.
  struct fuse_operations ops = {};
  ops.init = fs_init;
  ops.getattr = fs_getattr;
  ops.access = fs_access;
  ops.readlink = fs_readlink;
  ops.readdir = fs_readdir;
  ops.mknod = fs_mknod;
  ops.mkdir = fs_mkdir;
  ops.unlink = fs_unlink;
  ops.rmdir = fs_rmdir;
  ops.symlink = fs_symlink;
  ops.rename = fs_rename;
  ops.link = fs_link;
  ops.chmod = fs_chmod;
  ops.chown = fs_chown;
  ops.truncate = fs_truncate;
  ops.utimens = fs_utimens;
  ops.create = fs_create;
  ops.open = fs_open;
  ops.read = fs_read;
  ops.write = fs_write;
  ops.statfs = fs_statfs;
  ops.release = fs_release;
  ops.fsync = fs_fsync;
  // Foreground, one thread; anyone may use it (the tests also run as another
  // user), with the kernel checking permissions as for a local file system.
  std::string prog = argv[0];
  std::vector<std::string> words = {prog,
                                    "-f",
                                    "-s",
                                    "-o",
                                    "default_permissions",
                                    "-o",
                                    "allow_other",
                                    "-o",
                                    "fsname=fuse_pass",
                                    rest[1]};
  std::vector<char *> fargv;
  // The pointers refer to the strings in words, which must not change or go away while fuse_main
  // runs.
  for (std::string &w : words) fargv.push_back(w.data());
  fargv.push_back(nullptr);
  // The closing null is not counted: ten words make eleven entries and an argc of 10.
  return fuse_main(static_cast<int>(fargv.size() - 1), fargv.data(), &ops, nullptr);
}
