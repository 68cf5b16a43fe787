// same_file_ok over a real tree, with the status records gathered as the
// engine gathers them (stat or lstat, depending on the options).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "copy.h"
#include "engine_support.h"
#include "harness.h"

namespace {

enum Config {
  LIVE,         // the front end: follow links, unlink first
  LIVE_BACKUP,  // the same with simple backups
  NO_DEREF,     // links not followed, destination opened (a link-keeping copy)
  NO_DEREF_BACKUP,
  MOVE,       // move mode, links not followed
  HARD_LINK,  // make hard links, links followed
};

struct cp_options options_for(Config c) {
  struct cp_options x = engine_test::live_options();
  switch (c) {
    case LIVE:
      break;
    case LIVE_BACKUP:
      x.backup_type = simple_backups;
      break;
    case NO_DEREF:
      x.dereference = DEREF_NEVER;
      x.unlink_dest_before_opening = false;
      break;
    case NO_DEREF_BACKUP:
      x.dereference = DEREF_NEVER;
      x.unlink_dest_before_opening = false;
      x.backup_type = simple_backups;
      break;
    case MOVE:
      x.dereference = DEREF_NEVER;
      x.unlink_dest_before_opening = false;
      x.move_mode = true;
      break;
    case HARD_LINK:
      x.hard_link = true;
      x.unlink_dest_before_opening = false;
      break;
  }
  return x;
}

class SameFileOk : public th::InTempDir {
 protected:
  void SetUp() override {
    th::InTempDir::SetUp();
    // f and h: two links of one file; g: another file; s, s2 -> f;
    // sh: a second link of the symlink s; d/x reached also as l/x.
    th::write_file("f", "f\n");
    ASSERT_EQ(link("f", "h"), 0);
    th::write_file("g", "g\n");
    ASSERT_EQ(symlink("f", "s"), 0);
    ASSERT_EQ(symlink("f", "s2"), 0);
    ASSERT_EQ(linkat(AT_FDCWD, "s", AT_FDCWD, "sh", 0), 0);
    th::make_dirs("d");
    th::write_file("d/x", "x\n");
    ASSERT_EQ(symlink("d", "l"), 0);
  }
};

TEST_F(SameFileOk, Table) {
  struct Row {
    Config config;
    const char *src;
    const char *dst;
    bool ok;
    bool return_now;
    bool unlink_src;
  } rows[] = {
      // The front end's configuration.
      {LIVE, "f", "f", false, false, false},
      {LIVE, "./f", "f", false, false, false},
      {LIVE, "l/x", "d/x", false, false, false},
      {LIVE, "f", "h", true, false, false},  // distinct links: dst replaced
      {LIVE, "h", "f", true, false, false},
      {LIVE, "s", "f", false, false, false},  // source link to the destination
      {LIVE, "f", "s", true, false, false},   // destination link to the source
      {LIVE, "s", "s2", true, false, false},  // two links to one file
      {LIVE, "s", "s", false, false, false},  // removing it would lose the source name
      {LIVE, "./s", "s", false, false, false},
      {LIVE, "s", "sh", true, false, false},  // two links of one symlink
      {LIVE, "f", "g", true, false, false},
      // With a backup method.
      {LIVE_BACKUP, "f", "f", false, false, false},
      {LIVE_BACKUP, "./f", "f", false, false, false},
      {LIVE_BACKUP, "f", "h", true, false, false},
      {LIVE_BACKUP, "s", "f", false, false, false},
      {LIVE_BACKUP, "f", "s", true, false, false},
      {LIVE_BACKUP, "s", "s", false, false, false},
      // Links kept as links.
      {NO_DEREF, "s", "s2", true, false, false},
      {NO_DEREF, "s", "s", false, false, false},
      {NO_DEREF, "s", "sh", true, true, true},  // two names of one link
      {NO_DEREF, "f", "h", false, false, false},
      {NO_DEREF, "s", "f", false, false, false},  // s designates f
      {NO_DEREF, "f", "s", false, false, false},
      {NO_DEREF, "f", "g", true, false, false},
      {NO_DEREF_BACKUP, "s", "sh", true, false, false},
      {NO_DEREF_BACKUP, "f", "h", true, false, false},
      {NO_DEREF_BACKUP, "f", "./f", false, false, false},
      // Moving.
      {MOVE, "f", "h", true, true, true},  // the source name is removed
      {MOVE, "f", "f", false, false, false},
      {MOVE, "s", "sh", true, true, true},
      {MOVE, "f", "s", true, false, false},
      // Hard links: linking a file to itself is already done.
      {HARD_LINK, "f", "h", true, true, false},
      {HARD_LINK, "f", "f", true, true, false},
      {HARD_LINK, "f", "g", true, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "config " << r.config << ": " << r.src << " -> " << r.dst);
    struct cp_options x = options_for(r.config);
    struct stat src_sb, dst_sb;
    ASSERT_EQ((x.dereference == DEREF_NEVER ? lstat : stat)(r.src, &src_sb), 0);
    bool use_stat = (S_ISREG(src_sb.st_mode) ||
                     (x.copy_as_regular && !S_ISDIR(src_sb.st_mode) && !S_ISLNK(src_sb.st_mode))) &&
                    !(x.move_mode || x.hard_link || x.backup_type != no_backups ||
                      x.unlink_dest_before_opening);
    ASSERT_EQ((use_stat ? stat : lstat)(r.dst, &dst_sb), 0);
    bool return_now = !r.return_now, unlink_src = !r.unlink_src;
    EXPECT_EQ(same_file_ok(r.src, &src_sb, r.dst, &dst_sb, &x, &return_now, &unlink_src), r.ok);
    EXPECT_EQ(return_now, r.return_now);
    EXPECT_EQ(unlink_src, r.unlink_src);
  }
}

// A name that vanishes while the rules gather statuses lets the copy go on
// (the later steps report the real problem).
TEST_F(SameFileOk, FailedStatusProceeds) {
  struct cp_options x = options_for(LIVE);
  struct stat sb;
  ASSERT_EQ(stat("f", &sb), 0);
  bool return_now, unlink_src;
  EXPECT_TRUE(same_file_ok("f", &sb, "gone", &sb, &x, &return_now, &unlink_src));
  EXPECT_FALSE(return_now);
  EXPECT_FALSE(unlink_src);
}

}  // namespace
