// microcontroller.Pin: constant pin objects. A pin prints under the first
// name the board table gives it (board.GREEN_LED_0 for P0_28), and under
// its raw name (microcontroller.pin.P0_00) when the board names it nowhere.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"

// The key whose value is [pin] in [table], or the empty qstr.
static qstr find_in(const ku_obj_dict_t *table, const mcu_pin_obj_t *pin) {
    const ku_map_t &map = table->map;
    for (size_t i = 0; i < map.used; i++) {
        if (map.table[i].value == pin) {
            return ku_obj_qstr_value(map.table[i].key);
        }
    }
    return KU_QSTR_;
}

qstr mcu_pin_name(const mcu_pin_obj_t *pin, bool *in_board) {
    qstr name = find_in(&board_module_globals, pin);
    *in_board = name != KU_QSTR_;
    if (!*in_board) {
        name = find_in(&mcu_pin_globals, pin);
    }
    return name;
}

static void mcu_pin_print(const ku_print_t *print, ku_obj_t self_in, ku_print_kind_t) {
    bool in_board;
    qstr name = mcu_pin_name(ku_obj_to_ptr<mcu_pin_obj_t>(self_in), &in_board);
    if (in_board) {
        ku_printf(print, "%q.%q", KU_QSTR_board, name);
    } else {
        ku_printf(print, "%q.%q.%q", KU_QSTR_microcontroller, KU_QSTR_pin, name);
    }
}

KU_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KU_QSTR_Pin, 0, print, mcu_pin_print);

const mcu_pin_obj_t *validate_obj_is_pin(ku_obj_t obj, qstr arg_name) {
    ku_arg_validate_type(obj, &mcu_pin_type, arg_name);
    return ku_obj_to_ptr<mcu_pin_obj_t>(obj);
}

const mcu_pin_obj_t *validate_obj_is_free_pin(ku_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    if (!common_hal_mcu_pin_is_free(pin)) {
        bool in_board;
        ku_raise_ValueError_varg(KU_ERROR_TEXT("%q in use"), mcu_pin_name(pin, &in_board));
    }
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ku_obj_t obj, qstr arg_name) {
    if (obj == ku_const_none) {
        return nullptr;
    }
    return validate_obj_is_free_pin(obj, arg_name);
}
