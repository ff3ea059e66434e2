// Stand-in until the USB issue lands: the console is the board's UART, and
// there is no mass-storage drive yet, so bringing USB up does nothing.
#include "supervisor/usb.h"

void usb_init() {
}

void usb_set_defaults() {
}

// Nothing to set up with the interpreter on this build.
void usb_setup_with_vm() {
}
