// A small USB host for the unit tests, over the simulated bus (sim/usb.h):
// enumeration as an operating system does it, an independent parse of the
// configuration descriptor, and the bulk-only transport's wrappers. It
// knows nothing of the device stack's code; it reads only what travels on
// the bus.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/usb.h"

namespace usb_test {

using namespace std::chrono_literals;
using sim::usb::result;
using sim::usb::setup_packet;
using sim::usb::transfer_status;

// One bound for the connection wait and for each control and bulk transfer below.
constexpr auto wait_limit = std::chrono::milliseconds(5000);

// Little-endian, as USB descriptors store their words: bytes 20 01 give 0x0120. There is no range
// check, so [at] + 1 must lie inside [d].
inline uint16_t le16(const std::vector<uint8_t> &d, size_t at) {
    return (uint16_t)(d[at] | d[at + 1] << 8);
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
inline uint32_t le32(const std::vector<uint8_t> &d, size_t at) {
    return (uint32_t)d[at] | (uint32_t)d[at + 1] << 8 | (uint32_t)d[at + 2] << 16 |
           (uint32_t)d[at + 3] << 24;
}

inline uint32_t be32(const std::vector<uint8_t> &d, size_t at) {
    return (uint32_t)d[at] << 24 | (uint32_t)d[at + 1] << 16 | (uint32_t)d[at + 2] << 8 |
           d[at + 3];
}

// Bit 7 of the request type marks the device-to-host direction and is set here, so callers pass
// only type and recipient.
inline result control_in(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                         uint16_t length) {
    return sim::usb::control({(uint8_t)(0x80 | type), request, value, index, length}, {}, wait_limit);
}

// The length field comes from the data itself, so [data] must stay within 65535 bytes; with no
// data it is 0.
inline result control_out(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                          std::vector<uint8_t> data = {}) {
    return sim::usb::control({type, request, value, index, (uint16_t)data.size()}, data, wait_limit);
}

// GET_DESCRIPTOR takes the type in the high byte of the value and the index in the low one:
// configuration 0 is 0x0200. [lang] matters only for strings.
inline result get_descriptor(uint8_t type, uint8_t index, uint16_t length, uint16_t lang = 0) {
    return control_in(0x00, 0x06, (uint16_t)(type << 8 | index), lang, length);
}

// The text of string descriptor [index] (ASCII from UTF-16LE).
inline std::string get_string(uint8_t index) {
    result r = get_descriptor(3, index, 255, 0x0409);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_GE(r.data.size(), 2u);
    EXPECT_EQ(r.data[0], r.data.size());
    EXPECT_EQ(r.data[1], 3);
    std::string s;
    // Skips the length and type bytes, then keeps the low byte of each UTF-16 unit. The bound
    // leaves out an odd trailing byte.
    for (size_t i = 2; i + 1 < r.data.size(); i += 2) {
        s += (char)r.data[i];
    }
    return s;
}

struct endpoint_desc {
    uint8_t address;
    uint8_t attributes;
    uint16_t max_packet;
    uint8_t interval;
};

// One entry per interface descriptor. The alternate setting number is not kept, so two settings of
// one interface appear as two entries with the same number.
struct interface_desc {
    uint8_t number;
    uint8_t cls, subclass, protocol;
    uint8_t num_endpoints;
    std::vector<endpoint_desc> endpoints;
    std::vector<std::vector<uint8_t>> functional; // class-specific descriptors
};

struct association_desc {
    uint8_t first, count, cls, subclass, protocol;
};

// The fields hold what the descriptor claims: max_power counts units of 2 mA at full speed, and
// total_length is not compared with the bytes received.
struct configuration {
    uint8_t value, attributes, max_power, num_interfaces;
    uint16_t total_length;
    std::vector<interface_desc> interfaces;
    std::vector<association_desc> associations;
    bool well_formed = true; // every descriptor fits and none is empty
};

// Walks the descriptors by their length bytes. On malformed input it returns what was gathered so
// far with well_formed false, so callers must check that flag.
inline configuration parse_configuration(const std::vector<uint8_t> &d) {
    configuration c{};
    if (d.size() < 9 || d[0] != 9 || d[1] != 2) {
        c.well_formed = false;
        return c;
    }
    c.total_length = le16(d, 2);
    c.num_interfaces = d[4];
    c.value = d[5];
    c.attributes = d[7];
    c.max_power = d[8];
    size_t at = 9;
    while (at < d.size()) {
        uint8_t len = d[at];
        // A length of 0 would never advance, and one past the end leaves no next descriptor to
        // find, so the walk ends here. It also keeps the type byte in range: at the last byte, any
        // length of 2 or more already overruns.
        if (len < 2 || at + len > d.size()) {
            c.well_formed = false;
            break;
        }
        uint8_t type = d[at + 1];
        if (type == 4 && len == 9) {
            c.interfaces.push_back({d[at + 2], d[at + 5], d[at + 6], d[at + 7], d[at + 4], {}, {}});
        } else if (type == 5 && len == 7 && !c.interfaces.empty()) {
            // Endpoints follow their interface in the descriptor, so each goes to the latest one.
            // The number found is not checked against num_endpoints.
            c.interfaces.back().endpoints.push_back({d[at + 2], d[at + 3], le16(d, at + 4), d[at + 6]});
        } else if (type == 11 && len == 8) {
            c.associations.push_back({d[at + 2], d[at + 3], d[at + 4], d[at + 5], d[at + 6]});
        } else if (type == 0x24 && !c.interfaces.empty()) {
            c.interfaces.back().functional.emplace_back(d.begin() + (long)at, d.begin() + (long)at + len);
        } else {
            // An unknown type, a wrong size or an orphan descriptor spoils the result, but its
            // length is still usable and the walk goes on.
            c.well_formed = false;
        }
        at += len;
    }
    return c;
}

struct enumerated {
    std::vector<uint8_t> device;
    std::vector<uint8_t> config_raw;
    configuration config;
};

// Plugs in (VBUS), waits for the device, and enumerates it: the device
// descriptor's first 8 bytes at address 0, reset, address, the whole device
// descriptor, the configuration's header and then all of it, and
// SET_CONFIGURATION with its value.
inline enumerated enumerate(uint8_t address = 5) {
    // The checks are EXPECTs, since ASSERT cannot be used in a function that returns a value;
    // after a failure the later steps still run.
    enumerated e;
    sim::usb::set_vbus(true);
    EXPECT_TRUE(sim::usb::wait_connected(true, wait_limit));
    sim::usb::bus_reset();
    result r = get_descriptor(1, 0, 8);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_EQ(r.data.size(), 8u);
    sim::usb::bus_reset();
    EXPECT_EQ(control_out(0, 0x05, address, 0).status, transfer_status::ok);
    EXPECT_EQ(sim::usb::device_address(), address);
    r = get_descriptor(1, 0, 18);
    EXPECT_EQ(r.status, transfer_status::ok);
    e.device = r.data;
    r = get_descriptor(2, 0, 9);
    EXPECT_EQ(r.status, transfer_status::ok);
    EXPECT_EQ(r.data.size(), 9u);
    // Bytes 2 and 3 of the header hold the size of the whole set. A reply too short to hold them
    // falls back to the header's 9 bytes.
    uint16_t total = r.data.size() >= 4 ? le16(r.data, 2) : 9;
    r = get_descriptor(2, 0, total);
    EXPECT_EQ(r.status, transfer_status::ok);
    e.config_raw = r.data;
    e.config = parse_configuration(r.data);
    EXPECT_EQ(control_out(0, 0x09, e.config.value, 0).status, transfer_status::ok);
    return e;
}

// Returns the first match or null. The pointer is into [c], which must outlive it and keep its
// interface list unchanged.
inline const interface_desc *find_interface(const configuration &c, uint8_t cls) {
    for (const interface_desc &i : c.interfaces) {
        if (i.cls == cls) {
            return &i;
        }
    }
    return nullptr;
}

// [type] is the low two bits of the attributes, 2 being bulk: address 0x81 with attributes 2
// matches (in, 2). The 0 returned on failure cannot be a real match, as endpoint 0 has no
// descriptor.
inline uint8_t endpoint_of(const interface_desc &i, bool in, uint8_t type) {
    for (const endpoint_desc &e : i.endpoints) {
        if (((e.address & 0x80) != 0) == in && (e.attributes & 3) == type) {
            return e.address;
        }
    }
    ADD_FAILURE() << "no such endpoint";
    return 0;
}

// CLEAR_FEATURE(ENDPOINT_HALT); [endpoint] includes the direction bit, so IN and OUT halts are
// cleared separately.
inline result clear_halt(uint8_t endpoint) {
    return control_out(0x02, 0x01, 0, endpoint);
}

// ---------------------------------------------------------------------------
// Bulk-only transport.

struct bot {
    uint8_t in = 0;
    uint8_t out = 0;
    uint8_t interface = 0;
    // Taken and advanced by scsi() for each command, so a status wrapper left from an earlier
    // command shows up as a tag mismatch.
    uint32_t tag = 1;
};

// The bulk-only transport of the configuration's mass-storage interface.
inline bot mass_storage_of(const configuration &c) {
    bot b;
    const interface_desc *msc = find_interface(c, 0x08);
    if (msc == nullptr) {
        ADD_FAILURE() << "no mass-storage interface";
        return b;
    }
    b.interface = msc->number;
    b.in = endpoint_of(*msc, true, 2);
    b.out = endpoint_of(*msc, false, 2);
    return b;
}

// The wrapper is always 31 bytes with the command at offset 15, so [cb] may have at most 16 bytes;
// the rest stays zero.
inline std::vector<uint8_t> cbw(uint32_t tag, uint32_t length, bool in, std::vector<uint8_t> cb) {
    std::vector<uint8_t> w(31, 0);
    // Written low byte first, the signature goes out as 55 53 42 43, "USBC".
    uint32_t fields[3] = {0x43425355, tag, length};
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 4; i++) {
            w[(size_t)(4 * f + i)] = (uint8_t)(fields[f] >> (8 * i));
        }
    }
    w[12] = in ? 0x80 : 0x00;
    w[13] = 0;
    w[14] = (uint8_t)cb.size();
    std::copy(cb.begin(), cb.end(), w.begin() + 15);
    return w;
}

struct csw {
    transfer_status transfer;
    uint32_t signature, tag, residue;
    uint8_t status;
};

// Reads the status wrapper, clearing a halt first as a host does.
inline csw read_csw(const bot &b) {
    result r = sim::usb::transfer_in(b.in, 13, wait_limit);
    if (r.status == transfer_status::stall) {
        EXPECT_EQ(clear_halt(b.in).status, transfer_status::ok);
        r = sim::usb::transfer_in(b.in, 13, wait_limit);
    }
    // A failed or wrongly sized transfer keeps these values: 0xFF is no defined status, and the
    // zero signature fails the check in scsi().
    csw c{r.status, 0, 0, 0, 0xFF};
    if (r.status == transfer_status::ok && r.data.size() == 13) {
        c = {r.status, le32(r.data, 0), le32(r.data, 4), le32(r.data, 8), r.data[12]};
    }
    return c;
}

struct scsi_result {
    result data;
    csw status;
};

// One command: the wrapper, the data stage (IN of [length] bytes, or
// [out_data]), the status wrapper.
inline scsi_result scsi(bot &b, std::vector<uint8_t> cb, uint32_t length, bool in,
                        const std::vector<uint8_t> &out_data = {}) {
    scsi_result s;
    uint32_t tag = b.tag++;
    result w = sim::usb::transfer_out(b.out, cbw(tag, length, in, std::move(cb)), wait_limit);
    EXPECT_EQ(w.status, transfer_status::ok);
    // A stalled IN stage is not cleared here: the halt is still there when read_csw() reads the
    // same endpoint, and it clears it then. An OUT stall is on the other endpoint and has to be
    // cleared below.
    if (length > 0 && in) {
        s.data = sim::usb::transfer_in(b.in, length, wait_limit);
    } else if (length > 0) {
        s.data = sim::usb::transfer_out(b.out, out_data, wait_limit);
        if (s.data.status == transfer_status::stall) {
            EXPECT_EQ(clear_halt(b.out).status, transfer_status::ok);
        }
    }
    s.status = read_csw(b);
    EXPECT_EQ(s.status.signature, 0x53425355u);
    EXPECT_EQ(s.status.tag, tag);
    return s;
}

// SCSI fields are big-endian: block 0x12345 with count 8 gives 00 01 23 45, then 00 08 after the
// group byte.
inline std::vector<uint8_t> rw10(uint8_t op, uint32_t lba, uint16_t count) {
    return {op, 0, (uint8_t)(lba >> 24), (uint8_t)(lba >> 16), (uint8_t)(lba >> 8), (uint8_t)lba,
            0, (uint8_t)(count >> 8), (uint8_t)count, 0};
}

// Sense key, additional sense code and qualifier of the last failure.
struct sense {
    uint8_t key, asc, ascq;
    bool operator==(const sense &) const = default;
};

// This is a command of its own and uses up a tag. 14 bytes are the least that reach the qualifier
// at offset 13.
inline sense request_sense(bot &b) {
    scsi_result s = scsi(b, {0x03, 0, 0, 0, 18, 0}, 18, true);
    EXPECT_EQ(s.status.status, 0);
    if (s.data.data.size() < 14) {
        ADD_FAILURE() << "short sense data";
        return {0xFF, 0xFF, 0xFF};
    }
    // The top bit only tells whether the information field is valid, so it is masked off; 0x70 is
    // current sense in fixed format.
    EXPECT_EQ(s.data.data[0] & 0x7F, 0x70);
    return {(uint8_t)(s.data.data[2] & 0x0F), s.data.data[12], s.data.data[13]};
}

// Lets a failed comparison print readably: {5, 0x24, 0} gives "sense 5/24/0". The stream is put
// back to decimal afterwards.
inline std::ostream &operator<<(std::ostream &os, const sense &s) {
    return os << "sense " << (int)s.key << "/" << std::hex << (int)s.asc << "/" << (int)s.ascq
              << std::dec;
}

} // namespace usb_test

namespace sim::usb {
// Declared in the enum's own namespace so that argument-dependent lookup finds it when GoogleTest
// prints a status.
inline std::ostream &operator<<(std::ostream &os, transfer_status s) {
    return os << status_name(s);
}
} // namespace sim::usb
