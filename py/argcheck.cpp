// Argument-count checks and range validation. Messages name the offending
// argument by its qstr; their wording is part of the visible behaviour.
#include "py/argcheck.h"

#include "py/runtime.h"

ku_int_t ku_arg_validate_index_range(ku_int_t index, ku_int_t min, ku_int_t max, qstr arg_name) {
    if (index < min || index > max) {
        ku_raise_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q out of range"), arg_name);
    }
    return index;
}

void ku_arg_check_num_sig(size_t n_args, size_t n_kw, ku_uint_t sig) {
    size_t n_args_min = sig >> 17;
    size_t n_args_max = (sig >> 1) & 0xFFFF;
    if (n_kw && !(sig & 1)) {
        ku_raise_TypeError(KU_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args_min == n_args_max) {
        if (n_args != n_args_min) {
            ku_raise_TypeError_varg(KU_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                    static_cast<int>(n_args_min), static_cast<int>(n_args));
        }
    } else if (n_args < n_args_min) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function missing %d required positional arguments"),
                                static_cast<int>(n_args_min - n_args));
    } else if (n_args > n_args_max) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                static_cast<int>(n_args_max), static_cast<int>(n_args));
    }
}
