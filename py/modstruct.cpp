// The struct module: formats are a layout letter then items of an optional
// decimal count and a code. One walk over the format serves calcsize,
// packing and unpacking; item bytes go through py/binary.
#include <cstdint>
#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/vstr.h"

// The format text; NUL-terminated like every str.
static const char *fmt_text(ku_obj_t fmt_in) {
    size_t len;
    // The length is dropped because the format walks stop at the first NUL, so an embedded NUL
    // ends the format early.
    return ku_obj_str_get_data(fmt_in, &len);
}

// The layout letter of [*fmt], consuming it when present.
static char get_fmt_type(const char **fmt) {
    char t = **fmt;
    switch (t) {
        case '!':
            // '!' is folded into '>', so code past this point has only four layouts to tell apart.
            t = '>';
            break;
        case '<':
        case '>':
        case '=':
        case '@':
            break;
        default:
            // Nothing is consumed here: the character is already the first item, or the NUL of an
            // empty format, and the caller's loop must still see it.
            return '@';
    }
    (*fmt)++;
    return t;
}

// Formats whose size or count passes the largest signed size are refused
// rather than wrapped: a wrapped size would pack or read past the buffer.
[[noreturn]] static void struct_size_overflow() {
    ku_raise_msg(&ku_type_OverflowError, KU_ERROR_TEXT("total struct size too long"));
}

// With a 32-bit size_t this is 2147483647. Sizes and counts stay at or below it, so the
// subtractions from it in the checks below cannot wrap.
constexpr size_t STRUCT_SIZE_MAX = PTRDIFF_MAX;

// The count before a code: 1 when absent.
static size_t get_fmt_num(const char **p) {
    const char *num = *p;
    if (*num < '0' || *num > '9') {
        return 1;
    }
    size_t n = 0;
    for (; *num >= '0' && *num <= '9'; ++num) {
        size_t digit = static_cast<size_t>(*num - '0');
        // Tested before multiplying, so n never wraps. With a 32-bit size_t and n at 214748364, a
        // next digit of 7 gives exactly the limit and passes, while 8 lowers the quotient to
        // 214748363 and raises.
        if (n > (STRUCT_SIZE_MAX - digit) / 10) {
            struct_size_overflow();
        }
        n = n * 10 + digit;
    }
    *p = num;
    return n;
}

// [*size] + [add], refused past STRUCT_SIZE_MAX.
static void struct_size_add(size_t *size, size_t add) {
    // Compares against the room left instead of adding first, which relies on the running size
    // never having passed the limit.
    if (add > STRUCT_SIZE_MAX - *size) {
        struct_size_overflow();
    }
    *size += add;
}

// The item count of the format (values consumed) and its size in bytes.
static size_t calc_size_items(const char *fmt, size_t *total_sz) {
    char fmt_type = get_fmt_type(&fmt);
    // Traced for "<2h3s" with a 2-byte h: total goes 0, 2, 3 and size goes 0, 4, 7.
    size_t total = 0;
    size_t size = 0;
    for (; *fmt; ++fmt) {
        // This leaves fmt on the code character itself; the loop's own increment then steps past
        // it.
        size_t cnt = get_fmt_num(&fmt);
        // For 's' the count is a byte length, not a repeat: "10s" is one value of ten bytes and
        // "0s" is still one value of no bytes. It is never aligned.
        if (*fmt == 's') {
            total += 1;
            struct_size_add(&size, cnt);
            continue;
        }
        if (cnt == 0) {
            // Still validates the code.
            ku_binary_get_size(fmt_type, *fmt, nullptr);
            continue;
        }
        size_t align;
        size_t sz = ku_binary_get_size(fmt_type, *fmt, &align);
        // Each counted item takes at least a byte, so [total] cannot pass
        // [size] by more than the number of 's' codes.
        if (*fmt != 'x') {
            total += cnt;
        }
        // Pads up to the item's alignment. At size 5 with align 4 it adds 3; at size 8 the inner
        // term is 4 and the outer modulo turns it into 0. Nothing is added after the last item.
        struct_size_add(&size, (align - size % align) % align);
        // Dividing avoids a product that wraps: with 4-byte items and a 32-bit size_t, counts
        // above 536870911 are refused.
        if (cnt > STRUCT_SIZE_MAX / sz) {
            struct_size_overflow();
        }
        struct_size_add(&size, sz * cnt);
    }
    *total_sz = size;
    return total;
}

static ku_obj_t struct_calcsize(ku_obj_t fmt_in) {
    const char *fmt = fmt_text(fmt_in);
    size_t size;
    calc_size_items(fmt, &size);
    return ku_obj_new_int_from_uint(static_cast<ku_uint_t>(size));
}
static KU_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Reads without any bounds check, so callers must first make sure that the size computed by
// calc_size_items is available at p.
static ku_obj_t struct_unpack_from_impl(const char *fmt, const uint8_t *p) {
    size_t size;
    // This first walk fixes the tuple's length. It advances only its own copy of fmt, so the
    // layout letter is read again below. Both walks must agree on which codes yield a value.
    size_t num_items = calc_size_items(fmt, &size);
    char fmt_type = get_fmt_type(&fmt);
    ku_obj_t res = ku_obj_new_tuple(num_items, nullptr);
    ku_obj_t *items = ku_obj_to_ptr<ku_obj_tuple_t>(res)->items;
    // Padding was measured from offset 0 of the data, so the item reader is given this fixed start
    // along with the moving cursor.
    const uint8_t *p_base = p;
    size_t i = 0;
    for (; *fmt; ++fmt) {
        size_t cnt = get_fmt_num(&fmt);
        if (*fmt == 's') {
            items[i++] = ku_obj_new_bytes(p, cnt);
            p += cnt;
        } else if (*fmt == 'x') {
            p += cnt;
        } else {
            while (cnt--) {
                // The cursor is passed by address because this loop does not advance it itself.
                items[i++] = ku_binary_get_val(fmt_type, *fmt, p_base, &p);
            }
        }
    }
    return res;
}

static ku_obj_t struct_unpack(size_t, const ku_obj_t *args) {
    const char *fmt = fmt_text(args[0]);
    size_t size;
    calc_size_items(fmt, &size);
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(args[1], &bufinfo, KU_BUF_READ);
    // The length must match exactly; unpack_from is the call that accepts a larger buffer.
    if (bufinfo.len != size) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("buffer size must match format"));
    }
    return struct_unpack_from_impl(fmt, static_cast<const uint8_t *>(bufinfo.buf));
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(struct_unpack_obj, 2, 3, struct_unpack);

static ku_obj_t struct_unpack_from(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    // These values index args, so their order must follow allowed_args.
    enum { ARG_format, ARG_buffer, ARG_offset };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_format, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_offset, KU_ARG_INT, {.u_int = 0}},
    };
    ku_arg_val_t args[3];
    ku_arg_parse_all(n_args, pos_args, kw_args, 3, allowed_args, args);
    const char *fmt = fmt_text(args[ARG_format].u_obj);
    size_t size;
    calc_size_items(fmt, &size);
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(args[ARG_buffer].u_obj, &bufinfo, KU_BUF_READ);
    ku_int_t offset = args[ARG_offset].u_int;
    // A negative offset counts from the end: with 10 bytes, -4 becomes 6, while -11 becomes -1 and
    // raises.
    if (offset < 0) {
        offset += static_cast<ku_int_t>(bufinfo.len);
        if (offset < 0) {
            ku_raise_RuntimeError(KU_ERROR_TEXT("Buffer too small"));
        }
    }
    // The first test keeps the subtraction from wrapping. With 10 bytes, offset 8 and size 4, only
    // 2 remain and it raises; offset 10 passes only for a size of 0.
    if (static_cast<size_t>(offset) > bufinfo.len || bufinfo.len - static_cast<size_t>(offset) < size) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("buffer too small"));
    }
    return struct_unpack_from_impl(fmt, static_cast<const uint8_t *>(bufinfo.buf) + offset);
}
static KU_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 2, struct_unpack_from);

// Packs [n_args] values at [p]; the values consumed must be all of them.
static void struct_pack_into_internal(ku_obj_t fmt_in, uint8_t *p, size_t n_args, const ku_obj_t *args) {
    const char *fmt = fmt_text(fmt_in);
    char fmt_type = get_fmt_type(&fmt);
    const uint8_t *p_base = p;
    size_t i = 0;
    for (; *fmt; ++fmt) {
        size_t cnt = get_fmt_num(&fmt);
        if (*fmt == 's') {
            if (i < n_args) {
                ku_buffer_info_t bufinfo;
                ku_get_buffer_raise(args[i++], &bufinfo, KU_BUF_READ);
                // Longer data is cut and shorter data is filled with zeros: three bytes packed as
                // "5s" are followed by two zero bytes.
                size_t to_copy = bufinfo.len < cnt ? bufinfo.len : cnt;
                memcpy(p, bufinfo.buf, to_copy);
                memset(p + to_copy, 0, cnt - to_copy);
            }
            p += cnt;
        } else if (*fmt == 'x') {
            ku_binary_get_size(fmt_type, 'x', nullptr);
            memset(p, 0, cnt);
            p += cnt;
        } else {
            // Codes with no value left are skipped; the count check below
            // reports the shortfall.
            for (; cnt > 0 && i < n_args; --cnt) {
                ku_binary_set_val(fmt_type, *fmt, args[i++], p_base, &p);
            }
        }
    }
    size_t size;
    size_t consumed = calc_size_items(fmt_text(fmt_in), &size);
    // Catches both too few and too many values. It runs after the writes, so when it raises from
    // pack_into the target buffer has already been changed.
    if (n_args != consumed) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q length must be %d"), KU_QSTR_values, static_cast<int>(consumed));
    }
}

static ku_obj_t struct_pack(size_t n_args, const ku_obj_t *args) {
    size_t size;
    calc_size_items(fmt_text(args[0]), &size);
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    // Bytes the packer steps over without writing then read as zero.
    memset(vstr.buf, 0, size);
    // args[0] is the format, and the registered minimum of one argument keeps n_args - 1 from
    // wrapping.
    struct_pack_into_internal(args[0], reinterpret_cast<uint8_t *>(vstr.buf), n_args - 1, args + 1);
    return ku_obj_new_bytes_from_vstr(&vstr);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

static ku_obj_t struct_pack_into(size_t n_args, const ku_obj_t *args) {
    ku_buffer_info_t bufinfo;
    ku_get_buffer_raise(args[1], &bufinfo, KU_BUF_WRITE);
    ku_int_t offset = ku_obj_get_int(args[2]);
    if (offset < 0) {
        offset += static_cast<ku_int_t>(bufinfo.len);
        if (offset < 0) {
            ku_raise_RuntimeError(KU_ERROR_TEXT("Buffer too small"));
        }
    }
    size_t size;
    calc_size_items(fmt_text(args[0]), &size);
    // Must come before packing, which writes without checking bounds.
    if (static_cast<size_t>(offset) > bufinfo.len || bufinfo.len - static_cast<size_t>(offset) < size) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Buffer too small"));
    }
    // Values start after format, buffer and offset.
    struct_pack_into_internal(args[0], static_cast<uint8_t *>(bufinfo.buf) + offset, n_args - 3, args + 3);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

static const ku_rom_map_elem_t struct_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_struct)},
    {KU_ROM_QSTR(KU_QSTR_calcsize), KU_ROM_PTR(&struct_calcsize_obj)},
    {KU_ROM_QSTR(KU_QSTR_pack), KU_ROM_PTR(&struct_pack_obj)},
    {KU_ROM_QSTR(KU_QSTR_pack_into), KU_ROM_PTR(&struct_pack_into_obj)},
    {KU_ROM_QSTR(KU_QSTR_unpack), KU_ROM_PTR(&struct_unpack_obj)},
    {KU_ROM_QSTR(KU_QSTR_unpack_from), KU_ROM_PTR(&struct_unpack_from_obj)},
};
static KU_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);

// The cast only satisfies the field's type: the dict's map is marked fixed, so its table is never
// modified.
const ku_obj_module_t ku_module_struct = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&struct_module_globals)};
