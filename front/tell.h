// Telling what was done: the -v lines and the dry run's lines, printed from
// outcome records, and the hand-over to every listener.
#pragma once

#include "outcome.h"

struct run_settings;

// Print O's line under -v (or its "would ..." lines in a dry run); nothing
// for a failure, whose message is already out.  Then hand O to the listeners.
void tell_outcome(const struct outcome *o, const struct run_settings *rs);

// The -v line or the dry run's lines for O alone.
void print_outcome(const struct outcome *o, const struct run_settings *rs);
