// Reads a PNG file back through libpng for tests of saved display frames:
// the image as 8-bit RGB or gray rows, whatever the file says.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

struct png_image_read {
    bool ok = false;
    unsigned width = 0, height = 0;
    bool rgb = false;
    int bit_depth = 0;
    std::vector<uint8_t> pixels;
};

// [out] lives in the caller's frame: libpng's long jump leaves it sound.
inline void png_read_into(FILE *f, png_image_read &out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.ok = false;
        return;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bit_depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    out.rgb = type == PNG_COLOR_TYPE_RGB;
    if (out.bit_depth == 8 && (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_GRAY)) {
        size_t stride = png_get_rowbytes(png, info);
        out.pixels.resize(stride * out.height);
        for (unsigned y = 0; y < out.height; y++) {
            png_read_row(png, out.pixels.data() + stride * y, nullptr);
        }
        png_read_end(png, nullptr);
        out.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

inline png_image_read png_read_file(const std::string &path) {
    png_image_read out;
    FILE *f = fopen(path.c_str(), "rb");
    if (f != nullptr) {
        png_read_into(f, out);
        fclose(f);
    }
    return out;
}
