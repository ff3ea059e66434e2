// The flash disk from the driver up: the simulated NOR devices and their
// areas, the port's page cache (direct writes to erased blocks, one erase
// per page and flush, the scratch page when the port heap is exhausted), the
// journaled page rewrite under power cuts at every step, the virtual disk
// with its computed boot record, and the flush timing. Each test runs on a
// fresh temporary image; the simulator's wear counters tell how many erases
// the flash saw.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zephyr/devicetree.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "extmod/vfs.h"
#include "sim/sim.h"
#include "supervisor/flash.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"

namespace {

constexpr uint32_t block_size = 512;
constexpr uint32_t page_size = 4096;
constexpr uint32_t blocks_per_page = page_size / block_size;
// The last two pages of the device: the journal of page rewrites and the
// scratch page that holds a page's new content while it is rewritten.
constexpr uint32_t journal_page = 2046;
constexpr uint32_t scratch_page = 2047;
// 8 MiB less the journal and scratch pages, in blocks.
constexpr uint32_t disk_blocks = journal_page * page_size / block_size;

class PortEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        port_init();
        port_heap_init(); // as the board starts: the cache comes from it
    }
};
const auto *const port_environment = ::testing::AddGlobalTestEnvironment(new PortEnvironment);

std::string temp_image() {
    std::string path = ::testing::TempDir() + "corvane-flash-XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    return path;
}

std::vector<uint8_t> pattern(uint32_t seed, uint32_t blocks = 1) {
    std::vector<uint8_t> data(blocks * block_size);
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 9));
    }
    return data;
}

std::vector<uint8_t> read_image(const std::string &path, off_t offset, size_t len) {
    std::vector<uint8_t> data(len);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, data.data(), len, offset), static_cast<ssize_t>(len));
    close(fd);
    return data;
}

const struct device *nor() {
    return DEVICE_DT_GET(DT_NODELABEL(mx25r64));
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        image = temp_image();
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        port_internal_flash_forget();
        supervisor_flash_init();
        filesystem_flush();
        sim::flash_stats_reset();
    }
    void TearDown() override {
        filesystem_flush();
        unlink(image.c_str());
    }
    // Programs [blocks] blocks from [block] with the pattern of [seed] and
    // writes them back, so that the page is no longer erased.
    static void program(uint32_t block, uint32_t blocks, uint32_t seed) {
        std::vector<uint8_t> data = pattern(seed, blocks);
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), block, blocks), 0u);
        port_internal_flash_flush();
    }
    static std::vector<uint8_t> read_blocks(uint32_t block, uint32_t blocks) {
        std::vector<uint8_t> data(blocks * block_size);
        EXPECT_EQ(supervisor_flash_read_blocks(data.data(), block, blocks), 0u);
        return data;
    }
    std::string image;
};

// ---------------------------------------------------------------------------
// The simulated devices.

TEST_F(Flash, DevicesAreUpWithTheirGeometry) {
    const struct device *internal = DEVICE_DT_GET(DT_NODELABEL(flash_controller));
    ASSERT_TRUE(device_is_ready(internal));
    ASSERT_TRUE(device_is_ready(nor()));
    EXPECT_STREQ(nor()->name, "mx25r6435f@0");
    EXPECT_EQ(flash_get_page_count(nor()), 2048u);
    EXPECT_EQ(flash_get_page_count(internal), 256u);
    EXPECT_EQ(flash_get_parameters(nor())->erase_value, 0xFF);

    struct flash_pages_info info;
    ASSERT_EQ(flash_get_page_info_by_offs(nor(), 8 * 1024 * 1024 - 1, &info), 0);
    EXPECT_EQ(info.start_offset, 8 * 1024 * 1024 - 4096);
    EXPECT_EQ(info.size, 4096u);
    EXPECT_EQ(info.index, 2047u);
    ASSERT_EQ(flash_get_page_info_by_idx(nor(), 3, &info), 0);
    EXPECT_EQ(info.start_offset, 3 * 4096);
    EXPECT_EQ(flash_get_page_info_by_offs(nor(), 8 * 1024 * 1024, &info), -EINVAL);
    EXPECT_EQ(flash_get_page_info_by_idx(nor(), 2048, &info), -EINVAL);
}

TEST_F(Flash, FixedAreasCoverTheInternalFlashOnly) {
    struct visit {
        size_t bytes = 0;
        bool other_device = false;
    } seen;
    flash_area_foreach(
        [](const struct flash_area *fa, void *data) {
            auto *v = static_cast<visit *>(data);
            v->bytes += fa->fa_size;
            v->other_device = v->other_device || fa->fa_dev != DEVICE_DT_GET(DT_NODELABEL(flash_controller));
        },
        &seen);
    EXPECT_EQ(seen.bytes, 1024u * 1024u);
    EXPECT_FALSE(seen.other_device);

    const struct flash_area *fa;
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage_partition), &fa), 0);
    EXPECT_EQ(flash_area_open(200, &fa), -ENOENT);
    ASSERT_EQ(flash_area_open(FIXED_PARTITION_ID(storage_partition), &fa), 0);
    std::array<struct flash_sector, 16> sectors;
    uint32_t count = 2;
    EXPECT_EQ(flash_area_get_sectors(fa->fa_id, &count, sectors.data()), -ENOMEM);
    count = sectors.size();
    ASSERT_EQ(flash_area_get_sectors(fa->fa_id, &count, sectors.data()), 0);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(sectors[1].fs_off, 4096);
    uint8_t byte;
    EXPECT_EQ(flash_area_read(fa, static_cast<off_t>(fa->fa_size), &byte, 1), -EINVAL);
    flash_area_close(fa);
}

// Programming only clears bits; erases are whole aligned pages; nothing
// outside the device is reached. A refused write changes nothing.
TEST_F(Flash, NorRules) {
    const uint8_t first[4] = {0xF0, 0x0F, 0xAA, 0xFF};
    ASSERT_EQ(flash_write(nor(), 100, first, 4), 0);
    const uint8_t clears[4] = {0x30, 0x0F, 0x0A, 0x7F}; // only clears bits
    EXPECT_EQ(flash_write(nor(), 100, clears, 4), 0);
    const uint8_t sets[4] = {0x30, 0x0F, 0x0A, 0xFF}; // sets bit 7 of the last byte again
    EXPECT_EQ(flash_write(nor(), 100, sets, 4), -EIO);
    uint8_t back[4];
    ASSERT_EQ(flash_read(nor(), 100, back, 4), 0);
    EXPECT_EQ(0, memcmp(back, clears, 4));

    struct range_case {
        off_t offset;
        size_t len;
        int read, write, erase;
    };
    const range_case cases[] = {
        {8 * 1024 * 1024 - 4096, 4096, 0, 0, 0},
        {8 * 1024 * 1024 - 4096, 4097, -EINVAL, -EINVAL, -EINVAL},
        {8 * 1024 * 1024, 0, 0, 0, 0},
        {-1, 1, -EINVAL, -EINVAL, -EINVAL},
        {4096 + 512, 4096, 0, 0, -EINVAL}, // not on a page boundary
        {4096, 100, 0, 0, -EINVAL},        // not a whole page
    };
    std::vector<uint8_t> buf(8192, 0xFF);
    for (const range_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " len " << c.len);
        EXPECT_EQ(flash_read(nor(), c.offset, buf.data(), c.len), c.read);
        EXPECT_EQ(flash_write(nor(), c.offset, buf.data(), c.len), c.write);
        EXPECT_EQ(flash_erase(nor(), c.offset, c.len), c.erase);
    }

    ASSERT_EQ(flash_erase(nor(), 0, 4096), 0);
    ASSERT_EQ(flash_read(nor(), 100, back, 4), 0);
    EXPECT_EQ(0, memcmp(back, "\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(flash_write(nor(), 100, sets, 4), 0);
    // The image file is the raw flash.
    EXPECT_EQ(read_image(image, 100, 4), std::vector<uint8_t>(sets, sets + 4));

    // The internal controller programs whole 4-byte words.
    const struct device *internal = DEVICE_DT_GET(DT_NODELABEL(flash_controller));
    EXPECT_EQ(flash_write(internal, 2, first, 4), -EINVAL);
    EXPECT_EQ(flash_write(internal, 0xF0000, first, 4), 0);
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(flash_write(internal, 0xF0000, ones, 4), -EIO);
    EXPECT_EQ(flash_erase(internal, 0xF0000, 4096), 0);

    sim::flash_statistics st = sim::flash_stats();
    EXPECT_EQ(st.erases, 2u); // the last page of the range cases and page 0
    EXPECT_EQ(st.pages_erased, 2u);
    EXPECT_EQ(st.max_erases_per_page, 1u);
    EXPECT_EQ(st.bytes_written, 4u + 4u + 4096u + 4096u + 100u + 4u);
}

TEST(FlashImage, MissingImageIsMadeErasedOnFirstUseAndOddSizesAreRefused) {
    std::string folder = ::testing::TempDir() + "corvane-flash-dir-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::string path = folder + "/sub/flash.img";
    std::string error;
    ASSERT_TRUE(sim::flash_start(path, "", &error)) << error;
    EXPECT_NE(access(path.c_str(), F_OK), 0); // nothing touched it yet
    uint8_t byte = 0;
    ASSERT_EQ(flash_read(nor(), 5, &byte, 1), 0);
    EXPECT_EQ(byte, 0xFF);
    EXPECT_EQ(read_image(path, 8 * 1024 * 1024 - 4, 4), std::vector<uint8_t>(4, 0xFF));

    std::string odd = folder + "/odd.img";
    int fd = open(odd.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096 * 3 + 1), 0);
    close(fd);
    EXPECT_FALSE(sim::flash_start(odd, "", &error));
    EXPECT_NE(error.find("not a whole number of 4096-byte pages"), std::string::npos) << error;
    // The refused image left the device as it was.
    EXPECT_EQ(flash_get_page_count(nor()), 2048u);

    // Another whole number of pages is taken as it is, contents and all.
    std::string small = folder + "/small.img";
    fd = open(small.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> content = pattern(21, 3 * 4096 / block_size);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    ASSERT_TRUE(sim::flash_start(small, "", &error)) << error;
    EXPECT_EQ(flash_get_page_count(nor()), 3u);
    ASSERT_EQ(flash_read(nor(), 4096 * 3 - 1, &byte, 1), 0);
    EXPECT_EQ(byte, content.back());
    EXPECT_EQ(flash_read(nor(), 4096 * 3, &byte, 1), -EINVAL);

    unlink(small.c_str());
    unlink(odd.c_str());
    unlink(path.c_str());
    rmdir((folder + "/sub").c_str());
    rmdir(folder.c_str());
}

TEST(FlashStats, JsonLine) {
    sim::flash_statistics st;
    st.erases = 12;
    st.pages_erased = 3;
    st.bytes_written = 1048576;
    st.max_erases_per_page = 5;
    EXPECT_EQ(sim::flash_stats_json(st),
              "{\"erases\": 12, \"pages_erased\": 3, \"bytes_written\": 1048576, \"max_erases_per_page\": 5}\n");
}

// ---------------------------------------------------------------------------
// The port layer's page cache.

TEST_F(Flash, ErasedBlocksAreWrittenWithoutAnErase) {
    std::vector<uint8_t> data = pattern(1, 64);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 10, 64), 0u);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim::flash_stats().erases, 0u);
    EXPECT_EQ(sim::flash_stats().bytes_written, 64u * block_size);
    EXPECT_EQ(read_blocks(10, 64), data);
    EXPECT_EQ(read_image(image, 10 * block_size, data.size()), data);
}

TEST_F(Flash, TwoWritesInOnePageAndAFlushEraseItOnce) {
    program(8, blocks_per_page, 1); // page 1, programmed directly
    ASSERT_EQ(sim::flash_stats().erases, 0u);
    std::vector<uint8_t> a = pattern(2);
    std::vector<uint8_t> b = pattern(3);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 9, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 14, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 14, 1), 0u); // the same block again
    // Until the flush the new data lives in the cache only.
    EXPECT_EQ(read_blocks(14, 1), a);
    EXPECT_EQ(sim::flash_stats().erases, 0u);
    port_internal_flash_flush();
    port_internal_flash_flush(); // nothing dirty: no second erase
    // The page, and the scratch page that held its new content meanwhile.
    EXPECT_EQ(sim::flash_stats().erases, 2u);
    EXPECT_EQ(sim::flash_page_erases(1), 1u);
    EXPECT_EQ(sim::flash_page_erases(scratch_page), 1u);

    std::vector<uint8_t> expected = pattern(1, blocks_per_page);
    std::copy(a.begin(), a.end(), expected.begin() + 1 * block_size);
    std::copy(a.begin(), a.end(), expected.begin() + 6 * block_size);
    EXPECT_EQ(read_image(image, 8 * block_size, page_size), expected);
    EXPECT_EQ(read_image(image, scratch_page * page_size, page_size), expected);
    supervisor_flash_release_cache();
    EXPECT_EQ(read_blocks(8, blocks_per_page), expected);
}

TEST_F(Flash, MovingToAnotherPageWritesTheCachedOneBack) {
    program(0, 2 * blocks_per_page, 4); // pages 0 and 1
    std::vector<uint8_t> a = pattern(5);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 3, 1), 0u);
    ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 12, 1), 0u); // page 1: page 0 goes back
    EXPECT_EQ(sim::flash_page_erases(0), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 2u); // with the scratch page
    EXPECT_EQ(read_image(image, 3 * block_size, block_size), a);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim::flash_page_erases(1), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 4u);
    EXPECT_EQ(read_image(image, 12 * block_size, block_size), a);
}

// With no room on the port heap for the cache (none at all, or the table
// but not its buffers) pages are staged in the scratch page: writes still
// land and read back, a block written twice keeps its last data, and the
// port heap is left as it was.
TEST_F(Flash, ExhaustedPortHeapStagesInTheScratchPage) {
    for (size_t room : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(testing::Message() << room << " bytes left on the port heap");
        program(16, blocks_per_page, 6); // page 2
        supervisor_flash_release_cache();
        sim::flash_stats_reset();
        size_t free_before = port_heap_get_largest_free_size();
        // The pool's size classes leave the rest of a block behind a big
        // request: take blocks until no request past [room] can be met.
        std::vector<void *> hogs;
        for (size_t largest; (largest = port_heap_get_largest_free_size()) > room;) {
            void *hog = port_malloc(largest - room, false);
            ASSERT_NE(hog, nullptr);
            hogs.push_back(hog);
        }
        // The C library's arena, the port heap's fallback, is full too.
        size_t c_budget = sim::libc_heap_set_budget(0);

        std::vector<uint8_t> a = pattern(7);
        std::vector<uint8_t> b = pattern(8);
        ASSERT_EQ(supervisor_flash_write_blocks(a.data(), 17, 1), 0u);
        ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 20, 1), 0u);
        EXPECT_EQ(read_blocks(17, 1), a);
        std::vector<uint8_t> old_page = pattern(6, blocks_per_page);
        EXPECT_EQ(read_blocks(16, 1), std::vector<uint8_t>(old_page.begin(), old_page.begin() + block_size));
        ASSERT_EQ(supervisor_flash_write_blocks(b.data(), 17, 1), 0u);
        EXPECT_EQ(read_blocks(17, 1), b);
        supervisor_flash_release_cache();

        std::vector<uint8_t> expected = pattern(6, blocks_per_page);
        std::copy(b.begin(), b.end(), expected.begin() + 1 * block_size);
        std::copy(b.begin(), b.end(), expected.begin() + 4 * block_size);
        EXPECT_EQ(read_image(image, 16 * block_size, page_size), expected);
        EXPECT_EQ(read_blocks(16, blocks_per_page), expected);
        // The scratch page (the device's last, outside the disk) was erased
        // to stage the page, and again after the staging of block 17 ended
        // to take its second write; the page itself twice.
        EXPECT_EQ(sim::flash_stats().erases, 4u);
        EXPECT_EQ(sim::flash_page_erases(2), 2u);
        EXPECT_EQ(sim::flash_page_erases(scratch_page), 2u);
        EXPECT_EQ(supervisor_flash_get_block_count(), disk_blocks);

        sim::libc_heap_set_budget(c_budget);
        for (void *hog : hogs) {
            port_free(hog);
        }
        EXPECT_EQ(port_heap_get_largest_free_size(), free_before);
    }
}

TEST_F(Flash, BlocksPastTheDiskFail) {
    std::vector<uint8_t> data = pattern(9, 2);
    EXPECT_EQ(supervisor_flash_write_blocks(data.data(), disk_blocks - 1, 2), 1u);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), disk_blocks, 1), 1u);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), disk_blocks - 1, 1), 0u);
}

// A block is only programmed in place when all of it is erased, not just
// its first word.
TEST_F(Flash, ABlockErasedOnlyAtItsStartIsCached) {
    const uint8_t zero = 0;
    ASSERT_EQ(flash_write(nor(), 30 * block_size + 100, &zero, 1), 0);
    std::vector<uint8_t> data = pattern(10);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 30, 1), 0u);
    EXPECT_EQ(read_blocks(30, 1), data);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim::flash_page_erases(30 / blocks_per_page), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 2u); // with the scratch page
    EXPECT_EQ(read_image(image, 30 * block_size, block_size), data);
}

// A flash error fails the block call (the port reports it on the RTOS
// console): here the image shrinks under the driver.
TEST_F(Flash, FlashErrorsFailTheCall) {
    program(0, 1, 20);
    ASSERT_EQ(truncate(image.c_str(), page_size), 0);
    std::vector<uint8_t> data(block_size);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), 0, 1), 0u);
    EXPECT_EQ(supervisor_flash_read_blocks(data.data(), 100, 1), 1u);
    ASSERT_EQ(truncate(image.c_str(), 8 * 1024 * 1024), 0);
}

// ---------------------------------------------------------------------------
// Power cuts during a page rewrite.

// Page 3 holds blocks 24 to 30 and an erased block 31; its neighbours are
// full. The rewrite changes blocks 25, 28 and 31 and writes the page back.
class PowerCut : public Flash {
protected:
    static constexpr uint32_t first_block = 16; // pages 2 to 4
    static constexpr uint32_t pages = 3;

    void SetUp() override {
        Flash::SetUp();
        old_disk = pattern(30, pages * blocks_per_page);
        std::fill(old_disk.begin() + (2 * blocks_per_page - 1) * block_size,
                  old_disk.begin() + 2 * blocks_per_page * block_size, 0xFF);
        new_disk = old_disk;
        for (uint32_t block : changed) {
            std::vector<uint8_t> b = pattern(50 + block);
            std::copy(b.begin(), b.end(), new_disk.begin() + (block - first_block) * block_size);
        }
    }

    // A fresh image holding the old disk, the flash layer started on it.
    void start_old_disk() {
        unlink(image.c_str());
        image = temp_image();
        std::string error;
        ASSERT_TRUE(sim::flash_start(image, "", &error)) << error;
        restart();
        for (uint32_t b = 0; b < pages * blocks_per_page; b++) {
            const uint8_t *data = old_disk.data() + b * block_size;
            if (!std::all_of(data, data + block_size, [](uint8_t v) { return v == 0xFF; })) {
                ASSERT_EQ(flash_write(nor(), (first_block + b) * block_size, data, block_size), 0);
            }
        }
        sim::flash_stats_reset();
    }

    // The board starting again after the power came back.
    static void restart() {
        port_internal_flash_forget();
        sim::flash_cut_power_after(-1);
        supervisor_flash_init();
    }

    // The rewrite, from RAM or (with the port heap exhausted) staged in the
    // scratch page; the power is cut after [cut] program or erase calls (a
    // negative [cut]: never). Returns how many such calls it made.
    static uint64_t rewrite(int64_t cut, bool exhausted_heap) {
        void *hog = exhausted_heap ? port_malloc(port_heap_get_largest_free_size(), false) : nullptr;
        uint64_t before = sim::flash_operations();
        sim::flash_cut_power_after(cut);
        for (uint32_t block : changed) {
            std::vector<uint8_t> b = pattern(50 + block);
            supervisor_flash_write_blocks(b.data(), block, 1);
        }
        supervisor_flash_release_cache();
        sim::flash_cut_power_after(-1);
        port_free(hog);
        return sim::flash_operations() - before;
    }

    // The three pages: the old disk, or the rewritten page 3 within it.
    enum class outcome { old_disk, new_disk, damaged };
    outcome disk_state() const {
        std::vector<uint8_t> now = read_blocks(first_block, pages * blocks_per_page);
        return now == old_disk ? outcome::old_disk : now == new_disk ? outcome::new_disk : outcome::damaged;
    }

    static constexpr std::array<uint32_t, 3> changed = {25, 28, 31};
    std::vector<uint8_t> old_disk;
    std::vector<uint8_t> new_disk;
};

// Cut at every program or erase call of the rewrite, each page reads either
// all old or all new after the restart, never a mix or erased blocks; from
// the commit point on the restart completes the rewrite. A cut while the
// restart completes it leaves it to the next restart.
TEST_F(PowerCut, EveryStepOfARewriteLeavesTheOldOrTheNewPage) {
    for (bool exhausted_heap : {false, true}) {
        SCOPED_TRACE(exhausted_heap ? "staged in the scratch page" : "cached in RAM");
        size_t free_before = port_heap_get_largest_free_size();
        start_old_disk();
        uint64_t steps = rewrite(-1, exhausted_heap);
        ASSERT_EQ(disk_state(), outcome::new_disk);
        // Erase the scratch page and program the page's eight blocks into
        // it, append the record, erase and program page 3, mark the record
        // done. (Staged in the scratch page, three of the eight are the
        // writes themselves.)
        EXPECT_EQ(steps, 1u + 8u + 1u + 1u + 8u + 1u);
        EXPECT_EQ(sim::flash_page_erases(3), 1u);
        EXPECT_EQ(sim::flash_page_erases(journal_page), 0u);

        int old_pages = 0;
        int completed = 0;
        for (uint64_t cut = 0; cut < steps; cut++) {
            SCOPED_TRACE(testing::Message() << "power cut after " << cut << " of " << steps << " steps");
            start_old_disk();
            rewrite(static_cast<int64_t>(cut), exhausted_heap);
            uint64_t before = sim::flash_operations();
            restart();
            uint64_t replay = sim::flash_operations() - before;
            outcome seen = disk_state();
            ASSERT_NE(seen, outcome::damaged);
            old_pages += seen == outcome::old_disk;
            if (replay == 0) {
                continue;
            }
            // Erase, program the eight blocks, done.
            EXPECT_EQ(replay, 1u + 8u + 1u);
            EXPECT_EQ(seen, outcome::new_disk);
            completed++;
            // Nothing is pending any more: another start changes nothing.
            before = sim::flash_operations();
            restart();
            EXPECT_EQ(sim::flash_operations(), before);

            for (uint64_t replay_cut = 0; replay_cut < replay; replay_cut++) {
                SCOPED_TRACE(testing::Message() << "and after " << replay_cut << " steps of completing it");
                start_old_disk();
                rewrite(static_cast<int64_t>(cut), exhausted_heap);
                port_internal_flash_forget();
                sim::flash_cut_power_after(static_cast<int64_t>(replay_cut));
                supervisor_flash_init();
                restart();
                EXPECT_EQ(disk_state(), outcome::new_disk);
            }
        }
        // Cuts before the record keep the old page; from the record to the
        // done word the restart completes the new one.
        EXPECT_EQ(old_pages, 10);
        EXPECT_EQ(completed, 10);
        EXPECT_EQ(port_heap_get_largest_free_size(), free_before);
    }
}

// A flash error past the commit point (the power back at once, with no
// restart) leaves the page short with its only whole copy in the scratch
// page: the page reads new from there, the next rewrite of another page
// finishes it before the scratch page is reused, and a restart finds both
// pages new.
TEST_F(PowerCut, ARewriteCutByAFlashErrorIsFinishedBeforeTheScratchPageIsReused) {
    for (bool exhausted_heap : {false, true}) {
        SCOPED_TRACE(exhausted_heap ? "staged in the scratch page" : "cached in RAM");
        start_old_disk();
        uint64_t steps = rewrite(-1, exhausted_heap);
        // The scratch page filled, then the record: the commit point.
        const uint64_t committed = 1 + blocks_per_page + 1;
        ASSERT_GT(steps, committed);
        std::vector<uint8_t> other = pattern(70);
        std::vector<uint8_t> expected = new_disk;
        std::copy(other.begin(), other.end(), expected.begin());
        for (uint64_t cut = committed; cut < steps; cut++) {
            SCOPED_TRACE(testing::Message() << "flash error after " << cut << " of " << steps << " steps");
            start_old_disk();
            rewrite(static_cast<int64_t>(cut), exhausted_heap);
            EXPECT_EQ(disk_state(), outcome::new_disk);
            // Page 2, which is not erased: a rewrite of its own.
            ASSERT_EQ(supervisor_flash_write_blocks(other.data(), first_block, 1), 0u);
            supervisor_flash_release_cache();
            restart();
            EXPECT_EQ(read_blocks(first_block, pages * blocks_per_page), expected);
        }
    }
}

// Records fill the journal page one slot each; a full journal is erased
// before the next record and the rewrites go on being protected.
TEST_F(PowerCut, AFullJournalIsErasedBeforeTheNextRecord) {
    constexpr uint32_t slots = page_size / 32;
    std::vector<uint8_t> data = pattern(60, blocks_per_page);
    program(8, blocks_per_page, 61);
    for (uint32_t i = 0; i < slots; i++) {
        data[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 8, 1), 0u);
        port_internal_flash_flush();
    }
    EXPECT_EQ(sim::flash_page_erases(1), slots);
    EXPECT_EQ(sim::flash_page_erases(journal_page), 0u);
    // A restart finds the journal full and nothing pending.
    uint64_t before = sim::flash_operations();
    restart();
    EXPECT_EQ(sim::flash_operations(), before);

    data[0] = 0xEE;
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 8, 1), 0u);
    // Cut just after the page's erase (scratch erase, eight blocks, journal
    // erase, record, page erase): the record went into the first slot of
    // the erased journal and the restart completes the rewrite from it.
    sim::flash_cut_power_after(1 + 8 + 1 + 1 + 1);
    supervisor_flash_release_cache();
    EXPECT_EQ(sim::flash_page_erases(journal_page), 1u);
    restart();
    EXPECT_EQ(read_blocks(8, 1), std::vector<uint8_t>(data.begin(), data.begin() + block_size));
    std::vector<uint8_t> rest = pattern(61, blocks_per_page);
    EXPECT_EQ(read_blocks(9, blocks_per_page - 1), std::vector<uint8_t>(rest.begin() + block_size, rest.end()));
    EXPECT_EQ(sim::flash_page_erases(1), slots + 2);
}

// ---------------------------------------------------------------------------
// The virtual disk.

TEST_F(Flash, BootRecordOfTheDisk) {
    std::vector<uint8_t> rec(2 * block_size);
    program(0, 1, 11);
    ASSERT_EQ(flash_read_blocks(nullptr, rec.data(), 0, 2), 0u);
    std::vector<uint8_t> expected(block_size, 0);
    const uint8_t entry[16] = {0x00, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF,
                               1,    0,    0,    0,    static_cast<uint8_t>(disk_blocks),
                               static_cast<uint8_t>(disk_blocks >> 8), 0, 0};
    std::copy(entry, entry + 16, expected.begin() + 446);
    expected[510] = 0x55;
    expected[511] = 0xAA;
    EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.begin() + block_size), expected);
    uint32_t n = rec[458] | rec[459] << 8 | rec[460] << 16 | static_cast<uint32_t>(rec[461]) << 24;
    EXPECT_EQ(n, (8u * 1024 * 1024 - 8192) / 512);
    // The block after it is flash block 0.
    EXPECT_EQ(std::vector<uint8_t>(rec.begin() + block_size, rec.end()), pattern(11));

    std::vector<uint8_t> one(block_size);
    ASSERT_EQ(flash_read_blocks(nullptr, one.data(), 5, 1), 0u);
    EXPECT_EQ(one, read_blocks(4, 1));
}

TEST_F(Flash, BootRecordCannotBeWritten) {
    program(0, 1, 12);
    std::vector<uint8_t> data = pattern(13, 2);
    EXPECT_EQ(flash_write_blocks(nullptr, data.data(), 0, 1), 0u); // accepted, ignored
    EXPECT_EQ(flash_write_blocks(nullptr, data.data(), 0, 2), 1u); // block 1 would be lost
    supervisor_flash_release_cache();
    std::vector<uint8_t> rec(block_size);
    ASSERT_EQ(flash_read_blocks(nullptr, rec.data(), 0, 1), 0u);
    EXPECT_EQ(rec[510], 0x55);
    EXPECT_EQ(rec[450], 0x06);
    EXPECT_EQ(read_blocks(0, 1), pattern(12));
    EXPECT_FALSE(filesystem_dirty);

    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 2, 2), 0u);
    EXPECT_TRUE(filesystem_dirty);
    filesystem_flush();
    EXPECT_EQ(read_blocks(1, 2), data);
}

TEST_F(Flash, ControlCommands) {
    ku_uint_t out = 99;
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &out));
    EXPECT_EQ(out, disk_blocks + 1);
    EXPECT_FALSE(flash_ioctl(nullptr, 77, 0, &out));

    program(40, blocks_per_page, 14);
    std::vector<uint8_t> data = pattern(15);
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 41, 1), 0u);
    sim::flash_stats_reset();
    EXPECT_TRUE(flash_ioctl(nullptr, BLOCKDEV_IOCTL_SYNC, 0, &out));
    EXPECT_EQ(sim::flash_page_erases(5), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 2u); // with the scratch page
    EXPECT_FALSE(filesystem_dirty);
    EXPECT_EQ(read_image(image, 40 * block_size, block_size), data);
}

// ---------------------------------------------------------------------------
// Flush timing.

TEST_F(Flash, TickCountdownRequestsAFlushAndTheBackgroundDoesIt) {
    filesystem_flush_requested = false;
    filesystem_flush_interval_ms = 1000;
    for (int i = 0; i < 998; i++) {
        filesystem_tick();
    }
    EXPECT_FALSE(filesystem_flush_requested);
    EXPECT_EQ(filesystem_flush_interval_ms, 2);
    filesystem_tick();
    EXPECT_TRUE(filesystem_flush_requested);
    EXPECT_EQ(filesystem_flush_interval_ms, 1000);

    // A stopped countdown stays stopped.
    filesystem_flush_interval_ms = 0;
    filesystem_tick();
    EXPECT_EQ(filesystem_flush_interval_ms, 0);

    program(48, blocks_per_page, 16);
    std::vector<uint8_t> data = pattern(17);
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 50, 1), 0u);
    sim::flash_stats_reset();
    filesystem_background();
    EXPECT_EQ(sim::flash_page_erases(6), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 2u); // with the scratch page
    EXPECT_FALSE(filesystem_flush_requested);
    EXPECT_EQ(filesystem_flush_interval_ms, 1000);
    EXPECT_EQ(read_image(image, 50 * block_size, block_size), data);

    // No request, no flush.
    ASSERT_EQ(supervisor_flash_write_blocks(data.data(), 51, 1), 0u);
    filesystem_background();
    EXPECT_EQ(sim::flash_stats().erases, 2u);
}

// A write through the disk starts the supervisor tick; its countdown asks
// for the flush, and the background tick does it.
TEST_F(Flash, AWriteStartsThePeriodicFlush) {
    program(56, blocks_per_page, 18);
    sim::flash_stats_reset();
    filesystem_flush_requested = false;
    std::vector<uint8_t> data = pattern(19);
    ASSERT_EQ(flash_write_blocks(nullptr, data.data(), 57 + 1, 1), 0u);
    EXPECT_TRUE(filesystem_dirty);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!filesystem_flush_requested && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(filesystem_flush_requested);
    background_callback_run_all();
    EXPECT_FALSE(filesystem_flush_requested);
    EXPECT_FALSE(filesystem_dirty);
    EXPECT_EQ(sim::flash_page_erases(7), 1u);
    EXPECT_EQ(sim::flash_stats().erases, 2u); // with the scratch page
    EXPECT_EQ(read_image(image, 57 * block_size, block_size), data);
}

} // namespace
