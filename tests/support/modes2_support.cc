/*
 * Gives tests a text picture of a file tree that can be compared as a string, and a way to run
 * several copy() calls inside one forked child. The child works on its own copy of the options and
 * writes three digits per call into a temporary file, which the parent turns back into results
 * after the child has ended.
 */
#include "modes2_support.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>

#include "cp-hash.h"

namespace m2 {
namespace {

std::string slurp(FILE *f) {
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Links are not followed, and names are sorted because readdir promises no order, so unchanged
// trees give equal text. A root-owned file a with mode 0644 that holds hi yields "./a: type 100000
// mode 0644 owner 0:0 nlink 1 data 2:hi".
void describe(const std::string &name, const std::string &rel, std::string &out) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) {
    out += rel + ": missing\n";
    return;
  }
  char head[128];
  snprintf(head, sizeof head, ": type %o mode %04o owner %u:%u nlink %lu", st.st_mode & S_IFMT,
           st.st_mode & 07777, st.st_uid, st.st_gid, static_cast<unsigned long>(st.st_nlink));
  out += rel + head;
  if (S_ISREG(st.st_mode)) {
    FILE *f = fopen(name.c_str(), "rb");
    std::string data;
    if (f) data = slurp(f);
    out += " data " + std::to_string(data.size()) + ":" + data;
  } else if (S_ISLNK(st.st_mode)) {
    out += " -> " + link_text(name);
  }
  out += "\n";
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (DIR *d = opendir(name.c_str())) {
      while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) describe(name + "/" + n, rel + "/" + n, out);
  }
}

}  // namespace

std::string snapshot(const std::string &name) {
  std::string out;
  describe(name, ".", out);
  return out;
}

std::string link_text(const std::string &name) {
  char buf[8192];
  ssize_t n = readlink(name.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, n);
}

EngineRun run_copies(const cp_options &x_in, const std::vector<Call> &calls,
                     const EngineOptions &opts) {
  EngineRun run;
  // Opened before the fork, so both processes share it, and a child that drops its privileges can
  // still write to it.
  FILE *results = tmpfile();
  if (!results) {
    ADD_FAILURE() << "tmpfile: " << strerror(errno);
    return run;
  }
  th::ChildOptions child = opts.child;
  if (!child.umask_value) child.umask_value = 022;
  run.child = th::run_in_child(
      [&]() {
        cp_options x = x_in;
        if (opts.child.unprivileged) x.chown_privileges = x.owner_privileges = false;
        hash_init();
        if (opts.dest_info) dest_info_init(&x);
        for (const Call &c : calls) {
          // Starts as true, so a 0 in the record shows that copy() cleared it.
          bool copy_into_self = true;
          bool rename_succeeded = false;
          bool ok = copy(c.src.c_str(), c.dst.c_str(), c.nonexistent_dst, &x, &copy_into_self,
                         c.pass_rename_succeeded ? &rename_succeeded : nullptr);
          fprintf(results, "%d%d%d", ok, copy_into_self, rename_succeeded);
        }
        fflush(results);
#ifdef __SANITIZE_ADDRESS__
        // The child leaves by _exit, past the leak check at exit; run it
        // here while the run-wide tables are still reachable.
        if (__lsan_do_recoverable_leak_check() != 0) return 99;
#endif
        return 0;
      },
      child);
  std::string s = slurp(results);
  // For example, 100101 gives two calls, {true, false, false} and {true, false, true}. Adding 3 to
  // i, rather than subtracting it from the unsigned size, keeps an empty string from wrapping
  // around.
  for (size_t i = 0; i + 3 <= s.size(); i += 3)
    run.calls.push_back({s[i] == '1', s[i + 1] == '1', s[i + 2] == '1'});
  // 99: the leak check failed; -1: killed by a signal.
  EXPECT_EQ(run.child.status, 0) << "engine child failed, signal " << run.child.signal
                                 << ", stderr: " << run.child.err;
  return run;
}

}  // namespace m2
