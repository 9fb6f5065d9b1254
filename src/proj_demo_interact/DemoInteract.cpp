/*
 * Binds a fixed set of material mask slots to the voxel layers of the current collection at one
 * LOD, and lists the BTs of a pen that an edit of a box has to visit. BindMaterialMasks resolves
 * each slot to a layer and its LOD, then BindWindows opens the slots' windows on them;
 * ResetWindows drops those windows, also on destruction. WalkBts works on the collection directly
 * and does not use the slots, but it needs a collection to be set, whereas binding copes without
 * one.
 */
#include "proj_demo_interact/DemoInteract.h"

#include "proj_demo_interact/DemoInteractInternal.h"
#include "proj_demo_interact/ProjCore.h"

#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using ke::database::CellPos;
using Pen = _KvVPlotterHead::Pen;
using namespace demo_interact_detail;

namespace
{
// Shared by the whole process, so the messages about absent masks come with the first binding
// only, whichever object makes it.
bool g_firstBinding = true;
} // namespace

// An index outside 0..kDemoMaskSlots-1 gives "?", so the result can be printed without a check.
const char* DemoMaskSlotName(int32_t slot)
{
    return slot >= 0 && slot < kDemoMaskSlots ? kSlotNames[slot] : "?";
}

// The first call for an LOD fixes its entry: later calls ignore their capsule and amount until
// filled is cleared, so a table serves one capsule and one amount. The reference points into the
// table and lives no longer than it.
const BrushCapsule& DemoGetInflatedPrim(DemoInflatedPrimTable& table, int32_t lod, const BrushCapsule& capsule,
                                        float amount)
{
    // An LOD out of range shares the first or last entry.
    const size_t i = size_t(std::clamp(lod, 0, DemoInflatedPrimTable::kLods - 1));
    if (!table.filled[i])
    {
        table.capsules[i] = capsule;
        table.capsules[i].radius += amount;
        table.filled[i] = true;
    }
    return table.capsules[i];
}

_DemoInteract::_DemoInteract(const _KvProjCore& projectCore) : core(projectCore) {}

_DemoInteract::~_DemoInteract()
{
    ResetWindows();
}

// Copies the colours out of the tool table, so a later change there shows only after another call.
void _DemoInteract::InitMaterialColors()
{
    const _KvProjTool& brush = core.toolTable.tools[TOOL_BRUSH];
    for (int c = 0; c < 3; ++c)
        brushColour[c] = brush.color[c];
    for (int32_t i = 0; i < kDemoMaskSlots; ++i)
        std::copy(kMaterialColours[i], kMaterialColours[i] + 3, slots[size_t(i)].colour);
}

// Each slot is cleared before its lookup, so without a collection or layer manager all of them end
// up unbound rather than keeping pointers from an earlier binding.
void _DemoInteract::BindMaterialMasks(int32_t lod)
{
    ke::database::ILayerManager* manager = collection ? collection->layerManager : nullptr;
    for (int32_t i = 0; i < kDemoMaskSlots; ++i)
    {
        MaskSlot& slot = slots[size_t(i)];
        slot.lod = lod;
        slot.layerId = -1;
        slot.layer = nullptr;
        slot.vlod = nullptr;
        if (manager)
        {
            // The collection's own volume and surface mask, the masks by name.
            if (i == kMaskVolume || i == kMaskSurface)
                slot.layerId = collection->slotLayer[size_t(i == kMaskVolume ? 0 : kSurfMaskSlot)];
            else if (const uint32_t found = manager->FindLayerIndex(kSlotNames[i], 4); found != 0xFFFFFFFFu)
                slot.layerId = int32_t(found);
            slot.layer = slot.layerId >= 0 ? manager->GetLayerChecked(slot.layerId) : nullptr;
        }
        // A negative lod would turn into a huge unsigned index; it leaves the layer bound without
        // a LOD instead.
        if (slot.layer && lod >= 0)
            slot.vlod = slot.layer->GetLodChecked(uint32_t(lod));
    }
    BindWindows();
    if (!g_firstBinding)
        return;
    g_firstBinding = false;
    for (int32_t i = 0; i < kDemoMaskSlots; ++i)
    {
        if (!slots[size_t(i)].layer)
            kvOut.WriteStr("WARN: _DemoInteract: material mask '").WriteStr(kSlotNames[i]).WriteStr("' not loaded!\n");
        else if (!slots[size_t(i)].vlod)
            kvOut.WriteStr("NOTE: _DemoInteract: material mask '")
                .WriteStr(kSlotNames[i])
                .WriteStr("' highest LOD not present.\n");
    }
}

void _DemoInteract::ResetWindows()
{
    for (MaskSlot& slot : slots)
        slot.window.Reset();
}

void _DemoInteract::BindWindows()
{
    for (MaskSlot& slot : slots)
        if (slot.vlod)
            slot.window.Bind(slot.layer, uint32_t(slot.lod), false);
}

// Gives BT positions in units of 8 voxel edges. The list may reach beyond the work box, so the
// caller must still clip its changes to it.
std::vector<KvVec3i> _DemoInteract::WalkBts(int32_t penIndex, const AABB3i& work)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    const int32_t s = pen.VoxelShift();
    const int32_t e = pen.VoxelSize();
    // Found before any is changed.
    std::vector<KvVec3i> cells;
    // Four levels up the voxel edge is 16 times larger, so one coarse voxel covers 2x2x2 BTs of
    // this pen.
    const int32_t coarseIndex = penIndex + 4;
    // Multiplied as floats because the product of three int extents can overflow.
    const float workVolume = float(work.maxX - work.minX) * float(work.maxY - work.minY) * float(work.maxZ - work.minZ);
    const float coarseCube = float(64 * e) * float(64 * e) * float(64 * e);
    ke::database::VLod* coarse =
        coarseIndex < head.lodRecordCount ? head.levelCaches[size_t(coarseIndex)].Lod(Pen::kVolumeSlot) : nullptr;
    // The iterators take BT-aligned boxes with exclusive maxima.
    AABB3i walk = work;
    // Small boxes are walked directly. With e = 1 the limit is 64^3 = 262144: a box of 60^3 =
    // 216000 goes this way, one of 100^3 takes the coarse volume, where a clear bit rules out
    // eight BTs at once.
    if (!coarse || coarseCube > workVolume)
    {
        walk.AlignToStep(volume->GetBtEdge64());
        for (ke::database::ReadBtIterator it = volume->ReadBtIteratorAabb(walk, false); it.IsValid(); it.Next())
            cells.push_back({it.GetBtPosition().x, it.GetBtPosition().y, it.GetBtPosition().z});
    }
    else
    {
        // This path relies on the coarse volume being up to date: matter under a clear coarse
        // voxel is not found.
        const int32_t coarseEdge = 16 * e;
        walk.AlignToStep(coarse->GetBtEdge64());
        for (ke::database::ReadBtIterator it = coarse->ReadBtIteratorAabb(walk, false); it.IsValid(); it.Next())
        {
            const uint8_t* data = it.HasBt() ? it.GetBt() : nullptr;
            if (!data)
                continue;
            const CellPos c = it.GetBtPosition();
            for (int z = 0; z < 8; ++z)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                    {
                        if (!BitOf(data, MortonSlot(x, y, z)))
                            continue;
                        const KvVec3i p{(c.x * 8 + x) * coarseEdge, (c.y * 8 + y) * coarseEdge, (c.z * 8 + z) * coarseEdge};
                        // Maxima are exclusive, so a voxel that only touches the box is left out.
                        // The test is per coarse voxel: with e = 1 and work x in 0..100, voxel
                        // 96..112 passes and its BT at 104..112 is listed too.
                        if (!(p.x < work.maxX && p.x + coarseEdge > work.minX && p.y < work.maxY &&
                              p.y + coarseEdge > work.minY && p.z < work.maxZ && p.z + coarseEdge > work.minZ))
                            continue;
                        // The position is a multiple of 16 e, so the shift is exact for negatives
                        // as well: with e = 4, s = 2, x = -64 gives -2, and the children are -2
                        // and -1.
                        const KvVec3i fine{p.x >> (s + 3), p.y >> (s + 3), p.z >> (s + 3)};
                        for (int k = 0; k < 8; ++k)
                        {
                            const KvVec3i cell = fine + KvVec3i{k & 1, (k >> 1) & 1, (k >> 2) & 1};
                            uint8_t bt[64];
                            CopyBt(volume, {cell.x, cell.y, cell.z}, bt);
                            // A set coarse voxel does not mean that all eight of its BTs hold
                            // matter; the empty ones are dropped here.
                            if (!IsZeroBt(bt))
                                cells.push_back(cell);
                        }
                    }
        }
    }

    return cells;
}
