// The PNG writer: a thin layer over libpng. libpng reports errors by a
// long jump out of its calls, so nothing with a destructor lives across
// them here; the frame's rows are read from the caller's buffer.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "sim/png_writer.h"

namespace {

// Handed to libpng as its error pointer. The message is a plain array, so a long jump skips no
// destructor.
struct png_job {
    FILE *file;
    const sim::display_frame *frame;
    char message[160];
};

// libpng requires that this does not return; the jump lands in the setjmp of `write_image`.
void on_error(png_structp png, png_const_charp text) {
    png_job *job = static_cast<png_job *>(png_get_error_ptr(png));
    snprintf(job->message, sizeof job->message, "%s", text);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// True when the image was written whole.
bool write_image(png_job *job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job, on_error, on_warning);
    if (png == nullptr) {
        snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(job->message, sizeof job->message, "out of memory");
        return false;
    }
    // Reached a second time, with a nonzero value, when a libpng call below fails; `on_error` has
    // filled the message by then.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const sim::display_frame &f = *job->frame;
    png_init_io(png, job->file);
    png_set_IHDR(png, info, f.width, f.height, 8,
                 f.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: 320 RGB pixels take 960 bytes.
    size_t stride = (size_t)f.width * (f.rgb ? 3 : 1);
    for (unsigned y = 0; y < f.height; y++) {
        png_write_row(png, f.pixels.data() + stride * y);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

namespace sim {

bool png_write(const std::string &path, const display_frame &frame, std::string *error) {
    // The exact size keeps the row pointers in `write_image` within the buffer: 320 by 240 in RGB
    // must be 230400 bytes.
    if (frame.width == 0 || frame.height == 0 ||
        frame.pixels.size() != (size_t)frame.width * frame.height * (frame.rgb ? 3 : 1)) {
        *error = "the frame is empty or malformed";
        return false;
    }
    png_job job = {fopen(path.c_str(), "wb"), &frame, {0}};
    if (job.file == nullptr) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = write_image(&job);
    // Closing flushes buffered data, so a full disk may show only here. An earlier libpng message
    // is kept.
    if (fclose(job.file) != 0 && ok) {
        ok = false;
        snprintf(job.message, sizeof job.message, "%s", strerror(errno));
    }
    if (!ok) {
        // Opening already truncated any former file of that name, so a failure leaves neither the
        // old image nor a partial one.
        unlink(path.c_str());
        *error = "cannot write " + path + ": " + job.message;
    }
    return ok;
}

} // namespace sim
