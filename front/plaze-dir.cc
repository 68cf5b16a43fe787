// Directory mode and the creation of leading directories.

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "copy.h"
#include "error.h"
#include "gettext.h"
#include "mkancesdirs.h"
#include "mkdir-p.h"
#include "plaze-dir.h"
#include "plaze-file.h"
#include "settings.h"
#include "prog-fprintf.h"
#include "quotearg.h"
#include "savewd.h"

void announce_mkdir(char const *dir, void *options) {
  struct cp_options const *x = static_cast<struct cp_options const *>(options);
  if (x->verbose) prog_fprintf(stdout, _("creating directory %s"), quote(dir));
}

int make_ancestor(char const *dir, char const *component, void *options) {
  // Leading directories get rwxr-xr-x whatever -m, -o and -g say.
  int result = mkdir(component, S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
  if (result == 0) announce_mkdir(dir, options);
  return result;
}

int process_dir(char *dir, struct savewd *wd, void *options) {
  return (make_dir_parents(dir, wd, make_ancestor, options, dir_mode, announce_mkdir, dir_mode_bits,
                           owner_id, group_id, false)
              ? EXIT_SUCCESS
              : EXIT_FAILURE);
}

bool plaze_file_in_file_parents(char const *from, char *to, struct cp_options *x) {
  bool save_working_directory = !(from[0] == '/' && to[0] == '/');
  int status = EXIT_SUCCESS;
  size_t to_len = strlen(to);

  struct savewd wd;
  savewd_init(&wd);
  if (!save_working_directory) savewd_finish(&wd);

  if (mkancesdirs(to, &wd, make_ancestor, x) == -1) {
    // The walk leaves TO cut after the component that failed; put the
    // slash back first, so the message names the whole destination the
    // user asked for, and the caller gets its name back intact.
    int walk_errno = errno;
    size_t cut = strlen(to);
    if (cut < to_len) to[cut] = '/';
    error(0, walk_errno, _("cannot create directory %s"), to);
    status = EXIT_FAILURE;
  }

  if (save_working_directory) {
    int restore_result = savewd_restore(&wd, status);
    int restore_errno = errno;
    savewd_finish(&wd);
    if (EXIT_SUCCESS < restore_result) return false;
    if (restore_result < 0 && status == EXIT_SUCCESS) {
      error(0, restore_errno, _("cannot create directory %s"), to);
      return false;
    }
  }

  return status == EXIT_SUCCESS && plaze_file_in_file(from, to, x);
}
