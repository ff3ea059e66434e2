// Start-up, reboot and power-off of the board's hardware. What a reboot
// keeps travels in CORVANE_HARDWARE as JSON: every part's saved state and
// the pins that the control socket drives or the DK's buttons hold.
#include <cstdlib>

#include "sim/control.h"
#include "sim/displays.h"
#include "sim/hardware.h"
#include "sim/parts.h"
#include "sim/pins.h"
#include "sim/sim.h"
#include "sim/uart.h"
#include "sim/wiring.h"

namespace {

constexpr const char *env_hardware = "CORVANE_HARDWARE";
// Saving and restoring use the same source name, so a restored pin counts as driven by the control
// socket again.
constexpr const char *control_source = "control";

sim::json save_state() {
    std::lock_guard lock(sim::hardware_mutex());
    sim::json driven = sim::json::object();
    for (unsigned pin = 0; pin < sim::pin_count; pin++) {
        // A negative level means that the control source does not drive this pin; it is left out,
        // so that restoring does not drive it.
        int level = sim::pin_external_level(pin, control_source);
        if (level >= 0) {
            driven[sim::pin_name(pin)] = level;
        }
    }
    sim::json pressed = sim::json::array();
    for (unsigned b = 1; b <= sim::button_count; b++) {
        if (sim::button_pressed(b)) {
            pressed.push_back(b);
        }
    }
    return {{"parts", sim::parts_save()}, {"driven", driven}, {"buttons", pressed}};
}

// Absent keys fall back to empty values, and unknown pin names or entries of the wrong type are
// skipped. Other JSON errors are thrown to hardware_start, which catches them.
void restore_state(const sim::json &saved) {
    std::lock_guard lock(sim::hardware_mutex());
    sim::parts_restore(saved.value("parts", sim::json::object()));
    sim::json driven = saved.value("driven", sim::json::object());
    for (auto &[name, level] : driven.items()) {
        int pin = sim::pin_lookup(name);
        if (pin >= 0 && level.is_number_integer()) {
            sim::pin_drive_external((unsigned)pin, control_source, level.get<int>());
        }
    }
    for (auto &b : saved.value("buttons", sim::json::array())) {
        if (b.is_number_unsigned()) {
            sim::button_set(b.get<unsigned>(), true);
        }
    }
}

} // namespace

namespace sim {

// An empty path skips its step, and the first failure ends the start. The wiring is loaded before
// the saved state is applied, and the UART and control socket open only afterwards, so they meet
// the restored board.
bool hardware_start(const options &opts, std::string *error) {
    if (!opts.wiring_path.empty() && !wiring_load(opts.wiring_path, error)) {
        return false;
    }
    const char *kept = getenv(env_hardware);
    if (kept != nullptr) {
        if (last_boot() != boot_kind::power_on) {
            try {
                restore_state(json::parse(kept));
            } catch (const json::exception &) {
                // Not from this image: the parts start as at power-on.
            }
        }
        // Removed even when a power-on start ignored it, so that child processes do not inherit
        // old state. The pointer in kept must not be used after this.
        unsetenv(env_hardware);
    }
    if (!opts.uart_path.empty() && !uart_start(opts.uart_path, error)) {
        return false;
    }
    if (!opts.control_path.empty()) {
        if (!control_start(opts.control_path, error)) {
            return false;
        }
        if (last_boot() != boot_kind::power_on) {
            control_announce_boot(last_boot() == boot_kind::warm_reboot ? "warm" : "cold");
        }
    }
    return true;
}

// The order matters: the pins are reset before the state is saved, so the snapshot includes what
// that reset did to the parts. The environment carries it because it survives the exec.
void hardware_prepare_exec() {
    control_quiesce();
    pins_reset_processor();
    setenv(env_hardware, save_state().dump().c_str(), 1);
    control_prepare_exec();
    uart_prepare_exec();
}

// Unlike the reboot path, this saves nothing to the environment.
void hardware_power_off() {
    displays_power_off();
    control_power_off();
    uart_power_off();
}

} // namespace sim
