// microcontroller.Processor: read-only properties over the hardware layer.
#include "shared-bindings/microcontroller/Processor.h"

#include <cmath>

#include "py/objarray.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/util/enum.h"
#include "shared-bindings/util/property.h"

// A reading the hardware cannot give (NaN) is None.
static ku_obj_t float_or_none(float value) {
    // NaN is unequal even to itself, so it takes isnan and not a comparison to detect it. Zero and
    // negative readings are passed on as floats.
    return std::isnan(value) ? ku_const_none : ku_obj_new_float(value);
}

// Self is unnamed here and in the other getters because there is no state to read from it; each
// access asks the hardware layer again.
static ku_obj_t mcu_processor_get_frequency(ku_obj_t) {
    // Converted as an unsigned number, so a high frequency cannot turn up as a negative int.
    return ku_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_frequency_obj, mcu_processor_get_frequency);
static CV_PROPERTY_GETTER(mcu_processor_frequency_obj, mcu_processor_get_frequency_obj);

static ku_obj_t mcu_processor_get_reset_reason(ku_obj_t) {
    // Python receives the member of the ResetReason enum that matches the hardware layer's value,
    // not a bare number.
    return cv_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_reset_reason_obj, mcu_processor_get_reset_reason);
static CV_PROPERTY_GETTER(mcu_processor_reset_reason_obj, mcu_processor_get_reset_reason_obj);

static ku_obj_t mcu_processor_get_temperature(ku_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_temperature());
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_temperature_obj, mcu_processor_get_temperature);
static CV_PROPERTY_GETTER(mcu_processor_temperature_obj, mcu_processor_get_temperature_obj);

static ku_obj_t mcu_processor_get_uid(ku_obj_t) {
    // Sized by the port's constant, and sizeof below gives the same count in bytes because the
    // elements are single bytes.
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    return ku_obj_new_bytearray(sizeof raw_id, raw_id);
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_uid_obj, mcu_processor_get_uid);
static CV_PROPERTY_GETTER(mcu_processor_uid_obj, mcu_processor_get_uid_obj);

static ku_obj_t mcu_processor_get_voltage(ku_obj_t) {
    return float_or_none(common_hal_mcu_processor_get_voltage());
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_processor_get_voltage_obj, mcu_processor_get_voltage);
static CV_PROPERTY_GETTER(mcu_processor_voltage_obj, mcu_processor_get_voltage_obj);

// Every row is a getter-only property, so none of these can be assigned to from Python.
static const ku_rom_map_elem_t mcu_processor_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR_frequency), KU_ROM_PTR(&mcu_processor_frequency_obj)},
    {KU_ROM_QSTR(KU_QSTR_reset_reason), KU_ROM_PTR(&mcu_processor_reset_reason_obj)},
    {KU_ROM_QSTR(KU_QSTR_temperature), KU_ROM_PTR(&mcu_processor_temperature_obj)},
    {KU_ROM_QSTR(KU_QSTR_uid), KU_ROM_PTR(&mcu_processor_uid_obj)},
    {KU_ROM_QSTR(KU_QSTR_voltage), KU_ROM_PTR(&mcu_processor_voltage_obj)},
};
static KU_DEFINE_CONST_DICT(mcu_processor_locals_dict, mcu_processor_locals_dict_table);

// No make_new is given, so Python code has no constructor to call; it uses the ready-made object
// below.
KU_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KU_QSTR_Processor, KU_TYPEF_SPECIAL_ACCESSORS, locals_dict,
                         &mcu_processor_locals_dict);

// The one instance defined here, holding nothing but its type, which is why it can be constant.
const mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};
