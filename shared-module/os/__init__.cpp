// Stand-in until the storage issue lands: there is no mounted filesystem to
// change directory on, so the current directory is always "/".
#include "shared-bindings/os/__init__.h"

void common_hal_os_chdir(const char *) {
}
