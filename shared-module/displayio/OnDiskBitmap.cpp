// The BMP reader behind OnDiskBitmap: header checks at construction, then
// one seek and one read per pixel (memory matters more than speed here).
#include "shared-module/displayio/OnDiskBitmap.h"

#include "py/argcheck.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"

// Turns an uncompressed BMP file into a pixel source. Construction reads the headers, refuses
// sizes the fields cannot hold, and leaves behind the row layout, the channel masks and a pixel
// shader. A later pixel lookup works out a file offset from that state, reads one to four bytes
// and decodes them by bit depth. The lookups share one stream whose position moves with every
// read, so a read first seeks to an absolute offset. Construction reports trouble by raising,
// while lookups fall back to 0.
static constexpr int BMP_EIO = 5;

// Puts the value together low byte first, as BMP stores it, whatever the host's byte order. The
// casts come before the shifts because b[3] << 24 on a signed int could reach the sign bit.
static uint32_t read_u32(const uint8_t *b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

static uint16_t read_u16(const uint8_t *b) {
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Reads exactly [len] bytes at [offset]; false on a short read, OSError EIO
// on an error.
static bool read_at_or_raise(ku_obj_t file, uint32_t offset, uint8_t *buf, uint32_t len) {
    int err = 0;
    ku_stream_seek(file, static_cast<ku_off_t>(offset), 0, &err);
    if (err != 0) {
        ku_raise_OSError(BMP_EIO);
    }
    // A stream error shows up in err and raises; reaching the end of the file only makes got
    // smaller than len, which the caller judges.
    ku_uint_t got = ku_stream_read_exactly(file, buf, len, &err);
    if (err != 0) {
        ku_raise_OSError(BMP_EIO);
    }
    return got == len;
}

// The fields of self are filled only after the size and depth checks pass, but a bad mask or
// palette read further down can still raise with them already set.
void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, ku_obj_t file) {
    // 124 bytes is the longest header; the 14-byte file header comes first.
    uint8_t h[14 + 124] = {};
    // These 26 bytes reach through the signature, pixel offset, header size, width and height, so
    // the header's length is known before the rest of it is read.
    if (!read_at_or_raise(file, 0, h, 26) || h[0] != 'B' || h[1] != 'M') {
        ku_arg_error_invalid(KU_QSTR_file);
    }
    uint32_t header_size = read_u32(h + 14);
    // The 12-byte core header has no compression field and 16-bit sizes;
    // it is refused rather than misread.
    if (header_size != 40 && header_size != 108 && header_size != 124) {
        ku_raise_ValueError_varg(KU_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
                                 static_cast<int>(header_size));
    }
    // With 26 bytes already in h, header_size - 12 more end exactly at 14 + header_size: a 40-byte
    // header needs 28 more, up to offset 54.
    if (!read_at_or_raise(file, 26, h + 26, header_size - 12)) {
        ku_arg_error_invalid(KU_QSTR_file);
    }
    uint32_t compression = read_u32(h + 30);
    if (compression != 0 && compression != 3) {
        ku_raise_ValueError(KU_ERROR_TEXT("RLE-compressed BMP not supported"));
    }
    uint32_t data_offset = read_u32(h + 10);
    uint32_t width = read_u32(h + 18);
    // Read as unsigned, so a negative height, which BMP uses for top-down rows, turns into a huge
    // number and fails the limit below. Pixel lookup can therefore assume bottom-up rows.
    uint32_t height = read_u32(h + 22);
    uint32_t bits = read_u16(h + 28);
    // Sizes beyond what the fields hold would wrap into a different image;
    // pixel reads past the end of a truncated file just give 0.
    if (data_offset > 0xFFFF || width > 0x7FFF || height > 0x7FFF) {
        ku_arg_error_invalid(KU_QSTR_file);
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        ku_arg_error_invalid(KU_QSTR_bits_per_pixel);
    }
    uint32_t stride;
    if (bits <= 8) {
        // Rows are padded to a multiple of 4 bytes. Ten pixels at 1 bit give (10 + 31) / 32 * 4 =
        // 4 bytes.
        stride = (width * bits + 31) / 32 * 4;
    } else {
        // Five pixels at 24 bits take 15 bytes, and (15 + 3) / 4 * 4 pads them to 16.
        stride = (width * (bits / 8) + 3) / 4 * 4;
    }
    // A width within its own limit can still overflow the 16-bit stride: 20000 pixels at 32 bits
    // need 80000 bytes.
    if (stride > 0xFFFF) {
        ku_arg_error_invalid(KU_QSTR_file);
    }
    self->file = file;
    self->data_offset = static_cast<uint16_t>(data_offset);
    self->width = static_cast<uint16_t>(width);
    self->height = static_cast<uint16_t>(height);
    self->bits_per_pixel = static_cast<uint8_t>(bits);
    self->stride = static_cast<uint16_t>(stride);
    self->bitfield_compressed = compression == 3;
    self->r_bitmask = 0;
    self->g_bitmask = 0;
    self->b_bitmask = 0;

    // The shader for depths above 8, whose pixels come out as RGB888. Indexed depths replace it
    // with a palette below.
    auto *cc = ku_obj_malloc<displayio_colorconverter_t>(&displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(cc, false, DISPLAYIO_COLORSPACE_RGB888);
    self->pixel_shader = KU_OBJ_FROM_PTR(cc);

    if (bits == 16) {
        // A 40-byte header keeps its bit fields just after it.
        if (header_size == 40 && compression == 3 && !read_at_or_raise(file, 54, h + 54, 12)) {
            ku_arg_error_invalid(KU_QSTR_file);
        }
        // The 108 and 124-byte headers contain offset 54 themselves, so their masks were already
        // read into h.
        if (header_size > 55 || compression == 3) {
            self->r_bitmask = read_u32(h + 54);
            self->g_bitmask = read_u32(h + 58);
            self->b_bitmask = read_u32(h + 62);
        } else {
            // Without masks in the file, 16-bit pixels are taken as 5-5-5, with the top bit
            // unused.
            self->r_bitmask = 0x7C00;
            self->g_bitmask = 0x03E0;
            self->b_bitmask = 0x001F;
        }
    } else if (bits <= 8) {
        // A count of zero stands for a full table, for example 16 entries at 4 bits.
        uint32_t count = read_u32(h + 46);
        if (count == 0) {
            count = 1u << bits;
        }
        // More entries than the depth can index are never used.
        if (count > (1u << bits)) {
            ku_raise_ValueError(KU_ERROR_TEXT("Unable to read color palette data"));
        }
        auto *palette = ku_obj_malloc<displayio_palette_t>(&displayio_palette_type);
        // A one-entry table is not read from the file; the palette gets black and white instead.
        if (count == 1) {
            common_hal_displayio_palette_construct(palette, 2, false);
            common_hal_displayio_palette_set_color(palette, 0, 0x000000);
            common_hal_displayio_palette_set_color(palette, 1, 0xFFFFFF);
        } else {
            common_hal_displayio_palette_construct(palette, count, false);
            uint8_t entry[4];
            for (uint32_t i = 0; i < count; i++) {
                // The table follows the header directly. Entries are stored blue, green, red and a
                // spare byte, so 10 20 30 00 in hex reads as 0x302010 and the mask drops the spare
                // byte.
                if (!read_at_or_raise(file, 14 + header_size + i * 4, entry, 4)) {
                    ku_raise_ValueError(KU_ERROR_TEXT("Unable to read color palette data"));
                }
                common_hal_displayio_palette_set_color(palette, i, read_u32(entry) & 0xFFFFFF);
            }
        }
        self->pixel_shader = KU_OBJ_FROM_PTR(palette);
    }
}

// Reads without raising: a failure afterwards draws as 0.
static bool read_at(ku_obj_t file, uint32_t offset, uint8_t *buf, uint32_t len) {
    int err = 0;
    ku_stream_seek(file, static_cast<ku_off_t>(offset), 0, &err);
    if (err != 0) {
        return false;
    }
    return ku_stream_read_exactly(file, buf, len, &err) == len && err == 0;
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    uint32_t bits = self->bits_per_pixel;
    // Rows are stored bottom-up, so y = 0 is the last one: with data_offset 54, stride 8 and
    // height 4 it starts at 54 + 8 * 3 = 78.
    uint32_t row = self->data_offset + static_cast<uint32_t>(self->stride) * (self->height - y - 1);
    uint8_t b[4] = {};
    if (bits < 8) {
        uint32_t per_byte = 8 / bits;
        if (!read_at(self->file, row + static_cast<uint32_t>(x) / per_byte, b, 1)) {
            return 0;
        }
        // The leftmost pixel sits in the highest bits. At 2 bits, x = 5 is in byte 1 with x % 4 =
        // 1, so the shift is 8 - 2 * 2 = 4 and the mask is 3.
        return (b[0] >> (8 - bits * (static_cast<uint32_t>(x) % per_byte + 1))) & ((1u << bits) - 1);
    }
    uint32_t bytes = bits / 8;
    if (!read_at(self->file, row + static_cast<uint32_t>(x) * bytes, b, bytes)) {
        return 0;
    }
    // b started out zeroed, so the bytes a shallower pixel did not read count as 0 and p holds
    // just that pixel.
    uint32_t p = read_u32(b);
    if (bits == 8) {
        return p;
    }
    if (bits == 16) {
        uint32_t red;
        uint32_t green;
        // This green mask marks 5-6-5 pixels, whose green has six bits.
        if (self->g_bitmask == 0x07E0) {
            red = (p >> 11) & (self->r_bitmask >> 11);
            green = (p >> 5) & 0x3F;
        } else {
            // Five-bit green is shifted by 4 rather than 5, which leaves it on the same six-bit
            // scale as above, so one formula below serves both layouts.
            red = (p >> 10) & (self->r_bitmask >> 10);
            green = (p >> 4) & (self->g_bitmask >> 4);
        }
        uint32_t blue = p & self->b_bitmask;
        // Each channel moves to the top of its byte and the low bits stay 0: 5-5-5 white, 0x7FFF,
        // becomes 0xF8F8F8.
        return ((red << 19) & 0xFF0000) | ((green << 10) & 0xFF00) | ((blue << 3) & 0xFF);
    }
    if (bits == 32 && self->bitfield_compressed) {
        return p & 0xFFFFFF;
    }
    return p;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(const displayio_ondiskbitmap_t *self) {
    return self->width;
}

uint16_t common_hal_displayio_ondiskbitmap_get_height(const displayio_ondiskbitmap_t *self) {
    return self->height;
}

ku_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(const displayio_ondiskbitmap_t *self) {
    return self->pixel_shader;
}
