// Canonical absolute file names, walking the file system one component at a time.
#include "canonicalize.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "areadlink.h"
#include "hash-triple.h"
#include "hash.h"
#include "holders.h"
#include "xmalloc.h"

namespace {
constexpr size_t kMinBuffer = 1024;
// Far beyond what the kernel itself follows in one resolution; stops links such as
// l -> l/x, whose expansions never repeat a text and would otherwise grow without end.
constexpr int kMaxLinkExpansions = 256;

// Everything the walk owns, released together on every exit, and where it is.
struct walk {
  char *rname = nullptr;  // the result so far
  size_t rsize = 0;
  char *dest = nullptr;       // the end of the result
  char *extra_buf = nullptr;  // the remaining name after a link expansion
  size_t extra_size = 0;
  Hash_table *ht = nullptr;      // links met, by walked text, device and inode
  const char *text = nullptr;    // the name being walked: the caller's, or an expansion
  int expansions = 0;            // links expanded so far
  int can_exist = CAN_EXISTING;  // which components must exist
  bool nolinks = false;          // follow links with stat instead of expanding them

  ~walk() {
    int saved = errno;  // the caller's answer is in errno; cleaning up must not change it
    free(rname);
    free(extra_buf);
    if (ht) hash_free(ht);
    errno = saved;
  }
};

// Drop the last component of the result ending at DEST; the root stays.
char *remove_last(char *rname, char *dest) {
  while (dest > rname + 1 && dest[-1] != '/') --dest;
  if (dest > rname + 1) --dest;
  return dest;
}

// Record the link (TEXT, ST) as met; false when it was met before while walking TEXT.
bool first_visit(struct walk *w, const char *text, const struct stat *st) {
  if (!w->ht) {
    w->ht = hash_initialize(7, nullptr, triple_hash, triple_compare_ino_str, triple_free);
    if (!w->ht) xalloc_die();
  }
  struct F_triple *t = static_cast<struct F_triple *>(xmalloc(sizeof *t));
  t->name = xstrdup(text);
  t->st_ino = st->st_ino;
  t->st_dev = st->st_dev;
  int r = hash_insert_if_absent(w->ht, t, nullptr);
  if (r < 0) xalloc_die();
  if (r == 0) {
    triple_free(t);
    return false;
  }
  return true;
}

// Make TARGET followed by REST the remaining name, in extra_buf. REST may lie in extra_buf.
char *expand(struct walk *w, const char *target, const char *rest) {
  size_t n = strlen(target);
  size_t rest_len = strlen(rest);
  size_t need = n + rest_len + 1;
  if (w->extra_size < need) {
    size_t size = need < kMinBuffer ? kMinBuffer : need;
    char *buf = static_cast<char *>(xmalloc(size));
    memcpy(buf + n, rest, rest_len + 1);
    free(w->extra_buf);
    w->extra_buf = buf;
    w->extra_size = size;
  } else
    memmove(w->extra_buf + n, rest, rest_len + 1);
  memcpy(w->extra_buf, target, n);
  return w->extra_buf;
}

char *fail(int err) {
  errno = err;
  return nullptr;
}

bool failed(int err) {
  errno = err;
  return false;
}

// Start W's result with the working directory for a relative NAME, else with
// the root.  False with errno (getcwd's).
bool start_result(struct walk *w, const char *name) {
  if (name[0] != '/') {
    w->rname = getcwd(nullptr, 0);
    if (!w->rname) return false;
    size_t len = strlen(w->rname);
    w->rsize = len + 1;
    if (w->rsize < kMinBuffer) {
      w->rname = static_cast<char *>(xrealloc(w->rname, kMinBuffer));
      w->rsize = kMinBuffer;
    }
    w->dest = w->rname + len;
  } else {
    w->rname = static_cast<char *>(xmalloc(kMinBuffer));
    w->rsize = kMinBuffer;
    w->rname[0] = '/';
    w->dest = w->rname + 1;
  }
  *w->dest = '\0';
  return true;
}

// Append the component START of LEN bytes to W's result, after a slash.
void append(struct walk *w, const char *start, size_t len) {
  size_t used = w->dest - w->rname;
  if (w->rsize < used + 1 + len + 1) {
    size_t grow = len + 1 < kMinBuffer ? kMinBuffer : len + 1;
    while (w->rsize + grow < used + 1 + len + 1) grow += kMinBuffer;
    w->rname = static_cast<char *>(xrealloc(w->rname, w->rsize + grow));
    w->rsize += grow;
    w->dest = w->rname + used;
  }
  if (w->dest[-1] != '/') *w->dest++ = '/';
  memcpy(w->dest, start, len);
  w->dest += len;
  *w->dest = '\0';
}

// Whether the component just appended to W, which could not be examined
// (errno says why) and is followed by REST, may be left as it is.  True, or
// false with errno.
bool may_be_missing(const struct walk *w, const char *rest) {
  int err = errno;
  if (w->can_exist == CAN_EXISTING) return failed(err);
  if (w->can_exist == CAN_ALL_BUT_LAST && (err != ENOENT || rest[strspn(rest, "/")] != '\0'))
    return failed(err);
  return true;  // missing, and allowed to be
}

// Replace the link of status ST that ends W's result with its target: the
// text walked on from *REST becomes the target followed by the rest.  True
// (also for a link that may stay unresolved), or false with errno.
bool follow_link(struct walk *w, const struct stat *st, const char **rest) {
  if (++w->expansions > kMaxLinkExpansions || !first_visit(w, w->text, st)) {
    if (w->can_exist == CAN_MISSING) return true;
    return failed(ELOOP);
  }
  heap_ptr<char> target(areadlink_with_size(w->rname, st->st_size));
  if (!target) {
    int err = errno;
    // Even a name that may be missing cannot be given without the link's text.
    if (w->can_exist == CAN_MISSING && err != ENOMEM) return true;
    return failed(err);
  }
  w->text = *rest = expand(w, target.get(), *rest);
  if (target.get()[0] == '/')
    w->dest = w->rname + 1;
  else
    w->dest = remove_last(w->rname, w->dest);
  *w->dest = '\0';
  return true;
}

// Examine the component just appended to W, followed by *REST in the text
// being walked, and expand it when it is a link.  True, or false with errno.
bool check_component(struct walk *w, const char **rest) {
  struct stat st;
  int r;
  if (w->nolinks && w->can_exist == CAN_MISSING) {
    r = -1;
    errno = ENOENT;
  } else
    r = w->nolinks ? stat(w->rname, &st) : lstat(w->rname, &st);
  if (r != 0) return may_be_missing(w, *rest);
  if (S_ISLNK(st.st_mode)) return follow_link(w, &st, rest);
  if (!S_ISDIR(st.st_mode) && **rest && w->can_exist != CAN_MISSING) return failed(ENOTDIR);
  return true;
}

// W's result without a final slash, in a block of its own size that the
// caller frees.
char *finish(struct walk *w) {
  if (w->dest > w->rname + 1 && w->dest[-1] == '/') --w->dest;
  *w->dest = '\0';
  char *result = static_cast<char *>(xrealloc(w->rname, w->dest - w->rname + 1));
  w->rname = nullptr;
  return result;
}
}  // namespace

char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode) {
  int can_exist = can_mode & 3;
  if (can_exist == 3 || !name) return fail(EINVAL);
  if (!*name) return fail(ENOENT);

  struct walk w;
  w.can_exist = can_exist;
  w.nolinks = (can_mode & CAN_NOLINKS) != 0;
  w.text = name;
  if (!start_result(&w, name)) return nullptr;

  const char *end;
  for (const char *start = w.text; *start; start = end) {
    while (*start == '/') ++start;
    for (end = start; *end && *end != '/'; ++end) continue;
    size_t len = end - start;
    if (len == 0) break;
    if (len == 1 && start[0] == '.') continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      w.dest = remove_last(w.rname, w.dest);
      *w.dest = '\0';
      continue;
    }
    append(&w, start, len);
    if (!check_component(&w, &end)) return nullptr;
  }
  return finish(&w);
}

extern "C" char *canonicalize_file_name(const char *name) noexcept {
  return canonicalize_filename_mode(name, CAN_EXISTING);
}
