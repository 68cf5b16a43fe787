#pragma once
// Exit status for the fatal checks of the support library (at-exit stream
// checks, memory exhaustion). Starts at 1.
extern volatile int exit_failure;
