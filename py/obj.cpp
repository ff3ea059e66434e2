// Generic operations on object words: type, truth, equality, conversions,
// length, items, buffers and printing. Everything here decodes the word by
// mask-and-compare first and touches memory only for pointers.
#include "py/obj.h"

#include "py/argcheck.h"
#include "py/kuhal.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

// Non-pointer, non-number words by (w >> 3) & 3: bit 0 is the qstr/immediate
// tag bit, bit 1 the lowest qstr or immediate bit.
static const ku_obj_type_t *const immediate_types[4] = {
    &ku_type_str,
    &ku_type_NoneType,
    &ku_type_str,
    &ku_type_bool,
};

// Tests the low tag bits in a fixed order, since each test relies on the earlier ones having
// failed. Bit 0 set means a small int; both low bits clear means a pointer whose header holds the
// type. What remains ends in binary 10.
const ku_obj_type_t *ku_obj_get_type(ku_const_obj_t o) {
    ku_uint_t w = ku_obj_word(o);
    if (w & 1) {
        return &ku_type_int;
    }
    if ((w & 3) == 0) {
        return static_cast<const ku_obj_base_t *>(o)->type;
    }
    // A word ending in 10 is a float unless its top nine bits are zero and its low three bits are
    // 110, so the mask checks both groups at once.
    if ((w & 0xFF800007u) != 0x00000006u) {
        return &ku_type_float;
    }
    // Bits 3 and 4 pick the table entry: 0x0E gives index 1, ku_type_NoneType, and 0x1E gives
    // index 3, ku_type_bool. 0x06 and 0x16 give 0 and 2, both ku_type_str, because bit 4 there is
    // just part of the qstr number.
    return immediate_types[(w >> 3) & 3];
}

qstr ku_obj_get_type_qstr(ku_const_obj_t o) {
    return ku_obj_get_type(o)->name;
}

const char *ku_obj_get_type_str(ku_const_obj_t o) {
    return qstr_str(ku_obj_get_type_qstr(o));
}

bool ku_obj_is_callable(ku_obj_t o) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (!KU_TYPE_HAS_SLOT(type, call)) {
        return false;
    }
    // User-class instances all share the instance call function; whether
    // they are callable depends on the class providing __call__.
    if (type->flags & KU_TYPEF_USER_CLASS) {
        return ku_obj_instance_is_callable(o);
    }
    return true;
}

// Returns the type's protocol table if it is the one called [name]. A type without the slot and a
// type with a different protocol both give null, so callers can't tell the two apart.
const void *ku_proto_get(uint16_t name, ku_const_obj_t o) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (!KU_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    const void *proto = KU_TYPE_GET_SLOT(type, protocol);
    // A protocol table must begin with its 16-bit name, because the slot is an untyped pointer and
    // this read is the one check made before callers cast it.
    if (*static_cast<const uint16_t *>(proto) != name) {
        return nullptr;
    }
    return proto;
}

const void *ku_proto_get_or_throw(uint16_t name, ku_const_obj_t o) {
    const void *proto = ku_proto_get(name, o);
    if (proto == nullptr) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object does not support '%q'"),
                                ku_obj_get_type_qstr(o), name);
    }
    return proto;
}

// Sets the type word and leaves the other fields to the caller. The result isn't tested for null
// because M_FLAG_RAISE makes a failed allocation raise.
void *ku_obj_malloc_helper(size_t num_bytes, const ku_obj_type_t *type) {
    auto *base = static_cast<ku_obj_base_t *>(m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_TRACE));
    base->type = type;
    return base;
}

void *ku_obj_malloc_with_finaliser_helper(size_t num_bytes, const ku_obj_type_t *type) {
    auto *base = static_cast<ku_obj_base_t *>(
        m_malloc_helper(num_bytes, M_FLAG_RAISE | M_FLAG_TRACE | M_FLAG_FINALISER));
    base->type = type;
    return base;
}

// ---------------------------------------------------------------------------
// Conversions.

bool ku_obj_get_int_maybe(ku_const_obj_t arg, ku_int_t *value) {
    // Bools are immediate words, not small ints, so they are matched by identity first. Types not
    // handled here are asked through KU_UNARY_OP_INT_MAYBE; a void answer gives false and leaves
    // [value] unwritten.
    if (arg == ku_const_false) {
        *value = 0;
    } else if (arg == ku_const_true) {
        *value = 1;
    } else if (ku_obj_is_small_int(arg)) {
        *value = ku_obj_small_int_value(arg);
    } else if (ku_obj_is_obj(arg) && ku_obj_get_type(arg) == &ku_type_int) {
        *value = ku_obj_int_get_checked(arg);
    } else {
        ku_obj_t res = ku_unary_op(KU_UNARY_OP_INT_MAYBE, const_cast<ku_obj_t>(arg));
        if (res == KU_OBJ_VOID) {
            return false;
        }
        // The answer may be a small int or an int object, so it is decoded in the same two ways as
        // a direct argument.
        if (ku_obj_is_small_int(res)) {
            *value = ku_obj_small_int_value(res);
        } else {
            *value = ku_obj_int_get_checked(res);
        }
    }
    return true;
}

ku_int_t ku_obj_get_int(ku_const_obj_t arg) {
    ku_int_t value;
    if (!ku_obj_get_int_maybe(arg, &value)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert %s to int"), ku_obj_get_type_str(arg));
    }
    return value;
}

// Truncation applies to int objects passed directly. Bools and types that convert through the
// unary op go to ku_obj_get_int, so their int objects take the checked path, and an unconvertible
// argument raises TypeError.
ku_int_t ku_obj_get_int_truncated(ku_const_obj_t arg) {
    if (ku_obj_is_small_int(arg)) {
        return ku_obj_small_int_value(arg);
    }
    if (ku_obj_is_obj(arg) && ku_obj_get_type(arg) == &ku_type_int) {
        return ku_obj_int_get_truncated(arg);
    }
    return ku_obj_get_int(arg);
}

bool ku_obj_get_float_maybe(ku_obj_t arg, ku_float_t *value) {
    if (arg == ku_const_false) {
        *value = 0;
    } else if (arg == ku_const_true) {
        *value = 1;
    } else if (ku_obj_is_small_int(arg)) {
        *value = static_cast<ku_float_t>(ku_obj_small_int_value(arg));
    } else if (ku_obj_is_obj(arg) && ku_obj_get_type(arg) == &ku_type_int) {
        *value = ku_obj_int_as_float(arg);
    } else if (ku_obj_is_float(arg)) {
        *value = ku_obj_float_get(arg);
    } else {
        ku_obj_t res = ku_unary_op(KU_UNARY_OP_FLOAT_MAYBE, arg);
        // Unlike the int version, this also checks the kind of answer: one that isn't a float
        // counts as no conversion.
        if (res == KU_OBJ_VOID || !ku_obj_is_float(res)) {
            return false;
        }
        *value = ku_obj_float_get(res);
    }
    return true;
}

ku_float_t ku_obj_get_float(ku_obj_t arg) {
    ku_float_t value;
    if (!ku_obj_get_float_maybe(arg, &value)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert %s to float"), ku_obj_get_type_str(arg));
    }
    return value;
}

// Tries the real-number route first, so ints, bools and floats give an imaginary part of 0. If
// that fails, [real] has not been written, and a complex object or a KU_UNARY_OP_COMPLEX_MAYBE
// answer fills both parts.
bool ku_obj_get_complex_maybe(ku_obj_t arg, ku_float_t *real, ku_float_t *imag) {
    if (ku_obj_get_float_maybe(arg, real)) {
        *imag = 0;
        return true;
    }
    if (ku_obj_is_obj(arg) && ku_obj_get_type(arg) == &ku_type_complex) {
        ku_obj_complex_get(arg, real, imag);
        return true;
    }
    ku_obj_t res = ku_unary_op(KU_UNARY_OP_COMPLEX_MAYBE, arg);
    if (res == KU_OBJ_VOID || !ku_obj_is_obj(res) || ku_obj_get_type(res) != &ku_type_complex) {
        return false;
    }
    ku_obj_complex_get(res, real, imag);
    return true;
}

void ku_obj_get_complex(ku_obj_t arg, ku_float_t *real, ku_float_t *imag) {
    if (!ku_obj_get_complex_maybe(arg, real, imag)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert %s to complex"), ku_obj_get_type_str(arg));
    }
}

void ku_obj_get_array(ku_obj_t o, size_t *len, ku_obj_t **items) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // Tuples are recognised by their iterator function, not by type address, so another type that
    // shares ku_obj_tuple_getiter is accepted too. A list must be exactly ku_type_list.
    if (ku_obj_is_obj(o) && KU_TYPE_HAS_SLOT(type, iter) &&
        ku_type_get_slot(type, ku_slot::iter) == reinterpret_cast<const void *>(&ku_obj_tuple_getiter)) {
        ku_obj_tuple_get(o, len, items);
    } else if (ku_obj_is_obj(o) && type == &ku_type_list) {
        ku_obj_list_get(o, len, items);
    } else {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("object '%s' isn't a tuple or list"), ku_obj_get_type_str(o));
    }
}

void ku_obj_get_array_fixed_n(ku_obj_t o, size_t len, ku_obj_t **items) {
    size_t seq_len;
    ku_obj_get_array(o, &seq_len, items);
    if (seq_len != len) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("requested length %d but object has length %d"),
                                 static_cast<int>(len), static_cast<int>(seq_len));
    }
}

// Turns an index object into an offset, counting negative values from the end: with len 5, -2
// becomes 3. A slice bound is clamped to 0..len, while an item index is checked against 0..len -
// 1.
size_t ku_get_index(const ku_obj_type_t *type, size_t len, ku_obj_t index, bool is_slice) {
    ku_int_t i;
    if (ku_obj_is_small_int(index)) {
        i = ku_obj_small_int_value(index);
    } else if (!ku_obj_get_int_maybe(index, &i)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q indices must be integers, not %s"), type->name,
                                ku_obj_get_type_str(index));
    }
    if (i < 0) {
        i += static_cast<ku_int_t>(len);
    }
    if (is_slice) {
        // With len 5, -7 becomes -2 and then 0, while 9 becomes 5. The negative case must be
        // handled first, since the cast to size_t below would turn -2 into a huge value and clamp
        // it to len instead.
        if (i < 0) {
            i = 0;
        } else if (static_cast<size_t>(i) > len) {
            i = static_cast<ku_int_t>(len);
        }
    } else {
        // For an empty sequence the upper bound is -1, so no index lies in the range.
        ku_arg_validate_index_range(i, 0, static_cast<ku_int_t>(len) - 1, KU_QSTR_index);
    }
    return static_cast<size_t>(i);
}

ku_obj_t ku_obj_id(ku_obj_t o) {
    // An address is converted as unsigned so that one at or above 0x80000000 gives a positive id.
    // Other words are converted as signed and can give negative ids; their low tag bits still keep
    // them distinct from any pointer's id.
    if (ku_obj_is_obj(o)) {
        return ku_obj_new_int_from_uint(ku_obj_word(o));
    }
    return ku_obj_new_int(static_cast<ku_int_t>(ku_obj_word(o)));
}

// ---------------------------------------------------------------------------
// Length and items.

ku_obj_t ku_obj_len_maybe(ku_obj_t o) {
    if (ku_obj_is_obj(o) && ku_obj_get_type(o) == &ku_type_bytes) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(ku_obj_to_ptr<ku_obj_str_t>(o)->len));
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    if (!KU_TYPE_HAS_SLOT(type, unary_op)) {
        return KU_OBJ_VOID;
    }
    return KU_TYPE_GET_SLOT(type, unary_op)(KU_UNARY_OP_LEN, o);
}

ku_obj_t ku_obj_len(ku_obj_t o) {
    ku_obj_t len = ku_obj_len_maybe(o);
    if (len == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("object of type '%s' has no len()"), ku_obj_get_type_str(o));
    }
    return len;
}

// One entry point serves three operations, chosen by [value]: void deletes, the marker loads, and
// anything else is stored. A slot that returns void has declined, which ends in the same TypeError
// as having no slot.
ku_obj_t ku_obj_subscr(ku_obj_t base, ku_obj_t index, ku_obj_t value) {
    const ku_obj_type_t *type = ku_obj_get_type(base);
    if (KU_TYPE_HAS_SLOT(type, subscr)) {
        ku_obj_t ret = KU_TYPE_GET_SLOT(type, subscr)(base, index, value);
        if (ret != KU_OBJ_VOID) {
            return ret;
        }
    }
    if (value == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("'%s' object doesn't support item deletion"),
                                ku_obj_get_type_str(base));
    } else if (value == KU_OBJ_MARKER) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("'%s' object isn't subscriptable"), ku_obj_get_type_str(base));
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%s' object doesn't support item assignment"),
                            ku_obj_get_type_str(base));
}

// Steps through any object with a length and a subscr slot; re-reads the
// length each time so a container that shrinks ends early.
static ku_obj_t generic_subscript_iternext(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<ku_obj_generic_subscript_it_t>(self_in);
    const ku_obj_type_t *type = ku_obj_get_type(self->obj);
    ku_obj_t len = KU_TYPE_GET_SLOT(type, unary_op)(KU_UNARY_OP_LEN, self->obj);
    // The comparison is >= because the length may have dropped below the position: at cur 3 with
    // the length now 2, iteration ends. The length slot must answer with a small int.
    if (self->cur >= ku_obj_small_int_value(len)) {
        return KU_OBJ_VOID;
    }
    ku_obj_t item =
        KU_TYPE_GET_SLOT(type, subscr)(self->obj, ku_obj_new_small_int(self->cur), KU_OBJ_MARKER);
    // The position moves on after the load, so a subscr that raises leaves it on the same item.
    self->cur += 1;
    return item;
}

// Builds the iterator in the caller's [iter_buf], so the returned object is valid only as long as
// that buffer. The type of [o] must have both unary_op and subscr slots, because the step function
// calls them without checking.
ku_obj_t ku_obj_generic_subscript_getiter(ku_obj_t o, ku_obj_iter_buf_t *iter_buf) {
    auto *it = reinterpret_cast<ku_obj_generic_subscript_it_t *>(iter_buf);
    it->base.type = &ku_type_polymorph_iter;
    it->iternext = generic_subscript_iternext;
    it->obj = o;
    it->cur = 0;
    return KU_OBJ_FROM_PTR(it);
}

bool ku_get_buffer(ku_obj_t o, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // The slot returns 0 for success and sees just the access bits. KU_BUF_REQUIRED is held back,
    // as it concerns what happens here on failure.
    if (KU_TYPE_HAS_SLOT(type, buffer) &&
        KU_TYPE_GET_SLOT(type, buffer)(o, bufinfo, flags & KU_BUF_RW) == 0) {
        return true;
    }
    if (flags & KU_BUF_REQUIRED) {
        ku_raise_TypeError(KU_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void ku_get_buffer_raise(ku_obj_t o, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    // The result can be ignored: with KU_BUF_REQUIRED set, a failure raises instead of returning
    // false.
    ku_get_buffer(o, bufinfo, flags | KU_BUF_REQUIRED);
}

// ---------------------------------------------------------------------------
// Truth and equality.

bool ku_obj_is_true(ku_obj_t arg) {
    if (arg == ku_const_false || arg == ku_const_none) {
        return false;
    }
    if (arg == ku_const_true) {
        return true;
    }
    if (ku_obj_is_small_int(arg)) {
        return ku_obj_small_int_value(arg) != 0;
    }
    const ku_obj_type_t *type = ku_obj_get_type(arg);
    // The type's own truth answer takes precedence over its length. If it declines, an object of
    // length 0 is false, and one without a length is true.
    if (KU_TYPE_HAS_SLOT(type, unary_op)) {
        ku_obj_t result = KU_TYPE_GET_SLOT(type, unary_op)(KU_UNARY_OP_BOOL, arg);
        if (result != KU_OBJ_VOID) {
            return result == ku_const_true;
        }
    }
    ku_obj_t len = ku_obj_len_maybe(arg);
    if (len == KU_OBJ_VOID) {
        return true;
    }
    return ku_obj_small_int_value(len) != 0;
}

ku_obj_t ku_obj_equal_not_equal(ku_binary_op_t op, ku_obj_t o1, ku_obj_t o2) {
    // [eq] and [ne] are the results to return when the operands turn out equal or different. For
    // KU_BINARY_OP_NOT_EQUAL they are swapped, so the paths below needn't look at [op] again.
    ku_obj_t eq = op == KU_BINARY_OP_EQUAL ? ku_const_true : ku_const_false;
    ku_obj_t ne = op == KU_BINARY_OP_EQUAL ? ku_const_false : ku_const_true;

    if (o1 == o2) {
        if (ku_obj_is_small_int(o1)) {
            return eq;
        }
        // Identity settles the matter unless the type is flagged as having values that may be
        // unequal to themselves; those go on to the full comparison.
        if (!(ku_obj_get_type(o1)->flags & KU_TYPEF_EQ_IRREFLEXIVE)) {
            return eq;
        }
    }

    bool last_try;
    ku_obj_t first, second;
    // A str or small int on the left is settled here against its own kind; otherwise the operands
    // are swapped so that the other type's binary_op is asked, in a single pass.
    if (ku_obj_is_str(o1)) {
        if (ku_obj_is_str(o2)) {
            return ku_obj_str_equal(o1, o2) ? eq : ne;
        }
        first = o2;
        second = o1;
        last_try = true;
    } else if (ku_obj_is_small_int(o1)) {
        if (ku_obj_is_small_int(o2)) {
            // Equal small ints have identical words and were caught by the identity test, so two
            // that reach this point differ.
            return ne;
        }
        first = o2;
        second = o1;
        last_try = true;
    } else {
        first = o1;
        second = o2;
        last_try = false;
    }

    // Runs at most twice: once with [first] leading and, unless [last_try] is already set, once
    // more with the operands exchanged.
    for (;;) {
        const ku_obj_type_t *type = ku_obj_get_type(first);
        // A slot is asked about a foreign type only if its type carries KU_TYPEF_EQ_ANY_TYPE;
        // otherwise both operands must have the same type.
        if (KU_TYPE_HAS_SLOT(type, binary_op) &&
            ((type->flags & KU_TYPEF_EQ_ANY_TYPE) || ku_obj_get_type(second) == type)) {
            ku_binary_op_fun_t binary_op = KU_TYPE_GET_SLOT(type, binary_op);
            // A type with its own not-equal is asked that first. If it declines, the equality
            // answer below is inverted instead.
            if (op == KU_BINARY_OP_NOT_EQUAL && (type->flags & KU_TYPEF_EQ_OWN_NE)) {
                ku_obj_t r = binary_op(KU_BINARY_OP_NOT_EQUAL, first, second);
                if (r != KU_OBJ_VOID) {
                    return r;
                }
            }
            ku_obj_t r = binary_op(KU_BINARY_OP_EQUAL, first, second);
            if (r != KU_OBJ_VOID) {
                // For == the slot's answer is passed on as it stands, so it need not be a bool.
                // For != it is reduced to a truth value: a true answer returns [eq], which is then
                // False.
                if (op == KU_BINARY_OP_EQUAL) {
                    return r;
                }
                return ku_obj_is_true(r) ? eq : ne;
            }
        }
        if (last_try) {
            // Nobody could compare the operands, so identity decides. They can still be the same
            // object here, if its type is flagged irreflexive.
            return o1 == o2 ? eq : ne;
        }
        ku_obj_t t = first;
        first = second;
        second = t;
        last_try = true;
    }
}

bool ku_obj_equal(ku_obj_t o1, ku_obj_t o2) {
    return ku_obj_equal_not_equal(KU_BINARY_OP_EQUAL, o1, o2) == ku_const_true;
}

// ---------------------------------------------------------------------------
// Printing.

void ku_obj_print_helper(const ku_print_t *print, ku_obj_t o, ku_print_kind_t kind) {
    // A print slot may print its items by calling back here, so the stack check guards against
    // deep or self-containing structures. On an interrupt the function returns without raising,
    // leaving the output cut short.
    ku_cstack_check();
    background_callback_run_all();
    if (ku_hal_is_interrupted()) {
        return;
    }
    if (o == KU_OBJ_VOID) {
        ku_print_str(print, "(nil)");
        return;
    }
    const ku_obj_type_t *type = ku_obj_get_type(o);
    // PRINT_EXC_SUBCLASS is a modifier bit combined with the kind, so it is masked off before the
    // comparison. The JSON check comes before any printing by this object, so a refused type
    // writes nothing of its own.
    if ((kind & ~PRINT_EXC_SUBCLASS) == PRINT_JSON && !(type->flags & KU_TYPEF_JSON)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("can't convert %q to %q"), type->name, KU_QSTR_json);
    }
    if (KU_TYPE_HAS_SLOT(type, print)) {
        KU_TYPE_GET_SLOT(type, print)(print, o, kind);
    } else {
        ku_printf(print, "<%q>", static_cast<qstr>(type->name));
    }
}

void ku_obj_print(ku_obj_t o, ku_print_kind_t kind) {
    ku_obj_print_helper(&ku_sys_stdout_print, o, kind);
}
