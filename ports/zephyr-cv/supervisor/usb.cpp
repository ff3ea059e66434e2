// The USB composite device on the RTOS's device stack: one full-speed,
// bus-powered configuration with the console's CDC ACM function, the data
// port's when usb_cdc enabled it in boot.py, and the mass-storage drive
// "CORVY". Brought up once, after boot.py; a failing step ends the
// bring-up there and the firmware runs on without (part of) USB. The
// stack's messages connect the device when a host supplies VBUS and
// disconnect it when VBUS goes.
#include "supervisor/usb.h"

#include <zephyr/logging/log.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/usbd.h>

#include <cerrno>

#include "ports/zephyr-cv/supervisor/usb_disk.h"
#include "shared-module/usb_cdc/__init__.h"

LOG_MODULE_REGISTER(cvusb);

// Build settings (CMakeLists.txt): the vendor and product identifiers; the
// device release number is the device stack's setting.
#ifndef CORVANE_USB_VID
#define CORVANE_USB_VID 0x1915
#endif
#ifndef CORVANE_USB_PID
#define CORVANE_USB_PID 0x5340
#endif

// Composite device with interface associations.
static constexpr uint8_t CODE_CLASS_MISC = 0xEF;
static constexpr uint8_t CODE_SUBCLASS_COMMON = 0x02;
static constexpr uint8_t CODE_PROTOCOL_IAD = 0x01;
// bMaxPower in units of 2 mA: 200 mA.
static constexpr uint8_t MAX_POWER_UNITS = 100;

USBD_DEVICE_DEFINE(main_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), CORVANE_USB_VID, CORVANE_USB_PID);
USBD_DESC_LANG_DEFINE(main_lang);
USBD_DESC_MANUFACTURER_DEFINE(main_mfr, "Nordic Semiconductor");
USBD_DESC_PRODUCT_DEFINE(main_product, "nRF5340 DK");
USBD_CONFIGURATION_DEFINE(main_fs_config, 0, MAX_POWER_UNITS, nullptr);

// On the stack's thread. Never shuts the stack down from here.
static void usb_msg_cb(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    if (msg->type == USBD_MSG_VBUS_READY) {
        int err = usbd_enable(ctx);
        // Already connected is what this message asks for.
        if (err != 0 && err != -EALREADY) {
            LOG_ERR("Failed to enable device support");
        }
    } else if (msg->type == USBD_MSG_VBUS_REMOVED) {
        if (usbd_disable(ctx) != 0) {
            LOG_ERR("Failed to disable device support");
        }
        usb_disk_end_host_writes();
    } else if (msg->type == USBD_MSG_RESET) {
        usb_disk_end_host_writes();
    }
}

// The string descriptors; false after logging the first failure.
static bool add_strings() {
    printk("Adding language descriptor\n");
    int err = usbd_add_descriptor(&main_usbd, &main_lang);
    if (err != 0) {
        LOG_ERR("Failed to initialize language descriptor (%d)", err);
        return false;
    }
    err = usbd_add_descriptor(&main_usbd, &main_mfr);
    if (err != 0) {
        LOG_ERR("Failed to initialize manufacturer descriptor (%d)", err);
        return false;
    }
    err = usbd_add_descriptor(&main_usbd, &main_product);
    if (err != 0) {
        LOG_ERR("Failed to initialize product descriptor (%d)", err);
        return false;
    }
    return true;
}

// The configuration and its functions in interface order; false after the
// first failure.
static bool add_configuration() {
    printk("Adding Full-Speed configuration\n");
    if (usbd_add_configuration(&main_usbd, USBD_SPEED_FS, &main_fs_config) != 0) {
        LOG_ERR("Failed to add Full-Speed configuration");
        return false;
    }
    const struct {
        bool enabled;
        const char *name;
    } serial_classes[] = {
        {usb_cdc_console_enabled(), "cdc_acm_0"},
        {usb_cdc_data_enabled(), "cdc_acm_1"},
    };
    for (const auto &c : serial_classes) {
        if (!c.enabled) {
            continue;
        }
        printk("Registering Full-Speed cdc_acm class\n");
        if (usbd_register_class(&main_usbd, c.name, USBD_SPEED_FS, 1) != 0) {
            printk("Failed to add register classes\n");
            return false;
        }
    }
    int err = usbd_register_class(&main_usbd, "msc_0", USBD_SPEED_FS, 1);
    if (err != 0) {
        printk("Failed to add register MSC class %d\n", err);
        return false;
    }
    return true;
}

// Device class, power and messages; false after the first failure.
static bool set_device_attributes() {
    int err = usbd_device_set_code_triple(&main_usbd, USBD_SPEED_FS, CODE_CLASS_MISC, CODE_SUBCLASS_COMMON,
                                          CODE_PROTOCOL_IAD);
    if (err != 0) {
        LOG_ERR("Failed to set code triple (%d)", err);
        return false;
    }
    printk("Setting self powered\n");
    err = usbd_self_powered(&main_usbd, false);
    if (err != 0) {
        LOG_ERR("Failed to clear self powered (%d)", err);
        return false;
    }
    printk("Registering callback\n");
    if (usbd_msg_register_cb(&main_usbd, usb_msg_cb) != 0) {
        LOG_ERR("Failed to register message callback");
        return false;
    }
    return true;
}

void usb_init() {
    printk("Initializing USB\n");
    if (!add_strings()) {
        return;
    }
    usb_cdc_construct_serials();
    int err = usb_disk_register();
    if (err != 0) {
        printk("Failed to register disk access %d\n", err);
        return;
    }
    if (!add_configuration() || !set_device_attributes()) {
        return;
    }
    printk("usbd_init\n");
    if (usbd_init(&main_usbd) != 0) {
        LOG_ERR("Failed to initialize device support");
        return;
    }
    printk("USB initialized\n");
    // Without VBUS detection no message will come: connect now.
    if (!usbd_can_detect_vbus(&main_usbd)) {
        if (usbd_enable(&main_usbd) != 0) {
            LOG_ERR("Failed to enable device support");
            return;
        }
        printk("usbd enabled\n");
    }
}

void usb_set_defaults() {
    usb_cdc_set_defaults();
}

// Nothing to set up with the interpreter on this build.
void usb_setup_with_vm() {
}

bool usb_connected() {
    return false;
}

void usb_disconnect() {
}
