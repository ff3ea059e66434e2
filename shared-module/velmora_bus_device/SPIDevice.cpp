// SPIDevice: a transaction is the `with` block. Entering locks the bus,
// sets the device's settings and selects it; leaving deselects it, clocks
// any extra bytes with the chip select inactive (cards that want clocks
// after a command) and unlocks. The bus is unlocked also when configuring
// or the extra clocks raise, since a `with` whose entry fails never
// reaches its exit.
#include "shared-module/velmora_bus_device/SPIDevice.h"

#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/velmora_bus_device/bus_call.h"

void common_hal_velmora_bus_device_spidevice_construct(velmora_bus_device_spidevice_obj_t *self, ku_obj_t spi,
                                                       digitalio_digitalinout_obj_t *chip_select,
                                                       bool cs_active_value, uint32_t baudrate,
                                                       uint8_t polarity, uint8_t phase, uint8_t extra_clocks) {
    self->spi = spi;
    self->chip_select = chip_select;
    self->cs_active_value = cs_active_value;
    self->baudrate = baudrate;
    self->polarity = polarity;
    self->phase = phase;
    self->extra_clocks = extra_clocks;
    if (chip_select != nullptr) {
        check_digitalinout_result(
            common_hal_digitalio_digitalinout_switch_to_output(chip_select, !cs_active_value, DRIVE_MODE_PUSH_PULL));
    }
}

static void configure(velmora_bus_device_spidevice_obj_t *self) {
    ku_obj_t args[] = {
        ku_obj_new_qstr(KU_QSTR_baudrate), ku_obj_new_int_from_uint(self->baudrate),
        ku_obj_new_qstr(KU_QSTR_polarity), ku_obj_new_small_int(self->polarity),
        ku_obj_new_qstr(KU_QSTR_phase),    ku_obj_new_small_int(self->phase),
        ku_obj_new_qstr(KU_QSTR_bits),     ku_obj_new_small_int(8),
    };
    bus_call(self->spi, KU_QSTR_configure, 0, 4, args);
}

static void select(velmora_bus_device_spidevice_obj_t *self, bool active) {
    if (self->chip_select != nullptr) {
        common_hal_digitalio_digitalinout_set_value(self->chip_select, active == self->cs_active_value);
    }
}

ku_obj_t common_hal_velmora_bus_device_spidevice_enter(velmora_bus_device_spidevice_obj_t *self) {
    bus_lock(self->spi);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        configure(self);
        nlr_pop();
    } else {
        bus_unlock(self->spi);
        nlr_jump(nlr.ret_val);
    }
    select(self, true);
    return self->spi;
}

void common_hal_velmora_bus_device_spidevice_exit(velmora_bus_device_spidevice_obj_t *self) {
    select(self, false);
    if (self->extra_clocks != 0) {
        static const uint8_t ones = 0xFF;
        ku_obj_t buffer = ku_obj_new_bytes(&ones, 1);
        unsigned bytes = (self->extra_clocks + 7u) / 8u;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            for (unsigned i = 0; i < bytes; i++) {
                bus_call(self->spi, KU_QSTR_write, 1, 0, &buffer);
            }
            nlr_pop();
        } else {
            bus_unlock(self->spi);
            nlr_jump(nlr.ret_val);
        }
    }
    bus_unlock(self->spi);
}
