// RTOS error numbers as Python exceptions.
#pragma once

// 0 returns; any other [err] (a negative errno) is named on the RTOS
// console and raised as OSError with the positive number.
void raise_zephyr_error(int err);
