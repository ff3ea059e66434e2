// supervisor.runtime: the single Runtime object, a view of the supervisor's
// state for the running program.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct supervisor_runtime_obj_t {
    ku_obj_base_t base;
};
extern const ku_obj_type_t supervisor_runtime_type;
extern const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj;

bool common_hal_supervisor_runtime_get_usb_connected();
bool common_hal_supervisor_runtime_get_serial_connected();
uint32_t common_hal_supervisor_runtime_get_serial_bytes_available();
bool common_hal_supervisor_runtime_get_autoreload();
void common_hal_supervisor_runtime_set_autoreload(bool enabled);
uint8_t common_hal_supervisor_runtime_get_rgb_status_brightness();
void common_hal_supervisor_runtime_set_rgb_status_brightness(uint8_t brightness);
// The primary display, or None.
ku_obj_t common_hal_supervisor_runtime_get_display();
// [display] is a display or None; false when it cannot be the primary one.
[[nodiscard]] bool common_hal_supervisor_runtime_set_display(ku_obj_t display);
