#include "proj_demo_interact/DemoInteract.h"

#include "proj_demo_interact/ProjCore.h"

#include "Database/VLod.h"
#include "game_core/ke_raytrace/Box/AABB3iOps.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/ColorWord.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using ke::database::CellPos;
using Pen = _KvVPlotterHead::Pen;

namespace
{
constexpr int kSurfMaskSlot = 25;

constexpr const char* kSlotNames[kDemoMaskSlots] = {
    "/volume",     "/surfmask",       "rock mask",   "sand mask",  "concrete mask", "stone mask",  "plaster mask",
    "wall_paint mask", "mortar mask", "brick mask", "gold mask", "copper mask",   "silver mask", "bronze mask",
};

constexpr float kMaterialColours[kDemoMaskSlots][3] = {
    {0, 0, 0},
    {0, 0, 0},
    {1.243125f, 0.819f, 0.511875f},
    {1.152f, 0.816f, 0.5376f},
    {0.6f, 0.6f, 0.6f},
    {0.3825f, 0.27f, 0.18f},
    {0.693f, 0.693f, 0.66f},
    {0.66f, 0.66f, 0.715f},
    {0.6528f, 0.54192f, 0.468f},
    {0.462f, 0.1848f, 0.0f},
    {0.7f, 0.8f, 0.5f},
    {0.8f, 0.7f, 0.4f},
    {0.9f, 0.9f, 0.9f},
    {0.6f, 0.6f, 0.6f},
};

bool g_firstBinding = true;
uint32_t g_removalCursor = 0;
bool g_removalColourNoticeDue = true;
uint32_t g_paintCursor = 0;
bool g_paintColourNoticeDue = true;
uint32_t g_paintNormalReads = 0;

bool BitOf(const uint8_t bt[64], int slot)
{
    return (bt[slot >> 3] >> (slot & 7)) & 1;
}

// The Morton slot of local voxel coordinates 0..7.
int MortonSlot(int x, int y, int z)
{
    int slot = 0;
    for (int b = 0; b < 3; ++b)
        slot |= (((x >> b) & 1) << (3 * b)) | (((y >> b) & 1) << (3 * b + 1)) | (((z >> b) & 1) << (3 * b + 2));
    return slot;
}

void CopyBt(ke::database::VLod* lod, const CellPos& cell, uint8_t out[64])
{
    std::memset(out, 0, 64);
    if (!lod)
        return;
    ke::database::ReadBtHandle handle = lod->GetBtForRead(cell);
    if (handle.HasBt() && handle.GetBt())
        std::memcpy(out, handle.GetBt(), 64);
}

bool IsZeroBt(const uint8_t bt[64])
{
    static const uint8_t zero[64] = {};
    return std::memcmp(bt, zero, 64) == 0;
}

bool HoldsBts(ke::database::VLod* lod)
{
    return lod && lod->GetBtCount() > 0;
}

// (entry - 0.5) x amplitude per component from an operation's own cursor.
KvVec3f Jitter(const KvVec3f& v, float amplitude, uint32_t& cursor)
{
    KvVec3f out = v;
    for (int c = 0; c < 3; ++c)
        out[c] += (kvRandTable[(cursor + uint32_t(c)) & kvRandTableMask] - 0.5f) * amplitude;
    cursor += 3;
    return out;
}

// The stored 32-bit colour of the voxel at the first of the levels that has
// one, 0 for none.
uint32_t LookupColour(_KvVPlotterHead& head, int slot, int32_t from, int32_t to, const CellPos& p)
{
    for (int32_t l = from; l <= to; ++l)
        if (ke::database::VLod* lod = head.levelCaches[size_t(l)].Lod(slot))
            if (const auto [value, found] = lod->TryGetVoxelAttr32(p); found && value != 0)
                return value;
    return 0;
}

// A shell voxel's colour from its material masks, with the jitter amplitude
// of its normal: the first mask that holds it in this order wins.
std::pair<KvVec3f, float> MaterialFallback(const uint8_t masks[kDemoMaskSlots][64], const bool present[kDemoMaskSlots],
                                           int slot)
{
    struct Choice
    {
        int mask;
        KvVec3f colour;
        float amplitude;
        bool tableColour;
    };
    static const Choice kOrder[] = {
        {kMaskConcrete, {1.0f, 0.5f, 0.5f}, 0.25f, false}, {kMaskGold, {}, 0.0f, true},
        {kMaskSilver, {}, 0.0f, true},                     {kMaskCopper, {}, 0.0f, true},
        {kMaskBronze, {}, 0.15f, true},                    {kMaskWallPaint, {}, 0.0f, true},
        {kMaskStone, {0, 0, 1}, 0.0f, false},              {kMaskPlaster, {0, 0.5f, 0.5f}, 0.0f, false},
        {kMaskMortar, {1, 1, 0}, 0.0f, false},             {kMaskBrick, {0, 1, 0}, 0.0f, false},
        {kMaskSand, {0.5f, 1, 0}, 0.05f, false},
    };
    for (const Choice& c : kOrder)
        if (present[c.mask] && BitOf(masks[c.mask], slot))
        {
            const float* t = kMaterialColours[c.mask];
            return {c.tableColour ? KvVec3f{t[0], t[1], t[2]} : c.colour, c.amplitude};
        }
    return {{1, 0, 0}, 0.0f};
}

// Conservative: the segment against the box grown by the radius.
bool CapsuleTouchesBox(const BrushCapsule& capsule, const AABB3i& box)
{
    const int32_t half = (box.maxX - box.minX) / 2;
    const KvVec3i centre{box.minX + half, box.minY + half, box.minZ + half};
    return _PrimVolumeIsectAgent::SegmentBoxTest({capsule.origin, capsule.direction, capsule.length}, centre, half,
                                                 int32_t(std::ceil(capsule.radius)) + 1);
}
} // namespace

const char* DemoMaskSlotName(int32_t slot)
{
    return slot >= 0 && slot < kDemoMaskSlots ? kSlotNames[slot] : "?";
}

const BrushCapsule& DemoGetInflatedPrim(DemoInflatedPrimTable& table, int32_t lod, const BrushCapsule& capsule,
                                        float amount)
{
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

void _DemoInteract::InitMaterialColors()
{
    const _KvProjTool& brush = core.toolTable.tools[TOOL_BRUSH];
    for (int c = 0; c < 3; ++c)
        brushColour[c] = brush.color[c];
    for (int32_t i = 0; i < kDemoMaskSlots; ++i)
        std::copy(kMaterialColours[i], kMaterialColours[i] + 3, slots[size_t(i)].colour);
}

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

std::vector<KvVec3i> _DemoInteract::WalkBts(int32_t penIndex, const AABB3i& work)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    const int32_t s = pen.VoxelShift();
    const int32_t e = pen.VoxelSize();
    // Found before any is changed.
    std::vector<KvVec3i> cells;
    const int32_t coarseIndex = penIndex + 4;
    const float workVolume = float(work.maxX - work.minX) * float(work.maxY - work.minY) * float(work.maxZ - work.minZ);
    const float coarseCube = float(64 * e) * float(64 * e) * float(64 * e);
    ke::database::VLod* coarse =
        coarseIndex < head.lodRecordCount ? head.levelCaches[size_t(coarseIndex)].Lod(Pen::kVolumeSlot) : nullptr;
    // The iterators take BT-aligned boxes with exclusive maxima.
    AABB3i walk = work;
    if (!coarse || coarseCube > workVolume)
    {
        AABB3iAlignToStep(walk, volume->GetBtEdge());
        for (ke::database::ReadBtIterator it = volume->ReadBtIteratorAabb(walk, false); it.IsValid(); it.Next())
            cells.push_back({it.GetBtPosition().x, it.GetBtPosition().y, it.GetBtPosition().z});
    }
    else
    {
        const int32_t coarseEdge = 16 * e;
        AABB3iAlignToStep(walk, coarse->GetBtEdge());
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
                        if (!(p.x < work.maxX && p.x + coarseEdge > work.minX && p.y < work.maxY &&
                              p.y + coarseEdge > work.minY && p.z < work.maxZ && p.z + coarseEdge > work.minZ))
                            continue;
                        const KvVec3i fine{p.x >> (s + 3), p.y >> (s + 3), p.z >> (s + 3)};
                        for (int k = 0; k < 8; ++k)
                        {
                            const KvVec3i cell = fine + KvVec3i{k & 1, (k >> 1) & 1, (k >> 2) & 1};
                            uint8_t bt[64];
                            CopyBt(volume, {cell.x, cell.y, cell.z}, bt);
                            if (!IsZeroBt(bt))
                                cells.push_back(cell);
                        }
                    }
        }
    }

    return cells;
}

void _DemoInteract::RemoveMatterBT(int32_t penIndex, const BrushCapsule& capsule)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(3)) && g_removalColourNoticeDue)
    {
        g_removalColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_DemoInteract::RemoveMatterBT: no color data provided!\n")
            .SetMsgType(kvMsgGrey);
    }
    DemoInflatedPrimTable ownTable;
    const BrushCapsule& grown =
        DemoGetInflatedPrim(inflated ? *inflated : ownTable, penIndex, capsule, inflationFactor * float(e));
    const AABB3i work = AABB3iGrown(primBox, int32_t(inflationFactor * float(e)));

    const std::vector<KvVec3i> cells = WalkBts(penIndex, work);
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = 1;
    for (const KvVec3i& cell : cells)
    {
        const KvVec3i min = cell * (8 * e);
        currentBtBox = {min.x, min.y, min.z, min.x + 8 * e, min.y + 8 * e, min.z + 8 * e};
        if (CapsuleTouchesBox(grown, currentBtBox))
            RemoveBtVoxels(penIndex, cell, capsule, grown);
    }
    pen.markModifications = savedMark;
}

void _DemoInteract::RemoveBtVoxels(int32_t penIndex, const KvVec3i& cell, const BrushCapsule& capsule,
                                   const BrushCapsule& grown)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    const CellPos c{cell.x, cell.y, cell.z};
    if (capsule.ContainsBox(currentBtBox))
    {
        volume->GetBtForWrite(c).RemoveBt();
        if (removedBox)
        {
            AABB3iExtendByPoint(*removedBox, {currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ});
            AABB3iExtendByPoint(*removedBox, {currentBtBox.maxX, currentBtBox.maxY, currentBtBox.maxZ});
        }
        return;
    }
    const int32_t e = pen.VoxelSize();
    uint8_t voxels[64], surface[64], masks[kDemoMaskSlots][64];
    bool present[kDemoMaskSlots] = {};
    CopyBt(volume, c, voxels);
    CopyBt(pen.Lod(kSurfMaskSlot), c, surface);
    for (int32_t m = kMaskSand; m < kDemoMaskSlots; ++m)
    {
        present[m] = slots[size_t(m)].vlod != nullptr;
        CopyBt(slots[size_t(m)].vlod, c, masks[m]);
    }
    const int32_t coarsest = head.lodRecordCount - 1;
    bool cleared = false;
    const KvVec3i btMin{currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ};
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int slot = MortonSlot(x, y, z);
                if (!BitOf(voxels, slot))
                    continue;
                const KvVec3i p = btMin + KvVec3i{x, y, z} * e;
                const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                if (!grown.ContainsPoint(centre))
                    continue;
                const CellPos at{p.x, p.y, p.z};
                if (capsule.ContainsPoint(centre))
                {
                    voxels[slot >> 3] &= uint8_t(~(1u << (slot & 7)));
                    cleared = true;
                    if (removedBox)
                        AABB3iExtendByPoint(*removedBox, p);
                    if (BitOf(surface, slot))
                        pen.ClearColor(at, true);
                    continue;
                }
                if (colourBox)
                    AABB3iExtendByPoint(*colourBox, p);
                uint32_t code;
                if (BitOf(surface, slot))
                {
                    code = LookupColour(head, Pen::kColor32Slot, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(head, Pen::kColor32BckSlot, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(head, Pen::kColor32Slot, penIndex + 1, coarsest, at);
                }
                else
                {
                    code = LookupColour(head, Pen::kColor32BckSlot, penIndex, penIndex, at);
                    if (code == 0)
                        code = LookupColour(head, Pen::kColor32Slot, penIndex, coarsest, at);
                }
                float amplitude = 0.0f;
                if (code == 0)
                {
                    const auto [colour, jitter] = MaterialFallback(masks, present, slot);
                    code = std::max<uint32_t>(PackVec3_11_11_10(colour), 1);
                    amplitude = jitter;
                }
                float t = KvDot(centre - capsule.origin, capsule.direction);
                t = t < 0.0f ? 0.0f : std::min(t, capsule.length);
                KvVec3f n = centre - (capsule.origin + capsule.direction * t);
                n = n / (KvLength(n) + 1e-18f);
                if (amplitude > 0.0f)
                {
                    n = Jitter(n, amplitude, g_removalCursor);
                    const float length = KvLength(n);
                    n = n / (length == 0.0f ? 1.0f : length);
                }
                if (pen.Lod(Pen::kColor32Slot))
                    pen.SetColor32(at, code);
                if (pen.Lod(Pen::kNormal16Slot))
                    pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(-n));
            }
    if (cleared)
        std::memcpy(volume->GetBtForWrite(c).GetBtForWrite(), voxels, 64);
}

void DemoRemoveMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                      const BrushCapsule& capsule, AABB3i& removed, AABB3i& colour)
{
    _DemoInteract context(core);
    context.removedBox = &removed;
    context.colourBox = &colour;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    DemoInflatedPrimTable table;
    context.inflated = &table;
    context.primBox = capsule.GetBox();
    const BrushCapsule copy = capsule;
    context.RemoveMatterBT(lod, copy);
    context.ResetWindows();
}

void _DemoInteract::PaintMatterBT(int32_t penIndex, const BrushCapsule& capsule, const DemoPaintParams& params)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(3)) && g_paintColourNoticeDue)
    {
        g_paintColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed).WriteStr("_DemoInteract::PaintMatterBT: no color data provided!\n").SetMsgType(kvMsgGrey);
    }
    // The pen's volume BTs staged around the walk, for the surface test
    // across BT borders.
    ke::database::_KvVBTCache<4> window;
    window.Bind(pen.slots[Pen::kVolumeSlot].layer, uint32_t(pen.lodIndex), false);
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = 1;
    bool anyWritten = false;
    for (const KvVec3i& cell : WalkBts(penIndex, capsule.GetBox()))
    {
        const KvVec3i min = cell * (8 * e);
        currentBtBox = {min.x, min.y, min.z, min.x + 8 * e, min.y + 8 * e, min.z + 8 * e};
        if (!CapsuleTouchesBox(capsule, currentBtBox))
            continue;
        window.SetCentre({cell.x & ~1, cell.y & ~1, cell.z & ~1}, true);
        uint64_t surface[8];
        if (!window.GetSurfaceMask({cell.x & 1, cell.y & 1, cell.z & 1}, surface))
            continue;
        PaintBtVoxels(penIndex, cell, surface, capsule, params, anyWritten);
    }
    pen.markModifications = savedMark;
    window.Reset();
    for (AABB3i* box : {colourBox, materialBox, normalBox})
        if (box && box->maxX >= box->minX)
        {
            box->maxX += e;
            box->maxY += e;
            box->maxZ += e;
        }
}

void _DemoInteract::PaintBtVoxels(int32_t penIndex, const KvVec3i& cell, const uint64_t surface[8],
                                  const BrushCapsule& capsule, const DemoPaintParams& params, bool& anyWritten)
{
    Pen& pen = collection->levelCaches[size_t(penIndex)];
    const int32_t e = pen.VoxelSize();
    const CellPos c{cell.x, cell.y, cell.z};
    const KvVec3f rgb{params.colour[0], params.colour[1], params.colour[2]};
    uint32_t packed = PackVec3_11_11_10(rgb);
    if (packed == 0)
        packed = 1;
    uint8_t masks[kDemoMaskSlots][64], original[kDemoMaskSlots][64];
    for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
    {
        CopyBt(slots[size_t(m)].vlod, c, masks[m]);
        std::memcpy(original[m], masks[m], 64);
    }
    const int32_t target = params.materialIndex >= kMaskRock && params.materialIndex < kDemoMaskSlots &&
                                   slots[size_t(params.materialIndex)].vlod
                               ? params.materialIndex
                               : -1;
    ke::database::VLod* normals = pen.Lod(Pen::kNormal16Slot);
    const KvVec3i btMin{currentBtBox.minX, currentBtBox.minY, currentBtBox.minZ};
    bool written = false;
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int slot = MortonSlot(x, y, z);
                if (!((surface[slot >> 6] >> (slot & 63)) & 1))
                    continue;
                const KvVec3i p = btMin + KvVec3i{x, y, z} * e;
                const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                if (!capsule.ContainsPoint(centre))
                    continue;
                const CellPos at{p.x, p.y, p.z};
                if (params.colourSkip < 0.99f && pen.Lod(Pen::kColor32Slot))
                {
                    pen.SetColor32(at, packed);
                    written = true;
                    if (colourBox)
                        AABB3iExtendByPoint(*colourBox, p);
                }
                if (target < 0)
                    continue;
                const bool wasMarked = BitOf(masks[target], slot);
                masks[target][slot >> 3] |= uint8_t(1u << (slot & 7));
                written = true;
                if (materialBox)
                    AABB3iExtendByPoint(*materialBox, p);
                if (wasMarked || params.normalJitter <= 0.05f || !normals)
                    continue;
                if (g_paintNormalReads++ % 10000 == 0)
                    kvOut.SetMsgType(kvMsgYellow)
                        .WriteStr("_DemoInteract::PaintMatterBT: Extremely slow code for accessing voxels - it's WIP "
                                  "and likely not to be used anymore anywhere\n")
                        .SetMsgType(kvMsgGrey);
                const uint16_t code = normals->GetVoxelAttr16({p.x, p.z, p.y}, 0);
                if (code == 0)
                    continue;
                KvVec3f n = Jitter(KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(code), params.normalJitter, g_paintCursor);
                n = n / (KvLength(n) + 1e-18f);
                pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(n));
                if (normalBox)
                    AABB3iExtendByPoint(*normalBox, p);
            }
    if (!written)
        return;
    anyWritten = true;
    for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
    {
        if (!slots[size_t(m)].vlod || std::memcmp(masks[m], original[m], 64) == 0)
            continue;
        ke::database::BtHandle handle = slots[size_t(m)].vlod->GetBtForWrite(c);
        if (IsZeroBt(masks[m]))
            handle.RemoveBt();
        else
            std::memcpy(handle.GetBtForWrite(), masks[m], 64);
    }
}

std::array<int32_t, 8> DemoPaintMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                       const BrushCapsule& capsule, const DemoPaintParams& params, AABB3i& colour,
                                       AABB3i& material, AABB3i& normal)
{
    _DemoInteract context(core);
    context.colourBox = &colour;
    context.materialBox = &material;
    context.normalBox = &normal;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    std::array<int32_t, 8> result{0, 0, 0, 0, 0, 0, -1, 0};
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return result;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.PaintMatterBT(lod, capsule, params);
    if (material.maxX >= material.minX)
    {
        const int32_t m = params.materialIndex;
        const bool bound = m >= 0 && m < kDemoMaskSlots && context.slots[size_t(m)].vlod;
        context.result[6] = bound ? context.slots[size_t(m)].layerId : -1;
    }
    context.ResetWindows();
    std::copy(std::begin(context.result), std::end(context.result), result.begin());
    return result;
}

namespace
{
// The colour material list: the last of these masks that holds a voxel
// gives its material colour.
constexpr int32_t kColourMaterials[] = {kMaskSand, kMaskPlaster, kMaskStone, kMaskMortar,
                                        kMaskBrick, kMaskConcrete, kMaskRock};
uint32_t g_materialCursor = 0;

// Squared distance from p to the box [min, min + edge).
float SquaredDistanceToBox(const KvVec3f& p, const KvVec3i& min, int32_t edge)
{
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(min[a]), hi = float(min[a] + edge);
        const float d = p[a] < lo ? lo - p[a] : p[a] > hi ? p[a] - hi : 0.0f;
        d2 += d * d;
    }
    return d2;
}

// The weights of the 5x5x5 normal estimate: max(1 - d/2.5, 0)^0.2 / d, 0 at the centre.
const std::array<float, 125>& NormalWeights()
{
    static const std::array<float, 125> weights = [] {
        std::array<float, 125> w{};
        for (int z = -2; z <= 2; ++z)
            for (int y = -2; y <= 2; ++y)
                for (int x = -2; x <= 2; ++x)
                {
                    const float d = std::sqrt(float(x * x + y * y + z * z));
                    w[size_t((x + 2) + 5 * (y + 2) + 25 * (z + 2))] =
                        d == 0.0f ? 0.0f : std::pow(std::max(1.0f - d / 2.5f, 0.0f), 0.2f) / d;
                }
        return w;
    }();
    return weights;
}
} // namespace

uint32_t DemoRemovableMasks(uint32_t kind)
{
    const uint32_t sand = 1u << kMaskSand, plaster = 1u << kMaskPlaster, brick = 1u << kMaskBrick,
                   mortar = 1u << kMaskMortar, stone = 1u << kMaskStone, concrete = 1u << kMaskConcrete,
                   rock = 1u << kMaskRock;
    switch (kind)
    {
    case 0: return sand;
    case 1: return sand | plaster;
    case 2: return sand | plaster | brick;
    case 3: return sand | plaster | mortar;
    case 4: return sand | plaster | mortar | brick;
    case 5: return sand | plaster | mortar | brick | stone;
    case 6: return sand | plaster | mortar | brick | stone | concrete;
    case 7: return 0;
    default: return sand | plaster | mortar | brick | stone | concrete | rock;
    }
}

void _DemoInteract::RemoveMaterialBt(int32_t penIndex, const CellPos& offset, const KvVec3i& cell, int pass)
{
    Pen& pen = collection->levelCaches[size_t(penIndex)];
    const int32_t e = pen.VoxelSize();
    const KvVec3i btMin = cell * (8 * e);
    const float r2 = sphereRadius * sphereRadius;
    const CellPos c{cell.x, cell.y, cell.z};
    if (pass == 0)
    {
        uint64_t u[8] = {};
        for (int32_t m = kMaskRock; m < kDemoMaskSlots; ++m)
            if (((removableMasks >> m) & 1) && slots[size_t(m)].vlod)
            {
                const uint8_t* bt = slots[size_t(m)].window.Lookup(offset);
                for (int w = 0; w < 8; ++w)
                {
                    uint64_t word;
                    std::memcpy(&word, bt + 8 * w, 8);
                    u[w] |= word;
                }
            }
        bool any = false;
        for (int b = 0; b < 8; ++b)
        {
            if (u[b] == 0)
                continue;
            const KvVec3i blockMin = btMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e, ((b >> 2) & 1) * 4 * e};
            float far2 = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                const float d = std::max(std::fabs(sphereCentre[a] - (float(blockMin[a]) + 2.0f * float(e))) -
                                             2.0f * float(e),
                                         0.0f);
                far2 += d * d;
            }
            if (!(r2 > far2))
            {
                u[b] = 0;
                continue;
            }
            for (int z = 0; z < 4; ++z)
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x)
                    {
                        const int bit = MortonSlot(x, y, z);
                        if (!((u[b] >> bit) & 1))
                            continue;
                        const KvVec3i p = blockMin + KvVec3i{x, y, z} * e;
                        const KvVec3i centre = p + KvVec3i{e / 2, e / 2, e / 2};
                        const KvVec3f d = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e) - sphereCentre;
                        if (r2 >= KvDot(d, d))
                        {
                            any = true;
                            if (removedBox)
                                AABB3iExtendByPoint(*removedBox, centre);
                        }
                        else
                            u[b] &= ~(uint64_t(1) << bit);
                    }
        }
        if (!any)
            return;
        uint8_t* volume = slots[kMaskVolume].window.LookupForWrite(offset);
        for (int w = 0; w < 8; ++w)
        {
            uint64_t word;
            std::memcpy(&word, volume + 8 * w, 8);
            word &= ~u[w];
            std::memcpy(volume + 8 * w, &word, 8);
        }
        std::memcpy(slots[kMaskVolume].vlod->GetBtForWrite(c).GetBtForWrite(), volume, 64);
        return;
    }

    MaskSlot& surfaceSlot = slots[kMaskSurface];
    if (!surfaceSlot.vlod)
        return;
    uint64_t oldSurface[8], newSurface[8];
    std::memcpy(oldSurface, surfaceSlot.window.Lookup(offset), 64);
    slots[kMaskVolume].window.GetSurfaceMask(offset, newSurface);
    std::memcpy(surfaceSlot.window.LookupForWrite(offset), newSurface, 64);
    std::memcpy(surfaceSlot.vlod->GetBtForWrite(c).GetBtForWrite(), newSurface, 64);
    if (std::memcmp(oldSurface, newSurface, 64) == 0)
        return;
    ke::database::VLod* volume = slots[kMaskVolume].vlod;
    const std::array<float, 125>& weights = NormalWeights();
    for (int b = 0; b < 8; ++b)
    {
        const uint64_t exposed = newSurface[b] & ~oldSurface[b];
        if (exposed == 0)
            continue;
        const KvVec3i blockMin = btMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e, ((b >> 2) & 1) * 4 * e};
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    const int bit = MortonSlot(x, y, z);
                    if (!((exposed >> bit) & 1))
                        continue;
                    const KvVec3i p = blockMin + KvVec3i{x, y, z} * e;
                    const CellPos at{p.x, p.y, p.z};
                    if (!pen.Lod(Pen::kColor32Slot) || pen.GetColorRGB888(at, false) != 0)
                        continue;
                    const int slot = b * 64 + bit;
                    const float* rock = slots[kMaskRock].colour;
                    KvVec3f material{rock[0], rock[1], rock[2]};
                    for (const int32_t m : kColourMaterials)
                        if (slots[size_t(m)].vlod && BitOf(slots[size_t(m)].window.Lookup(offset), slot))
                            material = {slots[size_t(m)].colour[0], slots[size_t(m)].colour[1],
                                        slots[size_t(m)].colour[2]};
                    // The normal points to the empty space around, the
                    // neighbourhood colour is the mean of the stored ones.
                    KvVec3f n{0, 0, 0};
                    KvVec3f around{0, 0, 0};
                    int32_t coloured = 0;
                    for (int dz = -2; dz <= 2; ++dz)
                        for (int dy = -2; dy <= 2; ++dy)
                            for (int dx = -2; dx <= 2; ++dx)
                            {
                                const CellPos q{p.x + dx * e, p.y + dy * e, p.z + dz * e};
                                if (!volume->IsVoxelSet(q))
                                {
                                    n += KvVec3f{float(dx), float(dy), float(dz)} *
                                         weights[size_t((dx + 2) + 5 * (dy + 2) + 25 * (dz + 2))];
                                    continue;
                                }
                                if (std::abs(dx) > 1 || std::abs(dy) > 1 || std::abs(dz) > 1)
                                    continue;
                                if (const auto [code, found] = pen.Lod(Pen::kColor32Slot)->TryGetVoxelAttr32(q);
                                    found && code != 0)
                                {
                                    const auto rgb = UnpackVec3_11_11_10(code);
                                    around += KvVec3f{rgb[0], rgb[1], rgb[2]};
                                    ++coloured;
                                }
                            }
                    const float length = KvLength(n);
                    n = Jitter(n / (length == 0.0f ? 1.0f : length), 0.25f, g_materialCursor);
                    n = n / (KvLength(n) + 1e-18f);
                    const KvVec3f derived = coloured > 0 ? around / float(coloured) : material;
                    pen.SetColorRGB(at, derived * 0.8f + material * 0.2f, 1);
                    if (pen.Lod(Pen::kNormal16Slot))
                        pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(n));
                    if (colourBox)
                        AABB3iExtendByPoint(*colourBox, p + KvVec3i{1, 1, 1});
                }
    }
}

void DemoRemoveMaterialMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                              const KvVec3f& centre, float radius, AABB3i& removed, AABB3i& colour,
                              uint32_t removalKind)
{
    _DemoInteract context(core);
    context.removedBox = &removed;
    context.colourBox = &colour;
    context.removableMasks = DemoRemovableMasks(removalKind);
    context.sphereCentre = centre;
    context.sphereRadius = radius;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return;
    _KvVPlotterHead& head = *context.collection;
    ke::database::VLod* coarse =
        lod + 4 < head.lodRecordCount ? head.levelCaches[size_t(lod + 4)].Lod(Pen::kVolumeSlot) : nullptr;
    if (!coarse)
    {
        kvOut.WriteStr("WARN: Material RM Tool: cannot load matter mask low-LOD pen #").WriteInt(lod + 4).WriteStr("!\n");
        return;
    }
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.updateSurfaceMask = 1;
    if (!context.slots[kMaskVolume].vlod)
        return;
    Pen& pen = head.levelCaches[size_t(lod)];
    const int32_t e = pen.VoxelSize();
    const int32_t s = pen.VoxelShift();
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = 1;
    const AABB3i sphereBox{int32_t(centre.x - radius), int32_t(centre.y - radius), int32_t(centre.z - radius),
                           int32_t(centre.x + radius), int32_t(centre.y + radius), int32_t(centre.z + radius)};
    const int32_t coarseEdge = 16 * e;
    for (int pass = 0; pass < 2; ++pass)
    {
        const AABB3i box = pass == 1 ? AABB3iGrown(sphereBox, 2 * e) : sphereBox;
        context.ResetWindows();
        context.BindWindows();
        AABB3i walk = box;
        AABB3iAlignToStep(walk, coarse->GetBtEdge());
        std::vector<CellPos> coarseBts;
        for (ke::database::ReadBtIterator it = coarse->ReadBtIteratorAabb(walk, false); it.IsValid(); it.Next())
            coarseBts.push_back(it.GetBtPosition());
        for (const CellPos& cb : coarseBts)
        {
            uint8_t data[64];
            CopyBt(coarse, cb, data);
            for (int z = 0; z < 8; ++z)
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                    {
                        if (!BitOf(data, MortonSlot(x, y, z)))
                            continue;
                        const KvVec3i p{(cb.x * 8 + x) * coarseEdge, (cb.y * 8 + y) * coarseEdge,
                                        (cb.z * 8 + z) * coarseEdge};
                        if (!(box.minX < p.x + coarseEdge && p.x < box.maxX && box.minY < p.y + coarseEdge &&
                              p.y < box.maxY && box.minZ < p.z + coarseEdge && p.z < box.maxZ))
                            continue;
                        const CellPos windowCentre{p.x >> (s + 3), p.y >> (s + 3), p.z >> (s + 3)};
                        for (int32_t i = 0; i < kDemoMaskSlots; ++i)
                            if ((pass == 1 || i != kMaskSurface) && context.slots[size_t(i)].vlod)
                                context.slots[size_t(i)].window.SetCentre(windowCentre, true);
                        for (int k = 0; k < 8; ++k)
                        {
                            const CellPos offset{k & 1, (k >> 1) & 1, (k >> 2) & 1};
                            const KvVec3i cell{windowCentre.x + offset.x, windowCentre.y + offset.y,
                                               windowCentre.z + offset.z};
                            if (!(SquaredDistanceToBox(centre, cell * (8 * e), 8 * e) < radius * radius))
                                continue;
                            if (pass == 0 && IsZeroBt(context.slots[kMaskVolume].window.Lookup(offset)))
                                continue;
                            context.RemoveMaterialBt(lod, offset, cell, pass);
                        }
                    }
        }
    }
    pen.markModifications = savedMark;
    context.ResetWindows();
}

namespace
{
uint32_t g_plotCursor = 0;
bool g_plotColourNoticeDue = true;

// 8-bit channel values widened to the 32-bit code; never 0.
uint32_t WidenRGB888(uint32_t r, uint32_t g, uint32_t b)
{
    const uint32_t code = ((r << 3) | (r >> 5)) | (((g << 3) | (g >> 5)) << 11) | (((b << 2) | (b >> 6)) << 22);
    return code == 0 ? 1 : code;
}

bool WithinRadius(const KvVec3f& p, const KvVec3f& centre, float radius)
{
    const KvVec3f d = p - centre;
    return KvDot(d, d) <= radius * radius;
}

// Per axis the side of [min, min + edge) farther from the centre, grown by grow.
KvVec3f FarCorner(const KvVec3i& min, int32_t edge, int32_t grow, const KvVec3f& centre)
{
    KvVec3f corner;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(min[a]), hi = float(min[a] + edge);
        corner[a] = std::fabs(centre[a] - lo) > std::fabs(centre[a] - hi) ? lo - float(grow) : hi + float(grow);
    }
    return corner;
}
} // namespace

void _DemoInteract::PlotMatter(int32_t penIndex, const KvVec3f& c, float r, const DemoPlotParams& params)
{
    _KvVPlotterHead& head = *collection;
    Pen& pen = head.levelCaches[size_t(penIndex)];
    ke::database::VLod* volume = pen.Lod(Pen::kVolumeSlot);
    if (!volume)
        return;
    const int32_t e = pen.VoxelSize();
    const int32_t btEdge = 8 * e;
    const int32_t target = params.materialIndex >= kMaskRock && params.materialIndex < kDemoMaskSlots &&
                                   slots[size_t(params.materialIndex)].vlod
                               ? params.materialIndex
                               : -1;
    result[6] = target >= 0 ? slots[size_t(target)].layerId : -1;
    ke::database::VLod* material = target >= 0 ? slots[size_t(target)].vlod : nullptr;
    if (!HoldsBts(pen.Lod(Pen::kColor32Slot)) && !HoldsBts(pen.Lod(3)) && g_plotColourNoticeDue)
    {
        g_plotColourNoticeDue = false;
        kvOut.SetMsgType(kvMsgRed).WriteStr("_DemoInteractPlotMatter: no color data provided!\n").SetMsgType(kvMsgGrey);
    }
    const float skin = (1.5f * 1.74f * float(e)) * (1.5f * 1.74f * float(e));
    AABB3i voxelBox{int32_t(c.x - r), int32_t(c.y - r), int32_t(c.z - r), int32_t(c.x + r), int32_t(c.y + r),
                    int32_t(c.z + r)};
    AABB3iAlignToStep(voxelBox, e);
    AABB3i box = AABB3iGrown(voxelBox, e);
    AABB3iAlignToStep(box, btEdge);
    box.minY = std::max(box.minY, 0);
    const int32_t wholeGrow = int32_t(1.73f * 1.5f * float(e));
    const int32_t blockGrow = int32_t(1.73f * float(e));
    AABB3i added = ContentChangeBoxes::Empty(), coloured = ContentChangeBoxes::Empty();
    const uint8_t savedMark = pen.markModifications;
    pen.markModifications = 1;
    for (int32_t z = box.minZ; z < box.maxZ; z += btEdge)
        for (int32_t y = box.minY; y < box.maxY; y += btEdge)
            for (int32_t x = box.minX; x < box.maxX; x += btEdge)
            {
                const KvVec3i cellMin{x, y, z};
                const CellPos cell{x >> (pen.VoxelShift() + 3), y >> (pen.VoxelShift() + 3), z >> (pen.VoxelShift() + 3)};
                if (WithinRadius(FarCorner(cellMin, btEdge, wholeGrow, c), c, r))
                {
                    std::memset(volume->GetBtForWrite(cell).GetBtForWrite(), 0xFF, 64);
                    if (material)
                        std::memset(material->GetBtForWrite(cell).GetBtForWrite(), 0xFF, 64);
                    AABB3iExtendByPoint(added, cellMin);
                    AABB3iExtendByPoint(added, cellMin + KvVec3i{btEdge, btEdge, btEdge});
                    continue;
                }
                uint8_t vol[64], mat[64], volBefore[64], matBefore[64];
                CopyBt(volume, cell, vol);
                CopyBt(material, cell, mat);
                std::memcpy(volBefore, vol, 64);
                std::memcpy(matBefore, mat, 64);
                for (int b = 0; b < 8; ++b)
                {
                    const KvVec3i blockMin = cellMin + KvVec3i{(b & 1) * 4 * e, ((b >> 1) & 1) * 4 * e,
                                                               ((b >> 2) & 1) * 4 * e};
                    if (WithinRadius(FarCorner(blockMin, 4 * e, blockGrow, c), c, r))
                    {
                        std::memset(vol + 8 * b, 0xFF, 8);
                        std::memset(mat + 8 * b, 0xFF, 8);
                        AABB3iExtendByPoint(added, blockMin);
                        AABB3iExtendByPoint(added, blockMin + KvVec3i{4 * e, 4 * e, 4 * e});
                        continue;
                    }
                    for (int i = 0; i < 64; ++i)
                    {
                        const int vx = i & 3, vy = (i >> 2) & 3, vz = (i >> 4) & 3;
                        const KvVec3i p = blockMin + KvVec3i{vx, vy, vz} * e;
                        if (p.x < voxelBox.minX || p.x >= voxelBox.maxX || p.y < voxelBox.minY ||
                            p.y >= voxelBox.maxY || p.z < voxelBox.minZ || p.z >= voxelBox.maxZ)
                            continue;
                        const KvVec3f centre = KvVecCast<float>(p) + KvVec3f{0.5f, 0.5f, 0.5f} * float(e);
                        if (!WithinRadius(centre, c, r))
                            continue;
                        const int slot = 64 * b + MortonSlot(vx, vy, vz);
                        vol[slot >> 3] |= uint8_t(1u << (slot & 7));
                        mat[slot >> 3] |= uint8_t(1u << (slot & 7));
                        AABB3iExtendByPoint(added, p);
                        KvVec3f d = centre - c;
                        d = d / (KvLength(d) + 1e-18f);
                        const KvVec3f toSurface = centre - (c + d * r);
                        if (!(skin > KvDot(toSurface, toSurface)))
                            continue;
                        KvVec3f rgb{0.3f, 0.3f, 0.3f};
                        const CellPos at{p.x, p.y, p.z};
                        if (params.colourSource <= 0.99f)
                            if (const uint32_t code =
                                    LookupColour(head, Pen::kColor32Slot, penIndex, head.lodRecordCount - 1, at))
                            {
                                const auto unpacked = UnpackVec3_11_11_10(code);
                                rgb = {unpacked[0], unpacked[1], unpacked[2]};
                            }
                        if (params.tint > 0.0f)
                        {
                            const float l = 0.299f * rgb.x + 0.587f * rgb.y + 0.114f * rgb.z;
                            rgb = KvVec3f{params.colour[0], params.colour[1], params.colour[2]} * (l * 1.9f);
                        }
                        uint32_t channel[3];
                        for (int a = 0; a < 3; ++a)
                            channel[a] = uint32_t(std::clamp(int32_t(rgb[a] * 255.0f), 0, 255));
                        if (pen.Lod(Pen::kColor32Slot))
                            pen.SetColor32(at, WidenRGB888(channel[0], channel[1], channel[2]));
                        if (params.normalJitter > 0.0f)
                        {
                            d = Jitter(d, params.normalJitter, g_plotCursor);
                            d = d / (KvLength(d) + 1e-18f);
                        }
                        if (pen.Lod(Pen::kNormal16Slot))
                            pen.SetNormal16(at, KE_SAMPLE_ATTR::_N16Sample::EncodeNormal(d));
                        AABB3iExtendByPoint(coloured, p);
                    }
                }
                if (std::memcmp(vol, volBefore, 64) != 0)
                    std::memcpy(volume->GetBtForWrite(cell).GetBtForWrite(), vol, 64);
                if (material && std::memcmp(mat, matBefore, 64) != 0)
                    std::memcpy(material->GetBtForWrite(cell).GetBtForWrite(), mat, 64);
            }
    pen.markModifications = savedMark;
    if (addedBox && added.maxX >= added.minX)
        AABB3iExtendUnlessEmpty(*addedBox, AABB3iGrown(added, e), true);
    if (colourBox && coloured.maxX >= coloured.minX)
        AABB3iExtendUnlessEmpty(*colourBox, AABB3iGrown(coloured, e), true);
}

std::array<int32_t, 8> DemoPlotMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                      const KvVec3f& centre, float radius, const DemoPlotParams& params,
                                      AABB3i& added, AABB3i& colour)
{
    _DemoInteract context(core);
    context.addedBox = &added;
    context.colourBox = &colour;
    context.collection = core.Collection(hit.collectionId >= 0 ? hit.collectionId : 0);
    std::array<int32_t, 8> result{0, 0, 0, 0, 0, 0, -1, 0};
    if (!context.collection || lod < 0 || lod >= context.collection->lodRecordCount)
        return result;
    context.InitMaterialColors();
    context.BindMaterialMasks(lod);
    context.PlotMatter(lod, centre, radius, params);
    context.ResetWindows();
    std::copy(std::begin(context.result), std::end(context.result), result.begin());
    return result;
}
