// The four voxel collections: set-up with their storage, clearing, the
// preferred load and the per-frame statistics.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "game_core/kvStreaming.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <string>

namespace ke::studio
{
namespace
{
// Per-collection constants used during set-up. The entries are string literals, so the pointers
// stay valid for the whole run and can be handed on without copying.
struct CollectionInfo
{
    // Passed to the plotter head's Init and printed when layer initialization fails.
    const char* headName;
    // Given to the layer manager by FinishSideCollection. It is null for the common collection,
    // which never goes through that function, so no null reaches SetName.
    const char* dummyManagerName;
    const char* title;
};

// Indexed directly by collection id, so the rows must stay in the order of the kCollection
// constants. A new collection needs a row here and a case in InitCollectionOfType.
constexpr CollectionInfo kCollections[kCollectionCount] = {
    {"surface0", nullptr, "Setup the 'common' Collection"},
    {"impex", "dummy-impex-lman-name.kv", "Setup the 'impex' Collection"},
    {"async-impex", "dummy-async-impex-lman-name.kv", "Setup the 'async-impex' Collection"},
    {"atlas", "dummy-atlas-lman-name.kv", "Setup the 'atlas' Collection"},
};

// Range check for the public accessors. A bad id logs a warning and makes them return early,
// before the id is used for a lookup.
bool ValidCollection(int c)
{
    if (c >= 0 && c < kCollectionCount)
        return true;
    KE_LOG_WARN("Invalid collection id : {}", c);
    return false;
}

// Size of a change without its direction. Subtracting the smaller from the larger keeps unsigned
// values from wrapping: 5 against 8 gives 3, and so does 8 against 5.
float Diff(uint64_t a, uint64_t b) { return float(a > b ? a - b : b - a); }
// Turns NaN and infinities into 0 so that they do not reach the profiling log.
float Finite(double v) { return std::isfinite(v) ? float(v) : 0.0f; }
} // namespace

// The manager belongs to the object world and is looked up on every call. The result can be null
// when the collection has no storage, so callers in this file test it before use.
database::LayerManager* FirstScene::GetCollectionLayerManager(int collection) const
{
    return QvObjWorld::Get().GetCollection(collection);
}

// Tears a collection down from its users to its storage: first the edit executor, then the data
// built by the plotter head, and last the layer manager both relied on. Keep that order, or a user
// could outlive the storage it points at.
void FirstScene::DropCollection(int collection)
{
    // Only the common collection has an executor and a ProjCore counterpart to clean up, and in
    // client mode this step is skipped.
    if (!m_clientMode && collection == kCollectionCommon)
    {
        // The clients' edits ran on this collection's layer manager.
        kvstreaming::Engine().SetInteractionExecutor(nullptr);
        kvProjCore.Collection(V_COLLECTION_COMMON)->CleanupDataThunk();
    }
    // A collection that was never set up has no head, which is not an error here.
    if (_KvVPlotterHead* head = m_heads.Get(collection))
        head->CleanupDataThunk();
    QvObjWorld::Get().ReleaseCollection(collection);
}

// Gives the collection its storage, then binds and configures its plotter head. Returns 0 on
// success and -1 when the storage cannot be created or loaded, in which case no head is created or
// rebound.
int FirstScene::InitCollection(KvVPlotterHeadArray& heads, int collection, const char* name, int voxelSizeExponent,
                               bool initLayers, const std::string& kedbPath)
{
    KE_SCOPE_TIME_GUARD(0.01, "InitCollection", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const CommandLine* options = Options();
    // The option is in mebibytes. The default of 16384 becomes 17179869184 bytes after the shift
    // by 20.
    const uint64_t limitMb = options ? options->GetOptionUInt64("db-load-limit-mb", 16384) : 16384;
    // A limit past what 64 bits of bytes hold is no limit, not a wrapped one.
    const uint64_t loadLimit = limitMb > (UINT64_MAX >> 20) ? UINT64_MAX : limitMb << 20;
    QvObjWorld& world = QvObjWorld::Get();
    // An empty path means a new collection without a file; paged or in-memory storage is then
    // chosen by the command line. With no options object it is in-memory storage, version 13.
    if (kedbPath.empty())
    {
        if (options && options->HasOption("db-use-paged-storage"))
        {
            const std::string swap = options->GetOption("db-swap-file-location", std::string());
            // The old storage is let go before the paged one is requested for the same collection
            // id.
            world.ReleaseCollection(collection);
            // SetLayerManager is overloaded, and the argument order selects the storage: limit
            // then string is paged storage, string then limit loads a file, and a lone integer is
            // in-memory storage.
            if (!world.SetLayerManager(collection, loadLimit, swap))
            {
                KE_LOG_ERROR("Failed to initialize collection #{} paged storage", collection);
                return -1;
            }
            KE_LOG_DEBUG("Using paged storage with load limit of {} (bytes) and swap file location '{}'", loadLimit,
                         swap);
        }
        else
        {
            const int32_t version = options ? options->GetOptionInt("db-use-mem-storage-version", 13) : 13;
            // The load limit is not passed on this path, so db-load-limit-mb has no effect on
            // in-memory storage.
            if (!world.SetLayerManager(collection, version))
            {
                KE_LOG_ERROR("Failed to initialize collection #{} with in-memory storage", collection);
                return -1;
            }
            KE_LOG_DEBUG("Using in memory storage (version {})", version);
        }
    }
    else if (!world.SetLayerManager(collection, kedbPath, loadLimit))
    {
        KE_LOG_ERROR("Failed to load kedb file named '{}' into collection #{}", kedbPath, collection);
        return -1;
    }

    // Done only after the storage exists, because Init below binds the head to the collection's
    // current layer manager. Replacing the manager later means running Init again.
    _KvVPlotterHead& head = heads.Ensure(collection);
    head.Init(collection, &_KvRendVolumeSettings::Get(), world.GetCollection(collection), name);
    // The first level argument moves with the voxel size exponent: an exponent of -6 gives 13 - 6
    // = 7, and 0 gives 13.
    head.SetLevels(13 + voxelSizeExponent, 1, 0, -1);
    // These are the common collection's values. The other collections override the LOD parameters
    // and the brightness range afterwards in FinishSideCollection.
    head.SetLodParams(1, 1, 0);
    head.SetLodExtParams(2, 1.5f, 1, true);
    head.SetLodRangeC(1.0f, 1.0f);
    head.SetLodRangeB(0.0f, 1.0f);
    head.SetLodBrightnessRange(2.0f, 1.0f);
    head.lodExtFloat = 0.0f;
    head.averageRadius = 0.0f;
    head.SetPenAabbs({0, 0, 0}, {16384, 16384, 16384}, 0);
    head.SetLodFlag(false);
    // A failure to initialize layers is printed but does not change the result: the function still
    // returns 0 and callers carry on with their set-up.
    if (initLayers)
        if (const int h = head.InitLayers(0); h != 0)
        {
            const std::string line = fmt::format("ERROR: failed to initialize {} layers (code={} file={}:{})!\n",
                                                 name, h, __FILE__, __LINE__);
            // The message type is put back to grey in the same chain, so later output does not
            // stay red.
            kvOut.SetMsgType(kvMsgRed).WriteStr(line.c_str()).SetMsgType(kvMsgGrey);
        }
    return 0;
}

// Maps a collection id to its set-up method. An unknown id returns -1, the same code as a storage
// failure, and touches nothing.
int FirstScene::InitCollectionOfType(int type, int voxelSizeExponent, bool initLayers, const std::string& kedbPath)
{
    switch (type)
    {
    case kCollectionCommon: return SetupCommonCollection(voxelSizeExponent, initLayers, kedbPath);
    case kCollectionImpex: return SetupImpexCollection(voxelSizeExponent, initLayers, kedbPath);
    case kCollectionAsyncImpex: return SetupAsyncImpexCollection(voxelSizeExponent, initLayers, kedbPath);
    case kCollectionAtlas: return SetupAtlasCollection(voxelSizeExponent, kedbPath);
    default: return -1;
    }
}

namespace
{
// The set-up of a non-common collection after its InitCollection.
void FinishSideCollection(FirstScene& scene, int collection)
{
    // Head and manager are looked up and tested separately, so one being absent does not stop the
    // other from being set.
    if (_KvVPlotterHead* head = scene.GetPlotterHeads().Get(collection))
    {
        // Replaces the 1, 1, 0 and the 2.0 to 1.0 brightness range that InitCollection has just
        // set, so this has to run after it.
        head->SetLodParams(0, 0, 0);
        head->SetLodBrightnessRange(1.0f, 1.0f);
    }
    if (database::LayerManager* manager = scene.GetCollectionLayerManager(collection))
        manager->SetName(kCollections[collection].dummyManagerName);
}
} // namespace

int FirstScene::SetupCommonCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath)
{
    // A named local, so the scope lasts until the function returns and covers everything printed
    // during set-up.
    TPrintIndentScope scope(kvOut, 1, kCollections[kCollectionCommon].title);
    return InitCollection(m_heads, kCollectionCommon, kCollections[kCollectionCommon].headName, voxelSizeExponent,
                          initLayers, kedbPath);
}

int FirstScene::SetupImpexCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath)
{
    TPrintIndentScope scope(kvOut, 1, kCollections[kCollectionImpex].title);
    const int r = InitCollection(m_heads, kCollectionImpex, kCollections[kCollectionImpex].headName,
                                 voxelSizeExponent, initLayers, kedbPath);
    // Skipped on failure, because the head and manager might then be missing or left from an
    // earlier set-up.
    if (r == 0)
        FinishSideCollection(*this, kCollectionImpex);
    return r;
}

int FirstScene::SetupAsyncImpexCollection(int voxelSizeExponent, bool initLayers, const std::string& kedbPath)
{
    TPrintIndentScope scope(kvOut, 1, kCollections[kCollectionAsyncImpex].title);
    const int r = InitCollection(m_heads, kCollectionAsyncImpex, kCollections[kCollectionAsyncImpex].headName,
                                 voxelSizeExponent, initLayers, kedbPath);
    if (r == 0)
        FinishSideCollection(*this, kCollectionAsyncImpex);
    return r;
}

// Takes no initLayers flag: the atlas always initializes its layers, and InitCollectionOfType
// drops the caller's value for it.
int FirstScene::SetupAtlasCollection(int voxelSizeExponent, const std::string& kedbPath)
{
    TPrintIndentScope scope(kvOut, 1, kCollections[kCollectionAtlas].title);
    const int r = InitCollection(m_heads, kCollectionAtlas, kCollections[kCollectionAtlas].headName,
                                 voxelSizeExponent, true, kedbPath);
    if (r == 0)
        FinishSideCollection(*this, kCollectionAtlas);
    return r;
}

// Empties a collection by dropping it and building it anew under the same id. Pointers to its
// former layer manager must not be kept across this call.
void FirstScene::ClearCollection(int collection)
{
    KE_SCOPE_TIME_GUARD(0.01, "ClearCollection", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KE_LOG_INFO("FirstScene::ClearCollection: {}", collection);
    DropCollection(collection);
    // The empty path asks for new storage rather than a file, so the command line picks the kind
    // again. The exponent is fixed at -6.
    InitCollectionOfType(collection, -6, true, std::string());
}

// Returns 0 both for an invalid id and for a collection without a layer manager, so 0 alone does
// not tell these apart from a stored 0.
uint64_t FirstScene::GetCollectionPreferredLoad(int collection)
{
    if (!ValidCollection(collection))
        return 0;
    database::LayerManager* manager = GetCollectionLayerManager(collection);
    return manager ? manager->GetPreferredLoad() : 0;
}

// An invalid id logs a warning, while a valid collection without a manager is ignored silently and
// the value is not remembered for later.
void FirstScene::SetCollectionPreferredLoad(int collection, uint64_t value)
{
    if (!ValidCollection(collection))
        return;
    if (database::LayerManager* manager = GetCollectionLayerManager(collection))
        manager->SetPreferredLoad(value);
}

// Fills out only when it returns true. On false this function leaves it as the caller passed it.
bool FirstScene::GetCollectionMemoryUsageInfo(int collection, database::DatabaseMemoryStats& out)
{
    KE_SCOPE_TIME_GUARD(0.01, "GetCollectionMemoryUsageInfo", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!ValidCollection(collection))
        return false;
    database::LayerManager* manager = GetCollectionLayerManager(collection);
    if (!manager)
        return false;
    manager->GetMemoryStats(out);
    return true;
}

// Follows the same contract as GetCollectionMemoryUsageInfo: out is meaningful only when the
// result is true.
bool FirstScene::GetCollectionPerfCounters(int collection, database::DatabasePerformanceStats& out)
{
    KE_SCOPE_TIME_GUARD(0.01, "GetCollectionPerfCounters", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!ValidCollection(collection))
        return false;
    database::LayerManager* manager = GetCollectionLayerManager(collection);
    if (!manager)
        return false;
    manager->GetPerformanceStats(out);
    return true;
}

// Publishes statistics for each collection and then one renderer figure. The "per Frame" values
// are differences from the previous call's snapshot, so they match their names only if this runs
// once per frame.
void FirstScene::UpdateProfiling()
{
    KE_SCOPE_TIME_GUARD(0.0005, "UpdateProfiling", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KELog& log = KELog::Get();
    for (int c = 0; c < kCollectionCount; ++c)
    {
        const std::string prefix = fmt::format("Database/Collection {}/", c);
        // Builds the full key from the shared prefix, for example "Database/Collection 2/Page Hit
        // Count".
        auto set = [&](const char* statistic, float value) {
            std::string name = prefix;
            name.append(statistic);
            log.SetValue(name, value);
        };
        database::DatabaseMemoryStats m{};
        if (GetCollectionMemoryUsageInfo(c, m))
        {
            // A reference into the stored snapshot, not a copy, so the snapshot may be overwritten
            // only after the last difference has been taken.
            const database::DatabaseMemoryStats& p = m_previousMemory[size_t(c)];
            set("Current Load", float(m.currentLoad));
            set("Peak Load", float(m.peakLoad));
            set("Total Load", float(m.totalLoad));
            set("Load Change per Frame", Diff(m.currentLoad, p.currentLoad));
            set("Current Block Count", float(m.currentBlockCount));
            set("Peak Block Count", float(m.peakBlockCount));
            set("Total Block Count", float(m.totalBlockCount));
            set("Block Count Change per Frame", Diff(m.currentBlockCount, p.currentBlockCount));
            set("Current BT Size", float(m.currentBTSize));
            set("Peak BT Size", float(m.peakBTSize));
            set("Total BT Size", float(m.totalBTSize));
            set("BT Size Change per Frame", Diff(m.currentBTSize, p.currentBTSize));
            set("Current Elm Size", float(m.currentElmSize));
            set("Peak Elm Size", float(m.peakElmSize));
            set("Total Elm Size", float(m.totalElmSize));
            set("Elm Size Change per Frame", Diff(m.currentElmSize, p.currentElmSize));
            set("BT Dictionary Size", float(m.btDictionarySize));
            // Stored only after a successful query. A collection without a manager keeps its older
            // snapshot and publishes nothing.
            m_previousMemory[size_t(c)] = m;
        }
        database::DatabasePerformanceStats s{};
        if (GetCollectionPerfCounters(c, s))
        {
            const database::DatabasePerformanceStats& p = m_previousPerf[size_t(c)];
            // The page counters are running totals, so the difference is the activity since the
            // last call. With 40 accesses, 30 hits and 10 misses, the ratios come out as 75 and 25
            // percent. With no access they are set to 100 and 0, which avoids a division by zero
            // and keeps an idle frame from looking like a miss.
            const uint64_t access = s.pageAccessCount - p.pageAccessCount;
            const uint64_t hits = s.pageHitCount - p.pageHitCount;
            const uint64_t misses = s.pageMissCount - p.pageMissCount;
            // Divisor for the average read time of the interval: if the total duration grew by 10
            // ms over 4 reads, the average is 2.5 ms. With no reads, 0 is published instead of
            // dividing. Writes work the same way.
            const uint64_t reads = s.pageDiskReadCount - p.pageDiskReadCount;
            const uint64_t writes = s.pageDiskWriteCount - p.pageDiskWriteCount;
            set("Page Access Count", float(s.pageAccessCount));
            set("Page Access Count per Frame", float(access));
            set("Page Hit Count", float(s.pageHitCount));
            set("Page Hit Count per Frame", float(hits));
            set("Page Miss Count", float(s.pageMissCount));
            set("Page Miss Count per Frame", float(misses));
            set("Page Hit Ratio", float(s.pageHitRatio * 100.0));
            set("Page Hit Ratio per Frame", access == 0 ? 100.0f : float(100.0 * double(hits) / double(access)));
            set("Page Miss Ratio", float(s.pageMissRatio * 100.0));
            set("Page Miss Ratio per Frame", access == 0 ? 0.0f : float(100.0 * double(misses) / double(access)));
            set("Page Evict Count", float(s.pageEvictCount));
            set("Page Evict Count per Frame", float(s.pageEvictCount - p.pageEvictCount));
            set("Page Disk Read Count", float(s.pageDiskReadCount));
            set("Page Disk Read Count per Frame", float(reads));
            set("Page Disk Read Min Duration", float(s.pageDiskReadDurationMinMs));
            set("Page Disk Read Max Duration", float(s.pageDiskReadDurationMaxMs));
            set("Page Disk Read Avg Duration", Finite(s.pageDiskReadAvgDurationMs));
            set("Page Disk Read Avg Duration per Frame",
                reads == 0 ? 0.0f
                           : Finite((s.pageDiskReadTotalDurationMs - p.pageDiskReadTotalDurationMs) / double(reads)));
            set("Page Disk Write Count", float(s.pageDiskWriteCount));
            set("Page Disk Write Count per Frame", float(writes));
            set("Page Disk Write Min Duration", float(s.pageDiskWriteDurationMinMs));
            set("Page Disk Write Max Duration", float(s.pageDiskWriteDurationMaxMs));
            set("Page Disk Write Avg Duration", Finite(s.pageDiskWriteAvgDurationMs));
            set("Page Disk Write Avg Duration per Frame",
                writes == 0 ? 0.0f
                            : Finite((s.pageDiskWriteTotalDurationMs - p.pageDiskWriteTotalDurationMs) / double(writes)));
            set("Current Accessor Count", float(s.currentAccessorCount));
            set("Peak Accessor Count", float(s.peakAccessorCount));
            set("Accessor Count Change per Frame", float(int64_t(s.currentAccessorCount - p.currentAccessorCount)));
            // Must stay after the accessor count above, the last value that reads the old
            // snapshot. That count can fall, so its unsigned difference is cast to a signed type:
            // going from 5 to 3 shows as -2, where Diff would show 2.
            m_previousPerf[size_t(c)] = s;
        }
    }
    // The share of entity-root updates that did work: the walks the renderer
    // ran less those its fast path skipped, over the walks.
    const KERendVolume::_Stats& stats = KERendVolume::_KEVVRenderer::Get().Stats();
    const uint64_t calls = stats.rootPosUpdateCallCnt;
    // A fraction, not a percentage like the page ratios: 200 calls with 150 skipped give 0.25.
    // Raising the divisor to at least 1 makes a frame without calls report 0.
    log.SetValue("Dev/RAPrep/EntityRootNodeUpdateStats",
                 float(calls - stats.rootPosUpdateSkipCnt) / float(std::max<uint64_t>(calls, 1)));
}
} // namespace ke::studio
