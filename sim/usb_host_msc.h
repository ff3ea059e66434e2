// The host's side of a USB drive: a bulk-only transport client and the SCSI
// commands an operating system sends to a removable disk (INQUIRY, TEST
// UNIT READY, READ CAPACITY(10), MODE SENSE(6), READ(10), WRITE(10)), over
// the simulated bus (sim/usb.h). A failed command is followed by REQUEST
// SENSE; a transport that lost step (stalled wrapper, bad status wrapper,
// phase error) is brought back by reset recovery. One client is used by one
// thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::usb_host {

// The mass-storage interface of a configured device: its number and its
// bulk endpoints.
struct msc_interface {
    uint8_t number = 0;
    uint8_t in = 0;  // endpoint address, bit 7 set
    uint8_t out = 0;
};

// The first bulk-only SCSI interface (class 8, subclass 6, protocol 0x50)
// of a configuration descriptor, with its bulk IN and OUT endpoints; false
// when there is none or the descriptor is malformed.
bool find_msc_interface(const std::vector<uint8_t> &config, msc_interface *out);

enum class scsi_status {
    good,
    check_condition, // the device refused the command: sense() says why
    transport_error, // the transport failed; reset recovery was tried
    no_device,       // the device is not on the bus
};

const char *scsi_status_name(scsi_status s);

struct scsi_sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

constexpr uint8_t sense_not_ready = 0x02;
constexpr uint8_t sense_illegal_request = 0x05;
constexpr uint8_t sense_data_protect = 0x07;

struct inquiry_data {
    uint8_t device_type = 0xFF;
    bool removable = false;
    std::string vendor, product, revision; // trailing spaces removed
};

class msc_client {
public:
    explicit msc_client(msc_interface iface,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

    scsi_status inquiry(inquiry_data *out);
    scsi_status test_unit_ready();
    // The number of blocks and the block size.
    scsi_status read_capacity(uint32_t *blocks, uint32_t *block_size);
    // The write-protect bit of the mode parameter header.
    scsi_status write_protected(bool *protect);
    // [count] blocks of block_size() bytes, split into commands of at most
    // max_blocks_per_command blocks.
    scsi_status read(uint32_t lba, uint32_t count, uint8_t *out);
    scsi_status write(uint32_t lba, uint32_t count, const uint8_t *data);

    // The sense data of the last check condition.
    const scsi_sense &sense() const { return sense_; }
    // The block size that READ CAPACITY reported (512 before it).
    uint32_t block_size() const { return block_size_; }
    // The class reset and both halts cleared; false when the device did not
    // answer.
    bool reset_recovery();
    // Commands that needed reset recovery since the client was made.
    unsigned recoveries() const { return recoveries_; }

    static constexpr uint32_t max_blocks_per_command = 128;

private:
    scsi_status command(const std::vector<uint8_t> &cb, bool in, uint32_t length, uint8_t *in_data,
                        const uint8_t *out_data, uint32_t *moved);
    scsi_status transport(const std::vector<uint8_t> &cb, bool in, uint32_t length, uint8_t *in_data,
                          const uint8_t *out_data, uint32_t *moved, uint8_t *csw_status);

    msc_interface iface_;
    std::chrono::milliseconds timeout_;
    uint32_t tag_ = 1;
    uint32_t block_size_ = 512;
    scsi_sense sense_;
    unsigned recoveries_ = 0;
};

} // namespace sim::usb_host
