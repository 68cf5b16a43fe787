/*
 * Binds libjansson at run time and forwards to it through a table of function pointers. The
 * makers, containers, writers, parser and lookups first call load(), which fills the table on
 * first use, and answer null, 0 or -1 when it has none. The type tests read the type tag inside
 * the value through the library's macros, so they need no table. Ownership follows the library's
 * reference counts: containers take values over, lookups only lend them.
 */
#include "json-layer.h"
#include "dl-symbol.h"

#include <dlfcn.h>
#include <jansson.h>

namespace {

// The signatures must match those of the library, since the symbols are looked up by name at run
// time. Trailing underscores and the short del avoid C++ keywords.
struct library {
  json_t *(*object)(void);
  json_t *(*array)(void);
  json_t *(*stringn)(const char *, size_t);
  json_t *(*integer)(json_int_t);
  json_t *(*true_)(void);
  json_t *(*false_)(void);
  json_t *(*null)(void);
  int (*object_set_new)(json_t *, const char *, json_t *);
  int (*array_append_new)(json_t *, json_t *);
  char *(*dumps)(const json_t *, size_t);
  size_t (*dumpb)(const json_t *, char *, size_t, size_t);
  json_t *(*loadb)(const char *, size_t, size_t, json_error_t *);
  void (*del)(json_t *);
  json_t *(*object_get)(const json_t *, const char *);
  size_t (*array_size)(const json_t *);
  json_t *(*array_get)(const json_t *, size_t);
  const char *(*string_value)(const json_t *);
  size_t (*string_length)(const json_t *);
  json_int_t (*integer_value)(const json_t *);
};

const library *load() {
  static library lib;
  static int state = 0;  // 0 not tried, 1 loaded, -1 unavailable
  if (state == 0) {
    // Marked unavailable before the attempt, so one failure is final and later calls do not search
    // for the library again. Only a complete set of symbols turns the state to 1; a partly filled
    // table is never handed out.
    state = -1;
    void *h = dlopen("libjansson.so.4", RTLD_NOW | RTLD_LOCAL);
    if (h && dl_symbol(h, "json_object", &lib.object) && dl_symbol(h, "json_array", &lib.array) &&
        dl_symbol(h, "json_stringn", &lib.stringn) && dl_symbol(h, "json_integer", &lib.integer) &&
        dl_symbol(h, "json_true", &lib.true_) && dl_symbol(h, "json_false", &lib.false_) &&
        dl_symbol(h, "json_null", &lib.null) &&
        dl_symbol(h, "json_object_set_new", &lib.object_set_new) &&
        dl_symbol(h, "json_array_append_new", &lib.array_append_new) &&
        dl_symbol(h, "json_dumps", &lib.dumps) && dl_symbol(h, "json_dumpb", &lib.dumpb) &&
        dl_symbol(h, "json_loadb", &lib.loadb) && dl_symbol(h, "json_delete", &lib.del) &&
        dl_symbol(h, "json_object_get", &lib.object_get) &&
        dl_symbol(h, "json_array_size", &lib.array_size) &&
        dl_symbol(h, "json_array_get", &lib.array_get) &&
        dl_symbol(h, "json_string_value", &lib.string_value) &&
        dl_symbol(h, "json_string_length", &lib.string_length) &&
        dl_symbol(h, "json_integer_value", &lib.integer_value))
      state = 1;
  }
  return state == 1 ? &lib : nullptr;
}

}  // namespace

bool json_layer_ready(void) {
  return load() != nullptr;
}

json_t *json_new_object(void) {
  const library *l = load();
  return l ? l->object() : nullptr;
}

json_t *json_new_array(void) {
  const library *l = load();
  return l ? l->array() : nullptr;
}

json_t *json_text(const char *s, size_t size) {
  const library *l = load();
  return l ? l->stringn(s, size) : nullptr;
}

json_t *json_number(long long n) {
  const library *l = load();
  return l ? l->integer(n) : nullptr;
}

// True and false are the library's shared constants, so json_release leaves them alone.
json_t *json_flag(bool b) {
  const library *l = load();
  return l ? (b ? l->true_() : l->false_()) : nullptr;
}

json_t *json_none(void) {
  const library *l = load();
  return l ? l->null() : nullptr;
}

int json_set(json_t *object, const char *key, json_t *value) {
  const library *l = load();
  // The library's setter takes VALUE over even when it fails, so this early exit must release it
  // too; callers then never free VALUE after the call, whatever the result.
  if (!l || !object) {
    json_release(value);
    return -1;
  }
  return l->object_set_new(object, key, value);
}

int json_push(json_t *array, json_t *value) {
  const library *l = load();
  if (!l || !array) {
    json_release(value);
    return -1;
  }
  return l->array_append_new(array, value);
}

// JSON_ENCODE_ANY lets a bare string or number be written; without it the library accepts only an
// object or array at the top.
char *json_line(const json_t *value) {
  const library *l = load();
  // Without JSON_INDENT and JSON_COMPACT the text is one line with ", " and
  // ": " separators; the library keeps the order in which keys were set.
  return l && value ? l->dumps(value, JSON_ENCODE_ANY) : nullptr;
}

size_t json_line_into(const json_t *value, char *buf, size_t size) {
  const library *l = load();
  return l && value ? l->dumpb(value, buf, size, JSON_ENCODE_ANY) : 0;
}

// JSON_DECODE_ANY accepts a lone scalar such as 5 as a whole document. The error details are
// dropped, so callers learn only that parsing failed.
json_t *json_parse(const char *text, size_t size) {
  const library *l = load();
  json_error_t err;
  return l ? l->loadb(text, size, JSON_DECODE_ANY, &err) : nullptr;
}

void json_release(json_t *value) {
  // As the library's own inline release does: a constant (refcount -1) is
  // never freed.
  if (!value || value->refcount == (size_t)-1) return;
  // With a count of 2 this leaves 1 and the value lives on; from 1 it reaches 0 and the library
  // deletes it, dropping its references to its members as well.
  if (__atomic_sub_fetch(&value->refcount, 1, __ATOMIC_ACQ_REL) == 0) load()->del(value);
}

// The result is borrowed from VALUE: releasing it would take away the reference the object still
// counts on.
json_t *json_member(const json_t *value, const char *key) {
  const library *l = load();
  return l && value && json_is_object(value) ? l->object_get(value, key) : nullptr;
}

size_t json_items(const json_t *value) {
  const library *l = load();
  return l && value && json_is_array(value) ? l->array_size(value) : 0;
}

json_t *json_item(const json_t *value, size_t index) {
  const library *l = load();
  return l && value && json_is_array(value) ? l->array_get(value, index) : nullptr;
}

bool json_is_text(const json_t *value) {
  return value && json_is_string(value);
}

bool json_is_int(const json_t *value) {
  return value && json_is_integer(value);
}

// For {"a": null}, looking up "a" or a missing "b" gives true here alike; only json_member's null
// pointer tells them apart.
bool json_is_none(const json_t *value) {
  return !value || json_is_null(value);
}

bool json_is_flag(const json_t *value) {
  return value && json_is_boolean(value);
}

bool json_flag_value(const json_t *value) {
  return value && json_is_true(value);
}

// SIZE is left unset when null is returned. The length matters because a string may hold NUL
// bytes.
const char *json_text_value(const json_t *value, size_t *size) {
  const library *l = load();
  if (!l || !json_is_text(value)) return nullptr;
  *size = l->string_length(value);
  return l->string_value(value);
}

// A value that is no integer, a real such as 1.0 included, gives 0, the same as a stored 0;
// json_is_int tells them apart.
long long json_integer_of(const json_t *value) {
  const library *l = load();
  return l && json_is_int(value) ? l->integer_value(value) : 0;
}
