/*
 * Counts the set voxels of a layer level by level, turns the counts into volumes and prints them
 * for an object and its material masks. An octant is counted only where the next finer level has
 * no BT for it, so space held at several levels is not counted twice. CountLayerByLevel does this
 * walk for the geometry and for the masks. DebugPrintPhysObjVoxelStats then derives rock where its
 * mask is empty, and walks the coarser levels again to compare their bits with the finer BTs
 * through ClassifyTemplateBTElement.
 */
#include "game_core/kvStreamingVoxelStats.h"

#include "Database/BtHandle.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_core/kvStreamingInterfaces.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

namespace ke::kvstreaming
{
namespace
{
using ke::database::ILayer;
using ke::database::ILayerManager;
using ke::database::VLod;

// A BT's octant o holds slots 64o..64o+63: the third bit of x, y and z.
void OctantOffset(uint32_t octant, int32_t offset[3])
{
    // Octant 5 is binary 101 and gives 1, 0, 1.
    offset[0] = int32_t(octant & 1);
    offset[1] = int32_t(octant >> 1 & 1);
    offset[2] = int32_t(octant >> 2 & 1);
}

// The 64 voxel bits of one octant, bytes 8 * octant to 8 * octant + 7 of the BT. The octant must
// be 0 to 7, as nothing here checks it.
uint64_t Element(const uint8_t* bt, uint32_t octant)
{
    uint64_t word = 0;
    std::memcpy(&word, bt + octant * 8, 8);
    return word;
}

// The finer level's cell under an octant of a BT of the coarser level, the
// finer level's BTs being half as large.
ke::database::CellPos ChildCell(ke::database::CellPos cell, uint32_t octant)
{
    // Cell (3, -1, 0) with octant 5 gives (7, -2, 1).
    int32_t offset[3];
    OctantOffset(octant, offset);
    return {cell.x * 2 + offset[0], cell.y * 2 + offset[1], cell.z * 2 + offset[2]};
}

bool HasFinerBt(ILayer& layer, uint32_t lod, ke::database::CellPos cell)
{
    // Level 0 is the finest. It is tested first because lod - 1 is unsigned and would wrap.
    return lod > 0 && layer.GetBtForRead(lod - 1, cell).HasBt();
}

void PrintStatsLine(const char* label, const VoxelStats& stats)
{
    uint64_t voxels = 0;
    for (int32_t i = 0; i < stats.levelCount; ++i)
        voxels += stats.counts[i];
    kvOut.WriteStr(label)
        .WriteStr(": ")
        .WriteStr(fmt::format("{:.2f}", double(voxels) / 1e6).c_str())
        .WriteStr("M voxels; ")
        .WriteStr(fmt::format("{:.2f}", GetVoxelVolume(stats)).c_str())
        .WriteStr("m^3\n");
}

// 1,234,567 as "1,234,567".
std::string Thousands(uint64_t value)
{
    // Appended, not inserted: GCC 12 reads the insert's move of the tail as
    // a copy of unbounded size (a false -Wstringop-overflow).
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i)
    {
        // A comma goes in where the digits still to come are a multiple of three; i > 0 keeps
        // 123456 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

// The geometry of an object's voxel data is its first layer.
ILayer* GeometryLayer(ILayerManager& voxels)
{
    return voxels.GetLayerSlotCount() > 0 ? voxels.GetLayerChecked(0) : nullptr;
}

void CountLayerByLevel(ILayer* layer, VoxelStats& out)
{
    // Cleared before the null test, so a null layer leaves no levels and prints as 0.00.
    out = {};
    if (!layer)
        return;
    // Coarser levels beyond kVoxelStatsLevels are left out of the counts.
    out.levelCount = int32_t(std::min<uint32_t>(layer->GetLodCount(), kVoxelStatsLevels));
    for (int32_t level = 0; level < out.levelCount; ++level)
    {
        VLod* lod = layer->GetLod(uint32_t(level));
        // The edge is 2^(shift - 13) metres: shift 13 gives 1 m, shift 8 gives 0.03125 m.
        const double edge = std::ldexp(1.0, lod->GetVoxelShift() - 13);
        out.voxelVolume[level] = edge * edge * edge;
        uint64_t count = 0;
        for (auto it = lod->ReadBtIteratorAll(false); it.IsValid(); it.Next())
        {
            if (!it.HasBt() || it.IsEmpty())
                continue;
            const uint8_t* bt = it.GetBt();
            const ke::database::CellPos cell = it.GetBtPosition();
            // A finer BT takes over its whole octant, so none of the 64 coarse bits there count,
            // whatever the finer BT holds.
            for (uint32_t octant = 0; octant < 8; ++octant)
                if (!HasFinerBt(*layer, uint32_t(level), ChildCell(cell, octant)))
                    count += uint64_t(std::popcount(Element(bt, octant)));
        }
        out.counts[level] = count;
    }
}
} // namespace

void CountVoxelsByLevel(ILayerManager& voxels, VoxelStats& out, const char* layerName)
{
    CountLayerByLevel(voxels.FindLayer(layerName, int32_t(ke::database::LayerNameMatch::Exact)), out);
}

VoxelStats MergeVoxelStats(const VoxelStats& a, const VoxelStats& b)
{
    VoxelStats merged;
    merged.levelCount = std::max(a.levelCount, b.levelCount);
    for (int32_t i = 0; i < merged.levelCount; ++i)
    {
        merged.counts[i] = a.counts[i] + b.counts[i];
        // This is the size of one voxel, not a total, so it is not summed; the larger value wins
        // where one side has 0 for the level.
        merged.voxelVolume[i] = std::max(a.voxelVolume[i], b.voxelVolume[i]);
    }
    return merged;
}

double GetVoxelVolume(const VoxelStats& stats)
{
    double volume = 0.0;
    for (int32_t i = 0; i < stats.levelCount; ++i)
        volume += double(stats.counts[i]) * stats.voxelVolume[i];
    return volume;
}

// Compares the 64 bits of one coarse octant with the finer BT beneath it. Each coarse bit stands
// for one byte of that BT, a block of 2x2x2 finer voxels. The cell is given in the finer level's
// coordinates.
void ClassifyTemplateBTElement(TemplateBtCounts& counts, ILayer& layer, uint32_t level, uint32_t templateLevel,
                               const int32_t cell[3], uint64_t element)
{
    // Only directly neighbouring levels compare this way, with level the finer one.
    if (templateLevel != level + 1 || !layer.IsLodIndexValid(templateLevel))
        return;
    const ke::database::ReadBtHandle child = layer.GetBtForRead(level, {cell[0], cell[1], cell[2]});
    if (!child.HasBt())
        return;
    const bool markedFull = child.IsFull();
    const uint8_t* bytes = child.GetBt();
    bool allSet = markedFull;
    bool expanded = true;
    // Without bytes the full mark alone decides: allSet keeps its value, and the BT counts as
    // expanded only if all 64 coarse bits are set as well.
    if (bytes)
    {
        allSet = true;
        for (uint32_t i = 0; i < 64; ++i)
        {
            allSet = allSet && bytes[i] == 0xFF;
            // Stays true while the coarse bits alone could rebuild the finer BT. If bit 3 is set,
            // byte 3 must be 0xFF; 0x7F there ends it, as does any nonzero byte under a clear bit.
            expanded = expanded && bytes[i] == ((element >> i & 1) ? 0xFF : 0x00);
        }
    }
    else
        expanded = markedFull && element == ~uint64_t{0};
    // A marked BT also counts as full, so full is never below markedFull. The last count leaves
    // marked BTs out.
    counts.markedFull += markedFull ? 1 : 0;
    counts.full += (markedFull || allSet) ? 1 : 0;
    counts.downsamplable += expanded ? 1 : 0;
    counts.downsamplableBts += (expanded && !markedFull) ? 1 : 0;
}

namespace
{
// The header, the "all" line and one line per material mask; what the
// ROCK fallback needs is left in the three sets.
void PrintMaterialLines(ILayerManager& voxels, int64_t index, const char* name, VoxelStats& all, VoxelStats& rock,
                        VoxelStats& masked)
{
    kvOut.WriteStr("Generating stats for ph[")
        .WriteInt64(index)
        .WriteStr("]='")
        .WriteStr(name ? name : "?")
        .WriteStr("' ..\n");
    CountLayerByLevel(GeometryLayer(voxels), all);
    PrintStatsLine("all", all);
    struct Mask
    {
        const char* layer;
        const char* label;
    };
    constexpr Mask kMasks[] = {{"sand mask", "SAND"},     {"rock mask", "ROCK"},     {"stone mask", "STONE"},
                               {"mortar mask", "MORTAR"}, {"brick mask", "BRICK"},   {"plaster mask", "PLASTER"},
                               {"concrete mask", "CONCRETE"}};
    for (const Mask& mask : kMasks)
    {
        VoxelStats stats;
        CountVoxelsByLevel(voxels, stats, mask.layer);
        PrintStatsLine(mask.label, stats);
        if (std::strcmp(mask.label, "ROCK") == 0)
            rock = stats;
        // Masks are added without regard to overlap, so a voxel in two masks counts twice in the
        // merged set.
        masked = MergeVoxelStats(masked, stats);
    }
}
} // namespace

void PrintMatterStats(ILayerManager& voxels, int64_t index, const char* name)
{
    // The three sets are filled and dropped: this version prints the material lines without the
    // rock fallback or the BT figures.
    VoxelStats all, rock, masked;
    PrintMaterialLines(voxels, index, name, all, rock, masked);
}

void DebugPrintPhysObjVoxelStats(IVoxelScene& scene, int32_t physObjIndex, uint32_t /*options*/)
{
    if (physObjIndex < 0 || physObjIndex >= scene.PhysObjCount())
        return;
    ILayerManager* voxels = scene.PhysObjVoxels(physObjIndex);
    if (!voxels)
        return;
    VoxelStats all;
    VoxelStats rock;
    VoxelStats masked;
    PrintMaterialLines(*voxels, physObjIndex, scene.PhysObjName(physObjIndex), all, rock, masked);
    // Without a rock mask, rock is what no other mask claims.
    if (GetVoxelVolume(rock) == 0.0)
    {
        rock = all;
        // Overlapping masks can claim more than there is, and the counts are unsigned, hence the
        // limit: 100 voxels with 120 masked leave 0, not a wrapped value.
        for (int32_t i = 0; i < rock.levelCount; ++i)
            rock.counts[i] -= std::min(rock.counts[i], masked.counts[i]);
    }
    // A second ROCK line: the one printed among the masks shows the mask alone, this one includes
    // the fallback.
    PrintStatsLine("ROCK", rock);

    ILayer* layer = GeometryLayer(*voxels);
    TemplateBtCounts counts;
    // Compares at most four pairs of levels, 0 with 1 up to 3 with 4. A null layer ends the loop
    // at once.
    for (uint32_t level = 0; layer && level < 4 && level + 1 < layer->GetLodCount(); ++level)
        for (auto it = layer->ReadBtIteratorAll(level + 1, false); it.IsValid(); it.Next())
        {
            if (!it.HasBt() || it.IsEmpty())
                continue;
            const uint8_t* bt = it.GetBt();
            const ke::database::CellPos cell = it.GetBtPosition();
            for (uint32_t octant = 0; octant < 8; ++octant)
            {
                const ke::database::CellPos child = ChildCell(cell, octant);
                const int32_t childCell[3] = {child.x, child.y, child.z};
                // A BT that is not empty but has no bytes is read as all voxels set.
                const uint64_t element = bt ? Element(bt, octant) : ~uint64_t{0};
                ClassifyTemplateBTElement(counts, *layer, level, level + 1, childCell, element);
            }
        }
    kvOut.WriteStr("Full templ BT elms: ")
        .WriteUInt64(counts.markedFull)
        .WriteStr(" out of ")
        .WriteUInt64(counts.full)
        .WriteStr(" full elms.\n");
    kvOut.WriteStr("downsamplable elms: ").WriteUInt64(counts.downsamplable).WriteStr("\n");
    // A BT's 512 voxel bits take 64 bytes, so 1,000 BTs print as 64,000B.
    kvOut.WriteStr("downsamplable BTs: ")
        .WriteUInt64(counts.downsamplableBts)
        .WriteStr(" (")
        .WriteStr(Thousands(counts.downsamplableBts * 64).c_str())
        .WriteStr("B)\n");
}
} // namespace ke::kvstreaming
