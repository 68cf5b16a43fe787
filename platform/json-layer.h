#pragma once
// JSON values from libjansson, loaded the first time they are asked for, so
// that a run that writes and reads no JSON never loads the library.
//
// Values are the library's: each made value is owned by whoever made it
// until it is handed to json_set or json_push (which take it over); the
// top-level value is released with json_release.  Values looked up in a
// parsed document belong to the document.
#include <stddef.h>

struct json_t;

// Whether libjansson could be loaded (tried once).  When false, every maker
// returns null and every query reports absence.
bool json_layer_ready(void);

// Makers; null on exhaustion.  json_text also returns null when the SIZE
// bytes at S are not valid UTF-8.
json_t *json_new_object(void);
json_t *json_new_array(void);
json_t *json_text(const char *s, size_t size);
json_t *json_number(long long n);
json_t *json_flag(bool b);
json_t *json_none(void);

// Put VALUE under KEY in OBJECT, or at the end of ARRAY; the container takes
// VALUE over (also on failure).  0, or -1.
int json_set(json_t *object, const char *key, json_t *value);
int json_push(json_t *array, json_t *value);

// VALUE as one line of text with ": " and ", " between the parts, the keys
// in the order they were set, without a newline: a heap string for free, or
// null.
char *json_line(const json_t *value);

// VALUE's text as json_line makes it, into the SIZE bytes at BUF without a
// NUL; the length it needs (more than SIZE: BUF is too small), or 0.
size_t json_line_into(const json_t *value, char *buf, size_t size);

// Parse the SIZE bytes at TEXT as one JSON value: a document for
// json_release, or null when it is not JSON.
json_t *json_parse(const char *text, size_t size);

void json_release(json_t *value);

// Queries; a null VALUE is absent.  json_member is null when VALUE is no
// object or has no KEY; json_item null past the end.
json_t *json_member(const json_t *value, const char *key);
size_t json_items(const json_t *value);
json_t *json_item(const json_t *value, size_t index);
bool json_is_text(const json_t *value);  // a string
bool json_is_int(const json_t *value);   // an integer
bool json_is_none(const json_t *value);  // null, or absent
bool json_is_flag(const json_t *value);  // true or false
bool json_flag_value(const json_t *value);
// A string's bytes and length; null when VALUE is no string.
const char *json_text_value(const json_t *value, size_t *size);
long long json_integer_of(const json_t *value);
