#include "savedir.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "xmalloc.h"

bool dot_or_dotdot_entry(const char *name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

char *savedir(const char *dir) {
  DIR *dirp = opendir(dir);
  if (!dirp) return nullptr;

  size_t allocated = 512;
  size_t used = 0;
  char *name_space = static_cast<char *>(xmalloc(allocated));

  int read_errno;
  for (;;) {
    // readdir tells the end of the directory from an error only by errno.
    errno = 0;
    struct dirent *dp = readdir(dirp);
    if (!dp) {
      read_errno = errno;
      break;
    }
    const char *entry = dp->d_name;
    if (dot_or_dotdot_entry(entry)) continue;
    size_t entry_size = strlen(entry) + 1;
    // Keep room for the empty name that ends the block.
    while (allocated - used <= entry_size)
      name_space = static_cast<char *>(x2realloc(name_space, &allocated));
    memcpy(name_space + used, entry, entry_size);
    used += entry_size;
  }

  if (closedir(dirp) != 0 && read_errno == 0) read_errno = errno;
  if (read_errno != 0) {
    free(name_space);
    errno = read_errno;
    return nullptr;
  }
  name_space[used] = '\0';
  return name_space;
}
