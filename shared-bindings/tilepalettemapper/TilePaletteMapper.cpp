// tilepalettemapper.TilePaletteMapper: argument handling and cell access.
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/util/property.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// Lets Python create a mapper that gives each tile cell its own table from input colour numbers to
// output values, and read or replace those tables by indexing. Construction accepts a palette or a
// colour converter as the shader, and that choice later sets the range of values a table may hold.
// Properties and indexing first resolve self to the native object, which also covers subclasses.
// Indexing then finds the cell and either builds a tuple of its entries or checks and stores new
// ones, marking the cell dirty afterwards. The table storage itself is handled in
// shared-module/tilepalettemapper.
static ku_obj_t tilepalettemapper_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                           const ku_obj_t *args) {
    enum { ARG_pixel_shader, ARG_input_color_count };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_pixel_shader, KU_ARG_OBJ | KU_ARG_REQUIRED, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_input_color_count, KU_ARG_INT | KU_ARG_REQUIRED, {.u_int = 0}},
    };
    ku_arg_val_t vals[2];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed_args, vals);
    ku_obj_t shader = ku_obj_cast_to_native_base(vals[ARG_pixel_shader].u_obj, &displayio_palette_type);
    if (shader == KU_OBJ_VOID) {
        shader = ku_obj_cast_to_native_base(vals[ARG_pixel_shader].u_obj, &displayio_colorconverter_type);
    }
    if (shader == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported %q type"), KU_QSTR_pixel_shader);
    }
    ku_int_t count = ku_arg_validate_int_range(vals[ARG_input_color_count].u_int, 0, 0xFFFF,
                                               KU_QSTR_input_color_count);
    auto *self = ku_obj_malloc<tilepalettemapper_tilepalettemapper_t>(type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader, static_cast<uint16_t>(count));
    return KU_OBJ_FROM_PTR(self);
}

static tilepalettemapper_tilepalettemapper_t *native(ku_obj_t self_in) {
    // A property read on a subclass instance before super().__init__()
    // arrives with the placeholder as self.
    ku_obj_assert_native_inited(self_in);
    // For a subclass instance the cast yields the native object held inside it. That object needs
    // its own check, because it can still be the placeholder when the subclass has not called
    // super().__init__().
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &tilepalettemapper_tilepalettemapper_type);
    ku_obj_assert_native_inited(native);
    return ku_obj_to_ptr<tilepalettemapper_tilepalettemapper_t>(native);
}

static ku_obj_t tilepalettemapper_get_width(ku_obj_t self_in) {
    return ku_obj_new_small_int(native(self_in)->width_in_tiles);
}
static KU_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_get_width_obj, tilepalettemapper_get_width);
static CV_PROPERTY_GETTER(tilepalettemapper_width_obj, tilepalettemapper_get_width_obj);

static ku_obj_t tilepalettemapper_get_height(ku_obj_t self_in) {
    return ku_obj_new_small_int(native(self_in)->height_in_tiles);
}
static KU_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_get_height_obj, tilepalettemapper_get_height);
static CV_PROPERTY_GETTER(tilepalettemapper_height_obj, tilepalettemapper_get_height_obj);

static ku_obj_t tilepalettemapper_get_pixel_shader(ku_obj_t self_in) {
    return native(self_in)->pixel_shader;
}
static KU_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_get_pixel_shader_obj, tilepalettemapper_get_pixel_shader);
static CV_PROPERTY_GETTER(tilepalettemapper_pixel_shader_obj, tilepalettemapper_get_pixel_shader_obj);

static ku_obj_t tilepalettemapper_get_tilegrid(ku_obj_t self_in) {
    return native(self_in)->tilegrid;
}
static KU_DEFINE_CONST_FUN_OBJ_1(tilepalettemapper_get_tilegrid_obj, tilepalettemapper_get_tilegrid);
static CV_PROPERTY_GETTER(tilepalettemapper_tilegrid_obj, tilepalettemapper_get_tilegrid_obj);

// The largest value an entry may hold: an index into the palette, or a
// colour for the converter.
static ku_int_t max_value(const tilepalettemapper_tilepalettemapper_t *self) {
    // The exact type comparison works because the constructor is given the native shader, not a
    // subclass instance around it. A palette of 4 colours allows 0 to 3. The count is made signed
    // before 1 is taken off, so an empty palette gives -1 and no value passes, instead of wrapping
    // to a huge limit.
    if (ku_obj_get_type(self->pixel_shader) == &displayio_palette_type) {
        return static_cast<ku_int_t>(ku_obj_to_ptr<displayio_palette_t>(self->pixel_shader)->color_count) - 1;
    }
    return 0xFFFFFF;
}

// One function serves all three indexing forms, told apart by value: KU_OBJ_VOID asks for
// deletion, KU_OBJ_MARKER for a read, and anything else is the sequence to store.
static ku_obj_t tilepalettemapper_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    tilepalettemapper_tilepalettemapper_t *self = native(self_in);
    if (value == KU_OBJ_VOID) {
        return KU_OBJ_VOID; // deletion is not supported
    }
    uint16_t x, y;
    displayio_tilegrid_cell_from_index(index, self->width_in_tiles, self->height_in_tiles, &x, &y);
    if (value == KU_OBJ_MARKER) {
        // The tuple is created without contents and filled in place through items, so it must not
        // reach the caller before the loop has set each slot. Its length is input_color_count,
        // whatever was stored earlier.
        ku_obj_t tuple = ku_obj_new_tuple(self->input_color_count, nullptr);
        ku_obj_t *items;
        size_t len;
        ku_obj_tuple_get(tuple, &len, &items);
        for (size_t i = 0; i < len; i++) {
            items[i] = ku_obj_new_int_from_uint(common_hal_tilepalettemapper_tilepalettemapper_get_mapping(
                self, x, y, static_cast<uint16_t>(i)));
        }
        return tuple;
    }
    size_t len;
    ku_obj_t *items;
    ku_obj_get_array(value, &len, &items);
    // A shorter sequence is allowed and covers only the first entries: with input_color_count 4,
    // storing (2, 0) sets entries 0 and 1 and does not touch 2 and 3.
    ku_arg_validate_length_max(len, self->input_color_count, KU_QSTR_mapping_length);
    // Every value is checked before any is stored.
    ku_int_t max = max_value(self);
    for (size_t i = 0; i < len; i++) {
        ku_arg_validate_int_range(ku_obj_get_int(items[i]), 0, max, KU_QSTR_mapping_value);
    }
    for (size_t i = 0; i < len; i++) {
        common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, x, y, static_cast<uint16_t>(i),
                                                                   static_cast<uint32_t>(ku_obj_get_int(items[i])));
    }
    // One call after the loop covers all the entries just stored, so the cell is not marked again
    // for each of them.
    tilepalettemapper_tilepalettemapper_mark_cell_dirty(self, x, y);
    return ku_const_none;
}

// All four properties have a getter only, so a program can read them but not assign to them.
static const ku_rom_map_elem_t tilepalettemapper_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_width), KU_ROM_PTR(&tilepalettemapper_width_obj)},
    {KU_ROM_QSTR(KU_QSTR_height), KU_ROM_PTR(&tilepalettemapper_height_obj)},
    {KU_ROM_QSTR(KU_QSTR_pixel_shader), KU_ROM_PTR(&tilepalettemapper_pixel_shader_obj)},
    {KU_ROM_QSTR(KU_QSTR_tilegrid), KU_ROM_PTR(&tilepalettemapper_tilegrid_obj)},
};
static KU_DEFINE_CONST_DICT(tilepalettemapper_locals_dict, tilepalettemapper_locals_dict_table);

// The subscr slot is what makes mapper[index] work, for reading and for assignment.
KU_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, KU_QSTR_TilePaletteMapper,
                         KU_TYPEF_SPECIAL_ACCESSORS, make_new, tilepalettemapper_make_new, subscr,
                         tilepalettemapper_subscr, locals_dict, &tilepalettemapper_locals_dict);
