#pragma once
// Race tests: an attacker process of uid/gid 65534 that makes its move the
// moment inotify reports the event it waits for, while the test runs plaze
// try after try.
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "harness.h"

namespace race {

// The attacker's user and group.
constexpr uid_t attacker_id = 65534;

// A symbolic link AT to TARGET, owned by OWNER (user and group).
testing::AssertionResult owned_link(const std::string &target, const std::string &at,
                                    uid_t owner = attacker_id);

// Gives the directory DIR to the attacker (user and group).
testing::AssertionResult give_to_attacker(const std::string &dir);

// O, with a time limit of SECONDS: each try ends, whatever the attacker does.
th::RunOptions bounded(int seconds, th::RunOptions o = {});

// The number of tries of one race test: PLAZE_RACE_TRIES when it holds a
// positive number, else DEFAULT_TRIES.
int tries(int default_tries);

// A forked process that drops to uid/gid 65534 (no supplementary groups) and
// watches the directory DIR for events in MASK on its entry NAME (a NAME
// ending in '*' stands for every entry that begins with the text before it).  Once
// armed, it runs MOVE at the first such event, and again at the next ones
// until MOVE returns true (the move was made); then it waits to be armed
// again.  Events from before the arming are dropped, so that each try sees
// the attacker act on that try alone.  The process is killed, by its process
// id, when the object goes out of scope.
class Attacker {
 public:
  Attacker(const std::string &dir, uint32_t mask, const std::string &name,
           const std::function<bool()> &move);
  ~Attacker();
  Attacker(const Attacker &) = delete;
  Attacker &operator=(const Attacker &) = delete;
  // Whether the process is running and watching.
  bool started() const { return started_; }
  // Arms the attacker and waits until it listens; false when it does not.
  bool arm();
  // Waits up to TIMEOUT_MS for the move of the current arming; false when
  // none came (then the attacker is disarmed by the next arm's drop).
  bool wait_done(int timeout_ms = 2000);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
  bool started_ = false;
};

}  // namespace race
