// Pin claims. This port keeps none: a pin is released by the object that
// configured it (deinit) or simply reconfigured by the next user, so claiming,
// releasing and the between-runs reset have nothing to do.
#include "ports/zephyr-cv/common-hal/microcontroller/Pin.h"

#include "shared-bindings/microcontroller/Pin.h"

void reset_all_pins() {
}

void claim_pin(const mcu_pin_obj_t *) {
}

void reset_pin(const mcu_pin_obj_t *) {
}

void common_hal_reset_pin(const mcu_pin_obj_t *) {
}

void common_hal_never_reset_pin(const mcu_pin_obj_t *) {
}

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *) {
    return true;
}
