// displayio.OnDiskBitmap: argument handling. A path is opened here; an open
// file must be a binary stream.
#include "shared-module/displayio/OnDiskBitmap.h"

#include "extmod/vfs.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/util/property.h"

// Accepts a path or an already open file, makes sure it can be read as bytes, and builds a bitmap
// object on it. Both kinds of argument end up as a file object and pass the same stream check
// before anything is allocated. Afterwards the object offers only read-only properties, each
// fetched from the common_hal layer.
static ku_obj_t displayio_ondiskbitmap_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    ku_obj_t file = args[0];
    if (ku_obj_is_str(file)) {
        // Calls the same open() that scripts use, in binary mode, so a missing file raises the
        // usual error from there.
        file = ku_call_function_2(KU_OBJ_FROM_PTR(&ku_builtin_open_obj), file, KU_OBJ_NEW_QSTR(KU_QSTR_rb));
    }
    const ku_stream_p_t *stream = ku_get_stream(file);
    // A null stream means the object is not a stream at all. The other tests refuse text files,
    // whose reads give strings, and streams without read or ioctl; ioctl is the entry through
    // which streams offer seeking.
    if (stream == nullptr || stream->is_text || stream->read == nullptr || stream->ioctl == nullptr) {
        ku_raise_TypeError(KU_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    auto *self = ku_obj_malloc<displayio_ondiskbitmap_t>(type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return KU_OBJ_FROM_PTR(self);
}

// Accepts instances of Python subclasses too, by taking the native bitmap out of them.
static displayio_ondiskbitmap_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<displayio_ondiskbitmap_t>(ku_obj_cast_to_native_base(self_in, &displayio_ondiskbitmap_type));
}

static ku_obj_t displayio_ondiskbitmap_get_width(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_ondiskbitmap_get_width(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_width_obj, displayio_ondiskbitmap_get_width);
static CV_PROPERTY_GETTER(displayio_ondiskbitmap_width_obj, displayio_ondiskbitmap_get_width_obj);

static ku_obj_t displayio_ondiskbitmap_get_height(ku_obj_t self_in) {
    return ku_obj_new_small_int(common_hal_displayio_ondiskbitmap_get_height(native(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_height_obj, displayio_ondiskbitmap_get_height);
static CV_PROPERTY_GETTER(displayio_ondiskbitmap_height_obj, displayio_ondiskbitmap_get_height_obj);

static ku_obj_t displayio_ondiskbitmap_get_pixel_shader(ku_obj_t self_in) {
    // Already a Python object, so it is returned as it is, without the boxing that width and
    // height need.
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(native(self_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(displayio_ondiskbitmap_get_pixel_shader_obj, displayio_ondiskbitmap_get_pixel_shader);
static CV_PROPERTY_GETTER(displayio_ondiskbitmap_pixel_shader_obj, displayio_ondiskbitmap_get_pixel_shader_obj);

// The three rows are all getter-only properties, so scripts cannot assign to them.
static const ku_rom_map_elem_t displayio_ondiskbitmap_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_width), KU_ROM_PTR(&displayio_ondiskbitmap_width_obj)},
    {KU_ROM_QSTR(KU_QSTR_height), KU_ROM_PTR(&displayio_ondiskbitmap_height_obj)},
    {KU_ROM_QSTR(KU_QSTR_pixel_shader), KU_ROM_PTR(&displayio_ondiskbitmap_pixel_shader_obj)},
};
static KU_DEFINE_CONST_DICT(displayio_ondiskbitmap_locals_dict, displayio_ondiskbitmap_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, KU_QSTR_OnDiskBitmap, KU_TYPEF_SPECIAL_ACCESSORS, make_new,
                         displayio_ondiskbitmap_make_new, locals_dict, &displayio_ondiskbitmap_locals_dict);
