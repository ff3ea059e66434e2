// The order of a boot: the built-in host supplies VBUS before the firmware
// brings its USB device up, so the device stack starts with VBUS already
// present. Its message callback must still be able to enable the device,
// and the host must find it. The data port alone stands for the console
// being disabled: the host names the one function by the device's instance.
#include <gtest/gtest.h>

#include "sim/usb.h"
#include "sim/usb_host_builtin.h"
#include "tests/unit/support/usb_device.h"

namespace {

using sim::usb_host::serial_port;

TEST(BuiltinHostBootOrder, VbusBeforeTheStackAndTheDataPortAlone) {
    sim::usb_host::start();
    EXPECT_TRUE(sim::usb::vbus());
    EXPECT_FALSE(sim::usb_host::wait_configured(std::chrono::milliseconds(20), nullptr, nullptr));
    usb_test::bring_up({"cdc_acm_1"}); // its callback checks that usbd_enable succeeds
    ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(10), nullptr, nullptr));
    EXPECT_EQ(usb_test::count_messages(USBD_MSG_VBUS_READY), 1u);
    EXPECT_TRUE(sim::usb_host::serial_open(serial_port::data));
    EXPECT_FALSE(sim::usb_host::serial_open(serial_port::console));
    sim::usb_host::storage_interface s;
    ASSERT_TRUE(sim::usb_host::wait_configured(std::chrono::seconds(1), &s, nullptr));
    EXPECT_FALSE(s.present);
}

} // namespace
