// displayio.Palette: argument handling and the colour forms an entry accepts.
#include "shared-module/displayio/Palette.h"

#include "py/argcheck.h"
#include "py/objarray.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/property.h"

// Backs the Python Palette type: each function here checks or converts Python arguments, then
// passes plain integers and flags to the common_hal functions that do the work. Construction fixes
// the number of entries, and both the subscript and the transparency methods check an index
// against that stored count. A colour being stored goes through color_from_obj, which reduces the
// accepted forms to one 0xRRGGBB number. The tables at the end tie these functions to their Python
// names.
static ku_obj_t displayio_palette_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const ku_obj_t *args) {
    enum { ARG_color_count, ARG_dither };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_color_count, KU_ARG_REQUIRED | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_dither, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t vals[2];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    // Checked before the object is allocated, so the cast to unsigned below never meets a negative
    // number; 0 and 32768 are both refused.
    ku_int_t count = ku_arg_validate_int_range(vals[ARG_color_count].u_int, 1, 32767, KU_QSTR_color_count);
    auto *self = ku_obj_malloc<displayio_palette_t>(type);
    common_hal_displayio_palette_construct(self, static_cast<uint32_t>(count), vals[ARG_dither].u_bool);
    return KU_OBJ_FROM_PTR(self);
}

// Finds the native palette behind self, which for a subclass instance is a separate object from
// the one Python passed in.
static displayio_palette_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<displayio_palette_t>(ku_obj_cast_to_native_base(self_in, &displayio_palette_type));
}

static ku_obj_t displayio_palette_unary_op(ku_unary_op_t op, ku_obj_t self_in) {
    displayio_palette_t *self = native(self_in);
    switch (op) {
        // The constructor refuses a count below 1, so a palette is never empty and its truth value
        // needs no look at the length.
        case KU_UNARY_OP_BOOL:
            return ku_const_true;
        case KU_UNARY_OP_LEN:
            return ku_obj_new_small_int(common_hal_displayio_palette_get_len(self));
        default:
            return KU_OBJ_VOID;
    }
}

// An int 0-0xFFFFFF, or 3 or 4 bytes R, G, B[, pad] in a byte buffer (a
// tuple or list is made into bytes first).
static uint32_t color_from_obj(ku_obj_t value) {
    ku_int_t color;
    if (ku_obj_get_int_maybe(value, &color)) {
        // An int outside the range is a TypeError, not a ValueError: 0xFFFFFF passes and 0x1000000
        // does not.
        if (color < 0 || color > 0xFFFFFF) {
            ku_raise_TypeError(KU_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return static_cast<uint32_t>(color);
    }
    if (ku_obj_is_type(value, &ku_type_tuple) || ku_obj_is_type(value, &ku_type_list)) {
        // After this a tuple or list takes the same path as a buffer, so (255, 128, 0) is read as
        // three bytes. The bytes constructor itself refuses items outside 0 to 255.
        value = ku_call_function_1(KU_OBJ_FROM_PTR(&ku_type_bytes), value);
    }
    ku_buffer_info_t info;
    // Text exposes its bytes but is not a colour.
    if (ku_obj_is_str(value) || !ku_get_buffer(value, &info, KU_BUF_READ)) {
        ku_raise_TypeError(KU_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
    }
    // The length test below counts bytes, so an array of two 16-bit items would pass it with 4;
    // the item type has to be tested as well. A bytearray is let in by its type, whatever typecode
    // it reports.
    if (info.typecode != 'B' && info.typecode != 'b' && !ku_obj_is_type(value, &ku_type_bytearray)) {
        ku_raise_ValueError(KU_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
    }
    if (info.len != 3 && info.len != 4) {
        ku_raise_ValueError(KU_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
    }
    const auto *b = static_cast<const uint8_t *>(info.buf);
    // The bytes 0x12, 0x34, 0x56 give 0x123456, and a fourth byte is ignored. Reading through
    // uint8_t makes an item of -1 in a 'b' array count as 0xFF.
    return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}

static ku_obj_t displayio_palette_subscr(ku_obj_t self_in, ku_obj_t index_in, ku_obj_t value) {
    displayio_palette_t *self = native(self_in);
    if (ku_obj_is_type(index_in, &ku_type_slice) || value == KU_OBJ_VOID) {
        return KU_OBJ_VOID; // slices and deletion are not supported
    }
    size_t index = ku_get_index(self->base.type, self->color_count, index_in, false);
    // The marker in place of a value means the subscript is being read; anything else that gets
    // this far is a colour to store.
    if (value == KU_OBJ_MARKER) {
        return ku_obj_new_small_int(common_hal_displayio_palette_get_color(self, static_cast<uint32_t>(index)));
    }
    // The colour is converted before the setter is entered, so a bad one raises and leaves the
    // entry as it was.
    common_hal_displayio_palette_set_color(self, static_cast<uint32_t>(index), color_from_obj(value));
    return ku_const_none;
}

// Used by the three transparency methods. With 4 entries it accepts 0 to 3 and raises for -1, so
// negative numbers do not count from the end here.
static uint32_t palette_index(const displayio_palette_t *self, ku_obj_t index) {
    return static_cast<uint32_t>(ku_arg_validate_int_range(ku_arg_validate_type_int(index, KU_QSTR_palette_index), 0,
                                                           static_cast<ku_int_t>(self->color_count) - 1,
                                                           KU_QSTR_palette_index));
}

static ku_obj_t displayio_palette_make_transparent(ku_obj_t self_in, ku_obj_t index) {
    displayio_palette_t *self = native(self_in);
    common_hal_displayio_palette_make_transparent(self, palette_index(self, index));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_transparent_obj, displayio_palette_make_transparent);

static ku_obj_t displayio_palette_make_opaque(ku_obj_t self_in, ku_obj_t index) {
    displayio_palette_t *self = native(self_in);
    common_hal_displayio_palette_make_opaque(self, palette_index(self, index));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_palette_make_opaque_obj, displayio_palette_make_opaque);

static ku_obj_t displayio_palette_is_transparent(ku_obj_t self_in, ku_obj_t index) {
    displayio_palette_t *self = native(self_in);
    return ku_obj_new_bool(common_hal_displayio_palette_is_transparent(self, palette_index(self, index)));
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_palette_is_transparent_obj, displayio_palette_is_transparent);

static ku_obj_t displayio_palette_get_dither(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_displayio_palette_get_dither(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_palette_get_dither_obj, displayio_palette_get_dither);

static ku_obj_t displayio_palette_set_dither(ku_obj_t self_in, ku_obj_t dither) {
    // Takes any object by its truth value, so there is no type check on this setter.
    common_hal_displayio_palette_set_dither(native(self_in), ku_obj_is_true(dither));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_palette_set_dither_obj, displayio_palette_set_dither);
static CV_PROPERTY_GETSET(displayio_palette_dither_obj, displayio_palette_get_dither_obj,
                          displayio_palette_set_dither_obj);

static const ku_rom_map_elem_t displayio_palette_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_dither), KU_ROM_PTR(&displayio_palette_dither_obj)},
    {KU_ROM_QSTR(KU_QSTR_make_transparent), KU_ROM_PTR(&displayio_palette_make_transparent_obj)},
    {KU_ROM_QSTR(KU_QSTR_make_opaque), KU_ROM_PTR(&displayio_palette_make_opaque_obj)},
    {KU_ROM_QSTR(KU_QSTR_is_transparent), KU_ROM_PTR(&displayio_palette_is_transparent_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_palette_locals_dict, displayio_palette_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, KU_QSTR_Palette, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_palette_make_new, unary_op, displayio_palette_unary_op, subscr,
                         displayio_palette_subscr, locals_dict, &displayio_palette_locals_dict);
