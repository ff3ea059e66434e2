// displayio.Bitmap: argument handling, subscription and the buffer protocol.
#include "shared-module/displayio/Bitmap.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/util.h"

// Checks what Python passes to a bitmap and hands plain integers to the common_hal functions that
// do the work. The constructor turns the number of distinct values into a bit depth, and that
// depth later limits what fill() and subscription may store. Apart from deinit(), the methods and
// the buffer protocol reach the bitmap through usable(), so a released one raises before its
// fields are read. Code that changes pixels through the buffer can report the changed rectangle
// with dirty().
static ku_obj_t displayio_bitmap_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                          const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 3, 3, false);
    ku_int_t width = ku_arg_validate_int_range(ku_obj_get_int(args[0]), 0, 32767, KU_QSTR_width);
    ku_int_t height = ku_arg_validate_int_range(ku_obj_get_int(args[1]), 0, 32767, KU_QSTR_height);
    // The minimum of 1 keeps value_count - 1 from going negative in the loop below, and the cap of
    // 65536 makes 65535 the highest value, so 16 bits suffice.
    ku_int_t value_count = ku_arg_validate_int_range(ku_obj_get_int(args[2]), 1, 65536, KU_QSTR_value_count);
    uint32_t bits = 1;
    // Doubles the depth until the highest value fits, giving 1, 2, 4, 8 or 16. For value_count 5
    // the highest value is 4: shifted by 1 it leaves 2, by 2 it leaves 1, by 4 it leaves 0, so 4
    // bits are used.
    while (((value_count - 1) >> bits) != 0) {
        bits <<= 1;
    }
    auto *self = ku_obj_malloc<displayio_bitmap_t>(type);
    common_hal_displayio_bitmap_construct(self, static_cast<uint32_t>(width), static_cast<uint32_t>(height), bits);
    return KU_OBJ_FROM_PTR(self);
}

static displayio_bitmap_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<displayio_bitmap_t>(ku_obj_cast_to_native_base(self_in, &displayio_bitmap_type));
}

// Use this rather than native() wherever the size, depth or pixel data is needed.
static displayio_bitmap_t *usable(ku_obj_t self_in) {
    displayio_bitmap_t *self = native(self_in);
    if (common_hal_displayio_bitmap_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static ku_obj_t displayio_bitmap_get_width(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_bitmap_get_width(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_width_obj, displayio_bitmap_get_width);
static CV_PROPERTY_GETTER(displayio_bitmap_width_obj, displayio_bitmap_get_width_obj);

static ku_obj_t displayio_bitmap_get_height(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_bitmap_get_height(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_height_obj, displayio_bitmap_get_height);
static CV_PROPERTY_GETTER(displayio_bitmap_height_obj, displayio_bitmap_get_height_obj);

static ku_obj_t displayio_bitmap_get_bits_per_value(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_bitmap_get_bits_per_value(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_get_bits_per_value_obj, displayio_bitmap_get_bits_per_value);
static CV_PROPERTY_GETTER(displayio_bitmap_bits_per_value_obj, displayio_bitmap_get_bits_per_value_obj);

static uint32_t validate_value(const displayio_bitmap_t *self, ku_obj_t value) {
    // The limit follows the bit depth, not value_count: a bitmap made for 5 values has 4 bits and
    // takes 0 to 15. The 64-bit one keeps the shift defined even for a depth of 32.
    ku_int_t max = static_cast<ku_int_t>((1ull << self->bits_per_value) - 1);
    return static_cast<uint32_t>(ku_arg_validate_int_range(ku_obj_get_int(value), 0, max, KU_QSTR_value));
}

static ku_obj_t displayio_bitmap_fill(ku_obj_t self_in, ku_obj_t value) {
    displayio_bitmap_t *self = usable(self_in);
    common_hal_displayio_bitmap_fill(self, validate_value(self, value));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_bitmap_fill_obj, displayio_bitmap_fill);

static ku_obj_t displayio_bitmap_dirty(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    enum { ARG_x1, ARG_y1, ARG_x2, ARG_y2 };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_x1, KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_y1, KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_x2, KU_ARG_INT, {.u_int = -1}},
        {KU_QSTR_y2, KU_ARG_INT, {.u_int = -1}},
    };
    ku_arg_val_t vals[4];
    // The bitmap itself is pos_args[0], so parsing starts one place further on.
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 4, allowed_args, vals);
    displayio_bitmap_t *self = usable(pos_args[0]);
    // For x2 and y2, -1 means the far edge, whether defaulted or passed; other negative values are
    // clamped to 0 below.
    ku_int_t x2 = vals[ARG_x2].u_int == -1 ? self->width : vals[ARG_x2].u_int;
    ku_int_t y2 = vals[ARG_y2].u_int == -1 ? self->height : vals[ARG_y2].u_int;
    // Coordinates are clipped to the bitmap; clamping first keeps far-off
    // values from wrapping in the 16-bit area.
    auto clamp = [](ku_int_t v, ku_int_t hi) { return static_cast<int16_t>(v < 0 ? 0 : (v > hi ? hi : v)); };
    // The upper limit is the size itself, one past the last index. With a width of 10, x1 = -5 and
    // x2 = 50 become 0 and 10.
    displayio_area_t a = {clamp(vals[ARG_x1].u_int, self->width), clamp(vals[ARG_y1].u_int, self->height),
                          clamp(x2, self->width), clamp(y2, self->height), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(displayio_bitmap_dirty_obj, 1, displayio_bitmap_dirty);

static ku_obj_t displayio_bitmap_deinit(ku_obj_t self_in) {
    // Takes native() instead of usable() so that a second deinit() does not raise the deinited
    // error here.
    common_hal_displayio_bitmap_deinit(native(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_bitmap_deinit_obj, displayio_bitmap_deinit);

static ku_obj_t displayio_bitmap_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    displayio_bitmap_t *self = usable(self_in);
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("Slices not supported"));
    }
    // An item deletion arrives as KU_OBJ_VOID and must be refused before the store at the end,
    // which would take it for a pixel value.
    if (value == KU_OBJ_VOID) {
        ku_raise_msg(&ku_type_AttributeError, KU_ERROR_TEXT("Cannot delete values"));
    }
    ku_int_t x;
    ku_int_t y;
    if (ku_obj_is_type(index, &ku_type_tuple)) {
        ku_obj_t *items;
        ku_obj_get_array_fixed_n(index, 2, &items);
        x = ku_arg_validate_int_range(ku_obj_get_int(items[0]), 0, self->width - 1, KU_QSTR_x);
        y = ku_arg_validate_int_range(ku_obj_get_int(items[1]), 0, self->height - 1, KU_QSTR_y);
    } else {
        ku_int_t i = ku_obj_get_int(index);
        ku_int_t count = static_cast<ku_int_t>(self->width) * self->height;
        // Negative indexes are refused, not counted from the end. A bitmap with no width or no
        // height has a count of 0, so every index raises here and the division by width below is
        // never reached with 0.
        if (i < 0 || i >= count) {
            ku_raise_msg_varg(&ku_type_IndexError, KU_ERROR_TEXT("%q must be %d-%d"), KU_QSTR_index, 0,
                              static_cast<int>(count - 1));
        }
        // Pixels are numbered row by row: with a width of 10, index 23 is x 3, y 2.
        x = i % self->width;
        y = i / self->width;
    }
    // KU_OBJ_MARKER asks for a read; what remains after this is a store.
    if (value == KU_OBJ_MARKER) {
        return ku_obj_new_int_from_uint(
            common_hal_displayio_bitmap_get_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y)));
    }
    common_hal_displayio_bitmap_set_pixel(self, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          validate_value(self, value));
    return ku_const_none;
}

static int displayio_bitmap_get_buffer(ku_obj_t self_in, ku_buffer_info_t *bufinfo, ku_uint_t flags) {
    displayio_bitmap_t *self = usable(self_in);
    // A nonzero return refuses the request; read access to a read-only bitmap still succeeds.
    if ((flags & KU_BUF_WRITE) && self->read_only) {
        return 1;
    }
    bufinfo->buf = self->data;
    // The stride counts 4-byte words per row, so a stride of 2 and a height of 5 give 40 bytes,
    // including any unused bits at the row ends.
    bufinfo->len = static_cast<size_t>(self->stride) * self->height * 4;
    // Depths below 8 also report bytes, so one item then holds several packed pixels.
    bufinfo->typecode = self->bits_per_value <= 8 ? 'B' : (self->bits_per_value == 16 ? 'H' : 'I');
    return 0;
}

static const ku_rom_map_elem_t displayio_bitmap_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_width), KU_ROM_PTR(&displayio_bitmap_width_obj)},
    {KU_ROM_QSTR(KU_QSTR_height), KU_ROM_PTR(&displayio_bitmap_height_obj)},
    {KU_ROM_QSTR(KU_QSTR_bits_per_value), KU_ROM_PTR(&displayio_bitmap_bits_per_value_obj)},
    {KU_ROM_QSTR(KU_QSTR_fill), KU_ROM_PTR(&displayio_bitmap_fill_obj)},
    {KU_ROM_QSTR(KU_QSTR_dirty), KU_ROM_PTR(&displayio_bitmap_dirty_obj)},
    {KU_ROM_QSTR(KU_QSTR_deinit), KU_ROM_PTR(&displayio_bitmap_deinit_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_bitmap_locals_dict, displayio_bitmap_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(displayio_bitmap_type, KU_QSTR_Bitmap, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_bitmap_make_new, subscr, displayio_bitmap_subscr, buffer,
                         displayio_bitmap_get_buffer, locals_dict, &displayio_bitmap_locals_dict);
