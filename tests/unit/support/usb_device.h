// The device side of the USB tests, set up as the port does it: the device
// context on the controller, language, manufacturer and product strings,
// one bus-powered full-speed configuration of 200 mA, the classes named by
// the test, the composite code triple, and a message callback that enables
// the device when VBUS comes and disables it when VBUS goes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <zephyr/usb/usbd.h>

namespace usb_test {

USBD_DEVICE_DEFINE(test_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), 0x1915, 0x5340);
USBD_DESC_LANG_DEFINE(test_lang);
USBD_DESC_MANUFACTURER_DEFINE(test_mfr, "Nordic Semiconductor");
USBD_DESC_PRODUCT_DEFINE(test_product, "nRF5340 DK");
USBD_CONFIGURATION_DEFINE(test_fs_config, 0, 100, nullptr);

inline std::mutex messages_mutex;
inline std::vector<usbd_msg> messages;

inline void on_message(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    {
        std::lock_guard lock(messages_mutex);
        messages.push_back(*msg);
    }
    if (msg->type == USBD_MSG_VBUS_READY) {
        EXPECT_EQ(usbd_enable(ctx), 0);
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        EXPECT_EQ(usbd_disable(ctx), 0);
    }
}

inline size_t count_messages(usbd_msg_type type) {
    std::lock_guard lock(messages_mutex);
    size_t n = 0;
    for (const usbd_msg &m : messages) {
        n += m.type == type;
    }
    return n;
}

inline void bring_up(std::vector<const char *> classes) {
    ASSERT_EQ(usbd_add_descriptor(&test_usbd, &test_lang), 0);
    ASSERT_EQ(usbd_add_descriptor(&test_usbd, &test_mfr), 0);
    ASSERT_EQ(usbd_add_descriptor(&test_usbd, &test_product), 0);
    ASSERT_EQ(usbd_add_configuration(&test_usbd, USBD_SPEED_FS, &test_fs_config), 0);
    for (const char *name : classes) {
        ASSERT_EQ(usbd_register_class(&test_usbd, name, USBD_SPEED_FS, 1), 0) << name;
    }
    ASSERT_EQ(usbd_device_set_code_triple(&test_usbd, USBD_SPEED_FS, 0xEF, 0x02, 0x01), 0);
    ASSERT_EQ(usbd_self_powered(&test_usbd, false), 0);
    ASSERT_EQ(usbd_msg_register_cb(&test_usbd, on_message), 0);
    ASSERT_EQ(usbd_init(&test_usbd), 0);
    ASSERT_TRUE(usbd_can_detect_vbus(&test_usbd));
}

} // namespace usb_test
