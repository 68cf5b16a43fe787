#pragma once
// Matching a user's word against a table of accepted words, abbreviations
// included; words with equal values (synonyms) never make a prefix ambiguous.
#include <stddef.h>

// Failure action of __xargmatch_internal; initially one that prints the usage
// hint and exits with status 1.
extern void (*argmatch_die)(void);

// Index in the null-terminated arglist of the word that arg names (exactly or
// by an unambiguous prefix); -1 when none matches, -2 when arg is ambiguous.
// vallist (may be null) holds one valsize-byte value per word.
ptrdiff_t argmatch(const char *arg, const char *const *arglist, const char *vallist,
                   size_t valsize);

// Reports an argmatch result of -1 (invalid) or -2 (ambiguous) for value given as context.
void argmatch_invalid(const char *context, const char *value, ptrdiff_t problem);

// Lists the valid words on standard error, synonyms on one line.
void argmatch_valid(const char *const *arglist, const char *vallist, size_t valsize);

// argmatch; on failure reports, lists the valid words and calls exit_fn.
// Returns the index, or -1 should exit_fn return.
ptrdiff_t __xargmatch_internal(const char *context, const char *arg, const char *const *arglist,
                               const char *vallist, size_t valsize, void (*exit_fn)(void));

// The first word of arglist whose value equals the valsize bytes at value, or null.
const char *argmatch_to_argument(const void *value, const char *const *arglist, const char *vallist,
                                 size_t valsize);
