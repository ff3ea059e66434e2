// The busio module: the board's I2C, SPI and UART buses.
#pragma once

#include "py/obj.h"

extern const ku_obj_module_t busio_module;
