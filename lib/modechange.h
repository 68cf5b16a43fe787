#pragma once
// Compiled permission-mode expressions: octal ("755") or symbolic ("u+x,go=rX").
#include <sys/types.h>

// Kinds of change held in struct mode_change::flag.
enum {
  FLAG_END = 0,    // end of the list; the other fields are not set
  FLAG_PLAIN = 1,  // apply value unchanged
  FLAG_COND_EXEC =
      2,  // as FLAG_PLAIN, plus all execute bits for a directory or an already executable file
  FLAG_COPY_CLASS = 3  // copy one class (u, g or o) of the current mode to the affected classes
};

// One compiled change; a compiled expression is an array ended by flag == FLAG_END.
struct mode_change {
  char op;           // '=', '+' or '-'
  char flag;         // FLAG_*
  mode_t affected;   // bits limited to by the who letters; 0 means "limit by the umask"
  mode_t value;      // bits to set, clear or assign (FLAG_COPY_CLASS: the class to copy from)
  mode_t mentioned;  // bits named explicitly by the expression
};

// Compile MODE_STRING. Returns a heap array the caller frees with free(),
// or NULL when the string is not a valid expression. Exhaustion is fatal.
struct mode_change *mode_compile(const char *mode_string);

// A list that assigns exactly the permission bits of REF_FILE (stat, following links).
// NULL with errno from stat on failure.
struct mode_change *mode_create_from_ref(const char *ref_file);

// A two-element list: "=" NEW_MODE with affected 07777 and MENTIONED, then the end element.
// Never NULL (exhaustion is fatal).
struct mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned);

// Apply CHANGES to OLDMODE (a directory when DIR) under UMASK_VALUE and return the new
// 07777 bits. If PMODE_BITS is not NULL it receives the bits the changes set or cleared.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, const struct mode_change *changes,
                   mode_t *pmode_bits);
