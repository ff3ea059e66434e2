// Micro-benchmark of the USB drive: the whole 8 MiB drive read by the built-in
// host's SCSI client (READ(10) commands over the simulated bus, the mass-storage
// class, the disk-access layer and the flash's virtual disk with its boot
// record), beside reading the flash image file directly. The image is a
// fresh temporary file of patterned bytes; the drive's blocks are checked
// against it, so a fast wrong answer does not count.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include "extmod/vfs.h"
#include "sim/sim.h"
#include "sim/usb.h"
#include "sim/usb_host_builtin.h"
#include "sim/usb_host_msc.h"
#include "supervisor/flash.h"

namespace {

using namespace std::chrono_literals;
using bench_clock = std::chrono::steady_clock;
constexpr int runs = 5;

// The disk as the port's drive serves it: the flash's virtual disk.
int drive_init(disk_info *) {
    return 0;
}
int drive_status(disk_info *) {
    return DISK_STATUS_OK;
}
int drive_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    return flash_read_blocks(nullptr, buf, start, count) == 0 ? 0 : -EIO;
}
int drive_write(disk_info *, const uint8_t *, uint32_t, uint32_t) {
    return -EIO;
}
int drive_ioctl(disk_info *, uint8_t cmd, void *buf) {
    ku_uint_t out = 0;
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT:
        flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out);
        *static_cast<uint32_t *>(buf) = (uint32_t)out;
        return 0;
    case DISK_IOCTL_GET_SECTOR_SIZE:
        *static_cast<uint32_t *>(buf) = 512;
        return 0;
    case DISK_IOCTL_CTRL_SYNC:
        return 0;
    default:
        return -ENOTSUP;
    }
}
const disk_operations drive_ops = {drive_init, drive_status, drive_read, drive_write, nullptr, drive_ioctl};
disk_info drive_disk = {nullptr, "CORVY", &drive_ops, nullptr, 0};

USBD_DEFINE_MSC_LUN(corvy, "CORVY", "Zephyr", "FlashDisk", "0.00");
USBD_DEVICE_DEFINE(bench_usbd, DEVICE_DT_GET(DT_NODELABEL(zephyr_udc0)), 0x1915, 0x5340);
USBD_DESC_LANG_DEFINE(bench_lang);
USBD_CONFIGURATION_DEFINE(bench_fs_config, 0, 100, nullptr);

void on_message(struct usbd_context *const ctx, const struct usbd_msg *const msg) {
    if (msg->type == USBD_MSG_VBUS_READY) {
        usbd_enable(ctx);
    }
}

[[noreturn]] void fail(const char *what) {
    fprintf(stderr, "bench_usb_drive: %s\n", what);
    exit(1);
}

// Brings the device up as the port does (the drive alone) and lets the
// built-in host enumerate it; returns the drive's interface.
sim::usb_host::msc_interface attach() {
    if (usbd_add_descriptor(&bench_usbd, &bench_lang) != 0 ||
        usbd_add_configuration(&bench_usbd, USBD_SPEED_FS, &bench_fs_config) != 0 ||
        usbd_register_class(&bench_usbd, "msc_0", USBD_SPEED_FS, 1) != 0 ||
        usbd_msg_register_cb(&bench_usbd, on_message) != 0 || usbd_init(&bench_usbd) != 0) {
        fail("device bring-up failed");
    }
    sim::usb_host::start();
    sim::usb_host::storage_interface found;
    if (!sim::usb_host::wait_configured(10000ms, &found, nullptr) || !found.present) {
        fail("the built-in host found no drive");
    }
    return {found.interface, found.bulk_in, found.bulk_out};
}

double seconds_since(bench_clock::time_point t0) {
    return std::chrono::duration<double>(bench_clock::now() - t0).count();
}

} // namespace

int main() {
    char path[] = "/tmp/bench_usb_drive_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        fail("no temporary file");
    }
    std::vector<uint8_t> image(sim::flash_default_size);
    uint32_t x = 1;
    for (uint8_t &b : image) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    if (write(fd, image.data(), image.size()) != (ssize_t)image.size()) {
        fail("cannot write the image");
    }
    close(fd);
    std::string error;
    if (!sim::flash_start(path, "", &error)) {
        fail(error.c_str());
    }
    supervisor_flash_init();
    if (disk_access_register(&drive_disk) != 0) {
        fail("cannot register the disk");
    }
    sim::usb_host::msc_client client(attach());
    uint32_t blocks = 0, size = 0;
    if (client.read_capacity(&blocks, &size) != sim::usb_host::scsi_status::good || size != 512) {
        fail("READ CAPACITY failed");
    }
    size_t bytes = (size_t)blocks * 512;

    std::vector<uint8_t> drive(bytes);
    double usb_best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto t0 = bench_clock::now();
        if (client.read(0, blocks, drive.data()) != sim::usb_host::scsi_status::good) {
            fail("READ(10) failed");
        }
        usb_best = std::min(usb_best, seconds_since(t0));
    }
    // Block 0 is the boot record; block b is the image's block b - 1.
    if (drive[510] != 0x55 || drive[511] != 0xAA || memcmp(drive.data() + 512, image.data(), bytes - 512) != 0) {
        fail("the drive's blocks differ from the image");
    }

    // The same blocks from the flash's virtual disk in this process: what
    // the transport adds on top of the disk itself.
    std::vector<uint8_t> disk(bytes);
    double disk_best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto t0 = bench_clock::now();
        for (uint32_t b = 0; b < blocks; b += 128) {
            uint32_t n = std::min<uint32_t>(128, blocks - b);
            if (flash_read_blocks(nullptr, disk.data() + (size_t)b * 512, b, n) != 0) {
                fail("the virtual disk's read failed");
            }
        }
        disk_best = std::min(disk_best, seconds_since(t0));
    }
    if (disk != drive) {
        fail("the virtual disk differs from the drive");
    }

    std::vector<uint8_t> direct(image.size());
    double file_best = 1e9;
    for (int i = 0; i < runs; i++) {
        auto t0 = bench_clock::now();
        fd = open(path, O_RDONLY);
        size_t got = 0;
        while (got < direct.size()) {
            ssize_t n = pread(fd, direct.data() + got, direct.size() - got, (off_t)got);
            if (n <= 0) {
                fail("cannot read the image");
            }
            got += (size_t)n;
        }
        close(fd);
        file_best = std::min(file_best, seconds_since(t0));
    }
    unlink(path);

    double usb_mbs = (double)bytes / usb_best / 1e6;
    double file_mbs = (double)direct.size() / file_best / 1e6;
    printf("%-44s %10s %10s\n", "whole drive read", "MB/s", "ms");
    printf("%-44s %10.1f %10.2f\n", "through the USB drive (SCSI READ(10))", usb_mbs, usb_best * 1e3);
    printf("%-44s %10.1f %10.2f\n", "the flash's virtual disk, no USB", (double)bytes / disk_best / 1e6,
           disk_best * 1e3);
    printf("%-44s %10.1f %10.2f\n", "the flash image file directly", file_mbs, file_best * 1e3);
    printf("%-44s %10.1fx\n", "factor: the image file over the USB drive", file_mbs / usb_mbs);
    printf("%-44s %10.1fx\n", "factor: the virtual disk over the USB drive", usb_best > 0 ? usb_best / disk_best : 0);
    return 0;
}
