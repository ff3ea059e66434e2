// The busio module's table.
#include "shared-bindings/busio/__init__.h"

#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

static const ku_rom_map_elem_t busio_module_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR___name__), KU_ROM_QSTR(KU_QSTR_busio)},
    {KU_ROM_QSTR(KU_QSTR_I2C), KU_ROM_PTR(&busio_i2c_type)},
    {KU_ROM_QSTR(KU_QSTR_SPI), KU_ROM_PTR(&busio_spi_type)},
    {KU_ROM_QSTR(KU_QSTR_UART), KU_ROM_PTR(&busio_uart_type)},
};
static KU_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

const ku_obj_module_t busio_module = {{&ku_type_module}, const_cast<ku_obj_dict_t *>(&busio_module_globals)};
