// Strings and bytes share one heap layout. Short or repeated texts are
// interned strings carried in the object word (qstr words); everything else
// is a heap object whose `hash` is the interned-string hash of its bytes,
// computed at creation (0 only for objects made elsewhere, which are hashed
// on demand). The data of strings made here is NUL-terminated after `len`
// bytes, the NUL not counted. A `str` always holds well-formed UTF-8; its
// lengths, indexes and slices count code points, those of `bytes` count
// bytes.
//
// py/objstr.cpp holds creation, access, the operators, the methods and
// `bytes`; py/objstrunicode.cpp the code-point indexing and the `str` type;
// py/objstr_format.cpp the two formatting languages.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/unicode.h"
#include "py/vstr.h"

struct ku_obj_str_t {
    ku_obj_base_t base; // ku_type_str or ku_type_bytes
    size_t hash;
    size_t len; // in bytes
    const uint8_t *data;
};
static_assert(sizeof(ku_obj_str_t) == 16);

// ---------------------------------------------------------------------------
// Creation. Functions that make a `str` from bytes they are given say
// whether they check the UTF-8; the others trust the caller.

// The text, or a qstr word when that text is already interned. The bytes
// must be valid UTF-8 (UnicodeError otherwise).
ku_obj_t ku_obj_new_str(const char *data, size_t len);
// Interns the text (adding it to the pool) and returns the qstr word: for
// single characters, keyword names and format keys.
ku_obj_t ku_obj_new_str_via_qstr(const char *data, size_t len);
// Takes over the vstr's buffer (which is left empty), or returns the
// interned string with that text and frees the buffer. Checks the UTF-8
// (UnicodeError, the vstr untouched).
ku_obj_t ku_obj_new_str_from_vstr(vstr_t *vstr);
// The same for [type] `str` or `bytes`, without the check: for `str` an
// existing interned string is returned and the buffer freed; otherwise the
// buffer, shrunk to len + 1 and NUL-terminated, belongs to the new object.
ku_obj_t ku_obj_new_str_type_from_vstr(const ku_obj_type_t *type, vstr_t *vstr);
ku_obj_t ku_obj_new_bytes_from_vstr(vstr_t *vstr);
// A new heap object of [type] holding a copy of [len] bytes (zeros when
// [data] is null), never interned.
ku_obj_t ku_obj_new_str_copy(const ku_obj_type_t *type, const uint8_t *data, size_t len);
// A new bytes object holding a copy of [len] bytes at [data].
ku_obj_t ku_obj_new_bytes(const uint8_t *data, size_t len);
// Like ku_obj_new_str_copy, but a `str` whose text is already interned is
// that qstr word. The caller guarantees UTF-8 for `str`.
ku_obj_t ku_obj_new_str_of_type(const ku_obj_type_t *type, const uint8_t *data, size_t len);
ku_obj_t ku_obj_new_bytes_of_zeros(size_t len);

// The qstr of a `str` value, interning a heap string's text (keyword names).
qstr ku_obj_str_intern_checked(ku_obj_t o);
// A qstr word gives its number, a heap `str` is interned; anything else
// raises the implicit-conversion TypeError.
qstr ku_obj_str_get_qstr(ku_obj_t o);

// ---------------------------------------------------------------------------
// Access.

// Pointer and byte length of a qstr word or a str/bytes object; other values
// raise TypeError.
const char *ku_obj_str_get_data(ku_obj_t self_in, size_t *len);
// The NUL-terminated text of a str/bytes value made here.
const char *ku_obj_str_get_str(ku_obj_t self_in);
// Length in bytes.
size_t ku_obj_str_get_len(ku_obj_t self_in);
// The stored hash (computed now if it is still 0).
size_t ku_obj_str_get_hash(ku_obj_t self_in);
// TypeError "can't convert '%q' object to %q implicitly" for [arg], which is
// where a `str` (or, when [arg] is a str, a `bytes`) was required.
[[noreturn]] void ku_obj_str_raise_bad_implicit_conversion(ku_obj_t arg);

// ---------------------------------------------------------------------------
// Slots shared by `str` and `bytes`.

ku_obj_t ku_obj_str_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ku_obj_t *args);
ku_obj_t ku_obj_bytes_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ku_obj_t *args);
void ku_obj_str_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t kind);
ku_obj_t ku_obj_str_binary_op(ku_binary_op_t op, ku_obj_t lhs_in, ku_obj_t rhs_in);
// A read-only buffer with typecode 'B'; a writable request is refused.
int ku_obj_str_get_buffer(ku_obj_t self_in, ku_buffer_info_t *bufinfo, ku_uint_t flags);

// The quoted form of a text: a `str` repr (UTF-8 decoded) or the part of a
// `bytes` repr after its "b".
void ku_str_print_quoted(const ku_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void ku_str_print_json(const ku_print_t *print, const uint8_t *data, size_t len);

// The position in [self_data] of the item [index] of a sequence of [type]:
// code points for `str`, bytes for the others. A slice bound ([is_slice])
// is clamped to the ends; an item index beyond them raises IndexError.
const uint8_t *str_index_to_ptr(const ku_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                ku_obj_t index, bool is_slice);

// Shared by py/objstr.cpp and py/objstrunicode.cpp: the iterator of `str`
// (one-character interned strings) and its method table.
ku_obj_t ku_obj_str_getiter(ku_obj_t self_in, ku_obj_iter_buf_t *iter_buf);
extern const ku_obj_dict_t ku_obj_str_locals_dict;

// ---------------------------------------------------------------------------
// Formatting (py/objstr_format.cpp).

// `format % args`: [args] are the positional values, [dict] the mapping for
// %(key) conversions or KU_OBJ_VOID. The result has the type of [pattern].
ku_obj_t ku_obj_str_modulo_format(ku_obj_t pattern, size_t n_args, const ku_obj_t *args,
                                  ku_obj_t dict);
// str.format: args[0] is the template, then the positional values.
ku_obj_t ku_obj_str_format(size_t n_args, const ku_obj_t *args, ku_map_t *kwargs);
// Appends the expansion of the template [str] .. [top] to [out]. *[arg_i]
// counts the automatically numbered fields so far and is -1 once a field
// has named its argument's number.
void ku_obj_str_format_helper(vstr_t *out, const char *str, const char *top, int *arg_i,
                              size_t n_args, const ku_obj_t *args, ku_map_t *kwargs);

// ---------------------------------------------------------------------------
// Methods. The bytes-like types (bytes, bytearray) share the bytes methods:
// KU_OBJ_BYTES_METHODS lists their table entries from `hex` to `islower`.

extern const ku_obj_fun_builtin_var_t ku_str_find_obj, ku_str_rfind_obj, ku_str_index_obj,
    ku_str_rindex_obj, ku_str_split_obj, ku_str_splitlines_obj, ku_str_rsplit_obj,
    ku_str_startswith_obj, ku_str_endswith_obj, ku_str_strip_obj, ku_str_lstrip_obj,
    ku_str_rstrip_obj, ku_str_format_obj, ku_str_replace_obj, ku_str_count_obj,
    ku_str_center_obj, ku_str_encode_obj, ku_bytes_hex_obj, ku_bytes_decode_obj;
extern const ku_obj_fun_builtin_fixed_t ku_str_join_obj, ku_str_partition_obj, ku_str_rpartition_obj,
    ku_str_lower_obj, ku_str_upper_obj, ku_str_isspace_obj, ku_str_isalpha_obj,
    ku_str_isdigit_obj, ku_str_isupper_obj, ku_str_islower_obj;
// The class method bytes.fromhex(text).
extern const ku_obj_static_class_method_t ku_bytes_fromhex_obj;

#define KU_OBJ_STR_METHODS_COMMON                                             \
    {KU_ROM_QSTR(KU_QSTR_find), KU_ROM_PTR(&ku_str_find_obj)},               \
        {KU_ROM_QSTR(KU_QSTR_rfind), KU_ROM_PTR(&ku_str_rfind_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_index), KU_ROM_PTR(&ku_str_index_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_rindex), KU_ROM_PTR(&ku_str_rindex_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_join), KU_ROM_PTR(&ku_str_join_obj)},           \
        {KU_ROM_QSTR(KU_QSTR_split), KU_ROM_PTR(&ku_str_split_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_splitlines), KU_ROM_PTR(&ku_str_splitlines_obj)}, \
        {KU_ROM_QSTR(KU_QSTR_rsplit), KU_ROM_PTR(&ku_str_rsplit_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_startswith), KU_ROM_PTR(&ku_str_startswith_obj)}, \
        {KU_ROM_QSTR(KU_QSTR_endswith), KU_ROM_PTR(&ku_str_endswith_obj)},   \
        {KU_ROM_QSTR(KU_QSTR_strip), KU_ROM_PTR(&ku_str_strip_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_lstrip), KU_ROM_PTR(&ku_str_lstrip_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_rstrip), KU_ROM_PTR(&ku_str_rstrip_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_format), KU_ROM_PTR(&ku_str_format_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_replace), KU_ROM_PTR(&ku_str_replace_obj)},     \
        {KU_ROM_QSTR(KU_QSTR_count), KU_ROM_PTR(&ku_str_count_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_partition), KU_ROM_PTR(&ku_str_partition_obj)}, \
        {KU_ROM_QSTR(KU_QSTR_rpartition), KU_ROM_PTR(&ku_str_rpartition_obj)}, \
        {KU_ROM_QSTR(KU_QSTR_center), KU_ROM_PTR(&ku_str_center_obj)},       \
        {KU_ROM_QSTR(KU_QSTR_lower), KU_ROM_PTR(&ku_str_lower_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_upper), KU_ROM_PTR(&ku_str_upper_obj)},         \
        {KU_ROM_QSTR(KU_QSTR_isspace), KU_ROM_PTR(&ku_str_isspace_obj)},     \
        {KU_ROM_QSTR(KU_QSTR_isalpha), KU_ROM_PTR(&ku_str_isalpha_obj)},     \
        {KU_ROM_QSTR(KU_QSTR_isdigit), KU_ROM_PTR(&ku_str_isdigit_obj)},     \
        {KU_ROM_QSTR(KU_QSTR_isupper), KU_ROM_PTR(&ku_str_isupper_obj)},     \
        {KU_ROM_QSTR(KU_QSTR_islower), KU_ROM_PTR(&ku_str_islower_obj)}

#define KU_OBJ_BYTES_METHODS                                              \
    {KU_ROM_QSTR(KU_QSTR_hex), KU_ROM_PTR(&ku_bytes_hex_obj)},           \
        {KU_ROM_QSTR(KU_QSTR_fromhex), KU_ROM_PTR(&ku_bytes_fromhex_obj)}, \
        {KU_ROM_QSTR(KU_QSTR_decode), KU_ROM_PTR(&ku_bytes_decode_obj)}, \
        KU_OBJ_STR_METHODS_COMMON
