// Asking before replacing a destination, refusing to, and skipping
// destinations that are up to date, through the engine's entry point. The
// question goes to standard error and the answer comes from standard
// input, a pipe fed to the engine's child process.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "copy.h"
#include "harness.h"
#include "modes2_support.h"

namespace {

// Checks the exact question on standard error, the call's result, and which contents each name
// holds afterwards. A test writes its files under a temporary root, adjusts the options from
// plain_options or move_options, and lets run start the engine with names relative to that root.
// Tests driven by a table write the files again for each row, so a replaced or moved file does not
// carry over to the next. The last test calls run_copies itself, because it needs two operands in
// one run.
class Prompt : public th::TempDir {
 protected:
  m2::EngineRun run(const cp_options &x, const std::string &src, const std::string &dst,
                    const char *answer, bool unprivileged = false) {
    m2::EngineOptions eo;
    eo.child.cwd = root;
    eo.child.unprivileged = unprivileged;
    // A null answer leaves stdin_data unset, while an empty string is set and gives the child end
    // of input at once.
    if (answer) eo.child.stdin_data = answer;
    return m2::run_copies(x, {{src, dst}}, eo);
  }
};

TEST_F(Prompt, CopyAsksOnlyWhenToldTo) {
  // The answers of the last three rows contradict the expected outcome, so an engine that acted on
  // them would fail: I_ALWAYS_NO keeps "old" despite y, and I_ALWAYS_YES replaces it despite n.
  // End of input counts as no.
  struct Row {
    Interactive interactive;
    const char *answer;
    bool replaced;
    std::string question;
  } rows[] = {
      {I_ASK_USER, "y\n", true, "plaze: overwrite 'dst'? "},
      {I_ASK_USER, "yes\n", true, "plaze: overwrite 'dst'? "},
      {I_ASK_USER, "n\n", false, "plaze: overwrite 'dst'? "},
      {I_ASK_USER, "", false, "plaze: overwrite 'dst'? "},
      {I_ALWAYS_NO, "y\n", false, ""},
      {I_ALWAYS_YES, "n\n", true, ""},
      {I_UNSPECIFIED, "n\n", true, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::to_string(row.interactive) + " answer '" + row.answer + "'");
    th::write_file(path("src"), "new");
    th::write_file(path("dst"), "old");
    cp_options x = engine_test::plain_options();
    x.interactive = row.interactive;
    // Even with a terminal, I_UNSPECIFIED does not make a copy ask here; a move onto a read-only
    // file does ask in that case.
    x.stdin_tty = true;
    m2::EngineRun r = run(x, "src", "dst", row.answer);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, row.question);
    EXPECT_EQ(r.child.out, "");
    EXPECT_EQ(th::read_file(path("dst")), row.replaced ? "new" : "old");
    EXPECT_EQ(th::read_file(path("src")), "new");
  }
}

// An unprivileged process is told which mode it would override.
TEST_F(Prompt, CopyOverReadOnlyDestinationNamesItsMode) {
  TH_REQUIRE_ROOT();
  struct Row {
    const char *answer;
    bool replaced;
  } rows[] = {{"n\n", false}, {"y\n", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.answer);
    th::write_file(path("src"), "new");
    th::write_file(path("dst"), "old", 0444);
    // The child acts as the files' owner and needs write access to the directory as well, since
    // replacing dst means unlinking it and making a new one. Mode 0444 denies writing to the owner
    // too, which brings up the longer question.
    th::chown_tree(root);
    cp_options x = engine_test::plain_options();
    x.interactive = I_ASK_USER;
    // The read-only file cannot be opened for writing; it is replaced.
    x.unlink_dest_after_failed_open = true;
    m2::EngineRun r = run(x, "src", "dst", row.answer, true);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "plaze: try to overwrite 'dst', overriding mode 0444 (r--r--r--)? ");
    EXPECT_EQ(th::read_file(path("dst")), row.replaced ? "new" : "old");
  }
}

TEST_F(Prompt, MoveAsksAndAbandons) {
  TH_REQUIRE_ROOT();
  const std::string long_question =
      "plaze: try to overwrite 'b', overriding mode 0444 (r--r--r--)? ";
  // I_UNSPECIFIED asks only when standard input is a terminal and the destination is not writable:
  // 0444 with a terminal asks, while 0444 without one and 0644 with one are moved in silence, even
  // though the answer is n.
  struct Row {
    Interactive interactive;
    bool stdin_tty;
    mode_t dst_mode;
    const char *answer;
    bool moved;
    std::string question;
  } rows[] = {
      {I_ASK_USER, false, 0644, "y\n", true, "plaze: overwrite 'b'? "},
      {I_ASK_USER, false, 0644, "n\n", false, "plaze: overwrite 'b'? "},
      {I_ALWAYS_NO, true, 0444, "y\n", false, ""},
      {I_UNSPECIFIED, true, 0444, "n\n", false, long_question},
      {I_UNSPECIFIED, true, 0444, "y\n", true, long_question},
      {I_UNSPECIFIED, false, 0444, "n\n", true, ""},
      {I_UNSPECIFIED, true, 0644, "n\n", true, ""},
  };
  for (const Row &row : rows) {
    // The mode appears in decimal in the trace, so 0444 reads as 292 and 0644 as 420.
    SCOPED_TRACE(std::to_string(row.interactive) + (row.stdin_tty ? " tty " : " ") +
                 std::to_string(row.dst_mode) + " answer " + row.answer);
    th::write_file(path("a"), "new");
    th::write_file(path("b"), "old", row.dst_mode);
    th::chown_tree(root);
    cp_options x = engine_test::move_options();
    x.interactive = row.interactive;
    x.stdin_tty = row.stdin_tty;
    m2::EngineRun r = run(x, "a", "b", row.answer, true);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    // Both a rename and a declined move leave nothing for the caller to do.
    EXPECT_TRUE(r.calls[0].rename_succeeded);
    EXPECT_EQ(r.child.err, row.question);
    EXPECT_EQ(th::read_file(path("b")), row.moved ? "new" : "old");
    EXPECT_EQ(th::exists(path("a")), !row.moved);
  }
}

TEST_F(Prompt, UpdateSkipsDestinationsThatAreNotOlder) {
  // The last three digits lie below a microsecond. Against a destination at 123456000 the source
  // is 789 ns newer and is copied, but with preserve_timestamps it is first cut to 123456000,
  // compares equal and is skipped.
  const struct timespec src_time = {1300000000, 123456789};
  struct Row {
    const char *what;
    struct timespec dst_time;
    bool preserve_timestamps;
    bool copied;
  } rows[] = {
      {"older", {1299999999, 123456789}, false, true},
      {"equal", src_time, false, false},
      {"newer", {1300000001, 0}, false, false},
      {"older by nanoseconds", {1300000000, 123456000}, false, true},
      // Compared as the copy would store the source's time, the
      // microsecond-truncated destination is already up to date.
      {"equal once truncated", {1300000000, 123456000}, true, false},
      {"older once truncated", {1300000000, 123455000}, true, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    th::write_file(path("src"), "new");
    th::write_file(path("dst"), "old");
    // Times are set after both files are written, since writing would move the modification time
    // to now.
    th::set_times(path("src"), src_time, src_time);
    th::set_times(path("dst"), row.dst_time, row.dst_time);
    cp_options x = engine_test::plain_options();
    x.update = true;
    x.preserve_timestamps = row.preserve_timestamps;
    x.verbose = true;
    m2::EngineRun r = run(x, "src", "dst", nullptr);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ok);
    EXPECT_EQ(r.child.err, "");
    EXPECT_EQ(r.child.out, row.copied ? "'src' -> 'dst'\n" : "");
    EXPECT_EQ(th::read_file(path("dst")), row.copied ? "new" : "old");
  }
}

TEST_F(Prompt, UpdateInMoveModeLeavesBothNames) {
  th::write_file(path("a"), "new");
  th::write_file(path("b"), "old");
  // Equal times mean the destination is not older, so the move is skipped, yet rename_succeeded is
  // still reported and the caller has no source to remove.
  const struct timespec t = {1300000000, 0};
  th::set_times(path("a"), t, t);
  th::set_times(path("b"), t, t);
  cp_options x = engine_test::move_options();
  x.update = true;
  m2::EngineRun r = run(x, "a", "b", nullptr);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_TRUE(r.calls[0].ok);
  EXPECT_TRUE(r.calls[0].rename_succeeded);
  EXPECT_EQ(r.child.err, "");
  EXPECT_EQ(th::read_file(path("a")), "new");
  EXPECT_EQ(th::read_file(path("b")), "old");
}

// An up-to-date destination of a source whose inode was copied earlier in
// the run becomes a link to that earlier copy.
TEST_F(Prompt, UpdateLinksUpToDateDestinationToEarlierCopy) {
  th::make_dirs(path("d"));
  th::write_file(path("h1"), "shared");
  ASSERT_EQ(link(path("h1").c_str(), path("h2").c_str()), 0);
  th::write_file(path("d/h2"), "stale");
  // d/h2 is newer than its source, so update by itself would leave "stale" in place. What replaces
  // it is preserve_links, since h2 shares the inode already copied to d/h1.
  const struct timespec old_time = {1000000000, 0}, new_time = {1400000000, 0};
  th::set_times(path("h1"), old_time, old_time);
  th::set_times(path("d/h2"), new_time, new_time);
  cp_options x = engine_test::plain_options();
  x.update = true;
  x.preserve_links = true;
  x.verbose = true;
  m2::EngineOptions eo;
  eo.child.cwd = root;
  // Both pairs must go through one run in this order: the link for d/h2 needs d/h1 to exist and
  // its source inode to be remembered.
  m2::EngineRun r = m2::run_copies(x, {{"h1", "d/h1"}, {"h2", "d/h2"}}, eo);
  ASSERT_EQ(r.calls.size(), 2u);
  EXPECT_TRUE(r.calls[0].ok);
  EXPECT_TRUE(r.calls[1].ok);
  EXPECT_EQ(r.child.err, "");
  EXPECT_EQ(r.child.out, "'h1' -> 'd/h1'\nremoved 'd/h2'\n");
  EXPECT_EQ(th::inode_of(path("d/h2")), th::inode_of(path("d/h1")));
  EXPECT_EQ(th::read_file(path("d/h2")), "shared");
}

}  // namespace
