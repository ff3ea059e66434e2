// The board's buses as the device models see them: I2C targets attached at
// their 7-bit address on i2c1, SPI peripherals on spi4 selected by a
// chip-select pin. The controllers (sim/i2c_bus.cpp, sim/spi_bus.cpp) call
// a model's functions with the hardware lock held, one bus phase per call.
#pragma once

#include <cstdint>

namespace sim {

struct i2c_target_ops {
    // The address byte after a start or a repeated start, with the
    // direction; false: not acknowledged.
    bool (*start)(void *self, bool read);
    // A byte that the controller writes; false: not acknowledged.
    bool (*write)(void *self, uint8_t byte);
    // The next byte that the controller reads.
    uint8_t (*read)(void *self);
    // A stop condition ends the transaction.
    void (*stop)(void *self);
};

constexpr uint8_t i2c_address_limit = 0x80; // 7-bit addresses

// False when the address is taken or out of range.
bool i2c_attach(uint8_t address, const i2c_target_ops *ops, void *self);
// Detaches [self] from [address] (nothing when another target is there).
void i2c_detach(uint8_t address, void *self);
// Transfers that reached a target's address phase, acknowledged or not
// (for tests of what the firmware sent).
uint64_t i2c_address_count(uint8_t address);

struct spi_peripheral_ops {
    // The chip select became active (true) or inactive: the end of a
    // transaction.
    void (*select)(void *self, bool active);
    // One byte clocked while selected: takes MOSI, gives MISO.
    uint8_t (*exchange)(void *self, uint8_t mosi);
};

// The peripheral is selected while [cs_pin] is low. False when another
// peripheral has that chip select.
bool spi_attach(unsigned cs_pin, const spi_peripheral_ops *ops, void *self);
void spi_detach(unsigned cs_pin, void *self);

// The SPI controller's frequency limit (SPIM4 runs at up to 32 MHz).
constexpr uint32_t spi_max_frequency = 32000000;

} // namespace sim
