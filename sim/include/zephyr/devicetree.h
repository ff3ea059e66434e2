// The simulated board's devicetree: node identifiers for the devices the
// firmware asks for, and the chosen nodes. DEVICE_DT_GET(node) names the
// device object that the simulator defines for the node.
#pragma once

#define DT_CHOSEN(prop) DT_CHOSEN_##prop
#define DT_NODELABEL(label) DT_N_NODELABEL_##label
#define DT_HAS_CHOSEN(prop) DT_HAS_CHOSEN_##prop

// The console UART (uart0 on the board).
#define DT_N_NODELABEL_uart0 DT_N_S_uart0
#define DT_CHOSEN_zephyr_console DT_N_S_uart0
#define DT_HAS_CHOSEN_zephyr_console 1

// The device objects of the nodes above (sim/console.cpp).
struct device;
extern const struct device sim_device_DT_N_S_uart0;

// The flash devices: the nRF5340's internal flash controller, whose whole
// 1 MiB is laid out in fixed partitions, and the board's external QSPI NOR
// flash (mx25r6435f@0 on the QSPI bus). Their device objects are in
// sim/flash.cpp.
#define DT_N_NODELABEL_flash_controller DT_N_S_soc_S_flash_controller_39000
#define DT_N_NODELABEL_mx25r64 DT_N_S_soc_S_qspi_2b000_S_mx25r6435f_0
#define DT_CHOSEN_zephyr_flash_controller DT_N_S_soc_S_flash_controller_39000
#define DT_HAS_CHOSEN_zephyr_flash_controller 1
extern const struct device sim_device_DT_N_S_soc_S_flash_controller_39000;
extern const struct device sim_device_DT_N_S_soc_S_qspi_2b000_S_mx25r6435f_0;
