// I2CDevice: forwards to the bus's methods at the device's address. The
// probe at construction holds the bus lock only for the probe itself and
// gives it back also when the probe raises.
#include "shared-module/velmora_bus_device/I2CDevice.h"

#include "py/nlr.h"
#include "py/runtime.h"
#include "shared-module/velmora_bus_device/bus_call.h"

void common_hal_velmora_bus_device_i2cdevice_construct(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t i2c,
                                                       uint8_t device_address) {
    self->i2c = i2c;
    self->device_address = device_address;
}

void common_hal_velmora_bus_device_i2cdevice_lock(velmora_bus_device_i2cdevice_obj_t *self) {
    bus_lock(self->i2c);
}

void common_hal_velmora_bus_device_i2cdevice_unlock(velmora_bus_device_i2cdevice_obj_t *self) {
    bus_unlock(self->i2c);
}

void common_hal_velmora_bus_device_i2cdevice_probe_for_device(velmora_bus_device_i2cdevice_obj_t *self) {
    bus_lock(self->i2c);
    ku_obj_t address = ku_obj_new_small_int(self->device_address);
    ku_obj_t found = ku_const_false;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        found = bus_call(self->i2c, KU_QSTR_probe, 1, 0, &address);
        nlr_pop();
    } else {
        bus_unlock(self->i2c);
        nlr_jump(nlr.ret_val);
    }
    bus_unlock(self->i2c);
    if (!ku_obj_is_true(found)) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("No I2C device at address: 0x%x"), self->device_address);
    }
}

// [method](address, buffer, start=..., [end=...]).
static void transfer(velmora_bus_device_i2cdevice_obj_t *self, qstr method, ku_obj_t buffer, ku_int_t start,
                     ku_int_t end, bool has_end) {
    ku_obj_t args[] = {
        ku_obj_new_small_int(self->device_address), buffer,
        ku_obj_new_qstr(KU_QSTR_start), ku_obj_new_int(start),
        ku_obj_new_qstr(KU_QSTR_end), ku_obj_new_int(end),
    };
    bus_call(self->i2c, method, 2, has_end ? 2 : 1, args);
}

void common_hal_velmora_bus_device_i2cdevice_readinto(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t buffer,
                                                      ku_int_t start, ku_int_t end, bool has_end) {
    transfer(self, KU_QSTR_readfrom_into, buffer, start, end, has_end);
}

void common_hal_velmora_bus_device_i2cdevice_write(velmora_bus_device_i2cdevice_obj_t *self, ku_obj_t buffer,
                                                   ku_int_t start, ku_int_t end, bool has_end) {
    transfer(self, KU_QSTR_writeto, buffer, start, end, has_end);
}

void common_hal_velmora_bus_device_i2cdevice_write_then_readinto(velmora_bus_device_i2cdevice_obj_t *self,
                                                                 ku_obj_t out_buffer, ku_obj_t in_buffer,
                                                                 velmora_bus_device_slice_t out,
                                                                 velmora_bus_device_slice_t in) {
    ku_obj_t args[3 + 2 * 4];
    size_t n = 0;
    args[n++] = ku_obj_new_small_int(self->device_address);
    args[n++] = out_buffer;
    args[n++] = in_buffer;
    args[n++] = ku_obj_new_qstr(KU_QSTR_out_start);
    args[n++] = ku_obj_new_int(out.start);
    if (out.has_end) {
        args[n++] = ku_obj_new_qstr(KU_QSTR_out_end);
        args[n++] = ku_obj_new_int(out.end);
    }
    args[n++] = ku_obj_new_qstr(KU_QSTR_in_start);
    args[n++] = ku_obj_new_int(in.start);
    if (in.has_end) {
        args[n++] = ku_obj_new_qstr(KU_QSTR_in_end);
        args[n++] = ku_obj_new_int(in.end);
    }
    bus_call(self->i2c, KU_QSTR_writeto_then_readfrom, 3, (n - 3) / 2, args);
}
