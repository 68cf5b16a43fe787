/*
 * Implements the operations table of the security layer on top of one global State. install()
 * resets that state and hands fake_ops to the layer; the test then edits the returned State to
 * choose answers or errors, and afterwards reads the logged calls from it. The state is shared, so
 * one fake can be in use at a time.
 */
#include "fake_se_layer.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "se-layer.h"

namespace fake_se {
namespace {

State g_state;

// Returns a heap copy and counts it; fake_freecon undoes both, so outstanding is back at zero once
// all contexts have been returned.
char *hand_out(const std::string &s) {
  g_state.outstanding++;
  return strdup(s.c_str());
}

bool exists(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// Formats a mode as the call log shows it: a regular file with mode 0644 gives "0100644".
std::string octal(mode_t m) {
  char buf[32];
  snprintf(buf, sizeof buf, "0%o", (unsigned)m);
  return buf;
}

int fake_enabled() {
  return g_state.enabled ? 1 : 0;
}

int fake_setfscreatecon(const char *con) {
  // Logged before the checks, so refused calls appear in the log too.
  g_state.calls.push_back(std::string("setfscreatecon ") + (con ? con : "(null)"));
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  // Refused before anything is stored, so the previous context stays in force.
  if (con && g_state.rejected.count(con)) {
    errno = EINVAL;
    return -1;
  }
  if (con)
    g_state.fscreate = con;
  else
    g_state.fscreate.reset();
  return 0;
}

// An unset context is a success with a null pointer, and nothing is counted as handed out.
int fake_getfscreatecon(security_context_t *con) {
  g_state.calls.push_back("getfscreatecon");
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  *con = g_state.fscreate ? hand_out(*g_state.fscreate) : nullptr;
  return 0;
}

// Returns the length of the label, or -1 with ENODATA for a name without one. The callers check
// first that the file exists.
int get_label(const std::string &key, security_context_t *con) {
  auto it = g_state.labels.find(key);
  if (it == g_state.labels.end()) {
    errno = ENODATA;
    return -1;
  }
  *con = hand_out(it->second);
  return (int)it->second.size();
}

int fake_getfilecon(const char *path, security_context_t *con) {
  g_state.calls.push_back(std::string("getfilecon ") + path);
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  char resolved[PATH_MAX];
  // On failure realpath has already set errno, ENOENT for a missing file for example.
  if (!realpath(path, resolved)) return -1;
  // A label given under the name itself counts when the name is no link.
  if (g_state.labels.count(resolved)) return get_label(resolved, con);
  return get_label(path, con);
}

int fake_lgetfilecon(const char *path, security_context_t *con) {
  g_state.calls.push_back(std::string("lgetfilecon ") + path);
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  if (!exists(path)) return -1;
  return get_label(path, con);
}

int fake_lsetfilecon(const char *path, const char *con) {
  g_state.calls.push_back(std::string("lsetfilecon ") + path + " " + con);
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  // The injected error comes before the existence and rejection checks, so it decides errno
  // whatever the path.
  if (g_state.lsetfilecon_errno) {
    errno = g_state.lsetfilecon_errno;
    return -1;
  }
  if (!exists(path)) return -1;
  if (g_state.rejected.count(con)) {
    errno = EINVAL;
    return -1;
  }
  g_state.labels[path] = con;
  return 0;
}

int fake_matchpathcon(const char *path, mode_t mode, security_context_t *con) {
  g_state.calls.push_back(std::string("matchpathcon ") + path + " " + octal(mode));
  if (!g_state.enabled) {
    errno = ENOTSUP;
    return -1;
  }
  if (g_state.matchpathcon_errno) {
    errno = g_state.matchpathcon_errno;
    return -1;
  }
  // The lookup is by exact name and the file need not exist.
  auto it = g_state.policy.find(path);
  if (it == g_state.policy.end()) {
    errno = ENOENT;
    return -1;
  }
  *con = hand_out(it->second);
  return 0;
}

void fake_freecon(security_context_t con) {
  if (!con) return;
  g_state.outstanding--;
  free(con);
}

// The initializers are positional and must keep the order of the fields of se_layer_ops.
const se_layer_ops fake_ops = {
    fake_enabled,     fake_setfscreatecon, fake_getfscreatecon, fake_getfilecon,
    fake_lgetfilecon, fake_lsetfilecon,    fake_matchpathcon,   fake_freecon,
};

}  // namespace

State &install() {
  // Assigned in place, so references from an earlier install() stay valid and see the reset
  // values.
  g_state = State();
  se_layer_set_ops(&fake_ops);
  return g_state;
}

void uninstall() {
  se_layer_set_ops(nullptr);
}

State &state() {
  return g_state;
}

}  // namespace fake_se
