// The device stack's core: set-up calls that link descriptors,
// configurations and class instances into the context, usbd_init (which
// numbers interfaces and endpoints and builds every descriptor), the
// stack's thread that handles the controller's events, and configuration
// changes. Standard requests are in sim/usbd_requests.cpp.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <zephyr/logging/log.h>
#include <zephyr/usb/usbd.h>

#include "sim/usbd_internal.h"

// Turns an application's descriptors, configurations and class instances into a running USB
// device. Set-up calls link nodes into the context while it is not initialised; usbd_init then
// numbers and builds the descriptors, attaches to the controller and lets the stack's thread run.
// From there the controller's events pass through sink into a queue guarded by the state's mutex,
// and run takes them out one at a time for handle, which changes the configuration, answers setup
// requests or passes a finished buffer to its class. usbd_disable and usbd_shutdown put a reset of
// their own into the same queue, so it takes its turn behind earlier events.
LOG_MODULE_REGISTER(usbd_core, LOG_LEVEL_WRN);

namespace {

// Built on first use and never freed, so instances can be added whatever the order of static
// initialisation, and the table stays valid while the detached stack thread still runs at exit.
std::vector<usbd_class_node *> &table_storage() {
    static auto *t = new std::vector<usbd_class_node *>;
    return *t;
}

// The static initialiser runs the set-up functions once, at the first look-up, even with several
// threads. They add instances through class_add, which must use table_storage: coming back in here
// would re-enter the initialiser that is still running.
std::vector<usbd_class_node *> &class_table() {
    static const bool made = [] {
        sim::usbd::cdc_acm_set_up();
        sim::usbd::msc_set_up();
        return true;
    }();
    (void)made;
    return table_storage();
}

usbd_class_node *find_class(const char *name) {
    for (usbd_class_node *n : class_table()) {
        if (strcmp(n->name, name) == 0) {
            return n;
        }
    }
    return nullptr;
}

// Configurations have no stored number to search by: the number is the position in the list,
// counted from 1 just as build counts it. So cfg 2 is the second one added, and 0 finds nothing.
usbd_config_node *find_config(usbd_context *ctx, uint8_t cfg) {
    uint8_t value = 1;
    for (usbd_config_node *c = ctx->sim_fs_configs; c != nullptr; c = c->sim_next, value++) {
        if (value == cfg) {
            return c;
        }
    }
    return nullptr;
}

// False covers two cases, which the callers tell apart: a null context becomes -EINVAL, an
// initialised one -EALREADY. The lists and descriptors must stay as they are once usbd_init has
// built from them.
bool set_up_allowed(usbd_context *ctx) {
    return ctx != nullptr && !ctx->sim_initialized;
}

// Runs on whichever thread reports the event, so it does no more than queue it. All waiters are
// woken because the stack's thread and usbd_shutdown wait on the same condition variable for
// different things.
void sink(void *context, sim::udc::event ev) {
    auto *st = static_cast<sim_usbd_state *>(context);
    std::lock_guard lock(st->mutex);
    st->queue.push_back(std::move(ev));
    st->cv.notify_all();
}

// A buffer whose endpoint belongs to no class is dropped here. Buffers returned by ep_disable also
// come this way, as later events, so a class can see transfer_done after its disable has run.
void handle_transfer(sim_usbd_state &st, sim::udc::event &ev) {
    usbd_class_node *node = sim::usbd::class_of_endpoint(st, ev.buf.endpoint);
    if (node != nullptr && node->api->transfer_done != nullptr) {
        node->api->transfer_done(node, std::move(ev.buf));
    }
}

void handle(sim_usbd_state &st, sim::udc::event &ev) {
    usbd_msg msg{};
    switch (ev.kind) {
    case sim::udc::event_kind::vbus_ready:
        msg.type = USBD_MSG_VBUS_READY;
        sim::usbd::send_message(st.ctx, msg);
        break;
    case sim::udc::event_kind::vbus_removed:
        // The classes are stopped before the application hears of the lost VBUS. set_configuration
        // sends its own message, so the application gets USBD_MSG_CONFIGURATION with status 0
        // first, then USBD_MSG_VBUS_REMOVED; a reset gives the same pair with USBD_MSG_RESET.
        sim::usbd::set_configuration(st, 0);
        msg.type = USBD_MSG_VBUS_REMOVED;
        sim::usbd::send_message(st.ctx, msg);
        break;
    case sim::udc::event_kind::reset:
        sim::usbd::set_configuration(st, 0);
        st.remote_wakeup = false;
        msg.type = USBD_MSG_RESET;
        sim::usbd::send_message(st.ctx, msg);
        break;
    case sim::udc::event_kind::setup:
        sim::usbd::handle_setup(st, ev);
        break;
    case sim::udc::event_kind::transfer:
        handle_transfer(st, ev);
        break;
    }
}

// Body of the stack's thread, which never returns. The event is handled without the mutex held, so
// the controller, or a class called from here, can queue more events meanwhile.
void run(sim_usbd_state *st) {
    pthread_setname_np(pthread_self(), "sim-usbd");
    for (;;) {
        sim::udc::event ev;
        {
            std::unique_lock lock(st->mutex);
            // Events may arrive as soon as the controller is attached, such as VBUS already
            // present. Until usbd_init sets initialized they stay in the queue.
            st->cv.wait(lock, [&] { return st->initialized && !st->queue.empty(); });
            ev = std::move(st->queue.front());
            st->queue.pop_front();
            // Set under the same lock that removes the event. Otherwise usbd_shutdown could find
            // the queue empty and the thread idle while this event is still to be handled.
            st->busy = true;
        }
        handle(*st, ev);
        std::lock_guard lock(st->mutex);
        st->busy = false;
        st->cv.notify_all();
    }
}

// The string table: the language first, then the strings in the order they
// were added.
void number_strings(usbd_context *ctx, sim_usbd_state &st) {
    st.strings.clear();
    std::vector<usbd_desc_node *> added;
    for (usbd_desc_node *d = ctx->sim_descs; d != nullptr; d = d->sim_next) {
        added.insert(added.begin(), d); // the list is newest first
    }
    for (usbd_desc_node *d : added) {
        if (d->utype == USBD_DUT_STRING_LANG) {
            // The language table must have index 0, where a host asks for the supported languages.
            // With manufacturer, language and product added in that order, the table becomes
            // language 0, manufacturer 1, product 2.
            st.strings.insert(st.strings.begin(), d);
        } else {
            st.strings.push_back(d);
        }
    }
    for (size_t i = 0; i < st.strings.size(); i++) {
        st.strings[i]->str_idx = (uint8_t)i;
    }
}

// Gives the first string of this type, or 0, which in a USB descriptor means that there is no
// string. Index 0 is skipped in the search for that reason.
uint8_t string_index(const sim_usbd_state &st, usbd_str_desc_utype type) {
    for (usbd_desc_node *d : st.strings) {
        if (d->utype == type && d->str_idx != 0) {
            return d->str_idx;
        }
    }
    return 0;
}

// Numbers interfaces and endpoints, lets the classes initialise and write
// their descriptors, and builds the device and configuration descriptors.
int build(usbd_context *ctx, sim_usbd_state &st) {
    // Must come first: the device descriptor and each iConfiguration below take their string
    // indices from the numbers given here.
    number_strings(ctx, st);
    // Works on a copy, so the string indices, IDs and configuration count filled in below do not
    // change the application's own descriptor.
    usb_device_descriptor dev = *ctx->fs_desc;
    dev.iManufacturer = string_index(st, USBD_DUT_STRING_MANUFACTURER);
    dev.iProduct = string_index(st, USBD_DUT_STRING_PRODUCT);
    dev.iSerialNumber = string_index(st, USBD_DUT_STRING_SERIAL_NUMBER);
    dev.idVendor = ctx->vid;
    dev.idProduct = ctx->pid;
    st.configs.clear();
    st.config_descs.clear();
    uint8_t value = 1;
    for (usbd_config_node *c = ctx->sim_fs_configs; c != nullptr; c = c->sim_next, value++) {
        st.configs.push_back(c);
        // Numbering starts again for each configuration, as only one is active at a time. IN and
        // OUT endpoints count separately: a class needing one bulk IN and one bulk OUT as the
        // first instance gets 0x81 and 0x01.
        uint8_t interface = 0;
        uint8_t next_in = 1;
        uint8_t next_out = 1;
        std::vector<uint8_t> body;
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *node = c->sim_classes[i];
            // With an instance of two interfaces followed by one of a single interface, the first
            // starts at 0 and the second at 2, and bNumInterfaces ends as 3.
            node->first_interface = interface;
            interface = (uint8_t)(interface + node->interface_count);
            for (size_t e = 0; e < node->endpoint_count; e++) {
                uint8_t &next = node->needs[e].in ? next_in : next_out;
                // Each direction has numbers 1 to 7, so the eighth endpoint needed in one
                // direction fails the whole build, even if the other direction has numbers left.
                if (next > sim::udc::max_endpoint_number) {
                    LOG_ERR("Out of endpoints for %s", node->name);
                    return -ENOMEM;
                }
                node->endpoints[e] = (uint8_t)(next++ | (node->needs[e].in ? USB_EP_DIR_IN : 0));
            }
            // Comes after the numbering and before describe, so init can already use the
            // instance's interface and endpoint numbers, and describe can rely on what init
            // prepared.
            if (node->api->init != nullptr) {
                int err = node->api->init(node);
                if (err != 0) {
                    LOG_ERR("Failed to initialize class %s (%d)", node->name, err);
                    return err;
                }
            }
            node->api->describe(node, &body);
        }
        usb_cfg_descriptor cfg = *c->desc;
        cfg.bConfigurationValue = value;
        cfg.bNumInterfaces = interface;
        // The total covers the configuration descriptor itself and everything the classes
        // appended: 9 bytes plus a body of 23 gives 32. It can be set only now that the body is
        // complete.
        cfg.wTotalLength = (uint16_t)(sizeof cfg + body.size());
        cfg.iConfiguration = c->str_desc_nd != nullptr ? c->str_desc_nd->str_idx : 0;
        // Unlike the other computed fields, the number is also written back to the application's
        // descriptor.
        c->desc->bConfigurationValue = value;
        std::vector<uint8_t> whole(sizeof cfg);
        memcpy(whole.data(), &cfg, sizeof cfg);
        whole.insert(whole.end(), body.begin(), body.end());
        st.config_descs.push_back(std::move(whole));
    }
    dev.bNumConfigurations = (uint8_t)st.configs.size();
    st.device_desc.resize(sizeof dev);
    memcpy(st.device_desc.data(), &dev, sizeof dev);
    return 0;
}

} // namespace

namespace sim::usbd {

void class_add(usbd_class_node *node) {
    table_storage().push_back(node);
}

void send_message(usbd_context *ctx, const usbd_msg &msg) {
    if (ctx->sim_msg_cb != nullptr) {
        ctx->sim_msg_cb(ctx, &msg);
    }
}

// Interface numbers repeat between configurations, so only the active one is searched, and nothing
// matches while the device is unconfigured. An instance with first interface 0 and two interfaces
// answers for 0 and 1, not 2.
usbd_class_node *class_of_interface(sim_usbd_state &st, uint8_t interface) {
    if (st.configuration == 0) {
        return nullptr;
    }
    usbd_config_node *c = st.configs[st.configuration - 1];
    for (size_t i = 0; i < c->sim_class_count; i++) {
        usbd_class_node *n = c->sim_classes[i];
        if (interface >= n->first_interface && interface < n->first_interface + n->interface_count) {
            return n;
        }
    }
    return nullptr;
}

usbd_class_node *class_of_endpoint(sim_usbd_state &st, uint8_t endpoint) {
    for (usbd_config_node *c : st.configs) {
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *n = c->sim_classes[i];
            for (size_t e = 0; e < n->endpoint_count; e++) {
                if (n->endpoints[e] == endpoint) {
                    return n;
                }
            }
        }
    }
    return nullptr;
}

// Leaves the current configuration, if there is one, then enters the new one; 0 only leaves. A
// value above the number of configurations returns false before anything is touched. Choosing the
// active value again stops and restarts its classes. The message is sent even when the device was
// unconfigured before and after.
bool set_configuration(sim_usbd_state &st, uint8_t value) {
    if (value > st.configs.size()) {
        return false;
    }
    if (st.configuration != 0) {
        usbd_config_node *c = st.configs[st.configuration - 1];
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *n = c->sim_classes[i];
            // The class is told before its endpoints go, so that it can stop queueing; the buffers
            // it still has queued are returned when the endpoints are disabled.
            if (n->api->disable != nullptr) {
                n->api->disable(n);
            }
            for (size_t e = 0; e < n->endpoint_count; e++) {
                (void)udc::ep_disable(n->endpoints[e]);
            }
        }
        st.configuration = 0;
    }
    if (value != 0) {
        usbd_config_node *c = st.configs[value - 1];
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *n = c->sim_classes[i];
            for (size_t e = 0; e < n->endpoint_count; e++) {
                const endpoint_need &need = n->needs[e];
                int err = udc::ep_enable(n->endpoints[e], need.type, need.max_packet);
                if (err != 0) {
                    LOG_ERR("Failed to enable endpoint 0x%02x (%d)", n->endpoints[e], err);
                }
            }
        }
        // Set after the endpoints of all the classes are enabled and before the first class is
        // told. A class can thus queue buffers from its enable function, and look-ups by interface
        // already find it.
        st.configuration = value;
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *n = c->sim_classes[i];
            if (n->api->enable != nullptr) {
                n->api->enable(n);
            }
        }
    }
    usbd_msg msg{};
    msg.type = USBD_MSG_CONFIGURATION;
    msg.status = value;
    send_message(st.ctx, msg);
    return true;
}

// The fixed zeros are the alternate setting and the string index. The bytes are copied straight
// from the struct, which relies on Zephyr's descriptor structs being packed in wire layout.
void put_interface(std::vector<uint8_t> *out, uint8_t number, uint8_t endpoints, uint8_t cls,
                   uint8_t subclass, uint8_t protocol) {
    usb_if_descriptor d = {sizeof d, USB_DESC_INTERFACE, number, 0, endpoints, cls, subclass,
                           protocol, 0};
    auto *p = reinterpret_cast<const uint8_t *>(&d);
    out->insert(out->end(), p, p + sizeof d);
}

// Uses the address assigned by build, so it is valid only from the class's describe function
// onwards. Bulk endpoints get interval 0, whatever the need record says.
void put_endpoint(std::vector<uint8_t> *out, const usbd_class_node *node, size_t which) {
    const endpoint_need &need = node->needs[which];
    usb_ep_descriptor d = {sizeof d, USB_DESC_ENDPOINT, node->endpoints[which], need.type,
                           need.max_packet, need.type == USB_EP_TYPE_INTERRUPT ? need.interval
                                                                               : (uint8_t)0};
    auto *p = reinterpret_cast<const uint8_t *>(&d);
    out->insert(out->end(), p, p + sizeof d);
}

} // namespace sim::usbd

// The node itself is linked into the context, not copied, so it must live as long as the context
// uses it. Strings for configurations and interfaces may occur many times; the other types are
// accepted once.
int usbd_add_descriptor(struct usbd_context *uds_ctx, struct usbd_desc_node *dn) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    if (dn == nullptr || dn->bDescriptorType != USB_DESC_STRING) {
        return -EINVAL;
    }
    for (usbd_desc_node *d = uds_ctx->sim_descs; d != nullptr; d = d->sim_next) {
        if (d == dn) {
            return -EALREADY;
        }
        if (dn->utype != USBD_DUT_STRING_CONFIG && dn->utype != USBD_DUT_STRING_INTERFACE &&
            d->utype == dn->utype) {
            return -EALREADY; // one language table, one manufacturer, …
        }
    }
    // Adding at the head makes the list newest first, which number_strings turns round again.
    dn->sim_next = uds_ctx->sim_descs;
    uds_ctx->sim_descs = dn;
    return 0;
}

// The node goes to the end of the list because its position becomes its configuration number: the
// first added is 1, the next 2.
int usbd_add_configuration(struct usbd_context *uds_ctx, enum usbd_speed speed,
                           struct usbd_config_node *cd) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    // A full-speed controller has no high-speed configurations.
    if (cd == nullptr || speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    usbd_config_node **p = &uds_ctx->sim_fs_configs;
    for (; *p != nullptr; p = &(*p)->sim_next) {
        if (*p == cd) {
            return -EALREADY;
        }
    }
    cd->sim_next = nullptr;
    *p = cd;
    return 0;
}

// The configuration must have been added before, since cfg is looked up by position. An instance
// belongs to one configuration at most, because its interface and endpoint numbers are kept in the
// instance itself; a second registration gives -EBUSY.
int usbd_register_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed,
                        uint8_t cfg) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    if (speed != USBD_SPEED_FS || name == nullptr) {
        return -ENOTSUP;
    }
    usbd_class_node *node = find_class(name);
    usbd_config_node *c = find_config(uds_ctx, cfg);
    if (node == nullptr || c == nullptr) {
        return -ENODEV;
    }
    if (node->ctx != nullptr) {
        return -EBUSY;
    }
    if (c->sim_class_count == USBD_CONFIG_MAX_CLASSES) {
        return -ENOMEM;
    }
    c->sim_classes[c->sim_class_count++] = node;
    node->ctx = uds_ctx;
    node->config = c;
    return 0;
}

int usbd_unregister_class(struct usbd_context *uds_ctx, const char *name, enum usbd_speed speed,
                          uint8_t cfg) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    usbd_class_node *node = name != nullptr ? find_class(name) : nullptr;
    usbd_config_node *c = find_config(uds_ctx, cfg);
    if (speed != USBD_SPEED_FS || node == nullptr || c == nullptr || node->config != c) {
        return -ENODEV;
    }
    size_t i = 0;
    // Needs no bound: node->config equals c, and registration sets that field together with the
    // entry in this array, so the node is found.
    while (c->sim_classes[i] != node) {
        i++;
    }
    // Closes the gap while keeping the order, which decides the numbering: removing A from A, B, C
    // leaves B, C, and B then gets interface 0.
    for (; i + 1 < c->sim_class_count; i++) {
        c->sim_classes[i] = c->sim_classes[i + 1];
    }
    c->sim_class_count--;
    node->ctx = nullptr;
    node->config = nullptr;
    return 0;
}

// Writes into the application's device descriptor directly; build copies it from there at
// usbd_init.
int usbd_device_set_code_triple(struct usbd_context *uds_ctx, enum usbd_speed speed,
                                uint8_t base_class, uint8_t subclass, uint8_t protocol) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    uds_ctx->fs_desc->bDeviceClass = base_class;
    uds_ctx->fs_desc->bDeviceSubClass = subclass;
    uds_ctx->fs_desc->bDeviceProtocol = protocol;
    return 0;
}

// Kept in the context and put into the built device descriptor by usbd_init, where it replaces the
// idVendor of the application's descriptor.
int usbd_device_set_vid(struct usbd_context *uds_ctx, uint16_t vid) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    uds_ctx->vid = vid;
    return 0;
}

int usbd_device_set_pid(struct usbd_context *uds_ctx, uint16_t pid) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    uds_ctx->pid = pid;
    return 0;
}

int usbd_config_attrib_self(struct usbd_context *uds_ctx, enum usbd_speed speed, uint8_t cfg,
                            bool enable) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    usbd_config_node *c = speed == USBD_SPEED_FS ? find_config(uds_ctx, cfg) : nullptr;
    if (c == nullptr) {
        return -ENODEV;
    }
    if (enable) {
        c->desc->bmAttributes |= USB_SCD_SELF_POWERED;
    } else {
        c->desc->bmAttributes &= (uint8_t)~USB_SCD_SELF_POWERED;
    }
    return 0;
}

// Can be changed while the device runs, unlike the attribute set by usbd_config_attrib_self, which
// is fixed in the descriptor at usbd_init.
int usbd_self_powered(struct usbd_context *uds_ctx, bool status) {
    if (uds_ctx == nullptr) {
        return -EINVAL;
    }
    uds_ctx->sim_self_powered = status;
    return 0;
}

int usbd_msg_register_cb(struct usbd_context *uds_ctx, usbd_msg_cb_t cb) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    uds_ctx->sim_msg_cb = cb;
    return 0;
}

// Builds the descriptors before attaching to the controller, as events can follow the attachment
// at once. A failure leaves the context uninitialised, so set-up calls are still accepted and
// usbd_init can be called again.
int usbd_init(struct usbd_context *uds_ctx) {
    if (!set_up_allowed(uds_ctx)) {
        return uds_ctx == nullptr ? -EINVAL : -EALREADY;
    }
    if (uds_ctx->dev == nullptr || !device_is_ready(uds_ctx->dev)) {
        return -ENODEV;
    }
    // The state and its thread are made once per context and used again by later calls. The thread
    // is detached, and nothing here frees the state it works on.
    if (uds_ctx->sim == nullptr) {
        uds_ctx->sim = new sim_usbd_state;
        uds_ctx->sim->ctx = uds_ctx;
        std::thread(run, uds_ctx->sim).detach();
    }
    sim_usbd_state &st = *uds_ctx->sim;
    int err = build(uds_ctx, st);
    if (err != 0) {
        return err;
    }
    err = sim::udc::init(sink, &st);
    if (err != 0) {
        return err;
    }
    // Set before the thread is let loose: the first message may reach an application callback that
    // calls usbd_enable, which refuses with -EPERM while this is false.
    uds_ctx->sim_initialized = true;
    std::lock_guard lock(st.mutex);
    st.initialized = true;
    st.cv.notify_all();
    return 0;
}

int usbd_enable(struct usbd_context *uds_ctx) {
    if (uds_ctx == nullptr || !uds_ctx->sim_initialized) {
        return -EPERM;
    }
    return sim::udc::enable();
}

// Returns once the reset is queued, not when it has been handled, so the classes may still be
// active for a moment afterwards.
int usbd_disable(struct usbd_context *uds_ctx) {
    if (uds_ctx == nullptr || !uds_ctx->sim_initialized) {
        return -EPERM;
    }
    // Leaving the bus drops the device to its default state: the stack
    // learns it as a reset, after what was already queued.
    int err = sim::udc::disable();
    if (err == 0) {
        sim::udc::event ev{};
        ev.kind = sim::udc::event_kind::reset;
        sink(uds_ctx->sim, std::move(ev));
    }
    return err;
}

// Waits for the stack's thread to finish its queue, so it must be called from another thread:
// inside a message callback busy stays true and the wait would not end.
int usbd_shutdown(struct usbd_context *uds_ctx) {
    if (uds_ctx == nullptr || !uds_ctx->sim_initialized) {
        return -EPERM;
    }
    sim_usbd_state &st = *uds_ctx->sim;
    (void)sim::udc::shutdown();
    // Whatever the thread still holds is handled before the classes go.
    {
        sim::udc::event ev{};
        ev.kind = sim::udc::event_kind::reset;
        // Handling this reset sets configuration 0, so each active class has had its disable call
        // before its shutdown function runs below.
        sink(&st, std::move(ev));
        std::unique_lock lock(st.mutex);
        // Both conditions are needed: the queue is already empty while the last event is being
        // handled, and busy is false between two events.
        st.cv.wait(lock, [&] { return st.queue.empty() && !st.busy; });
    }
    for (usbd_config_node *c : st.configs) {
        for (size_t i = 0; i < c->sim_class_count; i++) {
            usbd_class_node *n = c->sim_classes[i];
            if (n->api->shutdown != nullptr) {
                n->api->shutdown(n);
            }
        }
    }
    uds_ctx->sim_initialized = false;
    return 0;
}

// Asks the controller directly, so it works before usbd_init; a null context gives false.
bool usbd_can_detect_vbus(struct usbd_context *uds_ctx) {
    return uds_ctx != nullptr && sim::udc::can_detect_vbus();
}
