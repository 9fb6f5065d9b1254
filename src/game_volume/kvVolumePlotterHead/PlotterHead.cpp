/*
 * Finds or creates the layers of one volume, ties them to numbered slots and to one pen per level,
 * and computes coarser levels from finer ones. Init builds the names and clears the slots;
 * PrepareLayers then fills them, starting with the volume in slot 0, which the other layers are
 * measured against. The slot table holds the layer indices and the pens cache the pointers found
 * through them, so a change to the table must be followed by a new binding. GenLODs goes from fine
 * to coarse and picks its rule by the layer's kind. The array at the end owns the heads and cleans
 * them up.
 */
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/System/Log.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>

using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::VLod;

namespace
{
// The two shifts take effect together: PrepareLayers applies them only if both are non-zero.
struct StdLayer
{
    const char* name;
    int kind;
    int saveMode;
    int lodGenWord;
    int sdpShift;
    int btShift;
};

// Shift marker of "rend/compiled": the render level counts plus 4.
constexpr int kCompiledShift = INT_MIN;

// The position in the table is the slot number, which other code relies on: "rend/n16" is entry
// 11, the kNormalSlot of GenNormals. An entry put in the middle would renumber all slots after it.
constexpr StdLayer kStdLayers[] = {
    {"volume", 1, 4, 1, 0, 0},          {"rend/color1", 10, 4, 1, 0, 0},
    {"rend/color2", 11, 4, 1, 0, 0},    {"rend/color4", 12, 4, 1, 0, 0},
    {"rend/color8", 13, 4, 1, 0, 0},    {"rend/color16", 14, 4, 1, 0, 0},
    {"rend/color32", 15, 4, 1, 0, 0},   {"rend/color4bck", 12, 4, 1, 0, 0},
    {"rend/color32bck", 15, 4, 1, 0, 0}, {"rend/n4", 20, 4, 1, 0, 0},
    {"rend/n8", 21, 4, 1, 0, 0},        {"rend/n16", 22, 4, 1, 0, 0},
    {"rend/ao1", 26, 4, 1, 0, 0},       {"rend/ao2", 27, 4, 1, 0, 0},
    {"rend/ao4", 28, 4, 1, 0, 0},       {"rend/ao8", 29, 4, 1, 1, 1},
    {"rend/shine", 15, 3, 1, 5, 5},     {"rend/shade", 0, 4, 1, 0, 0},
    {"rend/shadedyn", 0, 3, 1, 6, 6},   {"rend/iidyn", 0, 3, 1, 6, 6},
    {"rend/fog", 42, 3, 1, 5, 5},       {"lprobeconfig", 36, 4, 1, 4, 1},
    {"lprobedata", 37, 4, 1, 1, -2},    {"rend/compiled", 30, 0, 0, kCompiledShift, kCompiledShift},
    {"subvox8", 0, 4, 1, 0, 0},         {"surfmask", 0, 4, 1, 0, 0},
    {"modBT", 1, 4, 1, 3, 3},           {"mod", 1, 4, 1, 0, 0},
    {"mask", 1, 4, 1, 0, 0},            {"status", 0, 4, 1, 5, 5},
    {"matratio", 110, 4, 1, 0, 0},      {"metallicity4", 110, 4, 1, 0, 0},
    {"metallicity_flat", 0, 4, 1, 0, 0}, {"metalcolor8", 0, 4, 1, 0, 0},
    {"roughness4", 110, 4, 1, 0, 0},    {"specular8", 0, 4, 1, 0, 0},
    {"specular32", 15, 4, 1, 0, 0},     {"glossiness4", 0, 4, 1, 0, 0},
    {"emissive32", 15, 4, 1, 0, 0},     {"skin128", 120, 4, 1, 0, 0},
    {"skin_extension128", 120, 4, 1, 0, 0}, {"rend/n32", 23, 0, 1, 0, 0},
};
// The table covers slots 0 to 41, which leaves 42 as the first slot without a standard name;
// PrepareLayers gives that one to the BT8 colour layer.
constexpr int kStdLayerCount = int(std::size(kStdLayers));

// The coarsest voxel a level may have: .kv files hold voxel shifts up to 27,
// and its BT edge (2^30) is the last one within the 32-bit data coordinates.
constexpr int32_t kMaxVoxelShift = 27;

// Shift 3 gives 8; a shift outside 0..30 gives 0, meaning no edge.
int32_t ShiftEdge(int32_t sdp) { return sdp >= 0 && sdp < 31 ? 1 << sdp : 0; }

AABB3i EmptyBox()
{
    AABB3i box;
    box.InitEmpty(true);
    return box;
}

// Maxima are exclusive, so a box from 4 to 4 holds nothing.
bool IsEmptyOnAnyAxis(const AABB3i& b) { return b.minX >= b.maxX || b.minY >= b.maxY || b.minZ >= b.maxZ; }

// Kind 17 ("rend/color_BT8/16") holds 128-bit values, and the 16-bit colour
// average that would make its coarser levels writes 16-bit values into
// them, overwriting unrelated bytes; its levels are created and left as
// they are. Said once until the once-flags are reset.
std::atomic<bool> g_wideColourNoted{false};

void NoteWideColourLevelsKept()
{
    // The exchange sets the flag and returns its old value in one step, so among concurrent
    // callers just one prints the warning.
    if (g_wideColourNoted.exchange(true))
        return;
    KE_LOG_WARN("_KvVPlotterHead::GenLODs: layer kind 17 holds 128-bit values, which the 16-bit colour average "
                "would overwrite; its coarser levels are created and not computed");
}

int KindOf(ILayer& layer) { return int(layer.GetLodGenMethod()); }

// The "printed 1x in 8" counts of layers taken over from the layer manager.
std::atomic<uint32_t> g_preExistingUses{0};
std::atomic<uint32_t> g_preExistingAuxNames{0};
} // namespace

// The next level is one shift coarser than the last one: from 26 a level can be added, from 27
// not. A layer without levels has nothing to continue from and gives false.
bool _KvVPlotterHead::CanAddLevel(ILayer& layer)
{
    return layer.GetLodCount() != 0 && layer.GetLod(layer.GetLodCount() - 1)->GetVoxelShift() + 1 <= kMaxVoxelShift;
}

void _KvVPlotterHead::ResetOnceFlags()
{
    g_wideColourNoted = false;
    g_preExistingUses = 0;
    g_preExistingAuxNames = 0;
    ResetHiddenVoxelWarnings();
}

// Empty boxes are dropped silently, and the list type is left as it is. A BOX_LIST that ends up
// with no boxes selects nothing, which is not the same as ALL_SPACE.
void _KvVPlotterHead::SpatialList::Add(const AABB3i& box)
{
    if (!IsEmptyOnAnyAxis(box))
        boxes.push_back(box);
}

_KvVPlotterHead::_KvVPlotterHead(int id) : collectionId(id), contentBox(EmptyBox())
{
    slotLayer.fill(-1);
}

// Slots past the table, such as 42 and the aux slots, have no standard name and give null.
const char* _KvVPlotterHead::GetStdLayerName(int slot)
{
    return slot >= 0 && slot < kStdLayerCount ? kStdLayers[slot].name : nullptr;
}

// Pen j is bound to level j of each slot's layer. This replaces the shifted levels that
// PrepareLayer gives to layers coarser than the volume, so it has to run before PrepareLayer and
// not after it.
void _KvVPlotterHead::BindPens()
{
    for (int j = 0; j < kLodRecordCount; ++j)
    {
        Pen& pen = levelCaches[size_t(j)];
        pen.Init(j, layerManager, this);
        pen.BindLayers(layerManager);
    }
}

// Resets the head for a new manager without making a layer. The settings and the manager are kept
// as plain pointers and must outlive their use here.
int _KvVPlotterHead::Init(int id, _KvRendVolumeSettings* s, ke::database::ILayerManager* manager,
                          const std::string& prefix)
{
    collectionId = id;
    settings = s;
    layerManager = manager;
    namePrefix = prefix;
    for (auto& name : slotName)
        name.clear();
    for (int i = 0; i < kStdLayerCount; ++i)
    {
        // With prefix "a" slot 0 is named "a/volume"; without a prefix it is "volume".
        std::string name = prefix;
        if (!name.empty())
            name.append("/");
        name.append(kStdLayers[i].name);
        slotName[size_t(i)] = std::move(name);
    }
    atlasGraphLayer = -1;
    slotLayer.fill(-1);
    contentBox = EmptyBox();
    if (averageDepth == 0)
        averageDepth = 2;
    // Goes back to the full number of records; PrepareLayers cuts it to the volume's level count
    // afterwards.
    lodRecordCount = kLodRecordCount;
    // With all indices at -1 this clears the level pointers left from an earlier manager.
    BindPens();
    return 0;
}

// Mode 0 looks for the prefixed names, other modes for the bare standard names; what is not found
// is created under the prefixed name in either case. Returns 0 or the negative code of the step
// that failed, and layers made before the failure stay in the manager.
int _KvVPlotterHead::PrepareLayers(int mode)
{
    if (!layerManager)
        return -1;
    if (averageDepth == 0)
        averageDepth = 2;
    const int sdp = baseSdp - layerSdpOffset;
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        // Slots without a standard name keep what they hold (-1 after Init),
        // so a second preparation finds slot 42 taken.
        if (slot >= kStdLayerCount)
            continue;
        const StdLayer& std = kStdLayers[slot];
        const uint32_t found = mode == 0 ? layerManager->FindLayerIndex(slotName[size_t(slot)].c_str(), 0)
                                         : layerManager->FindLayerIndex(std.name, 4);
        // 0xFFFFFFFF means not found. A layer that was found keeps its own levels and shifts; the
        // table's shifts are applied to new layers only.
        if (found != 0xFFFFFFFFu)
        {
            slotLayer[size_t(slot)] = int32_t(found);
            continue;
        }
        int sdpShift = std.sdpShift;
        int btShift = std.btShift;
        if (sdpShift == kCompiledShift)
        {
            // The shift depends on the settings: 3 and 2 levels give 3 + 2 + 4 = 9, and no
            // settings give 4.
            const int s = settings ? settings->gchunkLevelCount + settings->tsegmLevelCount + 4 : 4;
            sdpShift = btShift = s;
        }
        // The level count below leaves room for the shift: with sdp 10 and a shift of 6, level 0
        // ends at 16 and 27 - 16 + 1 = 12 levels fit, the last one at 27.
        const bool shifted = sdpShift != 0 && btShift != 0;
        // A shifted layer gets only the levels that stay within the coarsest
        // voxel after its shift.
        const int lods = shifted ? std::clamp(kMaxVoxelShift - (sdp + std::max(sdpShift, 0)) + 1, 1, 15) : 15;
        const int index = CreateLayer(slotName[size_t(slot)], sdp, lods, std.kind, std.saveMode, std.lodGenWord);
        if (index < 0)
            return -1;
        slotLayer[size_t(slot)] = index;
        if (shifted)
        {
            // The shift reaches the levels through this slot of every pen;
            // all slots are bound once below.
            for (int j = 0; j < kLodRecordCount; ++j)
            {
                levelCaches[size_t(j)].Init(j, layerManager, this);
                levelCaches[size_t(j)].BindSlot(slot);
            }
            ShiftLayerVoxelSdp(slot, sdpShift, btShift);
        }
    }
    BindPens();
    ILayer* volume = levelCaches[0].slots[0].layer;
    if (!volume)
        return -1;
    // From here on the loops over the pens stop at the volume's last level.
    lodRecordCount = std::min<int32_t>(lodRecordCount, int32_t(volume->GetLodCount()));

    std::string bt8 = namePrefix;
    bt8.append("/rend/color_BT8/16");
    // A database saved with this layer brings it back; making another one
    // would add a copy at every save and load.
    const uint32_t stored = mode == 0 ? layerManager->FindLayerIndex(bt8.c_str(), 0)
                                      : layerManager->FindLayerIndex("rend/color_BT8/16", 4);
    const int existing = stored == 0xFFFFFFFFu ? -1 : int(stored);
    // The -3 is relative: the layer starts three shifts coarser than the volume, so pens 0 to 2
    // get no level of it.
    if (const int r = PrepareLayer(42, bt8, -3, 15, 17, 4, 1, existing); r != 0)
        return r;
    // Every base material of the volume material table has its 1-bit mask
    // layer of the same name.
    const auto& materials = KE_VOLUME_MAT::g_BaseMatTable;
    // A level count of -1 asks for as many levels as the volume has. The first negative result
    // ends the preparation and is returned.
    for (int32_t m = 0; m < materials.MaterialCount(); ++m)
        if (const int a = GetAuxLayer(materials.GetMat(m)->name, false, 0, -1, 1, 4, 1); a < 0)
            return a;
    return 0;
}

// Puts a new or existing layer into a free slot. The refusals are -6 for a slot out of range, -2
// for one already taken, -3 for no volume layer, -4 for a volume without levels and -5 for a layer
// finer than the volume; a failed creation returns its own code. The slot is written only after
// all of these are passed.
int _KvVPlotterHead::PrepareLayer(int slot, const std::string& name, int sdp, int lodCount, int kind, int saveMode,
                                  int lodGenWord, int existingLayerIndex)
{
    if (slot < 0 || slot >= kSlotCount)
        return -6;
    if (slotLayer[size_t(slot)] >= 0)
        return -2;
    ILayer* volume = layerManager ? layerManager->GetLayerChecked(slotLayer[0]) : nullptr;
    if (!volume)
        return -3;
    if (volume->GetLodCount() == 0)
        return -4;
    const int32_t volumeSdp = volume->GetLod(0)->GetVoxelShift();
    // A positive sdp is the voxel shift itself, zero or a negative one counts from the volume. For
    // a volume at shift 2, both 5 and -3 give 5, an offset of 3 levels.
    const int32_t target = sdp > 0 ? sdp : volumeSdp - sdp;
    const int32_t offset = target - volumeSdp;
    if (offset < 0)
        return -5;
    // Ends the layer at the volume's coarsest level: 10 volume levels and an offset of 3 leave 7.
    if (lodCount <= 0)
        lodCount = int(volume->GetLodCount()) - offset;

    int index = -1;
    // An existing layer is taken as it is: name, kind, level count and save mode from the
    // arguments are then not used.
    ILayer* existing = existingLayerIndex >= 0 ? layerManager->GetLayerChecked(existingLayerIndex) : nullptr;
    if (existing)
    {
        // The old count is tested, so the message comes with the 1st, 9th and 17th use.
        if (g_preExistingUses++ % 8 == 0)
        {
            KE_LOG_DEBUG("_KvVPlotterHead::PrepareLayer: (printed 1x in 8) Using pre-existing LMan layer (idx={} "
                         "name=\"{}\") - some functionality may be broken if layer or its LODs weren't set up properly",
                         existingLayerIndex, existing->name);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("_KvVPlotterHead::PrepareLayer: (printed 1x in 8) Using pre-existing LMan layer (idx=")
                .WriteInt(existingLayerIndex)
                .WriteStr(" name=\"")
                .WriteStr(existing->name.c_str())
                .WriteStr("\") - some functionality may be broken if layer or its LODs weren't set up properly\n")
                .SetMsgType(kvMsgGrey);
        }
        index = existingLayerIndex;
    }
    else
    {
        index = CreateLayer(name, target, lodCount, kind, saveMode, lodGenWord);
        if (index < 0)
            return index;
    }
    slotLayer[size_t(slot)] = index;
    ILayer* layer = layerManager->GetLayerChecked(index);
    for (int j = 0; j < lodRecordCount; ++j)
    {
        SlotLod& e = levelCaches[size_t(j)].slots[size_t(slot)];
        e.layerIndex = index;
        e.layer = layer;
        // Lines up voxel sizes between the layer and the volume. With an offset of 3, pens 0 to 2
        // have no level and pen 3 gets level 0.
        e.lodIndex = j < offset ? -1 : j - offset;
        e.lod = e.lodIndex >= 0 && layer ? layer->GetLodChecked(uint32_t(e.lodIndex)) : nullptr;
        // Calculated from the target and not read from the level, so it matches an existing layer
        // only if that layer's level 0 lies at the target shift. With target 5 and offset 3, pen 3
        // gets 5 and pen 4 gets 6.
        e.voxelSdp = j < offset ? 0 : target - offset + j;
        e.voxelEdge = ShiftEdge(e.voxelSdp);
    }
    return 0;
}

// Returns the manager's index of the new layer, or -1. The level count is a wish: a layer stopped
// early by the coarsest voxel is still a success.
int _KvVPlotterHead::CreateLayer(const std::string& name, int sdp, int lodCount, int kind, int saveMode, int lodGenWord)
{
    if (!layerManager)
        return -1;
    const int32_t index = int32_t(layerManager->CreateLayer());
    ILayer* layer = layerManager->GetLayerChecked(index);
    if (!layer)
        return -1;
    // The database keeps the kind as the layer's generation method (with the
    // value width it implies), the save mode as its content type and the
    // generation word as its dictionary word: the .kv layer tags 8, 7 and 6.
    layer->name = name;
    layer->SetLodGenMethod(uint32_t(kind), true);
    layer->contentType = uint32_t(saveMode);
    layer->dictionaryReferenceFlag = uint32_t(lodGenWord);
    // A BT is 8 voxels wide, so its shift is sdp + 3 and must not be negative: -3 is the finest
    // voxel shift accepted and 27 the coarsest.
    if (sdp + 3 >= 0 && sdp <= kMaxVoxelShift)
        layer->AddLod(3, sdp);
    if (layer->GetLodCount() == 0)
    {
        // Without a first level the layer is of no use, so it is taken out again and a failed call
        // leaves nothing behind.
        layerManager->RemoveLayer(index);
        return -1;
    }
    // A new layer holds nothing to generate its levels from: they are only
    // added. No slot holds the layer yet; the caller binds it.
    for (int i = 1; i < lodCount; ++i)
    {
        // Stops at the coarsest voxel even if more levels were asked for: from shift 20, a request
        // for 15 gives the 8 levels at shifts 20 to 27.
        while (layer->GetLodCount() <= uint32_t(i) &&
               layer->GetLod(layer->GetLodCount() - 1)->GetVoxelShift() + 1 <= kMaxVoxelShift)
            layer->AddNextLod();
        if (!layer->GetLodChecked(uint32_t(i)))
            break;
    }
    return index;
}

// Takes the first free aux slot and returns its aux number, not the slot number, which is
// kFirstAuxSlot higher. All failures, including the various codes of PrepareLayer, come back as
// -1.
int _KvVPlotterHead::PrepareGetAuxLayer(const std::string& name, bool highOnly, int sdpOffset, int lodCount, int kind,
                                        int saveMode)
{
    // highOnly leaves the aux numbers below kHighAuxFirst out of the search, even if they are
    // free.
    int a = highOnly ? kHighAuxFirst : 0;
    for (; a < kAuxCount; ++a)
        if (slotLayer[size_t(kFirstAuxSlot + a)] < 0)
            break;
    if (a >= kAuxCount)
    {
        KE_LOG_WARN("_KvVPlotterHead::PrepareGetAuxLayer: cannot provide aux layer, all were used up already");
        return -1;
    }
    const SlotLod& volume = levelCaches[0].slots[0];
    if (!volume.layer || !volume.lod)
        return -1;
    const uint32_t found = layerManager->FindLayerIndex(name.c_str(), 0);
    if (found != 0xFFFFFFFFu)
    {
        if (g_preExistingAuxNames++ % 8 == 0)
        {
            KE_LOG_DEBUG("Layer \"{}\" (and some others) already exists in LMan - will try to assign it to a new aux "
                         "slot in the Ph (note that this is potentially dangerous - what if the layer wasn't "
                         "initialized correctly?)",
                         name);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Layer \"")
                .WriteStr(name.c_str())
                .WriteStr("\" (and some others) already exists in LMan - will try to assign it to a new aux slot in "
                          "the Ph (note that this is potentially dangerous - what if the layer wasn't initialized "
                          "correctly?)\n")
                .SetMsgType(kvMsgGrey);
        }
    }
    // A negative offset counts as 0 here; GetAuxLayer handles offsets in both directions by
    // shifting afterwards.
    const int sdp = volume.lod->GetVoxelShift() + (sdpOffset > 0 ? sdpOffset : 0);
    if (lodCount < 0)
        lodCount = int(volume.layer->GetLodCount());
    const int existing = found == 0xFFFFFFFFu ? -1 : int(found);
    return PrepareLayer(kFirstAuxSlot + a, name, sdp, lodCount, kind, saveMode, 1, existing) == 0 ? a : -1;
}

// Looks for the name among the aux slots already bound and prepares a new slot only if it is not
// there. In both cases the layer is then brought to the wanted offset from the volume. Returns the
// aux number, or a negative value on failure.
int _KvVPlotterHead::GetAuxLayer(const std::string& name, bool highOnly, int sdpOffset, int lodCount, int kind,
                                 int saveMode, int /*lodGenWord*/)
{
    int found = -1;
    for (int a = highOnly ? kHighAuxFirst : 0; a < kAuxCount && found < 0; ++a)
    {
        ILayer* layer = layerManager ? layerManager->GetLayerChecked(slotLayer[size_t(kFirstAuxSlot + a)]) : nullptr;
        if (layer && layer->name == name)
            found = a;
    }
    const SlotLod& volume = levelCaches[0].slots[0];
    if (!volume.layer || !volume.lod)
        return -1;
    const int32_t want = volume.lod->GetVoxelShift() + sdpOffset;
    if (found >= 0)
    {
        ILayer* layer = layerManager->GetLayerChecked(slotLayer[size_t(kFirstAuxSlot + found)]);
        if (layer->GetLodCount() > 0)
        {
            // Asking again with another offset moves the layer itself: with the volume at 0, an
            // offset of 2 and level 0 at 3, the delta is -1 for its bound levels. The voxel and BT
            // shifts change together, which keeps 8 voxels per BT edge.
            const int32_t delta = want - layer->GetLod(0)->GetVoxelShift();
            if (delta != 0)
                ShiftLayerVoxelSdp(kFirstAuxSlot + found, delta, delta);
        }
        return found;
    }
    // Prepared at the volume's own shift first, because PrepareLayer refuses a layer finer than
    // the volume; a negative offset is reached by the shift that follows.
    const int a = PrepareGetAuxLayer(name, highOnly, 0, lodCount, kind, saveMode);
    if (a >= 0 && sdpOffset != 0)
        ShiftLayerVoxelSdp(kFirstAuxSlot + a, sdpOffset, sdpOffset);
    return a;
}

// Forgets the layer indices and the pens' bindings; the layers themselves stay in the manager.
// Without a manager nothing is touched.
void _KvVPlotterHead::CleanupData()
{
    if (!layerManager)
        return;
    slotLayer.fill(-1);
    for (Pen& pen : levelCaches)
        pen.slots.fill(SlotLod{});
    // Shared by all heads, so the message appears once per run of the program.
    static bool printed = false;
    if (!printed)
    {
        printed = true;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvVPlotterHead::CleanupData() not implemented properly! This needs to be fixed!\n")
            .SetMsgType(kvMsgGrey);
    }
}

void _KvVPlotterHead::CleanupDataThunk()
{
    // Has to come before the pointer is cleared, since CleanupData returns at once without a
    // manager.
    CleanupData();
    layerManager = nullptr;
    contentBox = EmptyBox();
}

// Reaches the levels through the pens' records, so a layer must be bound to the slot and levels
// without a record do not move. The records' own voxelSdp and voxelEdge are not updated;
// PrepareLayers binds all slots again for that. The return value is the record count, even for a
// slot out of range.
int _KvVPlotterHead::ShiftLayerVoxelSdp(int slot, int voxelSdpDelta, int btShiftDelta)
{
    if (slot < 0 || slot >= kSlotCount)
        return lodRecordCount;
    for (int i = 0; i < lodRecordCount; ++i)
    {
        SlotLod& e = levelCaches[size_t(i)].slots[size_t(slot)];
        if (!e.lod)
            continue;
        e.lod->ShiftLevel(voxelSdpDelta, btShiftDelta);
    }
    return lodRecordCount;
}

// Only stores the values: the base and the layer offset are used by the next PrepareLayers, which
// also turns a depth of 0 into 2. An auxOffset of -1 stands for the same offset as the layers.
void _KvVPlotterHead::SetLevels(int sdp, int depth, int layerOffset, int auxOffset)
{
    baseSdp = sdp;
    averageDepth = depth;
    layerSdpOffset = layerOffset;
    auxSdpOffset = auxOffset == -1 ? layerOffset : auxOffset;
}

void _KvVPlotterHead::SetLodParams(int a, int b, int c)
{
    lodParamA = a;
    lodParamB = b;
    lodParamC = c;
}

void _KvVPlotterHead::SetLodExtParams(int a, float scale, int b, bool flag)
{
    lodExtA = a;
    lodExtScale = scale;
    lodExtB = b;
    lodExtFlag = flag ? 1 : 0;
}

void _KvVPlotterHead::SetLodBrightnessRange(float first, float second)
{
    lodRangeA0 = first;
    lodRangeA1 = second;
}

void _KvVPlotterHead::SetLodRangeB(float first, float second)
{
    lodRangeB0 = first;
    lodRangeB1 = second;
}

void _KvVPlotterHead::SetLodRangeC(float first, float second)
{
    lodRangeC0 = first;
    lodRangeC1 = second;
}

void _KvVPlotterHead::SetLodFlag(bool flag)
{
    lodFlag = flag ? 1 : 0;
    // Setting the flag overwrites the averaging depth and radius, and clearing it later does not
    // bring the old values back.
    if (flag)
    {
        averageDepth = 1;
        averageRadius = 0.0f;
    }
    for (int i = 0; i < lodRecordCount; ++i)
        levelCaches[size_t(i)].flag = lodFlag;
}

// The centre counts in steps of 8192 (2^13) data units, and the half extent is scaled by another
// sdpStep shifts for each pen. With a half extent of 1 and a step of 1, pens 0, 1 and 2 reach
// 8192, 16384 and 32768 to each side.
void _KvVPlotterHead::SetPenAabbs(const CellPos& centre, const CellPos& halfExtent, int sdpStep)
{
    for (int i = 0; i < lodRecordCount; ++i)
    {
        // The shift of any step, negative or huge, scales the extent in
        // doubles (exact for an int32 times a power of two, floored below
        // one DC like a right shift) and saturates to the int32 range.
        const int s = int(std::clamp<int64_t>(13 + int64_t(i) * sdpStep, -64, 64));
        auto axis = [s](int32_t c, int32_t h, int32_t& lo, int32_t& hi) {
            const double mid = double(c) * 8192.0;
            const double half = std::floor(std::ldexp(double(h), s));
            // Limits are clamped while still doubles, which hold both int32 ends exactly, so the
            // conversion cannot overflow.
            lo = int32_t(std::clamp(mid - half, double(INT32_MIN), double(INT32_MAX)));
            hi = int32_t(std::clamp(mid + half, double(INT32_MIN), double(INT32_MAX)));
        };
        AABB3i& box = levelCaches[size_t(i)].penBox;
        axis(centre.x, halfExtent.x, box.minX, box.maxX);
        axis(centre.y, halfExtent.y, box.minY, box.maxY);
        axis(centre.z, halfExtent.z, box.minZ, box.maxZ);
    }
}

// Moves the levels of all layers in the manager, not just those in this head's slots, but updates
// the cached shifts of this head only. The base moves along, so layers prepared later fit the
// moved ones.
void _KvVPlotterHead::ShiftAllVoxelSdp(int delta)
{
    baseSdp += delta;
    if (layerManager)
        for (uint64_t i = 0; i < layerManager->GetLayerSlotCount(); ++i)
            if (ILayer* layer = layerManager->GetLayerChecked(int32_t(i)))
                for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                    layer->GetLod(l)->ShiftLevel(delta, delta);
    for (int i = 0; i < lodRecordCount; ++i)
        for (SlotLod& e : levelCaches[size_t(i)].slots)
        {
            // The edge follows the SDP, so that a shift and its reverse give
            // back every edge; an SDP outside 0..30 leaves no edge.
            e.voxelSdp += delta;
            e.voxelEdge = ShiftEdge(e.voxelSdp);
        }
}

// No box leaves the list at its default. An empty box gives a box list without boxes, so missing
// levels are still added but nothing is computed in them.
int _KvVPlotterHead::GenLODsInBox(int layerIndex, int fromLevel, int toLevel, bool clear, const AABB3i* box,
                                  bool gradientMethod, int verbose)
{
    SpatialList list;
    if (box)
    {
        list.type = SpatialList::BOX_LIST;
        list.Add(*box);
    }
    return GenLODs(layerIndex, fromLevel, toLevel, clear, &list, gradientMethod, verbose);
}

// Level fromLevel is the first source and is not written: 0 to 3 computes levels 1, 2 and 3, each
// from the one before. Returns 0, also when there is nothing to do, -3 without the layer, -2 if a
// source level is missing and -4 if a level cannot be added. Levels finished before a failure
// stay.
int _KvVPlotterHead::GenLODs(int layerIndex, int fromLevel, int toLevel, bool clear, const SpatialList* callerList,
                             bool gradientMethod, int verbose)
{
    ILayer* layer = layerManager ? layerManager->GetLayerChecked(layerIndex) : nullptr;
    if (!layer)
        return -3;
    // A copy, because the boxes are aligned and merged on the way up and the caller's list must
    // not change.
    SpatialList list = callerList ? *callerList : SpatialList{};
    const int kind = KindOf(*layer);
    const bool weighted = gradientMethod && (kind == 15 || kind == 22);
    // The weighted rule works on boxes: whole space is one, so that what
    // the clear removes is rebuilt.
    if (weighted)
        list = WholeSpaceAsBox(list);
    // Counted in 64 bits: a script's fromLevel may be INT_MAX.
    for (int64_t next = int64_t(fromLevel) + 1; next <= toLevel; ++next)
    {
        const int i = int(next);
        VLod* source = layer->GetLodChecked(uint32_t(i - 1));
        if (!source)
            return -2;
        if (!layer->GetLodChecked(uint32_t(i)))
        {
            // A level coarser than the coarsest voxel is never added.
            while (layer->GetLodCount() <= uint32_t(i) &&
                   layer->GetLod(layer->GetLodCount() - 1)->GetVoxelShift() + 1 <= kMaxVoxelShift)
                layer->AddNextLod();
            if (!layer->GetLodChecked(uint32_t(i)))
                return -4;
            // A level just added is empty, and the coarser ones after it were missing as well, so
            // clearing stays off for the rest of the run.
            clear = false;
            // The records that line up with the new levels see them, so that
            // the rules working through the pens reach them.
            for (int j = 0; j < lodRecordCount; ++j)
                for (SlotLod& e : levelCaches[size_t(j)].slots)
                    if (e.layer == layer && !e.lod && e.lodIndex >= 0)
                        e.lod = layer->GetLodChecked(uint32_t(e.lodIndex));
        }
        VLod* target = layer->GetLod(uint32_t(i));
        // Clearing removes whole BTs of the target level, so the boxes are brought to its BT edge
        // before anything is removed or computed. Boxes that were apart can meet after that, hence
        // the merge. The aligned boxes carry over to the next level.
        if (list.type == SpatialList::BOX_LIST)
        {
            for (AABB3i& b : list.boxes)
                b.AlignToStep(target->GetBtEdge64());
            list.Merge();
        }
        // Comes before the rules run, since it would otherwise remove what they have just written.
        // Kind 15 is left uncleared unless the gradient method is on.
        if (clear && (kind != 15 || gradientMethod))
        {
            if (list.type == SpatialList::ALL_SPACE)
                target->Clear();
            else
                for (const AABB3i& b : list.boxes)
                    _ClearLodInBox(layer, i, b);
        }
        // Some rules take one box at a time, with null for all space, and others the whole list. A
        // kind without a branch gets its levels added and left uncomputed, and the call still
        // returns 0. A positive averageRadius replaces averageDepth by 1 in the gradient rule and
        // in kind 14.
        if (kind == 1)
        {
            if (list.type == SpatialList::ALL_SPACE)
                _CalcLodLogicalSum(layer, i, false, nullptr, verbose);
            else
                for (const AABB3i& b : list.boxes)
                    _CalcLodLogicalSum(layer, i, false, &b, verbose);
        }
        else if (kind == 12)
            CalcAverage4bitRGB(layer, layerManager->GetLayerChecked(slotLayer[0]), i, list);
        else if (kind == 110)
        {
            if (list.type == SpatialList::ALL_SPACE)
                _CalcLodMaterialAverage(layerIndex, i, nullptr);
            else
                for (const AABB3i& b : list.boxes)
                    _CalcLodMaterialAverage(layerIndex, i, &b);
        }
        else if (kind == 120)
        {
            if (list.type == SpatialList::ALL_SPACE)
                _CalcLodSkinInfluences(layerIndex, i, nullptr);
            else
                for (const AABB3i& b : list.boxes)
                    _CalcLodSkinInfluences(layerIndex, i, &b);
        }
        else if (weighted)
            CalcLodGradientWeightedAverage(layerIndex, i, averageRadius > 0.0f ? 1 : averageDepth, list);
        else if (kind == 15)
            _CalcAverage32bitRGBFast(layer, i, list);
        else if (kind == 14)
            _CalcLodAverageRGB<14>(settings, layerManager, layerIndex, i, averageRadius > 0 ? 1 : averageDepth, list,
                                   averageRadius);
        else if (kind == 22 && !gradientMethod)
            _CalcLodAverageRGB<22>(settings, layerManager, layerIndex, i, 1, list, 0.0f);
        else if (kind == 17)
            NoteWideColourLevelsKept();
    }
    if (verbose != 0)
        kvOut.WriteStr("\n");
    return 0;
}

// Removes the BTs of one level that cover the box. Returns what the removal reports, 0 if the box
// is inverted in x, and -1 without the level or for a kind the switch does not know, in which case
// nothing is removed.
int64_t _KvVPlotterHead::_ClearLodInBox(ILayer* layer, int level, const AABB3i& box)
{
    VLod* lod = layer ? layer->GetLodChecked(uint32_t(level)) : nullptr;
    if (!lod)
        return -1;
    // A BT holds 512 bits, so the wider the value, the more BTs an 8-voxel cube takes, and the
    // product of the factors is the bits per value. Kind 15 has 32 bits: 4 x 2 x 2 voxels per BT,
    // hence 2 x 4 x 4 = 32 BTs.
    int32_t fx = 1, fy = 1, fz = 1;
    bool exchange = false;
    switch (KindOf(*layer))
    {
    case 1: break;
    case 12: case 110: fy = 2; fz = 2; break;
    case 13: case 21: fx = fy = fz = 2; break;
    case 14: case 22: fx = 2; fy = 2; fz = 4; exchange = true; break;
    case 15: case 23: fx = 2; fy = 4; fz = 4; break;
    // The 64-bit layer: 4 x 4 x 4 BTs per 8-voxel cube.
    case 16: fx = fy = fz = 4; break;
    case 17: fx = 4; fy = 4; fz = 8; exchange = true; break;
    case 120: fx = 4; fy = 4; fz = 8; break;
    default: return -1;
    }
    AABB3i b = box;
    // Must precede the scaling, because the factors are given in the order in which the layer
    // stores its axes.
    if (exchange)
    {
        std::swap(b.minY, b.minZ);
        std::swap(b.maxY, b.maxZ);
    }
    if (b.maxX < b.minX)
        return 0;
    // In 64 bits: scaled, a box near the ends of the int range reaches past it.
    ke::database::GridBox cells = ke::database::GridBox::Scaled(b, fx, fy, fz);
    // For kind 15 and a BT edge of 8, a box of 0..8 on each axis has become 0..16 in x and 0..32
    // in y and z, which is 2, 4 and 4 BTs.
    cells.AlignToStep(lod->GetBtEdge64());
    return int64_t(lod->RemoveBtsInAabb(cells));
}

// Gives null both for an index out of range and for a place that Ensure has passed over without
// filling.
_KvVPlotterHead* KvVPlotterHeadArray::Get(int index) const
{
    return index >= 0 && index < int(m_heads.size()) ? m_heads[size_t(index)].get() : nullptr;
}

// Precondition: index is not negative. Growing the array leaves null places in between, and the
// heads are held by pointer, so references returned earlier stay valid when the vector moves.
_KvVPlotterHead& KvVPlotterHeadArray::Ensure(int index)
{
    if (index >= int(m_heads.size()))
        m_heads.resize(size_t(index) + 1);
    auto& head = m_heads[size_t(index)];
    if (!head)
        head = std::make_unique<_KvVPlotterHead>(index);
    return *head;
}

// Works from the last head to the first and skips null places. Each head drops its bindings before
// it is destroyed.
void KvVPlotterHeadArray::CleanupAll()
{
    while (!m_heads.empty())
    {
        if (m_heads.back())
            m_heads.back()->CleanupDataThunk();
        m_heads.pop_back();
    }
}
