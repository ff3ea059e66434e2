// The drive's write protection as a USB/IP client meets it: the firmware's
// USB bring-up and its internal filesystem, the board's device on a host
// port and the USB/IP server in front of it, driven by the e2e tests'
// Python client (its own bulk-only transport). Programs cannot yet take the
// drive's write access away (storage.remount), so the test sets the mount's
// arbitration flags itself: without USB write access MODE SENSE reports the
// write-protect bit and WRITE(10) fails with DATA PROTECT sense, changing
// nothing; with it back the same write goes through.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "sim/sim.h"
#include "sim/usb.h"
#include "sim/usb_host_port_board.h"
#include "sim/usbip_server.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/usb.h"
#include "tests/unit/support/temp_file.h"

namespace {

// One block near the end is written with its bytes inverted; the script
// prints what the drive answered.
const char *const script = R"(
import sys
sys.path.insert(0, sys.argv[2])
import usbip_client as u
with u.Device(int(sys.argv[1])) as dev:
    config = u.read_configuration(dev)
    (number, _, _, eps), = [i for i in u.interfaces_of(config) if i[2] == (8, 6, 0x50)]
    drive = u.Drive(dev, number, [a for a, _, _ in eps if a & 0x80][0],
                    [a for a, _, _ in eps if not a & 0x80][0])
    status, header, _ = drive.command(bytes([0x1A, 0, 0x3F, 0, 4, 0]), 4)
    print("mode sense", status, "protected" if header[2] & 0x80 else "writable")
    last, _ = drive.read_capacity()
    status, before, _ = drive.read10(last - 3, 1)
    status, _, _ = drive.write10(last - 3, bytes(b ^ 0xFF for b in before))
    print("write", status)
    if status:
        print("sense %d %#04x %d" % drive.request_sense())
    status, after, _ = drive.read10(last - 3, 1)
    print("block", "changed" if after != before else "unchanged")
)";

class UsbipWriteProtect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port_init();
        port_heap_init();
        image = temp_path("corvane-usbip-wp");
        log_path = temp_path("corvane-usbip-wp-log");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        ASSERT_TRUE(sim::log_open(log_path.c_str(), false));
        ASSERT_TRUE(filesystem_init(true, false));
        // As the run loop leaves it before boot.py: the host may write.
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(true);
        usb_set_defaults();
        usb_init();
        sim::usb::set_vbus(true);
        sim::usb_host_port port;
        ASSERT_TRUE(sim::board_port_open(sim::usbip_device_address, std::chrono::seconds(10),
                                         &port, &error))
            << error;
        server = sim::usbip_server_start(0, &error);
        ASSERT_NE(server, nullptr) << error;
        ASSERT_TRUE(sim::usbip_server_attach(server, port, &error)) << error;
    }
    static void TearDownTestSuite() {
        sim::usbip_server_stop(server);
        unlink(image.c_str());
        unlink(log_path.c_str());
    }

    static std::string run_client() {
        std::string e2e = __FILE__;
        e2e = e2e.substr(0, e2e.rfind('/')) + "/../e2e";
        std::string command = "python3 -c '" + std::string(script) + "' " +
                              std::to_string(sim::usbip_server_port(server)) + " " + e2e + " 2>&1";
        FILE *p = popen(command.c_str(), "r");
        EXPECT_NE(p, nullptr);
        std::string output;
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
            output.append(chunk, n);
        }
        EXPECT_EQ(pclose(p), 0) << output;
        return output;
    }

    static std::string image, log_path;
    static sim::usbip_server *server;
};
std::string UsbipWriteProtect::image, UsbipWriteProtect::log_path;
sim::usbip_server *UsbipWriteProtect::server = nullptr;

TEST_F(UsbipWriteProtect, AWriteWithoutUsbAccessFailsWithDataProtect) {
    filesystem_set_internal_writable_by_usb(false);
    // DATA PROTECT, write protected (sense key 7, additional code 0x27).
    EXPECT_EQ(run_client(), "mode sense 0 protected\n"
                            "write 1\n"
                            "sense 7 0x27 0\n"
                            "block unchanged\n");
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_EQ(run_client(), "mode sense 0 writable\n"
                            "write 0\n"
                            "block changed\n");
}

} // namespace
