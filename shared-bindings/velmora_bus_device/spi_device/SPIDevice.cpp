// velmora_bus_device.spi_device.SPIDevice: argument handling.
#include "shared-module/velmora_bus_device/SPIDevice.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/util.h"

// Translates the Python constructor and context manager of an SPI device into calls of the shared
// implementation. Construction checks the chip select, then stores it with the bus and the
// transfer settings in a new object. There are no transfer methods here: a with block calls enter,
// uses the object that enter hands back, and calls exit at the end.
static ku_obj_t velmora_bus_device_spidevice_make_new(const ku_obj_type_t *type, size_t n_args, size_t n_kw,
                                                      const ku_obj_t *args) {
    enum { ARG_spi, ARG_chip_select, ARG_cs_active_value, ARG_baudrate, ARG_polarity, ARG_phase, ARG_extra_clocks };
    static const ku_arg_t allowed_args[] = {
        {KU_QSTR_spi, KU_ARG_REQUIRED | KU_ARG_OBJ, {.u_obj = KU_OBJ_VOID}},
        {KU_QSTR_chip_select, KU_ARG_OBJ, {.u_rom_obj = KU_ROM_NONE}},
        {KU_QSTR_cs_active_value, KU_ARG_KW_ONLY | KU_ARG_BOOL, {.u_bool = false}},
        {KU_QSTR_baudrate, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 100000}},
        {KU_QSTR_polarity, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_phase, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
        {KU_QSTR_extra_clocks, KU_ARG_KW_ONLY | KU_ARG_INT, {.u_int = 0}},
    };
    ku_arg_val_t vals[7];
    ku_arg_parse_all_kw_array(n_args, n_kw, args, 7, allowed_args, vals);
    // None is let through as well as a DigitalInOut, since a device may have no chip select; it
    // reaches the implementation as a null pointer.
    ku_obj_t cs = ku_arg_validate_type_or_none(vals[ARG_chip_select].u_obj, &digitalio_digitalinout_type,
                                               KU_QSTR_chip_select);
    auto *chip_select = cs == ku_const_none ? nullptr : ku_obj_to_ptr<digitalio_digitalinout_obj_t>(cs);
    // The null test must come first, as there is no pin to query without a chip select. Checking
    // before the allocation means a deinitialised pin raises before an object is created.
    if (chip_select != nullptr && common_hal_digitalio_digitalinout_deinited(chip_select)) {
        raise_deinited_error();
    }
    auto *self = ku_obj_malloc<velmora_bus_device_spidevice_obj_t>(type);
    common_hal_velmora_bus_device_spidevice_construct(
        self, vals[ARG_spi].u_obj, chip_select,
        vals[ARG_cs_active_value].u_bool, static_cast<uint32_t>(vals[ARG_baudrate].u_int),
        static_cast<uint8_t>(vals[ARG_polarity].u_int), static_cast<uint8_t>(vals[ARG_phase].u_int),
        static_cast<uint8_t>(vals[ARG_extra_clocks].u_int));
    return KU_OBJ_FROM_PTR(self);
}

// Finds the native object inside an instance of a Python subclass, which does not have this layout
// itself.
static velmora_bus_device_spidevice_obj_t *native(ku_obj_t self_in) {
    return ku_obj_to_ptr<velmora_bus_device_spidevice_obj_t>(
        ku_obj_cast_to_native_base(self_in, &velmora_bus_device_spidevice_type));
}

static ku_obj_t velmora_bus_device_spidevice___enter__(ku_obj_t self_in) {
    // The result comes from the implementation and is not replaced by self_in, so "with device as
    // x" binds whatever enter returns.
    return common_hal_velmora_bus_device_spidevice_enter(native(self_in));
}
static KU_DEFINE_CONST_FUN_OBJ_1(velmora_bus_device_spidevice___enter___obj, velmora_bus_device_spidevice___enter__);

// Takes self and the three exception values, and uses only self. Exit runs after a failed block
// too, and the None result does not suppress the exception.
static ku_obj_t velmora_bus_device_spidevice___exit__(size_t, const ku_obj_t *args) {
    common_hal_velmora_bus_device_spidevice_exit(native(args[0]));
    return ku_const_none;
}
static KU_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(velmora_bus_device_spidevice___exit___obj, 4, 4,
                                           velmora_bus_device_spidevice___exit__);

// Only the context methods are listed, so the constructor's settings cannot be read or changed as
// attributes through this table.
static const ku_rom_map_elem_t velmora_bus_device_spidevice_locals_dict_table[] = {
    {KU_ROM_QSTR(KU_QSTR___enter__), KU_ROM_PTR(&velmora_bus_device_spidevice___enter___obj)},
    {KU_ROM_QSTR(KU_QSTR___exit__), KU_ROM_PTR(&velmora_bus_device_spidevice___exit___obj)},
};
static KU_DEFINE_CONST_DICT(velmora_bus_device_spidevice_locals_dict, velmora_bus_device_spidevice_locals_dict_table);

KU_DEFINE_CONST_OBJ_TYPE(velmora_bus_device_spidevice_type, KU_QSTR_SPIDevice, 0, make_new,
                         velmora_bus_device_spidevice_make_new, locals_dict, &velmora_bus_device_spidevice_locals_dict);
