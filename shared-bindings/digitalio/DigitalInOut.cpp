// digitalio.DigitalInOut: argument handling and the translation of the
// hardware layer's results into exceptions. A new object is an input
// without pull; an output reads back the last value written.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/util/property.h"
#include "shared-bindings/util/util.h"
#include "supervisor/port.h"

void check_digitalinout_result(digitalinout_result_t result) {
    if (result == DIGITALINOUT_PIN_BUSY) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q in use"), KU_QSTR_Pin);
    }
    if (result == DIGITALINOUT_INVALID_PULL) {
        ku_arg_error_invalid(KU_QSTR_pull);
    }
}

static ku_obj_t digitalio_digitalinout_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                const ku_obj_t *args) {
    ku_arg_check_num_kw_array(n_args, n_kw, 1, 1, false);
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], KU_QSTR_pin);
    auto *self = ku_obj_malloc<digitalio_digitalinout_obj_t>(type);
    self->pin = nullptr;
    check_digitalinout_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return KU_OBJ_FROM_PTR(self);
}

// The native object behind [self_in] (which may be a Python subclass), in use.
static digitalio_digitalinout_obj_t *usable(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<digitalio_digitalinout_obj_t>(
        ku_obj_cast_to_native_base(self_in, &digitalio_digitalinout_type));
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        raise_deinited_error();
    }
    return self;
}

static bool is_input(digitalio_digitalinout_obj_t *self) {
    return common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT;
}

static digitalio_drive_mode_t drive_mode_of(ku_obj_t drive_mode) {
    // Anything but OPEN_DRAIN means push-pull.
    return drive_mode == &digitalio_drive_mode_OPEN_DRAIN_obj ? DRIVE_MODE_OPEN_DRAIN : DRIVE_MODE_PUSH_PULL;
}

// Pull.UP, Pull.DOWN or None.
static digitalio_pull_t pull_of(ku_obj_t pull) {
    ku_arg_validate_type_or_none(pull, &digitalio_pull_type, KU_QSTR_pull);
    return pull == ku_const_none ? PULL_NONE
                                 : static_cast<digitalio_pull_t>(ku_obj_to_ptr<cv_enum_obj_t>(pull)->value);
}

static ku_obj_t digitalio_digitalinout_deinit(ku_obj_t self_in) {
    auto *self = ku_obj_to_ptr<digitalio_digitalinout_obj_t>(
        ku_obj_cast_to_native_base(self_in, &digitalio_digitalinout_type));
    common_hal_digitalio_digitalinout_deinit(self);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_deinit_obj, digitalio_digitalinout_deinit);

static ku_obj_t digitalio_digitalinout___enter__(ku_obj_t self_in) {
    usable(self_in);
    return self_in;
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout___enter___obj, digitalio_digitalinout___enter__);

static ku_obj_t digitalio_digitalinout___exit__(size_t, const ku_obj_t *args) {
    return digitalio_digitalinout_deinit(args[0]);
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalio_digitalinout___exit___obj, 4, 4,
                                           digitalio_digitalinout___exit__);

static ku_obj_t digitalio_digitalinout_switch_to_output(size_t n_args, const ku_obj_t *pos_args,
                                                        ku_map_t *kw_args) {
    enum { ARG_value, ARG_drive_mode };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_value, KU_ARG_BOOL, {.u_bool = false}},
        {KU_QSTR_drive_mode, KU_ARG_OBJ, {.u_rom_obj = &digitalio_drive_mode_PUSH_PULL_obj}},
    };
    digitalio_digitalinout_obj_t *self = usable(pos_args[0]);
    ku_arg_val_t vals[2];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 2, allowed_args, vals);
    check_digitalinout_result(common_hal_digitalio_digitalinout_switch_to_output(
        self, vals[ARG_value].u_bool, drive_mode_of(vals[ARG_drive_mode].u_obj)));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_output_obj, 1,
                                  digitalio_digitalinout_switch_to_output);

static ku_obj_t digitalio_digitalinout_switch_to_input(size_t n_args, const ku_obj_t *pos_args,
                                                       ku_map_t *kw_args) {
    enum { ARG_pull };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_pull, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
    };
    digitalio_digitalinout_obj_t *self = usable(pos_args[0]);
    ku_arg_val_t vals[1];
    ku_arg_parse_all(n_args - 1, pos_args + 1, kw_args, 1, allowed_args, vals);
    digitalio_pull_t pull = pull_of(vals[ARG_pull].u_obj);
    check_digitalinout_result(common_hal_digitalio_digitalinout_switch_to_input(self, pull));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_KW(digitalio_digitalinout_switch_to_input_obj, 1,
                                  digitalio_digitalinout_switch_to_input);

// direction

static ku_obj_t digitalio_digitalinout_get_direction(ku_obj_t self_in) {
    return is_input(usable(self_in)) ? ku_obj_from_const_ptr(&digitalio_direction_INPUT_obj)
                                     : ku_obj_from_const_ptr(&digitalio_direction_OUTPUT_obj);
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_direction_obj, digitalio_digitalinout_get_direction);

static ku_obj_t digitalio_digitalinout_set_direction(ku_obj_t self_in, ku_obj_t value) {
    digitalio_digitalinout_obj_t *self = usable(self_in);
    digitalinout_result_t result;
    if (value == &digitalio_direction_INPUT_obj) {
        result = common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE);
    } else if (value == &digitalio_direction_OUTPUT_obj) {
        result = common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL);
    } else {
        ku_arg_error_invalid(KU_QSTR_direction);
    }
    check_digitalinout_result(result);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_direction_obj, digitalio_digitalinout_set_direction);
static CV_PROPERTY_GETSET(digitalio_digitalinout_direction_obj, digitalio_digitalinout_get_direction_obj,
                          digitalio_digitalinout_set_direction_obj);

// value

static ku_obj_t digitalio_digitalinout_get_value(ku_obj_t self_in) {
    return ku_obj_new_bool(common_hal_digitalio_digitalinout_get_value(usable(self_in)));
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_value_obj, digitalio_digitalinout_get_value);

static ku_obj_t digitalio_digitalinout_set_value(ku_obj_t self_in, ku_obj_t value) {
    digitalio_digitalinout_obj_t *self = usable(self_in);
    if (is_input(self)) {
        ku_raise_AttributeError(KU_ERROR_TEXT("Cannot set value when direction is input."));
    }
    common_hal_digitalio_digitalinout_set_value(self, ku_obj_is_true(value));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_value_obj, digitalio_digitalinout_set_value);
static CV_PROPERTY_GETSET(digitalio_digitalinout_value_obj, digitalio_digitalinout_get_value_obj,
                          digitalio_digitalinout_set_value_obj);

// drive_mode

static digitalio_digitalinout_obj_t *output_only(ku_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = usable(self_in);
    if (is_input(self)) {
        ku_raise_AttributeError(KU_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

static ku_obj_t digitalio_digitalinout_get_drive_mode(ku_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = output_only(self_in);
    return common_hal_digitalio_digitalinout_get_drive_mode(self) == DRIVE_MODE_OPEN_DRAIN
               ? ku_obj_from_const_ptr(&digitalio_drive_mode_OPEN_DRAIN_obj)
               : ku_obj_from_const_ptr(&digitalio_drive_mode_PUSH_PULL_obj);
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_drive_mode_obj, digitalio_digitalinout_get_drive_mode);

static ku_obj_t digitalio_digitalinout_set_drive_mode(ku_obj_t self_in, ku_obj_t drive_mode) {
    digitalio_digitalinout_obj_t *self = output_only(self_in);
    check_digitalinout_result(common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(drive_mode)));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_drive_mode_obj, digitalio_digitalinout_set_drive_mode);
static CV_PROPERTY_GETSET(digitalio_digitalinout_drive_mode_obj, digitalio_digitalinout_get_drive_mode_obj,
                          digitalio_digitalinout_set_drive_mode_obj);

// pull

static digitalio_digitalinout_obj_t *input_only(ku_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = usable(self_in);
    if (!is_input(self)) {
        ku_raise_AttributeError(KU_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

static ku_obj_t digitalio_digitalinout_get_pull(ku_obj_t self_in) {
    switch (common_hal_digitalio_digitalinout_get_pull(input_only(self_in))) {
        case PULL_UP:
            return ku_obj_from_const_ptr(&digitalio_pull_UP_obj);
        case PULL_DOWN:
            return ku_obj_from_const_ptr(&digitalio_pull_DOWN_obj);
        default:
            return ku_const_none;
    }
}
static KU_DEFINE_CONST_FUN_OBJ_1(digitalio_digitalinout_get_pull_obj, digitalio_digitalinout_get_pull);

static ku_obj_t digitalio_digitalinout_set_pull(ku_obj_t self_in, ku_obj_t pull_in) {
    digitalio_digitalinout_obj_t *self = input_only(self_in);
    digitalio_pull_t pull = pull_of(pull_in);
    check_digitalinout_result(common_hal_digitalio_digitalinout_set_pull(self, pull));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(digitalio_digitalinout_set_pull_obj, digitalio_digitalinout_set_pull);
static CV_PROPERTY_GETSET(digitalio_digitalinout_pull_obj, digitalio_digitalinout_get_pull_obj,
                          digitalio_digitalinout_set_pull_obj);

static const ku_rom_map_elem_t digitalio_digitalinout_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_deinit), KU_ROM_PTR(&digitalio_digitalinout_deinit_obj)},
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&digitalio_digitalinout___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&digitalio_digitalinout___exit___obj)},
    {KU_ROM_QSTR(KU_QSTR_switch_to_output), KU_ROM_PTR(&digitalio_digitalinout_switch_to_output_obj)},
    {KU_ROM_QSTR(KU_QSTR_switch_to_input), KU_ROM_PTR(&digitalio_digitalinout_switch_to_input_obj)},
    {KU_ROM_QSTR(KU_QSTR_direction), KU_ROM_PTR(&digitalio_digitalinout_direction_obj)},
    {KU_ROM_QSTR(KU_QSTR_value), KU_ROM_PTR(&digitalio_digitalinout_value_obj)},
    {KU_ROM_QSTR(KU_QSTR_drive_mode), KU_ROM_PTR(&digitalio_digitalinout_drive_mode_obj)},
    {KU_ROM_QSTR(KU_QSTR_pull), KU_ROM_PTR(&digitalio_digitalinout_pull_obj)},
};
static KU_DEFINE_CONST_DICT(digitalio_digitalinout_locals_dict, digitalio_digitalinout_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KU_QSTR_DigitalInOut, KU_TYPEF_SPECIAL_ACCESSORS,
                         make_new, digitalio_digitalinout_make_new, locals_dict,
                         &digitalio_digitalinout_locals_dict);

digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(ku_obj_t obj, qstr arg_name, bool allow_none,
                                                             bool use_port_allocation, bool *owns_pin) {
    *owns_pin = false;
    if (obj == ku_const_none && allow_none) {
        return nullptr;
    }
    if (!ku_obj_is_obj(obj) || ku_obj_get_type(obj) != &mcu_pin_type) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("'%q' object does not support '%q'"), ku_obj_get_type_qstr(obj),
                                KU_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(obj, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        if (self == nullptr) {
            ku_raise_msg_varg(&ku_type_MemoryError, KU_ERROR_TEXT("%q init failed"), arg_name);
        }
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = ku_obj_malloc<digitalio_digitalinout_obj_t>(&digitalio_digitalinout_type);
    }
    self->pin = nullptr;
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        if (use_port_allocation) {
            port_free(self);
        }
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q init failed"), arg_name);
    }
    *owns_pin = true;
    return self;
}
