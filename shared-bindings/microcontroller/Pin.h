// microcontroller.Pin and the pin checks every hardware class uses.
#pragma once

#include "ports/zephyr-cv/common-hal/microcontroller/Pin.h"
#include "py/obj.h"

extern const ku_obj_type_t mcu_pin_type;

// [obj] must be exactly a Pin (standard type message naming [arg_name]).
const mcu_pin_obj_t *validate_obj_is_pin(ku_obj_t obj, qstr arg_name);
// ...and free, else ValueError "%q in use" with the pin's name.
const mcu_pin_obj_t *validate_obj_is_free_pin(ku_obj_t obj, qstr arg_name);
// As above; None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(ku_obj_t obj, qstr arg_name);

// The name a pin prints under: its first name in the board table, else its
// raw name; [in_board] tells which.
qstr mcu_pin_name(const mcu_pin_obj_t *pin, bool *in_board);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
