// The drive "CORVY" after the firmware's USB bring-up, on a fresh flash
// image: its status follows the internal mount's arbitration flags and
// takes the lock flag once; a host reading through SCSI sees the flash
// block for block behind the computed boot record and cannot read past the
// end; host writes end in exactly one auto-reload trigger when they touch
// the FAT or the data area and in none when they touch only the reserved
// sectors; the Python side's FAT window follows a host write of its sector;
// a drive that is not writable by USB refuses writes; a host that goes
// away in the middle of a write does not leave auto-reload suspended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <zephyr/storage/disk_access.h>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "lib/fatfs/ff.h"
#include "sim/sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/usb.h"
#include "tests/unit/support/temp_file.h"
#include "tests/unit/support/usb_host.h"

// The disk's auto-reload triggers, counted on their way to the real one
// (the link wraps autoreload_trigger for this test).
static std::atomic<int> triggers{0};
extern "C" void __real__Z18autoreload_triggerv();
extern "C" void __wrap__Z18autoreload_triggerv() {
    triggers++;
    __real__Z18autoreload_triggerv();
}

namespace {

using namespace usb_test;

constexpr uint32_t sector_size = 512;
// The default image: 8 MiB of 4096-byte pages less the last two (the
// journal of page rewrites and the scratch page); the disk puts the boot
// record in front of the blocks.
constexpr uint32_t flash_blocks = (8 * 1024 * 1024 - 2 * 4096) / sector_size;
constexpr uint32_t disk_sectors = flash_blocks + 1;

std::string image;
std::string log_path;
size_t log_lines_seen = 0;

// The RTOS log's lines since the last call.
std::vector<std::string> new_log_lines() {
    std::ifstream in(log_path);
    std::vector<std::string> lines;
    std::string line;
    for (size_t n = 0; std::getline(in, line); n++) {
        if (n >= log_lines_seen) {
            lines.push_back(line);
        }
    }
    log_lines_seen += lines.size();
    return lines;
}

class UsbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
        port_heap_init();
        image = temp_path("corvane-usb-disk");
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        log_path = temp_path("corvane-usb-disk-log");
        ASSERT_TRUE(sim::log_open(log_path.c_str(), false));
        usb_set_defaults();
        usb_init();
        new_log_lines();
    }
    void TearDown() override {
        unlink(image.c_str());
        unlink(log_path.c_str());
    }
};
const auto *const usb_environment = ::testing::AddGlobalTestEnvironment(new UsbEnvironment);

// The internal filesystem as the run loop leaves it before boot.py: the
// host may write, programs may not.
void ensure_filesystem() {
    if (!filesystem_present()) {
        ASSERT_TRUE(filesystem_init(true, false));
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
}

FATFS *volume() {
    return &filesystem_corvy()->fatfs;
}

uint16_t mount_flags() {
    return filesystem_corvy()->blockdev.flags;
}

// Must run first: the drive takes the lock flag for good on its first
// successful status query.
TEST(UsbDiskStatus, FollowsTheArbitrationFlagsAndTakesTheLockOnce) {
    ASSERT_FALSE(filesystem_present()); // the image is still erased
    EXPECT_EQ(disk_access_status("CORVY"), DISK_STATUS_NOMEDIA);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{"Status: No media"});

    ensure_filesystem();
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_EQ(disk_access_status("CORVY"), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{"Status: Read-only"});
    EXPECT_EQ(mount_flags() & BLOCKDEV_LOCKED, 0);

    // Someone else holds the lock flag.
    filesystem_set_internal_writable_by_usb(true);
    ASSERT_TRUE(blockdev_lock(filesystem_corvy()));
    EXPECT_EQ(disk_access_status("CORVY"), DISK_STATUS_WR_PROTECT);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{"Status: Locked"});
    blockdev_unlock(filesystem_corvy());

    EXPECT_EQ(disk_access_status("CORVY"), DISK_STATUS_OK);
    EXPECT_NE(mount_flags() & BLOCKDEV_LOCKED, 0);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{});

    // The flag cleared (as storage.remount does): the drive does not ask
    // for it again.
    blockdev_unlock(filesystem_corvy());
    EXPECT_EQ(disk_access_status("CORVY"), DISK_STATUS_OK);
    EXPECT_EQ(mount_flags() & BLOCKDEV_LOCKED, 0);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{});
}

TEST(UsbDiskControl, SizesAndUnsupportedRequests) {
    ensure_filesystem();
    uint32_t value = 0;
    EXPECT_EQ(disk_access_ioctl("CORVY", DISK_IOCTL_GET_SECTOR_COUNT, &value), 0);
    EXPECT_EQ(value, disk_sectors);
    value = 0xFFFFFFFF;
    EXPECT_EQ(disk_access_ioctl("CORVY", DISK_IOCTL_GET_SECTOR_SIZE, &value), 0);
    EXPECT_EQ(value, sector_size);
    new_log_lines();
    EXPECT_EQ(disk_access_ioctl("CORVY", DISK_IOCTL_CTRL_INIT, nullptr), -ENOTSUP);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{"Unsupported disk ioctl 06"});
}

TEST(UsbDiskControl, ReadsBeyondTheVolumeFail) {
    ensure_filesystem();
    std::vector<uint8_t> buf(2 * sector_size);
    struct {
        uint32_t first, count;
        int result;
    } reads[] = {
        {disk_sectors - 1, 1, 0},
        {disk_sectors - 1, 2, -EIO},
        {disk_sectors, 1, -EIO},
        {0xFFFFFFFF, 2, -EIO}, // the end wraps around in 32 bits
    };
    for (const auto &r : reads) {
        EXPECT_EQ(disk_access_read("CORVY", buf.data(), r.first, r.count), r.result) << r.first << "+" << r.count;
    }
}

// ---------------------------------------------------------------------------
// Through the bus, as a host's mass-storage driver does it.

class UsbDrive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensure_filesystem();
        drive = mass_storage_of(enumerate().config);
    }
    void SetUp() override {
        ensure_filesystem();
        autoreload_enable();
        autoreload_reset();
        triggers = 0;
    }
    void TearDown() override {
        autoreload_reset();
        autoreload_disable();
    }

    static std::vector<uint8_t> read_sectors(uint32_t lba, uint16_t count) {
        scsi_result r = scsi(drive, rw10(0x28, lba, count), count * sector_size, true);
        EXPECT_EQ(r.status.status, 0) << "READ(10) of " << lba;
        return r.data.data;
    }
    static uint8_t write_sectors(uint32_t lba, const std::vector<uint8_t> &data) {
        auto count = static_cast<uint16_t>(data.size() / sector_size);
        return scsi(drive, rw10(0x2A, lba, count), (uint32_t)data.size(), false, data).status.status;
    }

    static inline bot drive;
};

// The boot record the disk shows in front of the volume: one partition of
// type 0x06 from block 1 over every flash block.
std::vector<uint8_t> expected_boot_record() {
    std::vector<uint8_t> r(sector_size, 0);
    uint8_t *entry = &r[446];
    entry[1] = entry[2] = entry[3] = 0xFF;
    entry[4] = 0x06;
    entry[5] = entry[6] = entry[7] = 0xFF;
    uint32_t fields[2] = {1, flash_blocks};
    for (int f = 0; f < 2; f++) {
        for (int i = 0; i < 4; i++) {
            entry[8 + 4 * f + i] = (uint8_t)(fields[f] >> (8 * i));
        }
    }
    r[510] = 0x55;
    r[511] = 0xAA;
    return r;
}

TEST_F(UsbDrive, ReadsShowTheFlashBehindTheBootRecordAndNeverReload) {
    scsi_result cap = scsi(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
    ASSERT_EQ(cap.status.status, 0);
    EXPECT_EQ(be32(cap.data.data, 0), disk_sectors - 1);
    EXPECT_EQ(be32(cap.data.data, 4), sector_size);

    EXPECT_EQ(read_sectors(0, 1), expected_boot_record());
    filesystem_flush();
    constexpr uint16_t blocks = 64;
    std::ifstream raw(image, std::ios::binary);
    std::vector<uint8_t> flash(blocks * sector_size);
    raw.read(reinterpret_cast<char *>(flash.data()), (std::streamsize)flash.size());
    EXPECT_EQ(read_sectors(1, blocks), flash);
    EXPECT_EQ(triggers, 0);
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(UsbDrive, AReadPastTheLastSectorIsACheckCondition) {
    scsi_result r = scsi(drive, rw10(0x28, disk_sectors - 1, 2), 2 * sector_size, true);
    EXPECT_EQ(r.status.status, 1);
    EXPECT_EQ(request_sense(drive), (sense{0x05, 0x21, 0x00}));
}

TEST_F(UsbDrive, AFileDataWriteEndsInExactlyOneTrigger) {
    // The volume's last two sectors: free clusters of the data area.
    std::vector<uint8_t> data(2 * sector_size);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = (uint8_t)(i * 7 + 3);
    }
    ASSERT_EQ(write_sectors(disk_sectors - 2, data), 0);
    EXPECT_EQ(triggers, 1);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_EQ(read_sectors(disk_sectors - 2, 2), data);
    EXPECT_EQ(triggers, 1);
    // The end of the command lifted the suspension: the trigger becomes
    // ready after the quiet time.
    bool ready = false;
    for (int i = 0; i < 500 && !ready; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = autoreload_ready();
    }
    EXPECT_TRUE(ready);
}

TEST_F(UsbDrive, OnlyWritesThatReachTheFatTrigger) {
    LBA_t volbase = volume()->volbase;
    LBA_t fatbase = volume()->fatbase;
    ASSERT_GT(fatbase, volbase); // at least the boot sector is reserved
    struct {
        const char *what;
        uint32_t first;
        uint16_t count;
        int triggers;
    } writes[] = {
        {"the boot record", 0, 1, 0},
        {"the volume's boot sector", volbase, 1, 0},
        {"all the reserved sectors", volbase, (uint16_t)(fatbase - volbase), 0},
        {"the reserved sectors and the FAT's first", volbase, (uint16_t)(fatbase - volbase + 1), 1},
        {"the FAT's first sector", fatbase, 1, 1},
    };
    for (const auto &w : writes) {
        triggers = 0;
        autoreload_reset();
        // What is there already, so the volume stays as it was.
        std::vector<uint8_t> same = read_sectors(w.first, w.count);
        ASSERT_EQ(write_sectors(w.first, same), 0) << w.what;
        EXPECT_EQ(triggers, w.triggers) << w.what;
        EXPECT_EQ(read_sectors(w.first, w.count), same) << w.what;
    }
    EXPECT_EQ(read_sectors(0, 1), expected_boot_record());
}

// Offset of the short-name entry [name] (11 bytes) in a directory sector.
size_t find_entry(const std::vector<uint8_t> &sector, const char *name) {
    for (size_t at = 0; at + 32 <= sector.size(); at += 32) {
        if (std::memcmp(&sector[at], name, 11) == 0) {
            return at;
        }
    }
    return SIZE_MAX;
}

TEST_F(UsbDrive, TheProgramSeesAHostWriteOfTheSectorInItsWindow) {
    // [before] sectors written ahead of the window's in the same command.
    for (uint16_t before : {0, 1}) {
        FILINFO info;
        ASSERT_EQ(f_stat(volume(), "/code.py", &info), FR_OK);
        LBA_t window = volume()->winsect; // the directory sector just read
        ASSERT_GT(window, before);
        std::vector<uint8_t> sectors = read_sectors(window - before, (uint16_t)(before + 1));
        std::vector<uint8_t> original = sectors;
        size_t at = find_entry(sectors, "CODE    PY ");
        ASSERT_NE(at, SIZE_MAX);
        std::memcpy(&sectors[at], "MAIN    PY ", 11);

        ASSERT_EQ(write_sectors(window - before, sectors), 0);
        EXPECT_EQ(f_stat(volume(), "/main.py", &info), FR_OK) << before;
        EXPECT_EQ(f_stat(volume(), "/code.py", &info), FR_NO_FILE) << before;

        ASSERT_EQ(write_sectors(window - before, original), 0);
        EXPECT_EQ(f_stat(volume(), "/code.py", &info), FR_OK) << before;
    }
}

TEST_F(UsbDrive, WithoutUsbWriteAccessTheDriveIsWriteProtected) {
    auto write_protected = [] {
        scsi_result r = scsi(drive, {0x1A, 0, 0x3F, 0, 4, 0}, 4, true);
        EXPECT_EQ(r.status.status, 0);
        return r.data.data.size() == 4 && (r.data.data[2] & 0x80) != 0;
    };
    EXPECT_FALSE(write_protected());
    filesystem_set_internal_writable_by_usb(false);
    EXPECT_TRUE(write_protected());
    uint32_t lba = disk_sectors - 3;
    std::vector<uint8_t> before = read_sectors(lba, 1);
    std::vector<uint8_t> other(before.size());
    for (size_t i = 0; i < other.size(); i++) {
        other[i] = (uint8_t)~before[i];
    }
    EXPECT_EQ(write_sectors(lba, other), 1);
    EXPECT_EQ(request_sense(drive), (sense{0x07, 0x27, 0x00}));
    EXPECT_EQ(read_sectors(lba, 1), before);
    EXPECT_EQ(triggers, 0);
    filesystem_set_internal_writable_by_usb(true);
    EXPECT_FALSE(write_protected());
}

// Last: it unplugs the board and enumerates it again.
TEST_F(UsbDrive, AHostGoneInTheMiddleOfAWriteStillEndsInAReload) {
    // Two chunks' worth of blocks from the end of the data area; the host
    // sends the first 32 and goes.
    constexpr uint16_t count = 40;
    uint32_t lba = disk_sectors - count;
    std::vector<uint8_t> wrapper = cbw(drive.tag++, count * sector_size, false, rw10(0x2A, lba, count));
    ASSERT_EQ(sim::usb::transfer_out(drive.out, wrapper, wait_limit).status, transfer_status::ok);
    std::vector<uint8_t> part(32 * sector_size, 0x5A);
    ASSERT_EQ(sim::usb::transfer_out(drive.out, part, wait_limit).status, transfer_status::ok);
    // The firmware has the first chunk once it asks for the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim::usb::set_vbus(false);
    bool ready = false;
    for (int i = 0; i < 500 && !ready; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready = autoreload_ready();
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(triggers, 1);
    drive = mass_storage_of(enumerate().config);
    EXPECT_EQ(read_sectors(lba, 32), part);
}

} // namespace
