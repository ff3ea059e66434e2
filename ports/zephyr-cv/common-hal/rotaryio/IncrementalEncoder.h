// A quadrature encoder on two pins, counted from edge interrupts.
#pragma once

#include <zephyr/drivers/gpio.h>

#include "ports/zephyr-cv/common-hal/microcontroller/Pin.h"

struct rotaryio_incrementalencoder_obj_t;

// A GPIO callback record with the way back to its encoder.
struct rotaryio_pin_callback_t {
    struct gpio_callback callback;
    rotaryio_incrementalencoder_obj_t *encoder;
};

struct rotaryio_incrementalencoder_obj_t {
    ku_obj_base_t base;
    const mcu_pin_obj_t *pin_a; // null once deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_pin_callback_t callback_a;
    rotaryio_pin_callback_t callback_b;
    // Written by the pin handler in interrupt context.
    volatile uint8_t state; // last (A, B) as A * 2 + B
    volatile int8_t sub_count;
    int8_t divisor;
    volatile ku_int_t position;
};
