#pragma once

// The render collection of a plotter head: the fixed list of layers that the
// voxel volume renderer draws from one source, in groups (occupancy,
// colours, ambient occlusion, normals, the material masks of the render
// precedence list, metallicity, roughness, fog, shine, dynamic shading and
// light probes). The renderer's source scan builds a
// KEPlotterAgent::_RendCollectionLoaderAgent on the stack with the groups it
// wants, prepares the set and loads it.
//
// The loader only looks layers up and records them; it reads and changes no
// voxel data. A full set (128 entries) and a missing required layer add no
// entry, silently; a precedence material without its layer warns on the
// first miss of the process and then on every 991st. The load returns 0.
// It runs on the caller's thread; the warning counter is process-wide and
// unlocked (a lost decrement only moves the next report).

#include "Database/Layer.h"

#include <array>
#include <cstdint>

class _KvVPlotterHead;
struct _KvRendVolumeSettings;

struct _RendCollectionLayerSet
{
    static constexpr int kGroupCount = 14;
    static constexpr int kMaxEntries = 128;
    enum GroupIndex
    {
        kVolumeGroup = 0,
        kColorGroup = 1,
        kAoGroup = 2,
        kNormalGroup = 3,
        kPrecedenceGroup = 4,
        kMetallicityGroup = 5,
        kRoughnessGroup = 6,
        kFogGroup = 7,
        kShineGroup = 8,
        kShadeDynGroup = 9,
        kIiDynGroup = 10,
        kLightProbeGroup = 11,
    };

    // first: the lowest entry index (-1 when empty); span: entries from first
    // to the last added; mask: bit (index mod 32) of every entry added.
    struct Group
    {
        int16_t first = -1;
        int16_t span = 0;
        uint32_t mask = 0;
    };
    struct Entry
    {
        // Bits 18-24 base material number, 25-31 material slot (both 0
        // outside the precedence group).
        uint32_t word = 0;
        uint32_t layerIndex = 0;
        // Null for an entry added without requirement whose layer is absent.
        ke::database::ILayer* layer = nullptr;
        uint64_t reserved = 0;
    };

    // The entry's index, or -1 when the set is full or a required layer is
    // absent. Updates no group.
    int AddLayer(uint32_t layerIndex, bool required, int baseMaterial, int materialSlot);
    // AddLayer without material fields, then the update of groups 1, 3, 11.
    int AddColorLayer(uint32_t layerIndex, bool required);
    int AddNormalLayer(uint32_t layerIndex, bool required);
    int AddLightProbeLayer(uint32_t layerIndex, bool required);
    void UpdateGroup(int group, int entry);

    ke::database::ILayerManager* layerManager = nullptr;
    // The head's atlas graph record (the index of its atlas-graph layer).
    const int32_t* atlasGraph = nullptr;
    uint64_t word = 0;
    int32_t auxLevel = 0;
    int32_t level = -1;
    int32_t settingsLevelA = 0;
    int32_t settingsLevelB = 0;
    int32_t settingsLevelSum = 0;
    std::array<Group, kGroupCount> groups{};
    int32_t count = 0;
    std::array<Entry, kMaxEntries> entries{};
};

namespace KEPlotterAgent
{
struct _RendCollectionLoaderAgent
{
    // A set bit of byNameFlags finds that group's layers by the suffix of
    // their names in the layer manager, a clear bit takes the head's slots.
    enum : uint8_t
    {
        kByNameColor = 1 << 1,
        kByNameNormals = 1 << 2,
        kByNameMetalRough = 1 << 3,
        kByNameOther = 1 << 4, // ambient occlusion, light probes, fog, shine, shadedyn, iidyn
    };

    // Empties the set (every group empty, no entries) and binds it to the
    // head's layer manager, atlas graph and aux level, and to the render
    // settings' two level counts.
    void PrepareLayerSet();
    // Fills the set group by group; 0.
    int _LoadCollectionLayers();
    // The next precedence miss is reported again.
    static void ResetPrecedenceWarning();

    _KvVPlotterHead* head = nullptr;
    _KvRendVolumeSettings* settings = nullptr;
    _RendCollectionLayerSet* layerSet = nullptr;
    uint8_t byNameFlags = 0;
    int32_t colour = 0;
    int32_t normals = 0;
    int32_t precedenceMaterials = 0;
    int32_t metalRough = 0;
    int32_t ao = 0;
    int32_t fog = 0;
    int32_t shine = 0;
    int32_t unusedWord = 0;
    int32_t shadeDyn = 0;
    int32_t iiDyn = 0;
    int32_t lightProbes = 0;
    int32_t verbosity = 0;
};
} // namespace KEPlotterAgent
