// Pins on the RTOS: a pin is a (GPIO port device, number) pair from the
// devicetree. The pin objects are constant and live in the chip's pin table
// (pins.cpp); this port keeps no claims, so every pin always reads as free.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct device;

struct mcu_pin_obj_t {
    ku_obj_base_t base;
    const struct device *port;
    uint8_t number; // within the port
};

void reset_all_pins();
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
