// The material value rule of 4-bit layers: a voxel of the coarser level
// that is set in the volume layer gets the integer mean of its children's
// values, a child off the volume counting 0 and the divisor being the
// children that are set. A 4-bit BT of level n + 1 covers 16 x 8 x 8 voxels
// of level n: one volume BT of its own level and two below it along x.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <bit>
#include <cstring>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::ReadBtHandle;
using ke::database::VLod;

namespace
{
uint32_t Morton(uint32_t x, uint32_t y, uint32_t z)
{
    uint32_t n = 0;
    for (int k = 0; k < 3; ++k)
        n |= ((x >> k) & 1) << (3 * k) | ((y >> k) & 1) << (3 * k + 1) | ((z >> k) & 1) << (3 * k + 2);
    return n;
}

bool Bit(const uint8_t* bt, uint32_t n) { return bt && ((bt[n >> 3] >> (n & 7)) & 1); }

uint32_t Nibble(const uint8_t* bt, uint32_t n) { return (bt[n >> 1] >> (4 * (n & 1))) & 15; }

// The 1-bit cell of a DC position held in 64 bits: on a level scaled near
// the ends of the int range a cell's origin lies past it.
CellPos VolumeCell(const VLod& lod, int64_t x, int64_t y, int64_t z)
{
    const int32_t s = std::clamp(lod.GetBtShift(), 0, 62);
    return {SaturateToInt(x >> s), SaturateToInt(y >> s), SaturateToInt(z >> s)};
}
} // namespace

int64_t _KvVPlotterHead::_CalcLodMaterialAverage(int layerIndex, int level, const AABB3i* box)
{
    if (box && box->maxX < box->minX)
        return 0;
    ILayer* layer = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    VLod* source = layer && level >= 1 ? layer->GetLodChecked(uint32_t(level - 1)) : nullptr;
    VLod* target = layer ? layer->GetLodChecked(uint32_t(level)) : nullptr;
    if (!source || !target)
        return -1;
    ILayer* volume = layerManager->GetLayerChecked(slotLayer[0]);
    VLod* volumeTarget = volume ? volume->GetLodChecked(uint32_t(level)) : nullptr;
    VLod* volumeSource = volume ? volume->GetLodChecked(uint32_t(level - 1)) : nullptr;
    // Without the volume's levels no target BT has a volume BT to be read.
    if (!volumeTarget || !volumeSource)
        return 0;

    BtIterator it;
    if (box)
    {
        AABB3i dc = *box;
        dc.AlignToStep(int32_t(1) << target->GetVoxelShift());
        // Scaled in 64 bits: a box near the ends of the int range reaches
        // past it along y and z.
        GridBox region = GridBox::Scaled(dc, 1, 2, 2);
        region.AlignToStep(target->GetBtEdge64());
        it = target->BtIteratorAabb(region, true);
    }
    else
        it = target->BtIteratorAll(true);

    // c << b in 64 bits: at BT shift 31 and above it wraps in an int.
    const int64_t edge = target->GetBtEdge64();
    ReadBtHandle own = volumeTarget->GetBtForRead({0, 0, 0});
    ReadBtHandle below[2] = {volumeSource->GetBtForRead({0, 0, 0}), volumeSource->GetBtForRead({0, 0, 0})};
    ReadBtHandle child = source->GetBtForRead({0, 0, 0});
    int64_t written = 0;
    for (; it.IsValid(); it.Next())
    {
        const CellPos c = it.GetBtPosition();
        const int64_t dx = c.x * edge, dy = c.y * edge / 2, dz = c.z * edge / 2;
        own.Seek(VolumeCell(*volumeTarget, dx, dy, dz));
        if (!own.HasBt())
            continue;
        const CellPos s0 = VolumeCell(*volumeSource, dx, dy, dz);
        below[0].Seek(s0);
        below[1].Seek({s0.x + 1, s0.y, s0.z});
        if (!below[0].HasBt() && !below[1].HasBt())
            continue;
        const uint8_t* ownBits = own.GetBt();
        // The 4-bit BT is half a volume BT high and deep: odd cells sit in
        // its upper half.
        const uint32_t oy = uint32_t(c.y & 1) * 4, oz = uint32_t(c.z & 1) * 4;
        const uint8_t* belowBits[2] = {below[0].HasBt() ? below[0].GetBt() : nullptr,
                                       below[1].HasBt() ? below[1].GetBt() : nullptr};
        uint8_t image[64] = {};
        int64_t k = 0;
        for (int i = 0; i < 8; ++i)
        {
            child.Seek({2 * c.x + (i & 1), 2 * c.y + ((i >> 1) & 1), 2 * c.z + ((i >> 2) & 1)});
            if (!child.HasBt() || child.IsEmpty())
                continue;
            uint8_t values[64];
            std::memcpy(values, child.GetBt(), 64);
            for (uint32_t a = 0; a < 4; ++a)
                for (uint32_t y = 0; y < 2; ++y)
                    for (uint32_t z = 0; z < 2; ++z)
                    {
                        const uint32_t tx = 4 * (i & 1) + a, ty = 2 * ((i >> 1) & 1) + y, tz = 2 * ((i >> 2) & 1) + z;
                        if (!Bit(ownBits, Morton(tx, ty + oy, tz + oz)))
                            continue;
                        const uint8_t* bits = belowBits[i & 1];
                        uint32_t sum = 0;
                        for (uint32_t g = 0; g < 8; ++g)
                        {
                            const uint32_t sx = 2 * a + (g & 1), sy = 2 * ty + ((g >> 1) & 1),
                                           sz = 2 * tz + (g >> 2);
                            if (Bit(bits, Morton(sx, sy, sz)))
                                sum += Nibble(values, Morton(sx, 2 * y + ((g >> 1) & 1), 2 * z + (g >> 2)));
                        }
                        // The group of eight children is one byte of the volume BT.
                        const int divisor =
                            bits ? std::max(std::popcount(bits[Morton(a, ty, tz)]), 1) : 1;
                        const uint32_t value = (sum / uint32_t(divisor)) & 15;
                        if (value == 0)
                            continue;
                        const uint32_t n = Morton(tx, ty, tz);
                        image[n >> 1] |= uint8_t(value << (4 * (n & 1)));
                        ++k;
                    }
        }
        if (k == 0)
            continue;
        std::memcpy(it.GetBtForWrite(), image, 64);
        written += k;
    }
    return written;
}
