#pragma once

// A radius map profiles a body around a vertical axis through a centre: an
// 8-bit image whose column is the direction around the axis (from +y towards
// +x, angle -pi in column 0, pi in the last column), whose row is the height,
// and whose pixels hold the largest horizontal distance from the axis, in
// radiusUnit steps (1 to 255), of any point plotted into the cell. The wheel
// set-up builds one per wheel in up to four levels of decreasing resolution.
//
// Each level owns the image rows y to y + h - 1 of its rectangle and the two
// summary rows below them: row y + h the per-direction maximum (ColumnMax),
// row y + h + 1 the angularly filtered support profile (AngularFilter). The
// creator lays out and clears the image. Dilate uses scratch rows: level 0's
// rows y + h on for level 0, level 0's own rows for any other level.
//
// A level outside 0 to 3 or an empty rectangle changes nothing; NaN or
// out-of-range rows and columns are clamped before any int conversion, so no
// input writes outside the level's rows and columns. Not thread-safe: one
// thread plots into a map.

#include "kv_t/Geometry.h"

#include <cstdint>

struct KvRadiusMap
{
    struct Rect
    {
        int32_t x, y, w, h;
    };

    int32_t stride; // bytes per image row
    uint8_t* data;
    Rect levels[4]; // level 0 is the finest
    float radiusUnit; // DC per pixel value step
    float heightUnit; // DC that the rows of a level span

    // Points straight above or below the centre change nothing; a pixel
    // never decreases.
    void PlotPoint(const KvVec3i& point, const KvVec3i& centre, int32_t level);
    // count x count points in the vertical plane through the box centre that
    // faces the map's centre, spaced (box width) / count apart; the box centre
    // alone for count 1 or less.
    void PlotBoxGrid(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level);
    // PlotBoxGrid, also handing a box of half-size 0.15 x spacing around each
    // point to kvRadiusMapDebugBox when one is installed.
    void PlotBoxGridDebug(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level);
    // Level L from level L - 1 by the largest of each 2 x 2 block; nothing
    // for L below 1.
    void ReduceLevel(int32_t level);
    void ColumnMax(int32_t level);
    // The per-direction maximum of the first level from 3 down whose even
    // width exceeds width (or the target level), weighted by cos over a
    // quarter turn either side, into the target level's profile row.
    void AngularFilter(int32_t level, int32_t width);
    // Each pixel becomes the largest of itself and its four neighbours:
    // rows clamped to the level, columns wrapping around.
    void Dilate(int32_t iterations, int32_t level);

private:
    uint8_t& Pixel(int32_t row, int32_t column) { return data[static_cast<int64_t>(row) * stride + column]; }
    void PlotGrid(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level, bool debug);
};

// The debug-drawing hook of PlotBoxGridDebug; the program installs none.
using KvRadiusMapDebugBoxFn = void (*)(const AABB3f& box);
extern KvRadiusMapDebugBoxFn kvRadiusMapDebugBox;
