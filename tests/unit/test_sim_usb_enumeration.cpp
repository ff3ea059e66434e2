// The device stack enumerated by a host over the simulated bus, set up as
// the port sets it up (console, data port and drive): the descriptors
// checked against an independent parse (lengths, the configuration's total,
// the interface associations of both serial functions, distinct endpoints,
// the strings), the composite code triple, and the standard requests with
// the stalls a host expects for what the device does not have.
#include <gtest/gtest.h>

#include <set>

#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;

class Enumeration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bring_up({"cdc_acm_0", "cdc_acm_1", "msc_0"});
        e = enumerate();
    }
    static enumerated e;
};
enumerated Enumeration::e;

TEST_F(Enumeration, DeviceDescriptor) {
    const std::vector<uint8_t> &d = e.device;
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(le16(d, 2), 0x0200);           // USB 2.0
    EXPECT_EQ(d[4], 0xEF);                   // composite with interface associations
    EXPECT_EQ(d[5], 0x02);
    EXPECT_EQ(d[6], 0x01);
    EXPECT_EQ(d[7], 64);                     // control endpoint size
    EXPECT_EQ(le16(d, 8), 0x1915);
    EXPECT_EQ(le16(d, 10), 0x5340);
    EXPECT_EQ(d[17], 1);                     // one configuration
    EXPECT_EQ(get_string(d[14]), "Nordic Semiconductor");
    EXPECT_EQ(get_string(d[15]), "nRF5340 DK");
    EXPECT_EQ(d[16], 0);                     // no serial number string was added
    // The language table.
    result lang = get_descriptor(3, 0, 255);
    EXPECT_EQ(lang.data, std::vector<uint8_t>({4, 3, 0x09, 0x04}));
}

TEST_F(Enumeration, ConfigurationDescriptor) {
    const configuration &c = e.config;
    ASSERT_TRUE(c.well_formed);
    EXPECT_EQ(c.total_length, e.config_raw.size());
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.attributes, 0x80); // bus powered, no remote wake-up
    EXPECT_EQ(c.max_power, 100);   // 200 mA
    EXPECT_EQ(c.num_interfaces, 5);
    ASSERT_EQ(c.interfaces.size(), 5u);
    // Two serial functions, each an association of a communication
    // interface and its data interface.
    ASSERT_EQ(c.associations.size(), 2u);
    for (const association_desc &a : c.associations) {
        EXPECT_EQ(a.count, 2);
        EXPECT_EQ(a.cls, 0x02);
        EXPECT_EQ(a.subclass, 0x02);
        const interface_desc &comm = c.interfaces[a.first];
        const interface_desc &data = c.interfaces[a.first + 1];
        EXPECT_EQ(comm.cls, 0x02);
        EXPECT_EQ(comm.subclass, 0x02);
        ASSERT_EQ(comm.endpoints.size(), 1u);
        EXPECT_EQ(comm.endpoints[0].attributes & 3, 3); // interrupt IN
        EXPECT_TRUE(comm.endpoints[0].address & 0x80);
        EXPECT_GT(comm.endpoints[0].interval, 0);
        // Header, call management, ACM and union; the union names both.
        ASSERT_EQ(comm.functional.size(), 4u);
        const std::vector<uint8_t> &u = comm.functional[3];
        EXPECT_EQ(u[2], 0x06);
        EXPECT_EQ(u[3], a.first);
        EXPECT_EQ(u[4], a.first + 1);
        EXPECT_EQ(data.cls, 0x0A);
        ASSERT_EQ(data.endpoints.size(), 2u);
        for (const endpoint_desc &ep : data.endpoints) {
            EXPECT_EQ(ep.attributes & 3, 2);
            EXPECT_EQ(ep.max_packet, 64);
        }
    }
    EXPECT_EQ(c.associations[0].first, 0);
    EXPECT_EQ(c.associations[1].first, 2);
    const interface_desc *msc = find_interface(c, 0x08);
    ASSERT_NE(msc, nullptr);
    EXPECT_EQ(msc->subclass, 0x06);
    EXPECT_EQ(msc->protocol, 0x50);
    EXPECT_EQ(msc->endpoints.size(), 2u);
    // Interfaces numbered in order, every endpoint address used once.
    std::set<uint8_t> addresses;
    size_t endpoints = 0;
    for (size_t i = 0; i < c.interfaces.size(); i++) {
        EXPECT_EQ(c.interfaces[i].number, i);
        EXPECT_EQ(c.interfaces[i].num_endpoints, c.interfaces[i].endpoints.size());
        for (const endpoint_desc &ep : c.interfaces[i].endpoints) {
            addresses.insert(ep.address);
            endpoints++;
            EXPECT_NE(ep.address & 0x0F, 0);
        }
    }
    EXPECT_EQ(addresses.size(), endpoints);
    // A host that asks for less gets the first bytes only.
    result part = get_descriptor(2, 0, 20);
    EXPECT_EQ(part.data, std::vector<uint8_t>(e.config_raw.begin(), e.config_raw.begin() + 20));
}

TEST_F(Enumeration, StandardRequests) {
    EXPECT_EQ(control_in(0, 0x08, 0, 0, 1).data, std::vector<uint8_t>({1}));    // GET_CONFIGURATION
    EXPECT_EQ(control_in(0, 0x00, 0, 0, 2).data, std::vector<uint8_t>({0, 0})); // bus powered
    EXPECT_EQ(control_in(1, 0x00, 0, 4, 2).data, std::vector<uint8_t>({0, 0})); // interface 4
    EXPECT_EQ(control_in(1, 0x0A, 0, 1, 1).data, std::vector<uint8_t>({0}));    // GET_INTERFACE
    EXPECT_EQ(control_out(1, 0x0B, 0, 1).status, transfer_status::ok);         // alternate 0
    struct row {
        const char *what;
        setup_packet setup;
    };
    const row stalls[] = {
        {"device qualifier", {0x80, 0x06, 0x0600, 0, 10}},
        {"other-speed configuration", {0x80, 0x06, 0x0700, 0, 9}},
        {"second configuration", {0x80, 0x06, 0x0201, 0, 9}},
        {"string past the table", {0x80, 0x06, 0x0309, 0x0409, 255}},
        {"configuration 2", {0x00, 0x09, 2, 0, 0}},
        {"interface 5", {0x81, 0x00, 0, 5, 2}},
        {"alternate setting 1", {0x01, 0x0B, 1, 0, 0}},
        {"endpoint 0x8F", {0x82, 0x00, 0, 0x8F, 2}},
        {"remote wake-up not offered", {0x00, 0x03, 1, 0, 0}},
        {"vendor request", {0xC0, 0x01, 0, 0, 4}},
        {"class request to the device", {0xA0, 0x01, 0, 0, 4}},
        {"unknown standard request", {0x80, 0x0E, 0, 0, 2}},
    };
    for (const row &r : stalls) {
        std::vector<uint8_t> none;
        EXPECT_EQ(sim::usb::control(r.setup, none, wait_limit).status, transfer_status::stall) << r.what;
    }
    // Endpoint 0 recovers at the next setup.
    EXPECT_EQ(control_in(0, 0x08, 0, 0, 1).status, transfer_status::ok);
}

TEST_F(Enumeration, EndpointHaltFromTheHost) {
    const interface_desc *msc = find_interface(e.config, 0x08);
    ASSERT_NE(msc, nullptr);
    uint8_t in = endpoint_of(*msc, true, 2);
    EXPECT_EQ(control_out(2, 0x03, 0, in).status, transfer_status::ok); // SET_FEATURE halt
    EXPECT_EQ(control_in(2, 0x00, 0, in, 2).data, std::vector<uint8_t>({1, 0}));
    EXPECT_EQ(sim::usb::transfer_in(in, 64, wait_limit).status, transfer_status::stall);
    EXPECT_EQ(clear_halt(in).status, transfer_status::ok);
    EXPECT_EQ(control_in(2, 0x00, 0, in, 2).data, std::vector<uint8_t>({0, 0}));
}

TEST_F(Enumeration, ReconfigurationAndUnplugging) {
    EXPECT_EQ(control_out(0, 0x09, 0, 0).status, transfer_status::ok);
    EXPECT_EQ(control_in(0, 0x08, 0, 0, 1).data, std::vector<uint8_t>({0}));
    const interface_desc *msc = find_interface(e.config, 0x08);
    ASSERT_NE(msc, nullptr);
    uint8_t in = endpoint_of(*msc, true, 2);
    EXPECT_EQ(sim::usb::transfer_in(in, 64, wait_limit).status, transfer_status::no_endpoint);
    EXPECT_EQ(control_out(0, 0x09, 1, 0).status, transfer_status::ok);
    // Unplugged, the message callback disables the device; plugged again,
    // it is enabled and enumerates afresh.
    size_t removed = count_messages(USBD_MSG_VBUS_REMOVED);
    sim::usb::set_vbus(false);
    EXPECT_FALSE(sim::usb::connected());
    for (int i = 0; i < 500 && count_messages(USBD_MSG_VBUS_REMOVED) == removed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(count_messages(USBD_MSG_VBUS_REMOVED), removed + 1);
    enumerated again = enumerate();
    EXPECT_EQ(again.config_raw, e.config_raw);
    EXPECT_EQ(control_in(0, 0x08, 0, 0, 1).data, std::vector<uint8_t>({1}));
}

TEST(UsbdSetUp, CallsAfterInitAreRefused) {
    // The suite above initialised the context (tests run in order in one
    // process; this one runs after it).
    EXPECT_EQ(usbd_register_class(&test_usbd, "cdc_acm_0", USBD_SPEED_FS, 1), -EALREADY);
    EXPECT_EQ(usbd_add_descriptor(&test_usbd, &test_lang), -EALREADY);
    EXPECT_EQ(usbd_init(&test_usbd), -EALREADY);
    EXPECT_EQ(usbd_enable(&test_usbd), -EALREADY);
}

} // namespace
