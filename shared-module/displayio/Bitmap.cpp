// Bitmap storage: packing, pixel access, fill and dirty-area bookkeeping.
// Values below 8 bits share bytes, first value in the top bits; wider values
// are plain little-endian elements of the row.
#include "shared-module/displayio/Bitmap.h"

#include "py/misc.h"
#include "py/runtime.h"

// Keeps pixels packed in rows of whole 32-bit words, together with one rectangle covering what
// changed since the last refresh. Both constructors go through bitmap_setup, which derives the
// stride, shift and masks that pixel access and fill depend on. Setting a pixel or filling first
// widens the dirty area, which raises on a read-only bitmap before any storage changes, and then
// stores. A refresh picks the rectangle up through displayio_bitmap_get_refresh_areas and empties
// it through displayio_bitmap_finish_refresh.
static void bitmap_setup(displayio_bitmap_t *self, uint32_t width, uint32_t height, uint32_t bits_per_value) {
    switch (bits_per_value) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            break;
        default:
            ku_raise_NotImplementedError(KU_ERROR_TEXT("Invalid bits per value"));
    }
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    // Rounds a row up to whole words: 10 values of 4 bits are 40 bits, and (40 + 31) / 32 gives 2
    // words.
    self->stride = static_cast<uint16_t>((width * bits_per_value + 31) / 32);
    self->bits_per_value = static_cast<uint8_t>(bits_per_value);
    self->x_shift = 0;
    if (bits_per_value < 8) {
        uint32_t per_byte = 8 / bits_per_value;
        // Takes log2 by halving: 2-bit values fit 4 to a byte, so the loop runs twice and x_shift
        // becomes 2. Then x >> 2 picks the byte and x & 3 the value inside it.
        while (per_byte > 1) {
            self->x_shift++;
            per_byte >>= 1;
        }
    }
    self->x_mask = (1u << self->x_shift) - 1;
    // The shift is done in 64 bits because shifting a 32-bit one by 32 is undefined. At 32 bits
    // per value the cast keeps only 0xFFFF, so code handling that width must not apply the mask.
    self->bitmask = static_cast<uint16_t>((1ull << bits_per_value) - 1);
    // Starts out fully dirty, so the first refresh covers the whole bitmap.
    self->dirty_area.x1 = 0;
    self->dirty_area.y1 = 0;
    self->dirty_area.x2 = static_cast<int16_t>(width);
    self->dirty_area.y2 = static_cast<int16_t>(height);
    self->dirty_area.next = nullptr;
}

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                                       uint32_t bits_per_value, uint32_t *data, bool read_only) {
    bitmap_setup(self, width, height, bits_per_value);
    self->read_only = read_only;
    if (data != nullptr) {
        self->data = data;
        // Marks the storage as the caller's, which makes deinit drop the pointer without freeing
        // it.
        self->data_alloc = false;
        return;
    }
    // Widths and heights are at most 32767 and a row at most 32767 words, so
    // the byte count fits in 64 bits and is checked against the address space.
    uint64_t bytes = static_cast<uint64_t>(self->stride) * self->height * 4;
    // Tested while still 64 bits wide, because the later cast to size_t could cut a huge count
    // down to a small one.
    if (bytes > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    // An empty bitmap still gets a word, so that its data is never nullptr
    // (which marks a deinitialised one).
    if (bytes == 0) {
        bytes = 4;
    }
    self->data = static_cast<uint32_t *>(m_malloc_without_collect(static_cast<size_t>(bytes)));
    self->data_alloc = true;
}

void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    if (self->data_alloc && self->data != nullptr) {
        m_free(self->data);
    }
    // Cleared for borrowed storage too, as a null pointer is what marks the bitmap deinitialised;
    // it also makes a second deinit harmless.
    self->data = nullptr;
    self->data_alloc = false;
}

bool common_hal_displayio_bitmap_deinited(const displayio_bitmap_t *self) {
    return self->data == nullptr;
}

uint16_t common_hal_displayio_bitmap_get_width(const displayio_bitmap_t *self) {
    return self->width;
}

uint16_t common_hal_displayio_bitmap_get_height(const displayio_bitmap_t *self) {
    return self->height;
}

uint32_t common_hal_displayio_bitmap_get_bits_per_value(const displayio_bitmap_t *self) {
    return self->bits_per_value;
}

static bool bitmap_contains(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    // A deinitialised bitmap contains no coordinates, so reads give 0 and pixel writes are dropped
    // instead of following a null pointer.
    return self->data != nullptr && x >= 0 && y >= 0 && x < self->width && y < self->height;
}

uint32_t common_hal_displayio_bitmap_get_pixel(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    if (!bitmap_contains(self, x, y)) {
        return 0;
    }
    // The stride counts words and data points to words, so no byte scaling is needed.
    const uint32_t *row = self->data + static_cast<uint32_t>(y) * self->stride;
    uint32_t bits = self->bits_per_value;
    if (bits < 8) {
        uint8_t byte = reinterpret_cast<const uint8_t *>(row)[static_cast<uint32_t>(x) >> self->x_shift];
        // The first value sits in the top bits. With 2-bit values, x = 5 is in byte 1 at slot 1,
        // so pos = 8 - 2 * 2 = 4 and the value is bits 5 and 4.
        uint32_t pos = 8 - ((static_cast<uint32_t>(x) & self->x_mask) + 1) * bits;
        return (byte >> pos) & self->bitmask;
    }
    if (bits == 8) {
        return reinterpret_cast<const uint8_t *>(row)[x];
    }
    if (bits == 16) {
        return reinterpret_cast<const uint16_t *>(row)[x];
    }
    return row[x];
}

void displayio_bitmap_check_writable(const displayio_bitmap_t *self) {
    if (self->read_only) {
        ku_raise_RuntimeError(KU_ERROR_TEXT("Read-only"));
    }
}

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_bitmap_check_writable(self);
    if (!bitmap_contains(self, x, y)) {
        return;
    }
    uint32_t *row = self->data + static_cast<uint32_t>(y) * self->stride;
    uint32_t bits = self->bits_per_value;
    if (bits < 8) {
        uint8_t *byte = reinterpret_cast<uint8_t *>(row) + (static_cast<uint32_t>(x) >> self->x_shift);
        uint32_t pos = 8 - ((static_cast<uint32_t>(x) & self->x_mask) + 1) * bits;
        // Limits the change to one slot: neighbours in the byte are kept, and value bits too wide
        // for the slot are cut off.
        uint32_t mask = static_cast<uint32_t>(self->bitmask) << pos;
        *byte = static_cast<uint8_t>((*byte & ~mask) | ((value << pos) & mask));
    } else if (bits == 8) {
        reinterpret_cast<uint8_t *>(row)[x] = static_cast<uint8_t>(value);
    } else if (bits == 16) {
        reinterpret_cast<uint16_t *>(row)[x] = static_cast<uint16_t>(value);
    } else {
        row[x] = value;
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    displayio_area_t a = {x, y, static_cast<int16_t>(x + 1), static_cast<int16_t>(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &a);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    displayio_area_t all = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    // Must come before the loop below, since this call is what rejects a read-only bitmap.
    displayio_bitmap_set_dirty_area(self, &all);
    uint32_t bits = self->bits_per_value;
    uint32_t v = value & self->bitmask;
    if (bits == 32) {
        v = value; // the 16-bit mask does not cover a 32-bit value
    }
    uint32_t word = 0;
    for (uint32_t i = 0; i < 32 / bits; i++) {
        // Repeats the value through a word: the 4-bit value 0xA becomes 0xAAAAAAAA. Every slot is
        // equal, so the order of values within the word does not matter.
        word |= v << (32 - (i + 1) * bits);
    }
    // Counts whole rows, so padding bits at the row ends are overwritten as well.
    uint32_t words = static_cast<uint32_t>(self->stride) * self->height;
    for (uint32_t i = 0; i < words; i++) {
        self->data[i] = word;
    }
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area) {
    displayio_bitmap_check_writable(self);
    // Works on a copy, leaving the caller's rectangle as it was.
    displayio_area_t a = *area;
    displayio_area_canon(&a);
    displayio_area_t u;
    displayio_area_union(&self->dirty_area, &a, &u);
    displayio_area_t whole = {0, 0, static_cast<int16_t>(self->width), static_cast<int16_t>(self->height), nullptr};
    // When nothing is left after clipping, the area is reset so that x1 equals x2, the state
    // displayio_bitmap_get_refresh_areas takes as clean.
    if (!displayio_area_compute_overlap(&u, &whole, &self->dirty_area)) {
        self->dirty_area.x1 = 0;
        self->dirty_area.y1 = 0;
        self->dirty_area.x2 = 0;
        self->dirty_area.y2 = 0;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    if (self->dirty_area.x1 == self->dirty_area.x2 || self->read_only) {
        return tail;
    }
    // The list node is the bitmap's own field, not a copy, so later changes to the dirty area show
    // through the returned list.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    // Equal x edges are enough to mark the area empty; the y edges may keep old values.
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}
