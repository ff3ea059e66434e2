// Flash driver API: byte-addressed reads, programming and page erases of a
// flash device, its parameters and its page layout. Calls go through the
// device's function table. The layout is a list of runs of equal pages; the
// page queries walk it, so a device with pages of several sizes answers
// correctly.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>

struct flash_parameters {
    size_t write_block_size; // programming is done in multiples of this
    uint8_t erase_value;     // the value of every byte of an erased page
};

// A run of [pages_count] pages of [pages_size] bytes each.
struct flash_pages_layout {
    size_t pages_count;
    size_t pages_size;
};

struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

typedef int (*flash_api_read)(const struct device *dev, off_t offset, void *data, size_t len);
typedef int (*flash_api_write)(const struct device *dev, off_t offset, const void *data, size_t len);
typedef int (*flash_api_erase)(const struct device *dev, off_t offset, size_t size);
typedef const struct flash_parameters *(*flash_api_get_parameters)(const struct device *dev);
typedef void (*flash_api_pages_layout)(const struct device *dev, const struct flash_pages_layout **layout,
                                       size_t *layout_size);

struct flash_driver_api {
    flash_api_read read;
    flash_api_write write;
    flash_api_erase erase;
    flash_api_get_parameters get_parameters;
    flash_api_pages_layout page_layout;
};

inline const struct flash_driver_api *sim_flash_api(const struct device *dev) {
    return static_cast<const struct flash_driver_api *>(dev->api);
}

// 0, or -EINVAL when the range lies outside the device.
inline int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    return sim_flash_api(dev)->read(dev, offset, data, len);
}

// 0; -EINVAL outside the device or off the write-block grid; -EIO when the
// bytes cannot be programmed (programming can only clear bits).
inline int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    return sim_flash_api(dev)->write(dev, offset, data, len);
}

// Erases whole pages: [offset] and [size] must fall on page boundaries.
inline int flash_erase(const struct device *dev, off_t offset, size_t size) {
    return sim_flash_api(dev)->erase(dev, offset, size);
}

inline const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return sim_flash_api(dev)->get_parameters(dev);
}

inline size_t flash_get_page_count(const struct device *dev) {
    const struct flash_pages_layout *layout;
    size_t runs;
    sim_flash_api(dev)->page_layout(dev, &layout, &runs);
    size_t count = 0;
    for (size_t i = 0; i < runs; i++) {
        count += layout[i].pages_count;
    }
    return count;
}

// Finds the page that holds [offset] (by_offs) or has [index] (by_idx);
// -EINVAL when there is none.
inline int sim_flash_page_info(const struct device *dev, bool by_index, off_t offset, uint32_t index,
                               struct flash_pages_info *info) {
    const struct flash_pages_layout *layout;
    size_t runs;
    sim_flash_api(dev)->page_layout(dev, &layout, &runs);
    off_t start = 0;
    uint32_t first = 0;
    if (!by_index && offset < 0) {
        return -EINVAL;
    }
    for (size_t i = 0; i < runs; i++) {
        off_t run_bytes = static_cast<off_t>(layout[i].pages_count * layout[i].pages_size);
        uint32_t in_run;
        if (by_index) {
            if (index - first >= layout[i].pages_count) {
                start += run_bytes;
                first += static_cast<uint32_t>(layout[i].pages_count);
                continue;
            }
            in_run = index - first;
        } else {
            if (offset - start >= run_bytes) {
                start += run_bytes;
                first += static_cast<uint32_t>(layout[i].pages_count);
                continue;
            }
            in_run = static_cast<uint32_t>(static_cast<size_t>(offset - start) / layout[i].pages_size);
        }
        info->start_offset = start + static_cast<off_t>(in_run * layout[i].pages_size);
        info->size = layout[i].pages_size;
        info->index = first + in_run;
        return 0;
    }
    return -EINVAL;
}

inline int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info) {
    return sim_flash_page_info(dev, false, offset, 0, info);
}

inline int flash_get_page_info_by_idx(const struct device *dev, uint32_t page_index,
                                      struct flash_pages_info *info) {
    return sim_flash_page_info(dev, true, 0, page_index, info);
}
