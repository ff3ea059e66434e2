// Dispatch from a tile grid to its pixel source and shader by their types.
#include "shared-module/displayio/shade.h"

#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/OnDiskBitmap.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

// Routes pixel reads and colouring to the handler that matches an object's exact type pointer. A
// raw value comes from the source and then goes to the shader; a mapper's handler calls back into
// the same shading dispatch with its inner shader. Refresh queries and their completion look
// through a mapper to the palette inside it. An object that matches none of the tested types gets
// a quiet fallback, not an error.
template <typename T> static T *as(ku_obj_t o, const ku_obj_type_t *type) {
    if (!ku_obj_is_obj(o) || ku_obj_get_type(o) != type) {
        return nullptr;
    }
    return ku_obj_to_ptr<T>(o);
}

bool displayio_source_is_bitmap(ku_obj_t source) {
    return as<displayio_bitmap_t>(source, &displayio_bitmap_type) != nullptr;
}

uint32_t displayio_read_source_pixel(ku_obj_t source, int16_t x, int16_t y) {
    if (auto *bitmap = as<displayio_bitmap_t>(source, &displayio_bitmap_type)) {
        return common_hal_displayio_bitmap_get_pixel(bitmap, x, y);
    }
    if (auto *file = as<displayio_ondiskbitmap_t>(source, &displayio_ondiskbitmap_type)) {
        return common_hal_displayio_ondiskbitmap_get_pixel(file, x, y);
    }
    // A source of neither type reads as 0, which the caller cannot tell from a real 0.
    return 0;
}

void displayio_shade_pixel(ku_obj_t shader, const _displayio_colorspace_t *colorspace,
                           const displayio_input_pixel_t *input, displayio_output_pixel_t *output,
                           uint16_t column, uint16_t row) {
    // Only this branch uses the cell position: the mapper picks a table by it, then re-enters this
    // function with its inner shader.
    if (auto *mapper = as<tilepalettemapper_tilepalettemapper_t>(shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_get_color(mapper, colorspace, input, output, column, row);
    } else if (auto *palette = as<displayio_palette_t>(shader, &displayio_palette_type)) {
        displayio_palette_get_color(palette, colorspace, input, output);
    } else if (auto *converter = as<displayio_colorconverter_t>(shader, &displayio_colorconverter_type)) {
        displayio_colorconverter_convert(converter, colorspace, input, output);
    } else {
        // No shader: the display takes the bitmap's values as they are.
        output->pixel = input->pixel;
    }
}

// A mapper's colours change when its inner palette's do.
static ku_obj_t inner_shader(ku_obj_t shader) {
    if (auto *mapper = as<tilepalettemapper_tilepalettemapper_t>(shader, &tilepalettemapper_tilepalettemapper_type)) {
        return mapper->pixel_shader;
    }
    return shader;
}

bool displayio_shader_needs_refresh(ku_obj_t shader) {
    shader = inner_shader(shader);
    if (auto *palette = as<displayio_palette_t>(shader, &displayio_palette_type)) {
        return displayio_palette_needs_refresh(palette);
    }
    // For a ColorConverter or None no state is consulted and the answer is false.
    return false;
}

void displayio_shader_finish_refresh(ku_obj_t shader) {
    // Unwrapped as in the query above, so both act on the same palette.
    shader = inner_shader(shader);
    if (auto *palette = as<displayio_palette_t>(shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(palette);
    }
}
