// The colour LOD rules: each 2 x 2 x 2 group of child voxels becomes the
// mean of its present colours. Jobs cover disjoint parts of the target
// level (cells of a coarser level, or the merged boxes of a list) and run on
// FramePool; the caller waits for all of them.

#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "game_core/ke_raytrace/Box/AABB3iOps.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <algorithm>
#include <functional>
#include <future>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::ReadBtHandle;
using ke::database::VLod;

namespace
{
CellPos ChildCell(CellPos c, int i) { return {2 * c.x + (i & 1), 2 * c.y + ((i >> 1) & 1), 2 * c.z + ((i >> 2) & 1)}; }

BtIterator TargetIterator(VLod& target, const AABB3i& part)
{
    return part.maxX < part.minX ? target.BtIteratorAll(true) : target.BtIteratorAabb(part, true);
}

// The jobs of a colour rule over the list: FromLayerBts parts for the whole
// level or one large box, else one job per box (converted to the layer's
// cells by the factors). A list of one small box runs on the calling thread
// when inlineOne is set, and every job does on a FramePool worker.
int RunJobs(ILayer* layer, int level, const _KvVPlotterHead::SpatialList& list, const KvVec3i& factors,
            bool inlineOne, const std::function<int(const AABB3i&)>& job)
{
    using List = _KvVPlotterHead::SpatialList;
    if (list.type == List::BOX_LIST && list.boxes.empty())
        return 0;
    ke::ThreadPools* pools = ke::ThreadPools::Global();
    ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    const int64_t workers = pool ? pool->GetThreadCount() : 1;

    std::vector<AABB3i> parts;
    for (const AABB3i& b : list.boxes)
        parts.push_back(AABB3iScaled(b, factors.x, factors.y, factors.z));
    bool partition = list.type == List::ALL_SPACE;
    if (list.type == List::BOX_LIST && list.boxes.size() == 1)
    {
        const AABB3i& b = list.boxes[0];
        const int32_t s = layer->GetLod(uint32_t(level))->GetBtShift();
        const int64_t cells = ((int64_t(b.maxX) - b.minX) >> s) * ((int64_t(b.maxY) - b.minY) >> s) *
                              ((int64_t(b.maxZ) - b.minZ) >> s);
        partition = cells >= 16 * workers;
    }
    if (partition)
    {
        int settled = level;
        parts = _KvVPlotterHead::FromLayerBts(layer, settled, uint32_t(workers),
                                              list.type == List::ALL_SPACE ? _KvVPlotterHead::kAllSpaceMarker
                                                                           : parts[0]);
    }
    else if (inlineOne && parts.size() == 1)
        return job(parts[0]);

    int result = 0;
    if (!pool || pool->IsWorkerThread())
    {
        for (const AABB3i& part : parts)
            result |= job(part);
        return result;
    }
    std::vector<std::future<int>> futures;
    futures.reserve(parts.size());
    for (const AABB3i& part : parts)
        futures.push_back(pool->TaskWithResultAndArguments([&job](const AABB3i& p) { return job(p); }, part));
    for (auto& f : futures)
        result |= f.get();
    return result;
}

// A 32-bit colour BT holds 4 x 2 x 2 voxels in Morton order: slots 8h..8h+7
// are the 2 x 2 x 2 group with local x 2h and 2h + 1.
int Average32Job(VLod& source, VLod& target, const AABB3i& part)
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
            child.Seek(ChildCell(c, i));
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
} // namespace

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
                   [source, lod](const AABB3i& part) { return Average32Job(*source, *lod, part); });
}
