// The simulated board's hardware as a whole, for start-up, reboot and
// power-off: the wiring, the control socket, the UART's far end, and the
// state that the parts outside the processor keep across a reboot.
#pragma once

#include <string>

namespace sim {

struct options;

// Wires the board and opens its outside as the options ask; after a reboot
// takes the parts' state back. False with one line in [error].
bool hardware_start(const options &opts, std::string *error);
// Before the process starts its image again: the processor's pins reset
// (their events still reach the watchers), and what outlives the processor
// goes to the next image.
void hardware_prepare_exec();
// At power-off: the socket file and the UART's link go.
void hardware_power_off();

} // namespace sim
