#pragma once
// Helpers for the data-path tests: ACL-less mounts, ACL inspection, byte
// comparison and the extent-map probe.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace th {

// A file system mounted for the length of a scope (unmounted lazily at its end).
class ScopedMount {
 public:
  // Mounts TYPE at DIR (created if missing) with OPTIONS; ok() tells whether it worked.
  ScopedMount(const std::string &type, const std::string &dir, const std::string &options = "");
  ~ScopedMount();
  ScopedMount(const ScopedMount &) = delete;
  ScopedMount &operator=(const ScopedMount &) = delete;
  bool ok() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// `getfacl -cn NAME`: the entries of NAME's ACL, one a line, numeric ids, no header.
std::string getfacl(const std::string &name);

// Runs `setfacl ARGS...`; fails the test when it does not succeed.
void setfacl(const std::vector<std::string> &args);

// Success when A and B hold the same bytes; otherwise says where they first
// differ (without printing megabytes of contents).
::testing::AssertionResult same_bytes(const std::string &a, const std::string &b);

// Whether the file system holding NAME answers the extent-map query.
bool extent_map_available(const std::string &name);

}  // namespace th
