// Rebooting the board. A warm reboot restarts the firmware from the beginning
// with RAM discarded except the `noinit` section; a cold reboot clears that
// section too. The flash and the console survive both.
#pragma once

#include <zephyr/toolchain.h>

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1

FUNC_NORETURN void sys_reboot(int type);
