#pragma once
// Backup methods and backup file names ("f~", "f.~3~").
#include <stddef.h>
#include <stdint.h>

enum backup_type : int {
  no_backups = 0,                 // never make backups
  simple_backups = 1,             // always append simple_backup_suffix
  numbered_existing_backups = 2,  // numbered if numbered backups exist, else simple
  numbered_backups = 3            // always numbered
};

// What the directory scan of numbered_backup found.
enum numbered_backup_result {
  BACKUP_IS_SAME_LENGTH = 0,   // numbered backups exist; the new name is no longer than the longest
  BACKUP_IS_LONGER = 1,        // numbered backups exist; the new number has one more digit
  BACKUP_IS_NEW = 2,           // no numbered backup (or no such directory)
  BACKUP_CANNOT_LIST = 3,      // the directory could not be read (errno says why)
  BACKUP_NUMBER_TOO_LARGE = 4  // the highest number has no successor (errno EOVERFLOW)
};

// How backup_file_name made its name.
enum backup_name_kind {
  BACKUP_NAME_SIMPLE,    // the file's name and the simple suffix
  BACKUP_NAME_NUMBERED,  // the file's name and ".~N~"
  BACKUP_NAME_CUT        // cut to fit the directory's name limit, ending in '~'
};

// Suffix of simple backups; "~" until the front end replaces it.
extern const char *simple_backup_suffix;

// The control words and their methods, parallel; backup_args is NULL-terminated.
extern const char *const backup_args[];
extern const enum backup_type backup_types[];

// The method named by VERSION; when VERSION is NULL or empty, the one named by
// $VERSION_CONTROL. An invalid or ambiguous word is reported and ends the program (status 1).
enum backup_type xget_version(const char *context, const char *version);

// The method named by VERSION; numbered_existing_backups when VERSION is NULL or empty.
// An invalid or ambiguous word is reported (naming CONTEXT) and ends the program.
enum backup_type get_version(const char *context, const char *version);

// NAME (LEN bytes) as a numbered backup name "BASE.~N~", N decimal digits that
// do not begin with 0: true with the length of BASE and where N's digits are
// (*DIGITS, *NDIGITS); false for any other name.
bool parse_numbered_backup(const char *name, size_t len, size_t *baselen, const char **digits,
                           size_t *ndigits);

// The largest backup number; a number above it is never made.
#define BACKUP_NUMBER_MAX UINTMAX_MAX

// Write the number one above the NDIGITS decimal digits at DIGITS (as
// parse_numbered_backup found them), with a null byte, into OUT (room for
// NDIGITS + 2 bytes): its number of digits.  0 with errno EOVERFLOW when that
// number would be above BACKUP_NUMBER_MAX: numbers never wrap.
size_t next_backup_number(const char *digits, size_t ndigits, char *out);

// A new heap string, freed by the caller: the backup name of FILE for BACKUP_TYPE
// (anything but no_backups), shortened to the directory's name-length limit.
// NULL with errno when the numbered or existing method needs FILE's directory
// and it cannot be read (EACCES, EMFILE, ENOMEM...); a missing directory holds
// no backups. A directory is read once per run: the names the run (or anyone)
// adds or removes there afterwards are followed as they happen.
// NULL with errno EOVERFLOW when the highest numbered backup has no successor.
char *find_backup_file_name(const char *file, enum backup_type backup_type);

// find_backup_file_name with SUFFIX as the simple suffix; *KIND, when KIND is
// not null, says how the name was made.
char *backup_file_name(const char *file, enum backup_type backup_type, const char *suffix,
                       enum backup_name_kind *kind);

// Reports why no backup name could be chosen for FILE: ERRNUM as
// find_backup_file_name left it.
void backup_name_error(const char *file, int errnum);

// Reports that no backup name could be chosen for FILE because its directory
// could not be read (ERRNUM, as find_backup_file_name left it).
void backup_dir_unreadable(const char *file, int errnum);

// Internals, exposed for tests.
// *BUFFER (BUFFER_SIZE bytes, at least FILELEN + 5) holds a file name of FILELEN bytes; on return
// it holds that name followed by ".~N~", N one above the highest existing numbered backup (or 1).
// *BUFFER may move. BACKUP_CANNOT_LIST with errno when the directory cannot be read.
enum numbered_backup_result numbered_backup(char **buffer, size_t buffer_size, size_t filelen);
// If FILE's last component exceeds its directory's name limit, cut it and end it with E.
void check_extension(char *file, size_t filelen, char e);

// Test seam: the name-limit query used by check_extension; pathconf unless a test replaces it.
extern long (*backup_pathconf)(const char *name, int what);
// Test seam: opens the watch that keeps directory listings current (-1 with
// errno when there is none: every name then reads its directory afresh).
extern int (*backup_watch_open)(void);
// Test seam: forgets every listing and closes the watch, as at start.
void backup_listings_reset(void);
