// canonicalize_filename_mode on a crafted tree of directories, files and
// symbolic links (loops, dangling links, links to "..", absolute links):
// with every component required it agrees with the C library's realpath;
// with missing components allowed the result is still a clean absolute name
// that agrees with realpath wherever the name exists.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "canonicalize.h"
#include "fuzz_check.h"

namespace {

std::string top;

void remove_tree(const std::string &name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *d = opendir(name.c_str())) {
      std::vector<std::string> names;
      while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
      for (auto &n : names) remove_tree(name + "/" + n);
    }
    rmdir(name.c_str());
  } else {
    unlink(name.c_str());
  }
}

// A short path over a small alphabet, so that names meet.
std::string path_from(const uint8_t *&p, const uint8_t *end) {
  static const char *const parts[] = {"a", "b", "c", ".", "..", "", "d", "a"};
  std::string s;
  size_t n = p < end ? *p++ % 5 : 0;
  for (size_t i = 0; i < n && p < end; i++) {
    uint8_t b = *p++;
    s += parts[b & 7];
    if (i + 1 < n || (b & 0x80)) s += '/';
  }
  return s;
}

bool clean(const char *r) {
  if (r[0] != '/') return false;
  std::string s = r;
  if (s.size() > 1 && s.back() == '/') return false;
  if (s.find("//") != std::string::npos) return false;
  if (s.find("/./") != std::string::npos || s.find("/../") != std::string::npos) return false;
  if (s.size() >= 2 && (s.compare(s.size() - 2, 2, "/.") == 0)) return false;
  if (s.size() >= 3 && (s.compare(s.size() - 3, 3, "/..") == 0)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/plaze-fuzz-canon-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  // The tree's own name must be canonical for realpath to compare with.
  char *real = realpath(tmpl, nullptr);
  top = std::string(real) + "/t";
  free(real);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  remove_tree(top);
  mkdir(top.c_str(), 0755);
  const uint8_t *p = data, *end = data + size;
  size_t ops = p < end ? *p++ % 12 : 0;
  for (size_t i = 0; i < ops && p < end; i++) {
    uint8_t kind = *p++;
    std::string name = top + "/" + path_from(p, end);
    switch (kind % 4) {
      case 0:
        mkdir(name.c_str(), 0755);
        break;
      case 1: {
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
        break;
      }
      default: {
        std::string target = path_from(p, end);
        if (kind & 0x10) target = top + "/" + target;  // absolute link into the tree
        if (target.empty()) target = ".";
        symlink(target.c_str(), name.c_str());
        break;
      }
    }
  }
  std::string query = path_from(p, end);
  std::string name = (p < end && (*p & 1)) ? query : top + "/" + query;
  if (name.empty()) name = top;
  // Relative queries are taken from inside the tree.
  if (chdir(top.c_str()) != 0) return 0;

  char *want = realpath(name.c_str(), nullptr);
  int want_errno = errno;
  char *got = canonicalize_filename_mode(name.c_str(), CAN_EXISTING);
  int got_errno = errno;
  if (want) {
    FUZZ_CHECK(got != nullptr);
    FUZZ_CHECK(strcmp(got, want) == 0);
  } else {
    FUZZ_CHECK(got == nullptr);
    FUZZ_CHECK(got_errno == want_errno);
  }
  free(got);

  for (canonicalize_mode_t m : {CAN_ALL_BUT_LAST, CAN_MISSING}) {
    char *r = canonicalize_filename_mode(name.c_str(), m);
    if (m == CAN_MISSING && !r) FUZZ_CHECK(errno == ELOOP || errno == ENAMETOOLONG);
    if (r) {
      FUZZ_CHECK(clean(r));
      // Where the whole name exists, every mode resolves it the same way.
      if (want) FUZZ_CHECK(strcmp(r, want) == 0);
    }
    free(r);
  }
  char *nolinks =
      canonicalize_filename_mode(name.c_str(), (canonicalize_mode_t)(CAN_MISSING | CAN_NOLINKS));
  if (nolinks) FUZZ_CHECK(clean(nolinks));
  free(nolinks);
  free(want);
  if (chdir("/") != 0) abort();
  return 0;
}
