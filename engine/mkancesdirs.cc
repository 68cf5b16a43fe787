// Creating the ancestors of a file name by walking down one component at a
// time, so that no system call ever sees more than one component of a long
// name.

#include "mkancesdirs.h"

#include <errno.h>
#include <string.h>

#include "savewd.h"

ptrdiff_t mkancesdirs(char *file, struct savewd *wd,
                      int (*make_dir)(char const *, char const *, void *), void *make_dir_arg) {
  // A leading run of slashes belongs to the first component, which then
  // names an absolute directory.
  char *component = file;
  char *p = file + strspn(file, "/");
  bool made_dir = false;

  for (;;) {
    p += strcspn(p, "/");
    if (*p == '\0') break;
    char *sep = p;
    p += strspn(p, "/");
    if (*p == '\0') break;  // only trailing slashes follow: COMPONENT is the last one

    size_t len = sep - component;
    bool is_dot = len == 1 && component[0] == '.';
    bool is_dotdot = len == 2 && component[0] == '.' && component[1] == '.';

    if (!is_dot) {
      int options = 0;
      int make_dir_errno = 0;

      *sep = '\0';
      if (is_dotdot)
        made_dir = false;
      else
        switch (make_dir(file, component, make_dir_arg)) {
          case -1:
            make_dir_errno = errno;
            break;
          case 0:
            options |= CHDIR_OPT_MUST_READ;
            made_dir = true;
            break;
          default:
            made_dir = true;
            break;
        }

      // A directory made here is known not to be a symbolic link.
      if (made_dir) options |= CHDIR_OPT_NO_FOLLOW;

      int chdir_result = savewd_chdir(wd, component, options, nullptr);

      // On failure keep FILE cut after COMPONENT, so that the caller's
      // message names the directory that could not be made.
      if (chdir_result != -1) *sep = '/';

      if (chdir_result != 0) {
        if (make_dir_errno != 0 && errno == ENOENT) errno = make_dir_errno;
        return chdir_result;
      }
    }

    component = p;
  }

  return component - file;
}
