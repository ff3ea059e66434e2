// Pins and their claims.
#pragma once

void reset_all_pins();
