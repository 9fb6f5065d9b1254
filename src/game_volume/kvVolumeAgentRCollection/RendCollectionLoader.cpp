/*
 * Fills a fixed-size set with the layers one plotter head offers for rendering and files each
 * entry under a group. PrepareLayerSet must run first: it empties the set and stores the layer
 * manager that AddLayer later asks for layer pointers. _LoadCollectionLayers then walks the groups
 * in a fixed order, finding each layer either through the head's standard slots or by name in the
 * manager, and passes the index to AddLayer, whose returned entry index goes to UpdateGroup.
 * Entries are only appended, so the order of the load decides the order of the entries. The
 * counter that thins out the precedence warnings is shared by every loader in the process.
 */
#include "game_volume/kvVolumeAgentRCollection/RendCollectionLoader.h"

#include "Core/System/Log.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

using ke::database::LayerNameMatch;

namespace
{
// A slot that holds -1 becomes this same value through the cast in SlotLayerIndex, so an unset
// slot and an unknown name both end as "no layer" in AddLayer.
constexpr uint32_t kNoLayer = 0xFFFFFFFFu;

// Decremented per precedence miss; a report sets it to 991.
int32_t g_precedenceWarningCounter = 0;

// The head's layer index of the standard slot of that name.
uint32_t SlotLayerIndex(const _KvVPlotterHead& head, const char* name)
{
    // GetStdLayerName ends the walk by returning null for the first index past its names.
    for (int slot = 0; const char* std = _KvVPlotterHead::GetStdLayerName(slot); ++slot)
        if (std::strcmp(std, name) == 0)
            return uint32_t(head.slotLayer[size_t(slot)]);
    return kNoLayer;
}
} // namespace

int _RendCollectionLayerSet::AddLayer(uint32_t layerIndex, bool required, int baseMaterial, int materialSlot)
{
    if (count >= kMaxEntries)
        return -1;
    ke::database::ILayer* layer =
        layerManager && layerIndex != kNoLayer ? layerManager->GetLayerChecked(int32_t(layerIndex)) : nullptr;
    // Without the requirement the entry is still recorded, with a null layer, so whoever reads the
    // entries has to test the pointer.
    if (required && !layer)
        return -1;
    Entry& entry = entries[size_t(count)];
    // The mask cuts the base material to 7 bits so that it cannot spill into the slot field.
    // Material 3 with slot 3 gives 0x6000000 | 0xC0000 = 0x60C0000.
    entry.word = uint32_t(materialSlot) << 25 | (uint32_t(baseMaterial) << 18 & 0x1FFFFFFu);
    entry.layerIndex = layerIndex;
    entry.layer = layer;
    entry.reserved = 0;
    return count++;
}

void _RendCollectionLayerSet::UpdateGroup(int group, int e)
{
    Group& g = groups[size_t(group)];
    if (g.first < 0 || e < g.first)
        g.first = int16_t(e);
    // The span covers gaps too: entries 3, 4 and 6 of one group give first 3 and span 4, and only
    // the mask (bits 3, 4 and 6) tells that 5 is not a member. Bits repeat after 32 entries, so
    // entry 35 shares bit 3 with entry 3.
    g.span = int16_t(std::max(int(g.span), e - g.first + 1));
    g.mask |= 1u << (e % 32);
}

int _RendCollectionLayerSet::AddColorLayer(uint32_t layerIndex, bool required)
{
    const int e = AddLayer(layerIndex, required, 0, 0);
    if (e >= 0)
        UpdateGroup(kColorGroup, e);
    return e;
}

int _RendCollectionLayerSet::AddNormalLayer(uint32_t layerIndex, bool required)
{
    const int e = AddLayer(layerIndex, required, 0, 0);
    if (e >= 0)
        UpdateGroup(kNormalGroup, e);
    return e;
}

int _RendCollectionLayerSet::AddLightProbeLayer(uint32_t layerIndex, bool required)
{
    const int e = AddLayer(layerIndex, required, 0, 0);
    if (e >= 0)
        UpdateGroup(kLightProbeGroup, e);
    return e;
}

namespace KEPlotterAgent
{
void _RendCollectionLoaderAgent::ResetPrecedenceWarning()
{
    g_precedenceWarningCounter = 0;
}

void _RendCollectionLoaderAgent::PrepareLayerSet()
{
    _RendCollectionLayerSet& set = *layerSet;
    // Starting from a fresh set drops the entries and group ranges of an earlier load; otherwise a
    // second load would append behind them.
    set = _RendCollectionLayerSet{};
    set.layerManager = head->layerManager;
    set.atlasGraph = &head->atlasGraphLayer;
    set.auxLevel = head->auxSdpOffset;
    set.level = -1;
    set.settingsLevelA = settings ? settings->gchunkLevelCount : 0;
    set.settingsLevelB = settings ? settings->tsegmLevelCount : 0;
    set.settingsLevelSum = set.settingsLevelA + set.settingsLevelB;
}

int _RendCollectionLoaderAgent::_LoadCollectionLayers()
{
    std::unique_ptr<TPrintIndentScope> scope;
    // The scope sits in a pointer so that it can be opened conditionally and still last until the
    // function returns.
    if (verbosity != 0)
        scope = std::make_unique<TPrintIndentScope>(kvOut, 1, "_RendCollectionLoaderAgent::_LoadCollectionLayers()");
    _RendCollectionLayerSet& set = *layerSet;
    ke::database::ILayerManager* manager = set.layerManager;
    const auto lookup = [&](uint8_t flag, const char* name) {
        if (byNameFlags & flag)
            return manager ? manager->FindLayerIndex(name, int32_t(LayerNameMatch::Suffix)) : kNoLayer;
        return SlotLayerIndex(*head, name);
    };
    const auto addToGroup = [&](int group, uint8_t flag, const char* name) {
        if (const int e = set.AddLayer(lookup(flag, name), true, 0, 0); e >= 0)
            set.UpdateGroup(group, e);
    };

    if (set.count < _RendCollectionLayerSet::kMaxEntries)
    {
        // An optional add fails only on a full set, which the test above rules out, so e is a
        // valid index here without a check. In a freshly prepared set the volume takes entry 0
        // even when its layer is absent.
        const int e = set.AddLayer(SlotLayerIndex(*head, "volume"), false, 0, 0);
        set.UpdateGroup(_RendCollectionLayerSet::kVolumeGroup, e);
    }
    if (colour != 0)
    {
        // The search by name also tries color8 and color2, which the search through the slots
        // leaves out.
        if (byNameFlags & kByNameColor)
            for (const char* name : {"rend/color32", "rend/color16", "rend/color8", "rend/color4", "rend/color2"})
                set.AddColorLayer(lookup(kByNameColor, name), true);
        else
            for (const char* name : {"rend/color32", "rend/color16", "rend/color4"})
                set.AddColorLayer(lookup(kByNameColor, name), true);
    }
    if (normals != 0)
        set.AddNormalLayer(lookup(kByNameNormals, "rend/n16"), true);
    if (precedenceMaterials != 0)
    {
        const auto& table = KE_VOLUME_MAT::g_BaseMatTable;
        for (size_t i = 0; i < table.rendPrecedence.size(); ++i)
        {
            const int32_t u = table.rendPrecedence[i];
            const KE_VOLUME_MAT::_BaseMat* mat = table.GetMat(u);
            const char* name = mat ? mat->name : "";
            const uint32_t index = manager ? manager->FindLayerIndex(name, int32_t(LayerNameMatch::Exact)) : kNoLayer;
            // Without a manager the index is kNoLayer, so this first test also keeps the null
            // manager from being used.
            if (index != kNoLayer && manager->GetLayerChecked(int32_t(index)))
            {
                if (const int e = set.AddLayer(index, true, u, std::max(u, 0)); e >= 0)
                    set.UpdateGroup(_RendCollectionLayerSet::kPrecedenceGroup, e);
                continue;
            }
            // The counter starts at 0, so the first miss takes it to -1 and reports. The next 990
            // misses count 991 down to 1 in silence, and the one after that reaches 0 and reports
            // again.
            if (--g_precedenceWarningCounter > 0)
                continue;
            g_precedenceWarningCounter = 991;
            const std::string text = fmt::format("A precedence table mat #{} which is base mat #{} `{}` layer not found "
                                                 "in ph '{}'",
                                                 i, u, name, head->namePrefix);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("_RendCollectionLoaderAgent::_LoadCollectionLayers: Warning: ")
                .WriteStr(text.c_str())
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_RendCollectionLoaderAgent::_LoadCollectionLayers: {}", text);
        }
    }
    if (ao != 0)
        for (const char* name : {"rend/ao8", "rend/ao4", "rend/ao2", "rend/ao1"})
            addToGroup(_RendCollectionLayerSet::kAoGroup, kByNameOther, name);
    if (metalRough != 0)
    {
        addToGroup(_RendCollectionLayerSet::kMetallicityGroup, kByNameMetalRough, "metallicity4");
        addToGroup(_RendCollectionLayerSet::kRoughnessGroup, kByNameMetalRough, "roughness4");
    }
    if (lightProbes != 0)
        for (const char* name : {"lprobeconfig", "lprobedata"})
            set.AddLightProbeLayer(lookup(kByNameOther, name), true);
    if (fog != 0)
        addToGroup(_RendCollectionLayerSet::kFogGroup, kByNameOther, "rend/fog");
    if (shine != 0)
        addToGroup(_RendCollectionLayerSet::kShineGroup, kByNameOther, "rend/shine");
    if (shadeDyn != 0)
        addToGroup(_RendCollectionLayerSet::kShadeDynGroup, kByNameOther, "rend/shadedyn");
    if (iiDyn != 0)
        addToGroup(_RendCollectionLayerSet::kIiDynGroup, kByNameOther, "rend/iidyn");
    return 0;
}
} // namespace KEPlotterAgent
