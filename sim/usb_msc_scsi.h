// The SCSI commands of the mass-storage class (sim/usb_msc_scsi.cpp) as its
// bulk-only transport (sim/usb_msc.cpp) drives them: a command is first
// checked and planned (which direction, how many bytes the device means to
// move), then, for READ(10) and WRITE(10), its blocks move in chunks. Every
// failure leaves sense data for the next REQUEST SENSE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zephyr/usb/class/usbd_msc.h>

namespace sim::msc {

struct sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

struct unit {
    const usbd_msc_lun *lun = nullptr; // null: no disk behind the class
    bool initialized = false;           // disk_access_init succeeded
    sense pending;
    uint32_t sectors = 0;
    uint32_t sector_size = 512;
};

enum class direction { none, in, out };

struct plan {
    bool failed = false;     // CHECK CONDITION, sense set; no data
    direction dir = direction::none;
    uint32_t length = 0;     // bytes the device means to move
    std::vector<uint8_t> response; // IN data of the small commands
    bool blocks = false;     // READ(10)/WRITE(10): data moves by block_read/block_write
    uint32_t lba = 0;
    uint32_t count = 0;
};

// Called once at class start-up.
void unit_init(unit &u, const usbd_msc_lun *lun);
plan prepare(unit &u, const uint8_t *cb, size_t cb_length);
// [count] blocks from [lba] into [out] (count * sector_size bytes); false
// with sense set on a disk error.
bool block_read(unit &u, uint32_t lba, uint32_t count, uint8_t *out);
bool block_write(unit &u, uint32_t lba, uint32_t count, const uint8_t *data);
// The end of a WRITE(10): the disk's sync control call.
bool write_done(unit &u);

} // namespace sim::msc
