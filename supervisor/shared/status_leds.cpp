// Status LED state. Stand-in until the pins issue lands: the colour logic is
// real, but instead of driving P0_28 through digitalio the lit state is kept
// here (and reported on the RTOS log), since there is no pin layer yet.
#include "supervisor/shared/status_leds.h"

#include <zephyr/logging/log.h>

LOG_MODULE_REGISTER(status_led, LOG_LEVEL_INF);

// The colour is unknown: the next update must happen.
constexpr uint32_t COLOR_UNKNOWN = 0x1000000;

static uint32_t current_status_color = COLOR_UNKNOWN;
static uint8_t rgb_status_brightness = 255;
static bool status_led_init_in_progress;
static bool led_inited;
static bool led_lit;

static void drive_led(bool lit) {
    if (lit != led_lit) {
        LOG_DBG("status LED %s", lit ? "on" : "off");
    }
    led_lit = lit;
}

void status_led_init() {
    if (status_led_init_in_progress) {
        return;
    }
    status_led_init_in_progress = true;
    led_inited = true;
    uint32_t rgb = current_status_color;
    current_status_color = COLOR_UNKNOWN;
    if (rgb != COLOR_UNKNOWN) {
        new_status_color(rgb);
    }
    status_led_init_in_progress = false;
}

void status_led_deinit() {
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
