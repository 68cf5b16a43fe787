// Rendering file modes as text.
#include "filemode.h"

namespace {
char perm_letter(mode_t mode, mode_t bit, char letter) {
  return (mode & bit) ? letter : '-';
}

// The execute position, which also shows a special bit: lower case when both are set.
char exec_letter(mode_t mode, mode_t exec_bit, mode_t special_bit, char special) {
  if (mode & special_bit)
    return (mode & exec_bit) ? special : static_cast<char>(special - 'a' + 'A');
  return (mode & exec_bit) ? 'x' : '-';
}
}  // namespace

char ftypelet(mode_t bits) {
  if (S_ISREG(bits)) return '-';
  if (S_ISDIR(bits)) return 'd';
  if (S_ISBLK(bits)) return 'b';
  if (S_ISCHR(bits)) return 'c';
  if (S_ISLNK(bits)) return 'l';
  if (S_ISFIFO(bits)) return 'p';
  if (S_ISSOCK(bits)) return 's';
#ifdef S_IFDOOR
  // Doors exist only on some systems; elsewhere that type value is unknown.
  if ((bits & S_IFMT) == S_IFDOOR) return 'D';
#endif
  return '?';
}

void strmode(mode_t mode, char *str) {
  str[0] = ftypelet(mode);
  str[1] = perm_letter(mode, S_IRUSR, 'r');
  str[2] = perm_letter(mode, S_IWUSR, 'w');
  str[3] = exec_letter(mode, S_IXUSR, S_ISUID, 's');
  str[4] = perm_letter(mode, S_IRGRP, 'r');
  str[5] = perm_letter(mode, S_IWGRP, 'w');
  str[6] = exec_letter(mode, S_IXGRP, S_ISGID, 's');
  str[7] = perm_letter(mode, S_IROTH, 'r');
  str[8] = perm_letter(mode, S_IWOTH, 'w');
  str[9] = exec_letter(mode, S_IXOTH, S_ISVTX, 't');
  str[10] = ' ';
  str[11] = '\0';
}

void filemodestring(const struct stat *statp, char *str) {
  strmode(statp->st_mode, str);
}
