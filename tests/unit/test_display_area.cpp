// Display rectangles checked against a model that lists their pixels: the
// overlap and union of two rectangles are the intersection and the bounding
// box of their pixel sets, and mirroring/transposing within a rectangle is
// the bounding box of each pixel moved one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "shared-module/displayio/area.h"

namespace {

using Pixel = std::pair<int, int>;

// Brace initialisation refuses to narrow an int to int16_t, so each coordinate is cast here.
// Callers must keep to the 16-bit range, as a larger value would be cut without notice.
displayio_area_t make(int x1, int y1, int x2, int y2) {
    return displayio_area_t{static_cast<int16_t>(x1), static_cast<int16_t>(y1),
                            static_cast<int16_t>(x2), static_cast<int16_t>(y2), nullptr};
}

// The right and bottom edges are exclusive. (4, 4, 6, 6) gives four pixels, and (3, 3, 3, 9) gives
// none because its x range is empty.
std::set<Pixel> pixels(const displayio_area_t &a) {
    std::set<Pixel> s;
    for (int y = a.y1; y < a.y2; y++) {
        for (int x = a.x1; x < a.x2; x++) {
            s.insert({x, y});
        }
    }
    return s;
}

// The bounding box of a non-empty pixel set.
displayio_area_t bounds(const std::set<Pixel> &s) {
    // The starting values lie beyond the int16_t range, so the first pixel replaces all four. An
    // empty set would leave them in place, hence the demand for a non-empty one.
    int x1 = 1 << 20, y1 = 1 << 20, x2 = -(1 << 20), y2 = -(1 << 20);
    for (auto [x, y] : s) {
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        // One is added because the far edges are exclusive: the single pixel (4, 4) must give (4,
        // 4, 5, 5).
        x2 = std::max(x2, x + 1);
        y2 = std::max(y2, y + 1);
    }
    return make(x1, y1, x2, y2);
}

// Only the four edges are compared, so the results may differ in their next link.
void expect_same(const displayio_area_t &got, const displayio_area_t &want) {
    EXPECT_EQ(got.x1, want.x1);
    EXPECT_EQ(got.y1, want.y1);
    EXPECT_EQ(got.x2, want.x2);
    EXPECT_EQ(got.y2, want.y2);
}

// The pairs include touching rectangles that share no pixel (x = 10 ends one and starts another),
// nested ones, negative coordinates, a zero-width and a zero-height rectangle.
const displayio_area_t cases[] = {
    make(0, 0, 10, 10), make(5, 5, 15, 12),  make(-4, 3, 2, 20), make(10, 0, 20, 10),
    make(3, 3, 3, 9),   make(2, 8, 9, 8),    make(-20, -20, -10, -15), make(0, 9, 10, 10),
    make(4, 4, 6, 6),   make(-3, -7, 30, 1),
};

TEST(DisplayArea, OverlapIsTheCommonPixels) {
    for (const auto &a : cases) {
        for (const auto &b : cases) {
            std::set<Pixel> pa = pixels(a), pb = pixels(b), common;
            // set_intersection needs both ranges sorted, which iterating a std::set provides.
            std::set_intersection(pa.begin(), pa.end(), pb.begin(), pb.end(),
                                  std::inserter(common, common.begin()));
            // No case reaches 99, so an edge that the call failed to write stands out in the
            // comparison.
            displayio_area_t o = make(99, 99, 99, 99);
            bool any = displayio_area_compute_overlap(&a, &b, &o);
            SCOPED_TRACE(testing::Message() << a.x1 << "," << a.y1 << "," << a.x2 << "," << a.y2
                                            << " & " << b.x1 << "," << b.y1 << "," << b.x2 << ","
                                            << b.y2);
            EXPECT_EQ(any, !common.empty());
            if (any) {
                expect_same(o, bounds(common));
                EXPECT_EQ(displayio_area_size(&o), common.size());
            }
        }
    }
}

TEST(DisplayArea, OverlapLeavesYAloneWhenXIsDisjoint) {
    displayio_area_t a = make(0, 0, 5, 5), b = make(10, 0, 20, 5);
    displayio_area_t o = make(7, 77, 7, 88);
    EXPECT_FALSE(displayio_area_compute_overlap(&a, &b, &o));
    EXPECT_EQ(o.y1, 77);
    EXPECT_EQ(o.y2, 88);
}

TEST(DisplayArea, UnionIsTheBoundingBoxIgnoringEmptyOnes) {
    for (const auto &a : cases) {
        for (const auto &b : cases) {
            std::set<Pixel> all = pixels(a);
            std::set<Pixel> pb = pixels(b);
            all.insert(pb.begin(), pb.end());
            displayio_area_t u = make(99, 99, 99, 99);
            displayio_area_union(&a, &b, &u);
            // With both empty this branch comes first, so the expected result is b, coordinates
            // included: (3, 3, 3, 9) with (2, 8, 9, 8) gives (2, 8, 9, 8).
            if (displayio_area_empty(&a)) {
                expect_same(u, b);
            } else if (displayio_area_empty(&b)) {
                expect_same(u, a);
            } else {
                expect_same(u, bounds(all));
            }
        }
    }
}

TEST(DisplayArea, SizesEmptinessEqualityCanonAndShift) {
    for (const auto &a : cases) {
        EXPECT_EQ(displayio_area_empty(&a), pixels(a).empty());
        EXPECT_EQ(displayio_area_size(&a), pixels(a).size());
        EXPECT_EQ(displayio_area_width(&a), a.x2 - a.x1);
        EXPECT_EQ(displayio_area_height(&a), a.y2 - a.y1);
        // Both corners are swapped, so canon has to reorder x and y alike to get back to a.
        displayio_area_t flipped = make(a.x2, a.y2, a.x1, a.y1);
        displayio_area_canon(&flipped);
        EXPECT_TRUE(displayio_area_equal(&flipped, &a));
        displayio_area_t moved;
        displayio_area_copy(&a, &moved);
        displayio_area_shift(&moved, 7, -3);
        expect_same(moved, make(a.x1 + 7, a.y1 - 3, a.x2 + 7, a.y2 - 3));
        EXPECT_FALSE(displayio_area_equal(&moved, &a));
    }
    // copy leaves the link alone
    displayio_area_t src = make(1, 2, 3, 4), dst = make(0, 0, 0, 0);
    // The link differs from the source's null one, so a copy of the whole struct would be noticed.
    dst.next = &src;
    displayio_area_copy(&src, &dst);
    EXPECT_EQ(dst.next, &src);
}

TEST(DisplayArea, TransformWithinMovesEveryPixel) {
    const displayio_area_t wholes[] = {make(0, 0, 8, 8), make(10, 20, 16, 30), make(-5, 3, 7, 6)};
    for (const auto &whole : wholes) {
        for (int bits = 0; bits < 8; bits++) {
            bool mx = bits & 1, my = bits & 2, tr = bits & 4;
            // every sub-rectangle of a few shapes inside whole
            for (int x1 = whole.x1; x1 < whole.x2; x1 += 2) {
                for (int y1 = whole.y1; y1 < whole.y2; y1 += 3) {
                    // The sub-rectangle is cut at the edge of whole. The explicit <int> is needed
                    // because the arguments are an int16_t and an int.
                    int x2 = std::min<int>(whole.x2, x1 + 3), y2 = std::min<int>(whole.y2, y1 + 2);
                    displayio_area_t area = make(x1, y1, x2, y2);
                    std::set<Pixel> moved;
                    for (auto [x, y] : pixels(area)) {
                        // Within 10 to 16 this sends 10 to 15 and 15 to 10.
                        if (mx) x = whole.x1 + whole.x2 - 1 - x;
                        if (my) y = whole.y1 + whole.y2 - 1 - y;
                        // Transposing comes after mirroring and swaps the offsets from the corner
                        // of whole. In (10, 20, 16, 30) pixel (12, 21) has offsets (2, 1) and
                        // moves to (11, 22).
                        if (tr) {
                            int nx = y - whole.y1 + whole.x1;
                            int ny = x - whole.x1 + whole.y1;
                            x = nx;
                            y = ny;
                        }
                        moved.insert({x, y});
                    }
                    displayio_area_t got;
                    displayio_area_transform_within(mx, my, tr, &area, &whole, &got);
                    SCOPED_TRACE(testing::Message() << "bits " << bits << " area " << x1 << ","
                                                    << y1);
                    expect_same(got, bounds(moved));
                }
            }
        }
    }
}

} // namespace
