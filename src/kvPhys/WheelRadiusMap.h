#pragma once

// The radius map of one wheel entry of the car properties: a KvRadiusMap of
// four levels over an image the map owns, with a valid flag, a dilation
// count and its width in angular columns. The vehicle control allocates the
// image on a vehicle's first step, samples the wheel's voxels into level 0
// and finishes the map once; the physics world frees the image with the car
// properties. A zeroed record is a map without data.
//
// Layout for width w (a multiple of 8 from 8 to 1024): level 0 is w x 32 at
// row 0, level 1 w/2 x 16 at row 36, level 2 w/4 x 8 at row 54 and level 3
// w/8 x 4 at (w/2, 54), in an image of w x 64; each level's two summary
// rows lie below it (see KvRadiusMap), and level 0's dilation scratch rows
// are rows 32 to 63. Not thread-safe.

#include "kvPhys/RadiusMap.h"

#include <cstdint>
#include <cstring>

// The record keeps 4-byte alignment (the car properties are a 1,735-word
// record of a pool that aligns to 4), so the image pointer is stored as
// bytes and the map's operations work on a KvRadiusMap view of it.
struct KvWheelRadiusMap
{
    static constexpr int32_t kImageRows = 64;
    static constexpr int32_t kProfileLimit = 100;
    static constexpr int32_t kMaxWeight = 10;

    uint32_t valid;
    int32_t filterCount;
    int32_t width;
    int32_t stride;
    KvRadiusMap::Rect levels[4];
    float radiusUnit;
    float heightUnit;
    uint8_t dataBytes[sizeof(uint8_t*)];
    uint8_t unused[128 - 88 - sizeof(uint8_t*)];

    uint8_t* Data() const
    {
        uint8_t* data;
        std::memcpy(&data, dataBytes, sizeof data);
        return data;
    }
    bool HasData() const { return Data() != nullptr; }
    KvRadiusMap View() const
    {
        return {stride, Data(), {levels[0], levels[1], levels[2], levels[3]}, radiusUnit, heightUnit};
    }
    // An image for a wheel of radius and half width (DC): radius steps of
    // radius / 128 and rows over the full width; any earlier image is freed.
    // False for a width that is not a multiple of 8 from 8 to 1024, or a
    // radius or half width that is not positive.
    bool Allocate(int32_t columns, int32_t dilations, float radius, float halfWidth);
    void Release();
    // The level's rectangle and its two summary rows set to 0.
    void ClearLevel(int32_t level);
    // A level-0 sample: the point's pixel as KvRadiusMap::PlotPoint sets it,
    // spread over weight columns (1 to kMaxWeight) centred on its column,
    // wrapping around: a voxel near the axis covers more directions.
    void PlotWeighted(const KvVec3i& point, const KvVec3i& centre, int32_t weight);
    // A level-0 sample drawn as 255, to show where samples fell.
    void PlotMark(const KvVec3i& point, const KvVec3i& centre);
    // Level 0 dilated filterCount times; levels 1 to 3 each reduced from the
    // one before; every level's column maxima and its angular profile with
    // kProfileLimit; then valid. Nothing without data.
    void Finish();
};
static_assert(sizeof(KvWheelRadiusMap) == 128);
