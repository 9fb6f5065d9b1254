// The copy of one level's content into a level of another layer, and the
// colour compression that runs it level by level on FramePool.

#include "Core/Thread/ThreadPool.h"
#include "Database/KvScene.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <tuple>
#include <utility>

using ke::database::CellPos;
using ke::database::ExchangesYZ;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::ToDataGridBox;
using ke::database::VLod;

namespace
{
KvVec3i Factors(uint32_t bits)
{
    const CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, bits);
    return {f.x, f.y, f.z};
}

AABB3i Exchanged(AABB3i b, bool exchange)
{
    if (exchange)
    {
        std::swap(b.minY, b.minZ);
        std::swap(b.maxY, b.maxZ);
    }
    return b;
}

// A box of data coordinates back in DC, held to the int range (a maximum
// at the range's end comes back as INT32_MAX, which scales to it again).
AABB3i DcBox(const GridBox& b, uint32_t bits)
{
    const KvVec3i f = Factors(bits);
    const AABB3i dc{SaturateToInt(b.minX / f.x), SaturateToInt(b.minY / f.y), SaturateToInt(b.minZ / f.z),
                    SaturateToInt(b.maxX / f.x), SaturateToInt(b.maxY / f.y), SaturateToInt(b.maxZ / f.z)};
    return Exchanged(dc, ExchangesYZ(bits));
}
} // namespace

AABB3i KvAlignToLevelBts(const AABB3i& box, const VLod& lod)
{
    const uint32_t bits = 1u << lod.GetValueWidthCode();
    GridBox data = ToDataGridBox(box, bits);
    data.AlignToStep(lod.GetBtEdge64());
    return DcBox(data, bits);
}

int CopyVLodContent(_KvVPlotterHead::Pen& pen, const std::optional<AABB3i>& box, VLod* source, VLod* target)
{
    if (!source || !target || source->GetVoxelShift() != target->GetVoxelShift())
        return -1;
    const std::optional<AABB3i> aligned = box ? std::optional(KvAlignToLevelBts(*box, *source)) : std::nullopt;
    const uint32_t from = source->GetValueWidthCode(), to = target->GetValueWidthCode();
    if (from == 5 && to == 2)
        return CompressVLodColors(pen, aligned, source, target);
    if (from != to)
        return -1;
    auto it = aligned ? source->ReadBtIteratorAabb(ToDataGridBox(*aligned, 1u << from), false)
                      : source->ReadBtIteratorAll(false);
    for (; it.IsValid(); it.Next())
        if (it.HasBt() && !it.IsEmpty())
            std::memcpy(target->GetCachedBtForWrite(it.GetBtPosition()).GetBtForWrite(), it.GetBt(), 64);
    return 0;
}

int _KvVPlotterHead::CompressC32ToC4(int sourceLayer, int targetLayer, int firstLod, int lastLod, bool emptySource,
                                     const AABB3i* box)
{
    ILayer* source = layerManager ? layerManager->GetLayerChecked(sourceLayer) : nullptr;
    ILayer* target = layerManager ? layerManager->GetLayerChecked(targetLayer) : nullptr;
    VLod* source0 = source ? source->GetLodChecked(0) : nullptr;
    if (!source0 || !target)
        return -1;
    ke::ThreadPools* pools = ke::ThreadPools::Global();
    ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
    const uint32_t workers = pool ? pool->GetThreadCount() : 1;
    const uint32_t bits = 1u << source0->GetValueWidthCode();

    // The split works in the source's cells; its boxes come back in DC. Its
    // parts are the split level's cells with data below it: after edits and
    // before a LOD rebuild its BTs do not cover the finer levels' new
    // content, which the emptying of the source would lose uncopied.
    int split = 0;
    const GridBox filter = box ? ToDataGridBox(*box, bits) : GridBox::Scaled(kAllSpaceMarker, 1, 1, 1);
    std::vector<AABB3i> parts;
    for (const GridBox& p : ContentParts(source, split, workers, filter))
        parts.push_back(p.minX <= p.maxX ? DcBox(p, bits) : kAllSpaceMarker);
    // Too small to split: one sequential pass over the whole source.
    if (!parts.empty() && parts.front().minX > parts.front().maxX)
        parts.clear();
    // A target BT may span several source BTs (a 4-bit BT holds eight 32-bit
    // ones): the parts grow to whole target BTs, once each, so that no two
    // tasks write one BT.
    if (VLod* at = parts.empty() ? nullptr : target->GetLodChecked(uint32_t(split)))
    {
        for (AABB3i& p : parts)
            p = KvAlignToLevelBts(p, *at);
        const auto key = [](const AABB3i& b) { return std::tie(b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ); };
        std::sort(parts.begin(), parts.end(), [&](const AABB3i& a, const AABB3i& b) { return key(a) < key(b); });
        const auto same = [&](const AABB3i& a, const AABB3i& b) { return key(a) == key(b); };
        parts.erase(std::unique(parts.begin(), parts.end(), same), parts.end());
    }
    const std::optional<AABB3i> whole = box ? std::optional(*box) : std::nullopt;
    const bool runInline = !pool || pool->IsWorkerThread();

    for (int i = std::max(firstLod, 0); i <= lastLod; ++i)
    {
        Pen& pen = levelCaches[size_t(std::min(i, kLodRecordCount - 1))];
        pen.params = {lodRangeA1, lodRangeA0, lodRangeB1, lodRangeB0, lodRangeC1, lodRangeC0};
        VLod* from = source->GetLodChecked(uint32_t(i));
        VLod* to = target->GetLodChecked(uint32_t(i));
        int result = 0;
        if (!parts.empty() && i <= split)
        {
            // Parts of the split level's BTs: finer levels lie inside them.
            const auto copy = [&pen, from, to, whole](AABB3i part) {
                if (whole)
                    part = {std::max(part.minX, whole->minX), std::max(part.minY, whole->minY),
                            std::max(part.minZ, whole->minZ), std::min(part.maxX, whole->maxX),
                            std::min(part.maxY, whole->maxY), std::min(part.maxZ, whole->maxZ)};
                if (part.minX >= part.maxX || part.minY >= part.maxY || part.minZ >= part.maxZ)
                    return 0;
                return CopyVLodContent(pen, part, from, to);
            };
            std::vector<std::future<int>> tasks;
            for (const AABB3i& part : parts)
            {
                if (runInline)
                {
                    const int r = copy(part);
                    result = result < 0 ? result : r;
                }
                else
                    tasks.push_back(pool->TaskWithResultAndArguments(copy, part));
            }
            for (std::future<int>& task : tasks)
            {
                const int r = task.get();
                result = result < 0 ? result : r;
            }
        }
        else
            result = CopyVLodContent(pen, whole, from, to);
        if (result < 0)
            return result;
        if (emptySource)
        {
            if (box)
                from->RemoveBtsInAabb(ToDataGridBox(KvAlignToLevelBts(*box, *from), bits));
            else
                from->Clear();
        }
    }
    return 0;
}
