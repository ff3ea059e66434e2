// The host's bulk-only transport and SCSI client over the simulated bus.
// Each command is the three stages a host controller driver runs: the
// 31-byte command wrapper on the bulk OUT pipe, the data stage, and the
// 13-byte status wrapper on the bulk IN pipe. A halted data pipe is cleared
// and the status still read; a halted status pipe is cleared and read once
// more. A wrapper the host cannot trust (wrong size, signature or tag) or a
// phase error ends in reset recovery, as the transport's rules ask.
#include "sim/usb_host_msc.h"

#include <algorithm>
#include <cstring>

#include "sim/usb.h"

namespace sim::usb_host {

namespace {

using sim::usb::result;
using sim::usb::transfer_status;

// Wrapper fields travel little-endian, so storing this value low byte first puts 55 53 42 43 on
// the bus, which reads as "USBC" in ASCII.
constexpr uint32_t cbw_signature = 0x43425355; // "USBC"
constexpr uint32_t csw_signature = 0x53425355; // "USBS"
constexpr size_t cbw_length = 31;
constexpr size_t csw_length = 13;
constexpr uint8_t csw_passed = 0;

constexpr uint8_t op_test_unit_ready = 0x00;
constexpr uint8_t op_request_sense = 0x03;
constexpr uint8_t op_inquiry = 0x12;
constexpr uint8_t op_mode_sense_6 = 0x1A;
constexpr uint8_t op_read_capacity_10 = 0x25;
constexpr uint8_t op_read_10 = 0x28;
constexpr uint8_t op_write_10 = 0x2A;

constexpr uint8_t req_bulk_only_reset = 0xFF;
constexpr uint8_t req_clear_feature = 0x01;
constexpr uint8_t feature_endpoint_halt = 0;

// Wrapper fields go through this and get_le32, while multi-byte fields inside SCSI commands and
// their replies are big-endian (rw10, get_be32). Mixing the two up would still compile and send
// swapped numbers.
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
    }
}

uint32_t get_le32(const uint8_t *p) {
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t get_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// Strips padding from the right only, spaces and NULs alike, so "DISK    " becomes "DISK". Leading
// and inner spaces stay, and a field of nothing but padding becomes an empty string.
std::string trimmed(const uint8_t *p, size_t n) {
    std::string s(reinterpret_cast<const char *>(p), n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
        s.pop_back();
    }
    return s;
}

// Block address and count go in big-endian. Address 0x00012345 with count 128 gives op, 0, 00 01
// 23 45, 0, 00 80, 0. The count field has 16 bits, so callers must keep the count below 65536;
// read and write do so by splitting at max_blocks_per_command.
std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint32_t count) {
    return {op, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba,
            0, (uint8_t)(count >> 8), (uint8_t)count, 0};
}

bool clear_halt(uint8_t endpoint, std::chrono::milliseconds timeout) {
    result r = sim::usb::control({0x02, req_clear_feature, feature_endpoint_halt, endpoint, 0}, {}, timeout);
    return r.status == transfer_status::ok;
}

scsi_status lost(transfer_status s) {
    return s == transfer_status::disconnected ? scsi_status::no_device : scsi_status::transport_error;
}

} // namespace

const char *scsi_status_name(scsi_status s) {
    switch (s) {
    case scsi_status::good:
        return "good";
    case scsi_status::check_condition:
        return "check condition";
    case scsi_status::transport_error:
        return "transport error";
    case scsi_status::no_device:
        return "no device";
    }
    return "?";
}

// Walks the descriptors by their length bytes, remembering whether the latest interface descriptor
// was a bulk-only SCSI one. Endpoints count only while that holds. [out] is written only on
// success.
bool find_msc_interface(const std::vector<uint8_t> &d, msc_interface *out) {
    if (d.size() < 9 || d[0] != 9 || d[1] != 2) {
        return false;
    }
    bool inside = false; // in a bulk-only SCSI interface's descriptors
    msc_interface found;
    size_t at = d[0];
    while (at + 2 <= d.size()) {
        uint8_t len = d[at];
        // A length below 2 could not cover the length and type bytes, and a length of 0 would keep
        // the loop on the same descriptor forever. One that runs past the end makes the whole
        // configuration count as malformed.
        if (len < 2 || at + len > d.size()) {
            return false;
        }
        uint8_t type = d[at + 1];
        if (type == 4 && len >= 9) {
            // The next interface descriptor closes the previous one. With both endpoints found the
            // search ends here, so the first complete match wins; an incomplete candidate is
            // discarded and the walk goes on.
            if (inside && found.in != 0 && found.out != 0) {
                break;
            }
            inside = d[at + 5] == 0x08 && d[at + 6] == 0x06 && d[at + 7] == 0x50;
            found = msc_interface{d[at + 2], 0, 0};
        } else if (type == 5 && len >= 7 && inside && (d[at + 3] & 3) == 2) {
            uint8_t address = d[at + 2];
            ((address & 0x80) != 0 ? found.in : found.out) = address;
        }
        at += len;
    }
    if (!inside || found.in == 0 || found.out == 0) {
        return false;
    }
    *out = found;
    return true;
}

msc_client::msc_client(msc_interface iface, std::chrono::milliseconds timeout)
    : iface_(iface), timeout_(timeout) {}

// Issues the class reset first, then clears both halts. It does not repeat the command that
// failed; that is left to the caller. The counter rises on every attempt, including one the device
// does not answer.
bool msc_client::reset_recovery() {
    recoveries_++;
    result r = sim::usb::control({0x21, req_bulk_only_reset, 0, iface_.number, 0}, {}, timeout_);
    if (r.status != transfer_status::ok) {
        return false;
    }
    // Both results are taken before they are combined, so the OUT halt is cleared even when
    // clearing the IN halt fails.
    bool in_ok = clear_halt(iface_.in, timeout_);
    bool out_ok = clear_halt(iface_.out, timeout_);
    return in_ok && out_ok;
}

// Runs one command through its stages. The return value speaks for the transport alone: good means
// a valid status wrapper arrived, and whether the command itself passed is in [csw_status].
// [in_data] must hold [length] bytes when [in] is set, otherwise [out_data] must supply them.
scsi_status msc_client::transport(const std::vector<uint8_t> &cb, bool in, uint32_t length, uint8_t *in_data,
                                  const uint8_t *out_data, uint32_t *moved, uint8_t *csw_status) {
    // Each command, REQUEST SENSE included, gets its own tag. The device echoes it in the status
    // wrapper, which is how a leftover status from an earlier command is told apart.
    uint32_t tag = tag_++;
    std::vector<uint8_t> w(cbw_length, 0);
    put_le32(&w[0], cbw_signature);
    put_le32(&w[4], tag);
    put_le32(&w[8], length);
    w[12] = in ? 0x80 : 0x00;
    w[13] = 0; // logical unit 0
    // The command block starts at byte 15 of the 31, which leaves room for at most 16 bytes; the
    // commands built here have 6 or 10.
    w[14] = (uint8_t)cb.size();
    std::copy(cb.begin(), cb.end(), w.begin() + 15);
    result r = sim::usb::transfer_out(iface_.out, w, timeout_);
    if (r.status != transfer_status::ok) {
        // With the device gone there is nothing to reset, so recovery is skipped and the caller
        // gets no_device.
        if (r.status != transfer_status::disconnected) {
            reset_recovery();
        }
        return lost(r.status);
    }

    *moved = 0;
    if (length > 0) {
        if (in) {
            r = sim::usb::transfer_in(iface_.in, length, timeout_);
            size_t n = std::min<size_t>(r.data.size(), length);
            if (n > 0) {
                memcpy(in_data, r.data.data(), n);
            }
            *moved = (uint32_t)n;
        } else {
            r = sim::usb::transfer_out(iface_.out, std::span<const uint8_t>(out_data, length), timeout_);
            *moved = (uint32_t)r.actual;
        }
        // A stall does not discard the data stage: bytes moved before it stay counted in [moved],
        // and the status wrapper decides how the command ended.
        if (r.status == transfer_status::stall) {
            // The device ended the data stage early; its status follows.
            if (!clear_halt(in ? iface_.in : iface_.out, timeout_)) {
                reset_recovery();
                return scsi_status::transport_error;
            }
        } else if (r.status != transfer_status::ok) {
            if (r.status != transfer_status::disconnected) {
                reset_recovery();
            }
            return lost(r.status);
        }
    }

    r = sim::usb::transfer_in(iface_.in, csw_length, timeout_);
    if (r.status == transfer_status::stall) {
        // If the halt cannot be cleared, the stall status stays in r and the check below turns it
        // into reset recovery and a transport error.
        if (clear_halt(iface_.in, timeout_)) {
            r = sim::usb::transfer_in(iface_.in, csw_length, timeout_);
        }
    }
    if (r.status != transfer_status::ok) {
        if (r.status != transfer_status::disconnected) {
            reset_recovery();
        }
        return lost(r.status);
    }
    if (r.data.size() != csw_length || get_le32(&r.data[0]) != csw_signature || get_le32(&r.data[4]) != tag ||
        r.data[12] > 2) {
        reset_recovery();
        return scsi_status::transport_error;
    }
    // The residue is the part of [length] the device did not process. For 512 bytes requested and
    // received with a residue of 112, the count becomes 400; a residue larger than [length] gives
    // 0.
    uint32_t residue = get_le32(&r.data[8]);
    if (r.data[12] == 2) { // phase error
        reset_recovery();
        return scsi_status::transport_error;
    }
    // The moved count is what the device says it moved, never more than it sent.
    *moved = std::min(*moved, residue <= length ? length - residue : 0);
    *csw_status = r.data[12];
    return scsi_status::good;
}

// Adds the SCSI result to transport: a failed status is followed at once by REQUEST SENSE. That
// goes through transport directly, so a failing REQUEST SENSE cannot trigger another. [moved]
// keeps the count of the original command.
scsi_status msc_client::command(const std::vector<uint8_t> &cb, bool in, uint32_t length, uint8_t *in_data,
                                const uint8_t *out_data, uint32_t *moved) {
    uint32_t ignored = 0;
    if (moved == nullptr) {
        moved = &ignored;
    }
    uint8_t status = csw_passed;
    scsi_status s = transport(cb, in, length, in_data, out_data, moved, &status);
    if (s != scsi_status::good) {
        return s;
    }
    if (status == csw_passed) {
        return scsi_status::good;
    }
    // Failed: ask why before anything else clears the sense data.
    uint8_t data[18] = {};
    uint32_t got = 0;
    s = transport({op_request_sense, 0, 0, 0, sizeof data, 0}, true, sizeof data, data, nullptr, &got, &status);
    if (s != scsi_status::good) {
        return s;
    }
    // Cleared first, so when the reply is refused, too short or of another format, sense() reads
    // all zeros rather than an older error. The 14 bytes asked for reach through data[13], the
    // last one used; the mask drops the top bit, so 0xF0 is accepted like 0x70.
    sense_ = scsi_sense{};
    if (status == csw_passed && got >= 14 && (data[0] & 0x7F) >= 0x70) {
        sense_ = {(uint8_t)(data[2] & 0x0F), data[12], data[13]};
    }
    return scsi_status::check_condition;
}

scsi_status msc_client::inquiry(inquiry_data *out) {
    uint8_t d[36] = {};
    uint32_t got = 0;
    scsi_status s = command({op_inquiry, 0, 0, 0, sizeof d, 0}, true, sizeof d, d, nullptr, &got);
    if (s == scsi_status::good) {
        // A short reply with good status is treated as a transport error, and [out] is left
        // untouched.
        if (got < sizeof d) {
            return scsi_status::transport_error;
        }
        out->device_type = d[0] & 0x1F;
        out->removable = (d[1] & 0x80) != 0;
        out->vendor = trimmed(d + 8, 8);
        out->product = trimmed(d + 16, 16);
        out->revision = trimmed(d + 32, 4);
    }
    return s;
}

scsi_status msc_client::test_unit_ready() {
    return command({op_test_unit_ready, 0, 0, 0, 0, 0}, false, 0, nullptr, nullptr, nullptr);
}

// The device reports the address of its last block, hence the added one: 1023 means 1024 blocks.
// The block size is also kept in block_size_, which read and write use to size their transfers, so
// call this before them on a disk whose blocks are not 512 bytes.
scsi_status msc_client::read_capacity(uint32_t *blocks, uint32_t *block_size) {
    uint8_t d[8] = {};
    uint32_t got = 0;
    scsi_status s = command({op_read_capacity_10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, sizeof d, d, nullptr, &got);
    if (s == scsi_status::good) {
        if (got < sizeof d || get_be32(d + 4) == 0) {
            return scsi_status::transport_error;
        }
        *blocks = get_be32(d) + 1;
        *block_size = block_size_ = get_be32(d + 4);
    }
    return s;
}

scsi_status msc_client::write_protected(bool *protect) {
    uint8_t d[4] = {};
    uint32_t got = 0;
    // Page code 0x3F (all pages): the header's third byte carries the bit.
    scsi_status s = command({op_mode_sense_6, 0, 0x3F, 0, sizeof d, 0}, true, sizeof d, d, nullptr, &got);
    if (s == scsi_status::good) {
        if (got < 3) {
            return scsi_status::transport_error;
        }
        *protect = (d[2] & 0x80) != 0;
    }
    return s;
}

// Splits the request: 300 blocks go as 128, 128 and 44. [out] must hold count times block_size()
// bytes. On an error the chunks already read remain in [out]; a count of 0 sends nothing and
// returns good.
scsi_status msc_client::read(uint32_t lba, uint32_t count, uint8_t *out) {
    while (count > 0) {
        uint32_t n = std::min(count, max_blocks_per_command);
        uint32_t bytes = n * block_size_;
        uint32_t got = 0;
        scsi_status s = command(rw10(op_read_10, lba, n), true, bytes, out, nullptr, &got);
        if (s != scsi_status::good) {
            return s;
        }
        // Good status with fewer bytes than asked would leave a gap in the buffer, so it counts as
        // a failure.
        if (got != bytes) {
            return scsi_status::transport_error;
        }
        lba += n;
        count -= n;
        out += bytes;
    }
    return scsi_status::good;
}

// Splits as read does. When a later chunk fails, the device has already accepted the earlier ones,
// and the caller is not told how many.
scsi_status msc_client::write(uint32_t lba, uint32_t count, const uint8_t *data) {
    while (count > 0) {
        uint32_t n = std::min(count, max_blocks_per_command);
        uint32_t bytes = n * block_size_;
        uint32_t moved = 0;
        scsi_status s = command(rw10(op_write_10, lba, n), false, bytes, nullptr, data, &moved);
        if (s != scsi_status::good) {
            return s;
        }
        // The count already has the device's residue taken off, so this also catches data that was
        // sent but that the device reports as not processed.
        if (moved != bytes) {
            return scsi_status::transport_error;
        }
        lba += n;
        count -= n;
        data += bytes;
    }
    return scsi_status::good;
}

} // namespace sim::usb_host
