// The console's port side, taken over by a fuzz target: its executable is
// linked with --wrap for the four port serial calls (see CMakeLists.txt),
// so every byte the firmware reads comes from here and every byte it
// writes goes to the target's sink. Included by one source per executable.
#pragma once

#include <cstddef>
#include <cstdint>

// What the target does with console output; the default drops it.
using console_tap_sink_t = void (*)(const char *text, size_t len);
// What the target does when the firmware wants a byte and none is left:
// it refills console_tap or does not return (without one, an abort).
using console_tap_exhausted_t = void (*)();

struct console_tap_t {
    const uint8_t *in;
    size_t in_len;
    size_t in_pos;
    console_tap_sink_t sink;
    console_tap_exhausted_t exhausted;
};

extern console_tap_t console_tap;

// The interrupt character as the port keeps it; a matching byte becomes a
// keyboard interrupt instead of input, as in the receive path.
int port_serial_get_interrupt_char();
void ku_sched_keyboard_interrupt();

extern "C" {
bool __wrap__Z21port_serial_connectedv() {
    return true;
}

// Bytes equal to the interrupt character are taken out of the stream here,
// before the firmware sees them, as the receive interrupt does.
uint32_t __wrap__Z27port_serial_bytes_availablev() {
    console_tap_t &t = console_tap;
    for (;;) {
        while (t.in_pos < t.in_len && t.in[t.in_pos] == port_serial_get_interrupt_char()) {
            t.in_pos++;
            ku_sched_keyboard_interrupt();
        }
        if (t.in_pos < t.in_len) {
            return static_cast<uint32_t>(t.in_len - t.in_pos);
        }
        if (t.exhausted == nullptr) {
            __builtin_trap();
        }
        t.exhausted(); // refills the tap, or does not return
    }
}

char __wrap__Z16port_serial_readv() {
    console_tap_t &t = console_tap;
    if (t.in_pos >= t.in_len) {
        return static_cast<char>(0xFF);
    }
    return static_cast<char>(t.in[t.in_pos++]);
}

void __wrap__Z27port_serial_write_substringPKcj(const char *text, uint32_t length) {
    if (console_tap.sink != nullptr) {
        console_tap.sink(text, length);
    }
}
}

console_tap_t console_tap;
