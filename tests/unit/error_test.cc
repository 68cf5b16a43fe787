/*
 * Checks the text, exit status and stream order of error messages, and how the program name is
 * cleaned up before it is used as their prefix. Cases that may exit, abort or change process-wide
 * switches run in a child through run_to_exit, which hands back the exit status or signal and what
 * was written to standard error. The program name table and the last-message test run in the test
 * process itself, so they save the global they change and put it back.
 */
#include "error.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using th::ChildOptions;
using th::run_to_exit;

namespace {

ChildOptions stdout_to(const char *name) {
  ChildOptions opts;
  opts.stdout_path = name;
  return opts;
}

ChildOptions stdout_closed() {
  ChildOptions opts;
  opts.close_stdout = true;
  return opts;
}

TEST(Error, LineShapeAndStatus) {
  struct Case {
    int status;
    int errnum;
    const char *text;
    int expected_status;  // 42: error returned and the child went on
    const char *expected_err;
  };
  const Case cases[] = {
      {0, 0, "plain 7", 42, "plaze: plain 7\n"},
      {0, ENOENT, "gone", 42, "plaze: gone: No such file or directory\n"},
      {1, ENOENT, "gone", 1, "plaze: gone: No such file or directory\n"},
      {3, 0, "fatal", 3, "plaze: fatal\n"},
      {0, 123456, "odd", 42, "plaze: odd: Unknown system error\n"},
      {0, 0, "%s", 42, "plaze: %s\n"},
  };
  for (const Case &c : cases) {
    auto r = run_to_exit([&] {
      // The text goes in as an argument and not as the format, which is why the "%s" row is
      // printed literally.
      error(c.status, c.errnum, "%s", c.text);
      // Reached only when error returned, which it does for status 0; the rows with status 1 and 3
      // end inside error with that status.
      exit(42);
    });
    EXPECT_EQ(r.status, c.expected_status) << c.text;
    EXPECT_EQ(r.err, c.expected_err) << c.text;
  }
}

TEST(Error, FormatsArguments) {
  auto r = run_to_exit([] { error(0, EACCES, "cannot create directory %s (%d)", "'a/b'", 3); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "plaze: cannot create directory 'a/b' (3): Permission denied\n");
}

TEST(Error, FlushesStdoutFirst) {
  // Both streams on one file: the buffered normal output must come first.
  char name[] = "/tmp/error_test.XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  auto r = run_to_exit(
      [&] {
        // Standard error now shares standard output's open file and its offset, so the file shows
        // the order of the writes. Standard output to a file is buffered: without the flush in
        // error, "plaze: diag" would land before "out-before".
        dup2(1, 2);
        fputs("out-before ", stdout);
        error(0, 0, "diag");
        fputs("out-after\n", stdout);
      },
      stdout_to(name));
  EXPECT_EQ(r.status, 0);
  FILE *f = fopen(name, "r");
  ASSERT_NE(f, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  unlink(name);
  EXPECT_EQ(std::string(buf, n), "out-before plaze: diag\nout-after\n");
}

TEST(Error, ClosedStdoutIsLeftAlone) {
  // With descriptor 1 closed the pending output is not flushed, so stdout's
  // error indicator stays clear.
  auto r = run_to_exit(
      [] {
        fputs("pending", stdout);
        error(0, 0, "x");
        // _exit skips the flush that exit would do, so the indicator reflects only what error did.
        // A flush on the closed descriptor would have failed and given 5.
        _exit(ferror(stdout) ? 5 : 6);
      },
      stdout_closed());
  EXPECT_EQ(r.status, 6);
  EXPECT_EQ(r.err, "plaze: x\n");
}

TEST(Error, AtLine) {
  auto r = run_to_exit([] {
    error_at_line(0, 0, "f.c", 7, "bad %s", "thing");
    // Without a file name the line number 9 is dropped too, and the prefix is the one error uses.
    error_at_line(0, ENOENT, nullptr, 9, "no file");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "plaze:f.c:7: bad thing\nplaze: no file: No such file or directory\n");
}

TEST(Error, AtLineOnePerLine) {
  auto r = run_to_exit([] {
    error_one_per_line = 1;
    std::string same_file = "f.c";  // equal text, different pointer
    error_at_line(0, 0, "f.c", 7, "first");
    error_at_line(0, 0, same_file.c_str(), 7, "dropped");
    error_at_line(0, 0, "f.c", 8, "next line");
    error_at_line(0, 0, "g.c", 8, "other file");
    error_at_line(0, 0, "f.c", 7, "back again");
    error_at_line(0, 0, nullptr, 0, "no name");
    error_at_line(0, 0, nullptr, 0, "no name dropped");
    // The message is suppressed as a repeat, but the nonzero status still ends the child, so the
    // result is 4 and not 42.
    error_at_line(4, 0, nullptr, 0, "fatal dropped");
    exit(42);
  });
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "plaze:f.c:7: first\nplaze:f.c:8: next line\nplaze:g.c:8: other file\n"
            "plaze:f.c:7: back again\nplaze: no name\n");
}

TEST(Error, AtLineRepeatsWhenSwitchOff) {
  auto r = run_to_exit([] {
    error_at_line(0, 0, "f.c", 7, "one");
    error_at_line(0, 0, "f.c", 7, "two");
  });
  EXPECT_EQ(r.err, "plaze:f.c:7: one\nplaze:f.c:7: two\n");
}

TEST(SetProgramName, BuildTreeWrappers) {
  struct Case {
    const char *argv0;
    const char *expected;
  };
  // The directory is cut only behind "/.libs/" with its leading slash, and "lt-" only together
  // with it. So ".libs/plaze" and "/x/bin/lt-plaze" stay whole, while "/x/.libs/lt-" leaves an
  // empty name.
  const Case cases[] = {
      {"/x/.libs/lt-plaze", "plaze"},
      {"/x/.libs/plaze", "plaze"},
      {"a/.libs/lt-plaze", "plaze"},
      {"/x/bin/lt-plaze", "/x/bin/lt-plaze"},
      {".libs/plaze", ".libs/plaze"},
      {".libs/lt-plaze", ".libs/lt-plaze"},
      {"/usr/bin/plaze", "/usr/bin/plaze"},
      {"plaze", "plaze"},
      {"lt-plaze", "lt-plaze"},
      {"/x/.libs/", ""},
      {"/x/.libs/lt-", ""},
      {"/x.libs/plaze", "/x.libs/plaze"},
      {"", ""},
  };
  // The name is shared by the whole process, and other tests expect the "plaze" prefix.
  const char *saved = program_name;
  for (const Case &c : cases) {
    set_program_name(c.argv0);
    EXPECT_STREQ(program_name, c.expected) << c.argv0;
  }
  program_name = saved;
}

TEST(SetProgramName, NullAborts) {
  auto r = run_to_exit([] { set_program_name(nullptr); });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "A NULL argv[0] was passed through an exec system call.\n");
}

}  // namespace

// The last message is kept as printed, without the program name and the
// system's text, however long it is.
TEST(Error, LastMessageKeepsTheTextAndErrno) {
  // Starts at a value neither call reports, so that both ENOENT and the later 0 are seen to be
  // stored.
  int errnum = -1;
  FILE *saved = stderr;
  stderr = fopen("/dev/null", "w");
  ASSERT_NE(stderr, nullptr);
  error(0, ENOENT, "cannot stat %s", "'a'");
  EXPECT_STREQ(error_last_message(&errnum), "cannot stat 'a'");
  EXPECT_EQ(errnum, ENOENT);
  // 3000 characters plus "name " and " end" make 3009, and the kept copy must hold them all.
  std::string long_name(3000, 'x');
  error(0, 0, "name %s end", long_name.c_str());
  EXPECT_EQ(std::string(error_last_message(&errnum)), "name " + long_name + " end");
  EXPECT_EQ(errnum, 0);
  error(0, EACCES, "short");
  EXPECT_STREQ(error_last_message(nullptr), "short");
  fclose(stderr);
  stderr = saved;
}
