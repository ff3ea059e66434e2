// The table of display panels, in the order their models were made (the
// wiring file's order), with the path each one's last frame goes to at
// power-off.
#include <cstdio>
#include <chrono>
#include <mutex>
#include <thread>

#include "sim/displays.h"
#include "sim/pins.h"
#include "sim/png_writer.h"

namespace {

// 10 ms apart: about a second.
constexpr int power_off_lock_tries = 100;

struct display_entry {
    const void *self;
    sim::display_render render;
    std::string save_path;
};

std::vector<display_entry> &table() {
    static auto *t = new std::vector<display_entry>;
    return *t;
}

} // namespace

namespace sim {

void display_add(const void *self, display_render render, const std::string &save_path) {
    std::lock_guard lock(hardware_mutex());
    table().push_back({self, render, save_path});
}

void display_remove(const void *self) {
    std::lock_guard lock(hardware_mutex());
    auto &t = table();
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].self == self) {
            t.erase(t.begin() + (long)i);
            return;
        }
    }
}

unsigned display_count() {
    std::lock_guard lock(hardware_mutex());
    return (unsigned)table().size();
}

bool display_frame_of(unsigned index, display_frame *out) {
    std::lock_guard lock(hardware_mutex());
    if (index >= table().size()) {
        return false;
    }
    const display_entry &e = table()[index];
    *out = e.render(e.self);
    return true;
}

bool display_snapshot(uint64_t index, const std::string &path, std::string *error) {
    display_frame frame;
    if (index > UINT32_MAX || !display_frame_of((unsigned)index, &frame)) {
        unsigned n = display_count();
        *error = "no display " + std::to_string(index) +
                 (n == 0 ? " (no display is wired)"
                         : " (displays 0 to " + std::to_string(n - 1) + ")");
        return false;
    }
    return png_write(path, frame, error);
}

void displays_power_off() {
    // A firmware thread may be stopped holding the lock at power-off: wait
    // a while for it, then give up rather than hang the exit.
    std::unique_lock lock(hardware_mutex(), std::defer_lock);
    for (int i = 0; i < power_off_lock_tries && !lock.try_lock(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!lock.owns_lock()) {
        fprintf(stderr, "corvane: the board is busy; no display frame saved at power-off\n");
        return;
    }
    for (const display_entry &e : table()) {
        if (e.save_path.empty()) {
            continue;
        }
        std::string error;
        if (!png_write(e.save_path, e.render(e.self), &error)) {
            fprintf(stderr, "corvane: %s\n", error.c_str());
        }
    }
}

int display_watch_reset_pin(unsigned pin, bool *in_reset, std::function<void()> reset) {
    *in_reset = pin_level(pin) == 0;
    return pin_listen(pin, [in_reset, reset = std::move(reset)](unsigned, int level) {
        if (level == 0 && !*in_reset) {
            reset();
        }
        *in_reset = level == 0;
    });
}

} // namespace sim
