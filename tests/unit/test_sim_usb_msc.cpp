// The mass-storage drive driven by a host over the simulated bus, over a RAM
// disk that the test registers with the disk-access layer (as the port
// registers the flash): inquiry strings, capacity, READ(10) and WRITE(10)
// block for block against the test's own copy, the sync after every
// WRITE(10), sense data for each failure (LBA out of range, write
// protection, no medium, unknown operation), the thirteen cases' answers
// when the host's length or direction disagrees with the command, and a bad
// wrapper's stall until reset recovery.
#include <gtest/gtest.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include <atomic>
#include <mutex>

#include "tests/unit/support/usb_device.h"
#include "tests/unit/support/usb_host.h"

namespace {

using namespace usb_test;

constexpr uint32_t sectors = 300;
constexpr uint32_t sector_size = 512;

std::mutex disk_mutex;
std::vector<uint8_t> disk_data(sectors *sector_size);
std::atomic<int> disk_status{DISK_STATUS_OK};
std::atomic<int> syncs{0};
std::atomic<int> inits{0};
std::atomic<int> fail_reads_at{-1}; // a sector whose read fails

int ram_init(disk_info *) {
    inits++;
    return 0;
}

int ram_status(disk_info *) {
    return disk_status;
}

int ram_read(disk_info *, uint8_t *buf, uint32_t start, uint32_t count) {
    std::lock_guard lock(disk_mutex);
    if (start + count > sectors) {
        return -EIO;
    }
    if (fail_reads_at >= 0 && (uint32_t)fail_reads_at >= start && (uint32_t)fail_reads_at < start + count) {
        return -EIO;
    }
    memcpy(buf, disk_data.data() + (size_t)start * sector_size, (size_t)count * sector_size);
    return 0;
}

int ram_write(disk_info *, const uint8_t *buf, uint32_t start, uint32_t count) {
    std::lock_guard lock(disk_mutex);
    if (start + count > sectors) {
        return -EIO;
    }
    memcpy(disk_data.data() + (size_t)start * sector_size, buf, (size_t)count * sector_size);
    return 0;
}

int ram_ioctl(disk_info *, uint8_t cmd, void *buf) {
    switch (cmd) {
    case DISK_IOCTL_GET_SECTOR_COUNT:
        *static_cast<uint32_t *>(buf) = sectors;
        return 0;
    case DISK_IOCTL_GET_SECTOR_SIZE:
        *static_cast<uint32_t *>(buf) = sector_size;
        return 0;
    case DISK_IOCTL_CTRL_SYNC:
        syncs++;
        return 0;
    default:
        return -ENOTSUP;
    }
}

const disk_operations ram_ops = {ram_init, ram_status, ram_read, ram_write, nullptr, ram_ioctl};
disk_info ram_disk = {nullptr, "RAM", &ram_ops, nullptr, 0};

USBD_DEFINE_MSC_LUN(ram, "RAM", "Zephyr", "FlashDisk", "0.00");

bot drive;

std::vector<uint8_t> blocks_pattern(uint32_t count, uint8_t seed) {
    std::vector<uint8_t> v((size_t)count * sector_size);
    for (size_t i = 0; i < v.size(); i++) {
        v[i] = (uint8_t)(seed ^ (i * 131 + i / 512));
    }
    return v;
}

std::vector<uint8_t> disk_copy(uint32_t lba, uint32_t count) {
    std::lock_guard lock(disk_mutex);
    return std::vector<uint8_t>(disk_data.begin() + (long)lba * sector_size,
                                disk_data.begin() + (long)(lba + count) * sector_size);
}

class Msc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (size_t i = 0; i < disk_data.size(); i++) {
            disk_data[i] = (uint8_t)(i * 7 + i / 512);
        }
        ASSERT_EQ(disk_access_register(&ram_disk), 0);
        EXPECT_EQ(disk_access_register(&ram_disk), -EALREADY);
        bring_up({"msc_0"});
        EXPECT_EQ(inits, 1);
        enumerated e = enumerate();
        const interface_desc *msc = find_interface(e.config, 0x08);
        ASSERT_NE(msc, nullptr);
        drive.interface = msc->number;
        drive.in = endpoint_of(*msc, true, 2);
        drive.out = endpoint_of(*msc, false, 2);
    }
    void SetUp() override {
        disk_status = DISK_STATUS_OK;
        fail_reads_at = -1;
    }
};

TEST_F(Msc, GetMaxLunAndInquiry) {
    EXPECT_EQ(control_in(0x21, 0xFE, 0, drive.interface, 1).data, std::vector<uint8_t>({0}));
    scsi_result s = scsi(drive, {0x12, 0, 0, 0, 36, 0}, 36, true);
    EXPECT_EQ(s.status.status, 0);
    EXPECT_EQ(s.status.residue, 0u);
    ASSERT_EQ(s.data.data.size(), 36u);
    EXPECT_EQ(s.data.data[0], 0x00); // direct access
    EXPECT_EQ(s.data.data[1], 0x80); // removable
    EXPECT_EQ(std::string(s.data.data.begin() + 8, s.data.data.begin() + 16), "Zephyr  ");
    EXPECT_EQ(std::string(s.data.data.begin() + 16, s.data.data.begin() + 32), "FlashDisk       ");
    EXPECT_EQ(std::string(s.data.data.begin() + 32, s.data.data.end()), "0.00");
    // Vital product data pages are not offered.
    s = scsi(drive, {0x12, 1, 0x80, 0, 36, 0}, 36, true);
    EXPECT_EQ(s.status.status, 1);
    EXPECT_EQ(request_sense(drive), (sense{0x05, 0x24, 0x00}));
}

TEST_F(Msc, CapacityAndReadiness) {
    scsi_result s = scsi(drive, {0x00, 0, 0, 0, 0, 0}, 0, false);
    EXPECT_EQ(s.status.status, 0);
    s = scsi(drive, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true);
    EXPECT_EQ(s.status.status, 0);
    ASSERT_EQ(s.data.data.size(), 8u);
    EXPECT_EQ(be32(s.data.data, 0), sectors - 1);
    EXPECT_EQ(be32(s.data.data, 4), sector_size);
    s = scsi(drive, {0x23, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, true);
    ASSERT_EQ(s.data.data.size(), 12u);
    EXPECT_EQ(s.data.data[3], 8);
    EXPECT_EQ(be32(s.data.data, 4), sectors);
    EXPECT_EQ(s.data.data[8], 0x02); // formatted medium
    EXPECT_EQ(s.data.data[10] << 8 | s.data.data[11], (int)sector_size);
    for (uint8_t op : {0x1E, 0x1B}) { // PREVENT ALLOW MEDIUM REMOVAL, START STOP UNIT
        EXPECT_EQ(scsi(drive, {op, 0, 0, 0, 1, 0}, 0, false).status.status, 0);
    }
    int before = syncs;
    EXPECT_EQ(scsi(drive, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false).status.status, 0);
    EXPECT_EQ(syncs, before + 1);
}

TEST_F(Msc, ReadAndWriteBlockForBlock) {
    // The whole disk read in pieces equals the disk.
    std::vector<uint8_t> whole;
    for (uint32_t lba = 0; lba < sectors; lba += 100) {
        scsi_result s = scsi(drive, rw10(0x28, lba, 100), 100 * sector_size, true);
        ASSERT_EQ(s.status.status, 0);
        EXPECT_EQ(s.status.residue, 0u);
        whole.insert(whole.end(), s.data.data.begin(), s.data.data.end());
    }
    EXPECT_EQ(whole, disk_copy(0, sectors));
    // Writes of one block, of many (more than one buffer), and at the end.
    struct row {
        uint32_t lba;
        uint16_t count;
    };
    for (row r : {row{0, 1}, row{17, 70}, row{sectors - 3, 3}}) {
        SCOPED_TRACE(r.lba);
        std::vector<uint8_t> data = blocks_pattern(r.count, (uint8_t)r.lba);
        int before = syncs;
        scsi_result s = scsi(drive, rw10(0x2A, r.lba, r.count), (uint32_t)data.size(), false, data);
        EXPECT_EQ(s.status.status, 0);
        EXPECT_EQ(s.status.residue, 0u);
        EXPECT_EQ(syncs, before + 1); // the sync at the end of every WRITE(10)
        EXPECT_EQ(disk_copy(r.lba, r.count), data);
        scsi_result back = scsi(drive, rw10(0x28, r.lba, r.count), (uint32_t)data.size(), true);
        EXPECT_EQ(back.data.data, data);
    }
}

TEST_F(Msc, ReadsAndWritesPastTheEndFailWithSense) {
    struct row {
        uint8_t op;
        uint32_t lba;
        uint16_t count;
    };
    for (row r : {row{0x28, sectors, 1}, row{0x28, sectors - 1, 2}, row{0x2A, sectors - 1, 2},
                  row{0x28, 0xFFFFFFFF, 1}}) {
        SCOPED_TRACE(r.lba);
        std::vector<uint8_t> before = disk_copy(0, sectors);
        uint32_t length = (uint32_t)r.count * sector_size;
        bool in = r.op == 0x28;
        scsi_result s = scsi(drive, rw10(r.op, r.lba, r.count), length, in,
                             in ? std::vector<uint8_t>{} : blocks_pattern(r.count, 9));
        EXPECT_EQ(s.status.status, 1);
        EXPECT_EQ(s.status.residue, length);
        EXPECT_EQ(s.data.status, transfer_status::stall);
        EXPECT_EQ(request_sense(drive), (sense{0x05, 0x21, 0x00}));
        EXPECT_EQ(disk_copy(0, sectors), before);
    }
    // Sense is cleared once read.
    EXPECT_EQ(request_sense(drive), (sense{0, 0, 0}));
}

TEST_F(Msc, WriteProtectionAndMissingMedium) {
    disk_status = DISK_STATUS_WR_PROTECT;
    scsi_result s = scsi(drive, {0x1A, 0, 0x3F, 0, 192, 0}, 192, true);
    EXPECT_EQ(s.status.status, 0);
    ASSERT_EQ(s.data.data.size(), 4u);
    EXPECT_EQ(s.data.data[2] & 0x80, 0x80);
    EXPECT_EQ(s.status.residue, 188u);
    std::vector<uint8_t> before = disk_copy(5, 2);
    s = scsi(drive, rw10(0x2A, 5, 2), 2 * sector_size, false, blocks_pattern(2, 1));
    EXPECT_EQ(s.status.status, 1);
    EXPECT_EQ(request_sense(drive), (sense{0x07, 0x27, 0x00}));
    EXPECT_EQ(disk_copy(5, 2), before);
    // Reads still work.
    EXPECT_EQ(scsi(drive, rw10(0x28, 5, 2), 2 * sector_size, true).data.data, before);
    disk_status = DISK_STATUS_OK;
    s = scsi(drive, {0x1A, 0, 0x3F, 0, 4, 0}, 4, true);
    EXPECT_EQ(s.data.data[2] & 0x80, 0);
    disk_status = DISK_STATUS_NOMEDIA;
    for (std::vector<uint8_t> cb : {std::vector<uint8_t>{0x00, 0, 0, 0, 0, 0}, rw10(0x28, 0, 1)}) {
        uint32_t length = cb[0] == 0x28 ? sector_size : 0;
        s = scsi(drive, cb, length, true);
        EXPECT_EQ(s.status.status, 1);
        EXPECT_EQ(request_sense(drive), (sense{0x02, 0x3A, 0x00}));
    }
}

TEST_F(Msc, DiskErrorsAndUnknownCommands) {
    fail_reads_at = 40;
    scsi_result s = scsi(drive, rw10(0x28, 0, 64), 64 * sector_size, true);
    EXPECT_EQ(s.status.status, 1);
    // The first chunk (32 blocks) went out before the failing one.
    EXPECT_EQ(s.data.data, disk_copy(0, 32));
    EXPECT_EQ(s.status.residue, 32 * sector_size);
    EXPECT_EQ(request_sense(drive), (sense{0x03, 0x11, 0x00}));
    fail_reads_at = -1;
    for (uint8_t op : {0x08, 0x0A, 0x5A, 0xA8, 0xFF}) { // READ(6), WRITE(6), MODE SENSE(10), …
        SCOPED_TRACE((int)op);
        std::vector<uint8_t> cb(16, 0);
        cb[0] = op;
        s = scsi(drive, cb, 0, false);
        EXPECT_EQ(s.status.status, 1);
        EXPECT_EQ(request_sense(drive), (sense{0x05, 0x20, 0x00}));
    }
}

TEST_F(Msc, HostAndDeviceDisagreeOnTheData) {
    // The host expects more than INQUIRY gives: the data, a halt, the residue.
    scsi_result s = scsi(drive, {0x12, 0, 0, 0, 36, 0}, 100, true);
    EXPECT_EQ(s.data.data.size(), 36u);
    EXPECT_EQ(s.status.status, 0);
    EXPECT_EQ(s.status.residue, 64u);
    // The host expects less than a READ(10) gives: what it asked for, then
    // a phase error.
    s = scsi(drive, rw10(0x28, 3, 2), 700, true);
    std::vector<uint8_t> two = disk_copy(3, 2);
    two.resize(700);
    EXPECT_EQ(s.data.data, two);
    EXPECT_EQ(s.status.status, 2);
    // No data stage for a command that has one; the wrong direction.
    s = scsi(drive, rw10(0x28, 3, 1), 0, true);
    EXPECT_EQ(s.status.status, 2);
    s = scsi(drive, rw10(0x28, 3, 1), sector_size, false, blocks_pattern(1, 3));
    EXPECT_EQ(s.status.status, 2);
    EXPECT_EQ(s.status.residue, sector_size);
    std::vector<uint8_t> before = disk_copy(3, 1);
    s = scsi(drive, rw10(0x2A, 3, 1), sector_size, true);
    EXPECT_EQ(s.status.status, 2);
    EXPECT_EQ(disk_copy(3, 1), before);
    // A WRITE(10) that the host sends more data for than the command takes,
    // and one it sends less for.
    std::vector<uint8_t> more = blocks_pattern(2, 4);
    s = scsi(drive, rw10(0x2A, 3, 1), 2 * sector_size, false, more);
    EXPECT_EQ(s.status.status, 0);
    EXPECT_EQ(s.status.residue, sector_size);
    more.resize(sector_size);
    EXPECT_EQ(disk_copy(3, 1), more);
    s = scsi(drive, rw10(0x2A, 3, 2), sector_size, false, blocks_pattern(1, 5));
    EXPECT_EQ(s.status.status, 2);
    // TEST UNIT READY with data expected: the host's pipe halts, residue all.
    s = scsi(drive, {0x00, 0, 0, 0, 0, 0}, 64, true);
    EXPECT_EQ(s.status.status, 0);
    EXPECT_EQ(s.status.residue, 64u);
    // And the drive still works.
    EXPECT_EQ(scsi(drive, rw10(0x28, 0, 1), sector_size, true).data.data, disk_copy(0, 1));
}

TEST_F(Msc, BadWrapperStallsUntilResetRecovery) {
    struct row {
        const char *what;
        std::vector<uint8_t> wrapper;
    };
    std::vector<uint8_t> good = cbw(77, 0, false, {0x00, 0, 0, 0, 0, 0});
    std::vector<uint8_t> bad_signature = good;
    bad_signature[0] = 'X';
    std::vector<uint8_t> bad_lun = good;
    bad_lun[13] = 3;
    std::vector<uint8_t> no_command = good;
    no_command[14] = 0;
    std::vector<uint8_t> too_long = good;
    too_long.push_back(0);
    std::vector<uint8_t> truncated(good.begin(), good.begin() + 20);
    for (const row &r : {row{"signature", bad_signature}, row{"LUN", bad_lun}, row{"length 0", no_command},
                         row{"32 bytes", too_long}, row{"20 bytes", truncated}}) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(sim::usb::transfer_out(drive.out, r.wrapper, wait_limit).status, transfer_status::ok);
        EXPECT_EQ(sim::usb::transfer_in(drive.in, 13, wait_limit).status, transfer_status::stall);
        // Clearing the halt alone does not end it.
        EXPECT_EQ(clear_halt(drive.in).status, transfer_status::ok);
        EXPECT_EQ(sim::usb::transfer_in(drive.in, 13, wait_limit).status, transfer_status::stall);
        EXPECT_EQ(sim::usb::transfer_out(drive.out, good, wait_limit).status, transfer_status::stall);
        // Reset recovery: the class reset, then both halts cleared.
        EXPECT_EQ(control_out(0x21, 0xFF, 0, drive.interface).status, transfer_status::ok);
        EXPECT_EQ(clear_halt(drive.in).status, transfer_status::ok);
        EXPECT_EQ(clear_halt(drive.out).status, transfer_status::ok);
        scsi_result s = scsi(drive, {0x00, 0, 0, 0, 0, 0}, 0, false);
        EXPECT_EQ(s.status.status, 0);
    }
    // Bad class requests stall.
    EXPECT_EQ(control_out(0x21, 0xFF, 1, drive.interface).status, transfer_status::stall);
    EXPECT_EQ(control_in(0x21, 0xFE, 0, drive.interface, 2).status, transfer_status::stall);
}

TEST_F(Msc, ResetInTheMiddleOfACommand) {
    // The host sends a READ(10) wrapper, reads part of the data, and gives
    // up: reset recovery, and the next command is served whole.
    ASSERT_EQ(sim::usb::transfer_out(drive.out, cbw(500, 64 * sector_size, true, rw10(0x28, 0, 64)),
                                     wait_limit)
                  .status,
              transfer_status::ok);
    auto part = sim::usb::transfer_in(drive.in, 1024, wait_limit);
    EXPECT_EQ(part.status, transfer_status::ok);
    EXPECT_EQ(control_out(0x21, 0xFF, 0, drive.interface).status, transfer_status::ok);
    EXPECT_EQ(clear_halt(drive.in).status, transfer_status::ok);
    EXPECT_EQ(clear_halt(drive.out).status, transfer_status::ok);
    scsi_result s = scsi(drive, rw10(0x28, 7, 1), sector_size, true);
    EXPECT_EQ(s.status.status, 0);
    EXPECT_EQ(s.data.data, disk_copy(7, 1));
}

} // namespace
