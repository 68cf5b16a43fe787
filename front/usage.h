// The help text and its pieces, and the hint to try --help.
#pragma once

// Print the help (STATUS 0, standard output) or the hint to try --help
// (standard error), then exit with STATUS. Never returns.
[[noreturn]] void usage(int status);

// Pieces of the help text.
void emit_try_help(void);
void emit_mandatory_arg_note(void);
void emit_ancillary_info(void);
