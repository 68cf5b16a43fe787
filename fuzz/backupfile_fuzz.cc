// find_backup_file_name on a directory of crafted names: well-formed and
// malformed numbered backups (leading zeros, runs of nines, stray suffixes,
// other bases, numbers too large).  The numbered name must be one above the
// highest well-formed number (none, with EOVERFLOW, when that number has no
// successor), "existing" must fall back to the simple name exactly when there
// is none, and nothing is read or written outside the buffer.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backupfile.h"
#include "fuzz_check.h"

namespace {

std::string dir;

void clear_dir() {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  for (auto &n : names) unlink((dir + "/" + n).c_str());
}

// Decimal successor of a digit string.
std::string plus_one(std::string n) {
  int i = (int)n.size() - 1;
  while (i >= 0 && n[i] == '9') n[i--] = '0';
  if (i < 0)
    n.insert(n.begin(), '1');
  else
    n[i]++;
  return n;
}

// Whether digit string a is below b as numbers without leading zeros.
bool less(const std::string &a, const std::string &b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char tmpl[] = "/tmp/plaze-fuzz-backup-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  dir = tmpl;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Lines: the first is the file's base name, the others are directory entries.
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < size && lines.size() < 40; i++) {
    char c = (char)data[i];
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else if (c != '/' && c != '\0' && cur.size() < 60) {
      cur += c;
    }
  }
  lines.push_back(cur);
  std::string base = lines[0];
  if (base.empty() || base == "." || base == "..") return 0;

  clear_dir();
  std::string highest;  // highest well-formed version, "" for none
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string &name = lines[i];
    if (name.empty() || name == "." || name == ".." || name == base) continue;
    int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    close(fd);
    std::string prefix = base + ".~";
    if (name.size() < base.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = name.substr(prefix.size());
    if (rest.empty() || rest[0] < '1' || rest[0] > '9' || rest.back() != '~') continue;
    std::string digits = rest.substr(0, rest.size() - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (highest.empty() || less(highest, digits)) highest = digits;
  }

  const std::string file = dir + "/" + base;
  // A highest number without a successor gives no numbered name: numbers
  // never wrap.
  const std::string max = "18446744073709551615";
  if (!highest.empty() && !less(highest, max)) {
    for (backup_type t : {numbered_backups, numbered_existing_backups}) {
      errno = 0;
      char *none = find_backup_file_name(file.c_str(), t);
      FUZZ_CHECK(none == nullptr && errno == EOVERFLOW);
      free(none);
    }
    char *got = find_backup_file_name(file.c_str(), simple_backups);
    FUZZ_CHECK(got != nullptr && file + simple_backup_suffix == got);
    free(got);
    return 0;
  }
  const std::string numbered = file + ".~" + (highest.empty() ? "1" : plus_one(highest)) + "~";
  const std::string simple = file + simple_backup_suffix;
  // Short names are never cut to the directory's name limit.
  bool fits = numbered.size() - dir.size() - 1 <= 255 && simple.size() - dir.size() - 1 <= 255;

  char *got = find_backup_file_name(file.c_str(), numbered_backups);
  FUZZ_CHECK(got != nullptr);
  if (fits) FUZZ_CHECK(got == numbered);
  free(got);
  got = find_backup_file_name(file.c_str(), numbered_existing_backups);
  FUZZ_CHECK(got != nullptr);
  if (fits) FUZZ_CHECK(got == (highest.empty() ? simple : numbered));
  free(got);
  got = find_backup_file_name(file.c_str(), simple_backups);
  FUZZ_CHECK(got != nullptr);
  if (fits) FUZZ_CHECK(got == simple);
  free(got);
  return 0;
}
