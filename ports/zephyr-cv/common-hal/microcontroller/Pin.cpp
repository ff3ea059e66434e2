// Stand-in until the pins issue lands: no pin can be claimed yet, so
// releasing them all does nothing.
#include "ports/zephyr-cv/common-hal/microcontroller/Pin.h"

void reset_all_pins() {
}
