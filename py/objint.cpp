// `int`. Stand-in until the integer issue lands: only small integers exist,
// so a value outside -2^30 .. 2^30-1 raises OverflowError instead of
// becoming a heap integer.
#include "py/objint.h"

#include "py/kuprint.h"
#include "py/runtime.h"

static void int_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    ku_printf(print, "%d", static_cast<int>(ku_obj_small_int_value(self_in)));
}

KU_DEFINE_CONST_OBJ_TYPE(ku_type_int, KU_QSTR_int, KU_TYPEF_JSON, print, int_print);

ku_obj_t ku_obj_new_int(ku_int_t value) {
    if (ku_small_int_fits(value)) {
        return ku_obj_new_small_int(value);
    }
    ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("small int overflow"));
}

ku_obj_t ku_obj_new_int_from_uint(ku_uint_t value) {
    if ((value & 0xC0000000u) == 0) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(value));
    }
    ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("small int overflow"));
}

// No heap integer can exist yet, so these are never reached with one.
ku_int_t ku_obj_int_get_checked(ku_const_obj_t self_in) {
    return ku_obj_small_int_value(self_in);
}

ku_int_t ku_obj_int_get_truncated(ku_const_obj_t self_in) {
    return ku_obj_small_int_value(self_in);
}

ku_float_t ku_obj_int_as_float(ku_const_obj_t self_in) {
    return static_cast<ku_float_t>(ku_obj_small_int_value(self_in));
}
