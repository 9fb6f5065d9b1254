/*
 * Walks the BTs of one layer, LOD by LOD, and adds up four counters that are returned by value.
 * For each LOD a fresh cache window is bound to the layer and then centred on one BT after
 * another, so that the surface test can see the neighbours of the centre BT. Set voxels are
 * counted straight from the centre BT's bits, surface voxels from the mask the window derives. The
 * window has to be bound first and centred next, since both lookups use positions relative to the
 * centre.
 */
#include "Database/Private/SurfaceStats.h"

#include "Database/BtWindow.h"

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <bit>
#include <memory>

namespace ke::database
{
SurfaceStats _QvVolumeSurfaceUtil::_SurfStats(ILayerManager& manager, int32_t layerIndex, const AABB3i* box,
                                              uint64_t lodRange, bool useCoarserLod, bool verbose)
{
    SurfaceStats stats;
    std::unique_ptr<TPrintIndentScope> scope;
    if (verbose)
        scope = std::make_unique<TPrintIndentScope>(kvOut, 1, "_QvVolumeSurfaceUtil::_SurfStats: Counting surface vx..");
    ILayer* layer = manager.GetLayerChecked(layerIndex);
    if (!layer)
        return stats;
    // A lodRange of 0x0000000200000000 gives first 0 and last 2, so LODs 0, 1 and 2 are walked. A
    // last beyond the layer is cut off by the LOD count, and first > last counts nothing.
    const uint32_t first = uint32_t(lodRange), last = uint32_t(lodRange >> 32);
    for (uint32_t m = first; m <= last && m < layer->GetLodCount(); ++m)
    {
        auto window = std::make_unique<_KvVBTCache<6>>();
        // The coarser LOD is used only if it exists and holds BTs; the last LOD has none to fall
        // back on.
        const bool coarser = useCoarserLod && m + 1 < layer->GetLodCount() && layer->GetBtCount(m + 1) > 0;
        // A level of wider values binds no window: it holds no occupancy
        // bits, and its BTs are not volume BTs to count.
        if (window->Bind(layer, m, coarser) != 0)
            continue;
        ReadBtIterator it = box ? layer->ReadBtIteratorAabb(m, *box, false) : layer->ReadBtIteratorAll(m, false);
        for (; it.IsValid(); it.Next())
        {
            ++stats.btCount;
            // Progress is printed once per 1048576 BTs, as formatting a line for every BT would
            // swamp the walk.
            if (verbose && stats.btCount % 1048576 == 0)
                kvOut.WriteStr(kvStrWithBackspaces(kvStrCat5("processing vbt #", kvUInt64ToStrGrouped(stats.btCount, 0, ' ', ','),
                                                              ", found ",
                                                              kvUInt64ToStrGrouped(stats.surfaceVoxelCount, 0, ' ', ','),
                                                              " surface voxels    ")));
            // Near moves shift the window, far ones (or an exhausted
            // generation counter) flush it.
            window->SetCentre(it.GetBtPosition(), true);
            const uint8_t* bt = window->Lookup({0, 0, 0});
            uint64_t words[8];
            // The 64 bytes hold 512 occupancy bits. Copying them into words makes no demand on the
            // alignment of bt, and the byte order does not change a popcount.
            std::memcpy(words, bt, 64);
            for (uint64_t w : words)
                stats.totalVoxelCount += uint64_t(std::popcount(w));
            uint64_t mask[8];
            // The mask is read only when the call returns true, so a BT without surface voxels
            // adds to btCount and totalVoxelCount alone.
            if (window->GetSurfaceMask({0, 0, 0}, mask))
            {
                ++stats.surfaceBtCount;
                for (uint64_t w : mask)
                    stats.surfaceVoxelCount += uint64_t(std::popcount(w));
            }
        }
    }
    if (verbose)
    {
        std::string line = "found " + std::string(kvUInt64ToStrGrouped(stats.btCount, 0, ' ', ','));
        line.append(" volume BTs (w/ ").append(kvUInt64ToStrGrouped(stats.totalVoxelCount, 0, ' ', ','));
        line.append(" vx total) out of which ").append(kvUInt64ToStrGrouped(stats.surfaceBtCount, 0, ' ', ','));
        line.append(" BTs were on the surface; these contain ");
        line.append(kvUInt64ToStrGrouped(stats.surfaceVoxelCount, 0, ' ', ',')).append(" surface vx.\n");
        kvOut.WriteStr(line.c_str());
    }
    return stats;
}
} // namespace ke::database
