// The flash as 512-byte blocks over the RTOS flash driver, with a cache of
// one erase page and a journal that makes page rewrites survive power loss.
//
// Flash is erased a page at a time, so a block that is not erased on flash
// is never programmed in place: its page becomes the cached page, written
// blocks collect in RAM (flash_cache_table: one 512-byte buffer per block of
// the page) and the flush reads in the blocks not yet held and rewrites the
// page (below), erasing it once. A block that is still erased on flash is
// programmed directly and costs no erase. _row_flags tells, per block of the
// cached page, whether RAM holds its content (HELD), whether it changed
// since the last flush (DIRTY) and whether it is erased and need not be
// programmed back (ERASED).
//
// The last two pages of the area are never part of the disk: the scratch
// page and, before it, the journal page. A rewrite of page P never leaves P
// half-programmed without a full copy elsewhere: (1) the scratch page holds
// P's complete new content; (2) a record {P, CRC-32 of the scratch page,
// sequence} is appended to the journal page (the commit point); (3) P is
// erased and programmed; (4) the record's done word is programmed. A power
// cut before (2) leaves P as it was; after it, supervisor_flash_init finds
// the newest record not done and, when the scratch page still matches its
// CRC, programs P from the scratch page again. A flash error after (2)
// leaves the rewrite pending while the board runs: P is read from the
// scratch page, and the rewrite is retried before the scratch page is
// reused or P written. Records go into erased slots and the journal page is
// erased only when full (128 records in a 4 KiB page), so it wears far more
// slowly than the scratch page.
//
// Without port-heap memory for the cache, the scratch page stages the page
// instead: written blocks go to their place in the erased scratch page, and
// the flush copies the page's other blocks there too, then commits and
// copies everything back as above. A programmed scratch block cannot be
// programmed again, so a second write to a staged block first completes the
// staging with a flush.
//
// Writes reach the flash in the order they came, except that a write to an
// erased block outside the cached page goes out at once, ahead of the
// cached page's earlier writes (which wait for its flush): a filesystem
// over this disk must write what a structure points to before a pointer
// that lands in erased flash. Every pointer of a FAT volume lies in blocks
// that are never erased (FAT sectors, zeroed folder clusters).
//
// _mutex serialises every block operation, flush and release: the main
// thread and the USB mass-storage thread both come here.
#include <zephyr/devicetree.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/kernel.h>
#include <zephyr/logging/log.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <array>
#include <cstddef>
#include <cstring>

#include "supervisor/flash.h"
#include "supervisor/port.h"

// How the flash is laid out (partitions, devices, the chosen area) is
// reported at debug level; failures go to the log as they happen.
LOG_MODULE_REGISTER(internal_flash, LOG_LEVEL_INF);

static constexpr uint32_t FILESYSTEM_BLOCK_SIZE = 512;
// An area must hold more than this many bytes of uniform pages: anything
// smaller cannot carry a useful FAT volume.
static constexpr size_t MIN_UNIFORM_REGION = 0xFFFF;
// Room for the pages of the largest fixed partition in the start-up report.
static constexpr uint32_t MAX_REPORTED_SECTORS = 128;

static constexpr uint8_t ROW_HELD = 1;
static constexpr uint8_t ROW_DIRTY = 2;
static constexpr uint8_t ROW_ERASED = 4;

// One rewrite in the journal: a slot of the journal page, programmed in two
// parts (the record up to [done], then [done] once the page is rewritten),
// so the device's program unit must divide both parts.
struct journal_record {
    uint32_t magic;
    uint32_t page_address; // the page rewritten, from the area's start
    uint32_t content_crc;  // CRC-32 of the scratch page: the page's new content
    uint32_t sequence;     // grows by one per record: the largest is the newest
    uint32_t record_crc;   // CRC-32 of the words before: a torn record is no record
    uint32_t unused;       // left erased
    uint32_t done;         // erased while the rewrite is pending
    uint32_t done_unused;  // left erased
};
static_assert(sizeof(journal_record) == 32);
static_assert(offsetof(journal_record, record_crc) == 16);
static constexpr size_t RECORD_PART = offsetof(journal_record, done);
static constexpr size_t DONE_PART = sizeof(journal_record) - RECORD_PART;
static constexpr uint32_t JOURNAL_MAGIC = 0x4C4E524A; // "JRNL" in memory
static constexpr uint32_t RECORDS_PER_BLOCK = FILESYSTEM_BLOCK_SIZE / sizeof(journal_record);

// CRC-32 (reflected, polynomial 0xEDB88320) by a table of 256 entries.
static constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}
static constexpr std::array<uint32_t, 256> crc_table = make_crc_table();
static constexpr uint32_t CRC_START = 0xFFFFFFFFu;

// The flash devices of the build, in the order they are considered.
static const struct device *const flash_devices[] = {
    DEVICE_DT_GET(DT_NODELABEL(flash_controller)),
    DEVICE_DT_GET(DT_NODELABEL(mx25r64)),
};
static constexpr size_t FLASH_DEVICE_COUNT = sizeof flash_devices / sizeof flash_devices[0];

static struct flash_area _dynamic_area;
static const struct flash_area *filesystem_area;
static bool _flash_initialized;

static uint32_t _page_size;
static uint32_t _blocks_per_page;
static uint32_t _page_mask;
static uint8_t _erase_value;
static uint32_t _scratch_page_address;
static uint32_t _journal_page_address;
static uint32_t _journal_slots;     // records per journal page
static uint32_t _journal_next_slot; // the first slot after every used one
static uint32_t _journal_sequence;  // the next record's sequence number
static int32_t _current_page_address = -1;
// A rewrite past its commit point that a flash error (not a power cut) left
// unfinished: its page may be short, and the scratch page is the only whole
// copy of it. Until a retry finishes it, the scratch page is not erased, the
// page is read from the scratch page and nothing is written into it. -1:
// none.
static int32_t _pending_slot = -1;
static uint32_t _pending_page;
static uint8_t *_row_flags;
static uint8_t **flash_cache_table;
static K_MUTEX_DEFINE(_mutex);

static bool covered_by_areas[FLASH_DEVICE_COUNT];
static struct flash_sector reported_sectors[MAX_REPORTED_SECTORS];

// ---------------------------------------------------------------------------
// Choosing the area.

static void mark_covered(const struct flash_area *fa, void *) {
    LOG_DBG("%s %p %d dev %p", fa->label, static_cast<const void *>(fa), fa->fa_id,
            static_cast<const void *>(fa->fa_dev));
    uint32_t count = MAX_REPORTED_SECTORS;
    if (flash_area_get_sectors(fa->fa_id, &count, reported_sectors) == 0) {
        for (uint32_t i = 0; i < count; i++) {
            LOG_DBG("  0x%lx 0x%x", static_cast<unsigned long>(reported_sectors[i].fs_off),
                    static_cast<unsigned>(reported_sectors[i].fs_size));
        }
    } else {
        LOG_DBG("Unable to get sectors");
    }
    for (size_t i = 0; i < FLASH_DEVICE_COUNT; i++) {
        if (flash_devices[i] == fa->fa_dev) {
            covered_by_areas[i] = true;
        }
    }
}

// The pages of [dev] from page 0 that all have page 0's size.
static size_t uniform_page_count(const struct device *dev, size_t page_count, size_t *page_size) {
    struct flash_pages_info first = {};
    struct flash_pages_info last = {};
    flash_get_page_info_by_idx(dev, 0, &first);
    flash_get_page_info_by_idx(dev, static_cast<uint32_t>(page_count - 1), &last);
    LOG_DBG("  page 0: %lx %x", static_cast<unsigned long>(first.start_offset),
            static_cast<unsigned>(first.size));
    LOG_DBG("  page %d: %lx %x", static_cast<int>(page_count - 1),
            static_cast<unsigned long>(last.start_offset), static_cast<unsigned>(last.size));
    *page_size = first.size;
    if (first.size == last.size) {
        return page_count;
    }
    for (size_t i = 1; i < page_count; i++) {
        struct flash_pages_info info = {};
        flash_get_page_info_by_idx(dev, static_cast<uint32_t>(i), &info);
        if (info.size != first.size) {
            return i;
        }
    }
    return page_count;
}

static const struct flash_area *choose_area() {
    flash_area_foreach(mark_covered, nullptr);
    for (size_t i = 0; i < FLASH_DEVICE_COUNT; i++) {
        const struct device *dev = flash_devices[i];
        LOG_DBG("flash %p %s", static_cast<const void *>(dev), dev->name);
        if (covered_by_areas[i]) {
            LOG_DBG("  covered by flash area");
            continue;
        }
        if (!device_is_ready(dev)) {
            LOG_DBG("  not ready");
            continue;
        }
        if (dev->api == nullptr) {
            LOG_DBG("  no api");
            continue;
        }
        size_t page_count = flash_get_page_count(dev);
        LOG_DBG("  %d pages", static_cast<int>(page_count));
        if (page_count == 0) {
            continue;
        }
        size_t page_size;
        size_t uniform = uniform_page_count(dev, page_count, &page_size);
        LOG_DBG("  %d uniform pages", static_cast<int>(uniform));
        if (uniform * page_size > MIN_UNIFORM_REGION) {
            LOG_DBG("setup flash");
            _dynamic_area.fa_id = 0xFF;
            _dynamic_area.fa_off = 0;
            _dynamic_area.fa_size = uniform * page_size;
            _dynamic_area.fa_dev = dev;
            _dynamic_area.label = dev->name;
            return &_dynamic_area;
        }
        LOG_DBG("Uniform region too small");
    }
    return nullptr;
}

static void journal_recover();

void supervisor_flash_init() {
    if (_flash_initialized) {
        return;
    }
    _flash_initialized = true;
    LOG_DBG("hello from flash init");
    filesystem_area = choose_area();
    if (filesystem_area == nullptr) {
        printk("no flash found for filesystem\n");
        return;
    }
    const struct device *dev = flash_area_get_device(filesystem_area);
    _erase_value = flash_get_parameters(dev)->erase_value;
    struct flash_pages_info info = {};
    flash_get_page_info_by_offs(dev, filesystem_area->fa_off, &info);
    _page_size = static_cast<uint32_t>(info.size);
    if (_page_size < FILESYSTEM_BLOCK_SIZE) {
        _page_size = FILESYSTEM_BLOCK_SIZE;
    }
    LOG_DBG("  erase page size %d", static_cast<int>(_page_size));
    _blocks_per_page = _page_size / FILESYSTEM_BLOCK_SIZE;
    LOG_DBG("  blocks per page %d", static_cast<int>(_blocks_per_page));
    _page_mask = 0u - _page_size;
    off_t last_block =
        filesystem_area->fa_off + static_cast<off_t>(filesystem_area->fa_size - FILESYSTEM_BLOCK_SIZE);
    flash_get_page_info_by_offs(dev, last_block, &info);
    _scratch_page_address = static_cast<uint32_t>(info.start_offset - filesystem_area->fa_off);
    size_t program_unit = flash_get_parameters(dev)->write_block_size;
    if (_scratch_page_address < _page_size || program_unit == 0 || RECORD_PART % program_unit != 0 ||
        DONE_PART % program_unit != 0) {
        printk("no room for the flash journal\n");
        filesystem_area = nullptr;
        return;
    }
    _journal_page_address = _scratch_page_address - _page_size;
    _journal_slots = _page_size / sizeof(journal_record);
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (_row_flags == nullptr) {
        printk("Unable to allocate row flags (%d bytes)\n", static_cast<int>(_blocks_per_page));
        filesystem_area = nullptr;
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = -1;
    k_mutex_lock(&_mutex, K_FOREVER);
    journal_recover();
    k_mutex_unlock(&_mutex);
}

uint32_t supervisor_flash_get_block_size() {
    return FILESYSTEM_BLOCK_SIZE;
}

uint32_t supervisor_flash_get_block_count() {
    if (filesystem_area == nullptr) {
        return 0;
    }
    return _journal_page_address / FILESYSTEM_BLOCK_SIZE;
}

// ---------------------------------------------------------------------------
// Flash access with the error reports.

static bool area_read(uint32_t address, void *dest, size_t len) {
    int err = flash_area_read(filesystem_area, static_cast<off_t>(address), dest, len);
    if (err != 0) {
        printk("flash read failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
        return false;
    }
    return true;
}

static bool area_write(uint32_t address, const void *src, size_t len) {
    int err = flash_area_write(filesystem_area, static_cast<off_t>(address), src, len);
    if (err != 0) {
        printk("flash write failed: %d\n", err);
        printk("  address %x length %d\n", static_cast<unsigned>(address), static_cast<int>(len));
        return false;
    }
    return true;
}

static bool erase_page(uint32_t page_address) {
    int err = flash_area_erase(filesystem_area, static_cast<off_t>(page_address), _page_size);
    if (err != 0) {
        printk("Erase of %d failed: %d\n", static_cast<int>(page_address), err);
        return false;
    }
    return true;
}

static bool all_erased(const uint8_t *bytes, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (bytes[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// Whether the block at [address] is erased on flash: the first word decides
// most blocks without reading the rest.
static bool block_erased(uint32_t address) {
    uint8_t head[4];
    if (!area_read(address, head, sizeof head) || !all_erased(head, sizeof head)) {
        return false;
    }
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    return area_read(address, block, sizeof block) && all_erased(block, sizeof block);
}

// ---------------------------------------------------------------------------
// The journal of page rewrites (under _mutex).

static uint32_t crc_update(uint32_t crc, const uint8_t *bytes, size_t len) {
    for (size_t i = 0; i < len; i++) {
        crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

static uint32_t record_checksum(const journal_record &r) {
    return ~crc_update(CRC_START, reinterpret_cast<const uint8_t *>(&r), offsetof(journal_record, record_crc));
}

static bool record_valid(const journal_record &r) {
    return r.magic == JOURNAL_MAGIC && r.record_crc == record_checksum(r) && r.page_address % _page_size == 0 &&
           r.page_address < _journal_page_address;
}

static bool record_done(const journal_record &r) {
    return !all_erased(reinterpret_cast<const uint8_t *>(&r.done), sizeof r.done);
}

static uint32_t slot_address(uint32_t slot) {
    return _journal_page_address + slot * static_cast<uint32_t>(sizeof(journal_record));
}

// The CRC-32 of the whole scratch page as it is on flash.
static bool scratch_checksum(uint32_t *crc) {
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    uint32_t c = CRC_START;
    for (uint32_t offset = 0; offset < _page_size; offset += FILESYSTEM_BLOCK_SIZE) {
        if (!area_read(_scratch_page_address + offset, block, sizeof block)) {
            return false;
        }
        c = crc_update(c, block, sizeof block);
    }
    *crc = ~c;
    return true;
}

// The commit point of a rewrite of [page], whose new content the scratch
// page holds with the CRC [crc]. A full journal is erased first: every
// record in it is done, since rewrites run one at a time to their end.
static bool journal_append(uint32_t page, uint32_t crc, uint32_t *slot) {
    if (_journal_next_slot == _journal_slots) {
        if (!erase_page(_journal_page_address)) {
            return false;
        }
        _journal_next_slot = 0;
    }
    journal_record r;
    memset(&r, _erase_value, sizeof r);
    r.magic = JOURNAL_MAGIC;
    r.page_address = page;
    r.content_crc = crc;
    r.sequence = _journal_sequence++;
    r.record_crc = record_checksum(r);
    *slot = _journal_next_slot++;
    return area_write(slot_address(*slot), &r, RECORD_PART);
}

static bool journal_mark_done(uint32_t slot) {
    uint8_t part[DONE_PART];
    memset(part, _erase_value, sizeof part);
    memset(part, static_cast<uint8_t>(~_erase_value), sizeof(uint32_t));
    return area_write(slot_address(slot) + static_cast<uint32_t>(RECORD_PART), part, sizeof part);
}

// Steps (3) of a rewrite from the scratch page: erases [page] and programs
// every block of the scratch page that is not erased into it.
static bool program_from_scratch(uint32_t page) {
    if (!erase_page(page)) {
        return false;
    }
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    bool programmed = true;
    for (uint32_t offset = 0; offset < _page_size; offset += FILESYSTEM_BLOCK_SIZE) {
        if (!area_read(_scratch_page_address + offset, block, sizeof block)) {
            programmed = false;
        } else if (!all_erased(block, sizeof block)) {
            programmed = area_write(page + offset, block, sizeof block) && programmed;
        }
    }
    return programmed;
}

// The end of a rewrite past its commit point: [programmed] tells whether
// the page holds its new content; the record is marked done, or the rewrite
// is left pending.
static bool end_rewrite(uint32_t page, uint32_t slot, bool programmed) {
    if (programmed && journal_mark_done(slot)) {
        _pending_slot = -1;
        return true;
    }
    _pending_slot = static_cast<int32_t>(slot);
    _pending_page = page;
    return false;
}

// Retries a pending rewrite from the scratch page: false while it still
// cannot be finished.
static bool settle_pending() {
    if (_pending_slot < 0) {
        return true;
    }
    printk("completing the rewrite of flash page %x\n", static_cast<unsigned>(_pending_page));
    return end_rewrite(_pending_page, static_cast<uint32_t>(_pending_slot), program_from_scratch(_pending_page));
}

// Steps (2) to (4) for a page whose new content is complete in the scratch
// page.
static void commit_from_scratch(uint32_t page) {
    uint32_t crc;
    uint32_t slot;
    if (scratch_checksum(&crc) && journal_append(page, crc, &slot)) {
        end_rewrite(page, slot, program_from_scratch(page));
    }
}

// Finishes the rewrite that a power cut interrupted, if any. Only the newest
// record can be pending: a rewrite ends with its done word before the next
// one begins. A pending record whose CRC the scratch page does not match was
// cut before its commit: its page is intact and the record is abandoned
// (marked done, so that no later scratch content can ever match it).
static void journal_recover() {
    _journal_next_slot = 0;
    _journal_sequence = 0;
    bool found = false;
    journal_record newest = {};
    uint32_t newest_slot = 0;
    for (uint32_t first = 0; first < _journal_slots; first += RECORDS_PER_BLOCK) {
        journal_record records[RECORDS_PER_BLOCK];
        if (!area_read(slot_address(first), records, sizeof records)) {
            // Nothing can be completed from a journal that cannot be read:
            // the next rewrite starts it afresh.
            _journal_next_slot = _journal_slots;
            return;
        }
        for (uint32_t i = 0; i < RECORDS_PER_BLOCK; i++) {
            const journal_record &r = records[i];
            if (all_erased(reinterpret_cast<const uint8_t *>(&r), sizeof r)) {
                continue;
            }
            _journal_next_slot = first + i + 1;
            if (record_valid(r) && (!found || r.sequence > newest.sequence)) {
                found = true;
                newest = r;
                newest_slot = first + i;
            }
        }
    }
    if (!found) {
        return;
    }
    _journal_sequence = newest.sequence + 1;
    if (record_done(newest)) {
        return;
    }
    uint32_t crc;
    if (!scratch_checksum(&crc)) {
        return;
    }
    if (crc == newest.content_crc) {
        printk("completing the rewrite of flash page %x\n", static_cast<unsigned>(newest.page_address));
        end_rewrite(newest.page_address, newest_slot, program_from_scratch(newest.page_address));
        return;
    }
    journal_mark_done(newest_slot);
}

// ---------------------------------------------------------------------------
// The page cache (all under _mutex).

static void free_cache_table() {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

static void forget_cached_page() {
    _current_page_address = -1;
    memset(_row_flags, 0, _blocks_per_page);
}

static bool page_dirty() {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// Step (1) of a rewrite from RAM: the scratch page receives the cached
// page's complete content; [crc] is its CRC-32.
static bool stage_ram_page(uint32_t *crc) {
    if (!settle_pending() || !erase_page(_scratch_page_address)) {
        return false;
    }
    uint32_t c = CRC_START;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_ERASED) {
            for (uint32_t k = 0; k < FILESYSTEM_BLOCK_SIZE; k++) {
                c = crc_update(c, &_erase_value, 1);
            }
            continue;
        }
        if (!area_write(_scratch_page_address + i * FILESYSTEM_BLOCK_SIZE, flash_cache_table[i],
                        FILESYSTEM_BLOCK_SIZE)) {
            return false;
        }
        c = crc_update(c, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
    }
    *crc = ~c;
    return true;
}

static void flush_ram_page(bool keep_cache) {
    uint32_t page = static_cast<uint32_t>(_current_page_address);
    if (page_dirty()) {
        bool complete = true;
        for (uint32_t i = 0; i < _blocks_per_page && complete; i++) {
            if (_row_flags[i] & ROW_HELD) {
                continue;
            }
            complete = area_read(page + i * FILESYSTEM_BLOCK_SIZE, flash_cache_table[i], FILESYSTEM_BLOCK_SIZE);
            if (complete) {
                _row_flags[i] |= ROW_HELD;
                if (all_erased(flash_cache_table[i], FILESYSTEM_BLOCK_SIZE)) {
                    _row_flags[i] |= ROW_ERASED;
                }
            }
        }
        uint32_t crc;
        uint32_t slot;
        if (complete && stage_ram_page(&crc) && journal_append(page, crc, &slot)) {
            bool erased = erase_page(page);
            bool programmed = erased;
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                if (erased && !(_row_flags[i] & ROW_ERASED)) {
                    programmed = area_write(page + i * FILESYSTEM_BLOCK_SIZE, flash_cache_table[i],
                                            FILESYSTEM_BLOCK_SIZE) &&
                                 programmed;
                }
                _row_flags[i] &= static_cast<uint8_t>(~ROW_DIRTY);
            }
            // A page left short by a failed erase or program stays pending:
            // the next rewrite (or the next start) completes it from the
            // scratch page first.
            end_rewrite(page, slot, programmed);
        }
    }
    if (!keep_cache) {
        free_cache_table();
        forget_cached_page();
    }
}

// Completes the staged copy of [page] with the blocks not written since it
// began.
static bool stage_unwritten_blocks(uint32_t page) {
    bool copied = true;
    uint8_t block[FILESYSTEM_BLOCK_SIZE];
    for (uint32_t i = 0; i < _blocks_per_page && copied; i++) {
        uint32_t offset = i * FILESYSTEM_BLOCK_SIZE;
        if (!(_row_flags[i] & ROW_DIRTY)) {
            copied = area_read(page + offset, block, sizeof block) &&
                     (all_erased(block, sizeof block) ||
                      area_write(_scratch_page_address + offset, block, sizeof block));
        }
        _row_flags[i] |= ROW_HELD;
    }
    return copied;
}

// The staged page is complete on flash afterwards and the staging ends: the
// scratch page's programmed blocks cannot take new data.
static void flush_scratch_page() {
    uint32_t page = static_cast<uint32_t>(_current_page_address);
    if (page_dirty() && stage_unwritten_blocks(page)) {
        commit_from_scratch(page);
    }
    forget_cached_page();
}

static void flush_cached_page(bool keep_cache) {
    if (_current_page_address < 0) {
        if (!keep_cache && flash_cache_table != nullptr) {
            free_cache_table();
        }
        return;
    }
    if (flash_cache_table != nullptr) {
        flush_ram_page(keep_cache);
    } else {
        flush_scratch_page();
    }
}

// Makes the page of [page] the cached page, in RAM when the port heap has
// room for the buffers, else in the freshly erased scratch page.
static bool begin_cached_page(uint32_t page) {
    flush_cached_page(true);
    if (flash_cache_table == nullptr) {
        flash_cache_table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
        if (flash_cache_table == nullptr) {
            printk("Unable to allocate ram cache table\n");
        } else {
            bool all = true;
            for (uint32_t i = 0; i < _blocks_per_page; i++) {
                void *buffer = all ? port_malloc(FILESYSTEM_BLOCK_SIZE, false) : nullptr;
                flash_cache_table[i] = static_cast<uint8_t *>(buffer);
                all = all && buffer != nullptr;
            }
            if (!all) {
                printk("Unable to allocate ram cache pages\n");
                free_cache_table();
            }
        }
        if (flash_cache_table == nullptr && (!settle_pending() || !erase_page(_scratch_page_address))) {
            return false;
        }
    }
    _current_page_address = static_cast<int32_t>(page);
    memset(_row_flags, 0, _blocks_per_page);
    return true;
}

static bool write_block(const uint8_t *src, uint32_t block) {
    uint32_t address = block * FILESYSTEM_BLOCK_SIZE;
    uint32_t page = address & _page_mask;
    uint32_t index = (address - page) / FILESYSTEM_BLOCK_SIZE;
    if (_pending_slot >= 0 && page == _pending_page && static_cast<int32_t>(page) != _current_page_address &&
        !settle_pending()) {
        return false;
    }
    if (static_cast<int32_t>(page) == _current_page_address && flash_cache_table == nullptr &&
        (_row_flags[index] & ROW_HELD)) {
        flush_cached_page(true);
    }
    if (static_cast<int32_t>(page) != _current_page_address) {
        if (block_erased(address)) {
            return area_write(address, src, FILESYSTEM_BLOCK_SIZE);
        }
        if (!begin_cached_page(page)) {
            return false;
        }
    }
    _row_flags[index] = ROW_HELD | ROW_DIRTY;
    if (flash_cache_table != nullptr) {
        memcpy(flash_cache_table[index], src, FILESYSTEM_BLOCK_SIZE);
        return true;
    }
    return area_write(_scratch_page_address + index * FILESYSTEM_BLOCK_SIZE, src, FILESYSTEM_BLOCK_SIZE);
}

static bool read_block(uint8_t *dest, uint32_t block) {
    uint32_t address = block * FILESYSTEM_BLOCK_SIZE;
    uint32_t page = address & _page_mask;
    uint32_t index = (address - page) / FILESYSTEM_BLOCK_SIZE;
    if (static_cast<int32_t>(page) == _current_page_address && (_row_flags[index] & ROW_HELD)) {
        if (flash_cache_table != nullptr) {
            memcpy(dest, flash_cache_table[index], FILESYSTEM_BLOCK_SIZE);
            return true;
        }
        return area_read(_scratch_page_address + index * FILESYSTEM_BLOCK_SIZE, dest, FILESYSTEM_BLOCK_SIZE);
    }
    if (_pending_slot >= 0 && page == _pending_page) {
        return area_read(_scratch_page_address + index * FILESYSTEM_BLOCK_SIZE, dest, FILESYSTEM_BLOCK_SIZE);
    }
    return area_read(address, dest, FILESYSTEM_BLOCK_SIZE);
}

// ---------------------------------------------------------------------------
// Block operations.

ku_uint_t supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    k_mutex_lock(&_mutex, K_FOREVER);
    ku_uint_t result = 0;
    uint32_t block_count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < count; i++) {
        uint32_t b = block + i;
        if (b >= block_count || !read_block(dest + i * FILESYSTEM_BLOCK_SIZE, b)) {
            printk("error reading block %04d\n", static_cast<int>(b));
            result = 1;
            break;
        }
    }
    k_mutex_unlock(&_mutex);
    return result;
}

ku_uint_t supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    k_mutex_lock(&_mutex, K_FOREVER);
    ku_uint_t result = 0;
    uint32_t block_count = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < count; i++) {
        uint32_t b = block + i;
        if (b >= block_count || !write_block(src + i * FILESYSTEM_BLOCK_SIZE, b)) {
            printk("error writing block %04d\n", static_cast<int>(b));
            result = 1;
            break;
        }
    }
    k_mutex_unlock(&_mutex);
    return result;
}

void port_internal_flash_flush() {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    flush_cached_page(true);
    k_mutex_unlock(&_mutex);
}

void supervisor_flash_release_cache() {
    if (filesystem_area == nullptr) {
        return;
    }
    k_mutex_lock(&_mutex, K_FOREVER);
    flush_cached_page(false);
    k_mutex_unlock(&_mutex);
}

void port_internal_flash_forget() {
    k_mutex_lock(&_mutex, K_FOREVER);
    if (flash_cache_table != nullptr) {
        free_cache_table();
    }
    if (_row_flags != nullptr) {
        forget_cached_page();
        port_free(_row_flags);
        _row_flags = nullptr;
    }
    _current_page_address = -1;
    _pending_slot = -1;
    filesystem_area = nullptr;
    memset(covered_by_areas, 0, sizeof covered_by_areas);
    _flash_initialized = false;
    k_mutex_unlock(&_mutex);
}
