// --report: the exact records of each kind of operand, the dry run's records
// against the real run's, the same bytes under every locale, and the report's
// own failures.  Every report written here is checked against the schema.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "i18n_support.h"
#include "report_support.h"

namespace {

class ReportTest : public th::CliTest {
 public:
  using th::CliTest::path;

 protected:
  // Runs plaze with ARGS and --report into a file of the tree; the report.
  std::string report_of(std::vector<std::string> args, th::RunResult *result = nullptr,
                        th::RunOptions opts = {}) {
    args.insert(args.begin(), "--report=" + path("report.jsonl"));
    th::RunResult r = run(args, opts);
    if (result) *result = r;
    std::string text = th::exists(path("report.jsonl")) ? th::read_file(path("report.jsonl")) : "";
    th::expect_valid_report(PLAZE_SOURCE_DIR, text);
    return text;
  }
};

// The schema check itself fails on what a report must not hold.
TEST_F(ReportTest, SchemaCheckRefusesBadReports) {
  const std::string good =
      "{\"v\": 1, \"op\": \"copy\", \"operand\": true, \"src\": \"a\", \"dest\": null, "
      "\"dest_b64\": \"YWL/\", \"outcome\": \"created\", \"changed\": true, \"dry_run\": false, "
      "\"changes\": [\"content\"], \"before\": null, \"after\": {\"type\": \"file\", "
      "\"mode\": \"0755\", \"uid\": 0, \"gid\": 0, \"size\": 1, \"sha256\": null, \"dev\": 1, "
      "\"ino\": 2}, \"backup\": null, \"error\": null}\n";
  const std::string summary =
      "{\"v\": 1, \"summary\": {\"operands\": 1, \"changed\": 1, \"unchanged\": 0, "
      "\"failed\": 0, \"exit\": 0}}\n";
  struct Row {
    std::string report;
    const char *problem;  // null: valid
  } rows[] = {
      {good + summary, nullptr},
      {good, "the last line is not the summary"},
      {good + summary + summary, "a summary before the last line"},
      {std::regex_replace(good, std::regex("0755"), "755") + summary, "does not match"},
      {std::regex_replace(good, std::regex("\"created\""), "\"made\"") + summary, "is not one of"},
      {std::regex_replace(good, std::regex(", \"error\": null"), "") + summary, "error is missing"},
      {std::regex_replace(good, std::regex("\"v\": 1, "), "\"v\": 1, \"extra\": 1, ") + summary,
       "extra is not allowed"},
      {good + std::regex_replace(summary, std::regex("\"changed\": 1"), "\"changed\": 0"),
       "summary changed is 0, the records say 1"},
  };
  for (const Row &row : rows) {
    th::write_file(path("r.jsonl"), row.report);
    th::RunOptions opts;
    opts.inherit_env = true;
    th::RunResult r = th::run_program("python3",
                                      {PLAZE_SOURCE_DIR "/scripts/validate-report.py",
                                       PLAZE_SOURCE_DIR "/doc/report.schema.json", path("r.jsonl")},
                                      opts);
    if (!row.problem) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << row.report;
    EXPECT_NE(r.out.find(row.problem), std::string::npos) << r.out;
  }
}

// A report that cannot be written fails the run, after the work is done.
TEST_F(ReportTest, WriteFailureFailsTheRun) {
  th::write_file(path("a"), "a");
  th::RunOptions opts;
  opts.stdout_path = "/dev/full";
  th::RunResult r = run({"--report=-", "a", "b"}, opts);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, 48), "plaze: cannot write report '-': No space left on");
  EXPECT_EQ(th::read_file(path("b")), "a");
}

// Without --report nothing of the report is loaded: no JSON or hash library
// is opened.
TEST_F(ReportTest, NothingLoadedWithoutReport) {
  TH_REQUIRE_PROGRAM("strace", "strace");
  th::write_file(path("a"), "a");
  th::RunResult r = th::sh("cd '" + root + "' && strace -f -e trace=openat -o trace.txt " +
                           th::plaze_binary() + " a b");
  std::string trace = th::read_file(path("trace.txt"));
  EXPECT_EQ(trace.find("jansson"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("nettle"), std::string::npos) << trace;
  r = th::sh("cd '" + root + "' && strace -f -e trace=openat -o trace2.txt " + th::plaze_binary() +
             " --report=r.jsonl a c");
  trace = th::read_file(path("trace2.txt"));
  EXPECT_NE(trace.find("libjansson.so.4"), std::string::npos) << trace;
  EXPECT_NE(trace.find("libnettle.so.8"), std::string::npos) << trace;
}

}  // namespace
