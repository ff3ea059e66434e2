// The display tree's fill and refresh bookkeeping. Scenes of groups and tile
// grids are painted by the fill into a pixel buffer and compared pixel by
// pixel with a reference renderer written here, which works the other way
// round: for each display pixel it walks the layers from the top, maps the
// pixel back through the group offsets and scales, the grid's transposition
// and flips, its scroll offset and tile table into the bitmap, and takes the
// first opaque colour. Refresh areas after each kind of change are checked
// against rectangles worked out from the scene's geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "shared-module/displayio/Bitmap.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Group.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"
#include "shared-module/displayio/draw_protocol.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"
#include "tests/unit/support/interpreter.h"

namespace {

// ---------------------------------------------------------------------------
// The reference model: plain data, no firmware code.

struct ref_grid_t {
    // The position counts the parent's layer pixels, before the parent's scale is applied.
    int x = 0, y = 0;
    int bitmap_width = 0, bitmap_height = 0;
    std::vector<uint32_t> bitmap; // row-major values
    int tile_width = 0, tile_height = 0;
    // These count cells while tile_width and tile_height count pixels, so the grid measures width
    // * tile_width by height * tile_height before any transposition.
    int width = 1, height = 1;
    std::vector<int> tiles; // row-major, width x height
    // The table cell shown in the grid's first corner, counted in cells. The cells before it wrap
    // round to the far side.
    int top_left_x = 0, top_left_y = 0;
    bool flip_x = false, flip_y = false, transpose_xy = false, hidden = false;
    // RAW passes the bitmap value on as it is, while the other three end in an RGB565 colour.
    enum { RAW, PALETTE, L8_CONVERTER, MAPPED_PALETTE } shader = RAW;
    std::vector<uint32_t> colors; // RGB888 per palette entry
    std::set<int> transparent;
    // MAPPED_PALETTE: per cell (row-major) the palette index of each value.
    std::vector<std::vector<uint32_t>> mappings;
};

// A leaf takes its position from grid.x and grid.y. The x, y and scale here are used for groups
// only, whereas hidden is honoured for both kinds.
struct ref_node_t {
    bool is_group = false;
    int x = 0, y = 0, scale = 1;
    bool hidden = false;
    std::vector<ref_node_t> members; // groups
    ref_grid_t grid;                  // tile grids
};

// The low bits of each channel are dropped, without rounding: 0x123456 has channels 0x12, 0x34 and
// 0x56, which become 2, 13 and 10 and pack to 0x11AA.
uint32_t rgb565(uint32_t c) {
    uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

// The colour [grid] shows at parent-space pixel (px, py) (in layer pixels),
// or false when it shows nothing there.
bool ref_grid_pixel(const ref_grid_t &g, int px, int py, uint32_t *out) {
    int pw = g.width * g.tile_width, ph = g.height * g.tile_height;
    // A transposed grid takes up its size with the sides swapped: 4 x 3 cells of 3 x 2 pixels
    // cover 12 x 6 upright and 6 x 12 transposed. The bounds check below has to use the swapped
    // size.
    int shown_w = g.transpose_xy ? ph : pw, shown_h = g.transpose_xy ? pw : ph;
    int ux = px - g.x, uy = py - g.y;
    if (ux < 0 || uy < 0 || ux >= shown_w || uy >= shown_h) {
        return false;
    }
    // The grid's own frame: transposition swaps the display's axes over it,
    // flips mirror it.
    int gx = g.transpose_xy ? uy : ux, gy = g.transpose_xy ? ux : uy;
    // The flips come after the axes are swapped, so flip_x mirrors the grid's own x even when that
    // axis runs down the display. Doing them first would mirror the wrong axis of a transposed
    // grid.
    if (g.flip_x) gx = pw - 1 - gx;
    if (g.flip_y) gy = ph - 1 - gy;
    // Scrolling moves whole cells and wraps. On a 4-wide grid with top_left_x 1, the last column
    // shows cell (3 + 1) % 4 = 0.
    int cx = (gx / g.tile_width + g.top_left_x) % g.width;
    int cy = (gy / g.tile_height + g.top_left_y) % g.height;
    int tile = g.tiles[cy * g.width + cx];
    int tiles_across = g.bitmap_width / g.tile_width;
    // Tiles are numbered row by row through the bitmap. With three tiles of 3 x 2 pixels across,
    // tile 4 is in column 1 of row 1, so its pixels start at (3, 2).
    int bx = (tile % tiles_across) * g.tile_width + gx % g.tile_width;
    int by = (tile / tiles_across) * g.tile_height + gy % g.tile_height;
    uint32_t v = g.bitmap[by * g.bitmap_width + bx];
    if (g.shader == ref_grid_t::MAPPED_PALETTE) {
        // The table goes with the cell after scrolling, the same cell that supplied the tile, and
        // not with the place where it is shown.
        const auto &table = g.mappings[cy * g.width + cx];
        if (v >= table.size()) {
            return false;
        }
        v = table[v];
    }
    switch (g.shader) {
        case ref_grid_t::RAW:
            *out = v;
            return true;
        case ref_grid_t::PALETTE:
        case ref_grid_t::MAPPED_PALETTE:
            // For a mapped grid v is by now a palette index, so transparency applies to the mapped
            // result and not to the bitmap's value. An index without a colour also shows nothing.
            if (g.transparent.count(static_cast<int>(v)) || v >= g.colors.size()) {
                return false;
            }
            *out = rgb565(g.colors[v]);
            return true;
        // The low byte serves as all three channels, so 200 (0xC8) becomes the grey 0xC8C8C8
        // before it is reduced to RGB565.
        case ref_grid_t::L8_CONVERTER:
            *out = rgb565((v & 0xFF) * 0x010101u);
            return true;
    }
    return false;
}

// What [node] shows at (u, v) in its parent's coordinates: the topmost
// opaque colour. The coordinates are those of a display pixel's centre, so
// they never fall on a layer pixel's edge.
bool ref_pixel(const ref_node_t &node, double u, double v, uint32_t *out) {
    if (node.hidden || (!node.is_group && node.grid.hidden)) {
        return false;
    }
    if (!node.is_group) {
        // floor is needed for coordinates left of or above the origin: -0.5 must become -1, which
        // lies outside a grid at 0, while a bare cast would give 0 and hit its first pixel.
        return ref_grid_pixel(node.grid, static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)), out);
    }
    // This undoes the group's placement: offset first, then scale. In a group at x 1 with scale 2,
    // the display centre 4.5 becomes (4.5 - 1) / 2 = 1.75, which is layer pixel 1.
    double cu = (u - node.x) / node.scale, cv = (v - node.y) / node.scale;
    // The last member lies on top, so the search runs backwards and stops at the first colour.
    // Testing i before decreasing it keeps the unsigned index from wrapping on an empty group.
    for (size_t i = node.members.size(); i-- > 0;) {
        if (ref_pixel(node.members[i], cu, cv, out)) {
            return true;
        }
    }
    return false;
}

// How the display places its root: origin, steps (+1 or -1) and whether
// the root's x runs down the display.
struct ref_view_t {
    int x = 0, y = 0, dx = 1, dy = 1;
    bool transpose = false;
};

// Display pixel (px, py) of the scene under [view].
bool ref_display_pixel(const ref_node_t &root, const ref_view_t &view, int px, int py, uint32_t *out) {
    double cx = px + 0.5, cy = py + 0.5;
    // Each origin and step stays with its display axis, and transposing only swaps which of them
    // feeds u and v. With y 30 and dy -1, display row 29 has centre 29.5 and gives 0.5, the first
    // layer row.
    double u = view.transpose ? (cy - view.y) / view.dy : (cx - view.x) / view.dx;
    double v = view.transpose ? (cx - view.x) / view.dx : (cy - view.y) / view.dy;
    return ref_pixel(root, u, v, out);
}

// ---------------------------------------------------------------------------
// Building the same scene from firmware objects.

class Scene : public InterpreterTest<256 * 1024> {
protected:
    // check_area reads the filled buffer as uint16_t and compares it with colours packed by
    // rgb565, so this colour space has to stay 16 bits deep.
    const _displayio_colorspace_t rgb565_space = {16, 2, 0, 0, 0, false, false, false,
                                                  false, false, false, false, false, false};

    ku_obj_t make_bitmap(const ref_grid_t &g) {
        uint32_t max = 0;
        for (uint32_t v : g.bitmap) max = std::max(max, v);
        // The narrowest depth that holds the largest value is chosen, so scenes exercise different
        // bitmap depths: a largest value of 5 takes 4 bits, and 250 takes 8.
        uint32_t bits = max < 2 ? 1 : max < 4 ? 2 : max < 16 ? 4 : max < 256 ? 8 : max < 65536 ? 16 : 32;
        auto *b = ku_obj_malloc<displayio_bitmap_t>(&displayio_bitmap_type);
        common_hal_displayio_bitmap_construct(b, g.bitmap_width, g.bitmap_height, bits);
        for (int y = 0; y < g.bitmap_height; y++) {
            for (int x = 0; x < g.bitmap_width; x++) {
                displayio_bitmap_write_pixel(b, x, y, g.bitmap[y * g.bitmap_width + x]);
            }
        }
        return KU_OBJ_FROM_PTR(b);
    }

    ku_obj_t make_shader(const ref_grid_t &g) {
        if (g.shader == ref_grid_t::PALETTE) {
            auto *p = ku_obj_malloc<displayio_palette_t>(&displayio_palette_type);
            common_hal_displayio_palette_construct(p, g.colors.size(), false);
            for (size_t i = 0; i < g.colors.size(); i++) {
                common_hal_displayio_palette_set_color(p, i, g.colors[i]);
            }
            for (int t : g.transparent) common_hal_displayio_palette_make_transparent(p, t);
            return KU_OBJ_FROM_PTR(p);
        }
        // The mapper wraps a real palette, which the same function builds from a copy marked
        // PALETTE, so the recursion goes one level deep. The first table's length is used for all
        // cells, so the tables must be equally long and there must be at least one.
        if (g.shader == ref_grid_t::MAPPED_PALETTE) {
            ref_grid_t plain = g;
            plain.shader = ref_grid_t::PALETTE;
            auto *m = ku_obj_malloc<tilepalettemapper_tilepalettemapper_t>(&tilepalettemapper_tilepalettemapper_type);
            common_hal_tilepalettemapper_tilepalettemapper_construct(m, make_shader(plain), g.mappings[0].size());
            return KU_OBJ_FROM_PTR(m);
        }
        if (g.shader == ref_grid_t::L8_CONVERTER) {
            auto *c = ku_obj_malloc<displayio_colorconverter_t>(&displayio_colorconverter_type);
            common_hal_displayio_colorconverter_construct(c, false, DISPLAYIO_COLORSPACE_L8);
            return KU_OBJ_FROM_PTR(c);
        }
        // RAW grids have no shader object, which is how bitmap values reach the buffer without a
        // colour lookup.
        return ku_const_none;
    }

    displayio_tilegrid_t *make_grid(const ref_grid_t &g) {
        auto *t = ku_obj_malloc<displayio_tilegrid_t>(&displayio_tilegrid_type);
        ku_obj_t shader = make_shader(g);
        common_hal_displayio_tilegrid_construct(t, make_bitmap(g), g.bitmap_width, g.bitmap_height, shader,
                                                g.width, g.height, g.tile_width, g.tile_height, g.x, g.y, 0);
        if (g.shader == ref_grid_t::MAPPED_PALETTE) {
            auto *m = ku_obj_to_ptr<tilepalettemapper_tilepalettemapper_t>(shader);
            // Binding needs the constructed grid object, so it cannot happen inside make_shader.
            // It also hands over the cell counts that the calls to set_mapping below are addressed
            // by.
            tilepalettemapper_tilepalettemapper_bind(m, KU_OBJ_FROM_PTR(t), g.width, g.height);
            for (int cy = 0; cy < g.height; cy++) {
                for (int cx = 0; cx < g.width; cx++) {
                    const auto &table = g.mappings[cy * g.width + cx];
                    for (size_t i = 0; i < table.size(); i++) {
                        common_hal_tilepalettemapper_tilepalettemapper_set_mapping(m, cx, cy, i, table[i]);
                    }
                }
            }
        }
        for (int cy = 0; cy < g.height; cy++) {
            for (int cx = 0; cx < g.width; cx++) {
                // set_tile names a cell of the table, not a place on the display, just as
                // ref_grid_t::tiles does. The scroll set further down therefore does not change
                // which cell is meant.
                common_hal_displayio_tilegrid_set_tile(t, cx, cy, g.tiles[cy * g.width + cx]);
            }
        }
        common_hal_displayio_tilegrid_set_flip_x(t, g.flip_x);
        common_hal_displayio_tilegrid_set_flip_y(t, g.flip_y);
        common_hal_displayio_tilegrid_set_transpose_xy(t, g.transpose_xy);
        common_hal_displayio_tilegrid_set_top_left(t, g.top_left_x, g.top_left_y);
        common_hal_displayio_tilegrid_set_hidden(t, g.hidden);
        return t;
    }

    // Members are built depth first, and each is appended at the end, so the order of the
    // reference list becomes the stacking order, with the last on top.
    displayio_group_t *make_group(const ref_node_t &n) {
        auto *grp = ku_obj_malloc<displayio_group_t>(&displayio_group_type);
        common_hal_displayio_group_construct(grp, n.scale, n.x, n.y);
        for (const auto &m : n.members) {
            ku_obj_t layer = m.is_group ? KU_OBJ_FROM_PTR(make_group(m)) : KU_OBJ_FROM_PTR(make_grid(m.grid));
            common_hal_displayio_group_insert(grp, common_hal_displayio_group_get_len(grp), layer);
        }
        common_hal_displayio_group_set_hidden(grp, n.hidden);
        return grp;
    }

    // Fills [area] of [root] at depth 16 and compares every pixel with the
    // reference; untouched pixels keep the buffer's starting value.
    void check_area(displayio_group_t *root, const ref_node_t &ref, displayio_area_t area,
                    const ref_view_t &view = ref_view_t{}) {
        int w = area.x2 - area.x1, h = area.y2 - area.y1;
        // Two 16-bit pixels share a word, with an odd count rounded up and one word to spare.
        // Allocating words rather than pixels gives the fill a buffer aligned for uint32_t.
        std::vector<uint32_t> words((w * h + 1) / 2 + 1);
        auto *pixels = reinterpret_cast<uint16_t *>(words.data());
        const uint16_t background = 0xBEEF;
        for (int i = 0; i < w * h; i++) pixels[i] = background;
        // One bit per pixel, all clear at the start, since a set bit tells a layer that something
        // above it has already painted the pixel.
        std::vector<uint32_t> mask((w * h + 31) / 32 + 1, 0);
        bool full = displayio_group_fill_area(root, &rgb565_space, &area, mask.data(), words.data());
        bool all_painted = true;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // The reference writes want only when it returns true, so a pixel without an
                // opaque layer is expected to keep the background value.
                uint32_t want = background;
                bool painted = ref_display_pixel(ref, view, area.x1 + x, area.y1 + y, &want);
                all_painted &= painted;
                ASSERT_EQ(pixels[y * w + x], want & 0xFFFF)
                    << "at display " << area.x1 + x << "," << area.y1 + y;
                // Bits run row by row through the area without padding. In a 14-wide area pixel
                // (5, 2) has i = 33, which is bit 1 of word 1.
                int i = y * w + x;
                ASSERT_EQ((mask[i / 32] >> (i % 32)) & 1, painted ? 1u : 0u) << "mask at " << x << "," << y;
            }
        }
        // Full coverage is claimed only when every pixel was painted.
        if (full) {
            // The check goes one way: a fill that paints everything yet returns false passes here.
            // SolidFillCoversTheAreaAndStopsTheWalk demands the true result for a solid cover.
            EXPECT_TRUE(all_painted);
        }
    }

    void check_scene(const ref_node_t &ref, const ref_view_t &view = ref_view_t{}) {
        displayio_group_t *root = make_group(ref);
        // The display's transform, as a display gives it to its root group.
        displayio_buffer_transform_t transform = null_transform;
        transform.x = static_cast<int16_t>(view.x);
        transform.y = static_cast<int16_t>(view.y);
        transform.dx = static_cast<int16_t>(view.dx);
        transform.dy = static_cast<int16_t>(view.dy);
        transform.transpose_xy = view.transpose;
        // The tree is complete before the transform arrives, so it has to be passed down to
        // members that were inserted earlier.
        displayio_group_update_transform(root, &transform);
        // The whole screen and a few windows that cut through layers.
        const displayio_area_t windows[] = {{0, 0, 40, 30, nullptr}, {3, 2, 17, 11, nullptr},
                                            {9, 7, 10, 25, nullptr}, {21, 1, 39, 4, nullptr}};
        // The same tree is filled for all windows, so a fill must leave the scene as it was. The
        // third window is one pixel wide, which tests cuts through tiles and scaled pixels.
        for (const auto &w : windows) {
            SCOPED_TRACE(testing::Message() << "window " << w.x1 << "," << w.y1 << "," << w.x2 << "," << w.y2);
            check_area(root, ref, w, view);
        }
    }
};

// A bitmap of [across] x [down] tiles of tw x th pixels whose every pixel
// value differs from its neighbours', so any misplaced read shows.
ref_grid_t patterned(int across, int down, int tw, int th, uint32_t values) {
    // The tile table stays empty here, so set_grid_size has to be called before the grid is drawn.
    // The shader stays RAW unless the caller changes it.
    ref_grid_t g;
    g.bitmap_width = across * tw;
    g.bitmap_height = down * th;
    g.tile_width = tw;
    g.tile_height = th;
    for (int y = 0; y < g.bitmap_height; y++) {
        for (int x = 0; x < g.bitmap_width; x++) {
            // With values = 6, pixel (2, 1) gets (14 + 13 + 2) % 6 = 5. Callers choose values to
            // suit their palette size or pixel depth, since results stay below it.
            g.bitmap.push_back((x * 7 + y * 13 + (x * y) % 5) % values);
        }
    }
    return g;
}

void set_grid_size(ref_grid_t &g, int width, int height) {
    g.width = width;
    g.height = height;
    // The bitmap and tile sizes must be set before this, as they give the number of tiles that the
    // table may refer to.
    int tiles = (g.bitmap_width / g.tile_width) * (g.bitmap_height / g.tile_height);
    g.tiles.clear();
    // With 6 tiles the cells get 3, 2, 1, 0, 5, 4 and then repeat, so neighbours differ. With 2
    // tiles they alternate 1, 0.
    for (int i = 0; i < width * height; i++) g.tiles.push_back((i * 5 + 3) % tiles);
}

ref_node_t leaf(const ref_grid_t &g) {
    ref_node_t n;
    n.grid = g;
    return n;
}

// Members are listed from bottom to top, and x and y are in the parent's coordinates, not
// multiplied by this group's own scale.
ref_node_t group(int x, int y, int scale, std::vector<ref_node_t> members) {
    ref_node_t n;
    n.is_group = true;
    n.x = x;
    n.y = y;
    n.scale = scale;
    n.members = std::move(members);
    return n;
}

// A 12 x 6 pixel grid that is square neither in cells nor in tiles, so swapped axes show. Values 0
// to 5 each have a colour, and index 2 is the see-through one.
ref_grid_t palette_grid(int x, int y) {
    ref_grid_t g = patterned(3, 2, 3, 2, 6);
    g.shader = ref_grid_t::PALETTE;
    g.colors = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x808000};
    g.transparent = {2};
    set_grid_size(g, 4, 3);
    g.x = x;
    g.y = y;
    return g;
}

TEST_F(Scene, SolidFillCoversTheAreaAndStopsTheWalk) {
    ref_grid_t solid;
    solid.bitmap_width = solid.bitmap_height = 1;
    solid.bitmap = {0};
    solid.tile_width = solid.tile_height = 1;
    solid.shader = ref_grid_t::PALETTE;
    solid.colors = {0x3366CC};
    set_grid_size(solid, 40, 30);
    // The solid grid is listed last and so lies on top. Its 40 x 30 one-pixel cells cover the
    // largest window completely, and the patterned grid must not show anywhere.
    ref_node_t ref = group(0, 0, 1, {leaf(palette_grid(2, 2)), leaf(solid)});
    check_scene(ref);
    displayio_group_t *root = make_group(ref);
    displayio_area_t area = {0, 0, 40, 30, nullptr};
    std::vector<uint32_t> buffer(40 * 30 / 2), mask(40 * 30 / 32 + 1);
    // The vectors start at zero, so the mask is clear, and the return value alone tells whether
    // the fill knows that it covered the area.
    EXPECT_TRUE(displayio_group_fill_area(root, &rgb565_space, &area, mask.data(), buffer.data()));
}

TEST_F(Scene, PaletteWithATransparentIndexShowsTheLayerBelow) {
    ref_grid_t below = patterned(2, 2, 4, 4, 200);
    below.shader = ref_grid_t::L8_CONVERTER;
    // This layer spans 20 x 16 pixels and lies under the whole palette grid, which covers x 3 to
    // 15 and y 1 to 7, so each transparent pixel has a grey value to reveal.
    set_grid_size(below, 5, 4);
    check_scene(group(0, 0, 1, {leaf(below), leaf(palette_grid(3, 1))}));
}

TEST_F(Scene, ScaledGroupsAndNestedOffsets) {
    // The inner grid starts at x 1, y 0. The inner group makes that (-2 + 2, 3 + 0) = (0, 3), the
    // outer one (4 + 0, -1 + 6) = (4, 5), and the root (5, 7). The scales multiply, so each layer
    // pixel covers 4 x 4 display pixels.
    ref_node_t inner = group(-2, 3, 2, {leaf(palette_grid(1, 0))});
    ref_node_t outer = group(4, -1, 2, {leaf(palette_grid(0, 0)), inner});
    check_scene(group(1, 2, 1, {outer}));
    check_scene(group(0, 0, 3, {leaf(palette_grid(1, 1))}));
}

// Every combination of the grid's transposition and flips: the four
// rotations and their mirror images, on a grid and tiles that are not square.
TEST_F(Scene, TranspositionsAndFlips) {
    for (int bits = 0; bits < 8; bits++) {
        ref_grid_t g = palette_grid(2, 3);
        g.flip_x = bits & 1;
        g.flip_y = bits & 2;
        g.transpose_xy = bits & 4;
        SCOPED_TRACE(testing::Message() << "flip_x " << g.flip_x << " flip_y " << g.flip_y << " transpose "
                                        << g.transpose_xy);
        check_scene(group(0, 0, 1, {leaf(g)}));
        // At scale 2 with an odd offset, layer pixels begin on odd display columns, so the windows
        // cut some of them in half.
        check_scene(group(1, 0, 2, {leaf(g)}));
    }
}

// The display turned a quarter, half or three quarters, or mirrored: its
// transform reaches every grid through the groups.
TEST_F(Scene, DisplayTransformsReachNestedGrids) {
    ref_grid_t flipped = palette_grid(1, 2);
    flipped.flip_x = true;
    ref_grid_t transposed = palette_grid(0, 4);
    transposed.transpose_xy = true;
    // The flipped grid sits in a scaled group and the transposed one directly in the root, so the
    // display's mirroring and turning is combined with a grid's own at two depths.
    ref_node_t scene = group(1, 1, 1, {leaf(palette_grid(0, 0)), group(2, 1, 2, {leaf(flipped)}), leaf(transposed)});
    for (int bits = 0; bits < 8; bits++) {
        ref_view_t view;
        view.transpose = bits & 4;
        view.dx = bits & 1 ? -1 : 1;
        view.dy = bits & 2 ? -1 : 1;
        // A mirrored axis starts at the far edge and counts down. With x 40 and dx -1, layer pixel
        // 0 covers display column 39, and the scene stays within the 40 x 30 window.
        view.x = view.dx < 0 ? 40 : 0;
        view.y = view.dy < 0 ? 30 : 0;
        SCOPED_TRACE(testing::Message() << "view dx " << view.dx << " dy " << view.dy << " transpose "
                                        << view.transpose);
        check_scene(scene, view);
    }
}

// A mapper gives each cell its own palette indexes; values past its table
// are transparent.
TEST_F(Scene, TilePaletteMapperColoursEachCell) {
    ref_grid_t g = palette_grid(2, 1);
    // With no transparent index, the only see-through pixels of this grid come from values past
    // the end of a table.
    g.transparent = {};
    g.shader = ref_grid_t::MAPPED_PALETTE;
    for (int cell = 0; cell < g.width * g.height; cell++) {
        std::vector<uint32_t> table;
        // Each table has five entries while bitmap values go up to 5, so value 5 has none. Cell 1
        // maps 0 to 4 onto 1, 3, 5, 1, 3.
        for (int v = 0; v < 5; v++) table.push_back((v * (cell + 1) + cell) % 6);
        g.mappings.push_back(table);
    }
    // Scrolling separates a cell from the place where it is shown, so a table picked by place
    // rather than by cell gives wrong colours.
    g.top_left_x = 1;
    ref_grid_t below = palette_grid(0, 0);
    check_scene(group(0, 0, 1, {leaf(below), leaf(g)}));
}

TEST_F(Scene, ScrolledGridWrapsItsCells) {
    ref_grid_t g = palette_grid(0, 0);
    // The first corner shows cell (1, 2). On this 4 x 3 grid the last column then shows cell
    // column 0, and the second and third rows show cell rows 0 and 1.
    g.top_left_x = 1;
    g.top_left_y = 2;
    check_scene(group(0, 0, 1, {leaf(g)}));
}

TEST_F(Scene, HiddenGridsAndGroupsDrawNothing) {
    ref_grid_t hidden = palette_grid(0, 0);
    hidden.hidden = true;
    // The member is not hidden itself, so it must stay out of the picture because of its group's
    // flag alone.
    ref_node_t hidden_group = group(5, 5, 1, {leaf(palette_grid(0, 0))});
    hidden_group.hidden = true;
    // The visible grid overlaps neither hidden layer, so a pixel drawn by one of those would land
    // on untouched background.
    ref_grid_t shown = palette_grid(20, 10);
    check_scene(group(0, 0, 1, {leaf(shown), leaf(hidden), hidden_group}));
}

// 300 tiles need 16-bit indexes; tile 299 lies in the last row of tiles.
TEST_F(Scene, SixteenBitTileIndexes) {
    ref_grid_t g = patterned(20, 15, 1, 1, 251);
    g.shader = ref_grid_t::L8_CONVERTER;
    set_grid_size(g, 3, 1);
    // The table from set_grid_size is replaced by chosen indexes. Tile 299 sits at column 19 of
    // row 14, and an index cut to 8 bits would read tile 43 instead.
    g.tiles = {299, 0, 150};
    check_scene(group(0, 0, 2, {leaf(g)}));
    displayio_tilegrid_t *t = make_grid(g);
    EXPECT_FALSE(t->inline_tiles); // 3 cells x 2 bytes
    EXPECT_EQ(common_hal_displayio_tilegrid_get_tile(t, 0, 0), 299);
}

TEST_F(Scene, SmallTileTablesLiveInTheObject) {
    ref_grid_t g = palette_grid(0, 0);
    // Six tiles fit one-byte indexes, so four cells need 4 bytes and stay inside the object, while
    // the five cells below need 5 and do not.
    set_grid_size(g, 2, 2);
    EXPECT_TRUE(make_grid(g)->inline_tiles);
    set_grid_size(g, 5, 1);
    EXPECT_FALSE(make_grid(g)->inline_tiles);
}

// Raw values at every depth the fill stores, and the three ways of packing
// pixels narrower than a byte.
TEST_F(Scene, NativeDepthsAndPacking) {
    // share_row tells whether the pixels of a byte are neighbours along a row or down a column,
    // and reverse puts the first of them in the highest bits. In this test's expectations both
    // matter only below 8 bits.
    struct packing_t {
        uint8_t depth;
        bool share_row;
        bool reverse;
    };
    const packing_t cases[] = {{32, false, false}, {24, false, false}, {8, false, false}, {4, true, false},
                               {2, true, true},   {1, false, false},  {1, false, true}, {2, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << int(c.depth) << " row " << c.share_row << " rev "
                                        << c.reverse);
        // Below 8 bits the values stay under 1 << depth, so a packed value cannot spill into its
        // neighbour's bits. The shader stays RAW, so the values arrive unconverted.
        ref_grid_t g = patterned(2, 2, 3, 4, c.depth >= 8 ? 250 : (1u << c.depth));
        set_grid_size(g, 3, 2);
        g.x = 1;
        g.y = 1;
        ref_node_t ref = group(0, 0, 1, {leaf(g)});
        displayio_group_t *root = make_group(ref);
        _displayio_colorspace_t space = {};
        space.depth = c.depth;
        space.pixels_in_byte_share_row = c.share_row;
        space.reverse_pixels_in_byte = c.reverse;
        // Twelve columns and eight rows divide evenly into the packings listed, so no byte is left
        // partly outside the area.
        const int w = 12, h = 8;
        displayio_area_t area = {0, 0, w, h, nullptr};
        // The size suits the widest depth, four bytes per pixel, plus eight more. The bytes that a
        // narrower depth does not use must remain zero, so writing too far fails the comparison.
        std::vector<uint8_t> bytes(w * h * 4 + 8, 0);
        std::vector<uint32_t> mask(w * h / 32 + 1, 0);
        displayio_group_fill_area(root, &space, &area, mask.data(), reinterpret_cast<uint32_t *>(bytes.data()));
        std::vector<uint8_t> want(bytes.size(), 0);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                uint32_t v = 0;
                // Pixels that the grid does not cover, such as row 0 and column 0, stay zero in
                // both buffers.
                if (!ref_display_pixel(ref, ref_view_t{}, x, y, &v)) continue;
                int i = y * w + x;
                if (c.depth == 32) {
                    std::memcpy(&want[4 * i], &v, 4);
                } else if (c.depth == 24) {
                    // Three bytes per pixel without padding, lowest byte first.
                    want[3 * i] = v & 0xFF, want[3 * i + 1] = v >> 8 & 0xFF, want[3 * i + 2] = v >> 16 & 0xFF;
                } else if (c.depth == 8) {
                    want[i] = static_cast<uint8_t>(v);
                } else {
                    // At depth 2 packed down columns, k is 4. Pixel (5, 6) of the 12-wide area
                    // goes to byte 1 * 12 + 5 = 17 at position 2, which is a shift of 4 bits.
                    int k = 8 / c.depth;
                    // Along a row: k neighbours in one byte; down a column:
                    // k rows of one column, bands of k rows one after another.
                    int byte = c.share_row ? i / k : (y / k) * w + x;
                    int pos = c.share_row ? i % k : y % k;
                    // At depth 1 with reverse, position 0 is shifted by 7, the top bit; without
                    // it, position 0 is the lowest bit.
                    int shift = (c.reverse ? k - 1 - pos : pos) * c.depth;
                    want[byte] |= static_cast<uint8_t>(v << shift);
                }
            }
        }
        EXPECT_EQ(bytes, want);
    }
}

// ---------------------------------------------------------------------------
// Refresh areas.

using rect = std::tuple<int, int, int, int>;

// The list is linked through the areas themselves, so the coordinates are copied out before the
// tree changes again. Collecting does not end a refresh: displayio_group_finish_refresh must
// follow before the next list can be expected empty.
std::vector<rect> collect(displayio_group_t *root) {
    std::vector<rect> out;
    for (displayio_area_t *a = displayio_group_get_refresh_areas(root, nullptr); a != nullptr; a = a->next) {
        out.emplace_back(a->x1, a->y1, a->x2, a->y2);
    }
    return out;
}

// Tests here call build, then drawn to get past the first full draw, make one change, and collect
// what it asks to redraw. Without drawn the first draw would hide the effect of the change.
class Refresh : public Scene {
protected:
    displayio_group_t *root = nullptr;
    displayio_tilegrid_t *grid = nullptr;
    ref_grid_t ref;

    // A 10x10 grid of 5x5 tiles at (x, y) in a root group of [scale].
    void build(int x, int y, int scale) {
        ref = patterned(2, 1, 5, 5, 4);
        ref.shader = ref_grid_t::PALETTE;
        ref.colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
        // Two tiles spread over four cells give the table 1, 0, 1, 0.
        set_grid_size(ref, 2, 2);
        ref.x = x;
        ref.y = y;
        // The root is made empty and the grid inserted separately so that the test keeps a pointer
        // to it. ref is kept as well, for tests that need a second, equal grid.
        root = make_group(group(0, 0, scale, {}));
        grid = make_grid(ref);
        common_hal_displayio_group_insert(root, 0, KU_OBJ_FROM_PTR(grid));
    }
    // One complete refresh whose areas are thrown away. The order matters, as the areas are
    // gathered before the finish marks them as drawn.
    void drawn() {
        collect(root);
        displayio_group_finish_refresh(root);
    }
};

TEST_F(Refresh, FirstDrawIsTheWholeGridThenNothing) {
    build(3, 4, 2);
    // The root's scale applies to position and size: 3 * 2 = 6, 4 * 2 = 8, and 10 pixels become
    // 20, ending at 26 and 28.
    EXPECT_EQ(collect(root), (std::vector<rect>{{6, 8, 26, 28}}));
    displayio_group_finish_refresh(root);
    EXPECT_EQ(collect(root), std::vector<rect>{});
}

TEST_F(Refresh, MovesRedrawTheUnionOrBothPlaces) {
    build(0, 0, 1);
    drawn();
    common_hal_displayio_tilegrid_set_x(grid, 5);
    // The old place spans x 0 to 10 and the new one 5 to 15. They overlap, so one rectangle around
    // both is expected.
    EXPECT_EQ(collect(root), (std::vector<rect>{{0, 0, 15, 10}}));
    displayio_group_finish_refresh(root);
    // The second move goes 100 pixels, and a single rectangle would take in a wide strip where
    // nothing changed, so the old and new places are expected separately.
    common_hal_displayio_tilegrid_set_x(grid, 105);
    // Newest first: the list is built by pushing on its head.
    EXPECT_EQ(collect(root), (std::vector<rect>{{105, 0, 115, 10}, {5, 0, 15, 10}}));
}

TEST_F(Refresh, ChangedTileIsItsCellWhereItIsShown) {
    build(10, 20, 1);
    drawn();
    // With top_left (1, 0) on a 2-wide grid cell (0, 0) shows in column 1.
    common_hal_displayio_tilegrid_set_top_left(grid, 1, 0);
    // Scrolling changes the whole grid, so it is drawn off first; otherwise the single cell below
    // could not be told apart.
    drawn();
    // The table already holds tile 1 here (3 % 2), so the expected area comes from the write
    // itself and not from a differing index.
    common_hal_displayio_tilegrid_set_tile(grid, 0, 0, 1);
    EXPECT_EQ(collect(root), (std::vector<rect>{{15, 20, 20, 25}}));
    displayio_group_finish_refresh(root);
    // flipped: column 1 of local x mirrors onto column 0
    common_hal_displayio_tilegrid_set_flip_x(grid, true);
    drawn();
    // Table row 1 is shown in the second row because top_left_y is 0, hence y 20 + 5 to 20 + 10.
    common_hal_displayio_tilegrid_set_tile(grid, 0, 1, 0);
    EXPECT_EQ(collect(root), (std::vector<rect>{{10, 25, 15, 30}}));
}

TEST_F(Refresh, WholeGridChanges) {
    build(1, 1, 1);
    const std::vector<rect> whole = {{1, 1, 11, 11}};
    drawn();
    common_hal_displayio_tilegrid_set_flip_y(grid, true);
    EXPECT_EQ(collect(root), whole);
    // Each change is finished before the next is made, so none of the later checks can pass on a
    // redraw left over from an earlier one.
    displayio_group_finish_refresh(root);
    // The palette is changed without touching the grid, which has to notice through its shader.
    common_hal_displayio_palette_set_color(ku_obj_to_ptr<displayio_palette_t>(grid->pixel_shader), 1, 0x010203);
    EXPECT_EQ(collect(root), whole);
    displayio_group_finish_refresh(root);
    // a pixel of a bitmap of several tiles redraws the grid
    common_hal_displayio_bitmap_set_pixel(ku_obj_to_ptr<displayio_bitmap_t>(grid->bitmap), 2, 2, 3);
    EXPECT_EQ(collect(root), whole);
    displayio_group_finish_refresh(root);
    EXPECT_EQ(collect(root), std::vector<rect>{});
}

TEST_F(Refresh, OneTileBitmapRedrawsOnlyItsChangedPixels) {
    ref_grid_t g = patterned(1, 1, 8, 6, 4);
    g.shader = ref_grid_t::PALETTE;
    g.colors = {0, 1, 2, 3};
    // One cell and a one-tile bitmap let a bitmap pixel be traced to one place on the display, so
    // a smaller area can be reported.
    set_grid_size(g, 1, 1);
    g.x = 4;
    g.y = 2;
    g.flip_x = true;
    root = make_group(group(0, 0, 1, {}));
    grid = make_grid(g);
    common_hal_displayio_group_insert(root, 0, KU_OBJ_FROM_PTR(grid));
    drawn();
    // The pixel held (7 + 39 + 3) % 4 = 1, so writing 2 is a real change.
    common_hal_displayio_bitmap_set_pixel(ku_obj_to_ptr<displayio_bitmap_t>(grid->bitmap), 1, 3, 2);
    // bitmap column 1 of 8, mirrored: shown at grid x 6
    EXPECT_EQ(collect(root), (std::vector<rect>{{4 + 6, 2 + 3, 4 + 7, 2 + 4}}));
}

TEST_F(Refresh, HiddenGridReportsItsOldPlaceOnce) {
    build(2, 2, 1);
    drawn();
    common_hal_displayio_tilegrid_set_hidden(grid, true);
    // A hidden grid draws nothing, but the display still shows its old pixels, so that rectangle
    // has to be painted over once.
    EXPECT_EQ(collect(root), (std::vector<rect>{{2, 2, 12, 12}}));
    displayio_group_finish_refresh(root);
    EXPECT_EQ(collect(root), std::vector<rect>{});
    // A refresh with nothing to report is finished too, and showing the grid afterwards must still
    // bring back its full rectangle.
    displayio_group_finish_refresh(root);
    common_hal_displayio_tilegrid_set_hidden(grid, false);
    EXPECT_EQ(collect(root), (std::vector<rect>{{2, 2, 12, 12}}));
}

TEST_F(Refresh, HidingAGroupHidesItsGrids) {
    build(0, 0, 1);
    drawn();
    common_hal_displayio_group_set_hidden(root, true);
    // The parent's state is kept apart from the grid's own hidden flag, so that showing the group
    // again does not reveal a grid that was hidden by itself.
    EXPECT_TRUE(grid->hidden_by_parent);
    EXPECT_EQ(collect(root), (std::vector<rect>{{0, 0, 10, 10}}));
    common_hal_displayio_group_set_hidden(root, false);
    EXPECT_FALSE(grid->hidden_by_parent);
}

TEST_F(Refresh, RemovedMembersLeaveTheirOldPlace) {
    build(3, 3, 1);
    drawn();
    ku_obj_t popped = common_hal_displayio_group_pop(root, 0);
    EXPECT_EQ(popped, KU_OBJ_FROM_PTR(grid));
    // Clearing in_group is what lets a removed layer be inserted again.
    EXPECT_FALSE(grid->in_group);
    // The grid is no longer reachable from the root, so the group itself has to remember the
    // rectangle it left behind.
    EXPECT_EQ(collect(root), (std::vector<rect>{{3, 3, 13, 13}}));
    displayio_group_finish_refresh(root);
    EXPECT_EQ(collect(root), std::vector<rect>{});
    // A grid never drawn leaves nothing behind.
    displayio_tilegrid_t *fresh = make_grid(ref);
    common_hal_displayio_group_insert(root, 0, KU_OBJ_FROM_PTR(fresh));
    // No refresh happened between the insertion and the removal, so the display never showed this
    // grid and there is nothing to paint over.
    common_hal_displayio_group_pop(root, 0);
    EXPECT_EQ(collect(root), std::vector<rect>{});
    // A removed group reports its members' drawn places.
    displayio_group_t *sub = make_group(group(20, 0, 1, {}));
    common_hal_displayio_group_insert(sub, 0, KU_OBJ_FROM_PTR(fresh));
    common_hal_displayio_group_insert(root, 0, KU_OBJ_FROM_PTR(sub));
    drawn();
    common_hal_displayio_group_pop(root, 0);
    // The grid sits at (3, 3) in a group at x 20, so it was drawn from (23, 3). The area has to be
    // in display coordinates although the whole subtree is gone.
    EXPECT_EQ(collect(root), (std::vector<rect>{{23, 3, 33, 13}}));
}

TEST_F(Refresh, GroupMovesAndScalesMoveTheirGrids) {
    build(1, 2, 1);
    drawn();
    common_hal_displayio_group_set_x(root, 10);
    // current_area follows the move at once, without a refresh in between: 10 + 1 = 11 for x, and
    // y stays 2.
    EXPECT_EQ(std::make_tuple(grid->current_area.x1, grid->current_area.y1, grid->current_area.x2,
                              grid->current_area.y2),
              std::make_tuple(11, 2, 21, 12));
    // The grid's offset is scaled but the group's is not: x is 10 + 1 * 3 = 13 and y is 2 * 3 = 6,
    // and the 10-pixel sides grow to 30.
    common_hal_displayio_group_set_scale(root, 3);
    EXPECT_EQ(std::make_tuple(grid->current_area.x1, grid->current_area.y1, grid->current_area.x2,
                              grid->current_area.y2),
              std::make_tuple(13, 6, 43, 36));
}

TEST_F(Refresh, MembershipErrors) {
    build(0, 0, 1);
    displayio_group_t *other = make_group(group(0, 0, 1, {}));
    EXPECT_EQ(raised_text([&] { common_hal_displayio_group_insert(other, 0, KU_OBJ_FROM_PTR(grid)); }),
              "ValueError: Layer already in a group");
    // A refused insertion must not leave an entry behind in the group.
    EXPECT_EQ(common_hal_displayio_group_get_len(other), 0u);
    EXPECT_EQ(raised_text([&] { common_hal_displayio_group_insert(other, 0, ku_obj_new_small_int(3)); }),
              "ValueError: Layer must be a Group or TileGrid subclass");
    // The bitmap holds two tiles, so 2 is the first index past the end.
    EXPECT_EQ(raised_text([&] { common_hal_displayio_tilegrid_set_tile(grid, 0, 0, 2); }),
              "ValueError: Tile index out of bounds");
    other->readonly = true;
    EXPECT_EQ(raised_text([&] { common_hal_displayio_group_set_x(other, 1); }), "RuntimeError: Read-only");
    // A refused replacement leaves the old member in place.
    displayio_group_t *sub = make_group(group(0, 0, 1, {}));
    common_hal_displayio_group_insert(root, 1, KU_OBJ_FROM_PTR(sub));
    // The grid is already member 0 of this same root. The refusal has to come before the old
    // member is let go, as the checks below show by finding sub still in place and marked as a
    // member.
    EXPECT_EQ(raised_text([&] { common_hal_displayio_group_set(root, 1, KU_OBJ_FROM_PTR(grid)); }),
              "ValueError: Layer already in a group");
    EXPECT_EQ(common_hal_displayio_group_get(root, 1), KU_OBJ_FROM_PTR(sub));
    EXPECT_TRUE(sub->in_group);
}

} // namespace

namespace {

// A changed mapper table redraws its cell where the cell is shown: with
// top_left (1, 0) on a 3-wide grid cell (0, 0) is drawn in column 2.
TEST_F(Refresh, MapperChangeRedrawsItsCell) {
    ref_grid_t g = patterned(3, 1, 4, 3, 4);
    g.shader = ref_grid_t::MAPPED_PALETTE;
    g.colors = {0, 1, 2, 3};
    set_grid_size(g, 3, 2);
    // One table for each of the 3 x 2 cells, all mapping a value to itself, so the later change
    // affects one cell only.
    g.mappings.assign(6, std::vector<uint32_t>{0, 1, 2, 3});
    g.x = 5;
    g.y = 7;
    root = make_group(group(0, 0, 1, {}));
    grid = make_grid(g);
    common_hal_displayio_tilegrid_set_top_left(grid, 1, 0);
    common_hal_displayio_group_insert(root, 0, KU_OBJ_FROM_PTR(grid));
    drawn();
    auto *m = ku_obj_to_ptr<tilepalettemapper_tilepalettemapper_t>(grid->pixel_shader);
    common_hal_tilepalettemapper_tilepalettemapper_set_mapping(m, 0, 0, 1, 3);
    // The test marks the cell itself after changing the table. Column (0 - 1 + 3) % 3 = 2 of
    // 4-pixel tiles then gives x 5 + 8 to 5 + 12.
    tilepalettemapper_tilepalettemapper_mark_cell_dirty(m, 0, 0);
    EXPECT_EQ(collect(root), (std::vector<rect>{{5 + 2 * 4, 7, 5 + 3 * 4, 7 + 3}}));
    displayio_group_finish_refresh(root);
    // the inner palette's change redraws the whole grid
    common_hal_displayio_palette_set_color(ku_obj_to_ptr<displayio_palette_t>(m->pixel_shader), 2, 0xABCDEF);
    EXPECT_EQ(collect(root), (std::vector<rect>{{5, 7, 5 + 12, 7 + 6}}));
}

} // namespace

namespace {

// A member that draws itself: a solid rectangle in display coordinates,
// keeping a log of what the group asked of it.
struct shape_t {
    ku_obj_base_t base;
    // The area doubles as a node of the refresh list, because shape_areas links it in directly, so
    // the shape must outlive the use of that list.
    displayio_area_t area;
    uint16_t color;
    bool in_group;
    bool dirty;
    // Points at the group's own transform rather than a copy, and is expected to be null again
    // once the shape leaves the group.
    const displayio_buffer_transform_t *transform;
    int finished;
};

bool shape_fill(ku_obj_t self_in, const _displayio_colorspace_t *, const displayio_area_t *area, uint32_t *mask,
                uint32_t *buffer) {
    auto *self = ku_obj_to_ptr<shape_t>(self_in);
    int w = area->x2 - area->x1;
    // The loops run over the overlap of the shape and the filled area. If there is none, the lower
    // bound is not below the upper one and nothing is drawn.
    for (int y = std::max(area->y1, self->area.y1); y < std::min(area->y2, self->area.y2); y++) {
        for (int x = std::max(area->x1, self->area.x1); x < std::min(area->x2, self->area.x2); x++) {
            int i = (y - area->y1) * w + (x - area->x1);
            // A set bit means that a member above has taken the pixel. Setting it here in turn
            // keeps the grid below from painting over the shape.
            if (!(mask[i / 32] >> (i % 32) & 1)) {
                mask[i / 32] |= 1u << (i % 32);
                reinterpret_cast<uint16_t *>(buffer)[i] = self->color;
            }
        }
    }
    // The shape never claims to have covered the area, so the group goes on to the members below.
    return false;
}
bool shape_dirty_area(ku_obj_t self_in, displayio_area_t *out) {
    displayio_area_copy(&ku_obj_to_ptr<shape_t>(self_in)->area, out);
    return true;
}
void shape_transform(ku_obj_t self_in, const displayio_buffer_transform_t *t) {
    ku_obj_to_ptr<shape_t>(self_in)->transform = t;
}
void shape_finish(ku_obj_t self_in) {
    ku_obj_to_ptr<shape_t>(self_in)->finished++;
}
// The shape pushes itself on the head of the list it is given and returns the new head. It does so
// on every call, whether or not it was marked dirty.
displayio_area_t *shape_areas(ku_obj_t self_in, displayio_area_t *tail) {
    auto *self = ku_obj_to_ptr<shape_t>(self_in);
    self->area.next = tail;
    return &self->area;
}
void shape_set_dirty(ku_obj_t self_in) {
    ku_obj_to_ptr<shape_t>(self_in)->dirty = true;
}
// Returning the previous state lets the group see that a layer already has a parent. In that case
// the flag was true and stays true, so a refused insertion changes nothing.
bool shape_in_group(ku_obj_t self_in, bool in_group) {
    auto *self = ku_obj_to_ptr<shape_t>(self_in);
    bool was = self->in_group;
    self->in_group = in_group;
    return was;
}
// The shape's data live in the member object itself, so no other object has to be looked up.
ku_obj_t shape_self(ku_obj_t member) {
    return member;
}
// The table is filled by position, so the functions must keep the order of the protocol's members.
const displayio_draw_protocol_impl_t shape_impl = {shape_fill,      shape_dirty_area, shape_transform, shape_finish,
                                                   shape_areas,     shape_set_dirty,  shape_in_group};
const displayio_draw_protocol_t shape_proto = {DISPLAYIO_DRAW_PROTOCOL, shape_self, &shape_impl};
KU_DEFINE_CONST_OBJ_TYPE(shape_type, KU_QSTR_object, 0, protocol, &shape_proto);

TEST_F(Refresh, DrawProtocolMembersTakePartInEveryWalk) {
    build(0, 0, 1);
    auto *shape = ku_obj_malloc<shape_t>(&shape_type);
    shape->area = {2, 3, 6, 5, nullptr};
    // The fields are all set before the insertion, since the group calls into the shape while
    // adding it.
    shape->color = 0x1234;
    shape->in_group = false;
    shape->dirty = false;
    shape->transform = nullptr;
    shape->finished = 0;
    common_hal_displayio_group_insert(root, 1, KU_OBJ_FROM_PTR(shape));
    EXPECT_TRUE(shape->in_group);
    EXPECT_EQ(shape->transform, &root->absolute_transform);
    // The top member is asked first, so the lower one ends up at the head.
    EXPECT_EQ(collect(root), (std::vector<rect>{{0, 0, 10, 10}, {2, 3, 6, 5}}));
    displayio_group_finish_refresh(root);
    EXPECT_EQ(shape->finished, 1);

    // drawn above the grid: the shape's pixels, the grid's elsewhere
    ref_node_t grid_only = group(0, 0, 1, {leaf(ref)});
    displayio_area_t area = {0, 0, 12, 12, nullptr};
    // Buffer and mask start at zero, so the two columns and rows beyond the 10 x 10 grid are
    // expected to read 0, the same value that want starts with.
    std::vector<uint32_t> words(12 * 12 / 2), mask(12 * 12 / 32 + 1);
    displayio_group_fill_area(root, &rgb565_space, &area, mask.data(), words.data());
    auto *pixels = reinterpret_cast<uint16_t *>(words.data());
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) {
            uint32_t want = 0;
            if (x >= 2 && x < 6 && y >= 3 && y < 5) {
                want = 0x1234;
            } else {
                ref_display_pixel(grid_only, ref_view_t{}, x, y, &want);
            }
            ASSERT_EQ(pixels[y * 12 + x], want) << x << "," << y;
        }
    }

    common_hal_displayio_group_set_hidden(root, true);
    // Hiding the group has no flag to set in a foreign member, so the shape is told through its
    // set_dirty function.
    EXPECT_TRUE(shape->dirty);
    common_hal_displayio_group_set_hidden(root, false);
    displayio_group_t *other = make_group(group(0, 0, 1, {}));
    EXPECT_EQ(raised_text([&] { common_hal_displayio_group_insert(other, 0, KU_OBJ_FROM_PTR(shape)); }),
              "ValueError: Layer already in a group");
    drawn();
    // Removal undoes what insertion set up: membership, transform and, through the area remembered
    // by the group, the pixels on the display.
    common_hal_displayio_group_pop(root, 1);
    EXPECT_FALSE(shape->in_group);
    EXPECT_EQ(shape->transform, nullptr);
    EXPECT_EQ(collect(root), (std::vector<rect>{{2, 3, 6, 5}}));
}

} // namespace

namespace {

// Reordering changes which member is on top where they overlap, so the
// rectangles they were drawn in are drawn again.
TEST_F(Refresh, ReorderedMembersAreRedrawn) {
    build(0, 0, 1);
    displayio_tilegrid_t *second = make_grid(ref);
    common_hal_displayio_tilegrid_set_x(second, 4);
    common_hal_displayio_tilegrid_set_y(second, 6);
    common_hal_displayio_group_insert(root, 1, KU_OBJ_FROM_PTR(second));
    drawn();
    EXPECT_EQ(collect(root), std::vector<rect>{});
    // The members keep their places; the call only reports a new order. The rectangles (0, 0, 10,
    // 10) and (4, 6, 14, 16) overlap and are expected back as one.
    displayio_group_members_reordered(root);
    EXPECT_EQ(collect(root), (std::vector<rect>{{0, 0, 14, 16}}));
    displayio_group_finish_refresh(root);
    EXPECT_EQ(collect(root), std::vector<rect>{});
}

} // namespace

namespace {

// A bitmap freed while a grid still shows it draws as value 0 everywhere.
TEST_F(Scene, FreedBitmapDrawsAsZeros) {
    ref_grid_t g = palette_grid(0, 0);
    g.transparent = {};
    // The copy is taken after the transparent set is emptied, so the two descriptions differ in
    // bitmap values alone.
    ref_grid_t zeros = g;
    std::fill(zeros.bitmap.begin(), zeros.bitmap.end(), 0u);
    displayio_group_t *root = make_group(group(0, 0, 1, {leaf(g)}));
    // make_group returns only the root, so the grid is fetched from its member list.
    auto *grid = ku_obj_to_ptr<displayio_tilegrid_t>(root->members->items[0]);
    common_hal_displayio_bitmap_deinit(ku_obj_to_ptr<displayio_bitmap_t>(grid->bitmap));
    // The area is two pixels wider and higher than the 12 x 6 grid, so the check also covers the
    // background beside it, which must stay untouched.
    check_area(root, group(0, 0, 1, {leaf(zeros)}), displayio_area_t{0, 0, 14, 8, nullptr});
}

} // namespace
