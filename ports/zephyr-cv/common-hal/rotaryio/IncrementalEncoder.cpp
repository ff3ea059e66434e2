// Quadrature decoding from pin-change interrupts. Each change of A or B
// looks up the step from the previous (A, B) to the new one: +1 or -1 along
// the Gray-code cycle, 0 for no change or an impossible jump (a missed
// edge). `divisor` steps in one direction make one count of `position`; the
// DK's encoders click once per full cycle of four.
//
// The handler runs in interrupt context and is the only writer of the
// counters besides set_position; deinit removes the callbacks with
// interrupts disabled, so no handler is half-way through when the object's
// memory goes back to the heap.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include "ports/zephyr-cv/common-hal/microcontroller/zephyr_error.h"
#include "shared-bindings/microcontroller/__init__.h"

// Indexed by old state * 4 + new state.
static constexpr int8_t transitions[16] = {0, -1, +1, 0, +1, 0, 0, -1, -1, 0, 0, +1, 0, +1, -1, 0};

static void update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    int8_t sub_count = static_cast<int8_t>(self->sub_count + transitions[self->state * 4 + new_state]);
    self->state = new_state;
    if (sub_count >= self->divisor) {
        self->position = self->position + 1;
        sub_count = 0;
    } else if (sub_count <= -self->divisor) {
        self->position = self->position - 1;
        sub_count = 0;
    }
    self->sub_count = sub_count;
}

static void pin_changed(const struct device *, struct gpio_callback *cb, gpio_port_pins_t) {
    rotaryio_incrementalencoder_obj_t *self = reinterpret_cast<rotaryio_pin_callback_t *>(cb)->encoder;
    int a = gpio_pin_get_raw(self->pin_a->port, self->pin_a->number);
    int b = gpio_pin_get_raw(self->pin_b->port, self->pin_b->number);
    if (a < 0 || b < 0) {
        return;
    }
    update(self, static_cast<uint8_t>((a > 0) * 2 + (b > 0)));
}

// Configures one pin and installs its callback; 0 or a negative errno.
static int attach(rotaryio_incrementalencoder_obj_t *self, const mcu_pin_obj_t *pin, rotaryio_pin_callback_t *cb) {
    int result = gpio_pin_configure(pin->port, pin->number, GPIO_INPUT | GPIO_PULL_UP);
    if (result != 0) {
        return result;
    }
    cb->encoder = self;
    gpio_init_callback(&cb->callback, pin_changed, static_cast<gpio_port_pins_t>(BIT(pin->number)));
    return gpio_add_callback(pin->port, &cb->callback);
}

void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b) {
    self->divisor = 4;
    self->sub_count = 0;
    self->position = 0;
    self->state = 0;
    self->pin_a = pin_a;
    self->pin_b = pin_b;
    // No interrupt is enabled yet, so deinit's removals are harmless.
    self->callback_a.callback.handler = nullptr;
    self->callback_b.callback.handler = nullptr;
    if (!device_is_ready(pin_a->port) || !device_is_ready(pin_b->port)) {
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(-ENODEV);
    }
    int result = attach(self, pin_a, &self->callback_a);
    if (result == 0) {
        result = attach(self, pin_b, &self->callback_b);
    }
    if (result != 0) {
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(result);
    }
    // The starting state is read before the first edge can be counted.
    common_hal_mcu_disable_interrupts();
    int a = gpio_pin_get_raw(pin_a->port, pin_a->number);
    int b = gpio_pin_get_raw(pin_b->port, pin_b->number);
    self->state = static_cast<uint8_t>((a > 0) * 2 + (b > 0));
    result = gpio_pin_interrupt_configure(pin_a->port, pin_a->number, GPIO_INT_EDGE_BOTH);
    if (result == 0) {
        result = gpio_pin_interrupt_configure(pin_b->port, pin_b->number, GPIO_INT_EDGE_BOTH);
    }
    common_hal_mcu_enable_interrupts();
    if (result != 0) {
        common_hal_rotaryio_incrementalencoder_deinit(self);
        raise_zephyr_error(result);
    }
    claim_pin(pin_a);
    claim_pin(pin_b);
}

bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self) {
    return self->pin_a == nullptr;
}

static void detach(const mcu_pin_obj_t *pin, rotaryio_pin_callback_t *cb) {
    gpio_pin_interrupt_configure(pin->port, pin->number, GPIO_INT_DISABLE);
    if (cb->callback.handler != nullptr) {
        gpio_remove_callback(pin->port, &cb->callback);
    }
    reset_pin(pin);
}

void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self) {
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    detach(self->pin_a, &self->callback_a);
    detach(self->pin_b, &self->callback_b);
    self->pin_a = nullptr;
    self->pin_b = nullptr;
    common_hal_mcu_enable_interrupts();
}

ku_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self) {
    return self->position;
}

void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         ku_int_t position) {
    self->position = position;
}

ku_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self) {
    return self->divisor;
}

void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self,
                                                        ku_int_t divisor) {
    self->divisor = static_cast<int8_t>(divisor);
}
