// The USB device stack ("usbd", the device_next stack): a device context on
// a device controller, its string descriptors, its configurations and the
// class instances registered into them by name, and the messages it sends
// the application. Definitions are static records made by the ..._DEFINE
// macros; the calls link them into the context before usbd_init, which
// builds the descriptors and assigns interface and endpoint numbers.
//
// All calls but usbd_enable and usbd_disable are for set-up, before
// usbd_init or after usbd_shutdown; they answer -EALREADY once the context
// is initialised, -EINVAL for a bad argument, -ENOENT for an unknown class
// or configuration. Messages reach the callback on the stack's own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/usb/usb_ch9.h>

enum usbd_speed {
    USBD_SPEED_UNKNOWN = 0,
    USBD_SPEED_FS,
    USBD_SPEED_HS,
};

// What a string descriptor describes.
enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
    USBD_DUT_STRING_CONFIG,
    USBD_DUT_STRING_INTERFACE,
};

// A string descriptor: the language table (one 16-bit language identifier)
// or an ASCII string, sent to the host as UTF-16LE.
struct usbd_desc_node {
    struct usbd_desc_node *sim_next; // the context's list
    enum usbd_str_desc_utype utype;
    uint8_t str_idx; // index in the string table, given by usbd_add_descriptor
    const void *ptr;
    uint8_t bLength;
    uint8_t bDescriptorType;
};

// The most class instances one configuration holds.
#define USBD_CONFIG_MAX_CLASSES 8

struct usbd_class_node;

struct usbd_config_node {
    struct usbd_config_node *sim_next;
    struct usb_cfg_descriptor *desc;
    struct usbd_desc_node *str_desc_nd;
    struct usbd_class_node *sim_classes[USBD_CONFIG_MAX_CLASSES];
    size_t sim_class_count;
};

enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_UDC_ERROR,
    USBD_MSG_STACK_ERROR,
    USBD_MSG_CDC_ACM_LINE_CODING,
    USBD_MSG_CDC_ACM_CONTROL_LINE_STATE,
    USBD_MSG_CONFIGURATION,
    USBD_MSG_MAX_NUMBER,
};

struct usbd_msg {
    enum usbd_msg_type type;
    union {
        int status;             // configuration value, error number
        const struct device *dev; // the CDC ACM UART of a CDC ACM message
    };
};

struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *const ctx, const struct usbd_msg *const msg);

struct sim_usbd_state; // the stack's run-time state, made by usbd_init

struct usbd_context {
    const char *name;
    const struct device *dev; // the device controller
    uint16_t vid;
    uint16_t pid;
    struct usb_device_descriptor *fs_desc;
    struct usbd_desc_node *sim_descs;
    struct usbd_config_node *sim_fs_configs;
    usbd_msg_cb_t sim_msg_cb;
    bool sim_self_powered;
    bool sim_initialized;
    struct sim_usbd_state *sim;
};

// bcdDevice of the device descriptor: the device release number of the build.
#ifndef USBD_SIM_BCD_DEVICE
#define USBD_SIM_BCD_DEVICE 0x0100
#endif

#define USBD_DEVICE_DEFINE(device_name, udc_dev, d_vid, d_pid)                          \
    static struct usb_device_descriptor sim_fs_desc_##device_name = {                   \
        sizeof(struct usb_device_descriptor), USB_DESC_DEVICE, 0x0200, 0, 0, 0, 64,     \
        (d_vid), (d_pid), USBD_SIM_BCD_DEVICE, 0, 0, 0, 0};                              \
    static struct usbd_context device_name = {#device_name, (udc_dev), (d_vid), (d_pid), \
                                              &sim_fs_desc_##device_name, nullptr,       \
                                              nullptr, nullptr, false, false, nullptr}

#define USBD_DESC_LANG_DEFINE(name)                                                  \
    static const uint16_t sim_langid_##name = 0x0409;                                \
    static struct usbd_desc_node name = {nullptr, USBD_DUT_STRING_LANG, 0,           \
                                         &sim_langid_##name, 4, USB_DESC_STRING}

#define USBD_DESC_STRING_DEFINE(d_name, d_string, d_utype)                           \
    static const char sim_ascii_##d_name[] = d_string;                               \
    static_assert(sizeof(d_string) - 1 <= 126, "a string descriptor holds 126 characters"); \
    static struct usbd_desc_node d_name = {nullptr, (d_utype), 0, sim_ascii_##d_name, \
                                           (uint8_t)(2 + 2 * (sizeof(d_string) - 1)), \
                                           USB_DESC_STRING}

#define USBD_DESC_MANUFACTURER_DEFINE(d_name, d_string) \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_MANUFACTURER)
#define USBD_DESC_PRODUCT_DEFINE(d_name, d_string) \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_PRODUCT)
#define USBD_DESC_CONFIG_DEFINE(d_name, d_string) \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_CONFIG)

// A configuration: [attrib] adds USB_SCD_SELF_POWERED or
// USB_SCD_REMOTE_WAKEUP, [power] is in units of 2 mA, [desc_nd] names its
// string descriptor or is null.
#define USBD_CONFIGURATION_DEFINE(name, attrib, power, desc_nd)                          \
    static_assert((power) < 256, "bMaxPower is one byte");                                \
    static struct usb_cfg_descriptor sim_cfg_desc_##name = {                             \
        sizeof(struct usb_cfg_descriptor), USB_DESC_CONFIGURATION, 0, 0, 0, 0,           \
        (uint8_t)(USB_SCD_RESERVED | (attrib)), (uint8_t)(power)};                       \
    static struct usbd_config_node name = {nullptr, &sim_cfg_desc_##name, (desc_nd), {}, 0}

int usbd_add_descriptor(struct usbd_context *uds_ctx, struct usbd_desc_node *dn);
int usbd_add_configuration(struct usbd_context *uds_ctx, enum usbd_speed speed,
                           struct usbd_config_node *cd);
// Adds the class instance [name] ("cdc_acm_0", "msc_0", …) to configuration
// [cfg] (1 for the first); an instance belongs to one configuration at most.
int usbd_register_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed,
                        uint8_t cfg);
int usbd_unregister_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed,
                          uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *uds_ctx, enum usbd_speed speed,
                                uint8_t base_class, uint8_t subclass, uint8_t protocol);
int usbd_device_set_vid(struct usbd_context *uds_ctx, uint16_t vid);
int usbd_device_set_pid(struct usbd_context *uds_ctx, uint16_t pid);
// Sets the configuration's self-powered attribute.
int usbd_config_attrib_self(struct usbd_context *uds_ctx, enum usbd_speed speed, uint8_t cfg,
                            bool enable);
// What GET_STATUS tells the host about the device's power.
int usbd_self_powered(struct usbd_context *uds_ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *uds_ctx, usbd_msg_cb_t cb);
// Builds the descriptors, initialises the classes and the controller. A
// controller that detects VBUS then sends USBD_MSG_VBUS_READY when (or once)
// a host supplies it.
int usbd_init(struct usbd_context *uds_ctx);
// Connects to the bus (the pull-up); -EALREADY when connected.
int usbd_enable(struct usbd_context *uds_ctx);
int usbd_disable(struct usbd_context *uds_ctx);
// Disconnects and undoes usbd_init, so that set-up may start again.
int usbd_shutdown(struct usbd_context *uds_ctx);
bool usbd_can_detect_vbus(struct usbd_context *uds_ctx);
