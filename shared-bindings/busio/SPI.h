// busio.SPI: the hardware layer's interface for an SPI bus. Chip select is
// not part of the bus: drivers drive a pin of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ports/zephyr-cv/common-hal/busio/SPI.h"
#include "shared-bindings/microcontroller/Pin.h"

extern const ku_obj_type_t busio_spi_type;

// Raises: buses exist only as devices the board defines.
[[noreturn]] void common_hal_busio_spi_construct(busio_spi_obj_t *self, const mcu_pin_obj_t *clock,
                                                 const mcu_pin_obj_t *mosi, const mcu_pin_obj_t *miso,
                                                 bool half_duplex);
void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *device);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self);

// False when the bus refuses the settings.
[[nodiscard]] bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate,
                                                  uint8_t polarity, uint8_t phase, uint8_t bits);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Retries try_lock, running background tasks, until it succeeds, [timeout_ms]
// pass or an exception becomes pending.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);

// Each is true when the whole transfer happened; false after a bus error or
// when an exception (Ctrl-C) became pending while it ran.
[[nodiscard]] bool common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t length);
// Sends [write_value] for every byte read.
[[nodiscard]] bool common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t length,
                                             uint8_t write_value);
[[nodiscard]] bool common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out,
                                                 uint8_t *data_in, size_t length);

// Exactly a busio.SPI (standard type message naming [arg_name]).
busio_spi_obj_t *validate_obj_is_spi_bus(ku_obj_t obj, qstr arg_name);
