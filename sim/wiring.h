// The wiring file (--wiring FILE): what is attached to the board. It is
// TOML, one [[device]] table per part:
//
//     [[device]]
//     model = "mcp9808"      # the part (see the model table in sim/parts.cpp)
//     bus = "i2c1"           # may be left out: each model has its one bus
//     address = 0x18         # I2C; or its address pins: a0 = 1, a1 = 0, a2 = 0
//     name = "thermometer"   # for the control socket; default: the model
//     temperature = 21.5     # the model's own options
//
// SPI parts name their chip-select pin (`cs = "D10"`); pins go by the
// board's names (D2, A0, LED1, ...) or raw names (P1_04). A part with only
// pins (an encoder, a button) has no bus.
#pragma once

#include <string>

namespace sim {

// Wires the parts of the file at [path] to the board. False with one line
// "FILE:LINE: problem" in [error], and the board left bare.
bool wiring_load(const std::string &path, std::string *error);
// The same for [text], named [file] in messages, with relative paths taken
// from [folder].
bool wiring_load_text(const std::string &text, const std::string &file, const std::string &folder,
                      std::string *error);

} // namespace sim
