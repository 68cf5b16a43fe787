// The staged file's life: however a run ends while files are staged, the
// destinations stay as they were and nothing staged is left.
#include "stage.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "harness.h"
#include "xmalloc.h"

namespace {

class StageTest : public th::TempDir {};

// The records of a child and their names, kept where the leak check finds
// them.
staged_file *held[8];
char held_names[8][4096];
int n_held = 0;

// Stage DST (written with "new"), as a run does; the record stays live, and
// lives (with its name) until the process ends.
staged_file *stage_for(const std::string &dst, bool fresh) {
  staged_file *s = new staged_file;
  int slot = n_held++ % 8;
  held[slot] = s;
  snprintf(held_names[slot], sizeof held_names[slot], "%s", dst.c_str());
  if (!stage_resolve(s, held_names[slot])) return s;
  stage_set_fresh(s, fresh);
  if (stage_create(s, 0600) >= 0 && write(stage_fd(s), "new", 3) != 3) _exit(99);
  return s;
}

// A fatal error, memory exhausted, a plain exit and a signal, each with three
// files staged at once: a replacement, one handed to the strip program and
// a fresh one.
TEST_F(StageTest, EveryEndOfTheRunRemovesWhatIsStaged) {
  struct Row {
    const char *what;
    std::function<void()> end;
    int status;  // -1: ended by SIGTERM
    const char *err;
  };
  const Row rows[] = {
      {"fatal error", [] { error(EXIT_FAILURE, 0, "a fatal error"); }, 1, "plaze: a fatal error\n"},
      {"memory exhausted", [] { xalloc_die(); }, 1, "plaze: memory exhausted\n"},
      {"exit", [] { exit(0); }, 0, ""},
      {"signal", [] { raise(SIGTERM); }, -1, ""},
  };
  std::string d = path("d");
  for (const Row &row : rows) {
    th::sh("rm -rf '" + d + "' && mkdir '" + d + "'");
    th::write_file(d + "/f", "old f\n", 0644);
    th::write_file(d + "/g", "old g\n", 0644);
    th::RunResult r = th::run_to_exit([&] {
      stage_for(d + "/f", false);
      staged_file *g = stage_for(d + "/g", false);
      char exposed[4096];
      if (stage_expose(g, exposed, sizeof exposed, true) < 0) _exit(98);
      stage_for(d + "/h", true);
      row.end();
    });
    if (row.status < 0) {
      EXPECT_EQ(r.signal, SIGTERM) << row.what;
    } else {
      EXPECT_EQ(r.status, row.status) << row.what;
    }
    EXPECT_EQ(r.err, row.err) << row.what;
    EXPECT_EQ(th::list_dir(d), (std::vector<std::string>{"f", "g"})) << row.what;
    EXPECT_EQ(th::read_file(d + "/f"), "old f\n") << row.what;
    EXPECT_EQ(th::read_file(d + "/g"), "old g\n") << row.what;
  }
}

// Several files staged at once are committed or discarded each on its own,
// later, in any order.
TEST_F(StageTest, ManyStagedFilesSwitchEachOnItsOwn) {
  std::string d = path("d");
  th::make_dirs(d);
  for (const char *n : {"a", "b", "c"}) th::write_file(d + "/" + n, "old\n", 0644);
  th::RunResult r = th::run_to_exit([&] {
    staged_file *a = stage_for(d + "/a", false);
    staged_file *b = stage_for(d + "/b", false);
    staged_file *c = stage_for(d + "/c", false);
    staged_file *e = stage_for(d + "/e", true);
    if (!stage_commit(c) || !stage_commit(e)) _exit(2);
    stage_discard(b);
    if (!stage_commit(a)) _exit(3);
    for (staged_file *s : {a, b, c, e}) delete s;
    stage_finish();
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(th::list_dir(d), (std::vector<std::string>{"a", "b", "c", "e"}));
  EXPECT_EQ(th::read_file(d + "/a"), "new");
  EXPECT_EQ(th::read_file(d + "/b"), "old\n");
  EXPECT_EQ(th::read_file(d + "/c"), "new");
  EXPECT_EQ(th::read_file(d + "/e"), "new");
}

}  // namespace
