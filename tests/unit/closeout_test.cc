#include "closeout.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "exitfail.h"
#include "harness.h"

using th::ChildOptions;
using th::run_to_exit;

namespace {

TEST(CloseStream, Outcomes) {
  char name[] = "/tmp/closeout_test.XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);

  // A clean stream with output.
  FILE *f = fopen(name, "w");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  EXPECT_EQ(close_stream(f), 0);

  // Only the error indicator is set (reading a write-only stream): failure,
  // errno 0 so that no stale system text is shown.
  f = fopen(name, "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fgetc(f), EOF);
  ASSERT_TRUE(ferror(f));
  errno = EINVAL;
  EXPECT_EQ(close_stream(f), -1);
  EXPECT_EQ(errno, 0);

  // Descriptor closed behind the stream's back, nothing pending: no failure.
  f = fopen(name, "w");
  ASSERT_NE(f, nullptr);
  close(fileno(f));
  EXPECT_EQ(close_stream(f), 0);

  // Descriptor closed with output pending: failure with fclose's errno.
  f = fopen(name, "w");
  ASSERT_NE(f, nullptr);
  fputs("lost", f);
  close(fileno(f));
  errno = 0;
  EXPECT_EQ(close_stream(f), -1);
  EXPECT_EQ(errno, EBADF);

  unlink(name);
}

// How descriptor 1 is set up in the child.
enum class Out { capture, full, closed, broken_pipe };

ChildOptions options_for(Out out) {
  ChildOptions opts;
  switch (out) {
    case Out::capture:
      break;
    case Out::full:
      opts.stdout_path = "/dev/full";
      break;
    case Out::closed:
      opts.close_stdout = true;
      break;
    case Out::broken_pipe:
      opts.stdout_broken_pipe = true;
      opts.ignore_sigpipe = true;
      break;
  }
  return opts;
}

ChildOptions with_stdin(ChildOptions opts, const char *data) {
  opts.stdin_data = data;
  return opts;
}

TEST(CloseStdout, ExitChecks) {
  struct Case {
    const char *what;
    Out out;
    const char *output;  // written to stdout without newline, so it stays pending
    const char *file_name;
    bool ignore_epipe;
    int expected_status;
    const char *expected_err;
  };
  const Case cases[] = {
      {"clean", Out::capture, "fine", nullptr, false, 0, ""},
      {"full device", Out::full, "verbose line", nullptr, false, 1,
       "plaze: write error: No space left on device\n"},
      {"full device, named", Out::full, "x", "out:put", false, 1,
       "plaze: out:put: write error: No space left on device\n"},
      {"closed, nothing pending", Out::closed, "", nullptr, false, 0, ""},
      {"closed, output pending", Out::closed, "x", nullptr, false, 1,
       "plaze: write error: Bad file descriptor\n"},
      {"broken pipe", Out::broken_pipe, "x", nullptr, false, 1,
       "plaze: write error: Broken pipe\n"},
      {"broken pipe ignored", Out::broken_pipe, "x", nullptr, true, 0, ""},
  };
  for (const Case &c : cases) {
    auto r = run_to_exit(
        [&] {
          if (c.file_name != nullptr) close_stdout_set_file_name(c.file_name);
          close_stdout_set_ignore_EPIPE(c.ignore_epipe);
          atexit(close_stdout);
          fputs(c.output, stdout);
        },
        options_for(c.out));
    EXPECT_EQ(r.status, c.expected_status) << c.what;
    EXPECT_EQ(r.err, c.expected_err) << c.what;
  }
}

TEST(CloseStdout, UsesExitFailureAndOutputSurvives) {
  auto r = run_to_exit([] {
    exit_failure = 4;
    atexit(close_stdout);
    fputs("all of it", stdout);
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "all of it");

  r = run_to_exit(
      [] {
        exit_failure = 4;
        atexit(close_stdout);
        fputs("x", stdout);
      },
      options_for(Out::full));
  EXPECT_EQ(r.status, 4);
}

TEST(CloseStdout, ErrorIndicatorAloneHasNoSystemText) {
  // A write that failed earlier and was discarded leaves only the error
  // indicator; the message then carries no (misleading) system text.
  auto r = run_to_exit(
      [] {
        atexit(close_stdout);
        fputs("x", stdout);
        fflush(stdout);  // fails on /dev/full and sets the indicator
        __fpurge(stdout);
      },
      options_for(Out::full));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: write error\n");
}

TEST(CloseStdout, FailingStderrTurnsStatus) {
  auto r = run_to_exit([] {
    atexit(close_stdout);
    // stderr is write-only: reading it sets its error indicator.
    fgetc(stderr);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(CloseStdin, GivesBackUnreadInput) {
  // Two descriptors share one open file; after close_stdin the shared offset
  // must be right after the one byte the program consumed.
  auto r = run_to_exit(
      [] {
        int keep = dup(0);
        if (getchar() != 'a') _exit(90);
        close_stdin();
        _exit(static_cast<int>(lseek(keep, 0, SEEK_CUR)));
      },
      with_stdin(options_for(Out::capture), "abcdef"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(CloseStdin, Failures) {
  struct Case {
    const char *what;
    bool break_stdin;
    const char *file_name;
    Out out;
    const char *expected_err;
  };
  const Case cases[] = {
      {"clean", false, nullptr, Out::capture, ""},
      {"stdin error", true, nullptr, Out::capture, "plaze: error closing file\n"},
      {"stdin error, named", true, "in:put", Out::capture, "plaze: in:put: error closing file\n"},
      {"stdout error", false, nullptr, Out::full, "plaze: write error: No space left on device\n"},
      // The first diagnostic flushes stdout, which fails there and leaves only
      // the error indicator: the second message has no system text.
      {"both", true, nullptr, Out::full, "plaze: error closing file\nplaze: write error\n"},
  };
  for (const Case &c : cases) {
    auto r = run_to_exit(
        [&] {
          if (c.file_name != nullptr) close_stdin_set_file_name(c.file_name);
          if (c.break_stdin) {
            // Reading a descriptor opened for writing sets the error indicator.
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 0);
            close(fd);
            getchar();
          }
          atexit(close_stdin);
          fputs("x", stdout);
        },
        with_stdin(options_for(c.out), "input"));
    EXPECT_EQ(r.status, *c.expected_err ? 1 : 0) << c.what;
    EXPECT_EQ(r.err, c.expected_err) << c.what;
  }
}

}  // namespace
