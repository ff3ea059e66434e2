// The I2C controller (devicetree node i2c1, the nRF5340's TWIM1) and the
// targets attached to it. A transfer runs whole under the hardware lock, so
// the targets see its phases in order: a start and the address before the
// first message and before every message flagged I2C_MSG_RESTART or
// changing direction, the bytes, and a stop after every message flagged
// I2C_MSG_STOP and at the end of the transfer (the controller does not keep
// the bus between transfers). A target that does not acknowledge its
// address or a written byte ends the transfer with a stop and -EIO.
#include <zephyr/drivers/i2c.h>

#include <array>

#include "sim/buses.h"
#include "sim/pins.h"

namespace {

struct target {
    const sim::i2c_target_ops *ops = nullptr;
    void *self = nullptr;
    uint64_t addressed = 0;
};

std::array<target, sim::i2c_address_limit> &targets() {
    static auto *t = new std::array<target, sim::i2c_address_limit>;
    return *t;
}

device_state i2c_state = {true, 0};

int i2c_sim_configure(const device *, uint32_t dev_config) {
    if ((dev_config & I2C_MODE_CONTROLLER) == 0 || (dev_config & I2C_ADDR_10_BITS) != 0) {
        return -ENOTSUP;
    }
    uint32_t speed = I2C_SPEED_GET(dev_config);
    // TWIM runs at 100, 250 or 400 kHz.
    return speed == I2C_SPEED_STANDARD || speed == I2C_SPEED_FAST ? 0 : -ENOTSUP;
}

int i2c_sim_transfer(const device *, i2c_msg *msgs, uint8_t num_msgs, uint16_t addr) {
    if (addr >= sim::i2c_address_limit) {
        return -EINVAL;
    }
    for (uint8_t i = 0; i < num_msgs; i++) {
        if ((msgs[i].flags & I2C_MSG_ADDR_10_BITS) != 0) {
            return -ENOTSUP;
        }
        if (msgs[i].len > 0 && msgs[i].buf == nullptr) {
            return -EINVAL;
        }
    }
    std::lock_guard lock(sim::hardware_mutex());
    target &t = targets()[addr];
    bool in_transaction = false;
    bool reading = false;
    auto stop = [&] {
        if (in_transaction && t.ops != nullptr) {
            t.ops->stop(t.self);
        }
        in_transaction = false;
    };
    for (uint8_t i = 0; i < num_msgs; i++) {
        const i2c_msg &m = msgs[i];
        bool read = (m.flags & I2C_MSG_RW_MASK) == I2C_MSG_READ;
        if (!in_transaction || (m.flags & I2C_MSG_RESTART) != 0 || read != reading) {
            t.addressed++;
            bool ack = t.ops != nullptr && t.ops->start(t.self, read);
            in_transaction = true;
            reading = read;
            if (!ack) {
                stop();
                return -EIO;
            }
        }
        for (uint32_t j = 0; j < m.len; j++) {
            if (read) {
                m.buf[j] = t.ops->read(t.self);
            } else if (!t.ops->write(t.self, m.buf[j])) {
                stop();
                return -EIO;
            }
        }
        if ((m.flags & I2C_MSG_STOP) != 0) {
            stop();
        }
    }
    stop();
    return 0;
}

const i2c_driver_api i2c_sim_api = {i2c_sim_configure, i2c_sim_transfer};

} // namespace

const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_i2c_9000 = {
    "i2c@9000", nullptr, &i2c_sim_api, &i2c_state, nullptr};

namespace sim {

bool i2c_attach(uint8_t address, const i2c_target_ops *ops, void *self) {
    std::lock_guard lock(hardware_mutex());
    if (address >= i2c_address_limit || targets()[address].ops != nullptr) {
        return false;
    }
    targets()[address].ops = ops;
    targets()[address].self = self;
    return true;
}

void i2c_detach(uint8_t address, void *self) {
    std::lock_guard lock(hardware_mutex());
    if (address < i2c_address_limit && targets()[address].self == self) {
        targets()[address].ops = nullptr;
        targets()[address].self = nullptr;
    }
}

uint64_t i2c_address_count(uint8_t address) {
    std::lock_guard lock(hardware_mutex());
    return address < i2c_address_limit ? targets()[address].addressed : 0;
}

} // namespace sim
