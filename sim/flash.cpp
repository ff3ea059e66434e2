// The board's flash devices with NOR semantics: programming can only clear
// bits (a write that would set one fails with -EIO and changes nothing), an
// erase sets whole pages to 0xFF, and nothing outside the device is reached.
//
// - The internal flash controller: 1 MiB of 4 KiB pages in memory, wholly
//   laid out in the build's fixed partitions (boot loader, two application
//   slots, settings storage), so the filesystem never lands on it.
// - The external QSPI NOR flash (mx25r6435f@0): 4096-byte pages over an image
//   file that is the raw flash byte for byte. Every program and erase is a
//   pwrite of its own, so a process killed at any moment leaves every
//   completed operation in the file. A missing (or empty) image is created
//   erased at 8 MiB on the first access, so runs that never touch the flash
//   leave no file behind.
//
// The external device counts erases per page and bytes programmed; power-off
// writes them to the --flash-stats file. Tests may cut its power after a
// given number of program and erase calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

constexpr size_t internal_size = 1024 * 1024;
constexpr size_t internal_page_size = 4096;
constexpr uint8_t erased = 0xFF;

// One flash device: its geometry, its cells (memory or an image file) and
// its wear counters. The mutex orders operations from different threads as
// the device's command interface would.
struct flash_model {
    std::mutex mutex;
    size_t size = 0;
    size_t page_size = 0;
    flash_parameters params{};
    flash_pages_layout layout{};
    std::vector<uint8_t> memory; // the internal device
    // The external device.
    std::string path;
    int fd = -1;
    bool create_pending = false; // the image is made on the first access
    std::vector<uint32_t> page_erases;
    uint64_t erases = 0;
    uint64_t bytes_written = 0;
    // Program and erase calls that may still succeed before the power is
    // cut (tests); negative: no cut is planned.
    int64_t operations_left = -1;
    uint64_t operations = 0; // program and erase calls that changed the cells
};

struct flash_state {
    flash_model internal;
    flash_model external;
    std::string stats_path;
};

flash_state &flashes() {
    // Never destroyed: threads may still reach the devices while the process
    // ends.
    static flash_state *state = new flash_state;
    return *state;
}

device_state internal_state = {false, 0};
device_state external_state = {false, 0};

flash_model &model_of(const struct device *dev) {
    return dev == &sim_device_DT_N_S_soc_S_flash_controller_39000 ? flashes().internal : flashes().external;
}

// The whole of [len] bytes through pread or pwrite, across short transfers
// and interrupted calls.
template <typename Byte, typename Transfer>
bool transfer_all(int fd, Byte *data, size_t len, off_t offset, Transfer transfer) {
    while (len > 0) {
        ssize_t n = transfer(fd, data, len, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= (size_t)n;
        offset += (off_t)n;
    }
    return true;
}

bool write_all(int fd, const uint8_t *data, size_t len, off_t offset) {
    return transfer_all(fd, data, len, offset, pwrite);
}

bool read_all(int fd, uint8_t *data, size_t len, off_t offset) {
    return transfer_all(fd, data, len, offset, pread);
}

// The external image exists and is open (model's mutex held).
bool image_ready(flash_model &m) {
    if (!m.create_pending) {
        return m.fd >= 0 || !m.memory.empty();
    }
    if (!sim::make_parent_folders(m.path)) {
        fprintf(stderr, "corvane: cannot create the folder of the flash image %s: %s\n", m.path.c_str(),
                strerror(errno));
        return false;
    }
    int fd = open(m.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "corvane: cannot create the flash image %s: %s\n", m.path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> page(m.page_size, erased);
    for (size_t off = 0; off < m.size; off += m.page_size) {
        if (!write_all(fd, page.data(), page.size(), (off_t)off)) {
            fprintf(stderr, "corvane: cannot write the flash image %s: %s\n", m.path.c_str(), strerror(errno));
            close(fd);
            return false;
        }
    }
    m.fd = fd;
    m.create_pending = false;
    return true;
}

// Whether one more program or erase call may reach the cells: after a cut
// every such call fails and the cells keep what the completed calls left.
bool powered(flash_model &m) {
    if (m.operations_left == 0) {
        return false;
    }
    if (m.operations_left > 0) {
        m.operations_left--;
    }
    m.operations++;
    return true;
}

bool in_range(const flash_model &m, off_t offset, size_t len) {
    return offset >= 0 && (size_t)offset <= m.size && len <= m.size - (size_t)offset;
}

bool cells_read(flash_model &m, off_t offset, uint8_t *data, size_t len) {
    if (!m.memory.empty()) {
        memcpy(data, m.memory.data() + offset, len);
        return true;
    }
    return read_all(m.fd, data, len, offset);
}

bool cells_write(flash_model &m, off_t offset, const uint8_t *data, size_t len) {
    if (!m.memory.empty()) {
        memcpy(m.memory.data() + offset, data, len);
        return true;
    }
    return write_all(m.fd, data, len, offset);
}

int device_read(const struct device *dev, off_t offset, void *data, size_t len) {
    flash_model &m = model_of(dev);
    std::lock_guard lock(m.mutex);
    if (!in_range(m, offset, len)) {
        return -EINVAL;
    }
    if (len == 0) {
        return 0;
    }
    if (!image_ready(m) || !cells_read(m, offset, static_cast<uint8_t *>(data), len)) {
        return -EIO;
    }
    return 0;
}

int device_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    flash_model &m = model_of(dev);
    std::lock_guard lock(m.mutex);
    size_t grid = m.params.write_block_size;
    if (!in_range(m, offset, len) || (size_t)offset % grid != 0 || len % grid != 0) {
        return -EINVAL;
    }
    if (len == 0) {
        return 0;
    }
    if (!image_ready(m)) {
        return -EIO;
    }
    // The whole range is checked before any cell changes, so a refused
    // write leaves the flash as it was.
    const auto *src = static_cast<const uint8_t *>(data);
    std::vector<uint8_t> old(len);
    if (!cells_read(m, offset, old.data(), len)) {
        return -EIO;
    }
    for (size_t i = 0; i < len; i++) {
        if ((old[i] & src[i]) != src[i]) {
            return -EIO;
        }
    }
    if (!powered(m) || !cells_write(m, offset, src, len)) {
        return -EIO;
    }
    m.bytes_written += len;
    return 0;
}

int device_erase(const struct device *dev, off_t offset, size_t size) {
    flash_model &m = model_of(dev);
    std::lock_guard lock(m.mutex);
    if (!in_range(m, offset, size) || (size_t)offset % m.page_size != 0 || size % m.page_size != 0) {
        return -EINVAL;
    }
    if (size == 0) {
        return 0;
    }
    if (!image_ready(m) || !powered(m)) {
        return -EIO;
    }
    std::vector<uint8_t> page(m.page_size, erased);
    for (size_t off = (size_t)offset; off < (size_t)offset + size; off += m.page_size) {
        if (!cells_write(m, (off_t)off, page.data(), page.size())) {
            return -EIO;
        }
        m.page_erases[off / m.page_size]++;
        m.erases++;
    }
    return 0;
}

const flash_parameters *device_parameters(const struct device *dev) {
    return &model_of(dev).params;
}

void device_layout(const struct device *dev, const flash_pages_layout **layout, size_t *layout_size) {
    *layout = &model_of(dev).layout;
    *layout_size = 1;
}

const flash_driver_api flash_api = {device_read, device_write, device_erase, device_parameters, device_layout};

void set_geometry(flash_model &m, size_t size, size_t page_size, size_t write_block_size) {
    m.size = size;
    m.page_size = page_size;
    m.params = {write_block_size, erased};
    m.layout = {size / page_size, page_size};
    m.page_erases.assign(size / page_size, 0);
    m.erases = 0;
    m.bytes_written = 0;
}

// The build's fixed partitions: all of the internal flash.
const flash_area fixed_areas[] = {
    {FIXED_PARTITION_ID(boot_partition), 0, 0, 0x00000, 0x10000,
     &sim_device_DT_N_S_soc_S_flash_controller_39000, "mcuboot"},
    {FIXED_PARTITION_ID(slot0_partition), 0, 0, 0x10000, 0x70000,
     &sim_device_DT_N_S_soc_S_flash_controller_39000, "image-0"},
    {FIXED_PARTITION_ID(slot1_partition), 0, 0, 0x80000, 0x70000,
     &sim_device_DT_N_S_soc_S_flash_controller_39000, "image-1"},
    {FIXED_PARTITION_ID(storage_partition), 0, 0, 0xF0000, 0x10000,
     &sim_device_DT_N_S_soc_S_flash_controller_39000, "storage"},
};
static_assert(0x10000 + 0x70000 + 0x70000 + 0x10000 == internal_size);

bool area_range(const flash_area *fa, off_t off, size_t len) {
    return off >= 0 && (size_t)off <= fa->fa_size && len <= fa->fa_size - (size_t)off;
}

} // namespace

const struct device sim_device_DT_N_S_soc_S_flash_controller_39000 = {
    "flash-controller@39000", nullptr, &flash_api, &internal_state, nullptr};
const struct device sim_device_DT_N_S_soc_S_qspi_2b000_S_mx25r6435f_0 = {
    "mx25r6435f@0", nullptr, &flash_api, &external_state, nullptr};

// ---------------------------------------------------------------------------
// Flash areas.

int flash_area_open(uint8_t id, const struct flash_area **fa) {
    for (const flash_area &area : fixed_areas) {
        if (area.fa_id == id) {
            if (!device_is_ready(area.fa_dev)) {
                return -ENODEV;
            }
            *fa = &area;
            return 0;
        }
    }
    return -ENOENT;
}

void flash_area_close(const struct flash_area *) {
}

int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    if (!area_range(fa, off, len)) {
        return -EINVAL;
    }
    return flash_read(fa->fa_dev, fa->fa_off + off, dst, len);
}

int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    if (!area_range(fa, off, len)) {
        return -EINVAL;
    }
    return flash_write(fa->fa_dev, fa->fa_off + off, src, len);
}

int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    if (!area_range(fa, off, len)) {
        return -EINVAL;
    }
    return flash_erase(fa->fa_dev, fa->fa_off + off, len);
}

void flash_area_foreach(flash_area_cb_t user_cb, void *user_data) {
    for (const flash_area &area : fixed_areas) {
        user_cb(&area, user_data);
    }
}

int flash_area_get_sectors(int fa_id, uint32_t *count, struct flash_sector *sectors) {
    const flash_area *fa = nullptr;
    for (const flash_area &area : fixed_areas) {
        if (area.fa_id == fa_id) {
            fa = &area;
        }
    }
    if (fa == nullptr) {
        return -ENOENT;
    }
    uint32_t room = *count;
    uint32_t n = 0;
    off_t off = fa->fa_off;
    while ((size_t)(off - fa->fa_off) < fa->fa_size) {
        flash_pages_info info;
        if (flash_get_page_info_by_offs(fa->fa_dev, off, &info) != 0) {
            return -EINVAL;
        }
        if (n == room) {
            return -ENOMEM;
        }
        sectors[n++] = {info.start_offset - fa->fa_off, info.size};
        off = info.start_offset + (off_t)info.size;
    }
    *count = n;
    return 0;
}

const struct device *flash_area_get_device(const struct flash_area *fa) {
    return fa->fa_dev;
}

// ---------------------------------------------------------------------------
// The host side.

namespace sim {

bool make_parent_folders(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

bool flash_start(const std::string &image_path, const std::string &stats_path, std::string *error) {
    flash_state &s = flashes();
    {
        std::lock_guard lock(s.internal.mutex);
        if (s.internal.memory.empty()) {
            set_geometry(s.internal, internal_size, internal_page_size, 4);
            s.internal.memory.assign(internal_size, erased);
        }
    }
    flash_model &m = s.external;
    std::lock_guard lock(m.mutex);
    size_t size = flash_default_size;
    bool pending = true;
    int fd = open(image_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = "the flash image " + image_path + " is not a regular file";
            close(fd);
            return false;
        }
        if (st.st_size != 0) {
            if ((size_t)st.st_size % flash_page_size != 0) {
                *error = "the flash image " + image_path + " has " + std::to_string(st.st_size) +
                         " bytes, not a whole number of " + std::to_string(flash_page_size) + "-byte pages";
                close(fd);
                return false;
            }
            size = (size_t)st.st_size;
            pending = false;
        } else {
            // An empty file (a fresh temporary file) is taken as a missing one.
            close(fd);
            fd = -1;
        }
    } else if (errno != ENOENT) {
        *error = "cannot open the flash image " + image_path + ": " + strerror(errno);
        return false;
    }
    if (m.fd >= 0) {
        close(m.fd);
    }
    m.path = image_path;
    m.fd = fd;
    m.create_pending = pending;
    set_geometry(m, size, flash_page_size, 1);
    s.stats_path = stats_path;
    internal_state.initialized = true;
    external_state.initialized = true;
    return true;
}

flash_statistics flash_stats() {
    flash_model &m = flashes().external;
    std::lock_guard lock(m.mutex);
    flash_statistics st;
    st.erases = m.erases;
    st.bytes_written = m.bytes_written;
    st.pages_erased = (uint32_t)std::count_if(m.page_erases.begin(), m.page_erases.end(),
                                              [](uint32_t n) { return n != 0; });
    st.max_erases_per_page =
        m.page_erases.empty() ? 0 : *std::max_element(m.page_erases.begin(), m.page_erases.end());
    return st;
}

uint32_t flash_page_erases(size_t page) {
    flash_model &m = flashes().external;
    std::lock_guard lock(m.mutex);
    return page < m.page_erases.size() ? m.page_erases[page] : 0;
}

void flash_cut_power_after(int64_t operations) {
    flash_model &m = flashes().external;
    std::lock_guard lock(m.mutex);
    m.operations_left = operations;
}

uint64_t flash_operations() {
    flash_model &m = flashes().external;
    std::lock_guard lock(m.mutex);
    return m.operations;
}

void flash_stats_reset() {
    flash_model &m = flashes().external;
    std::lock_guard lock(m.mutex);
    std::fill(m.page_erases.begin(), m.page_erases.end(), 0);
    m.erases = 0;
    m.bytes_written = 0;
}

std::string flash_stats_json(const flash_statistics &st) {
    return "{\"erases\": " + std::to_string(st.erases) + ", \"pages_erased\": " + std::to_string(st.pages_erased) +
           ", \"bytes_written\": " + std::to_string(st.bytes_written) +
           ", \"max_erases_per_page\": " + std::to_string(st.max_erases_per_page) + "}\n";
}

void flash_power_off() {
    const std::string &path = flashes().stats_path;
    if (path.empty()) {
        return;
    }
    std::string line = flash_stats_json(flash_stats());
    FILE *f = fopen(path.c_str(), "w");
    bool ok = f != nullptr && fwrite(line.data(), 1, line.size(), f) == line.size();
    if (f != nullptr && fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "corvane: cannot write the flash statistics to %s\n", path.c_str());
    }
}

} // namespace sim
