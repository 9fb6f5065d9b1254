// The logical sum of 1-bit layers: a voxel of level n + 1 is set when any of
// its 2 x 2 x 2 children at level n is. Byte j of a child BT is the group of
// eight voxels under bit j of the target's octant over that child, so an
// octant is the "non-zero" mask of its child's 64 bytes.

#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

using ke::database::BtIterator;
using ke::database::CellPos;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::ReadBtHandle;
using ke::database::VLod;

namespace
{

// Octant i of the target from the child BT the handle stands on; whether the
// child was there to be read.
bool WriteOctant(uint8_t* target, int i, const ReadBtHandle& child, bool emptyIsAbsent)
{
    uint8_t* octant = target + 8 * i;
    if (!child.HasBt() || (emptyIsAbsent && child.IsEmpty()))
    {
        std::fill(octant, octant + 8, uint8_t(0));
        return false;
    }
    const uint8_t* bytes = child.GetBt();
    for (int k = 0; k < 8; ++k)
    {
        uint8_t bits = 0;
        for (int b = 0; b < 8; ++b)
            bits |= uint8_t(bytes[8 * k + b] != 0) << b;
        octant[k] = bits;
    }
    return true;
}

// Rewrites every target BT inside the part (the whole level for an invalid
// part) from its eight children; the number of children present.
uint64_t SumJob(VLod& source, VLod& target, const GridBox& part)
{
    ReadBtHandle child = source.GetBtForRead({0, 0, 0});
    BtIterator it = part.maxX < part.minX ? target.BtIteratorAll(true) : target.BtIteratorAabb(part, true);
    uint64_t present = 0;
    for (; it.IsValid(); it.Next())
    {
        const CellPos c = it.GetBtPosition();
        uint8_t* bt = it.GetBtForWrite();
        for (int i = 0; i < 8; ++i)
        {
            child.Seek(KvChildCell(c, i));
            present += WriteOctant(bt, i, child, false) ? 1 : 0;
        }
    }
    return present;
}

// Only the octants over children that meet the box are recomputed, all of
// them in a target BT that did not exist.
uint64_t SumBox(VLod& source, VLod& target, const AABB3i& box)
{
    const int32_t b = source.GetBtShift();
    const int64_t edge = int64_t(1) << b;
    ReadBtHandle child = source.GetBtForRead({0, 0, 0});
    // The iterator visits the target BTs the box meets, also when a caller's
    // box is not on their grid; in 64 bits, so that a box aligned out to the
    // int range's end still reaches the last cell below it.
    GridBox cells = GridBox::Scaled(box, 1, 1, 1);
    cells.AlignToStep(target.GetBtEdge64());
    uint64_t counted = 0;
    for (BtIterator it = target.BtIteratorAabb(cells, true); it.IsValid(); it.Next())
    {
        const bool fresh = !it.HasBt();
        const CellPos c = it.GetBtPosition();
        uint8_t* bt = it.GetBtForWrite();
        for (int i = 0; i < 8; ++i)
        {
            const CellPos s = KvChildCell(c, i);
            const bool meets = box.minX < (s.x + 1) * edge && s.x * edge < box.maxX && box.minY < (s.y + 1) * edge &&
                               s.y * edge < box.maxY && box.minZ < (s.z + 1) * edge && s.z * edge < box.maxZ;
            if (!fresh && !meets)
                continue;
            child.Seek(s);
            counted += WriteOctant(bt, i, child, true) ? 1 : 0;
        }
    }
    return counted;
}
} // namespace

int _KvVPlotterHead::_CalcLodLogicalSum(ILayer* layer, int level, bool, const AABB3i* box, int verbose)
{
    VLod* source = layer && level >= 1 ? layer->GetLodChecked(uint32_t(level - 1)) : nullptr;
    if (!source)
        return -1;
    if (!layer->GetLodChecked(uint32_t(level)) && layer->GetLodCount() == uint32_t(level))
        layer->AddNextLod();
    VLod* target = layer->GetLodChecked(uint32_t(level));
    if (!target)
        return -1;

    uint64_t c = 0;
    if (box)
    {
        if (box->maxX < box->minX)
            return 0;
        c = SumBox(*source, *target, *box);
    }
    else
    {
        ke::ThreadPools* pools = ke::ThreadPools::Global();
        ke::ThreadPool* pool = pools ? &pools->GetPool(false) : nullptr;
        const uint32_t workers = pool ? pool->GetThreadCount() : 1;
        // Jobs queued from one of the pool's own workers could wait on each
        // other: there the whole level runs inline.
        if (pool && !pool->IsWorkerThread() && source->GetBtCount() > 100ull * workers)
        {
            // Parts in 64 bits: a part at the int range's end would saturate
            // and lose the last target cells below it.
            const std::vector<GridBox> parts =
                LodBuildParts(layer, level, workers, GridBox::Scaled(kAllSpaceMarker, 1, 1, 1));
            std::vector<std::future<uint64_t>> futures;
            futures.reserve(parts.size());
            for (const GridBox& part : parts)
                futures.push_back(pool->TaskWithResultAndArguments(
                    [source, target](const GridBox& p) { return SumJob(*source, *target, p); }, part));
            for (auto& f : futures)
                c += f.get();
        }
        else
            c = SumJob(*source, *target, GridBox::Scaled(kAllSpaceMarker, 1, 1, 1));
    }

    if (verbose > 0)
    {
        const uint64_t total = source->GetBtCount();
        kvOut.WriteStr(fmt::format("{}/{}BTs@LOD#{} ", c, total, level - 1).c_str());
        kvOut.WriteStr(" ");
        KE_LOG_INFO("Downsampled {}/{} BTs from LOD {}", c, total, level - 1);
    }
    return 0;
}
