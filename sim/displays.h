// The display panels wired to the board, numbered 0, 1, ... in the order
// of the wiring file. Each panel model adds itself when it is made and
// renders, on request, the frame its glass would show (not its pixel
// memory as such: inversion, display off, sleep and remaps applied). A
// frame is saved as PNG on request (the control socket's snapshot) and at
// power-off when the wiring asked for it (`save_frame = FILE`).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sim {

// A frame as shown: 8 bits per component, rows top to bottom.
struct display_frame {
    unsigned width = 0;
    unsigned height = 0;
    bool rgb = false; // 3 bytes per pixel (R, G, B); otherwise 1 byte of gray
    std::vector<uint8_t> pixels;
};

using display_render = display_frame (*)(const void *self);

// Called by a panel model's create/destroy, with the hardware lock held.
// [save_path] (may be empty) receives the last frame at power-off.
void display_add(const void *self, display_render render, const std::string &save_path);
void display_remove(const void *self);

// Watches a panel's active-low reset pin: [reset] runs when the pin falls,
// and [*in_reset] follows the level (it starts from the pin's level now).
// Returns the listener for pin_unlisten.
int display_watch_reset_pin(unsigned pin, bool *in_reset, std::function<void()> reset);

unsigned display_count();
// The frame of display [index]; false when there is no such display.
bool display_frame_of(unsigned index, display_frame *out);
// Saves display [index] as PNG at [path]; false with [error].
bool display_snapshot(uint64_t index, const std::string &path, std::string *error);
// Saves the frames that the wiring asked for (power-off).
void displays_power_off();

} // namespace sim
