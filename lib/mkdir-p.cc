// Creating a directory and its missing ancestors with an exact mode, owner
// and group.

#include "mkdir-p.h"

#include <errno.h>
#include <sys/stat.h>

#include "dirchownmod.h"
#include "error.h"
#include "gettext.h"
#include "mkancesdirs.h"
#include "quotearg.h"
#include "savewd.h"

bool make_dir_parents(char *dir, struct savewd *wd,
                      int (*make_ancestor)(char const *, char const *, void *), void *options,
                      mode_t mode, void (*announce)(char const *, void *), mode_t mode_bits,
                      uid_t owner, gid_t group, bool preserve_existing) {
  // Once the starting directory is lost, relative names mean nothing.
  int mkdir_errno = dir[0] == '/' ? 0 : savewd_errno(wd);

  if (mkdir_errno == 0) {
    ptrdiff_t prefix_len = 0;
    int savewd_chdir_options = CHDIR_OPT_SKIP_IF_OPENED;

    if (make_ancestor) {
      prefix_len = mkancesdirs(dir, wd, make_ancestor, options);
      if (prefix_len < 0) {
        if (prefix_len < -1) return true;  // a child does the work
        mkdir_errno = errno;
      }
    }

    if (0 <= prefix_len) {
      bool keep_owner = owner == (uid_t)-1 && group == (gid_t)-1;
      bool keep_special_mode_bits = ((mode_bits & (S_ISUID | S_ISGID)) | (mode & S_ISVTX)) == 0;

      // Nobody else may use the directory before it has its final owner
      // and mode: in the window before the chown or the setting of the
      // special bits, group and others would otherwise get in with
      // permissions meant for the final state.
      mode_t mkdir_mode = mode;
      if (!keep_owner)
        mkdir_mode &= ~(S_IRWXG | S_IRWXO);
      else if (!keep_special_mode_bits)
        mkdir_mode &= ~(S_IWGRP | S_IWOTH);

      char *subdir = dir + prefix_len;

      if (mkdir(subdir, mkdir_mode) == 0) {
        if (announce) announce(dir, options);
        bool umask_ok = (mode & mode_bits & 0777) == 0;
        preserve_existing = keep_owner && keep_special_mode_bits && umask_ok;
        savewd_chdir_options |= CHDIR_OPT_NO_FOLLOW;
        if (mode & S_IRUSR) savewd_chdir_options |= CHDIR_OPT_MUST_READ;
      } else {
        mkdir_errno = errno;
        mkdir_mode = (mode_t)-1;
      }

      if (preserve_existing) {
        if (mkdir_errno == 0) return true;
        if (mkdir_errno != ENOENT && make_ancestor) {
          struct stat st;
          if (stat(subdir, &st) == 0 && S_ISDIR(st.st_mode)) return true;
        }
      } else {
        int open_result[2];
        int chdir_result = savewd_chdir(wd, subdir, savewd_chdir_options, open_result);
        if (chdir_result < -1) return true;

        char const *name = chdir_result == 0 ? "." : subdir;
        if (dirchownmod(open_result[0], name, mkdir_mode, owner, group, mode, mode_bits) == 0)
          return true;

        // A directory that could not be made and is not there either (the
        // move into it found nothing) is reported with the creation's own
        // error, not with the missing directory's.
        if (mkdir_errno == 0 ||
            (mkdir_errno != ENOENT && make_ancestor && errno != ENOTDIR && errno != ENOENT)) {
          error(0, errno,
                keep_owner ? _("cannot change permissions of %s")
                           : _("cannot change owner and permissions of %s"),
                quote(dir));
          return false;
        }
      }
    }
  }

  error(0, mkdir_errno, _("cannot create directory %s"), quote(dir));
  return false;
}
