// displayio.TileGrid: argument handling, the properties and cell access.
#include "shared-bindings/displayio/TileGrid.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/property.h"
#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// The bitmap's size, or TypeError when [bitmap] is no pixel source.
static void source_size(ku_obj_t bitmap, uint16_t *width, uint16_t *height) {
    // Tries the in-memory bitmap first, then the on-disk one. The outputs are written only when
    // one of them matches; otherwise the function raises, so callers may use both sizes without a
    // further check.
    ku_obj_t native = ku_obj_cast_to_native_base(bitmap, &displayio_bitmap_type);
    if (native != KU_OBJ_VOID) {
        auto *b = ku_obj_to_ptr<displayio_bitmap_t>(native);
        *width = b->width;
        *height = b->height;
        return;
    }
    native = ku_obj_cast_to_native_base(bitmap, &displayio_ondiskbitmap_type);
    if (native != KU_OBJ_VOID) {
        auto *file = ku_obj_to_ptr<displayio_ondiskbitmap_t>(native);
        *width = common_hal_displayio_ondiskbitmap_get_width(file);
        *height = common_hal_displayio_ondiskbitmap_get_height(file);
        return;
    }
    ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported %q type"), KU_QSTR_bitmap);
}

// The native object behind [bitmap] (a subclass instance's native part).
static ku_obj_t native_source(ku_obj_t bitmap) {
    // Does not raise: an object of neither kind comes back as KU_OBJ_VOID. Callers therefore run
    // source_size on the same object first, which refuses such objects.
    ku_obj_t native = ku_obj_cast_to_native_base(bitmap, &displayio_bitmap_type);
    return native != KU_OBJ_VOID ? native : ku_obj_cast_to_native_base(bitmap, &displayio_ondiskbitmap_type);
}

// Checks the shader's type and unwraps it in one step, trying palette, colour converter and tile
// palette mapper in turn. The result is the native object, which bind_shader depends on because it
// compares the exact type.
static ku_obj_t native_shader(ku_obj_t shader) {
    ku_obj_t native = ku_obj_cast_to_native_base(shader, &displayio_palette_type);
    if (native == KU_OBJ_VOID) {
        native = ku_obj_cast_to_native_base(shader, &displayio_colorconverter_type);
    }
    if (native == KU_OBJ_VOID) {
        native = ku_obj_cast_to_native_base(shader, &tilepalettemapper_tilepalettemapper_type);
    }
    if (native == KU_OBJ_VOID) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("unsupported %q type"), KU_QSTR_pixel_shader);
    }
    return native;
}

// A mapper takes the grid's size when it is given to the grid; it can be
// given to one grid only.
static void bind_shader(ku_obj_t shader, displayio_tilegrid_t *grid, uint16_t width, uint16_t height) {
    // An exact comparison is enough because the shader has already been through native_shader; an
    // instance of a Python subclass would not match it. Palettes and colour converters pass
    // through with nothing done.
    if (ku_obj_get_type(shader) == &tilepalettemapper_tilepalettemapper_type) {
        tilepalettemapper_tilepalettemapper_bind(ku_obj_to_ptr<tilepalettemapper_tilepalettemapper_t>(shader),
                                                 KU_OBJ_FROM_PTR(grid), width, height);
    }
}

static ku_obj_t displayio_tilegrid_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                            const ku_obj_t *args) {
    // These names index vals, so their order must stay the same as the rows of allowed_args. A new
    // argument also means raising the 9 in the array size and in the parse call.
    enum { ARG_bitmap, ARG_pixel_shader, ARG_width, ARG_height, ARG_tile_width, ARG_tile_height,
           ARG_default_tile, ARG_x, ARG_y };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_bitmap, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_pixel_shader, KU_ARG_OBJ | KU_ARG_KW_ONLY | KU_ARG_REQUIRED, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_width, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 1}},
        {KU_QSTR_height, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 1}},
        {KU_QSTR_tile_width, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
        {KU_QSTR_tile_height, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
        {KU_QSTR_default_tile, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
        {KU_QSTR_x, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
        {KU_QSTR_y, KU_ARG_INT | KU_ARG_KW_ONLY, {.u_int = 0}},
    };
    ku_arg_val_t vals[9];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 9, allowed_args, vals);
    ku_obj_t bitmap = vals[ARG_bitmap].u_obj;
    uint16_t bitmap_width, bitmap_height;
    // Serves as the type check on the bitmap as well as the source of its size, and so comes
    // before the tile sizes that are tested against it.
    source_size(bitmap, &bitmap_width, &bitmap_height);
    ku_obj_t shader = native_shader(vals[ARG_pixel_shader].u_obj);
    // Zero is let through at this point because it stands for the default, a tile as wide as the
    // whole bitmap. Passing 0 is the same as leaving the argument out.
    ku_int_t tile_width = ku_arg_validate_int_range(vals[ARG_tile_width].u_int, 0, 0xFFFF, KU_QSTR_tile_width);
    ku_int_t tile_height = ku_arg_validate_int_range(vals[ARG_tile_height].u_int, 0, 0xFFFF, KU_QSTR_tile_height);
    if (tile_width == 0) {
        tile_width = bitmap_width;
    }
    if (tile_height == 0) {
        tile_height = bitmap_height;
    }
    // The width can still be 0 here if the bitmap's own width is 0, and that test must come first
    // to keep the remainder from dividing by zero. A 64 pixel bitmap takes tiles of 16, but not of
    // 60 (remainder 4) or of 100 (remainder 64).
    if (tile_width == 0 || bitmap_width % tile_width != 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (tile_height == 0 || bitmap_height % tile_height != 0) {
        ku_raise_ValueError(KU_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    // The grid's size in pixels is held in 16 bits.
    ku_int_t width = ku_arg_validate_int_range(vals[ARG_width].u_int, 1, 0xFFFF / tile_width, KU_QSTR_width);
    // For tiles 16 pixels high the limit is 0xFFFF / 16 = 4095, since 4095 * 16 = 65520 fits in 16
    // bits and 4096 * 16 = 65536 does not. The division relies on the zero check above.
    ku_int_t height = ku_arg_validate_int_range(vals[ARG_height].u_int, 1, 0xFFFF / tile_height, KU_QSTR_height);
    ku_int_t x = ku_arg_validate_int_range(vals[ARG_x].u_int, -32768, 32767, KU_QSTR_x);
    ku_int_t y = ku_arg_validate_int_range(vals[ARG_y].u_int, -32768, 32767, KU_QSTR_y);
    // A 128 by 64 bitmap cut into 16 by 16 tiles gives 8 * 4 = 32. Both factors are at least 1
    // after the checks above, so tile 0 always exists.
    ku_int_t tiles = static_cast<ku_int_t>(bitmap_width / tile_width) * (bitmap_height / tile_height);
    // A tile number is passed on as a uint16_t, so tiles past number 0xFFFF cannot be named and
    // are left out of the allowed range.
    if (tiles > 0x10000) {
        tiles = 0x10000;
    }
    ku_int_t default_tile = ku_arg_validate_int_range(vals[ARG_default_tile].u_int, 0, tiles - 1,
                                                      KU_QSTR_default_tile);
    // Allocated only once the arguments have passed their checks, so a refused argument leaves no
    // half-built grid behind.
    auto *self = ku_obj_malloc<displayio_tilegrid_t>(type);
    // The size comes from the local variables because the grid's own fields are not filled in
    // until the construct call. Binding goes first, so if it raises, the grid is never
    // constructed.
    bind_shader(shader, self, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    // The grid is handed the native bitmap and shader, not the subclass instances they may have
    // come from. The narrowing casts lose nothing, as each value was range checked above.
    common_hal_displayio_tilegrid_construct(self, native_source(bitmap), bitmap_width, bitmap_height, shader,
                                            static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                            static_cast<uint16_t>(tile_width), static_cast<uint16_t>(tile_height),
                                            static_cast<int16_t>(x), static_cast<int16_t>(y),
                                            static_cast<uint16_t>(default_tile));
    return KU_OBJ_FROM_PTR(self);
}

static displayio_tilegrid_t *native(ku_obj_t self_in) {
    // A property read on a subclass instance before super().__init__()
    // arrives with the placeholder as self.
    ku_obj_assert_native_inited(self_in);
    ku_obj_t native = ku_obj_cast_to_native_base(self_in, &displayio_tilegrid_type);
    // The first check looked at self as it was passed; this one looks at the native part that the
    // cast found, before it is used as a grid.
    ku_obj_assert_native_inited(native);
    return ku_obj_to_ptr<displayio_tilegrid_t>(native);
}

// Keeps the same limits for the x and y setters as the constructor has. Without the range check
// the cast would turn 32768 into -32768; with it the caller gets an error that names the property.
static int16_t coordinate(ku_obj_t value, qstr name) {
    return static_cast<int16_t>(ku_arg_validate_int_range(ku_obj_get_int(value), -32768, 32767, name));
}

// One getter and setter pair per property, all alike.
#define TILEGRID_BOOL_PROPERTY(name)                                                                   \
    static ku_obj_t displayio_tilegrid_get_##name(ku_obj_t self_in) {                                  \
        return ku_obj_new_bool(common_hal_displayio_tilegrid_get_##name(native(self_in)));             \
    }                                                                                                  \
    static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_##name##_obj, displayio_tilegrid_get_##name); \
    static ku_obj_t displayio_tilegrid_set_##name(ku_obj_t self_in, ku_obj_t value) {                  \
        common_hal_displayio_tilegrid_set_##name(native(self_in), ku_obj_is_true(value));              \
        return ku_const_none;                                                                          \
    }                                                                                                  \
    static KU_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_##name##_obj, displayio_tilegrid_set_##name); \
    static CV_PROPERTY_GETSET(displayio_tilegrid_##name##_obj, displayio_tilegrid_get_##name##_obj,    \
                              displayio_tilegrid_set_##name##_obj)

// The name is pasted into the common_hal function names and the qstr as well as the objects
// defined here, so it must match all of them. The last line has no semicolon; the place of use
// supplies it.
#define TILEGRID_COORD_PROPERTY(name)                                                                  \
    static ku_obj_t displayio_tilegrid_get_##name(ku_obj_t self_in) {                                  \
        return ku_obj_new_small_int(common_hal_displayio_tilegrid_get_##name(native(self_in)));        \
    }                                                                                                  \
    static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_##name##_obj, displayio_tilegrid_get_##name); \
    static ku_obj_t displayio_tilegrid_set_##name(ku_obj_t self_in, ku_obj_t value) {                  \
        common_hal_displayio_tilegrid_set_##name(native(self_in), coordinate(value, KU_QSTR_##name));  \
        return ku_const_none;                                                                          \
    }                                                                                                  \
    static KU_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_##name##_obj, displayio_tilegrid_set_##name); \
    static CV_PROPERTY_GETSET(displayio_tilegrid_##name##_obj, displayio_tilegrid_get_##name##_obj,    \
                              displayio_tilegrid_set_##name##_obj)

// Each use defines an object such as displayio_tilegrid_hidden_obj, which the locals table below
// refers to. The setters take any value by its truth.
TILEGRID_BOOL_PROPERTY(hidden);
TILEGRID_BOOL_PROPERTY(flip_x);
TILEGRID_BOOL_PROPERTY(flip_y);
TILEGRID_BOOL_PROPERTY(transpose_xy);
// These setters go through coordinate, so they need an integer and can raise, unlike the flags
// above.
TILEGRID_COORD_PROPERTY(x);
TILEGRID_COORD_PROPERTY(y);

// Read-only sizes: width and height in tiles, the tile size in pixels.
static ku_obj_t displayio_tilegrid_get_width(ku_obj_t self_in) {
    // Read straight from the field. This counts cells, so the width in pixels is this times
    // tile_width: 4 cells of 16 pixels make 64.
    return ku_obj_new_small_int(native(self_in)->width_in_tiles);
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_width_obj, displayio_tilegrid_get_width);
// Made with the getter-only macro, so there is no setter: the grid's size and tile size are
// settled at construction.
static CV_PROPERTY_GETTER(displayio_tilegrid_width_obj, displayio_tilegrid_get_width_obj);

static ku_obj_t displayio_tilegrid_get_height(ku_obj_t self_in) {
    return ku_obj_new_small_int(native(self_in)->height_in_tiles);
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_height_obj, displayio_tilegrid_get_height);
static CV_PROPERTY_GETTER(displayio_tilegrid_height_obj, displayio_tilegrid_get_height_obj);

static ku_obj_t displayio_tilegrid_get_tile_width(ku_obj_t self_in) {
    return ku_obj_new_small_int(native(self_in)->tile_width);
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_tile_width_obj, displayio_tilegrid_get_tile_width);
static CV_PROPERTY_GETTER(displayio_tilegrid_tile_width_obj, displayio_tilegrid_get_tile_width_obj);

static ku_obj_t displayio_tilegrid_get_tile_height(ku_obj_t self_in) {
    return ku_obj_new_small_int(native(self_in)->tile_height);
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_tile_height_obj, displayio_tilegrid_get_tile_height);
static CV_PROPERTY_GETTER(displayio_tilegrid_tile_height_obj, displayio_tilegrid_get_tile_height_obj);

static ku_obj_t displayio_tilegrid_get_pixel_shader(ku_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_pixel_shader(native(self_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_pixel_shader_obj, displayio_tilegrid_get_pixel_shader);
static ku_obj_t displayio_tilegrid_set_pixel_shader(ku_obj_t self_in, ku_obj_t shader) {
    displayio_tilegrid_t *self = native(self_in);
    // From here on only the native shader is used. An unsupported type raises before the grid or
    // the shader has been touched.
    shader = native_shader(shader);
    // Binding comes before the shader is stored, so if the mapper refuses this grid, the old
    // shader stays in place. The size is given in cells, not pixels, as in the constructor.
    bind_shader(shader, self, self->width_in_tiles, self->height_in_tiles);
    common_hal_displayio_tilegrid_set_pixel_shader(self, shader);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_pixel_shader_obj, displayio_tilegrid_set_pixel_shader);
static CV_PROPERTY_GETSET(displayio_tilegrid_pixel_shader_obj, displayio_tilegrid_get_pixel_shader_obj,
                          displayio_tilegrid_set_pixel_shader_obj);

static ku_obj_t displayio_tilegrid_get_bitmap(ku_obj_t self_in) {
    return common_hal_displayio_tilegrid_get_bitmap(native(self_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_tilegrid_get_bitmap_obj, displayio_tilegrid_get_bitmap);
static ku_obj_t displayio_tilegrid_set_bitmap(ku_obj_t self_in, ku_obj_t bitmap) {
    displayio_tilegrid_t *self = native(self_in);
    uint16_t new_width, new_height, old_width, old_height;
    source_size(bitmap, &new_width, &new_height);
    // The current bitmap is measured by the same function as the new one, so a bitmap in memory
    // and one on disk can replace each other if their sizes agree.
    source_size(self->bitmap, &old_width, &old_height);
    // The tile size was checked against the bitmap only at construction and is not checked again
    // here, so the size must not change. Width and height are compared separately: 32 by 64 cannot
    // replace 64 by 32, though the pixel count is equal.
    if (new_width != old_width || new_height != old_height) {
        ku_raise_ValueError(KU_ERROR_TEXT("New bitmap must be same size as old bitmap"));
    }
    // source_size has already accepted this object, so native_source cannot come back
    // empty-handed.
    common_hal_displayio_tilegrid_set_bitmap(self, native_source(bitmap));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_set_bitmap_obj, displayio_tilegrid_set_bitmap);
static CV_PROPERTY_GETSET(displayio_tilegrid_bitmap_obj, displayio_tilegrid_get_bitmap_obj,
                          displayio_tilegrid_set_bitmap_obj);

static ku_obj_t displayio_tilegrid_contains(ku_obj_t self_in, ku_obj_t touch) {
    displayio_tilegrid_t *self = native(self_in);
    ku_obj_t *items;
    // The argument must hold exactly three items, but only the first two are used, as x and y. A
    // plain pair is refused.
    ku_obj_get_array_fixed_n(touch, 3, &items);
    return ku_obj_new_bool(
        common_hal_displayio_tilegrid_contains(self, ku_obj_get_int(items[0]), ku_obj_get_int(items[1])));
}
static KU_DEFINE_CONST_FUN_OBJ_2(displayio_tilegrid_contains_obj, displayio_tilegrid_contains);

// Turns either form of index into signed cx and cy, so that one range check at the end serves
// both. The outputs are written only after that check, and a caller whose index is refused finds
// them unchanged.
void displayio_tilegrid_cell_from_index(ku_obj_t index, uint16_t width, uint16_t height, uint16_t *x,
                                        uint16_t *y) {
    if (ku_obj_is_type(index, &ku_type_slice)) {
        ku_raise_NotImplementedError(KU_ERROR_TEXT("Slices not supported"));
    }
    ku_int_t cx, cy;
    // Must come before the remainder and division by width below. The TileGrid constructor allows
    // no zero size, so this guards callers that pass sizes from elsewhere.
    if (width == 0 || height == 0) {
        ku_raise_IndexError(KU_ERROR_TEXT("Tile index out of bounds"));
    }
    // Only an actual tuple counts as a pair; any other object, a list included, is handled as a
    // single integer.
    if (ku_obj_is_type(index, &ku_type_tuple)) {
        ku_obj_t *items;
        ku_obj_get_array_fixed_n(index, 2, &items);
        cx = ku_obj_get_int(items[0]);
        cy = ku_obj_get_int(items[1]);
    } else {
        ku_int_t i = ku_obj_get_int(index);
        // Negative numbers do not count back from the end: -1 is out of bounds, not the last cell.
        if (i < 0) {
            ku_raise_IndexError(KU_ERROR_TEXT("Tile index out of bounds"));
        }
        // Cells are numbered along each row: with a width of 4, index 6 is x 2, y 1. An index that
        // is too large shows up in cy, so with a height of 3, index 12 gives y 3 and fails the
        // check below.
        cx = i % width;
        cy = i / width;
    }
    // Tested while the values are still wide; after the cast to 16 bits an x of 65536 would look
    // like 0.
    if (cx < 0 || cx >= width || cy < 0 || cy >= height) {
        ku_raise_IndexError(KU_ERROR_TEXT("Tile index out of bounds"));
    }
    *x = static_cast<uint16_t>(cx);
    *y = static_cast<uint16_t>(cy);
}

static ku_obj_t displayio_tilegrid_subscr(ku_obj_t self_in, ku_obj_t index, ku_obj_t value) {
    displayio_tilegrid_t *self = native(self_in);
    // Tested before the index is looked at, so deleting a cell is reported as unsupported even
    // when the index is out of bounds too.
    if (value == KU_OBJ_VOID || value == ku_const_none) {
        return KU_OBJ_VOID; // deleting or storing None is not supported
    }
    uint16_t x, y;
    displayio_tilegrid_cell_from_index(index, self->width_in_tiles, self->height_in_tiles, &x, &y);
    // The marker means the cell is being read, so its tile number is returned.
    if (value == KU_OBJ_MARKER) {
        return ku_obj_new_small_int(common_hal_displayio_tilegrid_get_tile(self, x, y));
    }
    // The highest tile number that can be stored, under the same 16-bit cap as default_tile in the
    // constructor: 32 tiles give 31, and 0x10000 tiles or more give 0xFFFF.
    ku_int_t last = self->tiles_in_bitmap > 0x10000 ? 0xFFFF : static_cast<ku_int_t>(self->tiles_in_bitmap) - 1;
    ku_int_t tile = ku_arg_validate_int_range(ku_obj_get_int(value), 0, last, KU_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(self, x, y, static_cast<uint16_t>(tile));
    return ku_const_none;
}

// All of these are property objects except contains, which is a method called with the touch. A
// property defined above is visible from Python only if it has a row here.
static const ku_rom_map_elem_t displayio_tilegrid_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_hidden), KU_ROM_PTR(&displayio_tilegrid_hidden_obj)},
    {KU_ROM_QSTR(KU_QSTR_x), KU_ROM_PTR(&displayio_tilegrid_x_obj)},
    {KU_ROM_QSTR(KU_QSTR_y), KU_ROM_PTR(&displayio_tilegrid_y_obj)},
    {KU_ROM_QSTR(KU_QSTR_width), KU_ROM_PTR(&displayio_tilegrid_width_obj)},
    {KU_ROM_QSTR(KU_QSTR_height), KU_ROM_PTR(&displayio_tilegrid_height_obj)},
    {KU_ROM_QSTR(KU_QSTR_tile_width), KU_ROM_PTR(&displayio_tilegrid_tile_width_obj)},
    {KU_ROM_QSTR(KU_QSTR_tile_height), KU_ROM_PTR(&displayio_tilegrid_tile_height_obj)},
    {KU_ROM_QSTR(KU_QSTR_flip_x), KU_ROM_PTR(&displayio_tilegrid_flip_x_obj)},
    {KU_ROM_QSTR(KU_QSTR_flip_y), KU_ROM_PTR(&displayio_tilegrid_flip_y_obj)},
    {KU_ROM_QSTR(KU_QSTR_transpose_xy), KU_ROM_PTR(&displayio_tilegrid_transpose_xy_obj)},
    {KU_ROM_QSTR(KU_QSTR_pixel_shader), KU_ROM_PTR(&displayio_tilegrid_pixel_shader_obj)},
    {KU_ROM_QSTR(KU_QSTR_bitmap), KU_ROM_PTR(&displayio_tilegrid_bitmap_obj)},
    {KU_ROM_QSTR(KU_QSTR_contains), KU_ROM_PTR(&displayio_tilegrid_contains_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_tilegrid_locals_dict, displayio_tilegrid_locals_dict_table);

// Cell access is reached through the subscr slot and not through the table. No unary_op is given,
// so this type defines no length of its own as Palette does.
KU_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, KU_QSTR_TileGrid, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_tilegrid_make_new, subscr, displayio_tilegrid_subscr, locals_dict,
                         &displayio_tilegrid_locals_dict);
