// Argument counts, binding of positional and keyword arguments against a
// table, and value validation. Nothing here allocates: values go into the
// caller's array, keyword arrays are viewed in place as fixed maps, and the
// messages are compressed texts. Messages name the offending argument by its
// qstr; their wording and argument order are part of the visible behaviour.
#include "py/argcheck.h"

#include "py/objstr.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Counts.

void ku_arg_check_num_sig(size_t n_args, size_t n_kw, ku_uint_t sig) {
    // A signature word keeps the keyword flag in bit 0, the maximum in the 16 bits above it and
    // the minimum from bit 17 up. For example 131079 is (1 << 17) + (3 << 1) + 1: at least 1
    // argument, at most 3, keywords accepted.
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    // Tested before the counts, so a call that is wrong in both ways reports the keywords.
    if (n_kw && !(sig & 1)) {
        ku_raise_TypeError(KU_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count has one message for too few and too many: with 2 expected and 3 given it says
    // 2 and 3.
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
    } else if (n_args < n_args_min) {
        // Reports the shortfall, not the minimum: 1 given of 3 required says 2 are missing. The
        // branch condition keeps the unsigned subtraction from wrapping.
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}

// A null `kws` counts as a call without keywords.
void ku_arg_check_num(size_t n_args, const ku_map_t *kws, size_t n_args_min, size_t n_args_max,
                      bool takes_kw) {
    ku_arg_check_num_sig(n_args, kws != nullptr ? kws->used : 0, ku_fun_sig(n_args_min, n_args_max, takes_kw));
}

void ku_arg_check_num_kw_array(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max,
                               bool takes_kw) {
    ku_arg_check_num_sig(n_args, n_kw, ku_fun_sig(n_args_min, n_args_max, takes_kw));
}

// ---------------------------------------------------------------------------
// Binding.

[[noreturn]] static void raise_extra_positional() {
    ku_raise_TypeError(KU_ERROR_TEXT("extra positional arguments given"));
}

// Interning the text of a key that is a string object yields the same qstr as any equal name, so
// the caller can compare names as numbers.
static qstr key_qstr(ku_obj_t key) {
    if (ku_obj_is_qstr(key)) {
        return ku_obj_qstr_value(key);
    }
    size_t len;
    const char *data = ku_obj_str_get_data(key, &len);
    return qstr_from_strn(data, len);
}

// Finds the unmatched keyword among [kws] for the message: the first key
// that names no row after the positional ones.
[[noreturn]] static void raise_bad_keyword(size_t n_pos, const ku_map_t *kws, size_t n_allowed,
                                           const ku_arg_t *allowed) {
    // Walks every allocated slot, not just the first `used` ones, because a map may have empty
    // slots between filled ones.
    for (size_t pos = 0; pos < kws->alloc; pos++) {
        if (!ku_map_slot_is_filled(kws, pos)) {
            continue;
        }
        qstr key = key_qstr(kws->table[pos].key);
        bool matched = false;
        // Rows already filled by position are left out, so a keyword that repeats one is reported
        // as unexpected. With rows a and b, one positional value and a=2, only b is searched and
        // the message names a.
        for (size_t i = n_pos; i < n_allowed; i++) {
            if (allowed[i].qst == key) {
                matched = true;
                break;
            }
        }
        if (!matched) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("unexpected keyword argument '%q'"), key);
        }
    }
    // Every key names a row, so some name was given twice.
    ku_raise_TypeError(KU_ERROR_TEXT("extra keyword arguments given"));
}

// Writes one value per table row, so `out_vals` needs room for `n_allowed` entries. Each row takes
// its positional value, else its keyword, else its default. The two counters record how many
// inputs were consumed; whatever is left over is an error. A raise part-way leaves the later
// entries unwritten.
void ku_arg_parse_all(size_t n_pos, const ku_obj_t *pos, ku_map_t *kws, size_t n_allowed,
                      const ku_arg_t *allowed, ku_arg_val_t *out_vals) {
    size_t pos_found = 0;
    size_t kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        ku_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & KU_ARG_KW_ONLY) {
                raise_extra_positional();
            }
            pos_found++;
            given = pos[i];
        } else {
            ku_map_elem_t *kw = kws != nullptr ? ku_map_lookup(kws, ku_obj_new_qstr(allowed[i].qst), KU_MAP_LOOKUP)
                                               : nullptr;
            if (kw == nullptr) {
                if (allowed[i].flags & KU_ARG_REQUIRED) {
                    ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' argument required"),
                                            static_cast<qstr>(allowed[i].qst));
                }
                // The default is copied without conversion, so the table must store it in the
                // union member that matches the kind of the row.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        switch (allowed[i].flags & KU_ARG_KIND_MASK) {
            case KU_ARG_BOOL:
                out_vals[i].u_bool = ku_obj_is_true(given);
                break;
            case KU_ARG_INT:
                out_vals[i].u_int = ku_obj_get_int(given);
                break;
            default:
                KU_ASSERT((allowed[i].flags & KU_ARG_KIND_MASK) == KU_ARG_OBJ);
                out_vals[i].u_obj = given;
                break;
        }
    }
    // Reached with a surplus when there are more values than rows: 3 values for 2 rows give a
    // `pos_found` of 2. Because this comes after the loop, a missing argument or a failed
    // conversion is reported first.
    if (pos_found < n_pos) {
        raise_extra_positional();
    }
    // A lookup consumes at most one keyword per row, so an unknown or repeated name leaves the
    // count short. With rows a and b, the call a=1, c=2 finds 1 of 2.
    if (kws != nullptr && kws_found < kws->used) {
        raise_bad_keyword(n_pos, kws, n_allowed, allowed);
    }
}

void ku_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ku_obj_t *args, size_t n_allowed,
                               const ku_arg_t *allowed, ku_arg_val_t *out_vals) {
    // The (key, value) pairs have the layout of a fixed table's elements.
    ku_map_t kw_args;
    // The pairs start right after the positional values. They are not inserted one by one, so a
    // repeated name still counts in `used` and is caught by the count check in ku_arg_parse_all.
    ku_map_init_fixed_table(&kw_args, n_kw, reinterpret_cast<const ku_rom_map_elem_t *>(args + n_pos));
    ku_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

void ku_arg_error_unimpl_kw() {
    ku_raise_NotImplementedError(KU_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

void ku_arg_error_invalid(qstr arg_name) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("Invalid %q"), arg_name);
}

// ---------------------------------------------------------------------------
// Validation. Comparisons are written so that a NaN fails them.

[[noreturn]] static void raise_must_be_at_least(qstr arg_name, ku_int_t min) {
    // The bound is narrowed to int because the message formats it with %d.
    ku_raise_ValueError_varg(KU_ERROR_TEXT("%q must be >= %d"), arg_name, static_cast<int>(min));
}

[[noreturn]] static void raise_range(qstr arg_name, ku_int_t min, ku_int_t max) {
    ku_raise_ValueError_varg(KU_ERROR_TEXT("%q must be %d-%d"), arg_name, static_cast<int>(min),
                             static_cast<int>(max));
}

[[noreturn]] static void raise_wrong_type(qstr arg_name, qstr required, ku_obj_t obj) {
    ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, required,
                            ku_obj_get_type_qstr(obj));
}

// Like the other validators here, returns the accepted value so that a call can stand inside an
// expression. The bound itself is accepted.
ku_int_t ku_arg_validate_int_min(ku_int_t i, ku_int_t min, qstr arg_name) {
    if (i < min) {
        raise_must_be_at_least(arg_name, min);
    }
    return i;
}

ku_int_t ku_arg_validate_int_range(ku_int_t i, ku_int_t min, ku_int_t max, qstr arg_name) {
    if (i < min || i > max) {
        raise_range(arg_name, min, max);
    }
    return i;
}

ku_float_t ku_arg_validate_float_range(ku_float_t f, ku_int_t min, ku_int_t max, qstr arg_name) {
    // Both comparisons are false for a NaN, so the negation raises. Rewritten as `f < min || f >
    // max`, the test would let a NaN through.
    if (!(f >= static_cast<ku_float_t>(min) && f <= static_cast<ku_float_t>(max))) {
        raise_range(arg_name, min, max);
    }
    return f;
}

ku_float_t ku_arg_validate_type_float(ku_obj_t obj, qstr arg_name) {
    ku_float_t f;
    // The `maybe` form reports failure by its result instead of raising, which lets the error name
    // the argument.
    if (!ku_obj_get_float_maybe(obj, &f)) {
        raise_wrong_type(arg_name, KU_QSTR_float, obj);
    }
    return f;
}

ku_float_t ku_arg_validate_obj_float_range(ku_obj_t obj, ku_int_t min, ku_int_t max, qstr arg_name) {
    // The type is checked first, so a wrong type gives a TypeError before the range can give a
    // ValueError.
    return ku_arg_validate_float_range(ku_arg_validate_type_float(obj, arg_name), min, max, arg_name);
}

ku_float_t ku_arg_validate_obj_float_non_negative(ku_obj_t obj, ku_float_t default_for_null,
                                                  qstr arg_name) {
    // Only an absent argument takes the default; None goes through the type check. The default
    // must pass the sign test below as well.
    ku_float_t f = obj == KU_OBJ_VOID ? default_for_null : ku_arg_validate_type_float(obj, arg_name);
    if (!(f >= 0)) {
        raise_must_be_at_least(arg_name, 0);
    }
    return f;
}

ku_int_t ku_arg_validate_type_int(ku_obj_t obj, qstr arg_name) {
    ku_int_t i;
    if (!ku_obj_get_int_maybe(obj, &i)) {
        raise_wrong_type(arg_name, KU_QSTR_int, obj);
    }
    return i;
}

size_t ku_arg_validate_length(size_t len, size_t required, qstr arg_name) {
    if (len != required) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q length must be %d"), arg_name, static_cast<int>(required));
    }
    return len;
}

size_t ku_arg_validate_length_min(size_t len, size_t min, qstr arg_name) {
    if (len < min) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q length must be >= %d"), arg_name, static_cast<int>(min));
    }
    return len;
}

size_t ku_arg_validate_length_max(size_t len, size_t max, qstr arg_name) {
    if (len > max) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q length must be <= %d"), arg_name, static_cast<int>(max));
    }
    return len;
}

size_t ku_arg_validate_length_range(size_t len, size_t min, size_t max, qstr arg_name) {
    if (len < min || len > max) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q length must be %d-%d"), arg_name, static_cast<int>(min),
                                 static_cast<int>(max));
    }
    return len;
}

// Both bounds are inclusive, so a sequence of length n needs n - 1 as `max`. With length 0 that is
// -1, and every index is refused when `min` is 0.
ku_int_t ku_arg_validate_index_range(ku_int_t index, ku_int_t min, ku_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ku_raise_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

// Types whose values may be immediate words cannot be checked by the type
// field of an object.
static bool type_has_immediate_values(const ku_obj_type_t *type) {
    return type == &ku_type_bool || type == &ku_type_int || type == &ku_type_str ||
           type == &ku_type_NoneType;
}

static bool is_exactly(ku_obj_t obj, const ku_obj_type_t *type) {
    // The order matters: the type field may be read only once the value is known to be a pointer
    // to an object. The type pointers are compared for identity, so an instance of a subclass does
    // not match.
    return obj != KU_OBJ_VOID && ku_obj_is_obj(obj) && ku_obj_to_ptr<ku_obj_base_t>(obj)->type == type;
}

ku_obj_t ku_arg_validate_type(ku_obj_t obj, const ku_obj_type_t *type, qstr arg_name) {
    // An immediate value fails the pointer test in is_exactly, so asking for int here would refuse
    // an immediate int with a message that it must be int, not int.
    KU_ASSERT(!type_has_immediate_values(type));
    if (!is_exactly(obj, type)) {
        raise_wrong_type(arg_name, type->name, obj);
    }
    return obj;
}

ku_obj_t ku_arg_validate_type_or_none(ku_obj_t obj, const ku_obj_type_t *type, qstr arg_name) {
    KU_ASSERT(!type_has_immediate_values(type));
    // None is accepted by identity and returned unchanged, so the caller must test for it before
    // using the result as an object of `type`.
    if (obj != ku_const_none && !is_exactly(obj, type)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                static_cast<qstr>(type->name), static_cast<qstr>(KU_QSTR_None),
                                ku_obj_get_type_qstr(obj));
    }
    return obj;
}
