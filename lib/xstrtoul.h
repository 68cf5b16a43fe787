#pragma once
// Checked parsing of unsigned numbers.

enum strtol_error {
  LONGINT_OK = 0,
  LONGINT_OVERFLOW = 1,
  LONGINT_INVALID_SUFFIX_CHAR = 2,
  LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW = 3,
  LONGINT_INVALID = 4
};
typedef enum strtol_error strtol_error;

// Parse S as an unsigned number in STRTOL_BASE (0..36; 0 follows the C prefix rules).
// A leading minus sign or no digits: LONGINT_INVALID. Out of range: LONGINT_OVERFLOW with
// *VAL = ULONG_MAX. With VALID_SUFFIXES NULL, text after the number is not examined;
// otherwise any such text gives LONGINT_INVALID_SUFFIX_CHAR (or ..._WITH_OVERFLOW).
// If PTR is not NULL it receives the end of the number. *VAL is set unless LONGINT_INVALID.
strtol_error xstrtoul(const char *s, char **ptr, int strtol_base, unsigned long *val,
                      const char *valid_suffixes);
