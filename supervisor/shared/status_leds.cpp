// The status LED: a DigitalInOut on P0_28, made for each use and released
// after it, so that programs have the pin in between. The LED is lit while
// the pin is low. Releasing the pin does not change its level on this port,
// so a colour set just before a release stays shown.
#include "supervisor/shared/status_leds.h"

#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

// The colour is unknown: the next update must happen.
constexpr uint32_t COLOR_UNKNOWN = 0x1000000;

static uint32_t current_status_color = COLOR_UNKNOWN;
static uint8_t rgb_status_brightness = 255;
static bool status_led_init_in_progress;
static digitalio_digitalinout_obj_t single_color_led;
static bool led_inited;
static bool led_lit;

static void drive_led(bool lit) {
    common_hal_digitalio_digitalinout_set_value(&single_color_led, !lit);
    led_lit = lit;
}

void status_led_init() {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    // Dark to begin with: the colour below decides.
    led_inited = common_hal_digitalio_digitalinout_construct(&single_color_led, &pin_P0_28) == DIGITALINOUT_OK &&
                 common_hal_digitalio_digitalinout_switch_to_output(&single_color_led, true, DRIVE_MODE_PUSH_PULL) ==
                     DIGITALINOUT_OK;
    led_lit = false;
    uint32_t rgb = current_status_color;
    current_status_color = COLOR_UNKNOWN;
    if (rgb != COLOR_UNKNOWN) {
        new_status_color(rgb);
    }
    status_led_init_in_progress = false;
}

void status_led_deinit() {
    if (led_inited) {
        common_hal_digitalio_digitalinout_deinit(&single_color_led);
    }
    led_inited = false;
}

void new_status_color(uint32_t rgb) {
    if (rgb == current_status_color) {
        return;
    }
    uint32_t r = ((rgb >> 16) & 0xFF) * rgb_status_brightness / 255;
    uint32_t g = ((rgb >> 8) & 0xFF) * rgb_status_brightness / 255;
    uint32_t b = (rgb & 0xFF) * rgb_status_brightness / 255;
    current_status_color = rgb;
    if (led_inited) {
        drive_led((r | g | b) != 0);
    }
}

void set_status_brightness(uint8_t level) {
    rgb_status_brightness = level;
}

uint8_t get_status_brightness() {
    return rgb_status_brightness;
}

bool status_led_is_lit() {
    return led_lit;
}

// No separate receive and transmit LEDs on this board.
void init_rxtx_leds() {
}
void toggle_rx_led() {
}
void toggle_tx_led() {
}
