/*
 * Builds a wheel's radius map from samples: each becomes a level-0 pixel whose column is its angle
 * round the axis, whose row is its place across the width and whose value is its distance from the
 * axis. Allocate comes first and gives a zeroed image; plotting then writes level 0, and Finish
 * derives the other levels and sets valid. Without an image, plotting, clearing and finishing do
 * nothing.
 */
#include "kvPhys/WheelRadiusMap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
// The level-0 cell of a sample, as KvRadiusMap::PlotPoint finds it; false
// for a point on the axis.
bool Cell(const KvRadiusMap& map, const KvVec3i& point, const KvVec3i& centre, int32_t& row, int32_t& column)
{
    const KvRadiusMap::Rect& r = map.levels[0];
    const float dx = float(int64_t(point.x) - centre.x), dy = float(int64_t(point.y) - centre.y);
    const float dz = float(int64_t(point.z) - centre.z);
    if (dx == 0.0f && dy == 0.0f)
        return false;
    // Turns the angle into a fraction of a turn: with 64 columns a point straight along +y has
    // atan2 0 and lands in column 32. A full turn gives 64, which the clamp below puts in column
    // 63.
    const float c = (std::atan2(dx, dy) + 3.1415927f) * 0.15915494f * float(r.w);
    const float v = (dz / map.heightUnit + 0.5f) * float(r.h);
    column = c > 0.0f ? std::min(int32_t(std::min(c, float(r.w))), r.w - 1) : 0;
    row = v > 0.0f ? std::min(int32_t(std::min(v, float(r.h))), r.h - 1) : 0;
    return true;
}
} // namespace

bool KvWheelRadiusMap::Allocate(int32_t columns, int32_t dilations, float radius, float halfWidth)
{
    if (columns < 8 || columns > 1024 || columns % 8 != 0 || !(radius > 0.0f) || !(halfWidth > 0.0f))
        return false;
    // Made before Release, so a failed allocation leaves the earlier image and settings as they
    // were.
    uint8_t* image = new (std::nothrow) uint8_t[size_t(columns) * kImageRows]();
    if (!image)
        return false;
    Release();
    stride = columns;
    std::memcpy(dataBytes, &image, sizeof image);
    levels[0] = {0, 0, columns, 32};
    levels[1] = {0, 36, columns / 2, 16};
    levels[2] = {0, 54, columns / 4, 8};
    levels[3] = {columns / 2, 54, columns / 8, 4};
    radiusUnit = radius / 128.0f;
    heightUnit = 2.0f * halfWidth;
    width = columns;
    filterCount = std::max(dilations, 0);
    valid = 0;
    return true;
}

void KvWheelRadiusMap::Release()
{
    delete[] Data();
    const uint8_t* none = nullptr;
    std::memcpy(dataBytes, &none, sizeof none);
    stride = width = 0;
    valid = 0;
}

void KvWheelRadiusMap::ClearLevel(int32_t level)
{
    if (!HasData() || level < 0 || level > 3)
        return;
    const KvRadiusMap::Rect& r = levels[level];
    // Goes row by row over the level's own width, as levels 2 and 3 lie side by side: clearing
    // whole rows would wipe both.
    for (int32_t row = r.y; row < r.y + r.h + 2; ++row)
        std::memset(Data() + int64_t(row) * stride + r.x, 0, size_t(r.w));
}

void KvWheelRadiusMap::PlotWeighted(const KvVec3i& point, const KvVec3i& centre, int32_t weight)
{
    int32_t row = 0, column = 0;
    KvRadiusMap map = View();
    if (!map.data || !Cell(map, point, centre, row, column))
        return;
    // The sample's own value, as PlotPoint forms it: the pixel read back
    // would carry what earlier samples left there along the columns.
    const float dx = float(int64_t(point.x) - centre.x), dy = float(int64_t(point.y) - centre.y);
    const float sum = std::min(dx * dx + dy * dy, 2.0e9f);
    // The squared distance in radius units: with a wheel radius of 64 the unit is 0.5, so a sample
    // 30 by 40 from the axis has sum 2500, q 10000 and value 100.
    const float q = float(int32_t(sum)) / (radiusUnit * radiusUnit);
    const uint8_t value = uint8_t(std::clamp(std::sqrt(q), 1.0f, 255.0f));
    const KvRadiusMap::Rect& r = levels[0];
    uint8_t* line = map.data + int64_t(r.y + row) * stride + r.x;
    const int32_t n = std::clamp(weight, 1, kMaxWeight);
    for (int32_t k = 0; k < n; ++k)
    {
        // The sample's own column, then alternately right and left of it.
        const int32_t offset = (k & 1) ? (k + 1) / 2 : -(k / 2);
        // Offsets run 0, 1, -1, 2, -2 and so on. Adding r.w brings a negative remainder into
        // range: column 0 with offset -1 becomes 63 of 64.
        uint8_t& pixel = line[((column + offset) % r.w + r.w) % r.w];
        if (q > float(pixel) * float(pixel))
            pixel = value;
    }
}

void KvWheelRadiusMap::PlotMark(const KvVec3i& point, const KvVec3i& centre)
{
    int32_t row = 0, column = 0;
    if (HasData() && Cell(View(), point, centre, row, column))
        Data()[int64_t(levels[0].y + row) * stride + levels[0].x + column] = 255;
}

void KvWheelRadiusMap::Finish()
{
    if (!HasData())
        return;
    KvRadiusMap map = View();
    // Dilation must come first: its scratch rows 32 to 63 overlap levels 1 to 3, which the
    // reductions then write.
    map.Dilate(filterCount, 0);
    for (int32_t level = 0; level < 4; ++level)
    {
        map.ReduceLevel(level);
        map.ColumnMax(level);
    }
    for (int32_t level = 0; level < 4; ++level)
        map.AngularFilter(level, kProfileLimit);
    valid = 1;
}
