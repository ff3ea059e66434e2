// The simulated board's devicetree: node identifiers for the devices the
// firmware asks for, and the chosen nodes. DEVICE_DT_GET(node) names the
// device object that the simulator defines for the node.
#pragma once

#define DT_CHOSEN(prop) DT_CHOSEN_##prop
#define DT_NODELABEL(label) DT_N_NODELABEL_##label
#define DT_HAS_CHOSEN(prop) DT_HAS_CHOSEN_##prop

// The console: the USB CDC ACM port (cdc_acm_uart0 on the USB device
// controller), the UART "Corvane Console" of sim/usb_cdc_acm.cpp.
#define DT_N_NODELABEL_cdc_acm_uart0 DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0
#define DT_CHOSEN_zephyr_console DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0
#define DT_HAS_CHOSEN_zephyr_console 1

// The device objects of the nodes above and below.
struct device;
extern const struct device sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart0;

// The application core's peripherals that the board wires out: the two GPIO
// ports (P0 with 32 pins, P1 with 16; sim/gpio.cpp), the I2C controller
// TWIM1 (sim/i2c_bus.cpp), the SPI controller SPIM4 (sim/spi_bus.cpp) and the
// board's UART, UARTE0 (sim/uart.cpp).
#define DT_N_NODELABEL_gpio0 DT_N_S_soc_S_peripheral_50000000_S_gpio_842500
#define DT_N_NODELABEL_gpio1 DT_N_S_soc_S_peripheral_50000000_S_gpio_842800
#define DT_N_NODELABEL_i2c1 DT_N_S_soc_S_peripheral_50000000_S_i2c_9000
#define DT_N_NODELABEL_spi4 DT_N_S_soc_S_peripheral_50000000_S_spi_a000
#define DT_N_NODELABEL_uart0 DT_N_S_soc_S_peripheral_50000000_S_uart_8000
#define DT_N_NODELABEL_arduino_i2c DT_N_NODELABEL_i2c1
#define DT_N_NODELABEL_arduino_spi DT_N_NODELABEL_spi4
extern const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842500;
extern const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842800;
extern const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_i2c_9000;
extern const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_spi_a000;
extern const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_uart_8000;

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

// The USB device controller (USBD) and the second CDC ACM UART on it
// (sim/usb_controller.cpp, sim/usb_cdc_acm.cpp).
#define DT_N_NODELABEL_zephyr_udc0 DT_N_S_soc_S_usbd_36000
#define DT_N_NODELABEL_cdc_acm_uart1 DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart1
extern const struct device sim_device_DT_N_S_soc_S_usbd_36000;
extern const struct device sim_device_DT_N_S_soc_S_usbd_36000_S_cdc_acm_uart1;
