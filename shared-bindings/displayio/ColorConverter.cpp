// displayio.ColorConverter: argument handling.
#include "shared-module/displayio/ColorConverter.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/util/property.h"

// Translates Python arguments for a colour converter and leaves the conversion to the common_hal
// functions. The constructor resolves the input colour space from its enum object to a number
// before it allocates anything, while dithering can also be changed later through a property.
// Colours for convert(), make_transparent() and make_opaque() pass through color_arg(), so the
// three treat an integer in the same way.
static ku_obj_t displayio_colorconverter_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                  const ku_obj_t *args) {
    enum { ARG_input_colorspace, ARG_dither };
    // Both arguments are keyword-only and optional; without them the converter reads RGB888 and
    // does not dither.
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_input_colorspace, KU_ARG_OBJ | KU_ARG_KW_ONLY,
         {.u_obj = KU_OBJ_FROM_PTR(&displayio_colorspace_RGB888_obj)}},
        {KU_QSTR_dither, KU_ARG_BOOL | KU_ARG_KW_ONLY, {.u_bool = false}},
    };
    ku_arg_val_t vals[2];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    // The argument is a Colorspace member, not an integer, and its number is looked up through the
    // type. Passing the argument name lets an error point at input_colorspace.
    int cs = cv_enum_value(&displayio_colorspace_type, vals[ARG_input_colorspace].u_obj, KU_QSTR_input_colorspace);
    auto *self = ku_obj_malloc<displayio_colorconverter_t>(type);
    common_hal_displayio_colorconverter_construct(self, vals[ARG_dither].u_bool, static_cast<displayio_colorspace_t>(cs));
    return KU_OBJ_FROM_PTR(self);
}

static displayio_colorconverter_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<displayio_colorconverter_t>(
        ku_obj_cast_to_native_base(self_in, &displayio_colorconverter_type));
}

// No range is checked here, and the cast keeps the low 32 bits, so -1 arrives as 0xFFFFFFFF. What
// the bits mean depends on the converter's input colour space.
static uint32_t color_arg(ku_obj_t color) {
    return static_cast<uint32_t>(ku_obj_get_int(color));
}

static ku_obj_t displayio_colorconverter_convert_m(ku_obj_t self_in, ku_obj_t color) {
    // The result is unsigned 32-bit and may be too large for a small int, so it is boxed with the
    // function for unsigned values, which keeps it from turning negative.
    return ku_obj_new_int_from_uint(common_hal_displayio_colorconverter_convert(native(self_in), color_arg(color)));
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_convert_obj, displayio_colorconverter_convert_m);

static ku_obj_t displayio_colorconverter_make_transparent(ku_obj_t self_in, ku_obj_t color) {
    common_hal_displayio_colorconverter_make_transparent(native(self_in), color_arg(color));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_transparent_obj,
                                 displayio_colorconverter_make_transparent);

static ku_obj_t displayio_colorconverter_make_opaque(ku_obj_t self_in, ku_obj_t color) {
    common_hal_displayio_colorconverter_make_opaque(native(self_in), color_arg(color));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_make_opaque_obj, displayio_colorconverter_make_opaque);

static ku_obj_t displayio_colorconverter_get_dither(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_displayio_colorconverter_get_dither(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_colorconverter_get_dither_obj, displayio_colorconverter_get_dither);

static ku_obj_t displayio_colorconverter_set_dither(ku_obj_t self_in, ku_obj_t dither) {
    // Any object with a truth value is accepted, so 0 and None switch dithering off just as False
    // does.
    common_hal_displayio_colorconverter_set_dither(native(self_in), ku_obj_is_true(dither));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_colorconverter_set_dither_obj, displayio_colorconverter_set_dither);
static CV_PROPERTY_GETSET(displayio_colorconverter_dither_obj, displayio_colorconverter_get_dither_obj,
                          displayio_colorconverter_set_dither_obj);

// The keys are the names scripts use; dither is entered as a property object, the other rows as
// functions.
static const ku_rom_map_elem_t displayio_colorconverter_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_convert), KU_ROM_PTR(&displayio_colorconverter_convert_obj)},
    {KU_ROM_QSTR(KU_QSTR_dither), KU_ROM_PTR(&displayio_colorconverter_dither_obj)},
    {KU_ROM_QSTR(KU_QSTR_make_transparent), KU_ROM_PTR(&displayio_colorconverter_make_transparent_obj)},
    {KU_ROM_QSTR(KU_QSTR_make_opaque), KU_ROM_PTR(&displayio_colorconverter_make_opaque_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_colorconverter_locals_dict, displayio_colorconverter_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, KU_QSTR_ColorConverter, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_colorconverter_make_new, locals_dict, &displayio_colorconverter_locals_dict);
