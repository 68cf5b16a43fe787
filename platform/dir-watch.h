#pragma once
// Changes to the names in directories, as the kernel reports them (inotify),
// in one thin layer: a set of watches, one per directory, read without waiting.

enum dir_change {
  DIR_NAME_ADDED,    // a name appeared (created, linked or moved in)
  DIR_NAME_REMOVED,  // a name went away (removed or moved out)
  DIR_WATCH_ENDED,   // the directory itself is gone; its watch number is free again
  DIR_CHANGES_LOST   // the kernel dropped changes: every directory may have changed
};

// A new, empty set of watches: a descriptor above 2, closed on exec; -1 with
// errno when the kernel offers none.
int dir_watch_open(void);

// Starts watching the directory open as DIR_FD in SET: the watch number
// (the same for the same directory), or -1 with errno.
int dir_watch_add(int set, int dir_fd);

// Stops watch WATCH of SET; a watch that has already ended is ignored.
void dir_watch_remove(int set, int watch);

// Every change since the last call, in order, without waiting: CHANGED(DATA,
// WATCH, WHAT, NAME), NAME being the entry's name for the first two kinds and
// "" otherwise (WATCH is -1 for DIR_CHANGES_LOST). True when all were read;
// false with errno when SET cannot be read.
bool dir_watch_changes(int set,
                       void (*changed)(void *data, int watch, enum dir_change what,
                                       const char *name),
                       void *data);
