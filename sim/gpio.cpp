// The GPIO driver of the two ports (devicetree nodes gpio0 and gpio1) over
// the pin model. Callbacks are kept per port in the order the RTOS keeps
// them (the newest first), guarded by the interrupt lock, which the
// interrupt thread holds while it runs them: so a callback is never removed
// while it runs, and once gpio_remove_callback returns it is not called
// again.
#include <pthread.h>

#include <mutex>
#include <thread>

#include <zephyr/drivers/gpio.h>

#include "sim/kernel_internal.h"
#include "sim/pins.h"

namespace {

// The port's own record, reached through the device's data pointer. data_of casts that pointer
// straight back, so each device must be given a gpio_port_data and nothing else.
struct gpio_port_data {
    gpio_driver_data common; // first, as the API requires
    unsigned port;
    gpio_callback *callbacks;
};

gpio_port_data port_data[sim::port_count] = {{{0}, 0, nullptr}, {{0}, 1, nullptr}};
// One bit per existing pin: the first port has all 32, the second only pins 0 to 15.
const gpio_driver_config port_config[sim::port_count] = {{0xFFFFFFFFu}, {0x0000FFFFu}};
device_state port_state[sim::port_count] = {{true, 0}, {true, 0}};

gpio_port_data &data_of(const device *port) {
    return *static_cast<gpio_port_data *>(port->data);
}

// The range test must come first, because shifting a 32-bit value by 32 or more is undefined. Pin
// 16 of the second port passes the range test but finds its mask bit clear, so it is refused.
bool has_pin(const device *port, gpio_pin_t pin) {
    return pin < 32 && (static_cast<const gpio_driver_config *>(port->config)->port_pin_mask &
                        (1u << pin)) != 0;
}

// Numbers the pins across both ports, 32 to a port: pin 5 of port 1 becomes 37. Nothing is checked
// here, so callers first test the pin with has_pin or the port's mask.
unsigned index_of(const device *port, gpio_pin_t pin) {
    return data_of(port).port * 32 + pin;
}

// All flag checks come before the lock and the first change, so a refused call leaves the pin as
// it was.
int gpio_sim_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!has_pin(port, pin)) {
        return -EINVAL;
    }
    if ((flags & GPIO_PULL_UP) != 0 && (flags & GPIO_PULL_DOWN) != 0) {
        return -ENOTSUP;
    }
    if ((flags & GPIO_OUTPUT) == 0 && (flags & (GPIO_OUTPUT_INIT_LOW | GPIO_OUTPUT_INIT_HIGH))) {
        return -EINVAL;
    }
    if ((flags & GPIO_OUTPUT_INIT_LOW) != 0 && (flags & GPIO_OUTPUT_INIT_HIGH) != 0) {
        return -EINVAL;
    }
    sim::pin_config config;
    config.input = (flags & GPIO_INPUT) != 0;
    config.output = (flags & GPIO_OUTPUT) != 0;
    config.pull = (flags & GPIO_PULL_UP) != 0     ? sim::pin_pull::up
                  : (flags & GPIO_PULL_DOWN) != 0 ? sim::pin_pull::down
                                                  : sim::pin_pull::none;
    // Without GPIO_SINGLE_ENDED the drive keeps the default of sim::pin_config. With it, a missing
    // GPIO_LINE_OPEN_DRAIN selects open source.
    if ((flags & GPIO_SINGLE_ENDED) != 0) {
        config.drive = (flags & GPIO_LINE_OPEN_DRAIN) != 0 ? sim::pin_drive::open_drain
                                                           : sim::pin_drive::open_source;
    }
    unsigned index = index_of(port, pin);
    // The latch first, so that an output starts at its level without a glitch.
    std::lock_guard lock(sim::hardware_mutex());
    // With neither initial level given the latch is left alone, so the output starts at whatever
    // was last latched.
    if ((flags & GPIO_OUTPUT_INIT_HIGH) != 0) {
        sim::pin_set_latch(index, true);
    } else if ((flags & GPIO_OUTPUT_INIT_LOW) != 0) {
        sim::pin_set_latch(index, false);
    }
    sim::pin_configure(index, config);
    return 0;
}

int gpio_sim_port_get_raw(const device *port, gpio_port_value_t *value) {
    *value = sim::port_input(data_of(port).port);
    return 0;
}

// Pins outside the mask keep their latch: mask 0b0110 with value 0b0010 sets pin 1, clears pin 2
// and touches no other. Mask bits for pins the port lacks are dropped without an error. One lock
// spans the loop, so other holders of the hardware lock never see half of the update.
int gpio_sim_set_masked_raw(const device *port, gpio_port_pins_t mask, gpio_port_value_t value) {
    mask &= static_cast<const gpio_driver_config *>(port->config)->port_pin_mask;
    std::lock_guard lock(sim::hardware_mutex());
    for (gpio_pin_t pin = 0; pin < 32; pin++) {
        if ((mask & (1u << pin)) != 0) {
            sim::pin_set_latch(index_of(port, pin), (value & (1u << pin)) != 0);
        }
    }
    return 0;
}

// Passing the pins as both mask and value makes every selected bit a one; the clearing counterpart
// passes 0 as the value instead.
int gpio_sim_set_bits_raw(const device *port, gpio_port_pins_t pins) {
    return gpio_sim_set_masked_raw(port, pins, pins);
}

int gpio_sim_clear_bits_raw(const device *port, gpio_port_pins_t pins) {
    return gpio_sim_set_masked_raw(port, pins, 0);
}

int gpio_sim_toggle_bits(const device *port, gpio_port_pins_t pins) {
    pins &= static_cast<const gpio_driver_config *>(port->config)->port_pin_mask;
    std::lock_guard lock(sim::hardware_mutex());
    for (gpio_pin_t pin = 0; pin < 32; pin++) {
        if ((pins & (1u << pin)) != 0) {
            unsigned index = index_of(port, pin);
            // Inverts the latch rather than the level read at the pin, so an outside driver
            // holding the line does not change the result.
            sim::pin_set_latch(index, !sim::pin_latch(index));
        }
    }
    return 0;
}

// Declared early to break a circle: the thread needs port_devices, which needs the devices and
// their function table, which needs the configure function below.
void start_interrupt_thread();

int gpio_sim_interrupt_configure(const device *port, gpio_pin_t pin, gpio_flags_t flags) {
    if (!has_pin(port, pin)) {
        return -EINVAL;
    }
    sim::pin_edges edges;
    // Disable is tested first and so wins over any other interrupt flag in the same call.
    if ((flags & GPIO_INT_DISABLE) != 0) {
        edges = sim::pin_edges::none;
    } else if ((flags & GPIO_INT_ENABLE) == 0) {
        return -EINVAL;
    } else if ((flags & GPIO_INT_EDGE) == 0) {
        return -ENOTSUP; // level interrupts: not on this board's driver
    } else {
        // For an edge interrupt the two level flags name the level that the pin arrives at: high
        // alone means rising, low alone falling, and both together either edge.
        bool low = (flags & GPIO_INT_LOW_0) != 0;
        bool high = (flags & GPIO_INT_HIGH_1) != 0;
        if (!low && !high) {
            return -EINVAL;
        }
        edges = low && high ? sim::pin_edges::both
                : high      ? sim::pin_edges::rising
                            : sim::pin_edges::falling;
        // The thread is started before the edges are enabled, and only by a call that asks for
        // some, so firmware without pin interrupts runs without it.
        start_interrupt_thread();
    }
    sim::pin_set_edges(index_of(port, pin), edges);
    return 0;
}

// The null test has to precede CONTAINER_OF, which computes an address by subtraction and would
// not reliably turn a null node into a null callback.
gpio_callback *next_of(gpio_callback *cb) {
    return cb->node.next != nullptr ? CONTAINER_OF(cb->node.next, gpio_callback, node) : nullptr;
}

// Adding and removing share the search: the callback is unlinked wherever it stands, then put at
// the head if it is being added. Adding one that is already listed therefore moves it to the
// front; linking it twice would make the list loop. With A, B listed, adding B gives B, A.
// Removing an unlisted callback returns -EINVAL, while adding always returns 0.
int gpio_sim_manage_callback(const device *port, gpio_callback *cb, bool set) {
    gpio_port_data &d = data_of(port);
    unsigned key = irq_lock();
    bool found = false;
    gpio_callback *prev = nullptr;
    for (gpio_callback *c = d.callbacks; c != nullptr; prev = c, c = next_of(c)) {
        if (c == cb) {
            if (prev == nullptr) {
                d.callbacks = next_of(c);
            } else {
                prev->node.next = c->node.next;
            }
            found = true;
            break;
        }
    }
    if (set) {
        cb->node.next = d.callbacks != nullptr ? &d.callbacks->node : nullptr;
        d.callbacks = cb;
    }
    irq_unlock(key);
    return set || found ? 0 : -EINVAL;
}

// Filled by position, so the order must follow the members of gpio_driver_api.
const gpio_driver_api gpio_sim_api = {
    gpio_sim_configure,      gpio_sim_port_get_raw,   gpio_sim_set_masked_raw,
    gpio_sim_set_bits_raw,   gpio_sim_clear_bits_raw, gpio_sim_toggle_bits,
    gpio_sim_interrupt_configure, gpio_sim_manage_callback,
};

} // namespace

// Defined outside the unnamed namespace because devicetree.h declares both devices extern for
// other sources to link against.
const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842500 = {
    "gpio@842500", &port_config[0], &gpio_sim_api, &port_state[0], &port_data[0]};
const struct device sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842800 = {
    "gpio@842800", &port_config[1], &gpio_sim_api, &port_state[1], &port_data[1]};

namespace {

// Must stay in the order of port_data, since fire_callbacks uses one port number to index both.
const device *const port_devices[sim::port_count] = {
    &sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842500,
    &sim_device_DT_N_S_soc_S_peripheral_50000000_S_gpio_842800,
};

// Interrupt lock held.
void fire_callbacks(unsigned port, uint32_t pins) {
    const device *dev = port_devices[port];
    gpio_callback *next;
    for (gpio_callback *cb = port_data[port].callbacks; cb != nullptr; cb = next) {
        // The handler may remove itself.
        next = next_of(cb);
        // The handler is told only of pins it asked for: mask 0b0011 with pending 0b0110 passes
        // 0b0010.
        if ((cb->pin_mask & pins) != 0 && cb->handler != nullptr) {
            cb->handler(dev, cb, cb->pin_mask & pins);
        }
    }
}

// Each round waits for something newer than the last batch taken, then takes the pending pins and
// runs the handlers between isr_enter and isr_exit. The batch is marked delivered only after that,
// so whoever relies on the mark knows that the handlers have returned.
void interrupt_thread() {
    pthread_setname_np(pthread_self(), "sim-gpio-irq");
    uint64_t seen = 0;
    for (;;) {
        sim::gpio_wait_pending(seen);
        unsigned key = sim::isr_enter();
        uint32_t pending[sim::port_count];
        uint64_t raised = sim::gpio_take_pending(pending);
        for (unsigned port = 0; port < sim::port_count; port++) {
            if (pending[port] != 0) {
                fire_callbacks(port, pending[port]);
            }
        }
        sim::isr_exit(key);
        sim::gpio_mark_delivered(raised);
        seen = raised;
    }
}

void start_interrupt_thread() {
    static std::once_flag once;
    // call_once keeps concurrent configure calls from starting two threads, which would compete
    // for the pending pins. It is detached because its loop never ends and nothing joins it.
    std::call_once(once, [] { std::thread(interrupt_thread).detach(); });
}

} // namespace
