// What the device stack (sim/usbd_core.cpp, sim/usbd_requests.cpp) and its
// classes (sim/usb_cdc_acm.cpp, sim/usb_msc.cpp) share: the class instance
// record, the table of functions a class provides, and the stack's services
// for classes.
//
// A class instance says how many interfaces and which endpoints it needs;
// usbd_init numbers its interfaces and endpoint addresses in registration
// order, and the class writes its descriptors with those numbers. Every
// class function runs on the stack's thread, one at a time; a class that
// moves data from other threads guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zephyr/usb/usbd.h>

#include "sim/usb_udc.h"

namespace sim::usbd {

// The most endpoints one instance uses.
constexpr size_t class_max_endpoints = 4;

struct endpoint_need {
    bool in;
    uint8_t type; // USB_EP_TYPE_BULK or USB_EP_TYPE_INTERRUPT
    uint16_t max_packet;
    uint8_t interval; // interrupt: frames between polls
};

struct class_api {
    // At usbd_init, after numbering; 0 or a negative error number.
    int (*init)(usbd_class_node *node);
    // Appends the instance's descriptors (interface association, interfaces,
    // functional descriptors, endpoints).
    void (*describe)(usbd_class_node *node, std::vector<uint8_t> *out);
    // The configuration was set (endpoints enabled) or left (they will be
    // disabled; buffers still queued come back with -ECONNABORTED).
    void (*enable)(usbd_class_node *node);
    void (*disable)(usbd_class_node *node);
    // A buffer of one of its endpoints completed.
    void (*transfer_done)(usbd_class_node *node, udc::buffer buf);
    // Class requests to its interface or endpoint: 0 (with the IN data stage
    // in [reply]), or negative to stall.
    int (*control_to_host)(usbd_class_node *node, const usb_setup_packet &setup,
                           std::vector<uint8_t> *reply);
    int (*control_to_device)(usbd_class_node *node, const usb_setup_packet &setup,
                             const std::vector<uint8_t> &data);
    // The host set or cleared the halt of one of its endpoints.
    void (*feature_halt)(usbd_class_node *node, uint8_t endpoint, bool halted);
    // usbd_shutdown.
    void (*shutdown)(usbd_class_node *node);
};

} // namespace sim::usbd

struct usbd_class_node {
    const char *name;
    const sim::usbd::class_api *api;
    void *data; // the class's own state
    uint8_t interface_count;
    sim::usbd::endpoint_need needs[sim::usbd::class_max_endpoints];
    size_t endpoint_count;
    // Set by the stack.
    struct usbd_context *ctx;        // registered in, or null
    struct usbd_config_node *config; // of that configuration
    uint8_t first_interface;
    uint8_t endpoints[sim::usbd::class_max_endpoints]; // assigned addresses
};

namespace sim::usbd {

// Makes [node] known by its name to usbd_register_class.
void class_add(usbd_class_node *node);
// The classes' set-up: each adds its instances (and the CDC ACM UARTs
// their devices) once. Called at the first look-up, so that the classes
// are linked in wherever the stack is.
void cdc_acm_set_up();
void msc_set_up();
// Sends [msg] to the application's message callback (stack thread).
void send_message(usbd_context *ctx, const usbd_msg &msg);

// Helpers for the descriptors classes write.
void put_interface(std::vector<uint8_t> *out, uint8_t number, uint8_t endpoints, uint8_t cls,
                   uint8_t subclass, uint8_t protocol);
void put_endpoint(std::vector<uint8_t> *out, const usbd_class_node *node, size_t which);

} // namespace sim::usbd
