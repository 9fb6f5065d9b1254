// Loading voxel data into the collections (kedb, single and old-style .kv
// files, KEVV stream files) and the validation of the terrain's levels of
// detail.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Database/KvScene.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/PrintStream.h"

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <string>

// An execution-time anomaly scope with a note for this location.
#define KE_LOADING_GUARD(limit, name, note)                                                                            \
    static ::ke::ScopeTimeGuard::RateLimit loadingGuardRate;                                                           \
    ::ke::ScopeTimeGuard loadingGuard(limit, name, false, 5.0);                                                        \
    loadingGuard.SetLocation(__FILE__, __LINE__, static_cast<const char*>(__func__), &loadingGuardRate);                \
    loadingGuard.ExtraText() = note

namespace ke::studio
{
namespace
{
// Marks an old-style scene inside a path: the text before it is the directory of the two files. In
// "maps/vmanbtt.kv+vlayman.kv" the directory is "maps/", and since the last dot starts ".kv", the
// joined name still passes the extension check.
constexpr const char* kOldStylePair = "vmanbtt.kv+vlayman.kv";

// Returns the extension without its dot, with only A to Z lowered, so "Terrain.KV" gives "kv". A
// path without an extension gives an empty string, which LoadVoxelDBFromDisk refuses.
std::string LowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::u8path(path).extension().string();
    if (!ext.empty() && ext.front() == '.')
        ext.erase(0, 1);
    for (char& c : ext)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext;
}

std::string FileName(const std::string& path) { return std::filesystem::u8path(path).filename().string(); }

// Imports a .kv file into the manager; the box grows by the first layer the
// file adds (the volume layer of the terrain files); a refused file leaves
// the reader's reason in error.
bool ImportKvFile(database::LayerManager& manager, const std::string& path, AABB3i* contentBox,
                  std::string* error = nullptr)
{
    database::KvImportOptions options;
    // Read before the import, the slot count is the index just past the existing layers. With 3
    // slots present the bounds are asked for layer index 3.
    options.boundsLayerIndex = int32_t(manager.GetLayerSlotCount());
    database::KvImportStats stats;
    if (!database::ImportKvScene(manager, path, &options, &stats))
    {
        if (error)
            *error = std::move(stats.error);
        return false;
    }
    // Written only after a successful import, so a refused file leaves the caller's box as it was.
    if (contentBox)
        *contentBox = stats.bounds;
    return true;
}

// Switches the watchdog's watching off for the scope.
class WatchdogPause
{
public:
    // The destructor runs on every way out of the scope, early returns included. It sets watching
    // to true whatever the state was before, so an inner pause would also end an outer one.
    WatchdogPause() { KELog::Get().SetMainThreadWatching(false); }
    ~WatchdogPause() { KELog::Get().SetMainThreadWatching(true); }
    WatchdogPause(const WatchdogPause&) = delete;
    WatchdogPause& operator=(const WatchdogPause&) = delete;
};

// Sends one line of the given message type to kvOut, then sets the type back to grey so that later
// output does not inherit the colour.
void PrintLine(int16_t type, const std::string& prefix, const std::string& text)
{
    std::string line = prefix;
    line.append(text);
    line.append("\n");
    kvOut.SetMsgType(type).WriteStr(line.c_str()).SetMsgType(kvMsgGrey);
}
} // namespace

// Replaces the content of one collection with the file's data and appends a Spec to specs on
// success only. A kedb path is handed to the collection's initialization, while a .kv file is
// imported into a collection initialized with an empty path. Binding the result to a geometry
// source is left to the caller.
bool FirstScene::LoadVoxelDBFromDisk(const std::string& path, int collection, SpecList& specs, AABB3i* contentBox,
                                     LodValidationResult* lodResult)
{
    const bool common = collection == kCollectionCommon;
    KE_LOADING_GUARD(common ? 10.0 : 0.3, "LoadVoxelDBFromDisk",
                     common ? "May take long if terrain DB file is large"
                            : "May take long if separate object DB file is large");
    const std::string ext = LowerExtension(path);
    const bool kedb = ext == "kedb";
    // Checked before anything is dropped, so a path with the wrong extension leaves the
    // collection's present content in place.
    if (!kedb && ext != "kv")
    {
        KE_LOG_ERROR("FirstScene::LoadVoxelDBFromDisk failed: Provided input file '{}' is not an kv/kedb file.", path);
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    // From here on the old content is gone, even if a later step fails and the function returns
    // false.
    DropCollection(collection);
    if (collection > kCollectionAsyncImpex ||
        InitCollectionOfType(collection, 0, false, kedb ? path : std::string()) != 0)
    {
        KE_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to initialize collection {}", collection);
        return false;
    }
    if (!kedb)
    {
        const bool oldStyle = path.find(kOldStylePair) != std::string::npos;
        const int r = oldStyle ? LoadVoxelDBOldStyleFilesFromDisk(path, collection, contentBox)
                               : LoadVoxelDBSingleFileFromDisk(path, collection, contentBox);
        if (r != 0)
        {
            if (oldStyle)
                KE_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to load old style voxel db file {} into "
                            "collection {}",
                            path, collection);
            else
                KE_LOG_INFO("FirstScene::LoadVoxelDBFromDisk : failed to load voxel db file {} into collection {}",
                            path, collection);
            // A failed import may already have added layers, as when the first old-style file
            // loads and the second does not. Dropping the collection removes that partial content.
            DropCollection(collection);
            KE_LOG_WARN("Plotter head was cleaned up and left in an inconsistent state, because kv/kedb file failed "
                        "to load. This code should be fixed !!!");
            return false;
        }
    }
    _KvVPlotterHead* head = m_heads.Get(collection);
    if (head)
        head->InitLayers(1);
    // Validation runs for the common collection only; for the others lodResult receives the
    // default-constructed value. It comes after InitLayers and before the box is read and the
    // geometry resized, so these later steps see the rebuilt LODs.
    LodValidationResult result;
    if (common)
        ValidateAndFixLodsInVoxelDB(result, collection, true);
    if (lodResult)
        *lodResult = result;
    // The .kv loaders have already filled the box from the import's statistics. A kedb skips them,
    // so its box is taken from the head, over LODs 0 to lodRecordCount - 1.
    if (contentBox && head && std::filesystem::u8path(path).extension().string() == ".kedb")
        head->GetContentAABB(*contentBox, 0, head->lodRecordCount - 1, false);
    if (head)
        ResizeLoadedGeometry(*head);
    // The option must be present and must not be 0; 1 is the fallback value passed for it.
    if (const CommandLine* options = Options();
        options && options->HasOption("print-voxel-stats") && options->GetOptionInt("print-voxel-stats", 1) != 0)
        PrintVoxelMatterStats(collection);
    Spec spec;
    spec.pathname = path;
    spec.collection = collection;
    specs.push_back(std::move(spec));
    // Surface collidees are set up only when the physics world already holds objects. Without a
    // command line the level is -5, the same as the option's fallback.
    if (common && QvObjWorld::Get().GetObjectCount() > 0)
        InitLegacyPhysicsSurfaceCollidees(Options() ? Options()->GetOptionInt("phys-terrain-cldee-msdp", -5) : -5);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    KE_LOG_INFO("--- Load VDR --- {} --- {} s", FileName(path), seconds);
    return true;
}

// Loads through the overload above with a local spec list, then binds what was loaded to geometry
// sources. A failed load returns before any binding.
bool FirstScene::LoadVoxelDBFromDisk(const std::string& path, int collection, AABB3i* contentBox)
{
    KE_LOADING_GUARD(collection == kCollectionCommon ? 10.0 : 0.3, "LoadVoxelDBFromDisk",
                     collection == kCollectionCommon ? "May take long if terrain DB file is large"
                                                     : "May take long if separate object DB file is large");
    // Lives until the function returns, so the pause covers the binding of the sources as well as
    // the load.
    WatchdogPause pause;
    SpecList specs;
    if (!LoadVoxelDBFromDisk(path, collection, specs, contentBox, nullptr))
        return false;
    // Has to be set before the loop below, which hands the spec to the binding call.
    if (collection == kCollectionCommon && !specs.empty())
        specs.front().replaceExistingSources = true;
    if (!m_clientMode && collection == kCollectionCommon)
        ServeClientInteractEvents();
    // Collections other than the common and atlas ones are loaded but get no geometry source here.
    if (collection == kCollectionCommon || collection == kCollectionAtlas)
        for (const Spec& spec : specs)
        {
            if (spec.collection == -1)
                BindKEVVGeometrySource(spec);
            else
                BindVoxelDBGeometrySource(spec);
        }
    return true;
}

bool FirstScene::LoadStaticVoxelData(const std::string& path)
{
    return LoadVoxelDBFromDisk(path, kCollectionCommon, nullptr);
}

// Imports vmanbtt.kv and then vlayman.kv into the same layer manager. Returns 0, or -1 as soon as
// one step fails. Layers already imported are not removed here; LoadVoxelDBFromDisk drops the
// collection on a nonzero result.
int FirstScene::LoadVoxelDBOldStyleFilesFromDisk(const std::string& path, int collection, AABB3i* contentBox)
{
    KE_LOADING_GUARD(1.0, "LoadVoxelDBOldStyleFilesFromDisk",
                     "Why loading an old style DB File? Note: May be expensive if file is large (false alarm)");
    database::LayerManager* manager = GetCollectionLayerManager(collection);
    if (!manager)
        return -1;
    // Relies on the caller having found kOldStylePair in the path; otherwise find gives npos and
    // the whole path would be taken as the directory.
    const std::string dir = path.substr(0, path.find(kOldStylePair));
    kvOut.WriteStr("Loading vman BTs.. \n");
    AABB3i box;
    box.InitEmpty(true);
    if (!ImportKvFile(*manager, std::string(dir).append("/vmanbtt.kv"), contentBox ? &box : nullptr))
    {
        kvOut.WriteStr("Failed to load vman BTs from '").WriteStr(dir.c_str()).WriteStr("'\n");
        return -1;
    }
    kvOut.WriteStr("Loading layers.. \n");
    if (!ImportKvFile(*manager, std::string(dir).append("/vlayman.kv"), contentBox ? &box : nullptr))
    {
        kvOut.WriteStr("Failed to load layers from '").WriteStr(dir.c_str()).WriteStr("'\n");
        return -1;
    }
    // The caller's box is touched only once both files are in.
    if (contentBox)
        *contentBox = box;
    return 0;
}

int FirstScene::LoadVoxelDBSingleFileFromDisk(const std::string& path, int collection, AABB3i* contentBox)
{
    KE_LOADING_GUARD(1.0, "LoadVoxelDBSingleFileFromDisk", "May be expensive if file is large (false alarm)");
    database::LayerManager* manager = GetCollectionLayerManager(collection);
    if (!manager)
        return -1;
    std::filesystem::path file = std::filesystem::u8path(path);
    // A relative path is taken from data/compiled, so "a/b.kv" opens "data/compiled/a/b.kv".
    // Absolute paths stay as they are, and the old-style loader does not apply this rule.
    if (!file.is_absolute())
        file = std::filesystem::path("data/compiled") / file;
    const std::string utf8 = file.generic_string();
    kvOut.SetMsgType(kvMsgGreen)
        .WriteStr("LoadVScene: path \"")
        .WriteStr(utf8.c_str())
        .WriteStr("\".\n")
        .SetMsgType(kvMsgGrey);
    AABB3i box;
    box.InitEmpty(true);
    std::string reason;
    if (!ImportKvFile(*manager, utf8, &box, &reason))
    {
        KE_LOG_ERROR("Failed to load voxel scene from \"{}\": {}", utf8, reason);
        return -1;
    }
    if (contentBox)
        *contentBox = box;
    return 0;
}

// Opens a KEVV stream file, or reuses the stream of a spec with the same path, and appends a spec
// that carries the stream's slot. Returns 0 on success and -1 on failure, when specs is left
// unchanged.
int FirstScene::LoadKEVVFromDisk(const Spec& spec, SpecList& specs)
{
    KE_SCOPE_TIME_GUARD(2.0, "LoadKEVVFromDisk", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    spec.DebugPrint();
    // Copies the requested spec, so its other settings survive, and overrides the fields that tie
    // it to the stream. The collection value -1 is what the binding loop in LoadVoxelDBFromDisk
    // tests to choose BindKEVVGeometrySource.
    auto appendFor = [&](int32_t stream) {
        Spec added = spec;
        added.kevvStreamIndex = stream;
        added.collection = -1;
        added.atlasElement = -1;
        added.outStreamEncoder = -2;
        added.createEntity = true;
        added.createNewSource = true;
        specs.push_back(std::move(added));
    };
    // Paths are compared as plain text, so "a.x" and "./a.x" count as two files and open two
    // streams.
    for (const Spec& known : specs)
        if (known.pathname == spec.pathname)
        {
            KE_LOG_DEBUG("LoadKEVVFromDisk: File \"{}\" has already been loaded", spec.pathname);
            kvOut.SetMsgType(kvMsgWhite)
                .WriteStr("LoadKEVVFromDisk: File \"")
                .WriteStr(spec.pathname.c_str())
                .WriteStr("\" has already been loaded.\n")
                .SetMsgType(kvMsgGrey);
            // This appends to the list being iterated, which can invalidate known and the loop's
            // iterator. The return must therefore follow at once.
            appendFor(known.kevvStreamIndex);
            return 0;
        }
    const auto start = std::chrono::steady_clock::now();
    KERendVolume::CoderMan& streams = KERendVolume::CoderMan::Get();
    const int32_t slot = streams.CreateStream();
    // A failure in any step carries through as a null or negative value, so the single test of
    // file below covers creating the stream, opening the file and finding its record.
    KERendVolume::_PrecompiledRAtomManag* stream = slot >= 0 ? streams.GetStream(slot) : nullptr;
    const int32_t fileIndex =
        stream ? stream->OpenFile(spec.pathname.c_str(), 16, spec.makeFileRamCopy ? 256 : 0, 255) : -1;
    KERendVolume::_PrecompiledRAtomManag::_FileRec* file =
        fileIndex >= 0 ? stream->GetFileRec(uint32_t(fileIndex)) : nullptr;
    if (!file)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Failed to open KEVV stream file \"")
            .WriteStr(spec.pathname.c_str())
            .WriteStr("\".\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("Failed to open KEVV stream file \"{}\"", spec.pathname);
        // The slot is negative when no stream was created, and then there is nothing to destroy.
        if (slot >= 0)
            streams.DestroyStream(uint32_t(slot));
        return -1;
    }
    // The scale moves every level the header and index name, so it is set
    // before they are read.
    file->levelOffset = spec.fileGeometryPoTScale;
    // A valid file record implies a valid slot, so the failure path destroys the stream without
    // testing the slot again.
    if (stream->_LoadFileHeader(spec.unpackOnLoad, 0) < 0)
    {
        KE_LOG_ERROR("Failed to load KEVV stream file {}", spec.pathname);
        streams.DestroyStream(uint32_t(slot));
        return -1;
    }
    file->PrintCounters();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kvOut.WriteStr(fmt::format("KEVV stream file opened in {:.2f}s\n", seconds).c_str());
    KE_LOG_DEBUG("KEVV stream file opened in {}s", seconds);
    KERendVolume::_PrecompiledRAtomManag::StreamRootInfo info;
    stream->CalcStreamRootInfo(info);
    info.Print(kvOut);
    const AABB3i& b = info.boxDC;
    // Scales box coordinates for the log's [m] figures: 8192 units print as 1, and a minX of 16384
    // prints as 2.
    const double m = 1.0 / 8192.0;
    KE_LOG_DEBUG("KEVV stream info:");
    KE_LOG_DEBUG("  Time range=({}, {})\n  ra_msdp_range=({}, {})\n  AABBDC=({}, {}, {})..({}, {}, {})\n  "
                 "AABBDC[m]=({}, {}, {})..({}, {}, {})",
                 info.minTime, info.maxTime, info.minLevel, info.maxLevel, b.minX, b.minY, b.minZ, b.maxX, b.maxY,
                 b.maxZ, b.minX * m, b.minY * m, b.minZ * m, b.maxX * m, b.maxY * m, b.maxZ * m);
    // Reached only after the header was read, so no spec ever refers to a stream destroyed above.
    appendFor(slot);
    return 0;
}

// Finds the highest LOD with data in the first slot and, if higher LODs are empty, builds them
// layer by layer from the level below. The outcome is both written to result and returned; a
// missing collection gives -1 in each of the three values set.
LodValidationResult FirstScene::ValidateAndFixLodsInVoxelDB(LodValidationResult& result, int collection, bool print)
{
    _KvVPlotterHead* head = m_heads.Get(collection);
    if (!head || !head->layerManager)
    {
        const std::string text =
            fmt::format("Collection (Ph) #{} ({}) does not exist", collection, CollectionTypeName(collection));
        KE_LOG_ERROR("{}", text);
        if (print)
            PrintLine(kvMsgRed, "Error: FirstScene::ValidateAndFixLodsInVoxelDB: ", text);
        result = {-1, -1, -1};
        return result;
    }
    auto warn = [print](const std::string& text) {
        KE_LOG_WARN("{}", text);
        if (print)
            PrintLine(kvMsgYellow, "Warning: FirstScene::ValidateAndFixLodsInVoxelDB: ", text);
    };
    const int n = head->lodRecordCount;
    int k = -1;
    // Searches downward and stops at the first hit, so k is the highest filled LOD. With n = 6 and
    // data in LODs 0 to 2, it tests 5, 4 and 3 and ends with k = 2.
    for (int l = n - 1; l >= 0 && k < 0; --l)
        if (database::VLod* lod = head->levelCaches[size_t(l)].slots[0].lod; lod && lod->GetBtCount() != 0)
            k = l;
    // Also taken when there are no LOD records at all, since the search then never runs. With no
    // filled level there is nothing to build from.
    if (k < 0)
    {
        warn("Loaded terrain geometry has no vmask data at any LOD");
        result = {0, 0, -1};
        return result;
    }
    // The top LOD has data, so nothing is rebuilt; gaps at lower levels are not looked for.
    if (k == n - 1)
    {
        result = {0, 0, 0};
        return result;
    }
    warn(
        fmt::format("Loaded terrain geometry has no vmask data in LOD #{} up to the shallowest LOD #{}", k + 1, n - 1));
    // Zeroed before the loop, which adds to the totals slot by slot.
    result = {0, 0, 0};
    database::ILayerManager& manager = *head->layerManager;
    for (int j = 0; j < _KvVPlotterHead::kSlotCount; ++j)
    {
        // A negative id marks a slot without a layer; such slots are skipped, as are ids the
        // manager does not resolve.
        const int32_t id = head->slotLayer[size_t(j)];
        database::ILayer* layer = id >= 0 ? manager.GetLayerChecked(id) : nullptr;
        if (!layer)
            continue;
        int32_t rebuilt = 0;
        // The order must ascend, because each generated level is the source of the next. With n =
        // 6 and k = 2, LOD 3 comes from 2, 4 from 3 and 5 from 4, which makes rebuilt 3.
        for (int l = k; l <= n - 2; ++l)
        {
            database::VLod* lower = layer->GetLodChecked(uint32_t(l));
            database::VLod* upper = layer->GetLodChecked(uint32_t(l + 1));
            // Builds only when the source has data and the target is missing or empty, so existing
            // levels are kept. A layer whose own LOD k is empty gets nothing from that level.
            if (lower && lower->GetBtCount() != 0 && (!upper || upper->GetBtCount() == 0))
            {
                head->GenLODsInBox(id, l, l + 1, true, nullptr, false, 0);
                ++rebuilt;
            }
        }
        if (rebuilt > 0)
        {
            warn(fmt::format("Reconstructed {} LODs of vman layer #{} ({}) which is referenced from Ph's #{} layer "
                             "slot",
                             rebuilt, id, layer->name, j));
            result.totalRebuilt += rebuilt;
            result.layersRebuilt += 1;
        }
        if (id == head->slotLayer[0])
            result.firstSlotRebuilt = rebuilt;
    }
    return result;
}
} // namespace ke::studio
