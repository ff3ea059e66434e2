// The DK's bus singletons: I2C on i2c1, SPI on spi4 and the UART on uart0.
// Each is a static object, made on the first call of its accessor and kept
// for the whole power cycle: drivers that outlive a run (a display) keep
// using the same bus, and no object on the collected heap points at them.
#include <zephyr/device.h>
#include <zephyr/devicetree.h>

#include "shared-bindings/board/__init__.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

// The board UART's receive buffer.
static constexpr uint16_t UART_RX_BUFFER_SIZE = 128;

static busio_i2c_obj_t i2c_obj;
static busio_spi_obj_t spi_obj;
static busio_uart_obj_t uart_obj;
static uint8_t uart_rx_buffer[UART_RX_BUFFER_SIZE];
// None until the first call.
static ku_obj_t i2c_singleton = ku_const_none;
static ku_obj_t spi_singleton = ku_const_none;
static ku_obj_t uart_singleton = ku_const_none;

ku_obj_t common_hal_board_create_i2c() {
    if (i2c_singleton == ku_const_none) {
        i2c_obj.base.type = &busio_i2c_type;
        common_hal_busio_i2c_construct_from_device(&i2c_obj, DEVICE_DT_GET(DT_NODELABEL(i2c1)));
        i2c_singleton = KU_OBJ_FROM_PTR(&i2c_obj);
    }
    return i2c_singleton;
}

ku_obj_t common_hal_board_create_spi() {
    if (spi_singleton == ku_const_none) {
        spi_obj.base.type = &busio_spi_type;
        common_hal_busio_spi_construct_from_device(&spi_obj, DEVICE_DT_GET(DT_NODELABEL(spi4)));
        spi_singleton = KU_OBJ_FROM_PTR(&spi_obj);
    }
    return spi_singleton;
}

ku_obj_t common_hal_board_create_uart() {
    if (uart_singleton == ku_const_none) {
        uart_obj.base.type = &busio_uart_type;
        common_hal_busio_uart_construct_from_device(&uart_obj, DEVICE_DT_GET(DT_NODELABEL(uart0)),
                                                    UART_RX_BUFFER_SIZE, uart_rx_buffer);
        uart_singleton = KU_OBJ_FROM_PTR(&uart_obj);
    }
    return uart_singleton;
}

void reset_board_buses() {
    // A program that ended inside a locked section would otherwise leave the
    // bus locked for every later run.
    if (i2c_singleton != ku_const_none && common_hal_busio_i2c_has_lock(&i2c_obj)) {
        common_hal_busio_i2c_unlock(&i2c_obj);
    }
    if (spi_singleton != ku_const_none && common_hal_busio_spi_has_lock(&spi_obj)) {
        common_hal_busio_spi_unlock(&spi_obj);
    }
}
