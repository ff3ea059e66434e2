// The nRF5340's pin objects and the table of microcontroller.pin (port 0,
// then port 1, by raw name).
#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"

#include <zephyr/device.h>
#include <zephyr/devicetree.h>

#include "py/map.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/__init__.h"

// Defines one constant object for each GPIO pin and a table that maps the pins' names to those
// objects. PIN fills the fields of mcu_pin_obj_t by position: the type in base, then the port
// device, then the number within the port, so reordering that struct means changing this macro
// too. DEVICE_DT_GET takes the device's address at build time from the devicetree node with the
// given label, so a label without an enabled node breaks the build instead of failing at run time.
// DigitalInOut passes the port and number on to the GPIO driver.
#define PIN(port_label, n) {{&mcu_pin_type}, DEVICE_DT_GET(DT_NODELABEL(port_label)), (n)}

// The name and the arguments have to agree, as nothing checks them against each other: pin_P0_13
// is PIN(gpio0, 13), the object whose port is gpio0 and whose number is 13. A wrong number would
// still compile and would drive another pin.
const mcu_pin_obj_t pin_P0_00 = PIN(gpio0, 0);
const mcu_pin_obj_t pin_P0_01 = PIN(gpio0, 1);
const mcu_pin_obj_t pin_P0_02 = PIN(gpio0, 2);
const mcu_pin_obj_t pin_P0_03 = PIN(gpio0, 3);
const mcu_pin_obj_t pin_P0_04 = PIN(gpio0, 4);
const mcu_pin_obj_t pin_P0_05 = PIN(gpio0, 5);
const mcu_pin_obj_t pin_P0_06 = PIN(gpio0, 6);
const mcu_pin_obj_t pin_P0_07 = PIN(gpio0, 7);
const mcu_pin_obj_t pin_P0_08 = PIN(gpio0, 8);
const mcu_pin_obj_t pin_P0_09 = PIN(gpio0, 9);
const mcu_pin_obj_t pin_P0_10 = PIN(gpio0, 10);
const mcu_pin_obj_t pin_P0_11 = PIN(gpio0, 11);
const mcu_pin_obj_t pin_P0_12 = PIN(gpio0, 12);
const mcu_pin_obj_t pin_P0_13 = PIN(gpio0, 13);
const mcu_pin_obj_t pin_P0_14 = PIN(gpio0, 14);
const mcu_pin_obj_t pin_P0_15 = PIN(gpio0, 15);
const mcu_pin_obj_t pin_P0_16 = PIN(gpio0, 16);
const mcu_pin_obj_t pin_P0_17 = PIN(gpio0, 17);
const mcu_pin_obj_t pin_P0_18 = PIN(gpio0, 18);
const mcu_pin_obj_t pin_P0_19 = PIN(gpio0, 19);
const mcu_pin_obj_t pin_P0_20 = PIN(gpio0, 20);
const mcu_pin_obj_t pin_P0_21 = PIN(gpio0, 21);
const mcu_pin_obj_t pin_P0_22 = PIN(gpio0, 22);
const mcu_pin_obj_t pin_P0_23 = PIN(gpio0, 23);
const mcu_pin_obj_t pin_P0_24 = PIN(gpio0, 24);
const mcu_pin_obj_t pin_P0_25 = PIN(gpio0, 25);
const mcu_pin_obj_t pin_P0_26 = PIN(gpio0, 26);
const mcu_pin_obj_t pin_P0_27 = PIN(gpio0, 27);
const mcu_pin_obj_t pin_P0_28 = PIN(gpio0, 28);
const mcu_pin_obj_t pin_P0_29 = PIN(gpio0, 29);
const mcu_pin_obj_t pin_P0_30 = PIN(gpio0, 30);
const mcu_pin_obj_t pin_P0_31 = PIN(gpio0, 31);
// Numbers start again at 0 on the second port, so pin_P1_03 holds 3 and not 32 + 3 = 35.
// DigitalInOut turns the number into a bit of one port's mask, where 35 would lie beyond the 32
// bits.
const mcu_pin_obj_t pin_P1_00 = PIN(gpio1, 0);
const mcu_pin_obj_t pin_P1_01 = PIN(gpio1, 1);
const mcu_pin_obj_t pin_P1_02 = PIN(gpio1, 2);
const mcu_pin_obj_t pin_P1_03 = PIN(gpio1, 3);
const mcu_pin_obj_t pin_P1_04 = PIN(gpio1, 4);
const mcu_pin_obj_t pin_P1_05 = PIN(gpio1, 5);
const mcu_pin_obj_t pin_P1_06 = PIN(gpio1, 6);
const mcu_pin_obj_t pin_P1_07 = PIN(gpio1, 7);
const mcu_pin_obj_t pin_P1_08 = PIN(gpio1, 8);
const mcu_pin_obj_t pin_P1_09 = PIN(gpio1, 9);
const mcu_pin_obj_t pin_P1_10 = PIN(gpio1, 10);
const mcu_pin_obj_t pin_P1_11 = PIN(gpio1, 11);
const mcu_pin_obj_t pin_P1_12 = PIN(gpio1, 12);
const mcu_pin_obj_t pin_P1_13 = PIN(gpio1, 13);
const mcu_pin_obj_t pin_P1_14 = PIN(gpio1, 14);
const mcu_pin_obj_t pin_P1_15 = PIN(gpio1, 15);

// The table has 32 + 16 = 48 entries, one for each object above, and refers to the objects by
// address, so an entry stands for the same object that other code reaches through pins.h. A new
// pin needs its declaration there, its definition above and its entry here; without the entry the
// code still compiles, but this table doesn't have the name.
static const ku_rom_map_elem_t mcu_pin_globals_table[] = {
    {KU_ROM_QSTR(KU_QSTR_P0_00), KU_ROM_PTR(&pin_P0_00)},
    {KU_ROM_QSTR(KU_QSTR_P0_01), KU_ROM_PTR(&pin_P0_01)},
    {KU_ROM_QSTR(KU_QSTR_P0_02), KU_ROM_PTR(&pin_P0_02)},
    {KU_ROM_QSTR(KU_QSTR_P0_03), KU_ROM_PTR(&pin_P0_03)},
    {KU_ROM_QSTR(KU_QSTR_P0_04), KU_ROM_PTR(&pin_P0_04)},
    {KU_ROM_QSTR(KU_QSTR_P0_05), KU_ROM_PTR(&pin_P0_05)},
    {KU_ROM_QSTR(KU_QSTR_P0_06), KU_ROM_PTR(&pin_P0_06)},
    {KU_ROM_QSTR(KU_QSTR_P0_07), KU_ROM_PTR(&pin_P0_07)},
    {KU_ROM_QSTR(KU_QSTR_P0_08), KU_ROM_PTR(&pin_P0_08)},
    {KU_ROM_QSTR(KU_QSTR_P0_09), KU_ROM_PTR(&pin_P0_09)},
    {KU_ROM_QSTR(KU_QSTR_P0_10), KU_ROM_PTR(&pin_P0_10)},
    {KU_ROM_QSTR(KU_QSTR_P0_11), KU_ROM_PTR(&pin_P0_11)},
    {KU_ROM_QSTR(KU_QSTR_P0_12), KU_ROM_PTR(&pin_P0_12)},
    {KU_ROM_QSTR(KU_QSTR_P0_13), KU_ROM_PTR(&pin_P0_13)},
    {KU_ROM_QSTR(KU_QSTR_P0_14), KU_ROM_PTR(&pin_P0_14)},
    {KU_ROM_QSTR(KU_QSTR_P0_15), KU_ROM_PTR(&pin_P0_15)},
    {KU_ROM_QSTR(KU_QSTR_P0_16), KU_ROM_PTR(&pin_P0_16)},
    {KU_ROM_QSTR(KU_QSTR_P0_17), KU_ROM_PTR(&pin_P0_17)},
    {KU_ROM_QSTR(KU_QSTR_P0_18), KU_ROM_PTR(&pin_P0_18)},
    {KU_ROM_QSTR(KU_QSTR_P0_19), KU_ROM_PTR(&pin_P0_19)},
    {KU_ROM_QSTR(KU_QSTR_P0_20), KU_ROM_PTR(&pin_P0_20)},
    {KU_ROM_QSTR(KU_QSTR_P0_21), KU_ROM_PTR(&pin_P0_21)},
    {KU_ROM_QSTR(KU_QSTR_P0_22), KU_ROM_PTR(&pin_P0_22)},
    {KU_ROM_QSTR(KU_QSTR_P0_23), KU_ROM_PTR(&pin_P0_23)},
    {KU_ROM_QSTR(KU_QSTR_P0_24), KU_ROM_PTR(&pin_P0_24)},
    {KU_ROM_QSTR(KU_QSTR_P0_25), KU_ROM_PTR(&pin_P0_25)},
    {KU_ROM_QSTR(KU_QSTR_P0_26), KU_ROM_PTR(&pin_P0_26)},
    {KU_ROM_QSTR(KU_QSTR_P0_27), KU_ROM_PTR(&pin_P0_27)},
    {KU_ROM_QSTR(KU_QSTR_P0_28), KU_ROM_PTR(&pin_P0_28)},
    {KU_ROM_QSTR(KU_QSTR_P0_29), KU_ROM_PTR(&pin_P0_29)},
    {KU_ROM_QSTR(KU_QSTR_P0_30), KU_ROM_PTR(&pin_P0_30)},
    {KU_ROM_QSTR(KU_QSTR_P0_31), KU_ROM_PTR(&pin_P0_31)},
    {KU_ROM_QSTR(KU_QSTR_P1_00), KU_ROM_PTR(&pin_P1_00)},
    {KU_ROM_QSTR(KU_QSTR_P1_01), KU_ROM_PTR(&pin_P1_01)},
    {KU_ROM_QSTR(KU_QSTR_P1_02), KU_ROM_PTR(&pin_P1_02)},
    {KU_ROM_QSTR(KU_QSTR_P1_03), KU_ROM_PTR(&pin_P1_03)},
    {KU_ROM_QSTR(KU_QSTR_P1_04), KU_ROM_PTR(&pin_P1_04)},
    {KU_ROM_QSTR(KU_QSTR_P1_05), KU_ROM_PTR(&pin_P1_05)},
    {KU_ROM_QSTR(KU_QSTR_P1_06), KU_ROM_PTR(&pin_P1_06)},
    {KU_ROM_QSTR(KU_QSTR_P1_07), KU_ROM_PTR(&pin_P1_07)},
    {KU_ROM_QSTR(KU_QSTR_P1_08), KU_ROM_PTR(&pin_P1_08)},
    {KU_ROM_QSTR(KU_QSTR_P1_09), KU_ROM_PTR(&pin_P1_09)},
    {KU_ROM_QSTR(KU_QSTR_P1_10), KU_ROM_PTR(&pin_P1_10)},
    {KU_ROM_QSTR(KU_QSTR_P1_11), KU_ROM_PTR(&pin_P1_11)},
    {KU_ROM_QSTR(KU_QSTR_P1_12), KU_ROM_PTR(&pin_P1_12)},
    {KU_ROM_QSTR(KU_QSTR_P1_13), KU_ROM_PTR(&pin_P1_13)},
    {KU_ROM_QSTR(KU_QSTR_P1_14), KU_ROM_PTR(&pin_P1_14)},
    {KU_ROM_QSTR(KU_QSTR_P1_15), KU_ROM_PTR(&pin_P1_15)},
};
// Builds the dictionary mcu_pin_globals over the table, which is static and so can't be named from
// other files; the macro has to follow the table's definition.
KU_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
