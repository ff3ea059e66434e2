// The device stack's run-time state, shared by its core (sim/usbd_core.cpp:
// set-up, the thread, configurations) and its standard requests
// (sim/usbd_requests.cpp). The state lives from the first usbd_init on; its
// thread takes the controller's events from `queue` and handles them one
// at a time, so everything but the queue belongs to that thread once the
// context is initialised.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <zephyr/usb/usbd.h>

#include "sim/usb_udc.h"
#include "sim/usbd_class.h"

struct sim_usbd_state {
    usbd_context *ctx = nullptr;

    std::mutex mutex; // guards queue and busy
    std::condition_variable cv;
    std::deque<sim::udc::event> queue;
    bool busy = false; // the thread is handling an event
    // usbd_init has finished: events (a VBUS already present among them)
    // reach the classes and the message callback only then, as the
    // context's lock holds them back on the RTOS.
    bool initialized = false;

    std::vector<uint8_t> device_desc;
    std::vector<std::vector<uint8_t>> config_descs; // by configuration value - 1
    std::vector<usbd_config_node *> configs;        // the same order
    std::vector<usbd_desc_node *> strings;          // by string index
    uint8_t configuration = 0;                      // 0: not configured
    bool remote_wakeup = false;
};

namespace sim::usbd {

// Handles one control request and answers it (stack thread).
void handle_setup(sim_usbd_state &st, const udc::event &ev);
// Leaves the current configuration and enters [value] (0: none); false
// when there is no such configuration.
bool set_configuration(sim_usbd_state &st, uint8_t value);
// The class instance of the current configuration that owns [interface]
// or [endpoint]; null when none does.
usbd_class_node *class_of_interface(sim_usbd_state &st, uint8_t interface);
usbd_class_node *class_of_endpoint(sim_usbd_state &st, uint8_t endpoint);

} // namespace sim::usbd
