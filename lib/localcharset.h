#pragma once
// The name of the current locale's character encoding.

// The encoding of the LC_CTYPE locale, canonicalised through the
// charset.alias table; "ASCII" when the system gives no name.  The result
// is static storage, valid until the locale changes.  Never null.
char const *locale_charset(void);

// The alias table, read on first use from "charset.alias" in $CHARSETALIASDIR
// (or the build's default directory) and kept for the life of the process:
// NUL-terminated alias and canonical names in turn, ended by an empty
// string.  Empty when the file is missing or unreadable.  Never null.
char const *get_charset_aliases(void);

// Reads an alias table from the file DIR/charset.alias into a new heap
// buffer in the format above (the caller frees it); null when the file
// cannot be opened or read, or memory runs out.
char *read_charset_aliases(char const *dir);
