#pragma once
// Helpers for the data-path tests: ACL inspection, byte comparison and the
// extent-map probe.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace th {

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
