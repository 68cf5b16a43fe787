// Reading a whole directory's names at once, so that no directory stream
// stays open while the entries are processed.
#pragma once

// The names of the entries of DIR other than "." and "..", in the order
// the system returns them, each ended by a NUL, the block ended by an
// empty name; the caller frees it. Null with errno when DIR cannot be
// opened, read or closed.
char *savedir(const char *dir);

// Whether the directory entry NAME is "." or "..".  Async-signal-safe.
bool dot_or_dotdot_entry(const char *name);
