// Compiling and applying permission-mode expressions.
#include "modechange.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "xmalloc.h"

namespace {
constexpr mode_t kSetIds = S_ISUID | S_ISGID;  // 06000
constexpr mode_t kAllPerms = 07777;
constexpr mode_t kAllRead = S_IRUSR | S_IRGRP | S_IROTH;   // 0444
constexpr mode_t kAllWrite = S_IWUSR | S_IWGRP | S_IWOTH;  // 0222
constexpr mode_t kAllExec = S_IXUSR | S_IXGRP | S_IXOTH;   // 0111

bool is_octal_digit(char c) {
  return '0' <= c && c <= '7';
}

bool is_op(char c) {
  return c == '=' || c == '+' || c == '-';
}

// Read octal digits at *P into *VALUE, stopping at the first non-digit.
// False (and *P left anywhere) as soon as the value exceeds 07777.
bool read_octal(const char **p, mode_t *value, size_t *ndigits) {
  mode_t v = 0;
  size_t n = 0;
  const char *s = *p;
  for (; is_octal_digit(*s); s++, n++) {
    v = v * 8 + (*s - '0');
    // Checking after each digit keeps v at or below 077777 before it is refused, so a digit string
    // of any length cannot overflow.
    if (v > kAllPerms) return false;
  }
  *p = s;
  *value = v;
  *ndigits = n;
  return true;
}

struct mode_change *compile_numeric(const char *mode_string) {
  const char *p = mode_string;
  mode_t value;
  size_t ndigits;
  // The digits must fill the whole string: "755" compiles, "755x" gives null.
  if (!read_octal(&p, &value, &ndigits) || *p != '\0') return nullptr;
  // With fewer than five digits the number cannot speak for the set-ID bits of a
  // directory, so only the ones it sets count as mentioned; "00755" mentions everything.
  mode_t mentioned = ndigits < 5 ? (value & kSetIds) | (kAllPerms & ~kSetIds) : kAllPerms;
  return make_node_op_equals(value, mentioned);
}

struct mode_change *compile_symbolic(const char *mode_string) {
  // One element for each operator plus the end marker: "u=rw,g+x" has two operators and needs
  // three elements.
  size_t needed = 1;
  for (const char *s = mode_string; *s; s++) needed += is_op(*s);
  struct mode_change *changes =
      static_cast<struct mode_change *>(xnmalloc(needed, sizeof *changes));
  size_t used = 0;
  const char *p = mode_string;

  for (;;) {
    mode_t affected = 0;
    // Inside the switch, continue moves on to the next class letter, while an operator breaks out
    // of both switch and loop with p still on it. No class letters leaves affected at 0, which
    // mode_adjust takes as a cue to apply the umask.
    for (;; p++) {
      switch (*p) {
        case 'u':
          affected |= S_ISUID | S_IRWXU;
          continue;
        case 'g':
          affected |= S_ISGID | S_IRWXG;
          continue;
        case 'o':
          affected |= S_ISVTX | S_IRWXO;
          continue;
        case 'a':
          affected |= kAllPerms;
          continue;
        case '=':
        case '+':
        case '-':
          break;
        default:
          goto invalid;
      }
      break;
    }

    // Operators in a row share the classes before them, so "u+r-w" yields two elements, both for
    // u.
    do {
      char op = *p++;
      mode_t value = 0;
      mode_t mentioned = 0;
      char flag = FLAG_COPY_CLASS;
      switch (*p) {
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
          size_t ndigits;
          // An octal value must stand without class letters and end its clause: "+644" is
          // accepted, "u+644" and "+644-1" are not.
          if (!read_octal(&p, &value, &ndigits) || affected != 0 || (*p != '\0' && *p != ','))
            goto invalid;
          affected = mentioned = kAllPerms;
          flag = FLAG_PLAIN;
          break;
        }
        case 'u':
          value = S_IRWXU;
          p++;
          break;
        case 'g':
          value = S_IRWXG;
          p++;
          break;
        case 'o':
          value = S_IRWXO;
          p++;
          break;
        default:
          // Permission letters may be absent: "u=" compiles with value 0 and clears the user's
          // permissions.
          flag = FLAG_PLAIN;
          for (;; p++) {
            switch (*p) {
              case 'r':
                value |= kAllRead;
                continue;
              case 'w':
                value |= kAllWrite;
                continue;
              case 'x':
                value |= kAllExec;
                continue;
              case 's':
                value |= kSetIds;
                continue;
              case 't':
                value |= S_ISVTX;
                continue;
              case 'X':
                flag = FLAG_COND_EXEC;
                continue;
              default:
                break;
            }
            break;
          }
          break;
      }

      struct mode_change *c = &changes[used++];
      c->op = op;
      c->flag = flag;
      c->affected = affected;
      c->value = value;
      // For "u=rws", affected is 04700 and value 06666, so 04600 is mentioned. The octal form has
      // already set mentioned to all bits, which lets "=755" clear a directory's set-ID bits.
      c->mentioned = mentioned ? mentioned : affected ? affected & value : value;
    } while (is_op(*p));

    if (*p != ',') break;
    p++;
  }

  // Leftover text such as the q in "u+q" makes the whole expression invalid.
  if (*p == '\0') {
    changes[used].flag = FLAG_END;
    return changes;
  }

invalid:
  free(changes);
  return nullptr;
}
}  // namespace

// Returns a heap array of one change and its end marker, the same shape that compile_symbolic
// builds.
struct mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned) {
  struct mode_change *p = static_cast<struct mode_change *>(xnmalloc(2, sizeof *p));
  p[0].op = '=';
  p[0].flag = FLAG_PLAIN;
  p[0].affected = kAllPerms;
  p[0].value = new_mode;
  p[0].mentioned = mentioned;
  p[1].flag = FLAG_END;
  return p;
}

// An empty string goes to compile_symbolic, which refuses it with null.
struct mode_change *mode_compile(const char *mode_string) {
  if (is_octal_digit(*mode_string)) return compile_numeric(mode_string);
  return compile_symbolic(mode_string);
}

struct mode_change *mode_create_from_ref(const char *ref_file) {
  struct stat st;
  if (stat(ref_file, &st) != 0) return nullptr;
  // The mask drops the file type bits. Mentioning all permission bits makes a directory take the
  // reference's set-ID bits exactly, even when they are clear.
  return make_node_op_equals(st.st_mode & kAllPerms, kAllPerms);
}

// Applies the changes in order, each working on the result of those before it. The result carries
// no file type bits; pmode_bits, if not null, receives the bits the changes acted on, including
// those that already had the wanted value.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value, const struct mode_change *changes,
                   mode_t *pmode_bits) {
  mode_t newmode = oldmode & kAllPerms;
  mode_t mode_bits = 0;

  for (; changes->flag != FLAG_END; changes++) {
    mode_t affected = changes->affected;
    // A directory keeps set-ID bits the expression did not name: they are
    // inherited by new entries, and dropping them silently surprises users.
    mode_t omit_change = (dir ? kSetIds : 0) & ~changes->mentioned;
    mode_t value = changes->value;

    switch (changes->flag) {
      case FLAG_COPY_CLASS:
        // For "g=u" on 0640, the user's 0600 widens to 0666, which the mask below cuts to 0060,
        // giving 0660.
        value &= newmode;
        value |= ((value & kAllRead ? kAllRead : 0) | (value & kAllWrite ? kAllWrite : 0) |
                  (value & kAllExec ? kAllExec : 0));
        break;
      case FLAG_COND_EXEC:
        // The test sees the mode as changed so far: "a+X" turns a file's 0744 into 0755 but leaves
        // 0644 alone.
        if ((newmode & kAllExec) || dir) value |= kAllExec;
        break;
      default:
        break;
    }

    // Without class letters the umask limits the change: "+w" under umask 022 adds just 0200.
    value &= (affected ? affected : ~umask_value) & ~omit_change;

    switch (changes->op) {
      case '=': {
        // For "u=rw" on a directory with mode 02755, omit_change is 06000, so 02055 is preserved
        // and the result is 02655.
        mode_t preserved = (affected ? ~affected : 0) | omit_change;
        mode_bits |= kAllPerms & ~preserved;
        newmode = (newmode & preserved) | value;
        break;
      }
      case '+':
        mode_bits |= value;
        newmode |= value;
        break;
      case '-':
        mode_bits |= value;
        newmode &= ~value;
        break;
    }
  }

  if (pmode_bits) *pmode_bits = mode_bits;
  return newmode;
}
