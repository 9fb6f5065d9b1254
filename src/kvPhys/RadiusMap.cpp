/*
 * Records how far plotted points lie from a centre, by direction, as bytes in a map of four levels
 * whose columns are angles and whose rows are heights. The grid calls sample a box and pass each
 * sample to PlotPoint, which keeps the largest distance per pixel. ReduceLevel fills a level from
 * the one before it, so levels are reduced in rising order. ColumnMax must have run on the level
 * AngularFilter reads from, as it writes the row that the filter takes as input.
 */
#include "kvPhys/RadiusMap.h"

#include <algorithm>
#include <cmath>

KvRadiusMapDebugBoxFn kvRadiusMapDebugBox = nullptr;

namespace
{
// int(value) clamped to [low, high]; NaN gives low.
int32_t ClampToInt(float value, int32_t low, int32_t high)
{
    if (!(value > static_cast<float>(low)))
        return low;
    // INT32_MAX becomes 2147483648 as a float, so this test also stops values that the cast below
    // could not hold.
    if (!(value < static_cast<float>(high)))
        return high;
    return static_cast<int32_t>(value);
}

// A DC coordinate of a float position, clamped to the int range.
int32_t ToCoordinate(float value)
{
    return ClampToInt(value, INT32_MIN, INT32_MAX);
}

bool Usable(const KvRadiusMap& map, int32_t level)
{
    return level >= 0 && level < 4 && map.data != nullptr && map.levels[level].w > 0 && map.levels[level].h > 0;
}
} // namespace

void KvRadiusMap::PlotPoint(const KvVec3i& point, const KvVec3i& centre, int32_t level)
{
    if (!Usable(*this, level))
        return;
    const Rect& r = levels[level];
    const float dx = static_cast<float>(static_cast<int64_t>(point.x) - centre.x);
    const float dy = static_cast<float>(static_cast<int64_t>(point.y) - centre.y);
    const float dz = static_cast<float>(static_cast<int64_t>(point.z) - centre.z);
    if (dx == 0.0f && dy == 0.0f)
        return;
    const float angle = std::atan2(dx, dy);
    // Angle 0, along +y, gives the middle column, 32 of 64. An angle of pi would give 64, which
    // the clamp turns into 63.
    const int32_t column = ClampToInt((angle + 3.1415927f) * 0.15915494f * static_cast<float>(r.w), 0, r.w - 1);
    const int32_t row = ClampToInt((dz / heightUnit + 0.5f) * static_cast<float>(r.h), 0, r.h - 1);
    const float q = static_cast<float>(ClampToInt(dx * dx + dy * dy, 0, INT32_MAX)) / (radiusUnit * radiusUnit);
    const uint8_t value = static_cast<uint8_t>(ClampToInt(std::sqrt(q), 1, 255));
    uint8_t& pixel = Pixel(r.y + row, r.x + column);
    const float current = pixel;
    // With radiusUnit 100, a point 300 and 400 away in x and y gives q = 25 and value 5, which
    // replaces a 4 (25 > 16) but not a 5. A pixel is thus never lowered.
    if (q > current * current)
        pixel = value;
}

void KvRadiusMap::PlotBoxGrid(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level)
{
    PlotGrid(box, centre, count, level, false);
}

void KvRadiusMap::PlotBoxGridDebug(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level)
{
    PlotGrid(box, centre, count, level, true);
}

void KvRadiusMap::PlotGrid(const AABB3i& box, const KvVec3i& centre, int32_t count, int32_t level, bool debug)
{
    // The sums in 64 bits: corners near the int range do not overflow.
    const KvVec3i m{static_cast<int32_t>((static_cast<int64_t>(box.minX) + box.maxX) >> 1),
                    static_cast<int32_t>((static_cast<int64_t>(box.minY) + box.maxY) >> 1),
                    static_cast<int32_t>((static_cast<int64_t>(box.minZ) + box.maxZ) >> 1)};
    if (count <= 1)
    {
        PlotPoint(m, centre, level);
        return;
    }
    // A horizontal vector at right angles to the line from the centre to the box's middle, so that
    // the grid faces the centre. The tiny term keeps the division defined when the two share x and
    // y.
    const float ux0 = static_cast<float>(static_cast<int64_t>(m.y) - centre.y);
    const float uy0 = static_cast<float>(static_cast<int64_t>(centre.x) - m.x);
    const float length = std::sqrt(ux0 * ux0 + uy0 * uy0) + 1e-18f;
    const float ux = ux0 / length, uy = uy0 / length;
    // Samples sit in the middles of count equal parts: an x size of 80 and count 4 give s = 20 and
    // half = 30, hence -30, -10, 10 and 30. The x size sets the vertical spacing too.
    const float s = static_cast<float>(static_cast<int64_t>(box.maxX) - box.minX) / static_cast<float>(count);
    const float half = s * static_cast<float>(count - 1) / 2.0f;
    const float firstX = static_cast<float>(m.x) - ux * half;
    const float firstY = static_cast<float>(m.y) - uy * half;
    const float firstZ = static_cast<float>(m.z) - half;
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = 0; j < count; ++j)
        {
            const float along = static_cast<float>(i) * s;
            const KvVec3i p{ToCoordinate(firstX + along * ux), ToCoordinate(firstY + along * uy),
                            ToCoordinate(firstZ + static_cast<float>(j) * s)};
            PlotPoint(p, centre, level);
            if (debug && kvRadiusMapDebugBox != nullptr)
            {
                const float e = 0.15f * s;
                const float px = static_cast<float>(p.x), py = static_cast<float>(p.y), pz = static_cast<float>(p.z);
                kvRadiusMapDebugBox(AABB3f{px - e, py - e, pz - e, px + e, py + e, pz + e});
            }
        }
}

void KvRadiusMap::ReduceLevel(int32_t level)
{
    if (level < 1 || !Usable(*this, level) || !Usable(*this, level - 1))
        return;
    const Rect& s = levels[level - 1];
    const Rect& d = levels[level];
    if (std::max(s.w, s.h) == 1)
    {
        Pixel(d.y, d.x) = Pixel(s.y, s.x);
        return;
    }
    for (int32_t i = 0; i < d.h; ++i)
    {
        // Taking the maximum of four pixels keeps the farthest distance. Pixel (1, 3) reads rows 2
        // and 3 and columns 6 and 7; a source of one row is read twice.
        const int32_t row0 = s.y + 2 * i;
        const int32_t row1 = s.h == 1 ? row0 : row0 + 1;
        for (int32_t j = 0; j < d.w; ++j)
        {
            const int32_t column0 = s.x + 2 * j;
            Pixel(d.y + i, d.x + j) = std::max({Pixel(row0, column0), Pixel(row0, column0 + 1), Pixel(row1, column0),
                                                Pixel(row1, column0 + 1)});
        }
    }
}

void KvRadiusMap::ColumnMax(int32_t level)
{
    if (!Usable(*this, level))
        return;
    const Rect& r = levels[level];
    for (int32_t k = 0; k < r.w; ++k)
    {
        uint8_t largest = 1;
        for (int32_t j = 0; j < r.h; ++j)
            largest = std::max(largest, Pixel(r.y + j, r.x + k));
        // Goes into the row just under the level, which the image must have room for; the value is
        // at least 1, even for an empty column.
        Pixel(r.y + r.h, r.x + k) = largest;
    }
}

void KvRadiusMap::AngularFilter(int32_t level, int32_t width)
{
    if (!Usable(*this, level))
        return;
    int32_t source = 3;
    // Picks the coarsest level still wider than width, but none finer than level: with widths 256,
    // 128, 64 and 32 and width 50, level 2 serves level 0.
    while (source > level && (levels[source].w & ~1) <= width)
        --source;
    if (!Usable(*this, source))
        return;
    const Rect& s = levels[source];
    const Rect& t = levels[level];
    const int32_t q = s.w >> 2;
    // The cosine window spans a quarter turn to each side, and this step puts its zero half a
    // column past the end: for s.w = 16, q is 4 and the zero lies at 4.5.
    const float step = 1.5707964f / (static_cast<float>(q) + 0.5f);
    for (int32_t j = 0; j < t.w; ++j)
    {
        const float f = static_cast<float>(j) * static_cast<float>(s.w) / static_cast<float>(t.w);
        const int32_t fi = static_cast<int32_t>(f);
        const float fr = f - static_cast<float>(fi);
        float largest = 0.0f;
        for (int32_t k = -q; k <= q; ++k)
        {
            // The remainder of a negative number is negative, so the width is added and reduced
            // again: column -3 of 16 becomes 13.
            const int32_t column = ((fi + k) % s.w + s.w) % s.w;
            const float weight = std::cos((static_cast<float>(k) + fr) * step);
            largest = std::max(largest, static_cast<float>(Pixel(s.y + s.h, s.x + column)) * weight);
        }
        // Written to the second row under the level, so that ColumnMax's row, which may be the
        // source here, stays intact.
        Pixel(t.y + t.h + 1, t.x + j) = static_cast<uint8_t>(ClampToInt(largest, 0, 255));
    }
}

void KvRadiusMap::Dilate(int32_t iterations, int32_t level)
{
    if (!Usable(*this, level) || !Usable(*this, 0))
        return;
    const Rect& r = levels[level];
    // Each pass is built in r.h scratch rows so that every pixel reads values from the pass
    // before. Level 0 uses the rows below itself, the others the rows from level 0's top; what lay
    // there in this level's columns is lost.
    const int32_t scratch = level == 0 ? levels[0].y + r.h : levels[0].y;
    for (int32_t iteration = 0; iteration < iterations; ++iteration)
    {
        for (int32_t j = 0; j < r.h; ++j)
        {
            const int32_t up = r.y + std::max(j - 1, 0);
            const int32_t down = r.y + std::min(j + 1, r.h - 1);
            for (int32_t k = 0; k < r.w; ++k)
            {
                // Columns wrap because they go round a full turn, while the rows above stop at the
                // edge.
                const int32_t left = r.x + (k + r.w - 1) % r.w;
                const int32_t right = r.x + (k + 1) % r.w;
                Pixel(scratch + j, r.x + k) = std::max({Pixel(r.y + j, r.x + k), Pixel(up, r.x + k),
                                                        Pixel(down, r.x + k), Pixel(r.y + j, left),
                                                        Pixel(r.y + j, right)});
            }
        }
        for (int32_t j = 0; j < r.h; ++j)
            std::copy_n(&Pixel(scratch + j, r.x), r.w, &Pixel(r.y + j, r.x));
    }
}
