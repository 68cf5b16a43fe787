#include "outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> heard;

void sink_a(const struct outcome *o, void *arg) {
  heard.push_back(std::string(static_cast<const char *>(arg)) + ":" + o->dest);
}

// Every listener hears every record, in the order the listeners were added.
TEST(Outcome, ListenersHearEachRecordInOrder) {
  EXPECT_FALSE(outcome_has_sinks());
  outcome o;
  o.dest = "d1";
  outcome_tell(&o);  // nobody listens yet
  EXPECT_TRUE(heard.empty());
  outcome_add_sink(sink_a, const_cast<char *>("first"));
  outcome_add_sink(sink_a, const_cast<char *>("second"));
  EXPECT_TRUE(outcome_has_sinks());
  outcome_tell(&o);
  o.dest = "d2";
  outcome_tell(&o);
  std::vector<std::string> expected = {"first:d1", "second:d1", "first:d2", "second:d2"};
  EXPECT_EQ(heard, expected);
}

}  // namespace
