// SPI controller API. A configuration (frequency and operation word) is
// passed with every call; the driver treats a configuration at a new
// address as a new one. A transceive clocks max(tx, rx) bytes: where the
// transmit buffers run out, or a buffer is null, zeros are sent; received
// bytes beyond the receive buffers, or for a null buffer, are dropped.
//
// Chip select is not the controller's: the firmware drives a chip-select
// pin as a GPIO, and the bytes reach the device whose chip select is active.
//
// spi_transceive blocks until the bytes are clocked out at the configured
// frequency; spi_transceive_signal returns once the transfer has started and
// raises the poll signal with the transfer's result when it ends. The
// buffers belong to the driver until then; spi_release stops a transfer in
// progress (its signal is raised with -ECANCELED), after which the driver
// no longer touches the buffers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/util.h>

// The operation word.
#define SPI_OP_MODE_MASTER 0U
#define SPI_OP_MODE_SLAVE BIT(0)
#define SPI_OP_MODE_MASK 0x1U
#define SPI_OP_MODE_GET(op) ((op) & SPI_OP_MODE_MASK)
#define SPI_MODE_CPOL BIT(1)
#define SPI_MODE_CPHA BIT(2)
#define SPI_MODE_LOOP BIT(3)
#define SPI_MODE_MASK (0xEU)
#define SPI_MODE_GET(mode) ((mode) & SPI_MODE_MASK)
#define SPI_TRANSFER_MSB (0U)
#define SPI_TRANSFER_LSB BIT(4)
#define SPI_WORD_SIZE_SHIFT (5U)
#define SPI_WORD_SIZE_MASK (0x3FU << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SIZE_GET(operation) \
    (((operation) & SPI_WORD_SIZE_MASK) >> SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SET(word_size) ((word_size) << SPI_WORD_SIZE_SHIFT)
#define SPI_HOLD_ON_CS BIT(12)
#define SPI_LOCK_ON BIT(13)
#define SPI_CS_ACTIVE_HIGH BIT(14)

struct spi_config {
    uint32_t frequency;
    uint16_t operation;
    uint16_t slave;
};

struct spi_buf {
    void *buf;
    size_t len;
};

struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

struct spi_driver_api {
    int (*transceive)(const struct device *dev, const struct spi_config *config,
                      const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs);
    int (*transceive_async)(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                            struct k_poll_signal *sig);
    int (*release)(const struct device *dev, const struct spi_config *config);
};

inline const struct spi_driver_api *sim_spi_api(const struct device *dev) {
    return static_cast<const struct spi_driver_api *>(dev->api);
}

// 0 (the bytes were clocked), -EINVAL or -ENOTSUP for a configuration the
// controller cannot take (only 8-bit words, controller mode, a frequency
// above zero), -EBUSY while an asynchronous transfer is in progress.
inline int spi_transceive(const struct device *dev, const struct spi_config *config,
                          const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs) {
    auto api = sim_spi_api(dev);
    return api->transceive != nullptr ? api->transceive(dev, config, tx_bufs, rx_bufs) : -ENOSYS;
}

inline int spi_read(const struct device *dev, const struct spi_config *config,
                    const struct spi_buf_set *rx_bufs) {
    return spi_transceive(dev, config, nullptr, rx_bufs);
}

inline int spi_write(const struct device *dev, const struct spi_config *config,
                     const struct spi_buf_set *tx_bufs) {
    return spi_transceive(dev, config, tx_bufs, nullptr);
}

// 0 once the transfer has started; the errors of spi_transceive otherwise
// (and then [sig] is not raised).
inline int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
                                 const struct spi_buf_set *tx_bufs,
                                 const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    auto api = sim_spi_api(dev);
    return api->transceive_async != nullptr
               ? api->transceive_async(dev, config, tx_bufs, rx_bufs, sig)
               : -ENOSYS;
}

inline int spi_read_signal(const struct device *dev, const struct spi_config *config,
                           const struct spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    return spi_transceive_signal(dev, config, nullptr, rx_bufs, sig);
}

inline int spi_write_signal(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs, struct k_poll_signal *sig) {
    return spi_transceive_signal(dev, config, tx_bufs, nullptr, sig);
}

// Stops a transfer in progress, if any; 0.
inline int spi_release(const struct device *dev, const struct spi_config *config) {
    auto api = sim_spi_api(dev);
    return api->release != nullptr ? api->release(dev, config) : -ENOSYS;
}
