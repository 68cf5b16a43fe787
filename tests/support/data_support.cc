/*
 * Runs the ACL tools through run_program and reports their failures to the current test, compares
 * byte strings, and probes a file system for extent maps.
 */
#include "data_support.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "harness.h"

namespace th {

std::string getfacl(const std::string &name) {
  RunResult r = run_program("getfacl", {"-cn", name});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

void setfacl(const std::vector<std::string> &args) {
  RunResult r = run_program("setfacl", args);
  ASSERT_EQ(r.status, 0) << r.err;
}

::testing::AssertionResult same_bytes(const std::string &a, const std::string &b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  // The loop stops at the end of the shorter string, so "abc" against "abcd" gives offset 3.
  return ::testing::AssertionFailure()
         << "sizes " << a.size() << " and " << b.size() << ", first difference at offset " << i;
}

bool extent_map_available(const std::string &name) {
  int fd = open(name.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct fiemap map;
  memset(&map, 0, sizeof map);
  // With the extent count left at zero the kernel just counts extents, so no array has to follow
  // the header.
  map.fm_length = FIEMAP_MAX_OFFSET;
  bool ok = ioctl(fd, FS_IOC_FIEMAP, &map) == 0;
  close(fd);
  return ok;
}

}  // namespace th
