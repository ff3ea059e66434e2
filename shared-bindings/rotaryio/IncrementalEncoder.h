// rotaryio.IncrementalEncoder and the hardware layer's interface for it.
#pragma once

#include "ports/zephyr-cv/common-hal/rotaryio/IncrementalEncoder.h"

// Declares the encoder's Python type and the hardware functions its bindings call. An object
// passes through construct first, is then read or written through the position and divisor
// functions, and ends with deinit.
extern const ku_obj_type_t rotaryio_incrementalencoder_type;

// Raises OSError when the pins cannot take edge interrupts.
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
// Has to accept an encoder that is already deinitialised, since the finaliser may follow an
// explicit deinit.
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
// Also true for an object whose construction has not succeeded.
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
ku_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         ku_int_t position);
ku_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self,
                                                        ku_int_t divisor);
