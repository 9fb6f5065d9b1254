/*
 * Carves an explosion out of the voxels around a hit: it shrinks the radius until a cache grid
 * fits, erodes each cache in a job, then flushes, publishes and reports on the calling thread. The
 * jobs share the process-wide ExplosionState, but each touches just its own cache, result and
 * flag, so they need no lock. The order is fixed: the jobs end before the first flush, publishing
 * follows the last flush, and the database handles are dropped after both. A call that finds no
 * usable radius returns before any cache is made.
 */
#include "proj_demo_interact/ProjectileExplosionEvent.h"

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"

#include "Core/Thread/ThreadPool.h"
#include "game_edit/Explosion.h"
#include "game_edit/Flush.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/VolumeLayerRange.h"
#include "kv_t/Geometry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// At 1 MiB a page, a full grid of 512 caches keeps about 512 MiB for the life of the process, so
// raising this limit raises that ceiling too.
constexpr int32_t kMaxCaches = 512;
constexpr unsigned kChunks = 9;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What every call shares, made on first use and kept; the caches (a page
// of 1 MiB each) are made as calls need them, up to the most one call took.
struct ExplosionState
{
    std::vector<std::unique_ptr<EffectCache<64>>> caches;
    NoiseCubeMap coarseNoise{64, 4.0f, 3};
    NoiseCubeMap noise{64, 8.0f, -2};
    uint32_t calls = 0;
    uint64_t multiThreadedRuns = 0, multiThreadedUs = 0;
    uint64_t singleThreadedRuns = 0, singleThreadedUs = 0;
};

// Grows the cache list and never shrinks it: after a call with 40 caches, one with 12 makes none
// and uses the first 12. It must run before the jobs start, since they index the vector without a
// lock.
ExplosionState& State(int32_t caches)
{
    static ExplosionState state;
    while (state.caches.size() < size_t(caches))
        state.caches.push_back(std::make_unique<EffectCache<64>>());
    return state;
}

const char* Ms(int64_t us)
{
    return kvFloatToStrPrec(float(us) / 1000.0f, 2, false);
}

const char* Share(int64_t part, int64_t total)
{
    return kvFloatToStrPrec(100.0f * float(part) / float(total), 1, false);
}

// The caches outlive every call: they keep no hold on the database between
// calls, whose layers may go.
void ReleaseDatabase(EffectCache<64>& cache)
{
    cache.windowA.Reset();
    cache.windowB.Reset();
    cache.windowABound = cache.windowBBound = false;
    for (ke::database::ReadBtHandle& handle : cache.colorHandles)
        handle = ke::database::ReadBtHandle();
}

// Clients receive only what the renderer is told of: the changed boxes,
// aligned to the BTs the flush rewrote, go to physics and, as their bounding
// sphere, to the renderer's invalidation.
void NoticeChange(_KvProjCore& core, int32_t collectionId, const EffectResult& changes, int32_t voxelEdge)
{
    AABB3i box;
    box.InitEmpty(true);
    for (const AABB3i& changed : changes.boxes)
        box.ExtendUnlessEmpty(changed, true);
    // No cache changed anything, so the box is still inverted and neither physics nor the renderer
    // is told.
    if (box.minX > box.maxX)
        return;
    box.AlignToStep(8 * voxelEdge);
    const uint64_t collection = uint64_t(1) << collectionId;
    KvVolumeLayerRangeAABB(core.physCaches, box, collection, 3);
    if (!core.invalidateByPrim)
        return;
    const KvVec3f min{float(box.minX), float(box.minY), float(box.minZ)};
    const KvVec3f max{float(box.maxX), float(box.maxY), float(box.maxZ)};
    const KvVec3f centre = (min + max) * 0.5f;
    // Zero length makes the capsule a sphere, and half the box diagonal as its radius reaches the
    // corners: a cube of edge 200 gives about 173.
    core.invalidateByPrim({centre, {0, 1, 0}, 0.0f, KvLength(max - centre)}, collection);
}

void PrintCost(const char* heading, const EffectTiming& cost)
{
    kvOut.SetMsgType(kvMsgWhite).WriteStr(heading).SetMsgType(kvMsgGrey);
    cost.Print();
}
} // namespace

// Try 0 gives hi and try 20 gives lo. With hi 1000 and lo 200, try 1 gives 867, try 10 gives 472
// and try 19 gives 224: the exponent below 1 takes large steps first and small ones near lo.
int32_t DemoExplosionRadius(int32_t i, int32_t lo, int32_t hi)
{
    const float a = std::pow(0.05f * float(i), 0.6f);
    return int32_t((1.0f - a) * float(hi) + a * float(lo));
}

void ClientInteractEventExec::ProjectileExplosionEvent(const KESceneIsect::_VolumeIsectInfo& hit, int32_t lo,
                                                       int32_t hi, const float colour[3])
{
    _KvProjCore& core = m_core;
    _KvVPlotterHead* head = core.Collection(hit.collectionId);
    if (!head || hit.lodIndex < 0 || hit.lodIndex >= head->lodRecordCount)
        return;
    const _KvVPlotterHead::Pen& pen = head->levelCaches[size_t(hit.lodIndex)];
    const int32_t e = pen.VoxelSize();
    if (std::max(lo, hi) < e)
        return;
    const KvVec3i& c = hit.worldPosition;
    EffectCacheLayout layout;
    int32_t radius = 0;
    bool accepted = false;
    // With hi above lo the radii fall, so stopping at the first layout that fits keeps the largest
    // one. When none fits, layout was last set up for try 20, and the warning prints that grid.
    for (int32_t i = 0; i <= 20 && !accepted; ++i)
    {
        radius = DemoExplosionRadius(i, lo, hi);
        const AABB3i box{c.x - radius, c.y - radius, c.z - radius, c.x + radius, c.y + radius, c.z + radius};
        layout.Setup(pen.VoxelShift(), box, {0, 0, 0}, 0);
        accepted = layout.CacheCount() >= 1 && layout.CacheCount() <= kMaxCaches;
    }
    if (!accepted)
    {
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("Warning: DemoExecuteProjectileExplosionEvent: Failed to set up effect-cache layout for the "
                      "current edit (caches=")
            .WriteInt(layout.segmentCount.x)
            .WriteStr(",")
            .WriteInt(layout.segmentCount.y)
            .WriteStr(",")
            .WriteInt(layout.segmentCount.z)
            .WriteStr(").\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    // The range check above can pass on hi alone, but a later try may have shrunk the radius below
    // a voxel edge.
    if (float(radius) < float(e))
        return;
    const EditSphere outer{float(c.x), float(c.y), float(c.z), float(radius)};
    const EditSphere inner{float(c.x), float(c.y), float(c.z), float(radius) / 2.0f};
    // Taken before State, so the time for making new caches counts as effect time.
    const int64_t t0 = NowUs();

    const int32_t n = layout.CacheCount();
    ExplosionState& state = State(n);
    ++state.calls;
    const ExplosionParams params{state.calls, {colour[0], colour[1], colour[2]}, &state.noise};
    // One slot per cache, sized before the jobs start, so they write without a lock. The flags are
    // bytes because vector<bool> packs several flags into one byte, and jobs setting neighbouring
    // bits would race.
    std::vector<EffectResult> results(static_cast<size_t>(n));
    // Set per cache by its own job: only these are flushed.
    std::vector<uint8_t> setUp(static_cast<size_t>(n), 0);
    // The steps build on each other: Init ties the reused cache to this call's boxes, LoadMask
    // prepares it for the outer sphere, and the effect then works on it. The flag comes last, so
    // it stands for a finished cache. Locals are captured by reference, so the call must not
    // return while a job runs.
    const auto effect = [&](int32_t j) {
        EffectCache<64>& cache = *state.caches[size_t(j)];
        cache.timing = {};
        cache.Init(head, hit.lodIndex, layout.CacheBoxes(layout.CacheCoords(j)));
        LoadMask(cache, true, true, {1, std::nullopt, outer});
        cache.ApplyExplosionEffect(results[size_t(j)], outer, inner, params);
        setUp[size_t(j)] = 1;
    };
    // Starts at the chunk maximum, so the inline loop, which drops nothing, does not set off the
    // warning below.
    int32_t ran = int32_t(kChunks);
    if (ke::ThreadPools* pools = ke::ThreadPools::Global())
        ran = pools->GetPool(false).ParallelFor(0, n - 1, kChunks, true, effect);
    else
        for (int32_t j = 0; j < n; ++j)
            effect(j);
    // Fewer than 9 caches make fewer chunks: with 4 caches and 3 chunks run, the warning says 1 of
    // 4.
    const int32_t chunks = int32_t(std::min<unsigned>(kChunks, unsigned(n)));
    if (ran < chunks)
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: DemoExecuteProjectileExplosionEvent: ")
            .WriteInt(chunks - ran)
            .WriteStr(" of ")
            .WriteInt(chunks)
            .WriteStr(" effect chunks were dropped; their caches are not written.\n")
            .SetMsgType(kvMsgGrey);
    const int64_t tEffect = NowUs();

    EffectResult total;
    int32_t publisher = -1;
    // Caches that were not set up may still hold data of an earlier call and must be skipped. The
    // first one flushed becomes the publisher of the merged result.
    for (int32_t k = 0; k < n; ++k)
        if (setUp[size_t(k)])
        {
            FlushChangesToDB(*state.caches[size_t(k)], results[size_t(k)]);
            total.Merge(results[size_t(k)]);
            if (publisher < 0)
                publisher = k;
        }
    const int64_t tFlush = NowUs();
    // One cache publishes the merged bounds for all, once everything is flushed. If every chunk
    // was dropped there is no publisher, and nobody is told.
    if (publisher >= 0)
    {
        state.caches[size_t(publisher)]->PublishEditBounds(total);
        NoticeChange(core, hit.collectionId, total, e);
    }
    const int64_t tRecon = NowUs();
    for (int32_t k = 0; k < n; ++k)
        if (setUp[size_t(k)])
            ReleaseDatabase(*state.caches[size_t(k)]);
    const int64_t totalUs = std::max<int64_t>(tRecon - t0, 1);
    ++state.multiThreadedRuns;
    state.multiThreadedUs += uint64_t(tEffect - t0);

    if (publisher >= 0)
    {
        // A publisher means at least one cache was set up, so both indices end up valid and the
        // average divides by at least 1. Skipped caches would bring in timings of an earlier call.
        int32_t cheapest = -1, dearest = -1;
        EffectTiming sum;
        int32_t counted = 0;
        for (int32_t k = 0; k < n; ++k)
        {
            if (!setUp[size_t(k)])
                continue;
            const EffectTiming& t = state.caches[size_t(k)]->timing;
            if (cheapest < 0 || t.Sum() < state.caches[size_t(cheapest)]->timing.Sum())
                cheapest = k;
            if (dearest < 0 || t.Sum() > state.caches[size_t(dearest)]->timing.Sum())
                dearest = k;
            sum.Add(t);
            ++counted;
        }
        kvOut.SetMsgType(kvMsgWhite).WriteStr("DemoExecuteProjectileExplosionEvent caches' compute cost: \n");
        PrintCost("Min:\n", state.caches[size_t(cheapest)]->timing);
        PrintCost("Max:\n", state.caches[size_t(dearest)]->timing);
        PrintCost("Average:\n", sum.Average(uint64_t(counted)));
    }
    kvOut.SetMsgType(kvMsgGreen).WriteStr("Effect total cost benchmark (multi-threaded):").SetMsgType(kvMsgGrey);
    {
        TPrintIndentScope scope(kvOut, 1, "");
        kvOut.WriteStr("\nRadius: ")
            .WriteStr(kvFloatToStrPrec(float(radius) * kvphys::kDcToMetres, 2, false))
            .WriteStr("m (")
            .WriteStr(kvFloatToStrPrec(100.0f * float(radius) / float(hi), 1, false))
            .WriteStr("% of max from range ")
            .WriteStr(kvFloatToStrPrec(float(hi) * kvphys::kDcToMetres, 2, false))
            .WriteStr("m .. ")
            .WriteStr(kvFloatToStrPrec(float(lo) * kvphys::kDcToMetres, 2, false))
            .WriteStr("m)");
        kvOut.WriteStr("\nCaches: ")
            .WriteInt(n)
            .WriteStr(" (")
            .WriteInt(layout.segmentCount.x)
            .WriteStr(",")
            .WriteInt(layout.segmentCount.y)
            .WriteStr(",")
            .WriteInt(layout.segmentCount.z)
            .WriteStr(")");
        kvOut.WriteStr("\nEffect=").WriteStr(Ms(tEffect - t0)).WriteStr("ms (").WriteStr(Share(tEffect - t0, totalUs)).WriteStr("%)");
        kvOut.WriteStr("\nFlushToDb=").WriteStr(Ms(tFlush - tEffect)).WriteStr("ms (").WriteStr(Share(tFlush - tEffect, totalUs)).WriteStr("%)");
        kvOut.WriteStr("\nReconDb=").WriteStr(Ms(tRecon - tFlush)).WriteStr("ms (").WriteStr(Share(tRecon - tFlush, totalUs)).WriteStr("%)");
        kvOut.SetMsgType(kvMsgMagenta)
            .WriteStr("\nRemoved ")
            .WriteStr(kvUInt64ToStrGrouped(total.removedVoxels, 0, '0', ','))
            .WriteStr(" voxels\n")
            .SetMsgType(kvMsgGrey);
        kvOut.WriteStr("\n");
    }
    const uint64_t st = state.singleThreadedUs / std::max<uint64_t>(state.singleThreadedRuns, 1);
    // An average over the process's calls that got this far, in whole microseconds: 3 runs of 6000
    // in total give 2000, printed as 2 ms.
    const uint64_t mt = state.multiThreadedUs / std::max<uint64_t>(state.multiThreadedRuns, 1);
    kvOut.SetMsgType(kvMsgWhite)
        .WriteStr("Average ST cost:")
        .WriteStr(Ms(int64_t(st)))
        .WriteStr("ms\nAverage MT cost:")
        .WriteStr(Ms(int64_t(mt)))
        .WriteStr("ms\nMT speedup=")
        .WriteStr(kvFloatToStrPrec(float(st) / float(std::max<uint64_t>(mt, 1)), 2, false))
        .WriteStr("\n");
}
