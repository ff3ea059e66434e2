// digitalio.DigitalInOut and the hardware layer's interface for it.
#pragma once

#include "ports/zephyr-cv/common-hal/digitalio/DigitalInOut.h"

extern const ku_obj_type_t digitalio_digitalinout_type;

enum digitalinout_result_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
};

// Starts as an input without pull.
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_construct(
    digitalio_digitalinout_obj_t *self, const mcu_pin_obj_t *pin);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(
    digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(
    digitalio_digitalinout_obj_t *self, bool value, digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(
    digitalio_digitalinout_obj_t *self, digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
[[nodiscard]] digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(
    digitalio_digitalinout_obj_t *self, digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);

// Raises the exception for a result other than DIGITALINOUT_OK.
void check_digitalinout_result(digitalinout_result_t result);

// For drivers that take a pin for chip select or reset: None (when
// [allow_none]) gives null; otherwise a free Pin, made a DigitalInOut on the
// port heap when [use_port_allocation] (for objects kept across runs) or on
// the collected heap; [owns_pin] is set when one was made.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(ku_obj_t obj, qstr arg_name, bool allow_none,
                                                             bool use_port_allocation, bool *owns_pin);
