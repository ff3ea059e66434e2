// The firmware's USB bring-up against the simulated controller, once per
// combination of serial functions that boot.py can ask for through
// usb_cdc.enable: the RTOS log's lines in order, the descriptors a host
// reads (parsed here from the bytes on the bus), the device's power status,
// and what usb_cdc.console and usb_cdc.data then are. A bring-up that fails
// stops at its step, and the device never connects. The bring-up happens
// once per power-on, so each case runs in a child process. Without one,
// usb_cdc.enable and disable only store the flags it will read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zephyr/storage/disk_access.h>

#include "shared-module/usb_cdc/__init__.h"
#include "sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/usb.h"
#include "tests/unit/support/program.h"
#include "tests/unit/support/temp_file.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;

class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
        port_heap_init();
    }
};
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

// A child's start: a time limit, and its gtest messages (on standard
// output) where the parent shows them, with standard error.
void child_start() {
    alarm(60);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// A child's end: the exit status its checks earned.
[[noreturn]] void child_finish() {
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
}

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// What a host should find, worked out from the functions asked for.
struct expected_layout {
    std::vector<uint8_t> interface_classes; // in interface order
    size_t associations;
};

expected_layout layout_for(bool console, bool data) {
    expected_layout e{{}, 0};
    for (bool cdc : {console, data}) {
        if (cdc) {
            e.interface_classes.push_back(0x02); // communication
            e.interface_classes.push_back(0x0A); // CDC data
            e.associations++;
        }
    }
    e.interface_classes.push_back(0x08); // mass storage
    return e;
}

std::vector<std::string> log_for(bool console, bool data) {
    std::vector<std::string> lines = {"Initializing USB", "Adding language descriptor",
                                      "Adding Full-Speed configuration"};
    for (bool cdc : {console, data}) {
        if (cdc) {
            lines.push_back("Registering Full-Speed cdc_acm class");
        }
    }
    // The mass-storage class initialises its disk inside usbd_init.
    for (const char *l : {"Setting self powered", "Registering callback", "usbd_init", "Initializing disk",
                          "USB initialized"}) {
        lines.push_back(l);
    }
    return lines;
}

struct bring_up_case {
    const char *name;
    const char *boot_py; // what boot.py does with usb_cdc
    bool console;
    bool data;
    const char *serials; // usb_cdc.console and usb_cdc.data after bring-up
};

const bring_up_case cases[] = {
    {"defaults", "", true, false, "Serial None"},
    {"console_and_data", "usb_cdc.enable(data=True)", true, true, "Serial Serial"},
    {"data_only", "usb_cdc.enable(console=False, data=True)", false, true, "None Serial"},
    {"none", "usb_cdc.disable()", false, false, "None None"},
};

class UsbBringUpDeathTest : public ProgramTest<>, public ::testing::WithParamInterface<bring_up_case> {};

void check_device_descriptor(const std::vector<uint8_t> &d) {
    ASSERT_EQ(d.size(), 18u);
    EXPECT_EQ(d[0], 18);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(le16(d, 2), 0x0200);
    EXPECT_EQ(d[4], 0xEF);
    EXPECT_EQ(d[5], 0x02);
    EXPECT_EQ(d[6], 0x01);
    EXPECT_EQ(d[7], 64);
    EXPECT_EQ(le16(d, 8), 0x1915);
    EXPECT_EQ(le16(d, 10), 0x5340);
    EXPECT_EQ(le16(d, 12), 0x0100);
    EXPECT_EQ(d[17], 1);
    ASSERT_NE(d[14], 0);
    ASSERT_NE(d[15], 0);
    EXPECT_EQ(get_string(d[14]), "Nordic Semiconductor");
    EXPECT_EQ(get_string(d[15]), "nRF5340 DK");
    result langs = get_descriptor(3, 0, 255);
    ASSERT_EQ(langs.status, transfer_status::ok);
    EXPECT_EQ(langs.data, (std::vector<uint8_t>{4, 3, 0x09, 0x04}));
}

void check_configuration(const enumerated &e, const expected_layout &want) {
    const configuration &c = e.config;
    EXPECT_TRUE(c.well_formed);
    EXPECT_EQ(c.total_length, e.config_raw.size());
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.attributes, 0x80); // bus-powered, no remote wake-up
    EXPECT_EQ(c.max_power, 100);
    EXPECT_EQ(c.num_interfaces, want.interface_classes.size());
    std::vector<uint8_t> classes;
    for (const interface_desc &i : c.interfaces) {
        classes.push_back(i.cls);
    }
    EXPECT_EQ(classes, want.interface_classes);
    ASSERT_EQ(c.associations.size(), want.associations);
    // Each serial function: an association over its two interfaces, the
    // first abstract-control communication with one interrupt endpoint, the
    // second data with a bulk pair.
    for (const association_desc &a : c.associations) {
        EXPECT_EQ(a.count, 2);
        EXPECT_EQ(a.cls, 0x02);
        EXPECT_EQ(a.subclass, 0x02);
        ASSERT_LT((size_t)a.first + 1, c.interfaces.size());
        const interface_desc &comm = c.interfaces[a.first];
        const interface_desc &data = c.interfaces[a.first + 1];
        EXPECT_EQ(comm.number, a.first);
        EXPECT_EQ(comm.cls, 0x02);
        EXPECT_EQ(comm.subclass, 0x02);
        ASSERT_EQ(comm.endpoints.size(), 1u);
        EXPECT_EQ(comm.endpoints[0].attributes & 3, 3);
        EXPECT_NE(comm.endpoints[0].address & 0x80, 0);
        EXPECT_EQ(data.cls, 0x0A);
        ASSERT_EQ(data.endpoints.size(), 2u);
        EXPECT_EQ(data.endpoints[0].attributes & 3, 2);
        EXPECT_EQ(data.endpoints[1].attributes & 3, 2);
    }
    const interface_desc *msc = find_interface(c, 0x08);
    ASSERT_NE(msc, nullptr);
    EXPECT_EQ(msc->subclass, 0x06); // SCSI transparent command set
    EXPECT_EQ(msc->protocol, 0x50); // bulk-only transport
    ASSERT_EQ(msc->endpoints.size(), 2u);
    // GET_STATUS of the device: bit 0 is self-powered.
    result status = control_in(0x00, 0x00, 0, 0, 2);
    ASSERT_EQ(status.status, transfer_status::ok);
    ASSERT_EQ(status.data.size(), 2u);
    EXPECT_EQ(status.data[0] & 0x01, 0);
}

TEST_P(UsbBringUpDeathTest, LogDescriptorsAndSerials) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bring_up_case &c = GetParam();
    EXPECT_EXIT(
        {
            child_start();
            std::string log = temp_path("corvane-usb-log");
            sim::log_open(log.c_str(), false);
            usb_set_defaults();
            EXPECT_EQ(exec(std::string("import usb_cdc\n") + c.boot_py + "\n"), "");
            usb_init();
            EXPECT_EQ(lines_of(log), log_for(c.console, c.data));
            enumerated e = enumerate();
            check_device_descriptor(e.device);
            check_configuration(e, layout_for(c.console, c.data));
            EXPECT_EQ(eval("import usb_cdc\n"
                           "def kind(s):\n"
                           "    return 'None' if s is None else type(s).__name__\n",
                           "kind(usb_cdc.console) + ' ' + kind(usb_cdc.data)"),
                      std::string("'") + c.serials + "'");
            unlink(log.c_str());
            child_finish();
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Functions, UsbBringUpDeathTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<bring_up_case> &info) { return info.param.name; });

// The flags alone, without a bring-up: each call of boot.py's, and the
// defaults that the next boot.py phase starts from again.
class UsbCdcFlags : public ProgramTest<> {};

TEST_F(UsbCdcFlags, EnableAndDisableStoreTheFlagsForTheNextBringUp) {
    struct {
        const char *call;
        bool console, data;
    } calls[] = {
        {"usb_cdc.enable()", true, false},
        {"usb_cdc.enable(data=True)", true, true},
        {"usb_cdc.enable(console=False)", false, false},
        {"usb_cdc.enable(console=0, data=[1])", false, true},
        {"usb_cdc.disable()", false, false},
    };
    for (const auto &c : calls) {
        usb_set_defaults();
        EXPECT_EQ(exec(std::string("import usb_cdc\n") + c.call + "\n"), "") << c.call;
        EXPECT_EQ(usb_cdc_console_enabled(), c.console) << c.call;
        EXPECT_EQ(usb_cdc_data_enabled(), c.data) << c.call;
        usb_set_defaults();
        EXPECT_TRUE(usb_cdc_console_enabled());
        EXPECT_FALSE(usb_cdc_data_enabled());
    }
    // A refused call changes nothing.
    EXPECT_EQ(exec("import usb_cdc\nusb_cdc.enable(False, True)\n"),
              "TypeError: extra positional arguments given");
    EXPECT_TRUE(usb_cdc_console_enabled());
    EXPECT_FALSE(usb_cdc_data_enabled());
}

// A disk of the drive's name already registered: the bring-up stops at the
// disk step, after the strings and serial objects, and never connects.
const disk_operations no_ops = {};
disk_info rival = {nullptr, "CORVY", &no_ops, nullptr, 0};

[[noreturn]] void bring_up_with_rival_disk() {
    child_start();
    std::string log = temp_path("corvane-usb-log");
    sim::log_open(log.c_str(), false);
    usb_set_defaults();
    EXPECT_EQ(disk_access_register(&rival), 0);
    usb_init();
    std::vector<std::string> want = {"Initializing USB", "Adding language descriptor",
                                     "Failed to register disk access " + std::to_string(-EALREADY)};
    EXPECT_EQ(lines_of(log), want);
    sim::usb::set_vbus(true);
    EXPECT_FALSE(sim::usb::wait_connected(true, std::chrono::milliseconds(300)));
    unlink(log.c_str());
    child_finish();
}

TEST(UsbBringUpFailureDeathTest, StopsAtTheFirstFailingStep) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bring_up_with_rival_disk(), ::testing::ExitedWithCode(0), "");
}

} // namespace
