// Interaction events from clients, 96 bytes each, through the server's
// executor on a tiny terrain: whatever a record holds, nothing crashes, a
// record that claims another client's GID changes no voxel, no event makes
// more BTs than the largest accepted edit box reaches into (so a huge radius
// within the pen box cannot fill it), and an input that told the renderer of
// no change left every voxel as it was.
//
// Byte 36 of the first record, which the server never reads, stands for the
// server's own settings, as their difference (XOR) from the defaults, so
// that a zero byte keeps them: its low half the Removal tool's removal kind
// (7 removes all matter, the others only their materials), its high half
// the brush material index (4).
//
// Building the terrain costs far more than the events, so it is built once
// and again only by an input that changed it; each input starts with fresh
// interaction state. An input frees as many blocks as it takes (the rebuild
// gives back what the old terrain held), so libFuzzer's leak search, a scan
// of the whole heap, runs only for an input that really keeps memory.

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"

#include "FuzzCheck.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int64_t kClient = 0x1234567890;
// The most BTs an edit's box may reach into.
constexpr uint64_t kMaxNewBts = 64ull * 64ull * 64ull;

// The hash of one BT with its position, layer and level.
uint64_t BtHash(uint64_t layer, uint32_t lod, ke::database::CellPos cell, const uint8_t* bt)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    mix(&layer, sizeof layer);
    mix(&lod, sizeof lod);
    mix(&cell, sizeof cell);
    mix(bt, 64);
    return h;
}

// Every BT of every layer and LOD with its position, as a sum that the
// order the BTs come in does not change. A level's BTs are gathered from
// its storage when the box below holds them all (a walk of the level's
// tree costs far more), else read by its iterator.
uint64_t Checksum(ke::database::ILayerManager& m)
{
    constexpr int32_t kMin = INT32_MIN, kMax = 1 << 30;
    const AABB3i all{kMin, kMin, kMin, kMax, kMax, kMax};
    std::vector<ke::database::BtRef> found;
    uint64_t sum = 0;
    for (uint64_t l = 0; l < m.GetLayerSlotCount(); ++l)
        if (ke::database::ILayer* layer = m.GetLayerChecked(int32_t(l)))
            for (uint32_t lod = 0; lod < layer->GetLodCount(); ++lod)
            {
                ke::database::VLod& level = *layer->GetLod(lod);
                const uint64_t count = level.GetBtCount();
                if (count == 0)
                    continue;
                found.clear();
                level.GatherBtsInAabb(all, found);
                if (found.size() == count)
                    for (const ke::database::BtRef& ref : found)
                        sum += BtHash(l, lod, ref.cell, ref.bt);
                else
                    for (auto it = level.ReadBtIteratorAll(false); it.IsValid(); it.Next())
                        if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                            sum += BtHash(l, lod, it.GetBtPosition(), bt);
            }
    return sum;
}

// The ray queries' cached read handles of every pen's volume made up front:
// an input that takes only what it gives back does not set libFuzzer's leak
// search off (a whole heap scan) by making them.
void WarmVoxelHandles(_KvVPlotterHead& head)
{
    for (int32_t pen = 0; pen < head.lodRecordCount; ++pen)
        if (ke::database::VLod* volume = head.levelCaches[size_t(pen)].Lod(_KvVPlotterHead::Pen::kVolumeSlot))
            volume->GetCachedBtForRead({0, 0, 0});
}

// Set by the executor's notice to the renderer that voxels changed.
bool g_changed = false;

void NoteChange(const KvCapsule&, uint64_t)
{
    g_changed = true;
}

struct Terrain
{
    // A slab of 8 DC voxels, x and z in [0, 128), y in [0, 64).
    Terrain() : manager(ke::database::LayerManager::CreateInMemory(13))
    {
        _KvVPlotterHead& head = *core.Collection(0);
        head.SetLevels(3, 1, 0, -1);
        head.Init(0, nullptr, manager.get(), "t");
        KE_FUZZ_CHECK(head.PrepareLayers(0) == 0);
        ke::database::VLod* volume = head.levelCaches[0].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
        for (int32_t x = 0; x < 128; x += 8)
            for (int32_t z = 0; z < 128; z += 8)
                for (int32_t y = 0; y < 64; y += 8)
                    volume->SetVoxel({x, y, z});
        head.GenLODs(head.levelCaches[0].slots[0].layerIndex, 0, head.lodRecordCount - 1, true, nullptr, false, 0);
        for (_KvVPlotterHead::Pen& pen : head.levelCaches)
            pen.penBox = {-4096, -4096, -4096, 4096, 4096, 4096};
        core.invalidateByPrim = &NoteChange;
        WarmVoxelHandles(head);
        checksum = Checksum(*manager);
    }

    std::unique_ptr<ke::database::LayerManager> manager;
    _KvProjCore core;
    uint64_t checksum = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(ClientInteractEvent) || size > 16 * sizeof(ClientInteractEvent))
        return 0;
    static std::unique_ptr<Terrain> terrain = std::make_unique<Terrain>();
    _KvProjCore& core = terrain->core;
    core.interaction.clientGids[0] = uint64_t(kClient);
    _KvProjTool& removal = core.toolTable.tools[TOOL_REMOVAL];
    removal.behaviourFlags = (removal.behaviourFlags & ~kToolRemovalKindMask) |
                             (uint32_t((data[36] & 0xF) ^ 7) << kToolRemovalKindShift);
    core.toolTable.brushMaterialIndex = (data[36] >> 4) ^ 4;

    for (size_t at = 0; at + sizeof(ClientInteractEvent) <= size; at += sizeof(ClientInteractEvent))
    {
        ClientInteractEvent event;
        std::memcpy(&event, data + at, sizeof event);
        const bool changedBefore = g_changed;
        ke::database::VLod& volume = *core.Collection(0)->levelCaches[0].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
        const uint64_t btsBefore = volume.GetBtCount();
        DemoExecuteClientInteractEvent(core, kClient, event);
        if (event.clientId != kClient)
            KE_FUZZ_CHECK(g_changed == changedBefore);
        KE_FUZZ_CHECK(volume.GetBtCount() <= btsBefore + kMaxNewBts);
    }
    // The next input starts with fresh interaction state; what this one
    // kept (the forgeries it reported) is freed within it.
    core.interaction = _KvProjInteraction{};
    if (!g_changed)
        KE_FUZZ_CHECK(Checksum(*terrain->manager) == terrain->checksum);
    else
    {
        // Within the input that changed it: its blocks freed with the ones
        // made again, the run frees as much as it takes, and libFuzzer does
        // not stop to look for a leak.
        terrain.reset();
        terrain = std::make_unique<Terrain>();
        g_changed = false;
    }
    return 0;
}
