// digitalinout_protocol_from_pin, the way display buses and other drivers
// turn a pin argument into a digital I/O: None where allowed, a type error
// for anything but a Pin, and a DigitalInOut on the collected heap or, for
// objects kept across runs, on the port heap.
#include "tests/unit/support/interpreter.h"

#include "ports/zephyr-cv/common-hal/microcontroller/pins.h"
#include "py/objtype.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "sim/pins.h"
#include "supervisor/port.h"

namespace {

using PinProtocol = InterpreterTest<>;

ku_obj_t pin_obj(const mcu_pin_obj_t &pin) {
    return ku_obj_from_const_ptr(&pin);
}

TEST_F(PinProtocol, NoneOnlyWhereAllowed) {
    bool owns = true;
    EXPECT_EQ(digitalinout_protocol_from_pin(ku_const_none, KU_QSTR_reset, true, false, &owns), nullptr);
    EXPECT_FALSE(owns);
    EXPECT_EQ(raised_text([] {
                  bool owns_pin;
                  digitalinout_protocol_from_pin(ku_const_none, KU_QSTR_reset, false, false, &owns_pin);
              }),
              "TypeError: 'NoneType' object does not support 'DigitalInOut'");
    EXPECT_EQ(raised_text([] {
                  bool owns_pin;
                  digitalinout_protocol_from_pin(ku_obj_new_small_int(5), KU_QSTR_reset, true, false, &owns_pin);
              }),
              "TypeError: 'int' object does not support 'DigitalInOut'");
}

TEST_F(PinProtocol, APinBecomesAnInputOnTheChosenHeap) {
    struct {
        bool use_port_allocation;
        bool on_gc_heap;
    } cases[] = {{false, true}, {true, false}};
    for (const auto &c : cases) {
        bool owns = false;
        digitalio_digitalinout_obj_t *io =
            digitalinout_protocol_from_pin(pin_obj(pin_P1_06), KU_QSTR_reset, false, c.use_port_allocation, &owns);
        ASSERT_NE(io, nullptr);
        EXPECT_TRUE(owns);
        EXPECT_EQ(io->base.type, &digitalio_digitalinout_type);
        EXPECT_EQ(gc_ptr_on_heap(io), c.on_gc_heap);
        EXPECT_EQ(io->pin, &pin_P1_06);
        EXPECT_EQ(common_hal_digitalio_digitalinout_get_direction(io), DIRECTION_INPUT);
        // It drives the pin like any DigitalInOut.
        ASSERT_EQ(common_hal_digitalio_digitalinout_switch_to_output(io, true, DRIVE_MODE_PUSH_PULL), DIGITALINOUT_OK);
        EXPECT_EQ(sim::pin_level(38), 1);
        common_hal_digitalio_digitalinout_deinit(io);
        if (c.use_port_allocation) {
            port_free(io);
        }
    }
}

} // namespace
