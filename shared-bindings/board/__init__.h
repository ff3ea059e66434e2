// The board module: the board's pins by their silk-screen names and its
// buses. The table itself is the board's (boards/<board>/pins.cpp).
#pragma once

#include "py/obj.h"
#include "py/objfun.h"

extern const ku_obj_dict_t board_module_globals;
extern const ku_obj_module_t board_module;

// board.I2C(), board.SPI(), board.UART(): the bus singletons.
extern const ku_obj_fun_builtin_fixed_t board_i2c_obj;
extern const ku_obj_fun_builtin_fixed_t board_spi_obj;
extern const ku_obj_fun_builtin_fixed_t board_uart_obj;

// Each bus object is made on the first call and the same object returned by
// every later one; it is static and lives for the whole power cycle.
ku_obj_t common_hal_board_create_i2c();
ku_obj_t common_hal_board_create_spi();
ku_obj_t common_hal_board_create_uart();
// Between runs: the buses stay, but a lock the finished program held is let go.
void reset_board_buses();
