// I2C controller API: a transfer is a list of messages to one target
// address. Each message is a write or a read; a message flagged
// I2C_MSG_RESTART begins with a repeated start (and the address again), one
// flagged I2C_MSG_STOP ends with a stop condition. A zero-length write with
// stop sends only the address: a probe.
#pragma once

#include <cerrno>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/sys/util.h>

#define I2C_MSG_WRITE (0U << 0U)
#define I2C_MSG_READ BIT(0)
#define I2C_MSG_RW_MASK BIT(0)
#define I2C_MSG_STOP BIT(1)
#define I2C_MSG_RESTART BIT(2)
#define I2C_MSG_ADDR_10_BITS BIT(3)

// Bus speeds and the controller's configuration word (i2c_configure).
#define I2C_SPEED_STANDARD (0x1U) // 100 kHz
#define I2C_SPEED_FAST (0x2U)     // 400 kHz
#define I2C_SPEED_FAST_PLUS (0x3U)
#define I2C_SPEED_SHIFT (1U)
#define I2C_SPEED_SET(speed) (((speed) << I2C_SPEED_SHIFT) & I2C_SPEED_MASK)
#define I2C_SPEED_MASK (0x7U << I2C_SPEED_SHIFT)
#define I2C_SPEED_GET(cfg) (((cfg) & I2C_SPEED_MASK) >> I2C_SPEED_SHIFT)
#define I2C_ADDR_10_BITS BIT(0)
#define I2C_MODE_CONTROLLER BIT(4)

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

struct i2c_driver_api {
    int (*configure)(const struct device *dev, uint32_t dev_config);
    int (*transfer)(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs,
                    uint16_t addr);
};

inline const struct i2c_driver_api *sim_i2c_api(const struct device *dev) {
    return static_cast<const struct i2c_driver_api *>(dev->api);
}

// 0; -ENOTSUP for a speed or mode the controller lacks.
inline int i2c_configure(const struct device *dev, uint32_t dev_config) {
    auto api = sim_i2c_api(dev);
    return api->configure != nullptr ? api->configure(dev, dev_config) : -ENOSYS;
}

// 0, -EIO when the address or a written byte is not acknowledged, -EINVAL
// for a malformed message list. Blocks for as long as the bus takes.
inline int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs,
                        uint16_t addr) {
    auto api = sim_i2c_api(dev);
    return api->transfer != nullptr ? api->transfer(dev, msgs, num_msgs, addr) : -ENOSYS;
}

inline int i2c_write(const struct device *dev, const uint8_t *buf, uint32_t num_bytes,
                     uint16_t addr) {
    struct i2c_msg msg = {const_cast<uint8_t *>(buf), num_bytes, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

inline int i2c_read(const struct device *dev, uint8_t *buf, uint32_t num_bytes, uint16_t addr) {
    struct i2c_msg msg = {buf, num_bytes, I2C_MSG_READ | I2C_MSG_STOP};
    return i2c_transfer(dev, &msg, 1, addr);
}

inline int i2c_write_read(const struct device *dev, uint16_t addr, const void *write_buf,
                          size_t num_write, void *read_buf, size_t num_read) {
    struct i2c_msg msgs[2] = {
        {static_cast<uint8_t *>(const_cast<void *>(write_buf)), (uint32_t)num_write,
         I2C_MSG_WRITE},
        {static_cast<uint8_t *>(read_buf), (uint32_t)num_read,
         I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP},
    };
    return i2c_transfer(dev, msgs, 2, addr);
}
