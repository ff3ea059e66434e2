// rotaryio.IncrementalEncoder: argument handling. The object has a
// finaliser: the pin callbacks point into it, so the collector must take
// them out before the memory is reused.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/util.h"

// Lets Python create and use a quadrature encoder on two pins. Construction parses the arguments,
// checks both pins, allocates the object and then has the hardware layer claim the pins and store
// the divisor. Later calls reach the native object in one of two ways: usable() refuses a
// deinitialised encoder, while deinit goes through native() and accepts one. The explicit deinit,
// the end of a with block and the finaliser all end in the same deinit function.
static ku_obj_t rotaryio_incrementalencoder_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                     const ku_obj_t *args) {
    // The indexes must match the order of allowed_args, as the parser fills vals by position in
    // that table.
    enum { ARG_pin_a, ARG_pin_b, ARG_divisor };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_pin_a, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_pin_b, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_divisor, KU_ARG_INT, {.u_int = 4}},
    };
    ku_arg_val_t vals[3];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 3, allowed_args, vals);
    // Both pins are validated before anything is allocated or claimed, so a bad second pin leaves
    // no half-built encoder behind.
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(vals[ARG_pin_a].u_obj, KU_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(vals[ARG_pin_b].u_obj, KU_QSTR_pin_b);
    auto *self = ku_obj_malloc_with_finaliser<rotaryio_incrementalencoder_obj_t>(type);
    // Deinitialised until construction succeeds, so a finaliser run after a
    // failed construction does nothing.
    self->pin_a = nullptr;
    // The local pin pointers are handed over here rather than stored earlier, because a pin_a
    // already set in the object would make it look constructed to the finaliser.
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    // Goes through the same hardware function as the divisor property, after construct, so the
    // caller's value (4 when omitted) is the one that stands.
    common_hal_rotaryio_incrementalencoder_set_divisor(self, vals[ARG_divisor].u_int);
    return KU_OBJ_FROM_PTR(self);
}

// Finds the native encoder behind self, also when self is an instance of a Python subclass. It
// does not check whether the encoder is still in use.
static rotaryio_incrementalencoder_obj_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<rotaryio_incrementalencoder_obj_t>(
        ku_obj_cast_to_native_base(self_in, &rotaryio_incrementalencoder_type));
}

// The gate for the operations that need live pins: it raises on a deinitialised encoder, so
// callers can use the returned pointer without a test of their own.
static rotaryio_incrementalencoder_obj_t *usable(ku_obj_t self_in) {
    rotaryio_incrementalencoder_obj_t *self = native(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static ku_obj_t rotaryio_incrementalencoder_deinit(ku_obj_t self_in) {
    // Uses native() rather than usable(), because the finaliser also runs on objects that were
    // deinitialised by hand or never finished construction, and must not raise for them.
    common_hal_rotaryio_incrementalencoder_deinit(native(self_in));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_deinit_obj, rotaryio_incrementalencoder_deinit);

static ku_obj_t rotaryio_incrementalencoder___enter__(ku_obj_t self_in) {
    // Called only for its check; the returned pointer is not needed. Entering a with block on a
    // deinitialised encoder raises here.
    usable(self_in);
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder___enter___obj, rotaryio_incrementalencoder___enter__);

// Takes exactly four arguments: self and the exception type, value and traceback. Only self is
// used, and the None result lets an exception from the with block carry on.
static ku_obj_t rotaryio_incrementalencoder___exit__(size_t, const ku_obj_t *args) {
    return rotaryio_incrementalencoder_deinit(args[0]);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(rotaryio_incrementalencoder___exit___obj, 4, 4,
                                           rotaryio_incrementalencoder___exit__);

static ku_obj_t rotaryio_incrementalencoder_get_position(ku_obj_t self_in) {
    return ku_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_position_obj,
                                 rotaryio_incrementalencoder_get_position);

static ku_obj_t rotaryio_incrementalencoder_set_position(ku_obj_t self_in, ku_obj_t position) {
    // Position can be written as well as read, so a program can set the count to 0 or to another
    // starting point without building a new encoder.
    common_hal_rotaryio_incrementalencoder_set_position(usable(self_in), ku_obj_get_int(position));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_position_obj,
                                 rotaryio_incrementalencoder_set_position);
static CV_PROPERTY_GETSET(rotaryio_incrementalencoder_position_obj, rotaryio_incrementalencoder_get_position_obj,
                          rotaryio_incrementalencoder_set_position_obj);

static ku_obj_t rotaryio_incrementalencoder_get_divisor(ku_obj_t self_in) {
    return ku_obj_new_int(common_hal_rotaryio_incrementalencoder_get_divisor(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(rotaryio_incrementalencoder_get_divisor_obj,
                                 rotaryio_incrementalencoder_get_divisor);

static ku_obj_t rotaryio_incrementalencoder_set_divisor(ku_obj_t self_in, ku_obj_t divisor) {
    common_hal_rotaryio_incrementalencoder_set_divisor(usable(self_in), ku_obj_get_int(divisor));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(rotaryio_incrementalencoder_set_divisor_obj,
                                 rotaryio_incrementalencoder_set_divisor);
static CV_PROPERTY_GETSET(rotaryio_incrementalencoder_divisor_obj, rotaryio_incrementalencoder_get_divisor_obj,
                          rotaryio_incrementalencoder_set_divisor_obj);

// The names deinit and __del__ share one function object. The __del__ entry is what the
// collector's finaliser looks up, so removing it would leave the pin callbacks pointing into freed
// memory.
static const ku_rom_map_elem_t rotaryio_incrementalencoder_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_deinit), KU_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___del__), KU_ROM_PTR(&rotaryio_incrementalencoder_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&rotaryio_incrementalencoder___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&rotaryio_incrementalencoder___exit___obj)},
    {KU_ROM_QSTR(KU_QSTR_position), KU_ROM_PTR(&rotaryio_incrementalencoder_position_obj)},
    {KU_ROM_QSTR(KU_QSTR_divisor), KU_ROM_PTR(&rotaryio_incrementalencoder_divisor_obj)},
};
static KU_DEFINE_CONST_DICT(rotaryio_incrementalencoder_locals_dict, rotaryio_incrementalencoder_locals_dict_table);

// The table holds properties, whose getters and setters have to run on attribute access; the
// special accessors flag marks the type for that.
KU_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, KU_QSTR_IncrementalEncoder, KU_TYPEF_SPECIAL_ACCESSORS,
                         make_new, rotaryio_incrementalencoder_make_new, locals_dict,
                         &rotaryio_incrementalencoder_locals_dict);
