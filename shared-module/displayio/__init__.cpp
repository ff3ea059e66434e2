// Stand-in until the display issues land: the board has no primary display,
// so there is nothing to set up, refresh, reset or mark.
#include "shared-module/displayio/__init__.h"

void common_hal_displayio_auto_primary_display() {
}

void reset_displays() {
}

void displayio_background() {
}

void displayio_gc_collect() {
}

uint32_t maybe_refresh_epaperdisplay() {
    return 0;
}
