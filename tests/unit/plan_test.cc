// The per-operand path's seam: every operand can be staged first and
// switched later, a staged or dropped operand leaves its destination as it
// was, the dry run's effects change nothing, and each operand is told once,
// from what was done.
#include "plan.h"

#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "backupfile.h"
#include "command-line.h"
#include "copy.h"
#include "cp-hash.h"
#include "effects.h"
#include "error.h"
#include "harness.h"
#include "hash.h"
#include "outcome.h"
#include "settings.h"

namespace {

struct Told {
  outcome_op op;
  outcome_result result;
  bool dry_run;
  std::string dest;
  std::string backup;
  mode_t mode;
  unsigned changes;
};

std::vector<Told> told;

void remember(const struct outcome *o, void *) {
  told.push_back({o->op, o->result, o->dry_run, o->dest, o->backup ? o->backup : "", o->after.mode,
                  o->changes});
}

// The names of DIR, where the run's private staging directory (kept until
// the run ends) counts only when something is left in it.
std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  for (const std::string &n : th::list_dir(dir)) {
    if (n.rfind(".plaze-stage-", 0) == 0 && S_ISDIR(th::lstat_of(dir + "/" + n).st_mode) &&
        th::list_dir(dir + "/" + n).empty())
      continue;
    names.push_back(n);
  }
  return names;
}

class PlanTest : public th::TempDir {
 protected:
  void SetUp() override {
    th::TempDir::SetUp();
    set_program_name("plaze");
    static bool listening;
    if (!listening) outcome_add_sink(remember, nullptr);
    listening = true;
    told.clear();
    cp_option_init(&x);
    hash_init();
    dest_info_init(&x);
    rs = settings_from_globals(false, false);
    rs.mode = 0640;
    th::write_file(path("a"), "new a\n");
    th::write_file(path("b"), "new b\n");
    th::write_file(path("da"), "old a\n", 0600);
  }
  void TearDown() override {
    hash_free(x.dest_info);
    th::TempDir::TearDown();
  }
  struct cp_options x;
  struct run_settings rs;
};

// Two operands staged before either is switched: until its switch each
// destination is the old file; the switch puts the new one in place, with
// the backup; the outcome is told only when asked for, once.
TEST_F(PlanTest, StageEveryOperandThenSwitch) {
  x.backup_type = simple_backups;
  std::string a = path("a"), b = path("b"), da = path("da"), db = path("db");
  put_plan p1, p2;
  put_init(&p1, a.c_str(), da.c_str(), &rs, &x, &real_effects);
  put_init(&p2, b.c_str(), db.c_str(), &rs, &x, &real_effects);
  ASSERT_TRUE(put_stage(&p1));
  ASSERT_TRUE(put_stage(&p2));
  EXPECT_TRUE(p1.staged && p2.staged);
  EXPECT_EQ(th::read_file(da), "old a\n");
  EXPECT_FALSE(th::exists(db));
  EXPECT_FALSE(th::exists(da + "~"));
  EXPECT_TRUE(told.empty());

  ASSERT_TRUE(put_switch(&p1));
  ASSERT_TRUE(put_switch(&p2));
  EXPECT_EQ(th::read_file(da), "new a\n");
  EXPECT_EQ(th::mode_of(da), 0640u);
  EXPECT_EQ(th::read_file(da + "~"), "old a\n");
  EXPECT_EQ(th::read_file(db), "new b\n");
  put_tell(&p1);
  put_tell(&p1);  // told once
  put_tell(&p2);
  put_release(&p1);
  put_release(&p2);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].result, OUTCOME_REPLACED);
  EXPECT_EQ(told[0].dest, da);
  EXPECT_EQ(told[0].backup, da + "~");
  EXPECT_EQ(told[0].mode, S_IFREG | 0640u);
  EXPECT_EQ(told[0].changes & (OUTCOME_CONTENT | OUTCOME_MODE),
            unsigned(OUTCOME_CONTENT | OUTCOME_MODE));
  EXPECT_EQ(told[1].result, OUTCOME_CREATED);
  EXPECT_EQ(told[1].backup, "");
}

// A staged operand that is dropped leaves its destination and its directory
// as they were, and is not counted as made: a later operand may take the name.
TEST_F(PlanTest, DroppedOperandLeavesNoTrace) {
  std::string a = path("a"), b = path("b"), da = path("da");
  put_plan p;
  put_init(&p, a.c_str(), da.c_str(), &rs, &x, &real_effects);
  ASSERT_TRUE(put_stage(&p));
  put_drop(&p);
  put_release(&p);
  EXPECT_EQ(th::read_file(da), "old a\n");
  EXPECT_EQ(th::mode_of(da), 0600u);
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"a", "b", "da"}));
  EXPECT_TRUE(put_file(b.c_str(), da.c_str(), -1, 0, &rs, &x, &real_effects));
  EXPECT_EQ(th::read_file(da), "new b\n");
}

// The dry run's effects: the same decisions, nothing changed, the outcome
// says what would be done; a second operand to the same name is refused as
// the real run refuses it.
TEST_F(PlanTest, DryEffectsChangeNothing) {
  rs.dry_run = true;
  std::string a = path("a"), b = path("b"), da = path("da");
  EXPECT_TRUE(put_file(a.c_str(), da.c_str(), -1, 0, &rs, &x, &dry_effects));
  EXPECT_EQ(th::read_file(da), "old a\n");
  EXPECT_EQ(th::mode_of(da), 0600u);
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"a", "b", "da"}));
  th::RunResult r = th::run_in_child(
      [&] { return put_file(b.c_str(), da.c_str(), -1, 0, &rs, &x, &dry_effects) ? 0 : 1; });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plaze: will not overwrite just-created '" + da + "' with '" + b + "'\n");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].dry_run);
  EXPECT_EQ(told[0].result, OUTCOME_REPLACED);
  EXPECT_EQ(told[0].mode, S_IFREG | 0640u);
}

// Compare mode in a dry run: a name that an earlier operand would have
// copied to is not compared with what is on disk, since the real run finds
// the earlier copy there.
TEST_F(PlanTest, DryCompareAfterAnEarlierCopy) {
  rs.dry_run = true;
  rs.copy_only_if_needed = true;
  th::write_file(path("same-as-old"), "old a\n", 0600);
  std::string a = path("a"), same = path("same-as-old"), da = path("da");
  for (const struct effects *fx : {&dry_effects, &real_effects}) {
    SCOPED_TRACE(fx->dry_run ? "dry run" : "real run");
    // Just as the copy of same-as-old would make it.
    th::write_file(da, "old a\n", 0640);
    th::RunResult r = th::run_in_child([&] {
      hash_init();
      dest_info_init(&x);
      bool first = put_file(a.c_str(), da.c_str(), -1, 0, &rs, &x, fx);
      bool second = put_file(same.c_str(), da.c_str(), -1, 0, &rs, &x, fx);
      return (first ? 0 : 1) + (second ? 0 : 2);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "plaze: will not overwrite just-created '" + da + "' with '" + same + "'\n");
  }
}

}  // namespace
