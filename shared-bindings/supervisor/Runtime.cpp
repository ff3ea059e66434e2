// supervisor.Runtime: read-only and read/write properties over the
// supervisor's state; the single instance is supervisor.runtime.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/argcheck.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"

// Exposes the supervisor's state to Python through one constant object. Reading an attribute finds
// a property in the type's table, whose getter asks the supervisor and wraps the answer as a
// Python object; writing runs the setter, which converts or checks the value before passing it on.
// The accessors ignore their self argument, because the state lives in the supervisor and not in
// the object. Features that this build lacks keep their attributes, but raise NotImplementedError
// or read as a fixed value.
const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};

static ku_obj_t supervisor_runtime_get_usb_connected(ku_obj_t) {
    // Asked afresh on each read, so the answer can change while a program runs.
    return ku_obj_new_bool(common_hal_supervisor_runtime_get_usb_connected());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_usb_connected_obj, supervisor_runtime_get_usb_connected);
// The three slots are getter, setter and deleter. None in the second makes the attribute
// read-only, and None in the third means it cannot be deleted; the properties below follow the
// same layout.
static const ku_obj_property_t supervisor_runtime_usb_connected_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_usb_connected_obj), ku_const_none, ku_const_none}};

static ku_obj_t supervisor_runtime_get_serial_connected(ku_obj_t) {
    return ku_obj_new_bool(common_hal_supervisor_runtime_get_serial_connected());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_connected_obj, supervisor_runtime_get_serial_connected);
static const ku_obj_property_t supervisor_runtime_serial_connected_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_serial_connected_obj), ku_const_none, ku_const_none}};

static ku_obj_t supervisor_runtime_get_serial_bytes_available(ku_obj_t) {
    // Uses the unsigned conversion so that a large count cannot turn into a negative Python int.
    return ku_obj_new_int_from_uint(common_hal_supervisor_runtime_get_serial_bytes_available());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_serial_bytes_available_obj,
                                 supervisor_runtime_get_serial_bytes_available);
static const ku_obj_property_t supervisor_runtime_serial_bytes_available_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_serial_bytes_available_obj), ku_const_none, ku_const_none}};

static ku_obj_t supervisor_runtime_get_run_reason(ku_obj_t) {
    // Translates the run loop's number into the matching RunReason member, so programs compare
    // against names such as RunReason.STARTUP rather than numbers.
    return supervisor_run_reason_to_obj(supervisor_get_run_reason());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_run_reason_obj, supervisor_runtime_get_run_reason);
static const ku_obj_property_t supervisor_runtime_run_reason_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_run_reason_obj), ku_const_none, ku_const_none}};

// This build has no SafeModeReason enumeration to answer with.
static ku_obj_t supervisor_runtime_get_safe_mode_reason(ku_obj_t) {
    ku_raise_type(&ku_type_NotImplementedError);
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_safe_mode_reason_obj, supervisor_runtime_get_safe_mode_reason);
// The property exists although its getter always raises, so reading it gives NotImplementedError
// and not AttributeError.
static const ku_obj_property_t supervisor_runtime_safe_mode_reason_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_safe_mode_reason_obj), ku_const_none, ku_const_none}};

static ku_obj_t supervisor_runtime_get_autoreload(ku_obj_t) {
    return ku_obj_new_bool(common_hal_supervisor_runtime_get_autoreload());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_autoreload_obj, supervisor_runtime_get_autoreload);

static ku_obj_t supervisor_runtime_set_autoreload(ku_obj_t, ku_obj_t enabled) {
    // Takes the truth value of whatever is assigned, so 1 or a non-empty list turns autoreload on,
    // and 0 or None turns it off, without a type error.
    common_hal_supervisor_runtime_set_autoreload(ku_obj_is_true(enabled));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_autoreload_obj, supervisor_runtime_set_autoreload);
// Fills the setter slot as well, which makes this attribute writable.
static const ku_obj_property_t supervisor_runtime_autoreload_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_autoreload_obj),
     ku_obj_from_const_ptr(&supervisor_runtime_set_autoreload_obj), ku_const_none}};

// No Bluetooth workflow on this build: it reads as off and cannot be started.
static ku_obj_t supervisor_runtime_get_ble_workflow(ku_obj_t) {
    return ku_const_false;
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_ble_workflow_obj, supervisor_runtime_get_ble_workflow);

static ku_obj_t supervisor_runtime_set_ble_workflow(ku_obj_t, ku_obj_t) {
    // Raises for any value, even for False, which is what the getter reports.
    ku_raise_type(&ku_type_NotImplementedError);
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_ble_workflow_obj, supervisor_runtime_set_ble_workflow);
static const ku_obj_property_t supervisor_runtime_ble_workflow_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_ble_workflow_obj),
     ku_obj_from_const_ptr(&supervisor_runtime_set_ble_workflow_obj), ku_const_none}};

static ku_obj_t supervisor_runtime_get_rgb_status_brightness(ku_obj_t) {
    // A brightness from 0 to 255 always fits a small int, so reading it needs no heap allocation.
    return ku_obj_new_small_int(common_hal_supervisor_runtime_get_rgb_status_brightness());
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_rgb_status_brightness_obj,
                                 supervisor_runtime_get_rgb_status_brightness);

static ku_obj_t supervisor_runtime_set_rgb_status_brightness(ku_obj_t, ku_obj_t brightness_in) {
    // The range has to be checked before the cast to uint8_t, which would otherwise wrap: 256
    // would become 0 and switch to the lowest brightness. Both 0 and 255 are accepted, and a value
    // outside them raises with the name brightness in the message.
    ku_int_t brightness = ku_arg_validate_int_range(ku_obj_get_int(brightness_in), 0, 255, KU_QSTR_brightness);
    common_hal_supervisor_runtime_set_rgb_status_brightness(static_cast<uint8_t>(brightness));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_rgb_status_brightness_obj,
                                 supervisor_runtime_set_rgb_status_brightness);
static const ku_obj_property_t supervisor_runtime_rgb_status_brightness_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_rgb_status_brightness_obj),
     ku_obj_from_const_ptr(&supervisor_runtime_set_rgb_status_brightness_obj), ku_const_none}};

static ku_obj_t supervisor_runtime_get_display(ku_obj_t) {
    // The object is handed back as it comes from the supervisor, without a conversion.
    return common_hal_supervisor_runtime_get_display();
}
static KU_DEFINE_CONST_FUN_OBJ_1(supervisor_runtime_get_display_obj, supervisor_runtime_get_display);

static ku_obj_t supervisor_runtime_set_display(ku_obj_t, ku_obj_t display) {
    // The supervisor decides whether the object can serve as the display and answers false when it
    // cannot. The type test therefore lives there, and this wrapper only turns a refusal into a
    // TypeError that names BusDisplay and None as the accepted kinds.
    if (!common_hal_supervisor_runtime_set_display(display)) {
        ku_raise_TypeError_varg(KU_ERROR_TEXT("%q must be of type %q or %q, not %q"), KU_QSTR_display,
                                KU_QSTR_BusDisplay, KU_QSTR_None, ku_obj_get_type_qstr(display));
    }
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_2(supervisor_runtime_set_display_obj, supervisor_runtime_set_display);
static const ku_obj_property_t supervisor_runtime_display_obj = {
    {&ku_type_property},
    {ku_obj_from_const_ptr(&supervisor_runtime_get_display_obj),
     ku_obj_from_const_ptr(&supervisor_runtime_set_display_obj), ku_const_none}};

// The values are property objects and not the getter functions, so programs write
// runtime.autoreload without a call. A new attribute needs an accessor, a function object, a
// property and an entry here.
static const ku_rom_map_elem_t supervisor_runtime_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_usb_connected), KU_ROM_PTR(&supervisor_runtime_usb_connected_obj)},
    {KU_ROM_QSTR(KU_QSTR_serial_connected), KU_ROM_PTR(&supervisor_runtime_serial_connected_obj)},
    {KU_ROM_QSTR(KU_QSTR_serial_bytes_available), KU_ROM_PTR(&supervisor_runtime_serial_bytes_available_obj)},
    {KU_ROM_QSTR(KU_QSTR_run_reason), KU_ROM_PTR(&supervisor_runtime_run_reason_obj)},
    {KU_ROM_QSTR(KU_QSTR_safe_mode_reason), KU_ROM_PTR(&supervisor_runtime_safe_mode_reason_obj)},
    {KU_ROM_QSTR(KU_QSTR_autoreload), KU_ROM_PTR(&supervisor_runtime_autoreload_obj)},
    {KU_ROM_QSTR(KU_QSTR_ble_workflow), KU_ROM_PTR(&supervisor_runtime_ble_workflow_obj)},
    {KU_ROM_QSTR(KU_QSTR_rgb_status_brightness), KU_ROM_PTR(&supervisor_runtime_rgb_status_brightness_obj)},
    {KU_ROM_QSTR(KU_QSTR_display), KU_ROM_PTR(&supervisor_runtime_display_obj)},
};
static KU_DEFINE_CONST_DICT(supervisor_runtime_locals_dict, supervisor_runtime_locals_dict_table);

// No make_new is supplied, so programs cannot create a second Runtime and have to use the constant
// instance. The special accessors flag marks the type as holding properties, whose accessors run
// on attribute access.
KU_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KU_QSTR_Runtime, KU_TYPEF_SPECIAL_ACCESSORS, locals_dict,
                         &supervisor_runtime_locals_dict);
