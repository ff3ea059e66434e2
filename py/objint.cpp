// The `int` type: its constructor, printing, bit_length, from_bytes and
// to_bytes, and the machine-word constructors. Small ints never allocate;
// a value outside -2^30 .. 2^30-1 becomes a heap integer (py/objint_mpz).
#include "py/objint.h"

#include <bit>
#include <cstring>

#include "py/argcheck.h"
#include "py/kuprint.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"

ku_obj_t ku_obj_new_int(ku_int_t value) {
    if (ku_small_int_fits(value)) {
        return ku_obj_new_small_int(value);
    }
    return ku_obj_new_int_from_ll(value);
}

ku_obj_t ku_obj_new_int_from_uint(ku_uint_t value) {
    if ((value & 0xC0000000u) == 0) {
        return ku_obj_new_small_int(static_cast<ku_int_t>(value));
    }
    return ku_obj_new_int_from_ull(value);
}

size_t ku_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    KU_ASSERT(base >= 2 && base <= 36);
    // floor(log2(base)) bits per digit at least, so this never falls short
    // by more than the one digit that the final margin covers.
    size_t bits_per_digit = static_cast<size_t>(std::bit_width(static_cast<unsigned>(base))) - 1;
    size_t num_digits = num_bits / bits_per_digit;
    size_t num_commas = comma != '\0' ? num_digits / (base == 10 ? 3 : 4) : 0;
    size_t prefix_len = prefix != nullptr ? std::strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 3; // a digit to spare, the sign, the NUL
}

void ku_obj_int_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    // Any machine word and most heap integers fit the stack buffer.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t fmt_size;
    char *str = ku_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', '\0');
    ku_print_strn(print, str, fmt_size, 0, ' ', 0);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

ku_obj_t ku_obj_int_make_new(const ku_obj_type_t *, size_t n_args, size_t n_kw,
                             const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return ku_obj_new_small_int(0);
    }
    if (n_args == 2) {
        size_t len;
        const char *s = ku_obj_str_get_data(args[0], &len);
        return ku_parse_num_integer(s, len, ku_obj_get_int(args[1]), nullptr);
    }
    ku_obj_t x = args[0];
    // ints, bools and objects with __int__
    ku_obj_t o = ku_unary_op(KU_UNARY_OP_INT_MAYBE, x);
    if (o != KU_OBJ_VOID) {
        return o;
    }
    // Text in base 10 from anything with readable bytes.
    if (ku_obj_is_str_or_bytes(x)) {
        size_t len;
        const char *s = ku_obj_str_get_data(x, &len);
        return ku_parse_num_integer(s, len, 10, nullptr);
    }
    ku_buffer_info_t bufinfo;
    if (ku_get_buffer(x, &bufinfo, KU_BUF_READ)) {
        return ku_parse_num_integer(static_cast<const char *>(bufinfo.buf), bufinfo.len, 10,
                                    nullptr);
    }
    if (ku_obj_is_float(x)) {
        return ku_obj_new_int_from_float(ku_obj_float_get(x));
    }
    ku_raise_TypeError_int_conversion(x);
}

// ---------------------------------------------------------------------------
// Methods.

static ku_obj_t int_bit_length(ku_obj_t self_in) {
    return ku_obj_new_small_int(static_cast<ku_int_t>(ku_obj_int_bit_length(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// byteorder is one of the interned names `little` and `big`.
static bool int_byteorder_is_big(ku_obj_t byteorder) {
    if (byteorder == ku_obj_new_qstr(KU_QSTR_big)) {
        return true;
    }
    if (byteorder != ku_obj_new_qstr(KU_QSTR_little)) {
        ku_arg_error_invalid(KU_QSTR_byteorder);
    }
    return false;
}

// The bytes of a str, bytes or buffer object.
static const uint8_t *int_bytes_of(ku_obj_t o, size_t *len) {
    if (ku_obj_is_str_or_bytes(o)) {
        return reinterpret_cast<const uint8_t *>(ku_obj_str_get_data(o, len));
    }
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(o, &bufinfo, KU_BUF_READ);
    *len = bufinfo.len;
    return static_cast<const uint8_t *>(bufinfo.buf);
}

// int.from_bytes(bytes, byteorder='big', *, signed=False): looked up on the
// class or an instance alike, it never receives either.
static ku_obj_t int_from_bytes(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_bytes, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_byteorder, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_QSTR(KU_QSTR_big)}},
        {KU_QSTR_signed, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    if (args[ARG_signed].u_bool) {
        ku_raise_NotImplementedError_varg(KU_ERROR_TEXT("%q=%q"), KU_QSTR_signed, KU_QSTR_True);
    }
    bool big_endian = int_byteorder_is_big(args[ARG_byteorder].u_obj);
    size_t len;
    const uint8_t *buf = int_bytes_of(args[ARG_bytes].u_obj, &len);
    return ku_obj_int_from_bytes_impl(big_endian, len, buf);
}

// A new bytes object holding the low [len] bytes of [self_in]'s
// two's-complement value.
static ku_obj_t int_new_bytes(ku_obj_t self_in, bool big_endian, size_t len) {
    auto *o = ku_obj_malloc<ku_obj_str_t>(&ku_type_bytes);
    auto *data = static_cast<uint8_t *>(m_malloc_helper(len + 1, M_FLAG_RAISE));
    ku_obj_int_to_bytes_impl(self_in, big_endian, len, data);
    data[len] = 0;
    o->len = len;
    o->data = data;
    o->hash = qstr_compute_hash(data, len);
    return KU_OBJ_FROM_PTR(o);
}

// int.to_bytes(length=1, byteorder='big', *, signed=False)
static ku_obj_t int_to_bytes(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_length, KU_ARG_INT, {.u_int = 1}},
        {KU_QSTR_byteorder, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_QSTR(KU_QSTR_big)}},
        {KU_QSTR_signed, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, allowed_args, args);
    ku_obj_t self_in = pos_args[0];
    ku_int_t len = args[ARG_length].u_int;
    if (len < 0) {
        ku_raise_msg(&ku_type_ValueError, nullptr);
    }
    bool big_endian = int_byteorder_is_big(args[ARG_byteorder].u_obj);
    ku_obj_int_buffer_overflow_check(self_in, static_cast<size_t>(len), args[ARG_signed].u_bool);
    return int_new_bytes(self_in, big_endian, static_cast<size_t>(len));
}

// Native functions that take keywords: the keyword pairs after the
// positional values are viewed as a fixed map and passed alongside.
// to_bytes binds its instance like any method; from_bytes binds nothing, so
// int.from_bytes(...) and (5).from_bytes(...) both call it with the bytes
// first.
typedef ku_obj_t (*int_fun_kw_t)(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args);
struct int_fun_kw_obj_t {
    ku_obj_base_t base;
    ku_uint_t sig;
    int_fun_kw_t fun;
};

static ku_obj_t int_fun_kw_call(ku_obj_t self_in, size_t n_args, size_t n_kw,
                                const ku_obj_t *args) {
    auto *self = ku_obj_to_ptr<int_fun_kw_obj_t>(self_in);
    ku_arg_check_num_sig(n_args, n_kw, self->sig);
    ku_map_t kw_args;
    ku_map_init_fixed_table(&kw_args, n_kw, reinterpret_cast<const ku_rom_map_elem_t *>(args + n_args));
    return self->fun(n_args, args, &kw_args);
}

static KU_DEFINE_CONST_OBJ_TYPE(int_type_method_kw, KU_QSTR_function,
                                KU_TYPEF_SELF_BINDING | KU_TYPEF_NATIVE_FUN, call, int_fun_kw_call);
static KU_DEFINE_CONST_OBJ_TYPE(int_type_static_kw, KU_QSTR_function, KU_TYPEF_NATIVE_FUN, call,
                                int_fun_kw_call);

static const int_fun_kw_obj_t int_from_bytes_obj = {
    {&int_type_static_kw}, ku_fun_sig(0, 2, true), int_from_bytes};
static const int_fun_kw_obj_t int_to_bytes_obj = {
    {&int_type_method_kw}, ku_fun_sig(1, 3, true), int_to_bytes};

static const ku_rom_map_elem_t int_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_bit_length), KU_ROM_PTR(&int_bit_length_obj)},
    {KU_ROM_QSTR(KU_QSTR_from_bytes), KU_ROM_PTR(&int_from_bytes_obj)},
    {KU_ROM_QSTR(KU_QSTR_to_bytes), KU_ROM_PTR(&int_to_bytes_obj)},
};
static KU_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(ku_type_int, KU_QSTR_int, KU_TYPEF_JSON, make_new, ku_obj_int_make_new,
                         print, ku_obj_int_print, unary_op, ku_obj_int_unary_op, binary_op,
                         ku_obj_int_binary_op, locals_dict, &int_locals_dict);
