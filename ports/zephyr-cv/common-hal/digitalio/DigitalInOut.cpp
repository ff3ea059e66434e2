// Digital I/O on the RTOS's GPIO driver. Values are written to and read
// from the port's raw registers, inverted for pins the port marks
// active-low. An output is configured with its first level already in the
// latch, so switching a pin to output never shows a glitch of the old
// level (a chip select would take one for the start of a transaction).
#include "shared-bindings/digitalio/DigitalInOut.h"

#include <zephyr/drivers/gpio.h>
#include <zephyr/sys/printk.h>

// Drives a pin through the GPIO driver and keeps its settings in the object, where the getters
// find them; only an input's value is read from the port. Construct must succeed first, because
// the calls that reach the hardware use the stored pin without a null check, apart from deinit.
// switch_to_input and switch_to_output record the direction and leave the configuring to set_pull
// and set_drive_mode. Logical values and raw levels are converted with the port's active-low mask,
// the same way for writing and reading.
static gpio_port_pins_t pin_bit(const mcu_pin_obj_t *pin) {
    return static_cast<gpio_port_pins_t>(BIT(pin->number));
}

// Zephyr GPIO drivers start their data with gpio_driver_data, which is what makes this cast valid;
// invert holds one bit for each pin of the port.
static bool is_active_low(const mcu_pin_obj_t *pin) {
    auto *data = static_cast<const struct gpio_driver_data *>(pin->port->data);
    return (data->invert & pin_bit(pin)) != 0;
}

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin) {
    claim_pin(pin);
    if (!device_is_ready(pin->port)) {
        printk("Port device not ready\n");
        return DIGITALINOUT_PIN_BUSY;
    }
    if (gpio_pin_configure(pin->port, pin->number, GPIO_INPUT) != 0) {
        return DIGITALINOUT_PIN_BUSY;
    }
    // The fields are filled in only once the pin is configured, so a failed construct stores no
    // pin.
    self->pin = pin;
    self->direction = DIRECTION_INPUT;
    self->value = false;
    self->drive_mode = DRIVE_MODE_PUSH_PULL;
    self->pull = PULL_NONE;
    return DIGITALINOUT_OK;
}

bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self) {
    return self->pin == nullptr;
}

void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        return;
    }
    // The pin must be handed over before the pointer is cleared; the null then makes a second
    // deinit return early.
    reset_pin(self->pin);
    self->pin = nullptr;
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull) {
    self->direction = DIRECTION_INPUT;
    return common_hal_digitalio_digitalinout_set_pull(self, pull);
}

digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode) {
    self->direction = DIRECTION_OUTPUT;
    // set_drive_mode configures the output with this level already set.
    self->value = value;
    digitalinout_result_t result = common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode);
    if (result != DIGITALINOUT_OK) {
        return result;
    }
    common_hal_digitalio_digitalinout_set_value(self, value);
    return DIGITALINOUT_OK;
}

digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self) {
    return self->direction;
}

void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value) {
    const mcu_pin_obj_t *pin = self->pin;
    // The comparison acts as an exclusive or: true on an active-low pin gives true != true, a low
    // level. The raw calls below write that level as it is, where the non-raw ones would apply the
    // inversion again.
    bool level = value != is_active_low(pin);
    int result = level ? gpio_port_set_bits_raw(pin->port, pin_bit(pin))
                       : gpio_port_clear_bits_raw(pin->port, pin_bit(pin));
    if (result != 0) {
        printk("Failed to set value %d\n", result);
    }
    self->value = value;
}

bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self) {
    // An output answers with the last value set, so an open-drain line set to true reads true even
    // while something outside holds it low.
    if (self->direction == DIRECTION_OUTPUT) {
        return self->value;
    }
    const mcu_pin_obj_t *pin = self->pin;
    gpio_port_value_t levels;
    // A failed read gives false, which the caller can't tell from a real false.
    if (gpio_port_get_raw(pin->port, &levels) != 0) {
        return false;
    }
    return ((levels & pin_bit(pin)) != 0) != is_active_low(pin);
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode) {
    const mcu_pin_obj_t *pin = self->pin;
    // Starting from the stored value keeps the level when the drive mode of a running output is
    // changed.
    bool level = self->value != is_active_low(pin);
    gpio_flags_t flags = GPIO_OUTPUT | (level ? GPIO_OUTPUT_INIT_HIGH : GPIO_OUTPUT_INIT_LOW);
    if (drive_mode == DRIVE_MODE_OPEN_DRAIN) {
        flags |= GPIO_OPEN_DRAIN;
    }
    int result = gpio_pin_configure(pin->port, pin->number, flags);
    if (result != 0) {
        printk("Failed to set drive mode %d\n", result);
        return DIGITALINOUT_PIN_BUSY;
    }
    self->drive_mode = drive_mode;
    return DIGITALINOUT_OK;
}

digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self) {
    return self->drive_mode;
}

digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull) {
    // A pull that is neither up nor down configures a plain input. If the driver refuses the
    // configuration, the stored pull stays as it was.
    gpio_flags_t flags = GPIO_INPUT;
    if (pull == PULL_UP) {
        flags |= GPIO_PULL_UP;
    } else if (pull == PULL_DOWN) {
        flags |= GPIO_PULL_DOWN;
    }
    if (gpio_pin_configure(self->pin->port, self->pin->number, flags) != 0) {
        return DIGITALINOUT_INVALID_PULL;
    }
    self->pull = pull;
    return DIGITALINOUT_OK;
}

digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self) {
    return self->pull;
}
