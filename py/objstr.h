// Strings and bytes share one heap layout. Short or repeated texts are
// interned strings carried in the object word (qstr words); everything else
// is a heap object whose `hash` is the interned-string hash of its bytes,
// computed at creation (never 0 once computed). The data of strings made
// here is NUL-terminated after `len` bytes, the NUL not counted. The methods,
// operators and formatting arrive with the string types; this file holds the
// layout, creation, access and the printed forms.
#pragma once

#include "py/obj.h"
#include "py/vstr.h"

struct ku_obj_str_t {
    ku_obj_base_t base; // ku_type_str or ku_type_bytes
    size_t hash;
    size_t len; // in bytes
    const uint8_t *data;
};
static_assert(sizeof(ku_obj_str_t) == 16);

// The text, or a qstr word when that text is already interned. The bytes
// must be valid UTF-8 (UnicodeError otherwise).
ku_obj_t ku_obj_new_str(const char *data, size_t len);
// Takes over the vstr's buffer (which is left empty), or returns the
// interned string with that text and frees the buffer.
ku_obj_t ku_obj_new_str_from_vstr(vstr_t *vstr);
// A new bytes object holding a copy of [len] bytes at [data].
ku_obj_t ku_obj_new_bytes(const uint8_t *data, size_t len);

// Pointer and byte length of a qstr word or a str/bytes object; other values
// raise TypeError.
const char *ku_obj_str_get_data(ku_obj_t self_in, size_t *len);
// The stored hash (computed now if it is still 0).
size_t ku_obj_str_get_hash(ku_obj_t self_in);

void ku_obj_str_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind);
// The quoted form of a text: a `str` repr (UTF-8 decoded) or the part of a
// `bytes` repr after its "b".
void ku_str_print_quoted(const ku_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void ku_str_print_json(const ku_print_t *print, const uint8_t *data, size_t len);

// Whether [len] bytes at [data] are well-formed UTF-8.
bool ku_utf8_check(const uint8_t *data, size_t len);
