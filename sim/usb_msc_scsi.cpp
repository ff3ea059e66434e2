// The SCSI block commands that a host sends a USB drive, over the
// disk-access layer: INQUIRY, TEST UNIT READY, REQUEST SENSE, READ
// CAPACITY(10), READ FORMAT CAPACITIES, READ(10), WRITE(10), MODE SENSE(6)
// (with the write-protect bit), PREVENT ALLOW MEDIUM REMOVAL, START STOP
// UNIT and SYNCHRONIZE CACHE(10). The medium's state is asked of the disk
// on every command that touches it, so a disk that becomes write-protected
// or loses its medium is reported at once. Multi-byte fields are
// big-endian, as SCSI has them.
#include "sim/usb_msc_scsi.h"

#include <cstring>

#include <zephyr/storage/disk_access.h>

namespace {

using sim::msc::direction;
using sim::msc::plan;
using sim::msc::unit;

// Operation codes.
constexpr uint8_t op_test_unit_ready = 0x00;
constexpr uint8_t op_request_sense = 0x03;
constexpr uint8_t op_inquiry = 0x12;
constexpr uint8_t op_mode_sense_6 = 0x1A;
constexpr uint8_t op_start_stop_unit = 0x1B;
constexpr uint8_t op_prevent_allow = 0x1E;
constexpr uint8_t op_read_format_capacities = 0x23;
constexpr uint8_t op_read_capacity_10 = 0x25;
constexpr uint8_t op_read_10 = 0x28;
constexpr uint8_t op_write_10 = 0x2A;
constexpr uint8_t op_synchronize_cache_10 = 0x35;

// Sense keys with their additional sense codes.
constexpr sim::msc::sense not_ready_no_medium = {0x02, 0x3A, 0x00};
constexpr sim::msc::sense medium_error_read = {0x03, 0x11, 0x00};  // unrecovered read error
constexpr sim::msc::sense medium_error_write = {0x03, 0x0C, 0x00}; // write error
constexpr sim::msc::sense illegal_opcode = {0x05, 0x20, 0x00};
constexpr sim::msc::sense illegal_lba = {0x05, 0x21, 0x00};   // LBA out of range
constexpr sim::msc::sense illegal_field = {0x05, 0x24, 0x00}; // invalid field in CDB
constexpr sim::msc::sense write_protected = {0x07, 0x27, 0x00};

constexpr size_t inquiry_length = 36;
constexpr size_t sense_length = 18;
constexpr uint8_t mode_page_all = 0x3F;

// The command length of each operation group (bits 7..5 of the code).
size_t cdb_length(uint8_t opcode) {
    switch (opcode >> 5) {
    case 0:
        return 6;
    case 1:
    case 2:
        return 10;
    case 4:
        return 16;
    case 5:
        return 12;
    default:
        return 6;
    }
}

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint16_t be16(const uint8_t *p) {
    return (uint16_t)(p[0] << 8 | p[1]);
}

void put_be32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back((uint8_t)(v >> 24));
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

plan fail(unit &u, sim::msc::sense s) {
    u.pending = s;
    plan p;
    p.failed = true;
    return p;
}

plan reply(std::vector<uint8_t> data, size_t allocation) {
    if (data.size() > allocation) {
        data.resize(allocation);
    }
    plan p;
    p.dir = data.empty() ? direction::none : direction::in;
    p.length = (uint32_t)data.size();
    p.response = std::move(data);
    return p;
}

void put_padded(std::vector<uint8_t> &out, const char *text, size_t width) {
    size_t n = text != nullptr ? strlen(text) : 0;
    for (size_t i = 0; i < width; i++) {
        out.push_back(i < n ? (uint8_t)text[i] : (uint8_t)' ');
    }
}

// The medium's state: ready (capacity read), and whether it may be written.
// False with sense set when no medium can be used.
bool ready(unit &u, bool *writable) {
    if (u.lun == nullptr || !u.initialized) {
        u.pending = not_ready_no_medium;
        return false;
    }
    int status = disk_access_status(u.lun->disk);
    if (status < 0 || (status & (DISK_STATUS_NOMEDIA | DISK_STATUS_UNINIT)) != 0) {
        u.pending = not_ready_no_medium;
        return false;
    }
    uint32_t count = 0;
    uint32_t size = 0;
    if (disk_access_ioctl(u.lun->disk, DISK_IOCTL_GET_SECTOR_COUNT, &count) != 0 ||
        disk_access_ioctl(u.lun->disk, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0 || size == 0) {
        u.pending = not_ready_no_medium;
        return false;
    }
    u.sectors = count;
    u.sector_size = size;
    if (writable != nullptr) {
        *writable = (status & DISK_STATUS_WR_PROTECT) == 0;
    }
    return true;
}

std::vector<uint8_t> inquiry_data(const unit &u) {
    std::vector<uint8_t> d = {
        0x00, // direct-access block device
        0x80, // removable
        0x04, // SPC-2
        0x02, // response data format
        (uint8_t)(inquiry_length - 5), 0, 0, 0};
    put_padded(d, u.lun != nullptr ? u.lun->vendor : "", 8);
    put_padded(d, u.lun != nullptr ? u.lun->product : "", 16);
    put_padded(d, u.lun != nullptr ? u.lun->revision : "", 4);
    return d;
}

std::vector<uint8_t> sense_data(const sim::msc::sense &s) {
    std::vector<uint8_t> d(sense_length, 0);
    d[0] = 0x70; // current error, fixed format
    d[2] = s.key;
    d[7] = (uint8_t)(sense_length - 8);
    d[12] = s.asc;
    d[13] = s.ascq;
    return d;
}

plan read_write(unit &u, const uint8_t *cb, bool write) {
    bool writable = false;
    if (!ready(u, &writable)) {
        return fail(u, u.pending);
    }
    if (write && !writable) {
        return fail(u, write_protected);
    }
    uint32_t lba = be32(cb + 2);
    uint32_t count = be16(cb + 7);
    if (lba > u.sectors || count > u.sectors - lba) {
        return fail(u, illegal_lba);
    }
    plan p;
    p.blocks = true;
    p.lba = lba;
    p.count = count;
    p.length = count * u.sector_size;
    p.dir = count == 0 ? direction::none : (write ? direction::out : direction::in);
    return p;
}

} // namespace

namespace sim::msc {

void unit_init(unit &u, const usbd_msc_lun *lun) {
    u = unit{};
    u.lun = lun;
    u.initialized = lun != nullptr && disk_access_init(lun->disk) == 0;
}

plan prepare(unit &u, const uint8_t *cb, size_t cb_length) {
    if (cb_length == 0 || cb_length < cdb_length(cb[0])) {
        return fail(u, illegal_field);
    }
    uint8_t op = cb[0];
    if (op != op_request_sense) {
        u.pending = sense{};
    }
    bool writable = false;
    switch (op) {
    case op_test_unit_ready:
        return ready(u, nullptr) ? plan{} : fail(u, u.pending);
    case op_request_sense: {
        std::vector<uint8_t> d = sense_data(u.pending);
        u.pending = sense{};
        return reply(std::move(d), cb[4]);
    }
    case op_inquiry:
        if ((cb[1] & 0x01) != 0) {
            return fail(u, illegal_field); // no vital product data pages
        }
        return reply(inquiry_data(u), be16(cb + 3));
    case op_mode_sense_6: {
        if ((cb[2] & 0x3F) != mode_page_all) {
            return fail(u, illegal_field);
        }
        if (!ready(u, &writable)) {
            return fail(u, u.pending);
        }
        // The header alone: no block descriptor and no pages.
        return reply({3, 0, (uint8_t)(writable ? 0x00 : 0x80), 0}, cb[4]);
    }
    case op_start_stop_unit:
    case op_prevent_allow:
        return plan{};
    case op_read_format_capacities: {
        bool present = ready(u, nullptr);
        u.pending = sense{};
        std::vector<uint8_t> d = {0, 0, 0, 8};
        put_be32(d, present ? u.sectors : 0);
        d.push_back(present ? 0x02 : 0x03); // formatted medium, or no medium
        d.push_back((uint8_t)(u.sector_size >> 16));
        d.push_back((uint8_t)(u.sector_size >> 8));
        d.push_back((uint8_t)u.sector_size);
        return reply(std::move(d), be16(cb + 7));
    }
    case op_read_capacity_10: {
        if (!ready(u, nullptr)) {
            return fail(u, u.pending);
        }
        std::vector<uint8_t> d;
        put_be32(d, u.sectors == 0 ? 0 : u.sectors - 1);
        put_be32(d, u.sector_size);
        return reply(std::move(d), 8);
    }
    case op_read_10:
        return read_write(u, cb, false);
    case op_write_10:
        return read_write(u, cb, true);
    case op_synchronize_cache_10:
        if (!ready(u, nullptr)) {
            return fail(u, u.pending);
        }
        if (disk_access_ioctl(u.lun->disk, DISK_IOCTL_CTRL_SYNC, nullptr) != 0) {
            return fail(u, medium_error_write);
        }
        return plan{};
    default:
        return fail(u, illegal_opcode);
    }
}

bool block_read(unit &u, uint32_t lba, uint32_t count, uint8_t *out) {
    if (disk_access_read(u.lun->disk, out, lba, count) != 0) {
        u.pending = medium_error_read;
        return false;
    }
    return true;
}

bool block_write(unit &u, uint32_t lba, uint32_t count, const uint8_t *data) {
    if (disk_access_write(u.lun->disk, data, lba, count) != 0) {
        u.pending = medium_error_write;
        return false;
    }
    return true;
}

bool write_done(unit &u) {
    if (disk_access_ioctl(u.lun->disk, DISK_IOCTL_CTRL_SYNC, nullptr) != 0) {
        u.pending = medium_error_write;
        return false;
    }
    return true;
}

} // namespace sim::msc
