// Display system hooks used by the supervisor.
#pragma once

#include <cstdint>

void common_hal_displayio_auto_primary_display();
void reset_displays();
void displayio_background();
void displayio_gc_collect();
// Milliseconds until an e-paper refresh is due, 0 when none is.
uint32_t maybe_refresh_epaperdisplay();
