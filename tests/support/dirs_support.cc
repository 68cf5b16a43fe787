/*
 * Builds, measures and removes chains of directories whose full name can be too long for one
 * system call. Measuring steps down with openat and closes each parent on the way, while removal
 * changes the working directory and so has to restore it afterwards.
 */
#include "dirs_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dirs_support {
namespace {

// Removes what is in the working directory, moving down with chdir so that
// no descriptor is held per level (a deep tree would exhaust them).
void remove_here() {
  std::vector<std::string> names;
  if (DIR *d = opendir(".")) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    // The stream is closed before any descent, and no entry is removed while the directory is
    // still being read.
    closedir(d);
  }
  for (auto &n : names) {
    struct stat st;
    if (lstat(n.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      chmod(n.c_str(), 0700);
      if (chdir(n.c_str()) == 0) {
        remove_here();
        // Going on after a failed return would delete the remaining names in the wrong directory.
        if (chdir("..") != 0) return;
      }
      rmdir(n.c_str());
    } else {
      unlink(n.c_str());
    }
  }
}

}  // namespace

std::string deep_name(int depth, const std::string &component) {
  std::string s;
  // One slash per component is one more than needed: depth 3 with "ab" reserves 9 for the 8
  // characters of "ab/ab/ab".
  s.reserve(depth * (component.size() + 1));
  for (int i = 0; i < depth; i++) {
    if (i) s += '/';
    s += component;
  }
  return s;
}

int chain_depth(const std::string &dir, const std::string &component) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int depth = 0;
  while (fd >= 0) {
    int sub = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = sub;
    if (fd >= 0) depth++;
  }
  return depth;
}

struct stat innermost_stat(const std::string &dir, const std::string &component) {
  // Stays zeroed when DIR cannot be opened.
  struct stat st {};
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    fstat(fd, &st);
    int sub = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = sub;
  }
  return st;
}

void remove_deep(const std::string &dir) {
  int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  chmod(dir.c_str(), 0700);
  if (chdir(dir.c_str()) == 0) remove_here();
  if (saved >= 0) {
    if (fchdir(saved) != 0) ADD_FAILURE() << "cannot return to the working directory";
    close(saved);
  }
  rmdir(dir.c_str());
}

}  // namespace dirs_support
