// velmora_bus_device.i2c_device.I2CDevice: argument handling. The transfer
// methods do not lock: the caller uses the device as a context manager.
#include "shared-module/velmora_bus_device/I2CDevice.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/buffer.h"

// Translates Python calls on an I2C device into calls of the shared implementation. Construction
// parses the arguments, sets up the object and, unless probe is false, looks for the device on the
// bus. Entering the context locks and leaving it unlocks, so the transfer methods belong between
// the two. Each transfer parses its buffers and bounds, finds the native object behind self and
// passes the bounds on unresolved, with a flag telling whether an end was given.
static ku_obj_t velmora_bus_device_i2cdevice_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                      const ku_obj_t *args) {
    enum { ARG_i2c, ARG_device_address, ARG_probe };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_i2c, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_device_address, KU_ARG_REQUIRED | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_probe, KU_ARG_BOOL, {.u_bool = true}},
    };
    // The array size, the count passed to the parser and the enum order must all match
    // allowed_args, because results are stored by table position.
    ku_arg_val_t vals[3];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, vals);
    // Allocated only after parsing has succeeded, so bad arguments raise before any object exists.
    auto *self = ku_obj_malloc<velmora_bus_device_i2cdevice_obj_t>(type);
    common_hal_velmora_bus_device_i2cdevice_construct(self, vals[ARG_i2c].u_obj,
                                                      static_cast<uint8_t>(vals[ARG_device_address].u_int));
    // The probe needs the bus and address stored by construct, so it has to come second. An
    // exception raised by it leaves the constructor without returning an object.
    if (vals[ARG_probe].u_bool) {
        common_hal_velmora_bus_device_i2cdevice_probe_for_device(self);
    }
    return KU_OBJ_FROM_PTR(self);
}

// An instance of a Python subclass is not laid out as the native structure but holds a native
// object inside. The cast to the native base finds that part, so methods also work on subclasses.
static velmora_bus_device_i2cdevice_obj_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<velmora_bus_device_i2cdevice_obj_t>(
        ku_obj_cast_to_native_base(self_in, &velmora_bus_device_i2cdevice_type));
}

static ku_obj_t velmora_bus_device_i2cdevice___enter__(ku_obj_t self_in) {
    common_hal_velmora_bus_device_i2cdevice_lock(native(self_in));
    // Returns the original reference instead of the native part, so "with device as d" binds the
    // subclass instance when there is one.
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(velmora_bus_device_i2cdevice___enter___obj, velmora_bus_device_i2cdevice___enter__);

// Receives self and the three exception values that a with statement supplies, hence exactly 4
// arguments. The exception values are ignored: the unlock happens whether or not the block failed,
// and returning None lets an exception carry on.
static ku_obj_t velmora_bus_device_i2cdevice___exit__(size_t, const ku_obj_t *args) {
    common_hal_velmora_bus_device_i2cdevice_unlock(native(args[0]));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(velmora_bus_device_i2cdevice___exit___obj, 4, 4,
                                           velmora_bus_device_i2cdevice___exit__);

// readinto and write share their signature.
static const ku_arg_t buffer_args[] = {
    {KU_QSTR_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
    {KU_QSTR_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
    {KU_QSTR_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
};

static ku_obj_t velmora_bus_device_i2cdevice_readinto(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    ku_arg_val_t vals[3];
    // pos_args[0] is self and is not in the table, so parsing starts one further on. The minimum
    // of 1 argument in the function object below keeps n_args - 1 from wrapping round.
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, buffer_args, vals);
    // The last argument tells whether an end was given, judged by comparing with the default.
    // readinto(buf, start=2) passes 2, INT32_MAX and false; adding end=6 passes 2, 6 and true. An
    // explicit end of INT32_MAX counts as not given.
    common_hal_velmora_bus_device_i2cdevice_readinto(native(pos_args[0]), vals[0].u_obj, vals[1].u_int,
                                                     vals[2].u_int, vals[2].u_int != CV_BUFFER_END_DEFAULT);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(velmora_bus_device_i2cdevice_readinto_obj, 1, velmora_bus_device_i2cdevice_readinto);

static ku_obj_t velmora_bus_device_i2cdevice_write(size_t n_args, const ku_obj_t *pos_args, ku_map_t *kw_args) {
    ku_arg_val_t vals[3];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 3, buffer_args, vals);
    // The indices 0, 1 and 2 are buffer, start and end, in the order of buffer_args; reordering
    // that table would affect readinto as well.
    common_hal_velmora_bus_device_i2cdevice_write(native(pos_args[0]), vals[0].u_obj, vals[1].u_int, vals[2].u_int,
                                                  vals[2].u_int != CV_BUFFER_END_DEFAULT);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(velmora_bus_device_i2cdevice_write_obj, 1, velmora_bus_device_i2cdevice_write);

static ku_obj_t velmora_bus_device_i2cdevice_write_then_readinto(size_t n_args, const ku_obj_t *pos_args,
                                                                 ku_map_t *kw_args) {
    // Must stay in the order of allowed_args, in which both buffers come before the keyword-only
    // bounds.
    enum { ARG_out_buffer, ARG_in_buffer, ARG_out_start, ARG_out_end, ARG_in_start, ARG_in_end };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_out_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_in_buffer, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_out_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_out_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
        {KU_QSTR_in_start, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_in_end, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = CV_BUFFER_END_DEFAULT}},
    };
    ku_arg_val_t vals[6];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 6, allowed_args, vals);
    // Each direction gets its own flag. With out_end=1 and no bounds for the input, out is {0, 1,
    // true} and in is {0, INT32_MAX, false}.
    velmora_bus_device_slice_t out = {vals[ARG_out_start].u_int, vals[ARG_out_end].u_int,
                                      vals[ARG_out_end].u_int != CV_BUFFER_END_DEFAULT};
    velmora_bus_device_slice_t in = {vals[ARG_in_start].u_int, vals[ARG_in_end].u_int,
                                     vals[ARG_in_end].u_int != CV_BUFFER_END_DEFAULT};
    // Both halves go down in one call, which leaves the implementation in charge of how the write
    // and the read follow each other.
    common_hal_velmora_bus_device_i2cdevice_write_then_readinto(native(pos_args[0]), vals[ARG_out_buffer].u_obj,
                                                                vals[ARG_in_buffer].u_obj, out, in);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(velmora_bus_device_i2cdevice_write_then_readinto_obj, 1,
                                  velmora_bus_device_i2cdevice_write_then_readinto);

static const ku_rom_map_elem_t velmora_bus_device_i2cdevice_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&velmora_bus_device_i2cdevice___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&velmora_bus_device_i2cdevice___exit___obj)},
    {KU_ROM_QSTR(KU_QSTR_readinto), KU_ROM_PTR(&velmora_bus_device_i2cdevice_readinto_obj)},
    {KU_ROM_QSTR(KU_QSTR_write), KU_ROM_PTR(&velmora_bus_device_i2cdevice_write_obj)},
    {KU_ROM_QSTR(KU_QSTR_write_then_readinto), KU_ROM_PTR(&velmora_bus_device_i2cdevice_write_then_readinto_obj)},
};
static KU_DEFINE_CONST_DICT(velmora_bus_device_i2cdevice_locals_dict, velmora_bus_device_i2cdevice_locals_dict_table);

// The flags are 0 because the table holds only methods; a property added to it would also need
// KU_TYPEF_SPECIAL_ACCESSORS.
KU_DEFINE_CONST_OBJ_TYPE(velmora_bus_device_i2cdevice_type, KU_QSTR_I2CDevice, 0, make_new,
                         velmora_bus_device_i2cdevice_make_new, locals_dict, &velmora_bus_device_i2cdevice_locals_dict);
