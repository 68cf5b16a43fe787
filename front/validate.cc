// --validate=COMMAND: a check of each complete new file before it takes its
// name.
#include "validate.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "error.h"
#include "gettext.h"
#include "quotearg.h"
#include "stage.h"
#include "strip.h"

namespace {

const char *command_text;
std::vector<std::string> command_words;

// Split TEXT into WORDS as a shell splits a simple command, without any
// expansion.  False when a quote is not closed or the text ends in a
// backslash.
bool split_words(const char *text, std::vector<std::string> *words) {
  std::string word;
  bool in_word = false;
  for (const char *p = text; *p; p++) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (!*++p) return false;
      word += *p;
    } else if (c == '\'') {
      const char *end = strchr(p + 1, '\'');
      if (!end) return false;
      word.append(p + 1, end);
      p = end;
    } else if (c == '"') {
      for (p++; *p != '"'; p++) {
        if (!*p) return false;
        // Inside double quotes a backslash escapes only these.
        if (*p == '\\' && (p[1] == '"' || p[1] == '\\')) p++;
        word += *p;
      }
    } else {
      word += c;
    }
  }
  if (in_word) words->push_back(word);
  return true;
}

// WORD with each "%s" replaced by PATH and each "%%" by "%"; *FOUND set when
// a "%s" was there.
std::string substitute(const std::string &word, const char *path, bool *found) {
  std::string out;
  for (size_t i = 0; i < word.size(); i++) {
    if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == '%')) {
      if (word[++i] == 's') {
        out += path;
        *found = true;
      } else {
        out += '%';
      }
    } else {
      out += word[i];
    }
  }
  return out;
}

}  // namespace

void validate_set_command(const char *command) {
  std::vector<std::string> words;
  if (!split_words(command, &words))
    error(EXIT_FAILURE, 0, _("unmatched quote or final backslash in --validate command %s"),
          quote(command));
  bool found = false;
  for (const std::string &w : words) substitute(w, "", &found);
  if (!found)
    error(EXIT_FAILURE, 0, _("the --validate command %s has no %%s for the file to check"),
          quote(command));
  command_text = command;
  command_words = words;
  // The check's status must be collectable even when the caller left
  // SIGCHLD ignored.
  signal(SIGCHLD, SIG_DFL);
}

const char *validate_command(void) {
  return command_text;
}

bool validate_staged(struct staged_file *s, const char *to) {
  char path[PATH_MAX + 64];
  int fd = stage_expose(s, path, sizeof path, false);
  if (fd < 0) {
    error(0, errno, _("cannot create regular file %s"), quote(to));
    return false;
  }

  std::vector<std::string> words;
  bool found = false;
  for (const std::string &w : command_words) words.push_back(substitute(w, path, &found));
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  outside_status st;
  int r = run_outside_program(argv.data(), fd, path, to, &st);
  if (r == -1) {
    error(0, errno, _("fork system call failed"));
    return false;
  }
  if (r == -2) {
    error(0, errno, _("waiting for the check of %s"), quote(to));
    return false;
  }
  if (st.exec_errno) {
    error(0, st.exec_errno, _("cannot run %s to validate %s"), quote_n(0, argv[0]), quote_n(1, to));
    return false;
  }
  if (WIFSIGNALED(st.wait_status)) {
    error(0, 0, _("validation of %s failed: the command was killed by signal %d"), quote(to),
          WTERMSIG(st.wait_status));
    return false;
  }
  if (!WIFEXITED(st.wait_status) || WEXITSTATUS(st.wait_status) != 0) {
    error(0, 0, _("validation of %s failed with exit status %d"), quote(to),
          WEXITSTATUS(st.wait_status));
    return false;
  }

  // What takes the name must be the file that was checked.
  struct stat now, ours;
  if (fstat(stage_fd(s), &ours) != 0 ||
      fstatat(stage_exposed_dir(s), stage_base(s), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != ours.st_dev || now.st_ino != ours.st_ino) {
    error(0, 0, _("the --validate command replaced or removed the file for %s"), quote(to));
    return false;
  }
  return true;
}
