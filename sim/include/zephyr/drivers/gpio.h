// GPIO driver API: pin configuration, raw and logical port access, edge and
// level interrupts with callbacks. Calls go through the port device's
// function table; a driver that lacks an operation answers -ENOSYS.
//
// "Raw" values are the levels on the pins; "logical" values are inverted for
// pins configured GPIO_ACTIVE_LOW, which the inline calls below record in the
// port's gpio_driver_data (the first member of every port's data). Callbacks
// run in interrupt context with the pins of the port whose interrupt fired.
#pragma once

#include <cerrno>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/sys/slist.h>
#include <zephyr/sys/util.h>

typedef uint8_t gpio_pin_t;
typedef uint32_t gpio_flags_t;
typedef uint32_t gpio_port_pins_t;
typedef uint32_t gpio_port_value_t;

// Electrical configuration.
#define GPIO_ACTIVE_HIGH (0)
#define GPIO_ACTIVE_LOW BIT(0)
#define GPIO_SINGLE_ENDED BIT(1)
#define GPIO_PUSH_PULL (0)
#define GPIO_LINE_OPEN_DRAIN BIT(2)
#define GPIO_LINE_OPEN_SOURCE (0)
#define GPIO_OPEN_DRAIN (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_DRAIN)
#define GPIO_OPEN_SOURCE (GPIO_SINGLE_ENDED | GPIO_LINE_OPEN_SOURCE)
#define GPIO_PULL_UP BIT(4)
#define GPIO_PULL_DOWN BIT(5)

// Direction and the output's first level.
#define GPIO_INPUT BIT(16)
#define GPIO_OUTPUT BIT(17)
#define GPIO_DISCONNECTED (0)
#define GPIO_OUTPUT_INIT_LOW BIT(18)
#define GPIO_OUTPUT_INIT_HIGH BIT(19)
#define GPIO_OUTPUT_INIT_LOGICAL BIT(20)
#define GPIO_OUTPUT_LOW (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW)
#define GPIO_OUTPUT_HIGH (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH)
#define GPIO_OUTPUT_INACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_LOGICAL)
#define GPIO_OUTPUT_ACTIVE (GPIO_OUTPUT | GPIO_OUTPUT_INIT_HIGH | GPIO_OUTPUT_INIT_LOGICAL)

// Interrupts.
#define GPIO_INT_DISABLE BIT(21)
#define GPIO_INT_ENABLE BIT(22)
#define GPIO_INT_LEVELS_LOGICAL BIT(23)
#define GPIO_INT_EDGE BIT(24)
#define GPIO_INT_LOW_0 BIT(25)
#define GPIO_INT_HIGH_1 BIT(26)
#define GPIO_INT_MASK \
    (GPIO_INT_DISABLE | GPIO_INT_ENABLE | GPIO_INT_LEVELS_LOGICAL | GPIO_INT_EDGE | \
     GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_RISING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_FALLING (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0)
#define GPIO_INT_EDGE_BOTH (GPIO_INT_ENABLE | GPIO_INT_EDGE | GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)
#define GPIO_INT_LEVEL_LOW (GPIO_INT_ENABLE | GPIO_INT_LOW_0)
#define GPIO_INT_LEVEL_HIGH (GPIO_INT_ENABLE | GPIO_INT_HIGH_1)
#define GPIO_INT_EDGE_TO_INACTIVE (GPIO_INT_EDGE_FALLING | GPIO_INT_LEVELS_LOGICAL)
#define GPIO_INT_EDGE_TO_ACTIVE (GPIO_INT_EDGE_RISING | GPIO_INT_LEVELS_LOGICAL)
#define GPIO_INT_LEVEL_INACTIVE (GPIO_INT_LEVEL_LOW | GPIO_INT_LEVELS_LOGICAL)
#define GPIO_INT_LEVEL_ACTIVE (GPIO_INT_LEVEL_HIGH | GPIO_INT_LEVELS_LOGICAL)

// The port's constant configuration (the device's `config`).
struct gpio_driver_config {
    gpio_port_pins_t port_pin_mask; // the pins this port has
};

// The first member of every port's `data`: a set bit marks an active-low pin.
struct gpio_driver_data {
    gpio_port_pins_t invert;
};

struct gpio_callback;
typedef void (*gpio_callback_handler_t)(const struct device *port, struct gpio_callback *cb,
                                        gpio_port_pins_t pins);

struct gpio_callback {
    sys_snode_t node; // the driver's list of callbacks
    gpio_callback_handler_t handler;
    gpio_port_pins_t pin_mask; // the pins whose interrupts call the handler
};

struct gpio_driver_api {
    int (*pin_configure)(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
    int (*port_get_raw)(const struct device *port, gpio_port_value_t *value);
    int (*port_set_masked_raw)(const struct device *port, gpio_port_pins_t mask,
                               gpio_port_value_t value);
    int (*port_set_bits_raw)(const struct device *port, gpio_port_pins_t pins);
    int (*port_clear_bits_raw)(const struct device *port, gpio_port_pins_t pins);
    int (*port_toggle_bits)(const struct device *port, gpio_port_pins_t pins);
    // [flags]: the GPIO_INT_* bits, already in raw levels.
    int (*pin_interrupt_configure)(const struct device *port, gpio_pin_t pin, gpio_flags_t flags);
    int (*manage_callback)(const struct device *port, struct gpio_callback *cb, bool set);
};

inline const struct gpio_driver_api *sim_gpio_api(const struct device *port) {
    return static_cast<const struct gpio_driver_api *>(port->api);
}

inline struct gpio_driver_data *sim_gpio_data(const struct device *port) {
    return static_cast<struct gpio_driver_data *>(port->data);
}

// 0; -ENOTSUP for a configuration the port cannot have (both pulls, an
// output level without an output); -EINVAL for a pin the port lacks.
inline int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    auto api = sim_gpio_api(port);
    if (api->pin_configure == nullptr) {
        return -ENOSYS;
    }
    struct gpio_driver_data *data = sim_gpio_data(port);
    if ((flags & GPIO_OUTPUT_INIT_LOGICAL) != 0 &&
        (flags & (GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH)) != 0 &&
        (flags & GPIO_ACTIVE_LOW) != 0) {
        flags ^= GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH;
    }
    flags &= ~GPIO_OUTPUT_INIT_LOGICAL;
    int ret = api->pin_configure(port, pin, flags);
    if (ret == 0) {
        if ((flags & GPIO_ACTIVE_LOW) != 0) {
            data->invert |= (gpio_port_pins_t)BIT(pin);
        } else {
            data->invert &= ~(gpio_port_pins_t)BIT(pin);
        }
    }
    return ret;
}

inline int gpio_port_get_raw(const struct device *port, gpio_port_value_t *value) {
    auto api = sim_gpio_api(port);
    return api->port_get_raw != nullptr ? api->port_get_raw(port, value) : -ENOSYS;
}

inline int gpio_port_get(const struct device *port, gpio_port_value_t *value) {
    int ret = gpio_port_get_raw(port, value);
    if (ret == 0) {
        *value ^= sim_gpio_data(port)->invert;
    }
    return ret;
}

inline int gpio_port_set_masked_raw(const struct device *port, gpio_port_pins_t mask,
                                    gpio_port_value_t value) {
    auto api = sim_gpio_api(port);
    return api->port_set_masked_raw != nullptr ? api->port_set_masked_raw(port, mask, value)
                                               : -ENOSYS;
}

inline int gpio_port_set_masked(const struct device *port, gpio_port_pins_t mask,
                                gpio_port_value_t value) {
    return gpio_port_set_masked_raw(port, mask, value ^ sim_gpio_data(port)->invert);
}

inline int gpio_port_set_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    auto api = sim_gpio_api(port);
    return api->port_set_bits_raw != nullptr ? api->port_set_bits_raw(port, pins) : -ENOSYS;
}

inline int gpio_port_clear_bits_raw(const struct device *port, gpio_port_pins_t pins) {
    auto api = sim_gpio_api(port);
    return api->port_clear_bits_raw != nullptr ? api->port_clear_bits_raw(port, pins) : -ENOSYS;
}

inline int gpio_port_toggle_bits(const struct device *port, gpio_port_pins_t pins) {
    auto api = sim_gpio_api(port);
    return api->port_toggle_bits != nullptr ? api->port_toggle_bits(port, pins) : -ENOSYS;
}

inline int gpio_port_set_bits(const struct device *port, gpio_port_pins_t pins) {
    return gpio_port_set_masked(port, pins, pins);
}

inline int gpio_port_clear_bits(const struct device *port, gpio_port_pins_t pins) {
    return gpio_port_set_masked(port, pins, 0);
}

// 1 or 0, or a negative errno.
inline int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    int ret = gpio_port_get_raw(port, &value);
    return ret == 0 ? ((value & (gpio_port_value_t)BIT(pin)) != 0 ? 1 : 0) : ret;
}

inline int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    gpio_port_value_t value;
    int ret = gpio_port_get(port, &value);
    return ret == 0 ? ((value & (gpio_port_value_t)BIT(pin)) != 0 ? 1 : 0) : ret;
}

inline int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    gpio_port_pins_t bit = (gpio_port_pins_t)BIT(pin);
    return value != 0 ? gpio_port_set_bits_raw(port, bit) : gpio_port_clear_bits_raw(port, bit);
}

inline int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    bool inverted = (sim_gpio_data(port)->invert & (gpio_port_pins_t)BIT(pin)) != 0;
    return gpio_pin_set_raw(port, pin, (value != 0) != inverted ? 1 : 0);
}

inline int gpio_pin_toggle(const struct device *port, gpio_pin_t pin) {
    return gpio_port_toggle_bits(port, (gpio_port_pins_t)BIT(pin));
}

// [flags]: GPIO_INT_DISABLE or one of the GPIO_INT_EDGE_* / GPIO_INT_LEVEL_*
// modes. The pin should be configured as an input first.
inline int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin,
                                        gpio_flags_t flags) {
    auto api = sim_gpio_api(port);
    if (api->pin_interrupt_configure == nullptr) {
        return -ENOSYS;
    }
    if ((flags & GPIO_INT_LEVELS_LOGICAL) != 0 &&
        (sim_gpio_data(port)->invert & (gpio_port_pins_t)BIT(pin)) != 0 &&
        (flags & (GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)) != (GPIO_INT_LOW_0 | GPIO_INT_HIGH_1)) {
        flags ^= GPIO_INT_LOW_0 | GPIO_INT_HIGH_1;
    }
    flags &= ~GPIO_INT_LEVELS_LOGICAL;
    return api->pin_interrupt_configure(port, pin, flags);
}

inline void gpio_init_callback(struct gpio_callback *callback, gpio_callback_handler_t handler,
                               gpio_port_pins_t pin_mask) {
    callback->node.next = nullptr;
    callback->handler = handler;
    callback->pin_mask = pin_mask;
}

// Adding a callback that is already on the list moves it to the front.
inline int gpio_add_callback(const struct device *port, struct gpio_callback *callback) {
    auto api = sim_gpio_api(port);
    return api->manage_callback != nullptr ? api->manage_callback(port, callback, true) : -ENOSYS;
}

// -EINVAL when the callback is not on the list.
inline int gpio_remove_callback(const struct device *port, struct gpio_callback *callback) {
    auto api = sim_gpio_api(port);
    return api->manage_callback != nullptr ? api->manage_callback(port, callback, false)
                                           : -ENOSYS;
}
