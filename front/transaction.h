// Several operands, all or none (--transaction).
//
// Every operand is decided and staged first: its new file complete (contents,
// strip, owner, group, mode, times) under a private name in a private
// directory beside its destination, ".plaze-transaction.d", and closed.  A
// failure before the switch removes everything staged and every directory
// the run made.  Then every name is switched, each old file kept under its
// private name until the end; a failure or a signal during the switch puts
// back every name already switched.  After the run, or after recovery, every
// destination is its old file or every one is its new file; while the names
// switch, a reader may see some of each.
//
// Calling sequence: transaction_begin, then each operand through the usual
// per-file path, which hands it to transaction_put (and calls
// transaction_plan_dirs before making directories); then transaction_end.
//
// The journal (JOURNAL, or ".plaze-transaction" in the directory of the
// first destination) names every private directory, every directory the run
// makes, and every destination with its staged and its kept file; it is
// flushed before the first switch, marked at the commit and at the end, and
// removed last.  A run killed on the way is repaired by transaction_recover.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct cp_options;
struct effects;
struct run_settings;

// Begin a transaction whose destinations are DESTS (the directories to make,
// for directory mode, with DIRS), journalled at JOURNAL (null: the default
// place).  False after a diagnostic, with nothing changed: a destination is a
// directory or a symbolic link, the journal cannot be made or would not
// survive a reboot, or an unfinished or running transaction holds it.
bool transaction_begin(const char *journal, const std::vector<std::string> &dests, bool dirs);

// Whether a transaction is running: the per-file path then stages only.
bool transaction_running(void);

// One operand of the running transaction: FROM decided and staged for TO
// (TO's directory open on DIR_FD with TO's last component at LAST, or
// DIR_FD -1), to be switched with the others at the end and told then.
// False after the operand's diagnostic, with nothing of it left.
bool transaction_put(const char *from, const char *to, int dir_fd, size_t last,
                     const struct run_settings *rs, const struct cp_options *x,
                     const struct effects *fx);

// Before a walk that may make the directories of NAME's first LEN bytes:
// the missing ones are noted, to be removed if the transaction fails.
void transaction_plan_dirs(const char *name, size_t len);

// End the transaction: with OK (every operand staged), switch every name and
// commit; otherwise, or when the switch fails, roll everything back.
// EXIT_SUCCESS when committed, else EXIT_FAILURE after a diagnostic.
int transaction_end(bool ok);

// For the dry run: whether a transaction over DESTS with JOURNAL could
// begin; false after the real run's diagnostic.  Nothing is changed.
bool transaction_could_begin(const char *journal, const std::vector<std::string> &dests, bool dirs);

// The journal a transaction over DESTS would use, given JOURNAL (or null).
std::string transaction_journal_place(const char *journal, const std::vector<std::string> &dests,
                                      bool dirs);

// The journal of the running transaction, as messages name it.
const char *transaction_journal(void);

// Repair the transaction of JOURNAL after a crash: complete it when it was
// committed, else roll it back; with ROLLBACK, roll back a committed one that
// has not ended.  Safe to interrupt and repeat.  With VERBOSE, say what was
// done.  EXIT_SUCCESS, or EXIT_FAILURE after a diagnostic.
int transaction_recover(const char *journal, bool rollback, bool verbose);
