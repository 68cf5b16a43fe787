#pragma once
// Race tests: an attacker process of uid/gid 65534 that repeats its move as
// fast as it can, woken by inotify where the window is short, while the test
// runs plaze try after try.
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace race {

// The number of tries of one race test: PLAZE_RACE_TRIES when it holds a
// positive number, else DEFAULT_TRIES.
int tries(int default_tries);

// A forked process that drops to uid/gid 65534 (no supplementary groups),
// runs BODY, and is killed, by its process id, when the object goes out of
// scope.  BODY loops until killed; it calls READY once it is set up (its
// inotify watches in place), and the constructor waits for that.
class Attacker {
 public:
  explicit Attacker(const std::function<void(const std::function<void()> &ready)> &body);
  ~Attacker();
  Attacker(const Attacker &) = delete;
  Attacker &operator=(const Attacker &) = delete;
  // Whether the process is running and has called READY.
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// An inotify descriptor watching DIR for the events in MASK; -1 on failure.
int watch_dir(const std::string &dir, uint32_t mask);

// Blocks until FD reports an event in MASK on the entry NAME of the watched
// directory; false when reading FD fails.
bool wait_event(int fd, uint32_t mask, const char *name);

}  // namespace race
