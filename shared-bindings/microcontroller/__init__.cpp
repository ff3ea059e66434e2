// The microcontroller module: the processor, raw pins, interrupts and reset.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/ResetReason.h"
#include "shared-bindings/util/enum.h"

// Gives Python programs the processor services. The wrappers convert or check their arguments,
// hand the work to a common_hal_mcu function and return None, apart from reset, which does not
// come back. The globals table at the end ties the function objects, the enumeration types, the
// processor object and the pin submodule to their Python names. Interrupt disables nest, so a
// program has to pair each one with an enable.
static ku_obj_t mcu_delay_us(ku_obj_t delay_obj) {
    ku_int_t us = ku_obj_get_int(delay_obj);
    // A negative delay becomes 0, because the cast to uint32_t would wrap it: -1 would ask for
    // 4294967295 microseconds, more than an hour.
    common_hal_mcu_delay_us(us < 0 ? 0 : static_cast<uint32_t>(us));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

static ku_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

static ku_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

static ku_obj_t mcu_on_next_reset(ku_obj_t run_mode_obj) {
    // The exact type match is what makes the cast to cv_enum_obj_t below valid. A plain int is
    // refused even when its value is in range: 2 is not accepted for SAFE_MODE.
    if (!ku_obj_is_obj(run_mode_obj) || ku_obj_get_type(run_mode_obj) != &mcu_runmode_type) {
        ku_arg_error_invalid(KU_QSTR_run_mode);
    }
    auto run_mode = static_cast<mcu_runmode_t>(ku_obj_to_ptr<cv_enum_obj_t>(run_mode_obj)->value);
    common_hal_mcu_on_next_reset(run_mode);
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

static ku_obj_t mcu_reset() {
    // No return value is needed, since common_hal_mcu_reset is declared [[noreturn]].
    common_hal_mcu_reset();
}
static KU_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// The const_cast only fits the dict to the module's pointer field. The dict itself is const, so
// nothing may write through that pointer.
const ku_obj_module_t microcontroller_pin_module = {{&ku_type_module},
                                                    const_cast<ku_obj_dict_t *>(&mcu_pin_globals)};

static const ku_rom_map_elem_t microcontroller_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_microcontroller)},
    {KU_ROM_QSTR(KU_QSTR_cpu), KU_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KU_ROM_QSTR(KU_QSTR_delay_us), KU_ROM_PTR(&mcu_delay_us_obj)},
    {KU_ROM_QSTR(KU_QSTR_disable_interrupts), KU_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KU_ROM_QSTR(KU_QSTR_enable_interrupts), KU_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KU_ROM_QSTR(KU_QSTR_on_next_reset), KU_ROM_PTR(&mcu_on_next_reset_obj)},
    {KU_ROM_QSTR(KU_QSTR_reset), KU_ROM_PTR(&mcu_reset_obj)},
    // This board has neither non-volatile memory for programs nor a watchdog.
    {KU_ROM_QSTR(KU_QSTR_nvm), KU_ROM_NONE},
    {KU_ROM_QSTR(KU_QSTR_watchdog), KU_ROM_NONE},
    {KU_ROM_QSTR(KU_QSTR_ResetReason), KU_ROM_PTR(&mcu_reset_reason_type)},
    {KU_ROM_QSTR(KU_QSTR_RunMode), KU_ROM_PTR(&mcu_runmode_type)},
    {KU_ROM_QSTR(KU_QSTR_Pin), KU_ROM_PTR(&mcu_pin_type)},
    {KU_ROM_QSTR(KU_QSTR_pin), KU_ROM_PTR(&microcontroller_pin_module)},
    {KU_ROM_QSTR(KU_QSTR_Processor), KU_ROM_PTR(&mcu_processor_type)},
};
static KU_DEFINE_CONST_DICT(microcontroller_module_globals, microcontroller_module_globals_table);

const ku_obj_module_t microcontroller_module = {
    {&ku_type_module}, const_cast<ku_obj_dict_t *>(&microcontroller_module_globals)};
