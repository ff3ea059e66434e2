// The device stack's control requests: the standard requests of chapter 9
// (descriptors, address, configuration, status, features, interfaces) and
// the routing of class requests to the class instance that owns the
// interface or endpoint they name. Anything the device does not support is
// answered with a stall, as the host expects.
#include <cerrno>
#include <cstring>

#include <zephyr/usb/usbd.h>

#include "sim/usbd_internal.h"

namespace {

using sim::usbd::class_of_endpoint;
using sim::usbd::class_of_interface;

// The answer to one request.
struct answer {
    // Takes precedence over data: when set, handle_setup stalls the request and never looks at the
    // bytes.
    bool stall = false;
    std::vector<uint8_t> data; // IN requests
};

answer stall() {
    answer a;
    a.stall = true;
    return a;
}

// Takes the bytes by value, so descriptors passed from the state are copied and handle_setup can
// later move the answer's data away without emptying st.
answer bytes(std::vector<uint8_t> data) {
    answer a;
    a.data = std::move(data);
    return a;
}

answer ok() {
    return answer{};
}

// Builds the descriptor afresh for each request. A language node's ptr is read as one 16-bit id,
// sent low byte first: 0x0409 ends in 0x09, 0x04. For other string nodes ptr is read as
// zero-terminated text.
std::vector<uint8_t> string_descriptor(const usbd_desc_node *d) {
    std::vector<uint8_t> out;
    if (d->utype == USBD_DUT_STRING_LANG) {
        uint16_t lang = *static_cast<const uint16_t *>(d->ptr);
        out = {4, USB_DESC_STRING, (uint8_t)(lang & 0xFF), (uint8_t)(lang >> 8)};
        return out;
    }
    // ASCII to UTF-16LE.
    const char *s = static_cast<const char *>(d->ptr);
    size_t n = strlen(s);
    out.push_back((uint8_t)(2 + 2 * n));
    out.push_back(USB_DESC_STRING);
    for (size_t i = 0; i < n; i++) {
        out.push_back((uint8_t)s[i]);
        out.push_back(0);
    }
    return out;
}

// Returns the whole descriptor, since wLength is not applied here. wValue carries the type in its
// high byte and the index in its low byte: 0x0302 asks for string 2. A configuration's index
// counts from 0, unlike the value that selects it, so index 0 is the descriptor of configuration
// 1.
answer get_descriptor(sim_usbd_state &st, const usb_setup_packet &setup) {
    if (USB_REQTYPE_GET_RECIPIENT(setup.bmRequestType) != USB_REQTYPE_RECIPIENT_DEVICE) {
        return stall();
    }
    uint8_t type = (uint8_t)(setup.wValue >> 8);
    uint8_t index = (uint8_t)(setup.wValue & 0xFF);
    switch (type) {
    case USB_DESC_DEVICE:
        return bytes(st.device_desc);
    case USB_DESC_CONFIGURATION:
        if (index >= st.config_descs.size()) {
            return stall();
        }
        return bytes(st.config_descs[index]);
    case USB_DESC_STRING:
        if (index >= st.strings.size()) {
            return stall();
        }
        return bytes(string_descriptor(st.strings[index]));
    default:
        // A full-speed-only device has no device qualifier: the host learns
        // that from the stall.
        return stall();
    }
}

// The endpoint a feature or status request names, when it is one of the
// current configuration's (or endpoint 0).
bool endpoint_valid(sim_usbd_state &st, uint8_t ep) {
    // Endpoint 0 is accepted in any state, as 0x00 or 0x80. Other endpoints need an active
    // configuration, a class that owns them and a controller that has them enabled.
    if (USB_EP_GET_IDX(ep) == 0) {
        return (ep & 0x70) == 0;
    }
    return st.configuration != 0 && class_of_endpoint(st, ep) != nullptr &&
           sim::udc::ep_is_enabled(ep);
}

answer get_status(sim_usbd_state &st, const usb_setup_packet &setup) {
    switch (USB_REQTYPE_GET_RECIPIENT(setup.bmRequestType)) {
    case USB_REQTYPE_RECIPIENT_DEVICE: {
        // Bit 0 is self-powered and bit 1 remote wakeup, so a self-powered device with wakeup
        // enabled answers 3, 0. The second byte is reserved.
        uint8_t bits = (st.ctx->sim_self_powered ? USB_GET_STATUS_SELF_POWERED : 0) |
                       (st.remote_wakeup ? USB_GET_STATUS_REMOTE_WAKEUP : 0);
        return bytes({bits, 0});
    }
    case USB_REQTYPE_RECIPIENT_INTERFACE:
        if (class_of_interface(st, (uint8_t)setup.wIndex) == nullptr) {
            return stall();
        }
        return bytes({0, 0});
    case USB_REQTYPE_RECIPIENT_ENDPOINT: {
        uint8_t ep = (uint8_t)setup.wIndex;
        if (!endpoint_valid(st, ep)) {
            return stall();
        }
        // Endpoint 0 reports not halted without asking the controller, matching feature(), which
        // accepts a halt on it but does nothing.
        bool halted = USB_EP_GET_IDX(ep) != 0 && sim::udc::ep_is_halted(ep);
        return bytes({(uint8_t)(halted ? 1 : 0), 0});
    }
    default:
        return stall();
    }
}

answer feature(sim_usbd_state &st, const usb_setup_packet &setup, bool set) {
    switch (USB_REQTYPE_GET_RECIPIENT(setup.bmRequestType)) {
    case USB_REQTYPE_RECIPIENT_DEVICE: {
        // The test for configuration 0 must come first: configs is indexed by value - 1, so 0
        // would index outside the vector. Clearing the feature needs a wake-capable configuration
        // just as setting it does.
        bool can_wake = st.configuration != 0 &&
                        (st.configs[st.configuration - 1]->desc->bmAttributes & USB_SCD_REMOTE_WAKEUP);
        if (setup.wValue != USB_SFS_REMOTE_WAKEUP || !can_wake) {
            return stall();
        }
        st.remote_wakeup = set;
        return ok();
    }
    case USB_REQTYPE_RECIPIENT_ENDPOINT: {
        uint8_t ep = (uint8_t)setup.wIndex;
        if (setup.wValue != USB_SFS_ENDPOINT_HALT || !endpoint_valid(st, ep)) {
            return stall();
        }
        if (USB_EP_GET_IDX(ep) == 0) {
            return ok(); // endpoint 0 recovers from a stall at the next setup
        }
        // The controller changes the halt before the class is told. In the other order, a clear
        // would undo a halt that the class had just put back.
        int err = set ? sim::udc::ep_set_halt(ep) : sim::udc::ep_clear_halt(ep);
        if (err != 0) {
            return stall();
        }
        // The class may keep the endpoint halted (a mass-storage device
        // waiting for its reset does).
        usbd_class_node *node = class_of_endpoint(st, ep);
        // node is not null here: endpoint_valid has already found an owner by the same lookup, and
        // endpoint 0 has returned above.
        if (node->api->feature_halt != nullptr) {
            node->api->feature_halt(node, ep, set);
        }
        return ok();
    }
    default:
        return stall();
    }
}

answer standard(sim_usbd_state &st, const usb_setup_packet &setup) {
    bool to_host = USB_REQTYPE_GET_DIR(setup.bmRequestType) == USB_REQTYPE_DIR_TO_HOST;
    uint8_t recipient = USB_REQTYPE_GET_RECIPIENT(setup.bmRequestType);
    switch (setup.bRequest) {
    case USB_SREQ_GET_DESCRIPTOR:
        return to_host ? get_descriptor(st, setup) : stall();
    case USB_SREQ_GET_STATUS:
        return to_host ? get_status(st, setup) : stall();
    case USB_SREQ_CLEAR_FEATURE:
    case USB_SREQ_SET_FEATURE:
        return to_host ? stall() : feature(st, setup, setup.bRequest == USB_SREQ_SET_FEATURE);
    case USB_SREQ_SET_ADDRESS:
        // Addresses have seven bits, so 127 is accepted and 128 stalls. The address cannot change
        // while a configuration is active.
        if (to_host || recipient != USB_REQTYPE_RECIPIENT_DEVICE || setup.wValue > 127 ||
            st.configuration != 0) {
            return stall();
        }
        sim::udc::set_address((uint8_t)setup.wValue);
        return ok();
    case USB_SREQ_GET_CONFIGURATION:
        if (!to_host || recipient != USB_REQTYPE_RECIPIENT_DEVICE) {
            return stall();
        }
        // Before any configuration is chosen this answers 0 rather than stalling.
        return bytes({st.configuration});
    case USB_SREQ_SET_CONFIGURATION:
        // set_configuration acts as well as tests, so it stays last, behind the checks that can
        // refuse the request. The range check also protects the cast: a wValue of 256 would
        // otherwise become 0 and leave the current configuration.
        if (to_host || recipient != USB_REQTYPE_RECIPIENT_DEVICE || setup.wValue > 255 ||
            !sim::usbd::set_configuration(st, (uint8_t)setup.wValue)) {
            return stall();
        }
        return ok();
    case USB_SREQ_GET_INTERFACE:
        if (!to_host || recipient != USB_REQTYPE_RECIPIENT_INTERFACE ||
            class_of_interface(st, (uint8_t)setup.wIndex) == nullptr) {
            return stall();
        }
        return bytes({0}); // every interface has alternate setting 0 only
    case USB_SREQ_SET_INTERFACE:
        if (to_host || recipient != USB_REQTYPE_RECIPIENT_INTERFACE || setup.wValue != 0 ||
            class_of_interface(st, (uint8_t)setup.wIndex) == nullptr) {
            return stall();
        }
        return ok();
    default:
        return stall();
    }
}

// Only the low byte of wIndex picks the owner; the class gets the whole setup packet and can read
// the rest itself. A request to any other recipient, or one with no owner, stalls.
answer class_request(sim_usbd_state &st, const usb_setup_packet &setup,
                     const std::vector<uint8_t> &data) {
    usbd_class_node *node = nullptr;
    switch (USB_REQTYPE_GET_RECIPIENT(setup.bmRequestType)) {
    case USB_REQTYPE_RECIPIENT_INTERFACE:
        node = class_of_interface(st, (uint8_t)setup.wIndex);
        break;
    case USB_REQTYPE_RECIPIENT_ENDPOINT:
        node = st.configuration != 0 ? class_of_endpoint(st, (uint8_t)setup.wIndex) : nullptr;
        break;
    default:
        break;
    }
    if (node == nullptr) {
        return stall();
    }
    if (USB_REQTYPE_GET_DIR(setup.bmRequestType) == USB_REQTYPE_DIR_TO_HOST) {
        answer a;
        // A missing handler and a nonzero return both stall, and whatever the class had already
        // written to a.data is dropped.
        if (node->api->control_to_host == nullptr ||
            node->api->control_to_host(node, setup, &a.data) != 0) {
            return stall();
        }
        return a;
    }
    if (node->api->control_to_device == nullptr ||
        node->api->control_to_device(node, setup, data) != 0) {
        return stall();
    }
    return ok();
}

} // namespace

namespace sim::usbd {

// Gives each event exactly one answer, tagged with its control_seq: a stall, IN data or a bare
// status. OUT data has already arrived with the event, so class handlers get it along with the
// setup.
void handle_setup(sim_usbd_state &st, const udc::event &ev) {
    const usb_setup_packet &setup = ev.setup;
    answer a;
    switch (USB_REQTYPE_GET_TYPE(setup.bmRequestType)) {
    case USB_REQTYPE_TYPE_STANDARD:
        a = standard(st, setup);
        break;
    case USB_REQTYPE_TYPE_CLASS:
        a = class_request(st, setup, ev.setup_data);
        break;
    default:
        // Vendor and reserved request types are not routed to any class.
        a = stall();
        break;
    }
    if (a.stall) {
        // Direction, not the presence of data, picks between the two successful answers, so an IN
        // request with no bytes still goes through control_in.
        udc::control_stall(ev.control_seq);
    } else if (USB_REQTYPE_GET_DIR(setup.bmRequestType) == USB_REQTYPE_DIR_TO_HOST) {
        udc::control_in(ev.control_seq, std::move(a.data));
    } else {
        udc::control_status(ev.control_seq);
    }
}

} // namespace sim::usbd
