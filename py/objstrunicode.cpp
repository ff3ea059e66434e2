// The `str` type: the parts of text that count code points. Text is stored
// as UTF-8, so an index is found by walking: forwards from the start for
// a non-negative index, backwards from the end for a negative one, stepping
// over continuation bytes (10xxxxxx). Every character handed out (by
// indexing or iterating) is an interned one-character string, so the
// common single-character values cost no heap.
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

[[noreturn]] static void raise_str_index_out_of_range() {
    ku_raise_IndexError(KU_ERROR_TEXT("string index out of range"));
}

// Turns an index into a pointer to the first byte of that character. For types other than str an
// index is a plain byte offset. For str, a slice bound beyond either end is clamped to that end,
// while a plain index there raises IndexError. Each call walks the text, so its cost grows with
// the distance from the end it starts at.
const uint8_t *str_index_to_ptr(const ku_obj_type_t *type, const uint8_t *self_data, size_t self_len,
                                ku_obj_t index, bool is_slice) {
    if (type != &ku_type_str) {
        return self_data + ku_get_index(type, self_len, index, is_slice);
    }
    ku_int_t i;
    if (ku_obj_is_small_int(index)) {
        i = ku_obj_small_int_value(index);
    } else if (!ku_obj_get_int_maybe(index, &i)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("string indices must be integers, not %s"),
                                ku_obj_get_type_str(index));
    }
    const uint8_t *top = self_data + self_len;
    const uint8_t *s;
    if (i < 0) {
        s = top;
        // The test comes before the step, so the first character can still be reached. In "ab", -2
        // steps to b, then a, and ends; -3 finds itself at the start with a step left and is out
        // of range.
        for (; i < 0; i++) {
            if (s == self_data) {
                if (is_slice) {
                    return self_data;
                }
                raise_str_index_out_of_range();
            }
            s = utf8_prev_char(s, self_data);
        }
    } else {
        s = self_data;
        for (; i > 0; i--) {
            if (s == top) {
                if (is_slice) {
                    return top;
                }
                raise_str_index_out_of_range();
            }
            s = utf8_next_char(s, top);
        }
        // An index equal to the character count leaves the loop normally, standing at top: 2 in
        // "ab". That is a valid slice bound, but no character starts there.
        if (!is_slice && s == top) {
            raise_str_index_out_of_range();
        }
    }
    return s;
}

static ku_obj_t str_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    // KU_OBJ_MARKER asks for a load; any other value asks for a store or a delete.
    if (value != KU_OBJ_MARKER) {
        return KU_OBJ_VOID; // immutable
    }
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(ku_obj_str_get_data(self_in, &len));
    const uint8_t *top = data + len;
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_obj_t start;
        ku_obj_t stop;
        ku_obj_t step;
        ku_obj_slice_get(index, &start, &stop, &step);
        // Comparing object words is enough here, because None is a single object and a small int
        // is held in the word itself.
        if (step != ku_const_none && step != ku_obj_new_small_int(1)) {
            ku_raise_NotImplementedError(KU_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        const uint8_t *pstart =
            start == ku_const_none ? data : str_index_to_ptr(&ku_type_str, data, len, start, true);
        const uint8_t *pstop =
            stop == ku_const_none ? top : str_index_to_ptr(&ku_type_str, data, len, stop, true);
        // Crossed or equal bounds, as in "abc"[2:1], give the empty string. Without this test the
        // unsigned length below would wrap.
        if (pstop <= pstart) {
            return ku_obj_new_qstr(KU_QSTR_);
        }
        return ku_obj_new_str_of_type(&ku_type_str, pstart, static_cast<size_t>(pstop - pstart));
    }
    const uint8_t *p = str_index_to_ptr(&ku_type_str, data, len, index, false);
    // The character's length in bytes is the distance to the next one: 1 for "a", 2 for "é".
    const uint8_t *next = utf8_next_char(p, top);
    return ku_obj_new_str_via_qstr(reinterpret_cast<const char *>(p), static_cast<size_t>(next - p));
}

static ku_obj_t str_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    size_t len;
    const uint8_t *data = reinterpret_cast<const uint8_t *>(ku_obj_str_get_data(self_in, &len));
    switch (op) {
        // Truth needs only the byte length, as text with no bytes has no characters. The length
        // must count code points, so it scans the data: "é" has 2 bytes but length 1.
        case KU_UNARY_OP_BOOL:
            return ku_obj_new_bool(len != 0);
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(static_cast<ku_int_t>(utf8_charlen(data, len)));
        case KU_UNARY_OP_HASH:
            return ku_obj_new_small_int(static_cast<ku_int_t>(ku_obj_str_get_hash(self_in)));
        default:
            return KU_OBJ_VOID;
    }
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_str, KU_QSTR_str, KU_TYPEF_JSON, make_new, ku_obj_str_make_new, print,
                         ku_obj_str_print, unary_op, str_unary_op, binary_op, ku_obj_str_binary_op, subscr,
                         str_subscr, getiter, ku_obj_str_getiter, buffer, ku_obj_str_get_buffer, locals_dict,
                         &ku_obj_str_locals_dict);
