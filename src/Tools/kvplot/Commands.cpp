/*
 * Loads a .kv scene into an in-memory layer manager, binds a plotter head to it, and runs the
 * prepare and lods subcommands on the result. OpenPlot does the binding in a fixed order: import,
 * levels of the volume, SetLevels, Init, then PrepareLayers. Prepare only prints what the head and
 * the render collection loader end up with. Lods rebuilds levels through the same head and writes
 * a new file with SavePlot. Work happens on the copy in memory, so a command that stops before
 * SavePlot leaves no output behind.
 */
#include "Tools/kvplot/Commands.h"

#include "Core/System/LogSetup.h"
#include "Database/KvScene.h"
#include "game_volume/kvVolumeAgentRCollection/RendCollectionLoader.h"
#include "kv_t/TruncToInt.h"

#include <fmt/format.h>

#include <cstdio>

namespace ke::kvplot
{
namespace
{
using namespace ke::database;

constexpr int kDefaultLevels = 8;
constexpr uint32_t kNoLayer = 0xFFFFFFFFu;
} // namespace

// Walks the text with one cursor: a number, then a comma after all but the last. With count 3,
// "1,2,3" ends at 5, the text's size, and passes; "1,2" fails at the missing comma and "1,2,3,4"
// at the final size test. On false, out may already hold the leading numbers.
bool ParseInts(std::string_view text, int64_t* out, size_t count)
{
    std::string s(text);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i)
    {
        size_t used = 0;
        out[i] = std::stoll(s.substr(at), &used);
        at += used;
        if (i + 1 < count && (at >= s.size() || s[at++] != ','))
            return false;
    }
    return at == s.size();
}

// The width code is the base-2 logarithm of the bit count: code 0 gives 1 bit, code 4 gives 16. A
// layer without levels gives 0.
uint32_t ValueBits(ILayer& layer)
{
    return layer.GetLodCount() > 0 ? 1u << layer.GetLod(0)->GetValueWidthCode() : 0;
}

std::unique_ptr<Plot> OpenPlot(const std::string& path, int levels)
{
    auto plot = std::make_unique<Plot>();
    plot->manager = LayerManager::CreateInMemory(13);
    TakeFirstLoggedProblem();
    if (!ImportKvScene(*plot->manager, path, nullptr, nullptr))
    {
        PrintToolFailure("kvplot", "load", path, "not a readable .kv scene");
        return nullptr;
    }
    plot->head = std::make_unique<_KvVPlotterHead>(0);
    _KvVPlotterHead& head = *plot->head;
    // The head works on the manager through this pointer and does not own it. Plot declares
    // manager before head, so the head is destroyed first; keep that order.
    head.layerManager = plot->manager.get();
    // A file without a "volume" layer gets an empty one at the voxel shift
    // of its first layer.
    int32_t sdp = 0;
    // Runs from the last slot down so that the lowest slot with levels writes sdp last and wins.
    // If slot 1 has shift 9 and slot 2 has shift 8, the result is 9.
    for (uint64_t i = plot->manager->GetLayerSlotCount(); i-- > 0;)
        if (ILayer* layer = plot->manager->GetLayerChecked(int32_t(i)); layer && layer->GetLodCount() > 0)
            sdp = layer->GetLod(0)->GetVoxelShift();
    const uint32_t volumeIndex = plot->manager->FindLayerIndex("volume", int32_t(LayerNameMatch::Word));
    ILayer* volume = volumeIndex != kNoLayer ? plot->manager->GetLayerChecked(int32_t(volumeIndex)) : nullptr;
    if (volume && volume->GetLodCount() > 0)
    {
        sdp = volume->GetLod(0)->GetVoxelShift();
        // The head's records follow the volume's levels: they come first.
        if (int(volume->GetLodCount()) < levels)
            head.GenLODsInBox(int(volumeIndex), 0, levels - 1, false, nullptr, false, 0);
    }
    head.SetLevels(sdp, 1, 0, -1);
    // The head is given the address of the settings inside Plot. Plot sits on the heap, so
    // returning the unique_ptr does not move them.
    head.Init(0, &plot->settings, plot->manager.get(), "");
    if (const int r = head.PrepareLayers(1); r != 0)
    {
        PrintToolFailure("kvplot", "prepare the layers of", path, fmt::format("PrepareLayers gave {}", r));
        return nullptr;
    }
    return plot;
}

bool SavePlot(Plot& plot, const std::string& path)
{
    plot.manager->RebuildBtDictionary();
    if (ExportKvScene(*plot.manager, path, nullptr, nullptr))
        return true;
    PrintToolFailure("kvplot", "save", path, "not written");
    return false;
}

int Prepare(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1)
        return kBadArguments;
    // One level asks for no building: OpenPlot only considers a volume that has at least one level
    // already.
    auto plot = OpenPlot(std::string(arguments[0]), 1);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    std::printf("slots (records %d):\n", head.lodRecordCount);
    for (int slot = 0; slot < _KvVPlotterHead::kSlotCount; ++slot)
    {
        const int32_t index = head.slotLayer[size_t(slot)];
        ILayer* layer = index >= 0 ? plot->manager->GetLayerChecked(index) : nullptr;
        if (!layer)
        {
            std::printf("slot %2d: empty\n", slot);
            continue;
        }
        std::string lods;
        for (int j = 0; j < head.lodRecordCount; ++j)
            lods += fmt::format(" {}", head.levelCaches[size_t(j)].slots[size_t(slot)].lodIndex);
        std::printf("slot %2d '%s': layer %d, kind %u, LOD-0 SDP %d, LODs%s\n", slot, layer->name.c_str(), index,
                    layer->GetLodGenMethod(), layer->GetLodCount() > 0 ? layer->GetLod(0)->GetVoxelShift() : 0,
                    lods.c_str());
    }
    _RendCollectionLayerSet set;
    KEPlotterAgent::_RendCollectionLoaderAgent agent;
    agent.head = &head;
    agent.settings = &plot->settings;
    agent.layerSet = &set;
    agent.colour = agent.normals = agent.precedenceMaterials = agent.metalRough = agent.ao = 1;
    agent.fog = agent.shine = agent.shadeDyn = agent.iiDyn = agent.lightProbes = 1;
    // The agent needs its head, settings, target set and switches before this call, and the set is
    // prepared before the layers are loaded into it.
    agent.PrepareLayerSet();
    agent._LoadCollectionLayers();
    std::printf("render collection: %d entries\n", set.count);
    for (int g = 0; g < _RendCollectionLayerSet::kGroupCount; ++g)
    {
        const auto& group = set.groups[size_t(g)];
        std::string names;
        // Mask bits follow the entry's index modulo 32, not its offset in the group. A group with
        // first 30 and span 4 tests bits 30, 31, 0 and 1. A negative first skips the loop, so an
        // empty group prints no names.
        for (int e = group.first; e >= 0 && e < group.first + group.span; ++e)
            if (group.mask >> (e % 32) & 1)
                names += fmt::format(" '{}'", set.entries[size_t(e)].layer ? set.entries[size_t(e)].layer->name : "");
        std::printf("group %2d: first %d, span %d, mask 0x%08x%s\n", g, group.first, group.span, group.mask,
                    names.c_str());
    }
    return 0;
}

int Lods(std::span<const std::string_view> arguments)
{
    if (arguments.empty())
        return kBadArguments;
    std::string out, only;
    int levels = kDefaultLevels;
    bool hasBox = false;
    AABB3i box{};
    // Options come in pairs after the file name, and a later duplicate replaces an earlier one. An
    // option left without its value is not read here; it makes the argument count even, which the
    // test below the loop rejects.
    for (size_t i = 1; i + 1 < arguments.size(); i += 2)
    {
        if (arguments[i] == "--out")
            out = arguments[i + 1];
        else if (arguments[i] == "--layer")
            only = arguments[i + 1];
        else if (arguments[i] == "--levels")
            levels = std::stoi(std::string(arguments[i + 1]));
        else if (arguments[i] == "--box")
        {
            int64_t v[6];
            if (!ParseInts(arguments[i + 1], v, 6))
                return kBadArguments;
            // The minimum corner comes first, then the maximum, each as x, y, z.
            box = {SaturateToInt(v[0]), SaturateToInt(v[1]), SaturateToInt(v[2]), SaturateToInt(v[3]), SaturateToInt(v[4]),
                   SaturateToInt(v[5])};
            hasBox = true;
        }
        else
            return kBadArguments;
    }
    if (out.empty() || arguments.size() % 2 == 0 || levels < 1 || levels > _KvVPlotterHead::kLodRecordCount)
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), levels);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    std::vector<int32_t> layers;
    if (!only.empty())
        layers.push_back(int32_t(plot->manager->FindLayerIndex(only.c_str(), int32_t(LayerNameMatch::Exact))));
    else
    {
        // The volume first: the rules of other layers read its levels.
        layers.push_back(head.slotLayer[0]);
        // The volume is already at the front of the list, so it is passed over here to keep it
        // from being rebuilt twice.
        for (uint64_t i = 0; i < plot->manager->GetLayerSlotCount(); ++i)
            if (int32_t(i) != head.slotLayer[0] && plot->manager->GetLayerChecked(int32_t(i)))
                layers.push_back(int32_t(i));
    }
    for (const int32_t index : layers)
    {
        // The last level is inclusive: 8 levels means 0 to 7. Without --box the null pointer asks
        // for the whole layer.
        const int r = head.GenLODsInBox(index, 0, levels - 1, true, hasBox ? &box : nullptr, false, 0);
        ILayer* layer = plot->manager->GetLayerChecked(index);
        if (r != 0)
        {
            std::fprintf(stderr, "kvplot: GenLODs of layer '%s': %d\n", layer ? layer->name.c_str() : only.c_str(),
                         r);
            // One failing layer ends the command before SavePlot, so a partly rebuilt scene is not
            // written.
            return 1;
        }
        std::printf("layer %d '%s': kind %u, %u LODs\n", index, layer->name.c_str(), layer->GetLodGenMethod(),
                    layer->GetLodCount());
    }
    return SavePlot(*plot, out) ? 0 : 1;
}
} // namespace ke::kvplot
