// Stand-in until the Bluetooth issue lands: no adapter is started, so there
// is nothing to reset or mark. The supervisor's Bluetooth workflow hook is
// empty on this build by design.
#include "ports/zephyr-cv/common-hal/_bleio/__init__.h"

void bleio_reset() {
}

void bleio_user_reset() {
}

void common_hal_bleio_gc_collect() {
}

void supervisor_bluetooth_init() {
}
