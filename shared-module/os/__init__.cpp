// Stand-in until the os module lands: there is no current directory to
// change directory on, so the current directory is always "/".
#include "shared-bindings/os/__init__.h"

void common_hal_os_chdir(const char *) {
}
