// The status LED: a single-colour LED on P0_28, lit when driven low. Colours
// are 24-bit requests; any non-zero scaled colour lights it.
#pragma once

#include <cstdint>

void status_led_init();
void status_led_deinit();
void new_status_color(uint32_t rgb);
void set_status_brightness(uint8_t level);
uint8_t get_status_brightness();
// Whether the LED is lit now (for the simulated board's observers and tests).
bool status_led_is_lit();
void init_rxtx_leds();
void toggle_rx_led();
void toggle_tx_led();
