// The file-name utilities (last_component, base_len, dir_len, mdir_name,
// file_name_concat) against their definitions, on arbitrary names.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dirname.h"
#include "filenamecat.h"
#include "fuzz_check.h"

namespace {

// The latest non-slash that follows a slash, once leading slashes are skipped. Trailing slashes do
// not move it, so "//a/b/" gives 4, and a name made only of slashes gives its own size.
size_t model_last(const std::string &n) {
  size_t i = 0;
  while (i < n.size() && n[i] == '/') i++;
  size_t result = i;
  bool after_slash = false;
  for (; i < n.size(); i++) {
    if (n[i] == '/') {
      after_slash = true;
    } else if (after_slash) {
      result = i;
      after_slash = false;
    }
  }
  return result;
}

// Drops trailing slashes but keeps at least one byte of a non-empty name, so "/" stays 1.
size_t model_base_len(const std::string &n) {
  size_t len = n.size();
  while (len > 1 && n[len - 1] == '/') len--;
  return len;
}

size_t model_dir_len(const std::string &n) {
  // An absolute name keeps its first slash: "/a" gives 1, while "a" gives 0 and "a//b" gives 1.
  size_t prefix = !n.empty() && n[0] == '/';
  size_t len = model_last(n);
  while (len > prefix && n[len - 1] == '/') len--;
  return len;
}

std::string model_concat(const std::string &dir, const std::string &abase, size_t *base_at) {
  size_t dirbase = model_last(dir);
  size_t dirbaselen = model_base_len(dir.substr(dirbase));
  size_t dirlen = dirbase + dirbaselen;
  // The length test comes first because dirlen can be 0, where dirlen - 1 would wrap.
  bool sep = dirbaselen != 0 && dir[dirlen - 1] != '/';
  size_t skip = 0;
  while (skip < abase.size() && abase[skip] == '/') skip++;
  std::string r = dir.substr(0, dirlen) + (sep ? "/" : "") + abase.substr(skip);
  // For "a/" and "/b" the result is "a/b": dirlen 1 plus the separator is 2, and the absolute base
  // moves the offset back to 1.
  size_t at = dirlen + sep;
  // Back onto the separator for an absolute base, unless nothing precedes it.
  *base_at = (!abase.empty() && abase[0] == '/' && at > 0) ? at - 1 : at;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string all(reinterpret_cast<const char *>(data), size);
  size_t cut = all.find('\0');
  std::string a = all.substr(0, cut);
  std::string b = cut == std::string::npos ? "" : all.substr(cut + 1);
  // The C functions stop at a NUL, so the models must see the same shortened text.
  b = b.substr(0, b.find('\0'));

  for (const std::string *n : {&a, &b}) {
    const char *s = n->c_str();
    FUZZ_CHECK((size_t)(last_component(s) - s) == model_last(*n));
    FUZZ_CHECK(base_len(s) == model_base_len(*n));
    FUZZ_CHECK(dir_len(s) == model_dir_len(*n));
    char *d = mdir_name(s);
    FUZZ_CHECK(d != nullptr);
    size_t dl = model_dir_len(*n);
    // A directory length of 0 means the name has no directory part, which must come back as ".".
    FUZZ_CHECK(std::string(d) == (dl ? n->substr(0, dl) : "."));
    free(d);
  }

  char *base_in_result = nullptr;
  char *cat = mfile_name_concat(a.c_str(), b.c_str(), &base_in_result);
  FUZZ_CHECK(cat != nullptr);
  size_t want_at = 0;
  std::string want = model_concat(a, b, &want_at);
  FUZZ_CHECK(std::string(cat) == want);
  FUZZ_CHECK((size_t)(base_in_result - cat) == want_at);
  char *xcat = file_name_concat(a.c_str(), b.c_str(), nullptr);
  FUZZ_CHECK(strcmp(xcat, cat) == 0);
  free(cat);
  free(xcat);
  return 0;
}
