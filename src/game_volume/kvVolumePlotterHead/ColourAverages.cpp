// The colour LOD rules: each 2 x 2 x 2 group of child voxels becomes the
// mean of its present colours. Jobs cover disjoint parts of the target
// level (cells of a coarser level, or the merged boxes of a list) and run on
// FramePool; the caller waits for all of them.

#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/Geometry.h"

#include <algorithm>
#include <functional>
#include <future>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::ReadBtHandle;
using ke::database::GridBox;
using ke::database::VLod;

namespace
{

const GridBox kAllSpace = GridBox::Scaled(_KvVPlotterHead::kAllSpaceMarker, 1, 1, 1);

BtIterator TargetIterator(VLod& target, const GridBox& part)
{
    return part.maxX < part.minX ? target.BtIteratorAll(true) : target.BtIteratorAabb(part, true);
}

// The jobs of a colour rule over the list: LodBuildParts for the whole
// level or one large box, else one job per box (converted to the layer's
// cells by the factors). A list of one small box runs on the calling thread
// when inlineOne is set, and every job does on a FramePool worker.
int RunJobs(ILayer* layer, int level, const _KvVPlotterHead::SpatialList& list, const KvVec3i& factors,
            bool inlineOne, const std::function<int(const GridBox&)>& job)
{
    using List = _KvVPlotterHead::SpatialList;
    if (list.type == List::BOX_LIST && list.boxes.empty())
        return 0;
    ke::ThreadPools* pools = ke::ThreadPools::Global();
    ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    const int64_t workers = pool ? pool->GetThreadCount() : 1;

    // In 64 bits and aligned out to the level's BTs: scaled, a box near the
    // ends of the int range reaches past it, and its saturated end is the
    // edge that ends the last cell.
    const int64_t edge = layer->GetLod(uint32_t(level))->GetBtEdge64();
    std::vector<GridBox> parts;
    for (const AABB3i& b : list.boxes)
    {
        parts.push_back(GridBox::Scaled(b, factors.x, factors.y, factors.z));
        parts.back().AlignToStep(edge);
    }
    bool partition = list.type == List::ALL_SPACE;
    if (list.type == List::BOX_LIST && list.boxes.size() == 1)
    {
        const AABB3i& b = list.boxes[0];
        const int32_t s = layer->GetLod(uint32_t(level))->GetBtShift();
        // Each axis capped, so that a box of the whole int range cannot
        // overflow the product; the threshold is far below the cap.
        const auto axis = [s](int32_t lo, int32_t hi) { return std::min<int64_t>((int64_t(hi) - lo) >> s, 1 << 20); };
        const int64_t cells = axis(b.minX, b.maxX) * axis(b.minY, b.maxY) * axis(b.minZ, b.maxZ);
        partition = cells >= 16 * workers;
    }
    // Over the cells with data below the coarser level: during a rebuild
    // its own BTs may not cover the new content yet.
    if (partition)
        parts = _KvVPlotterHead::LodBuildParts(layer, level, uint32_t(workers),
                                               list.type == List::ALL_SPACE ? kAllSpace : parts[0]);
    else if (inlineOne && parts.size() == 1)
        return job(parts[0]);

    int result = 0;
    if (!pool || pool->IsWorkerThread())
    {
        for (const GridBox& part : parts)
            result |= job(part);
        return result;
    }
    std::vector<std::future<int>> futures;
    futures.reserve(parts.size());
    for (const GridBox& part : parts)
        futures.push_back(pool->TaskWithResultAndArguments([&job](const GridBox& p) { return job(p); }, part));
    for (auto& f : futures)
        result |= f.get();
    return result;
}

// A 32-bit colour BT holds 4 x 2 x 2 voxels in Morton order: slots 8h..8h+7
// are the 2 x 2 x 2 group with local x 2h and 2h + 1.
int Average32Job(VLod& source, VLod& target, const GridBox& part)
{
    ReadBtHandle child = source.GetBtForRead({0, 0, 0});
    for (BtIterator it = TargetIterator(target, part); it.IsValid(); it.Next())
    {
        if (!it.HasContent(true))
        {
            it.RemoveBt();
            continue;
        }
        const CellPos c = it.GetBtPosition();
        uint32_t* out = reinterpret_cast<uint32_t*>(it.GetBtForWrite());
        std::fill(out, out + 16, 0u);
        for (int i = 0; i < 8; ++i)
        {
            child.Seek(KvChildCell(c, i));
            if (!child.HasBt())
                continue;
            const uint32_t* v = child.GetBt32();
            for (int h = 0; h < 2; ++h)
            {
                float r = 0, g = 0, b = 0;
                int n = 0;
                for (int k = 8 * h; k < 8 * h + 8; ++k)
                {
                    if (v[k] == 0)
                        continue;
                    r += float(v[k] & 2047) / 2047.0f;
                    g += float((v[k] >> 11) & 2047) / 2047.0f;
                    b += float(v[k] >> 22) / 1023.0f;
                    ++n;
                }
                if (n == 0)
                    continue;
                auto channel = [n](float sum, float scale, int32_t top) {
                    return uint32_t(std::clamp(int32_t(sum / float(n) * scale + 0.5f), 0, top));
                };
                uint32_t value = channel(r, 2047.0f, 2047) | channel(g, 2047.0f, 2047) << 11 |
                                 channel(b, 1023.0f, 1023) << 22;
                // 0 would mean no voxel.
                if (value == 0)
                    value = 1;
                // Local x 2(i & 1) + h, y (i >> 1) & 1, z (i >> 2) & 1.
                const int slot = h | (i & 2) | (i & 4) | ((i & 1) << 3);
                out[slot] = value;
            }
        }
    }
    return 0;
}
// The bit of local voxel (x, y, z) in a 1-bit BT: x in bits 0, 3, 6, y in
// 1, 4, 7, z in 2, 5, 8.
uint32_t MortonBit(uint32_t x, uint32_t y, uint32_t z)
{
    uint32_t n = 0;
    for (int k = 0; k < 3; ++k)
        n |= ((x >> k) & 1) << (3 * k) | ((y >> k) & 1) << (3 * k + 1) | ((z >> k) & 1) << (3 * k + 2);
    return n;
}

// A 4-bit colour BT holds 8 x 4 x 4 voxels as eight blocks of 4 x 2 x 2:
// block q at x 4(q & 1), y 2((q >> 1) & 1), z 2((q >> 2) & 1), slot x + 4y
// + 8z inside. Child i's half-resolution image is block i of the target,
// its block q's two groups (x halves k) target slots 2q + k.
int Average4Job(VLod& source, VLod& target, VLod* volume, bool useVolume, const GridBox& part)
{
    ReadBtHandle child = source.GetBtForRead({0, 0, 0});
    ReadBtHandle occupancy = volume ? volume->GetBtForRead({0, 0, 0}) : ReadBtHandle{};
    for (BtIterator it = TargetIterator(target, part); it.IsValid(); it.Next())
    {
        const CellPos c = it.GetBtPosition();
        uint64_t* out = nullptr;
        for (int i = 0; i < 8; ++i)
        {
            child.Seek(KvChildCell(c, i));
            if (!child.HasBt())
                continue;
            const uint8_t* bits = nullptr;
            if (useVolume)
            {
                if (!volume)
                    continue;
                occupancy.Seek({2 * c.x + (i & 1), c.y, c.z});
                if (!occupancy.HasBt())
                    continue;
                bits = occupancy.GetBt();
            }
            const uint64_t* blocks = child.GetBt64();
            KvVec3f colours[16];
            bool present[16] = {};
            int n = 0;
            for (int q = 0; q < 8; ++q)
            {
                float palette[4][3];
                KERendVolume::DecodeRGB565PairToPalette(uint32_t(blocks[q]), palette);
                for (int k = 0; k < 2; ++k)
                {
                    float sum[3] = {0, 0, 0};
                    int count = 0;
                    for (int s : {2 * k, 2 * k + 1, 2 * k + 4, 2 * k + 5, 2 * k + 8, 2 * k + 9, 2 * k + 12, 2 * k + 13})
                    {
                        const float* rgb = palette[(blocks[q] >> (32 + 2 * s)) & 3];
                        if (bits)
                        {
                            // The child's voxel in the volume BT over children of
                            // its x parity.
                            const uint32_t x = 4 * (q & 1) + (s & 3);
                            const uint32_t y = 4 * ((i >> 1) & 1) + 2 * ((q >> 1) & 1) + ((s >> 2) & 1);
                            const uint32_t z = 4 * ((i >> 2) & 1) + 2 * ((q >> 2) & 1) + (s >> 3);
                            const uint32_t m = MortonBit(x, y, z);
                            if (!((bits[m >> 3] >> (m & 7)) & 1))
                                continue;
                        }
                        else if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0)
                            continue;
                        for (int ch = 0; ch < 3; ++ch)
                            sum[ch] += rgb[ch];
                        ++count;
                    }
                    if (count == 0)
                        continue;
                    colours[n++] = {sum[0] / float(count), sum[1] / float(count), sum[2] / float(count)};
                    present[2 * q + k] = true;
                }
            }
            if (n == 0)
                continue;
            const uint64_t encoded = EncodeColorBlock(colours, n);
            uint64_t block = encoded & 0xFFFFFFFFull;
            for (int s = 0, next = 0; s < 16; ++s)
                if (present[s])
                    block |= ((encoded >> (32 + 2 * next++)) & 3) << (32 + 2 * s);
            if (!out)
                out = reinterpret_cast<uint64_t*>(it.GetBtForWrite());
            out[i] = block;
        }
    }
    return 0;
}
} // namespace

int _KvVPlotterHead::CalcAverage4bitRGB(ILayer* target, ILayer* volume, int level, const SpatialList& list)
{
    if (level < 1)
    {
        KE_LOG_ERROR("Can't read from lod <0");
        return -1;
    }
    VLod* source = target ? target->GetLodChecked(uint32_t(level - 1)) : nullptr;
    VLod* lod = target ? target->GetLodChecked(uint32_t(level)) : nullptr;
    if (!source || !lod)
        return -1;
    // A volume layer without that level holds no voxel there.
    VLod* occupancy = volume ? volume->GetLodChecked(uint32_t(level - 1)) : nullptr;
    const bool useVolume = volume != nullptr;
    return RunJobs(target, level, list, {1, 2, 2}, false, [source, lod, occupancy, useVolume](const GridBox& part) {
        return Average4Job(*source, *lod, occupancy, useVolume, part);
    });
}

int _KvVPlotterHead::_CalcAverage32bitRGBFast(ILayer* target, int level, const SpatialList& list)
{
    if (level < 1)
    {
        KE_LOG_ERROR("Can't read from lod <0");
        return -1;
    }
    VLod* source = target ? target->GetLodChecked(uint32_t(level - 1)) : nullptr;
    VLod* lod = target ? target->GetLodChecked(uint32_t(level)) : nullptr;
    if (!source || !lod)
        return -1;
    return RunJobs(target, level, list, {2, 4, 4}, true,
                   [source, lod](const GridBox& part) { return Average32Job(*source, *lod, part); });
}
