// Argument checking and value validation with the standard messages.
#pragma once

#include "py/obj.h"

ku_int_t ku_arg_validate_index_range(ku_int_t index, ku_int_t min, ku_int_t max, qstr arg_name);
// Signature word: bit 0 takes keywords, bits 1..16 the maximum and bits
// 17..31 the minimum number of positional arguments.
constexpr ku_uint_t ku_fun_sig(size_t n_min, size_t n_max, bool takes_kw) {
    return static_cast<ku_uint_t>((n_min << 17) | (n_max << 1) | (takes_kw ? 1 : 0));
}
void ku_arg_check_num_sig(size_t n_args, size_t n_kw, ku_uint_t sig);
