// Writes a display frame as an 8-bit PNG (RGB or grayscale) through libpng.
#pragma once

#include <string>

#include "sim/displays.h"

namespace sim {

// False with [error] (the file is removed) when it cannot be written.
bool png_write(const std::string &path, const display_frame &frame, std::string *error);

} // namespace sim
