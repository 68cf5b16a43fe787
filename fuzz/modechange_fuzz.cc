// mode_compile + mode_adjust + strmode against a small model of the
// expression language written from its definition: every expression must be
// accepted or refused alike, and give the same mode and the same set of
// touched bits for files and directories under any umask.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filemode.h"
#include "fuzz_check.h"
#include "modechange.h"

namespace {

// One operation of an expression. An affected of 0 means that no class was named, which makes
// model_adjust apply the umask; mentioned holds the bits named outright, which decides whether a
// directory's 06000 bits may change.
struct Change {
  char op;
  int flag;  // 1 plain, 2 conditional execute, 3 copy class
  mode_t affected, value, mentioned;
};

bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

// The model's compiler: false when the expression is invalid.
bool model_compile(const std::string &s, std::vector<Change> &out) {
  size_t i = 0;
  if (!s.empty() && is_octal(s[0])) {
    mode_t v = 0;
    size_t digits = 0;
    for (; i < s.size(); i++, digits++) {
      if (!is_octal(s[i])) return false;
      v = v * 8 + (s[i] - '0');
      // Testing after each digit also keeps v far from overflow, however many digits follow.
      if (v > 07777) return false;
    }
    // Leading zeros count as digits: "0755" leaves 06000 unmentioned, so a directory keeps those
    // bits, while "00755" mentions them and clears them.
    mode_t mentioned = digits < 5 ? (v & 06000) | 01777 : 07777;
    out.push_back({'=', 1, 07777, v, mentioned});
    return true;
  }
  for (;;) {
    mode_t affected = 0;
    for (;; i++) {
      // Each clause needs an operator, so an empty expression and a trailing comma are both
      // refused here.
      if (i >= s.size()) return false;
      char c = s[i];
      if (c == 'u')
        affected |= 04700;
      else if (c == 'g')
        affected |= 02070;
      else if (c == 'o')
        affected |= 01007;
      else if (c == 'a')
        affected |= 07777;
      else if (c == '=' || c == '+' || c == '-')
        break;
      else
        return false;
    }
    // Operators in a row share the classes before them, as in "u+r-w".
    do {
      char op = s[i++];
      mode_t mentioned = 0, value = 0;
      int flag = 3;
      // At the end of the text the NUL falls through to the letter branch with value 0, so "u=" is
      // valid and clears the class.
      char c = i < s.size() ? s[i] : '\0';
      if (is_octal(c)) {
        mode_t v = 0;
        for (; i < s.size() && is_octal(s[i]); i++) {
          v = v * 8 + (s[i] - '0');
          if (v > 07777) return false;
        }
        // An octal operand takes no class and must end its clause; this also keeps the affected
        // set below from reaching a later operator.
        if (affected || (i < s.size() && s[i] != ',')) return false;
        affected = mentioned = 07777;
        value = v;
        flag = 1;
      } else if (c == 'u' || c == 'g' || c == 'o') {
        // Only a mask for the source class; model_adjust reads the actual bits from the mode at
        // that point.
        value = c == 'u' ? 0700 : c == 'g' ? 070 : 07;
        i++;
      } else {
        flag = 1;
        for (; i < s.size(); i++) {
          char l = s[i];
          if (l == 'r')
            value |= 0444;
          else if (l == 'w')
            value |= 0222;
          else if (l == 'x')
            value |= 0111;
          else if (l == 's')
            value |= 06000;
          else if (l == 't')
            value |= 01000;
          else if (l == 'X')
            flag = 2;
          else
            break;
        }
      }
      out.push_back({op, flag, affected, value,
                     mentioned  ? mentioned
                     : affected ? affected & value
                                : value});
    } while (i < s.size() && (s[i] == '=' || s[i] == '+' || s[i] == '-'));
    if (i < s.size() && s[i] == ',') {
      i++;
      continue;
    }
    return i == s.size();
  }
}

mode_t model_adjust(mode_t old, bool dir, mode_t umask_value, const std::vector<Change> &changes,
                    mode_t *bits) {
  mode_t newmode = old & 07777, mode_bits = 0;
  for (const Change &c : changes) {
    // On a directory, the set-ID bits that the change does not mention are left alone by every
    // operator.
    mode_t omit = (dir ? 06000 : 0) & ~c.mentioned;
    mode_t value = c.value;
    if (c.flag == 3) {
      // Spreads the source class's bits over all classes and lets the affected mask pick the
      // target: "g=u" on 0640 goes 0600, 0666, then 0060, giving 0660.
      value &= newmode;
      value |=
          ((value & 0444) ? 0444 : 0) | ((value & 0222) ? 0222 : 0) | ((value & 0111) ? 0111 : 0);
    } else if (c.flag == 2 && ((newmode & 0111) || dir)) {
      // The test reads newmode, not old, so earlier clauses count: "u+x,g+X" turns a file's 0644
      // into 0744 and then 0754.
      value |= 0111;
    }
    // Without a class the umask filters the value: "+w" on 0444 under umask 022 adds only 0200.
    value &= (c.affected ? c.affected : ~umask_value) & ~omit;
    if (c.op == '=') {
      // With a class named, "=" keeps the bits of the others; without one it clears even the bits
      // that the umask withheld from value.
      mode_t preserved = (c.affected ? ~c.affected : 0) | omit;
      mode_bits |= 07777 & ~preserved;
      newmode = (newmode & preserved) | value;
    } else if (c.op == '+') {
      mode_bits |= value;
      newmode |= value;
    } else {
      mode_bits |= value;
      newmode &= ~value;
    }
  }
  *bits = mode_bits;
  return newmode;
}

void model_strmode(mode_t m, char *s) {
  s[0] = S_ISREG(m)    ? '-'
         : S_ISDIR(m)  ? 'd'
         : S_ISBLK(m)  ? 'b'
         : S_ISCHR(m)  ? 'c'
         : S_ISLNK(m)  ? 'l'
         : S_ISFIFO(m) ? 'p'
         : S_ISSOCK(m) ? 's'
                       : '?';
  s[1] = m & 0400 ? 'r' : '-';
  s[2] = m & 0200 ? 'w' : '-';
  // A capital marks a special bit without execute permission: a regular file with 04644 shows as
  // "-rwSr--r--".
  s[3] = m & 04000 ? (m & 0100 ? 's' : 'S') : (m & 0100 ? 'x' : '-');
  s[4] = m & 040 ? 'r' : '-';
  s[5] = m & 020 ? 'w' : '-';
  s[6] = m & 02000 ? (m & 010 ? 's' : 'S') : (m & 010 ? 'x' : '-');
  s[7] = m & 04 ? 'r' : '-';
  s[8] = m & 02 ? 'w' : '-';
  s[9] = m & 01000 ? (m & 01 ? 't' : 'T') : (m & 01 ? 'x' : '-');
  s[10] = ' ';
  s[11] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  mode_t old = (data[0] | data[1] << 8) & 07777;
  mode_t umask_value = (data[2] | data[3] << 8) & 0777;
  static const mode_t types[] = {S_IFREG, S_IFDIR, S_IFBLK, S_IFCHR, S_IFLNK, S_IFIFO, S_IFSOCK, 0};
  // The mask keeps the index within the eight entries; the last, 0, exercises the '?' type.
  mode_t type = types[data[4] & 7];
  std::string expr(reinterpret_cast<const char *>(data + 5), size - 5);
  expr = expr.substr(0, expr.find('\0'));

  std::vector<Change> model;
  bool model_ok = model_compile(expr, model);
  struct mode_change *changes = mode_compile(expr.c_str());
  // Past this check a non-null changes implies model_ok, so the partial list left by a refused
  // expression is never applied.
  FUZZ_CHECK(!changes == !model_ok);  // accepted by one side only
  if (changes) {
    for (bool dir : {false, true}) {
      for (mode_t um : {umask_value, (mode_t)0}) {
        mode_t want_bits = 0, got_bits = 0;
        mode_t want = model_adjust(old, dir, um, model, &want_bits);
        mode_t got = mode_adjust(old, dir, um, changes, &got_bits);
        FUZZ_CHECK(got == want);
        FUZZ_CHECK(got_bits == want_bits);
        // Leaving out the bits pointer must not alter the resulting mode.
        FUZZ_CHECK(mode_adjust(old, dir, um, changes, nullptr) == got);
      }
    }
    free(changes);
  }

  char got[12], want[12];
  // The model never writes 0x55, so a byte that strmode leaves unset shows up in the comparison of
  // all 12 bytes.
  memset(got, 0x55, sizeof got);
  strmode(type | old, got);
  model_strmode(type | old, want);
  FUZZ_CHECK(memcmp(got, want, sizeof got) == 0);
  return 0;
}
