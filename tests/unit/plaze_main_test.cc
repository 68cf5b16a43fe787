// main itself with an active security module, which this machine's kernel
// cannot provide to the real binary: the context options' effects and the
// checks that only an active module reaches, run in a child against the
// in-memory module.
#include <errno.h>
#include <getopt.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "backupfile.h"
#include "closeout.h"
#include "config.h"
#include "copy.h"
#include "cp-hash.h"
#include "error.h"
#include "fake_se_layer.h"
#include "gettext.h"
#include "harness.h"
#include "modechange.h"
#include "dir-mode.h"
#include "command-line.h"
#include "quotearg.h"
#include "savewd.h"
#include "se-layer.h"
#include "version-etc.h"
#include "version.h"
#include "xmalloc.h"

namespace {

// Where the child leaves what the module saw, for the parent to read.
std::string g_trace_path;

// Runs after main's own at-exit check: the module's calls, the creation
// context and every label, one per line.
void write_trace() {
  FILE *f = fopen(g_trace_path.c_str(), "w");
  if (!f) return;
  const fake_se::State &st = fake_se::state();
  for (const std::string &c : st.calls) fprintf(f, "%s\n", c.c_str());
  fprintf(f, "fscreate %s\n", st.fscreate ? st.fscreate->c_str() : "(default)");
  for (const auto &l : st.labels) fprintf(f, "label %s %s\n", l.first.c_str(), l.second.c_str());
  fclose(f);
}

class PlazeMainTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    src = path("src");
    dst = path("dst");
    th::write_file(src, "payload\n", 0644);
    g_trace_path = path("trace");
  }

  // main with ARGS in a child, the fake module in force there.
  th::RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), "plaze");
    return th::run_to_exit([&] {
      std::vector<char *> argv;
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      atexit(write_trace);
      setenv("LC_ALL", "C", 1);
      plaze_main((int)args.size(), argv.data());
    });
  }

  std::vector<std::string> trace() {
    std::vector<std::string> lines;
    std::string text = th::exists(g_trace_path) ? th::read_file(g_trace_path) : "";
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }

  bool traced(const std::string &line) {
    for (const std::string &l : trace())
      if (l == line) return true;
    return false;
  }

  fake_se::Scoped fake;
  std::string src, dst;
};

TEST_F(PlazeMainTest, ConflictingAndRejectedContextsEndTheRunBeforeAnyCopy) {
  const std::string conflict = "plaze: cannot set target context and preserve it\n";
  const std::string rejected =
      "plaze: failed to set default file creation context to 'bad_t': Invalid argument\n";
  struct Row {
    std::vector<std::string> args;
    std::string err;
    bool operands = true;
  } rows[] = {
      {{"--preserve-context", "-Z"}, conflict},
      {{"-Z", "--preserve-context"}, conflict},
      {{"--preserve-context", "--context=u:r:ok_t"}, conflict},
      {{"--context=u:r:ok_t", "--preserve-context"}, conflict},
      {{"--context=bad_t"}, rejected},
      // The conflict is found before the context is tried.
      {{"--context=bad_t", "--preserve-context"}, conflict},
      // Both come before the operands are counted.
      {{"--context=bad_t"}, rejected, false},
      {{"-Z", "--preserve-context"}, conflict, false},
  };
  for (const Row &row : rows) {
    fake.st.rejected = {"bad_t"};
    std::vector<std::string> args = row.args;
    if (row.operands) {
      args.push_back(src);
      args.push_back(dst);
    }
    th::RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(th::exists(dst)) << row.args[0];
  }
}

TEST_F(PlazeMainTest, ContextOptionsWithTheModuleActive) {
  struct Row {
    std::vector<std::string> options;
    std::string fscreate;      // the creation context main left in force ("": any)
    bool default_context_set;  // the file was created with the policy's context for its name
  } rows[] = {
      // Without a context option every file is created (staged) with the
      // context that its final name gets, before it takes that name.
      {{}, "(default)", true},
      {{"--context=u:r:given_t"}, "u:r:given_t", false},
      // The last CTX is the one tried.
      {{"--context=bad_t", "--context=u:r:given_t"}, "u:r:given_t", false},
      {{"--preserve-context"}, "", false},
      // -Z leaves the context to the copy engine, at creation.
      {{"-Z"}, "", true},
  };
  for (const Row &row : rows) {
    fake_se::install();
    fake.st.policy[dst] = "u:r:policy_t";
    fake.st.labels[src] = "u:r:source_t";
    fake.st.rejected = {"bad_t"};
    unlink(dst.c_str());
    std::vector<std::string> args = row.options;
    args.push_back(src);
    args.push_back(dst);
    th::RunResult r = run(args);
    std::string what = row.options.empty() ? "none" : row.options[0];
    // No warning: the options are not ignored.
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_EQ(th::read_file(dst), "payload\n") << what;
    EXPECT_EQ(th::mode_of(dst), 0755u) << what;
    if (!row.fscreate.empty()) {
      EXPECT_TRUE(traced("fscreate " + row.fscreate)) << what;
    }
    EXPECT_EQ(traced("setfscreatecon u:r:policy_t"), row.default_context_set) << what;
    // Never by name, after the file has its name.
    EXPECT_FALSE(traced("lsetfilecon " + dst + " u:r:policy_t")) << what;
  }
}

TEST_F(PlazeMainTest, CompareModeComparesPreservedContexts) {
  struct Row {
    const char *dst_label;
    bool copied;
  } rows[] = {
      {"u:r:source_t", false},
      {"u:r:other_t", true},
  };
  for (const Row &row : rows) {
    fake_se::install();
    th::write_file(dst, "payload\n", 0755);
    ASSERT_EQ(chmod(dst.c_str(), 0755), 0);
    // A second name keeps the old file, so a copy shows in its link count.
    ASSERT_EQ(link(dst.c_str(), path("dst2").c_str()), 0);
    fake.st.labels[src] = "u:r:source_t";
    fake.st.labels[dst] = row.dst_label;
    th::RunResult r = run({"-C", "--preserve-context", src, dst});
    EXPECT_EQ(r.status, 0) << row.dst_label << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.dst_label;
    EXPECT_EQ(th::lstat_of(dst).st_nlink, row.copied ? 1u : 2u) << row.dst_label;
    EXPECT_EQ(th::read_file(dst), "payload\n");
    unlink(path("dst2").c_str());
  }
}

}  // namespace
