// The tables of velmora_bus_device and of its submodules.
#include "shared-bindings/velmora_bus_device/__init__.h"

#include "py/objmodule.h"
#include "shared-module/velmora_bus_device/I2CDevice.h"
#include "shared-module/velmora_bus_device/SPIDevice.h"

// Builds three module objects from constant tables. The outer module's table points at the two
// submodules, and each submodule's table names one device type, so
// velmora_bus_device.i2c_device.I2CDevice is resolved by two table lookups that end at the type
// object.
static const ku_rom_map_elem_t velmora_bus_device_i2c_device_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_i2c_device)},
    {KU_ROM_QSTR(KU_QSTR_I2CDevice), KU_ROM_PTR(&velmora_bus_device_i2cdevice_type)},
};
static KU_DEFINE_CONST_DICT(velmora_bus_device_i2c_device_globals, velmora_bus_device_i2c_device_globals_table);
// The cast only drops const to fit the field's type. The dictionary remains a constant object, so
// nothing may write through this pointer.
const ku_obj_module_t velmora_bus_device_i2c_device_module = {
    {&ku_type_module}, const_cast<ku_obj_dict_t *>(&velmora_bus_device_i2c_device_globals)};

// As in the other submodule, __name__ is the bare submodule name without the outer module's
// prefix.
static const ku_rom_map_elem_t velmora_bus_device_spi_device_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_spi_device)},
    {KU_ROM_QSTR(KU_QSTR_SPIDevice), KU_ROM_PTR(&velmora_bus_device_spidevice_type)},
};
static KU_DEFINE_CONST_DICT(velmora_bus_device_spi_device_globals, velmora_bus_device_spi_device_globals_table);
const ku_obj_module_t velmora_bus_device_spi_device_module = {
    {&ku_type_module}, const_cast<ku_obj_dict_t *>(&velmora_bus_device_spi_device_globals)};

// The submodules are entered by address, so attribute access yields the same two module objects
// each time.
static const ku_rom_map_elem_t velmora_bus_device_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_velmora_bus_device)},
    {KU_ROM_QSTR(KU_QSTR_i2c_device), KU_ROM_PTR(&velmora_bus_device_i2c_device_module)},
    {KU_ROM_QSTR(KU_QSTR_spi_device), KU_ROM_PTR(&velmora_bus_device_spi_device_module)},
};
static KU_DEFINE_CONST_DICT(velmora_bus_device_module_globals, velmora_bus_device_module_globals_table);
const ku_obj_module_t velmora_bus_device_module = {
    {&ku_type_module}, const_cast<ku_obj_dict_t *>(&velmora_bus_device_module_globals)};
