// The listeners of finished work, and the helpers that fill a record.
#include "outcome.h"

#include <string.h>
#include <sys/stat.h>

#include "error.h"
#include "xmalloc.h"

namespace {

struct listener {
  outcome_sink sink;
  void *arg;
};

// Few listeners ever exist (the -v printer, a report); the list only grows.
listener *listeners = nullptr;
size_t n_listeners = 0;

}  // namespace

void outcome_add_sink(outcome_sink sink, void *arg) {
  listeners = static_cast<listener *>(xrealloc(listeners, (n_listeners + 1) * sizeof *listeners));
  listeners[n_listeners++] = {sink, arg};
}

void outcome_tell(const struct outcome *o) {
  for (size_t i = 0; i < n_listeners; i++) listeners[i].sink(o, listeners[i].arg);
}

bool outcome_has_sinks(void) {
  return n_listeners != 0;
}

void outcome_fail_from_last_error(struct outcome *o) {
  o->result = OUTCOME_FAILED;
  o->error = error_last_message(&o->error_errno);
}

struct outcome_state outcome_state_of(const struct stat *st) {
  struct outcome_state s;
  s.present = true;
  s.mode = st->st_mode;
  s.uid = st->st_uid;
  s.gid = st->st_gid;
  s.size = st->st_size;
  s.dev = st->st_dev;
  s.ino = st->st_ino;
  return s;
}
