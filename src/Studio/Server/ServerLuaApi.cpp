// The Lua type "Server" of the server's scripts: its registration with the
// bodies small enough to live here, and its documentation record, which
// every state publishes (a client's documentation lists the class as
// server-only although its state has no such type).

#include "Core/Asset/Asset.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Services/OSServices.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/ServerScene.h"
#include "Studio/App/ConnectionOptions.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/SceneThumbnails.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerVoxelTools.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/ObjWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace ke::studio
{
namespace
{
// Turns the Lua value that a script passes for an asset into a shared Asset pointer, for the
// bindings that take the argument as a raw reference. The result goes on without a check, so the
// Server method behind the binding has to deal with a null pointer itself.
std::shared_ptr<Asset> AssetOf(const lua::Reference& value)
{
    return Asset::FromLuaObj(value);
}

// Gives the voxel scene as the concrete FirstScene that the statistics and voxel tools need. The
// result is null in three cases: no scene, a scene without a voxel scene, and a voxel scene of
// another type, because dynamic_cast turns both a null pointer and a wrong type into null. Callers
// either test for it or pass the null on. The pointer is borrowed from the scene and must not be
// kept.
FirstScene* VoxelSceneOf(const scene::Scene* scene)
{
    return scene ? dynamic_cast<FirstScene*>(scene->GetVoxelScene()) : nullptr;
}

// The voxel scene for a tool that writes into the terrain, which from now on
// differs from its file.
FirstScene* TerrainToEdit(scene::Scene* scene)
{
    // A voxel scene can only have come from a non-null scene, so the test on the next line also
    // covers the use of scene.
    FirstScene* voxels = VoxelSceneOf(scene);
    if (voxels)
        scene->MarkStaticContentEdited();
    // The edit mark is already set here, before the tool has run, so the content counts as edited
    // even when the tool then changes nothing. A tool that only reads or displays should call
    // VoxelSceneOf instead, as the normals functions do.
    return voxels;
}

// A u64 goes to Lua as an integer, else as a number when that is exact.
void SetU64(const lua::Table& table, const char* key, uint64_t value)
{
    // Values up to 2^63 - 1 fit Lua's signed integer. Above that, 2^63 is exact as a double and
    // goes out as a number, while 2^63 + 1 rounds to 2^63, fails the comparison after the cast
    // back, and throws. The test against 2^64 must come before that cast: the largest uint64_t
    // rounds up to 2^64, and casting this to uint64_t would be undefined.
    if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        table.RawSet(key, static_cast<int64_t>(value));
    else if (const double number = static_cast<double>(value);
             number < 18446744073709551616.0 && static_cast<uint64_t>(number) == value)
        table.RawSet(key, number);
    else
        throw std::runtime_error("integer value will be misrepresented in lua");
}

// A ratio as a rounded percentage, in the single precision it is kept in.
int64_t RoundedPct(float ratio)
{
    // Adding a half before the truncating cast rounds to the nearest whole percent: 0.834 gives
    // 83.9 and becomes 83, 0.876 gives 88.1 and becomes 88. This holds for ratios that are not
    // negative, since the cast cuts towards zero.
    return static_cast<int64_t>(ratio * 100.0f + 0.5f);
}

// The collection a Lua number names. Scripts pass what clients send them, so
// only a whole number in the range of an int is an id: a fraction would name
// the collection below it, and NaN or a huge value has no int at all.
std::optional<int> CollectionIdOf(double collection)
{
    // Comparisons with NaN are false, so NaN falls through to the warning, and the infinities fail
    // one of the bounds. Both int limits are exact as doubles, so the cast cannot overflow once
    // the range test has passed. 3.0 gives 3, while 2.5 differs from its truncated value and is
    // refused.
    if (collection >= double(std::numeric_limits<int>::min()) &&
        collection <= double(std::numeric_limits<int>::max()) && collection == std::trunc(collection))
        return static_cast<int>(collection);
    // The script gets no error for a bad id, just this log line. The caller sees an empty optional
    // and must then do nothing or return a neutral value. An id that passes is merely a valid int;
    // whether such a collection exists is not checked here.
    KE_LOG_WARN("Invalid collection id : {}", collection);
    return std::nullopt;
}

// Replaces NaN and both infinities by the fallback, so that a ratio or an average without any
// samples reaches scripts as a usable number. In Lua a NaN would compare unequal even to itself
// and spread through the script's arithmetic.
double FiniteOr(double value, double fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// Builds one table per client slot that is in use, reading the flow control values straight from
// the streaming engine. The engine is reached through a global accessor, so the result does not
// depend on the Server object the script calls this on.
lua::Table StreamingStats(lua_State* L)
{
    lua::Table list = lua::Table::Create(L);
    // The list position is counted apart from the slot, because unused slots are skipped and a Lua
    // list must have no holes for its length and ipairs to work. With slots 0 and 5 in use the
    // entries stand at 1 and 2, so scripts must identify a client by clientID and not by position.
    lua_Integer next = 1;
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    for (int32_t slot = 0; slot < kvstreaming::kMaxClients; ++slot)
    {
        const kvstreaming::ClientRecord& record = engine.GetClientRecord(slot);
        if (!record.InUse())
            continue;
        const kvstreaming::FlowControl::FlowRecord& flow = record.flow;
        lua::Table entry = lua::Table::Create(L, 0, 11);
        // Cast to a signed integer, the form in which IsVRClient, DisconnectClient and GetPing
        // take a client id, so a script can pass this value straight back to them.
        entry.RawSet("clientID", static_cast<int64_t>(record.clientId));
        entry.RawSet("stallingSendBPS", flow.settings.stallingSendRate);
        // The three ratios are rounded into locals first because each is used twice: once under
        // its own key and once in the minimum below.
        const int64_t freqPct = RoundedPct(flow.silence.fraction);
        const int64_t dataPct = RoundedPct(flow.dataVolume.fraction);
        const int64_t lagPct = RoundedPct(flow.lag.fraction);
        entry.RawSet("freqRatioPct", freqPct);
        entry.RawSet("dataRatioPct", dataPct);
        entry.RawSet("lagRatioPct", lagPct);
        // The tightest of the three limits. It is taken from the rounded values, so it always
        // equals one of the percentages shown beside it: 100, 83 and 95 give 83.
        entry.RawSet("finalRatioPct", std::min({freqPct, dataPct, lagPct}));
        // Divided by 1000 to go from microseconds to milliseconds. The key carries no unit, so a
        // script has to know that.
        entry.RawSet("senderRecvLagDeviation", flow.peerReport.lagUs / 1000);
        // The two percentages from the peer's report are cut off and not rounded as the three
        // ratios above are: a fraction of 0.876 shows as 87 here, where RoundedPct would give 88.
        // Comparing the two kinds can therefore show a difference of one for the same ratio.
        entry.RawSet("senderRecvLagMultPct", static_cast<int64_t>(flow.peerReport.lagFraction * 100.0f));
        entry.RawSet("senderRecvLagDeviationFlowState",
                     std::string(kvstreaming::FlowControl::FlowStateName(flow.peerReport.lagState, false)));
        entry.RawSet("senderRecvFreqMultPct", static_cast<int64_t>(flow.peerReport.msgFreqFraction * 100.0f));
        entry.RawSet("senderRecvFreqFlowState",
                     std::string(kvstreaming::FlowControl::FlowStateName(flow.peerReport.msgFreqState, false)));
        list.RawSet(next++, entry);
    }
    return list;
}

// Adds the name when there is one. For an unknown collection or an empty name the key is left out,
// so the script reads nil and has to fall back on collectionId.
void SetCollectionName(const lua::Table& table, int collection)
{
    const database::LayerManager* manager = QvObjWorld::Get().GetCollection(collection);
    if (manager && !manager->GetName().empty())
        table.RawSet("name", manager->GetName());
}

// Describes one pen: its index, a list of the slots that name a layer, and the number of slots
// that do not. The manager must be the one of the same collection as the pen, because the layer
// indices are checked against it. A slot that fails a check still gets an entry, with an error
// text in place of the figures, so one bad slot does not hide the others.
lua::Table PenInfo(lua_State* L, const _KvVPlotterHead::Pen& pen, int penIndex, database::ILayerManager& manager)
{
    lua::Table table = lua::Table::Create(L, 0, 3);
    table.RawSet("penIndex", static_cast<int64_t>(penIndex));
    lua::Table layers = lua::Table::Create(L);
    lua_Integer next = 1;
    int64_t unused = 0;
    for (int slot = 0; slot < _KvVPlotterHead::kSlotCount; ++slot)
    {
        const _KvVPlotterHead::SlotLod& lod = pen.slots[size_t(slot)];
        // A layer index of -1 marks a slot as unused. Such slots are counted and not listed, so
        // the list length plus unusedLDescrC equals kSlotCount. With the indices 4, -1, 7 in the
        // first three slots, the list starts with ldescrIndex 0 and 2, and the middle slot adds
        // one to the count.
        if (lod.layerIndex == -1)
        {
            ++unused;
            continue;
        }
        lua::Table layer = lua::Table::Create(L, 0, 6);
        layer.RawSet("ldescrIndex", static_cast<int64_t>(slot));
        layer.RawSet("layerIdx", static_cast<int64_t>(lod.layerIndex));
        layer.RawSet("lodIndex", static_cast<int64_t>(lod.lodIndex));
        // A stale pen names a layer the manager no longer has at that index.
        const bool known = lod.layerIndex >= 0 && static_cast<uint64_t>(lod.layerIndex) < manager.GetLayerSlotCount();
        // The order of the tests matters. The index is checked first, so the manager is asked only
        // about a slot it has. The pointers are then compared without being followed, which
        // catches an index that now belongs to another layer. A stale lod.layer may point to a
        // layer that is gone, so it is read only in the else branch, after the manager has
        // confirmed it.
        if (!known || !lod.layer || manager.GetLayer(lod.layerIndex) != lod.layer)
            layer.RawSet("error", std::string("Pen layer consistency check failed - was DB reloaded while ph was "
                                              "not re-initialized after?"));
        else
        {
            // Set before the LOD is looked at, so an entry whose LOD is missing still tells which
            // layer it concerns.
            layer.RawSet("layerName", lod.layer->name);
            if (lod.lod)
            {
                const uint64_t bts = lod.lod->GetBtCount();
                SetU64(layer, "btC", bts);
                // An estimate from the count alone, at 64 bytes each: a count of 1000 is reported
                // as 64000. It is not a measured size.
                SetU64(layer, "approxSizeBytes", bts * 64);
            }
            else
                layer.RawSet("error", std::string("Pen LOD not initialized - DB initialized badly, corrupted or not "
                                                  "loaded fully?"));
        }
        layers.RawSet(next++, layer);
    }
    table.RawSet("layers", layers);
    table.RawSet("unusedLDescrC", unused);
    return table;
}

// Lists the plotter heads and their pens for the collections that have both a manager and a head.
// Without a voxel scene no head is found, and the result is an empty table, so scripts can iterate
// over it without a nil test.
lua::Table VolumeDbInfo(lua_State* L, FirstScene* voxels)
{
    lua::Table list = lua::Table::Create(L);
    lua_Integer next = 1;
    // A fixed choice of collections, with 2 left out, whereas VolumeDbStats walks through all
    // indices below kCollectionCount. The two lists therefore do not line up by position and have
    // to be matched by collectionId.
    for (int collection : {0, 1, 3})
    {
        database::LayerManager* manager = QvObjWorld::Get().GetCollection(collection);
        _KvVPlotterHead* head = voxels ? voxels->GetPlotterHeads().Get(collection) : nullptr;
        // Both are needed: the head supplies the pens, and the manager is what their layers are
        // checked against. PenInfo takes the manager by reference, so a null one must not get past
        // this point.
        if (!manager || !head)
            continue;
        lua::Table entry = lua::Table::Create(L, 0, 4);
        entry.RawSet("collectionId", static_cast<int64_t>(collection));
        SetCollectionName(entry, collection);
        // The stored count is kept within 0 and kLodRecordCount before it serves as table size and
        // loop bound. A negative count becomes 0 and gives an empty pens list, and one that is too
        // large cannot carry the index past the record limit.
        const int penCount = std::clamp(head->lodRecordCount, 0, _KvVPlotterHead::kLodRecordCount);
        entry.RawSet("penC", static_cast<int64_t>(penCount));
        lua::Table pens = lua::Table::Create(L, penCount);
        for (int pen = 0; pen < penCount; ++pen)
            pens.RawSet(pen + 1, PenInfo(L, head->levelCaches[size_t(pen)], pen, *manager));
        // Each pen has an entry, so position and index run together here: the pen with penIndex 0
        // stands at position 1.
        entry.RawSet("pens", pens);
        list.RawSet(next++, entry);
    }
    return list;
}

// Copies the memory counters under the names of their struct fields, so renaming a key breaks the
// scripts that read it. Each value goes through SetU64, which throws for a value Lua cannot hold
// exactly; such a counter makes the whole statistics call fail and does not show a wrong figure.
lua::Table MemoryTable(lua_State* L, const database::DatabaseMemoryStats& m)
{
    lua::Table table = lua::Table::Create(L, 0, 13);
    SetU64(table, "currentLoad", m.currentLoad);
    SetU64(table, "peakLoad", m.peakLoad);
    SetU64(table, "totalLoad", m.totalLoad);
    SetU64(table, "currentBlockCount", m.currentBlockCount);
    SetU64(table, "peakBlockCount", m.peakBlockCount);
    SetU64(table, "totalBlockCount", m.totalBlockCount);
    SetU64(table, "currentBTSize", m.currentBTSize);
    SetU64(table, "peakBTSize", m.peakBTSize);
    SetU64(table, "totalBTSize", m.totalBTSize);
    SetU64(table, "currentElmSize", m.currentElmSize);
    SetU64(table, "peakElmSize", m.peakElmSize);
    SetU64(table, "totalElmSize", m.totalElmSize);
    SetU64(table, "btDictionarySize", m.btDictionarySize);
    return table;
}

// Copies the performance counters, treating them by kind: counts go through SetU64 to stay exact,
// minimum, maximum and total durations are set as they are, and ratios and averages pass FiniteOr,
// since these are the values a division by a zero count can spoil.
lua::Table PerfTable(lua_State* L, const database::DatabasePerformanceStats& p)
{
    lua::Table table = lua::Table::Create(L, 0, 20);
    SetU64(table, "pageAccessCount", p.pageAccessCount);
    SetU64(table, "pageHitCount", p.pageHitCount);
    SetU64(table, "pageMissCount", p.pageMissCount);
    // Without accesses the ratios are 0/0: report all hits, no misses.
    table.RawSet("pageHitRatio", FiniteOr(p.pageHitRatio, 1.0));
    table.RawSet("pageMissRatio", FiniteOr(p.pageMissRatio, 0.0));
    SetU64(table, "pageEvictCount", p.pageEvictCount);
    SetU64(table, "pageDiskReadCount", p.pageDiskReadCount);
    table.RawSet("pageDiskReadDurationMinMs", p.pageDiskReadDurationMinMs);
    table.RawSet("pageDiskReadDurationMaxMs", p.pageDiskReadDurationMaxMs);
    // An average that is not finite, as 0/0 would be before the first disk read, is reported as 0.
    // A script that must tell this from very fast reads should look at pageDiskReadCount.
    table.RawSet("pageDiskReadAvgDurationMs", FiniteOr(p.pageDiskReadAvgDurationMs, 0.0));
    table.RawSet("pageDiskReadTotalDurationMs", p.pageDiskReadTotalDurationMs);
    SetU64(table, "pageDiskWriteCount", p.pageDiskWriteCount);
    table.RawSet("pageDiskWriteDurationMinMs", p.pageDiskWriteDurationMinMs);
    table.RawSet("pageDiskWriteDurationMaxMs", p.pageDiskWriteDurationMaxMs);
    table.RawSet("pageDiskWriteAvgDurationMs", FiniteOr(p.pageDiskWriteAvgDurationMs, 0.0));
    table.RawSet("pageDiskWriteTotalDurationMs", p.pageDiskWriteTotalDurationMs);
    SetU64(table, "currentAccessorCount", p.currentAccessorCount);
    SetU64(table, "peakAccessorCount", p.peakAccessorCount);
    return table;
}

// Nil without a voxel scene.
lua::Reference VolumeDbStats(lua_State* L, FirstScene* voxels)
{
    // The empty reference becomes nil in the script, which must test for it before iterating. This
    // differs from VolumeDbInfo, which gives an empty table in the same situation.
    if (!voxels)
        return {};
    lua::Table list = lua::Table::Create(L);
    lua_Integer next = 1;
    for (int collection = 0; collection < QvObjWorld::kCollectionCount; ++collection)
    {
        // Both structs are declared inside the loop and zeroed on each pass, so figures of one
        // collection cannot carry over into the next.
        database::DatabaseMemoryStats memory{};
        database::DatabasePerformanceStats perf{};
        // Both queries run before either result is tested, so a collection that has just one kind
        // of data is still listed. Its entry then lacks the other key, and scripts have to test
        // mem and perf separately.
        const bool hasMemory = voxels->GetCollectionMemoryUsageInfo(collection, memory);
        const bool hasPerf = voxels->GetCollectionPerfCounters(collection, perf);
        if (!hasMemory && !hasPerf)
            continue;
        lua::Table entry = lua::Table::Create(L, 0, 4);
        entry.RawSet("collectionId", static_cast<int64_t>(collection));
        SetCollectionName(entry, collection);
        if (hasMemory)
            entry.RawSet("mem", MemoryTable(L, memory));
        if (hasPerf)
            entry.RawSet("perf", PerfTable(L, perf));
        list.RawSet(next++, entry);
    }
    return list;
}
} // namespace

// Binds the type in a server state and publishes its documentation in every state. The two halves
// are written out separately and nothing here compares them, so a function that is added, renamed
// or given other parameters must be changed in both. The bindings capture nothing and work on the
// Server they are called on; being written inside a member function, they may use its private
// members. RegisterLua sets the global "Server" to the instance, or to nil, after registration.
void Server::LuaReg(lua::StateView lua, bool server)
{
    // Everything up to the end of this block is for server states; a client state skips straight
    // to the documentation. The parameter named lua does not hide the namespace in names such as
    // lua::Table, because a name before :: is looked up among namespaces and types alone.
    if (server)
    {
        auto type = LuaRegisterTypedClass<Server>(lua, "Server");
        type.Property("clientID", [](const Server& self) { return self.GetRpcClientId(); });
        type.Property("settings", [](const Server& self) {
            // Settings exist on a ServerScene. With no scene, or a scene of another type, the cast
            // gives null and the property returns an empty pointer.
            const auto* scene = dynamic_cast<const scene::ServerScene*>(self.m_scene.get());
            return scene ? scene->GetSettings() : std::shared_ptr<scene::ServerSceneSettings>();
        });
        // Clients and Lua.
        type.Function("GetClients", [](const Server& self, lua_State* L) {
            // The table is sized for all clients up front. The ids are the keys of
            // m_clientContexts in that container's order, so a script should not read a ranking or
            // a time of joining into the position.
            lua::Table list = lua::Table::Create(L, static_cast<int>(self.m_clientContexts.size()));
            lua_Integer next = 1;
            for (const auto& entry : self.m_clientContexts)
                list.RawSet(next++, entry.first);
            return list;
        });
        // The whole id: ids count up for the server's life, and one cut to
        // 16 bits would name another client.
        type.Function("IsVRClient", [](const Server& self, int64_t clientId) {
            return self.IsVRClient(static_cast<uint64_t>(clientId));
        });
        type.Function("DisconnectClient", [](Server& self, int64_t clientId) {
            const auto id = static_cast<uint64_t>(clientId);
            // The id is only queued, and just once however often the script asks, so nothing is
            // torn down while the script is still running. It is not checked here whether the id
            // belongs to a connected client, and the script gets no answer either way.
            if (std::find(self.m_disconnectList.begin(), self.m_disconnectList.end(), id) == self.m_disconnectList.end())
                self.m_disconnectList.push_back(id);
        });
        // Raises a flag and returns. Reloading right here would close the Lua state, as ReloadLua
        // does through UnregisterLua, while the calling script is still running inside it. Code
        // after this call therefore still runs in the old state.
        type.Function("LuaReset", [](Server& self) { self.luaResetRequested = true; });
        // Prefabs.
        type.Function(
            "InsertPrefab",
            [](Server& self, lua::Reference prefab) { return self.LuaInsertPrefab(AssetOf(prefab), {}, false); },
            [](Server& self, lua::Reference prefab, const std::string& newName) {
                // Giving a new name does not make the inserted object one to be saved: save stays
                // false in the forms with one and two arguments and can be set in the form with
                // three.
                return self.LuaInsertPrefab(AssetOf(prefab), newName, false);
            },
            [](Server& self, lua::Reference prefab, const std::string& newName, bool save) {
                return self.LuaInsertPrefab(AssetOf(prefab), newName, save);
            });
        type.Function("MakePrefab",
                      [](Server& self, std::shared_ptr<scene::Object> object) { return self.LuaMakePrefab(object); });
        type.Function("UpdatePrefab", [](Server& self, std::shared_ptr<scene::Object> object) {
            return self.LuaUpdatePrefab(object);
        });
        type.Function("GetInsertPrefabStats",
                      [](const Server& self, lua_State* L) { return self.GetInsertPrefabStats(L); });
        type.Function("PreloadVDRsForPrefab", [](Server& self, const std::string& name, int64_t count) {
            // The clamp keeps a bad count from wrapping in the cast to 32 bits. A count of -1
            // becomes 0 and not 4294967295, and 2^32 becomes 4294967295 and not 0. Without a scene
            // the call does nothing.
            if (self.m_scene)
                self.m_scene->PreloadVDRsForPrefab(name, uint32_t(std::clamp<int64_t>(count, 0, UINT32_MAX)));
        });
        // Scene files.
        type.Function("SaveScene", [](Server& self) { self.SaveScene(); });
        type.Function("SaveSceneHierarchy", [](Server& self) { self.SaveSceneHierarchy(); });
        type.Function("AutoSaveScene", [](Server& self) { self.AutoSaveScene(); });
        type.Function("IsHierarchyDirty", [](const Server& self) { return self.IsHierarchyDirty(); });
        type.Function("ReportHierarchyDirty", [](Server& self) {
            // The result is a string in both cases, as documented, so a script can print it
            // without a nil test.
            return self.m_scene ? self.m_scene->GetDirtyReport() : std::string("no scene");
        });
        type.Function("SaveSceneAs", [](Server& self, const std::string& name) { return self.SaveSceneAs(name); });
        type.Function("SaveSceneAsFileExists",
                      [](const Server& self, const std::string& name) { return self.SaveSceneAsFileExists(name); });
        // Leaving the argument out means entering the play session, which changes the current
        // scene. A caller that wants just the snapshot has to pass false explicitly.
        type.Function("SaveToPlayScene", [](Server& self, std::optional<bool> enterSession) {
            return self.SaveToPlayScene(enterSession.value_or(true));
        });
        type.Function("NewScene", [](Server& self, const std::string& name, lua::Reference terrain) {
            return self.NewScene(name, AssetOf(terrain));
        });
        type.Function("OpenScene", [](Server& self, lua::Reference scene) { return self.OpenScene(AssetOf(scene)); });
        type.Function("DeleteCorvaneAsset",
                      [](Server& self, lua::Reference asset) { return self.DeleteCorvaneAsset(AssetOf(asset)); });
        type.Function("GetCurrentScene", [](const Server& self) { return self.m_currentSceneFile; });
        type.Function("ReloadScene", [](Server& self) { self.ReloadScene(); });
        type.Function("ResizeTerrain", [](Server& self, int64_t potDelta) {
            // Cut to an int, 2^32 + 1 would double the terrain.
            if (potDelta < std::numeric_limits<int>::min() || potDelta > std::numeric_limits<int>::max())
            {
                // A delta outside the int range is refused and not clamped, so a bad call leaves
                // the terrain as it was. Whatever fits an int is passed on, and any tighter limit
                // is up to ResizeTerrain.
                KE_LOG_WARN("Server::ResizeTerrain: PoT delta {} is past any terrain size", potDelta);
                return;
            }
            self.ResizeTerrain(static_cast<int>(potDelta));
        });
        type.Function("ResetSceneToInitState", [](Server& self, std::optional<bool> reloadTerrain) {
            self.ResetSceneToInitState(reloadTerrain.value_or(true));
        });
        type.Function("BackupCorvane", [](Server& self) { self.BackupCorvane(); });
        // Memory and connections.
        type.Function("GetMemoryUsage", [](const Server&) { return static_cast<int64_t>(system::GetProcessMemoryMB()); });
        type.Function("GetMemoryLimit", [](const Server&) { return system::GetMemoryLimitMB(); });
        type.Function("GetErrors", [](const Server&, lua_State* L) {
            // The messages come from the program-wide log, so they are not limited to errors of
            // this server or its scripts.
            return lua::Table::CreateArray(L, KELog::Get().GetErrorMessages());
        });
        // Read as the scene stream reads it, so that a value the stream
        // ignores (negative, too large, not a number) is not reported.
        type.Function("GetMaxConnections", [](const Server& self) {
            // The default of 32 appears twice because there may be no command line at all, or one
            // without the option; both must give the same answer. The line below raises anything
            // smaller than kMinServerConnections to that minimum, so the reported figure can be
            // higher than the option given.
            const uint32_t count = self.m_commandLine ? self.m_commandLine->GetOptionUInt("max-connections", 32) : 32;
            return static_cast<int64_t>(std::max(count, kMinServerConnections));
        });
        // HTTP and analytics.
        type.Function("HttpPost", [](Server& self, const std::string& url, lua::Reference headers,
                                     const std::string& data, lua::Reference onResponse) {
            // The callback is moved into the request because it has to outlive this call. It still
            // belongs to the Lua state it came from, which is why UnregisterLua clears the HTTP
            // jobs before it closes that state; a callback kept longer would refer to a closed
            // state.
            self.LuaHttpPost(url, headers, data, std::move(onResponse));
        });
        type.Function("HttpGet", [](Server& self, const std::string& url, lua::Reference headers,
                                    lua::Reference onResponse) { self.LuaHttpGet(url, headers, std::move(onResponse)); });
        type.Function("HttpDownload", [](Server& self, const std::string& url, lua::Reference headers,
                                         const std::string& destination, lua::Reference onResponse) {
            self.LuaHttpDownload(url, headers, destination, std::move(onResponse));
        });
        // The client id stays optional all the way down, so an event without a client remains
        // distinct from one for client 0.
        type.Function("TrackAnalytics",
                      [](Server& self, const std::string& name, lua::Reference properties,
                         std::optional<int64_t> clientId) { self.TrackAnalyticsLua(name, properties, clientId); });
        // Ping and send queue.
        type.Function("GetPing", [](const Server& self, int64_t clientId) {
            // Holding the shared pointer keeps the context alive while it is read. An id without a
            // context gives -1.0, which a script should test for before using the value in an
            // average.
            const std::shared_ptr<ClientContext> context = self.FindClientContext(static_cast<uint64_t>(clientId));
            return context ? context->GetLastTimestamp() : -1.0;
        });
        type.Function("GetSceneSendQueueMax", [](const Server& self) {
            // The maximum over the clients, not the sum: queues of 1, 5 and 2 messages give 5.
            // Without a stream or without clients the result is 0, so 0 alone does not prove that
            // a connection is keeping up.
            uint64_t deepest = 0;
            if (self.m_stream)
                for (const auto& entry : self.m_clientContexts)
                    deepest = std::max(deepest, self.m_stream->GetSendQueueSize(entry.first));
            return deepest;
        });
        // Asset URLs and thumbnails.
        type.Function("MakeUrlForAsset", [](Server& self, lua::Reference asset, lua::Reference eventUpdate,
                                            lua::Reference eventFinish) {
            self.MakeUrlForAsset(AssetOf(asset), std::move(eventUpdate), std::move(eventFinish));
        });
        type.Function("CaptureObjectThumbnail",
                      [](Server& self, std::optional<lua::Reference> target, std::optional<lua::Reference> options) {
                          // Arguments left out become empty references, so the capture function
                          // has a single way to see that nothing was given and needs no overloads.
                          return LuaRequestObjectThumbnail(self.m_scene.get(), target.value_or(lua::Reference()),
                                                           options.value_or(lua::Reference()));
                      });
        type.Function("MakeThumbnailForAsset",
                      [](Server& self, std::optional<lua::Reference> asset, std::optional<lua::Reference> options) {
                          // The asset argument may be missing altogether, so it is tested before
                          // the conversion, and a null asset is passed on in that case. The scene
                          // goes over as the member pointer itself, whereas the object capture
                          // above gets the raw pointer.
                          return LuaMakeAssetThumbnail(self.m_scene, asset ? Asset::FromLuaObj(*asset) : nullptr,
                                                       options.value_or(lua::Reference()));
                      });
        // Statistics, built afresh from the live records at each call.
        type.Function("GetStreamingStats", [](const Server&, lua_State* L) { return StreamingStats(L); });
        type.Function("GetVolumeDbInfo", [](const Server& self, lua_State* L) {
            return VolumeDbInfo(L, VoxelSceneOf(self.m_scene.get()));
        });
        type.Function("GetVolumeDbStats", [](const Server& self, lua_State* L) {
            return VolumeDbStats(L, VoxelSceneOf(self.m_scene.get()));
        });
        type.Function("GetMainDispatcherStats", [](const Server&, lua_State* L) {
            // The shell keeps this frame's task times in seconds.
            lua::Table table = lua::Table::Create(L);
            // Scripts get milliseconds keyed by task name, so 0.004 seconds is stored as 4. The
            // table has no list part and has to be walked with pairs.
            for (const auto& [name, seconds] : GetContext().GetFrameTaskTimes())
                table.RawSet(name, seconds * 1000.0);
            return table;
        });
        // Collections and voxel tools.
        type.Function("GetCollectionPreferredLoad", [](const Server& self, double collection) {
            FirstScene* voxels = VoxelSceneOf(self.m_scene.get());
            // The id is converted only when there is a voxel scene, so a call without one logs no
            // warning. An id that is set also proves voxels non-null, which the next line relies
            // on.
            const std::optional<int> id = voxels ? CollectionIdOf(collection) : std::nullopt;
            // A missing voxel scene and an invalid id both give 0, so a script cannot tell these
            // from a preferred load that really is 0.
            return id ? voxels->GetCollectionPreferredLoad(*id) : uint64_t{0};
        });
        type.Function("SetCollectionPreferredLoad", [](Server& self, double collection, int64_t load) {
            FirstScene* voxels = VoxelSceneOf(self.m_scene.get());
            // A negative load is raised to 0 before the cast, since -1 would otherwise turn into
            // the largest uint64_t and ask for a practically unlimited load. As in the getter, an
            // id that is set implies a voxel scene, and a call without either is dropped.
            if (const std::optional<int> id = voxels ? CollectionIdOf(collection) : std::nullopt)
                voxels->SetCollectionPreferredLoad(*id, static_cast<uint64_t>(std::max<int64_t>(load, 0)));
        });
        // TerrainToEdit runs first and marks the static content as edited, then the generator
        // writes into it. Without a voxel scene the generator is still called, with a null
        // pointer, and this holds for the other terrain tools below as well.
        type.Function("GenTestVoxelScene",
                      [](Server& self) { GenTestVoxelScene(TerrainToEdit(self.m_scene.get())); });
        type.Function("GenTestVoxelScene2",
                      [](Server& self) { GenTestVoxelScene2(TerrainToEdit(self.m_scene.get())); });
        type.Function("GenTestVoxelScene3",
                      [](Server& self) { GenTestVoxelScene3(TerrainToEdit(self.m_scene.get())); });
        type.Function("MakeVoxelScene",
                      [](Server& self, int64_t maxZ, int64_t maxY, int64_t maxX, int64_t patternSize) {
                          // The sizes run from z to x, the reverse of the usual order, and must
                          // stay that way in the binding, the tool and the documentation. All four
                          // are plain integers, so the compiler would not notice a swap.
                          MakeVoxelScene(TerrainToEdit(self.m_scene.get()), maxZ, maxY, maxX, patternSize);
                      });
        // Two forms: without arguments the whole region is rebuilt, with two corners just the box
        // between them. Both mark the terrain as edited, because LODs are part of its stored
        // content.
        type.Function(
            "RebuildLODsBrightnessMethod",
            [](Server& self) { RebuildLODsBrightnessMethod(TerrainToEdit(self.m_scene.get()), kWholeRegion); },
            [](Server& self, const TVector3<int>& minPos, const TVector3<int>& maxPos) {
                // The box is passed as six numbers, the minimum corner first. The corners are
                // neither sorted nor limited here, so the values reach the tool just as the script
                // gave them.
                RebuildLODsBrightnessMethod(TerrainToEdit(self.m_scene.get()),
                                            {minPos.x, minPos.y, minPos.z, maxPos.x, maxPos.y, maxPos.z});
            });
        // Takes the same two forms as the brightness method, but hands the tool's result back to
        // the script, so both forms must return it.
        type.Function(
            "RebuildLODsGradientMethod",
            [](Server& self) { return RebuildLODsGradientMethod(TerrainToEdit(self.m_scene.get()), kWholeRegion); },
            [](Server& self, const TVector3<int>& minPos, const TVector3<int>& maxPos) {
                return RebuildLODsGradientMethod(TerrainToEdit(self.m_scene.get()),
                                                 {minPos.x, minPos.y, minPos.z, maxPos.x, maxPos.y, maxPos.z});
            });
        type.Function("ShowAllNormalsPerVoxel", [](Server& self, int64_t lodI) {
            // Uses VoxelSceneOf and so does not mark the terrain as edited. The last argument
            // chooses between per voxel (false) and per BT (true). A negative result means failure
            // and becomes false, while 0 still counts as success.
            return ShowAllNormals(VoxelSceneOf(self.m_scene.get()), lodI, false) >= 0;
        });
        type.Function("ShowAllNormalsPerBT", [](Server& self, int64_t lodI) {
            return ShowAllNormals(VoxelSceneOf(self.m_scene.get()), lodI, true) >= 0;
        });
        type.Function("PBRTranscodeToPBR0Ver1", [](Server&) {});
    }
    // From here on the code runs for both kinds of state. The record holds only text and binds
    // nothing, so a function listed here but not bound above would be documented and yet missing
    // when a script calls it.
    LuaDocClass doc("Server", true, false);
    // Each property is a single string with name, type and access separated by colons, followed by
    // its description. Both are marked readonly to match the bindings above, which give a getter
    // and no setter.
    doc.AddProperties({{"clientID : int : readonly", "Returns the client ID."},
                       {"settings : ServerSceneSettings : readonly",
                        "Server-side scene debug / behaviour settings (voxel cache draw flags, op-bounds "
                        "visualization, etc.)."}});
    // Each entry holds the name, the parameters, the return types and the description, with empty
    // braces where there is nothing to list. A question mark after a type marks a value that may
    // be left out or nil. Overloads share one entry: the three forms of InsertPrefab appear as one
    // function with two optional parameters.
    doc.AddFunctions({
    // Clients and Lua.
    {"GetClients", {}, {"int[]"},
     "Returns a list of client IDs."},
    {"IsVRClient", {"clientID : int"}, {"boolean"},
     "Checks if the client is a VR client."},
    {"DisconnectClient", {"clientID : int"}, {},
     "Disconnects the specified client."},
    {"LuaReset", {}, {},
     "Resets the Lua state."},
    // Prefabs.
    {"InsertPrefab", {"prefab : Asset", "newName : string?", "setSave : boolean?"}, {"Object"},
     "Inserts a prefab into the scene. Specify newName to give the inserted prefab a different name, "
     "otherwise it will keep the name stored in the prefab asset. setSave specifies whether the inserted "
     "prefab object should be set to save or not."},
    {"MakePrefab", {"fromObject : Object"}, {"Asset"},
     "Creates a prefab from specified object, returns prefab asset."},
    {"UpdatePrefab", {"obj : Object"}, {"boolean"},
     "Saves the current state of a prefab object back to its prefab file on disk."},
    {"GetInsertPrefabStats", {}, {"table"},
     "Returns statistics about the last inserted prefab."},
    {"PreloadVDRsForPrefab", {"name : string", "count : int"}, {},
     "Preloads VDRs for the specified prefab."},
    // Scene files.
    {"SaveScene", {}, {},
     "Saves the current scene: voxel objects, the terrain and the object hierarchy. The terrain is always "
     "written to 'Voxels/Terrain/<sceneName> Terrain.kv', named after the scene file being written "
     "(InitScene.keScene -> 'Voxels/Terrain/InitScene Terrain.kv'), so a scene and its terrain stay one "
     "pair - a scene loaded from a shared terrain asset gets its own copy here on the first save rather "
     "than writing back into it. In a play session (current scene = PlayScene.keScene) the save is "
     "redirected into the scene the session was made from, recorded as the play asset's name - hierarchy "
     "and terrain both land there, and the play session stays current so play continues; PlayScene.keScene"
     " itself keeps whatever the last SaveToPlayScene wrote."},
    {"SaveSceneHierarchy", {}, {},
     "Saves the scene hierarchy."},
    {"AutoSaveScene", {}, {},
     "Writes the scene hierarchy to <corvane>/Scenes/AutoSave.keScene (overwriting) as a crash-recovery "
     "copy. The current scene file is not touched and does not change, and the unsaved-changes state "
     "(IsHierarchyDirty) is left as it was - this is not a save."},
    {"IsHierarchyDirty", {}, {"boolean"},
     "True when the scene hierarchy changed since the last load or save - i.e. the object graph or its "
     "serialized properties have unsaved changes. Exact in both directions: an edit that is undone back to"
     " the original state reports false, unlike a change counter. Covers the OBJECT GRAPH only; voxel "
     "content has its own signals (see VoxelData.isSaved). Fast in-memory binary compare against the last "
     "load/save snapshot - still call it on demand or on a poll interval, not per frame."},
    {"ReportHierarchyDirty", {}, {"string"},
     "Diagnostic companion to IsHierarchyDirty: names exactly which persisted objects "
     "changed/appeared/vanished since the last load/save baseline, one 'changed|added|removed: <path>' "
     "line each ('clean' when nothing did). Use it to find out WHAT makes the scene report unsaved "
     "changes."},
    {"SaveSceneAs", {"name : string"}, {"boolean"},
     "Writes the scene to Scenes/<name>.keScene in the corvane folder (name is normalized with "
     "MakeNameValid) and makes it the current scene file - subsequent SaveScene calls overwrite it. "
     "Returns success."},
    {"SaveSceneAsFileExists", {"name : string"}, {"boolean"},
     "True when Scenes/<name>.keScene already exists. Shares SaveSceneAs' path resolution, for overwrite "
     "pre-flight checks."},
    {"SaveToPlayScene", {"enterSession : boolean"}, {"boolean"},
     "Saves the world as the play session and switches to it: the terrain to 'Voxels/Terrain/PlayScene "
     "Terrain.kv' and the scene to <corvane>/Scenes/PlayScene.keScene (both overwriting, created on first "
     "use), the static VoxelData left linked to the play terrain, and PlayScene.keScene adopted as the "
     "current scene - so work continues IN the play session, on its own terrain copy, leaving the scene it"
     " came from untouched. That scene is remembered as the play asset's display name (its corvane-"
     "relative path without the extension, e.g. 'Scenes/Level 2'), which is where a later SaveScene pushes"
     " the session back to. Pass enterSession = false for a pure snapshot: the same two files are written "
     "and the same source name recorded, but the current scene file, the terrain link, the terrain dirty "
     "flag and the hierarchy dirty baseline are all left exactly as they were (crash-recovery / idle "
     "autosave use). Returns success."},
    {"NewScene", {"name : string", "terrain : Asset?"}, {"boolean"},
     "Starts a new scene file: writes the hierarchy to Scenes/<name>.keScene (name normalized with "
     "MakeNameValid), registers it and makes it the current scene file. The content written is the CURRENT"
     " hierarchy, a placeholder - the New Scene flow overwrites it with the wiped scene right after. "
     "'terrain' is REQUIRED but may be nil: a VoxelFile asset is loaded as the static volume, nil CLEARS "
     "it; either way the result is written to 'Voxels/Terrain/<name> Terrain.kv' and the static VoxelData "
     "is linked to THAT copy, so the new scene always owns its terrain file and editing it never writes "
     "back into the asset it came from. Returns success; a terrain failure aborts before the current scene"
     " file is retargeted."},
    {"OpenScene", {"sceneAsset : Asset"}, {"boolean"},
     "Makes the given Scene (.keScene) asset the current scene file (subsequent saves overwrite it) and "
     "schedules a scene reload over it (deferred, ends in a full Lua reset). Returns false when the asset "
     "is not an existing Scene asset."},
    {"DeleteCorvaneAsset", {"asset : Asset"}, {"boolean"},
     "Deletes the asset's file and its .zma sidecar from disk and unregisters the asset. Refuses any asset"
     " outside the corvane folder (common/cloud assets are shared content). Irreversible - there is no "
     "recycle bin and no undo, so confirm with the user first. Returns success."},
    {"GetCurrentScene", {}, {"Asset"},
     "The Scene asset the loaded scene came from (the startup scene file - Scenes/InitScene.keScene, else "
     "any scene asset found in the corvane, else a freshly created Scenes/InitScene.keScene - or the "
     "picked/named file after Open Scene / Save Scene As). Nil only while no scene file exists. Read the "
     "display name from asset.name."},
    {"ReloadScene", {}, {},
     "Reloads the current scene."},
    {"ResizeTerrain", {"potDelta : int"}, {},
     "Scales the terrain (static volume) in place by a power of two: potDelta 1 doubles its size, -1 "
     "halves it. Voxel count stays the same, only the voxel size changes, so scaling up coarsens the "
     "resolution. Scaling down is clamped so terminal LOD voxels never get too small (a warning is logged "
     "and nothing happens when the whole request is clamped away). The result is unsaved - use the terrain"
     " Save to keep it."},
    {"ResetSceneToInitState", {"reloadTerrain : bool?"}, {},
     "Resets the scene to its initial state. Reloads terrain if specified, true by default."},
    {"BackupCorvane", {}, {},
     "Creates a backup of the current corvane."},
    // Memory and connections.
    {"GetMemoryUsage", {}, {"int"},
     "Server process resident memory, in MB. Compare against GetMemoryLimit() for headroom."},
    {"GetMemoryLimit", {}, {"int?"},
     "Memory ceiling this server may use, in MB: the cgroup limit when one bounds the process "
     "(containers), otherwise the host's physical RAM. Returns nil when a memory cgroup exists but its "
     "limit cannot be read - reporting host RAM there would over-report the budget by an order of "
     "magnitude on a shared host. Read it rather than assuming a fixed size; the limit can change between "
     "deployments."},
    {"GetErrors", {}, {"table"},
     "Returns a list of errors."},
    {"GetMaxConnections", {}, {"int"},
     "Returns the maximum number of connections."},
    // HTTP and analytics.
    {"HttpPost", {"url : string", "headers : table", "data : string", "onResponse : fun(success : boolean, response : string, statusCode : integer)"}, {},
     "Performs an HTTP POST request."},
    {"HttpGet", {"url : string", "headers : table", "onResponse : fun(success : boolean, response : string, statusCode : integer)"}, {},
     "Performs an HTTP GET request."},
    {"HttpDownload", {"url : string", "headers : table", "destPathInCorvane : string", "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)"}, {},
     "Downloads a file via HTTP into the corvane folder at the given relative path (a name collision gets "
     "an incremented filename) and registers it as an asset, provided to the callback on success."},
    {"TrackAnalytics", {"name : string", "properties : table", "clientID : int?"}, {},
     "Queues a qv-platform analytics event. Omit clientID for a server-scoped event; when provided, the "
     "server resolves it to the connection's verified platform presenceId (a just-disconnected client "
     "still resolves for a short grace window, so disconnect-time stats aren't lost; a clientID gone "
     "longer than that raises an error)."},
    // Ping and send queue.
    {"GetPing", {"clientID : int"}, {"int"},
     "Returns the ping for the specified client."},
    {"GetSceneSendQueueMax", {}, {"int"},
     "Returns the deepest scene-stream send queue across all clients (messages waiting for the network "
     "send thread). A sustained value above ~2 means the link cannot keep up with what the server "
     "produces."},
    // Asset URLs and thumbnails.
    {"MakeUrlForAsset", {"asset : Asset", "eventUpdate : fun(progress : number)", "eventFinish : fun(success : boolean, url : string)"}, {},
     "Generates a URL for the specified asset's file. Uploads a sanitized-named copy; the asset's own file"
     " is never renamed."},
    {"CaptureObjectThumbnail", {"target : Object", "opts : table?"}, {"string"},
     "Captures a thumbnail of a single object (no UI, sky or other objects) with this process' renderer "
     "into AppData/Studio/Screenshots and returns the file path ('' on error, e.g. headless server). "
     "target: Object, or nil for the selected voxel object. opts: size (Vec2|number, default 512), bgColor"
     " (Color, default transparent), jpg (bool, default false = png), name (string, default datetime), "
     "camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact auto-framing bounds in "
     "meters, e.g. from vd:GetAABounds()), warmupFrames (int)."},
    {"MakeThumbnailForAsset", {"asset : Asset", "opts : table?"}, {"string"},
     "Renders a 128px transparent PNG thumbnail of the asset into '<asset source folder>/.ke-"
     "thumbnails/<asset id>.png' via the object-thumbnail capture. VoxelFile assets only (for now): a "
     "temporary object holding the asset's voxel data is created and destroyed around the capture. "
     "Requests are queued if another thumbnail is already running. opts: dir + up (Vec3) override the "
     "default front-left view; fromObject (Object) captures that object's LIVE voxel content (its entity) "
     "instead of materializing the asset's file content - use it when the thumbnail should include unsaved"
     " edits, and pass dir/up in WORLD space then (without fromObject they are OBJECT-LOCAL, the asset "
     "renders unrotated at the origin - convert with objRot:GetInversed(); see ED.MakeThumbnail, which "
     "handles both). Returns the target file path ('' on error, e.g. headless server or unsupported type)."},
    // Statistics.
    {"GetStreamingStats", {}, {"table"},
     "Returns streaming statistics."},
    {"GetVolumeDbInfo", {}, {"table"},
     "Returns content stats of the volume DB collections (common/atlas/impex plotter heads): per pen, per "
     "layer descriptor BT counts and approximate sizes."},
    {"GetVolumeDbStats", {}, {"table"},
     "Returns per collection volume DB memory usage info (loads, block counts, BT/Elm sizes) and "
     "performance counters (page hits/misses/evicts, disk read/write durations, accessors)."},
    {"GetMainDispatcherStats", {}, {"table"},
     "Returns main dispatcher statistics."},
    // Collections and voxel tools.
    {"GetCollectionPreferredLoad", {"collectionId : number"}, {"int"},
     "Gets the preferred load for a collection."},
    {"SetCollectionPreferredLoad", {"collectionId : number", "preferredLoad : int"}, {},
     "Sets the preferred load for a collection."},
    {"GenTestVoxelScene", {}, {},
     "Generates a test voxel scene."},
    {"GenTestVoxelScene2", {}, {},
     "Generates a second test voxel scene."},
    {"GenTestVoxelScene3", {}, {},
     "Generates a third test voxel scene."},
    {"MakeVoxelScene", {"maxZ : int", "maxY : int", "maxX : int", "patternSize : int"}, {},
     "Creates a voxel scene."},
    {"RebuildLODsBrightnessMethod", {"minPos : Vec3i?", "maxPos : Vec3i?"}, {},
     "Rebuilds LODs using the brightness method for a specified region."},
    {"RebuildLODsGradientMethod", {"minPos : Vec3i?", "maxPos : Vec3i?"}, {"boolean"},
     "Rebuilds LODs using the gradient method for a specified region."},
    {"ShowAllNormalsPerVoxel", {"lodI : int"}, {"boolean"},
     "Displays all normals per voxel."},
    {"ShowAllNormalsPerBT", {"lodI : int"}, {"boolean"},
     "Displays all normals per brick type."},
    {"PBRTranscodeToPBR0Ver1", {}, {},
     "Transcodes PBR materials to PBR0 version 1."},
    });
    // Comes last, since the record must hold its properties and functions before it is published
    // to the state.
    doc.PushToLua(lua);
}
} // namespace ke::studio
