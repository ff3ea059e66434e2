// Argument checking, binding and validation with the standard messages.
//
// A native function describes its parameters as a constant table of
// ku_arg_t rows in positional order; ku_arg_parse_all binds positional
// values to the first rows, keywords to the rows after the last positional
// value and defaults to the rest, writing one ku_arg_val_t per row into the
// caller's array. The message texts and the order of their arguments are
// part of the visible behaviour.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// Kinds (the low byte of the flags) and flags of an argument row.
enum : uint16_t {
    KU_ARG_BOOL = 0x001,
    KU_ARG_INT = 0x002,
    KU_ARG_OBJ = 0x003,
    KU_ARG_KIND_MASK = 0x0FF,
    KU_ARG_REQUIRED = 0x100, // must be supplied
    KU_ARG_KW_ONLY = 0x200,  // may only be given by keyword
};

// One bound value: a BOOL row writes u_bool, an INT row u_int, an OBJ row
// u_obj; an absent row receives its default verbatim.
union ku_arg_val_t {
    bool u_bool;
    ku_int_t u_int;
    ku_obj_t u_obj;
    ku_rom_obj_t u_rom_obj;
};
static_assert(sizeof(ku_arg_val_t) == sizeof(ku_obj_t));

struct ku_arg_t {
    uint16_t qst; // the parameter name
    uint16_t flags;
    ku_arg_val_t defval;
};

// Signature word: bit 0 takes keywords, bits 1..16 the maximum and bits
// 17..31 the minimum number of positional arguments.
constexpr ku_uint_t ku_fun_sig(size_t n_min, size_t n_max, bool takes_kw) {
    return static_cast<ku_uint_t>((n_min << 17) | (n_max << 1) | (takes_kw ? 1 : 0));
}

// Argument counts.
void ku_arg_check_num_sig(size_t n_args, size_t n_kw, ku_uint_t sig);
// [kws] may be null (no keywords).
void ku_arg_check_num(size_t n_args, const ku_map_t *kws, size_t n_args_min, size_t n_args_max,
                      bool takes_kw);
void ku_arg_check_num_kw_array(size_t n_args, size_t n_kw, size_t n_args_min, size_t n_args_max,
                               bool takes_kw);

// Binding. [kws] is a map of keyword arguments with qstr keys, or null.
void ku_arg_parse_all(size_t n_pos, const ku_obj_t *pos, ku_map_t *kws, size_t n_allowed,
                      const ku_arg_t *allowed, ku_arg_val_t *out_vals);
// The keywords as n_kw (key, value) pairs after the n_pos positional values.
void ku_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const ku_obj_t *args, size_t n_allowed,
                               const ku_arg_t *allowed, ku_arg_val_t *out_vals);

[[noreturn]] void ku_arg_error_unimpl_kw();
[[noreturn]] void ku_arg_error_invalid(qstr arg_name);

// Validation: each returns its first argument (or the converted value) when
// it passes, and raises otherwise.
ku_int_t ku_arg_validate_int_min(ku_int_t i, ku_int_t min, qstr arg_name);
ku_int_t ku_arg_validate_int_range(ku_int_t i, ku_int_t min, ku_int_t max, qstr arg_name);
ku_float_t ku_arg_validate_float_range(ku_float_t f, ku_int_t min, ku_int_t max, qstr arg_name);
ku_float_t ku_arg_validate_type_float(ku_obj_t obj, qstr arg_name);
ku_float_t ku_arg_validate_obj_float_range(ku_obj_t obj, ku_int_t min, ku_int_t max, qstr arg_name);
// [obj] KU_OBJ_VOID takes [default_for_null].
ku_float_t ku_arg_validate_obj_float_non_negative(ku_obj_t obj, ku_float_t default_for_null,
                                                  qstr arg_name);
ku_int_t ku_arg_validate_type_int(ku_obj_t obj, qstr arg_name);
size_t ku_arg_validate_length(size_t len, size_t required, qstr arg_name);
size_t ku_arg_validate_length_min(size_t len, size_t min, qstr arg_name);
size_t ku_arg_validate_length_max(size_t len, size_t max, qstr arg_name);
size_t ku_arg_validate_length_range(size_t len, size_t min, size_t max, qstr arg_name);
ku_int_t ku_arg_validate_index_range(ku_int_t index, ku_int_t min, ku_int_t max, qstr arg_name);
// Exactly [type], never a subclass. [type]'s values must always be heap or
// static objects (not bool, int, str or NoneType, whose values may be
// immediate words): the number validators above serve for those.
ku_obj_t ku_arg_validate_type(ku_obj_t obj, const ku_obj_type_t *type, qstr arg_name);
ku_obj_t ku_arg_validate_type_or_none(ku_obj_t obj, const ku_obj_type_t *type, qstr arg_name);
