#pragma once
// Whether two names denote one directory entry.

// True when source and dest name the same entry of the same directory (the
// directories are compared by inode; long components are compared up to the
// directory's name-length limit). Ends the program with status 1 when a
// directory that must be examined cannot be.
bool same_name(const char *source, const char *dest);
