/*
 * Supplies option records for calling the copy engine directly, and wraps one call of copy() so
 * that its result, its flag and its captured output come back together. archive_options extends
 * plain_options and move_options extends archive_options, so a change to the plain record reaches
 * all three; live_options stands apart.
 */
#include "engine_support.h"

#include "harness.h"
#include "command-line.h"
#include "stage.h"

namespace engine_test {

struct cp_options plain_options() {
  struct cp_options x;
  cp_options_default(&x);
  x.dereference = DEREF_ALWAYS;
  x.interactive = I_UNSPECIFIED;
  x.sparse_mode = SPARSE_AUTO;
  x.reflink_mode = REFLINK_NEVER;
  x.data_copy_required = true;
  return x;
}

struct cp_options live_options() {
  struct cp_options x;
  cp_option_init(&x);
  return x;
}

struct cp_options archive_options() {
  struct cp_options x = plain_options();
  x.dereference = DEREF_NEVER;
  x.recursive = true;
  x.preserve_links = true;
  x.preserve_mode = true;
  x.preserve_ownership = true;
  x.preserve_timestamps = true;
  return x;
}

struct cp_options move_options() {
  struct cp_options x = archive_options();
  x.move_mode = true;
  return x;
}

CopyRun run_copy(const std::string &src, const std::string &dst, const struct cp_options &x,
                 bool nonexistent_dst) {
  CopyRun r;
  th::Capture cap;
  r.copy_into_self = true;  // must be overwritten by copy()
  r.ok = copy(src.c_str(), dst.c_str(), nonexistent_dst, &x, &r.copy_into_self, nullptr);
  // As the run's end would: the private staging directories go.
  stage_finish();
  // Ends the capture after stage_finish(), so that anything printed there is captured too.
  cap.finish();
  r.out = cap.out;
  r.err = cap.err;
  return r;
}

}  // namespace engine_test
