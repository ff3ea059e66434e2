// The supervisor's state as supervisor.runtime reports and changes it.
#include "shared-bindings/supervisor/Runtime.h"

#include "supervisor/shared/reload.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_leds.h"

// This port has no USB connection state of its own to report.
bool common_hal_supervisor_runtime_get_usb_connected() {
    return false;
}

bool common_hal_supervisor_runtime_get_serial_connected() {
    return serial_connected();
}

uint32_t common_hal_supervisor_runtime_get_serial_bytes_available() {
    return serial_bytes_available();
}

bool common_hal_supervisor_runtime_get_autoreload() {
    return autoreload_is_enabled();
}

void common_hal_supervisor_runtime_set_autoreload(bool enabled) {
    if (enabled) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
}

uint8_t common_hal_supervisor_runtime_get_rgb_status_brightness() {
    return get_status_brightness();
}

void common_hal_supervisor_runtime_set_rgb_status_brightness(uint8_t brightness) {
    set_status_brightness(brightness);
}

// Stand-in until the display issue lands: there is no display table yet, so
// there is never a primary display, and only None can be made primary.
ku_obj_t common_hal_supervisor_runtime_get_display() {
    return ku_const_none;
}

bool common_hal_supervisor_runtime_set_display(ku_obj_t display) {
    return display == ku_const_none;
}
