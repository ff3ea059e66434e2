// UART driver API: polled output and input, the interrupt-driven receive
// path and line control. Calls go through the device's function table; a
// driver that lacks an operation answers -ENOSYS. The interrupt callback
// runs in interrupt context; uart_fifo_read and uart_irq_rx_ready belong
// inside it, after uart_irq_update.
#pragma once

#include <cerrno>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/sys/util.h>

typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

enum uart_line_ctrl {
    UART_LINE_CTRL_BAUD_RATE = BIT(0),
    UART_LINE_CTRL_RTS = BIT(1),
    UART_LINE_CTRL_DTR = BIT(2), // a terminal is connected
    UART_LINE_CTRL_DCD = BIT(3),
    UART_LINE_CTRL_DSR = BIT(4),
};

struct uart_driver_api {
    int (*poll_in)(const struct device *dev, unsigned char *p_char);
    void (*poll_out)(const struct device *dev, unsigned char out_char);
    int (*fifo_fill)(const struct device *dev, const uint8_t *tx_data, int size);
    int (*fifo_read)(const struct device *dev, uint8_t *rx_data, int size);
    void (*irq_rx_enable)(const struct device *dev);
    void (*irq_rx_disable)(const struct device *dev);
    int (*irq_rx_ready)(const struct device *dev);
    int (*irq_is_pending)(const struct device *dev);
    int (*irq_update)(const struct device *dev);
    void (*irq_callback_set)(const struct device *dev, uart_irq_callback_user_data_t cb,
                             void *user_data);
    int (*line_ctrl_set)(const struct device *dev, uint32_t ctrl, uint32_t val);
    int (*line_ctrl_get)(const struct device *dev, uint32_t ctrl, uint32_t *val);
    // The interrupt-driven transmit side (drivers without it leave these null).
    void (*irq_tx_enable)(const struct device *dev);
    void (*irq_tx_disable)(const struct device *dev);
    int (*irq_tx_ready)(const struct device *dev);
    int (*irq_tx_complete)(const struct device *dev);
};

inline const struct uart_driver_api *sim_uart_api(const struct device *dev) {
    return static_cast<const struct uart_driver_api *>(dev->api);
}

// 0 and the byte in [p_char], or -1 when no byte is waiting.
inline int uart_poll_in(const struct device *dev, unsigned char *p_char) {
    auto api = sim_uart_api(dev);
    return api->poll_in != nullptr ? api->poll_in(dev, p_char) : -ENOSYS;
}

inline void uart_poll_out(const struct device *dev, unsigned char out_char) {
    auto api = sim_uart_api(dev);
    if (api->poll_out != nullptr) {
        api->poll_out(dev, out_char);
    }
}

inline int uart_fifo_fill(const struct device *dev, const uint8_t *tx_data, int size) {
    auto api = sim_uart_api(dev);
    return api->fifo_fill != nullptr ? api->fifo_fill(dev, tx_data, size) : -ENOSYS;
}

// Bytes moved from the receive FIFO into [rx_data], at most [size].
inline int uart_fifo_read(const struct device *dev, uint8_t *rx_data, const int size) {
    auto api = sim_uart_api(dev);
    return api->fifo_read != nullptr ? api->fifo_read(dev, rx_data, size) : -ENOSYS;
}

inline void uart_irq_rx_enable(const struct device *dev) {
    auto api = sim_uart_api(dev);
    if (api->irq_rx_enable != nullptr) {
        api->irq_rx_enable(dev);
    }
}

inline void uart_irq_rx_disable(const struct device *dev) {
    auto api = sim_uart_api(dev);
    if (api->irq_rx_disable != nullptr) {
        api->irq_rx_disable(dev);
    }
}

// 1 when the receive FIFO holds a byte.
inline int uart_irq_rx_ready(const struct device *dev) {
    auto api = sim_uart_api(dev);
    return api->irq_rx_ready != nullptr ? api->irq_rx_ready(dev) : -ENOSYS;
}

inline int uart_irq_is_pending(const struct device *dev) {
    auto api = sim_uart_api(dev);
    return api->irq_is_pending != nullptr ? api->irq_is_pending(dev) : -ENOSYS;
}

// Latches the interrupt state for the ..._ready queries; 1 on success.
inline int uart_irq_update(const struct device *dev) {
    auto api = sim_uart_api(dev);
    return api->irq_update != nullptr ? api->irq_update(dev) : -ENOSYS;
}

inline int uart_irq_callback_user_data_set(const struct device *dev,
                                           uart_irq_callback_user_data_t cb, void *user_data) {
    auto api = sim_uart_api(dev);
    if (api->irq_callback_set == nullptr) {
        return -ENOSYS;
    }
    api->irq_callback_set(dev, cb, user_data);
    return 0;
}

inline int uart_irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb) {
    return uart_irq_callback_user_data_set(dev, cb, nullptr);
}

inline int uart_line_ctrl_set(const struct device *dev, uint32_t ctrl, uint32_t val) {
    auto api = sim_uart_api(dev);
    return api->line_ctrl_set != nullptr ? api->line_ctrl_set(dev, ctrl, val) : -ENOSYS;
}

inline int uart_line_ctrl_get(const struct device *dev, uint32_t ctrl, uint32_t *val) {
    auto api = sim_uart_api(dev);
    return api->line_ctrl_get != nullptr ? api->line_ctrl_get(dev, ctrl, val) : -ENOSYS;
}

inline void uart_irq_tx_enable(const struct device *dev) {
    auto api = sim_uart_api(dev);
    if (api->irq_tx_enable != nullptr) {
        api->irq_tx_enable(dev);
    }
}

inline void uart_irq_tx_disable(const struct device *dev) {
    auto api = sim_uart_api(dev);
    if (api->irq_tx_disable != nullptr) {
        api->irq_tx_disable(dev);
    }
}

// Positive when the transmit FIFO takes bytes (inside the callback).
inline int uart_irq_tx_ready(const struct device *dev) {
    auto api = sim_uart_api(dev);
    return api->irq_tx_ready != nullptr ? api->irq_tx_ready(dev) : -ENOSYS;
}

// 1 when every byte given has left.
inline int uart_irq_tx_complete(const struct device *dev) {
    auto api = sim_uart_api(dev);
    return api->irq_tx_complete != nullptr ? api->irq_tx_complete(dev) : -ENOSYS;
}
