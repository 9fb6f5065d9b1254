/*
 * Packs and unpacks colour codes and maps voxel positions to BT cells and slots for each value
 * width. KvLodAddress branches on its width: a BT holds 4 x 2 x 4 plotter voxels at 16 bits, 4 x 2
 * x 2 at 32 and 8 x 8 x 8 otherwise, and the shifts, scales, masks and extents must all agree on
 * those shapes. KvWalkTargetLevel ties them together: it scales a box for the iterator, turns each
 * cell into a plotter origin and hands the voxels inside the box to the callback.
 */
#include "game_volume/kvVolumePlotterHead/LodCodes.h"

#include "kv_t/ColorWord.h"
#include "kv_t/Geometry.h"

#include <algorithm>
#include <cstdint>

using ke::database::CellPos;
using ke::database::VLod;

uint32_t KvEncodeC32(const KvVec3f& rgb)
{
    const uint32_t code = PackVec3_11_11_10(rgb);
    // Black packs to 0, which would read as no voxel, so it takes the smallest non-zero code
    // instead.
    return code == 0 ? 1 : code;
}

float KvBrightnessC32(uint32_t w)
{
    // Each field is masked but not shifted down; the divisor carries the field's place value as
    // well, as in 2047 * 2048 for the middle one.
    const float r = float(w & 0x7FFu) * (1.0f / 2047.0f);
    const float g = float(w & 0x3FF800u) * (1.0f / (2047.0f * 2048.0f));
    const float b = float(w & 0xFFC00000u) * (1.0f / (1023.0f * 4194304.0f));
    return 0.299f * r + 0.587f * g + 0.114f * b;
}

KvVec3f UnpackVec3_5_6_5(uint16_t w)
{
    // The masks double as maxima: 0x7E0 is 2016, or 63 * 32, so a full field gives exactly 1.
    return {float(w & 0x1F) / 31.0f, float(w & 0x7E0) / 2016.0f, float(w & 0xF800) / 63488.0f};
}

CellPos KvLodAddress::DatabasePosition(const CellPos& p) const
{
    // Swapping y and z is its own inverse, so the same call also turns a database position back
    // into a plotter one.
    return bits == 16 ? CellPos{p.x, p.z, p.y} : p;
}

// Per axis through the database's capped shift: past an int BT edge an int
// position floors to cell -1 or 0, and a cell's origin to its int corner.
CellPos KvLodAddress::BtCell(const CellPos& p, int32_t s) const
{
    using ke::database::IntShift;
    // With s = 3, plotter (5, 3, 6) falls in cell (1, 1, 1), whose BtOrigin is (4, 2, 4).
    if (bits == 16)
        return {p.x >> IntShift(s - 1), p.z >> IntShift(s - 1), p.y >> IntShift(s - 2)};
    if (bits == 32)
        return {p.x >> IntShift(s - 1), p.y >> IntShift(s - 2), p.z >> IntShift(s - 2)};
    return {p.x >> IntShift(s), p.y >> IntShift(s), p.z >> IntShift(s)};
}

KvPosition64 KvLodAddress::BtOrigin(const CellPos& c, int32_t s) const
{
    const auto up = [](int32_t v, int32_t n) { return int64_t(v) * (int64_t(1) << std::clamp(n, 0, 62)); };
    if (bits == 16)
        return {up(c.x, s - 1), up(c.z, s - 2), up(c.y, s - 1)};
    if (bits == 32)
        return {up(c.x, s - 1), up(c.y, s - 2), up(c.z, s - 2)};
    return {up(c.x, s), up(c.y, s), up(c.z, s)};
}

ke::database::GridBox KvLodAddress::IteratorBox(const AABB3i& b) const
{
    using ke::database::GridBox;
    // The factors stretch the flat BT to a cube of edge 1 << s, so one step aligns all three axes.
    if (bits == 16)
        return GridBox::Scaled({b.minX, b.minZ, b.minY, b.maxX, b.maxZ, b.maxY}, 2, 2, 4);
    if (bits == 32)
        return GridBox::Scaled(b, 2, 4, 4);
    return GridBox::Scaled(b, 1, 1, 1);
}

uint32_t KvLodAddress::Slot(const CellPos& q, int32_t v) const
{
    uint32_t a = uint32_t(q.x >> v), b = uint32_t(q.y >> v), c = uint32_t(q.z >> v);
    if (bits == 16)
        a &= 3, b &= 3, c &= 1;
    else if (bits == 32)
        a &= 3, b &= 1, c &= 1;
    else
        a &= 7, b &= 7, c &= 7;
    uint32_t n = 0;
    // Interleaving the bits puts the eight children of a coarser voxel in consecutive slots; (3,
    // 1, 1) gives 15.
    for (int k = 0; k < 3; ++k)
        n |= ((a >> k) & 1) << (3 * k) | ((b >> k) & 1) << (3 * k + 1) | ((c >> k) & 1) << (3 * k + 2);
    return n;
}

KvVec3i KvLodAddress::ChildOffset(int c) const
{
    // Child bits follow database axes, so bit 1 moves along plotter z here.
    if (bits == 16)
        return {c & 1, (c >> 2) & 1, (c >> 1) & 1};
    return {c & 1, (c >> 1) & 1, (c >> 2) & 1};
}

KvVec3i KvLodAddress::Extent() const
{
    if (bits == 16)
        return {4, 2, 4};
    if (bits == 32)
        return {4, 2, 2};
    return {8, 8, 8};
}

void KvWalkTargetLevel(VLod& lod, uint32_t bits, const _KvVPlotterHead::SpatialList& list,
                       const std::function<void(const CellPos&, const AABB3i&)>& body)
{
    const KvLodAddress address{bits};
    const int32_t s = lod.GetBtShift(), v = lod.GetVoxelShift();
    const KvVec3i e = address.Extent();
    for (const AABB3i& box : list.boxes)
    {
        // Rounded out to whole cells, so that BTs the box only enters count.
        ke::database::GridBox cells = address.IteratorBox(box);
        cells.AlignToStep(lod.GetBtEdge64());
        for (auto it = lod.ReadBtIteratorAabb(cells, true); it.IsValid(); it.Next())
        {
            // In 64 bits: on a level past an int BT edge the cell below the
            // origin starts below the int range, and only some of its voxels
            // lie inside it.
            const KvPosition64 o = address.BtOrigin(it.GetBtPosition(), s);
            for (int32_t k = 0; k < e.z; ++k)
                for (int32_t j = 0; j < e.y; ++j)
                    for (int32_t i = 0; i < e.x; ++i)
                    {
                        const int64_t x = o.x + (int64_t(i) << v), y = o.y + (int64_t(j) << v),
                                      z = o.z + (int64_t(k) << v);
                        // Upper bounds are exclusive. Passing this test also proves that the
                        // narrowing casts below lose nothing, as the box corners are ints.
                        if (x >= box.minX && x < box.maxX && y >= box.minY && y < box.maxY && z >= box.minZ &&
                            z < box.maxZ)
                            body({int32_t(x), int32_t(y), int32_t(z)}, box);
                    }
        }
    }
}
