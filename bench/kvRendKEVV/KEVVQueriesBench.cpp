// Ray casts and capsule overlaps against a loaded volume (one root node of
// 128 m whose state holds a plane of four 32 x 32 voxel quads and a solid
// TSegm, the samples tested), next to Bullet's rayTest and contactTest on a
// triangle mesh of the same quads. The rays are a 20 x 20 grid cast down
// onto the plane; the capsule lies across it.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <benchmark/benchmark.h>

#include "Support/BulletPlane.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using namespace KERendVolume;
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

// The Bullet benchmarks divide by 8192 to get metres, so a voxel is 2 m here.
constexpr float kVoxel = 16384.0f; // DC
// The top of voxel layer 10, the y that the constructor packs into the gelms. The two have to
// change together, or Bullet's plane and the capsule no longer match the volume.
constexpr float kPlaneY = 11 * kVoxel;
// 1048576 DC, the full edge of the root node's box, so the plane spans the node from side to side.
constexpr float kEdge = 64 * kVoxel;
constexpr int kGrid = 20;

// Builds the volume in memory without opening a stream file: a source and entity in the renderer,
// then one state in the stream that supplies the geometry and samples.
class PlaneVolume
{
public:
    PlaneVolume()
    {
        kvOut.SetOutputCallback(nullptr);
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        const int32_t sourceId = m_renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = m_renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->inStream = &m_stream;
        const int32_t entity = m_renderer.CreateEntity(sourceId, -1);
        // All eight octants of every root node are marked empty, so the plane is held by the root
        // itself and not by child nodes. Only slot 0, which must have a node, then gets the data
        // status.
        for (_KEVVRenderer::RootSlot& slot : m_renderer.GetLiveEntity(entity)->rootSlots)
            if (slot.node)
                slot.node->SetOctEmpty(0xFF);
        m_renderer.GetLiveEntity(entity)->rootSlots[0].node->SetStatus(NODE_STATUS_DATA);
        const int32_t line = m_stream.GetTimelineMan().GetOrAlloc(0, 0, 0, 7, 1);
        StateRec rec;
        // The header fields are set before the record is added, because the gchunk and TSegm sizes
        // used below are taken from the state made from it.
        rec.Reset(0, 10);
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 16;
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        // The payloads go into the state that the stream holds. Adding them to the local rec after
        // this point would not reach it.
        StateRec& state = m_stream.GetTimelineMan().GetTimeline(line).states[m_stream.AddRAtomStateHeader(255, line, rec)];
        std::vector<uint64_t> gelms;
        // The x and z starts of 0 and 32 voxels give four quads that tile the 64 x 64 plane. They
        // make 32 bytes, less than one gchunk of 16 gelms.
        for (uint32_t x : {0u, 32u})
            for (uint32_t z : {0u, 32u})
                gelms.push_back(uint64_t{31} << 58 | (x | 10u << 6 | z << 12 | 31u << 19 | 1u << 24 | 1u << 26));
        state.geom.AddGChunksFromBuffer(m_stream.GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                        int32_t(gelms.size() * 8), true);
        // 64 x 64 samples of 4 bytes, 16384 in all, fill exactly one TSegm of the size set in the
        // header.
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        state.tsegms.AddTSegmsFromBuffer(m_stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), solid.data(),
                                         int32_t(solid.size() * 4), true);
        // Set last, once both the geometry and the samples are in place.
        state.loaded = 1;
    }
    ~PlaneVolume()
    {
        // The renderer's source points at m_stream, so its contents go before the timelines are
        // released. The member order continues this: m_renderer is destroyed before m_stream.
        m_renderer.RemoveAll();
        m_stream.ReleaseAllTimelines();
    }

    _KEVVRenderer& Renderer() { return m_renderer; }

private:
    _PrecompiledRAtomManag m_stream{&CoderMan::Get()};
    _KEVVRenderer m_renderer;
};

// Gives cell centres, so the rays stay off the plane's border: steps are 3.2 voxels, from 1.6 at i
// = 0 to 62.4 at i = 19. The seam at voxel 32 falls between 30.4 and 33.6.
float GridCoordinate(int i)
{
    return (float(i) + 0.5f) * kEdge / kGrid;
}

void BM_RayGrid(benchmark::State& state)
{
    PlaneVolume volume;
    CDParams params;
    int64_t hits = 0;
    for (auto _ : state)
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
            {
                // From 20 voxels up the ray meets the plane after 9 of its 40 voxels.
                CDRay ray{{GridCoordinate(i), 20 * kVoxel, GridCoordinate(k)}, {0, -1, 0}, 40 * kVoxel};
                CDResult result;
                hits += volume.Renderer().RayCast(ray, result, params, nullptr, 0) == 3;
            }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    // The average per iteration, 400 when the whole grid hits. It should equal the Bullet counter,
    // which shows that both did the same work.
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RayGrid)->Unit(benchmark::kMicrosecond);

void BM_RayGridBullet(benchmark::State& state)
{
    ke::bench::BulletPlane plane(kPlaneY / 8192, kEdge / 8192);
    int64_t hits = 0;
    for (auto _ : state)
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
            {
                // The same segment as in BM_RayGrid, in metres: from y = 40 down to y = -40.
                const btVector3 from(GridCoordinate(i) / 8192, 20 * kVoxel / 8192, GridCoordinate(k) / 8192);
                const btVector3 to(from.x(), -20 * kVoxel / 8192, from.z());
                // Made anew for each ray, since the callback keeps its closest hit and would
                // report it again for a later ray.
                btCollisionWorld::ClosestRayResultCallback callback(from, to);
                plane.World().rayTest(from, to, callback);
                hits += callback.hasHit();
            }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RayGridBullet)->Unit(benchmark::kMicrosecond);

void BM_CapsuleAcrossThePlane(benchmark::State& state)
{
    PlaneVolume volume;
    CDParams params;
    for (auto _ : state)
    {
        // The axis runs a quarter voxel above the plane and the radius is half a voxel, so the
        // capsule reaches a quarter voxel below it. Its whole length lies over the first quad.
        CDCapsule capsule{{100000.0f, kPlaneY + kVoxel / 4, 200000.0f}, {1, 0, 0}, 100000.0f, kVoxel / 2};
        CDResult result;
        benchmark::DoNotOptimize(volume.Renderer().CapsuleOverlapTest(capsule, result, params, nullptr, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapsuleAcrossThePlane)->Unit(benchmark::kMicrosecond);

// Counts the contact points Bullet reports instead of storing them.
struct CountContacts : btCollisionWorld::ContactResultCallback
{
    int contacts = 0;
    btScalar addSingleResult(btManifoldPoint&, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        ++contacts;
        return 0;
    }
};

void BM_CapsuleAcrossThePlaneBullet(benchmark::State& state)
{
    ke::bench::BulletPlane plane(kPlaneY / 8192, kEdge / 8192);
    // Bullet's capsule runs along its local y axis: turned onto x.
    btCapsuleShape shape(kVoxel / 2 / 8192, 100000.0f / 8192);
    btCollisionObject capsule;
    // The object keeps only a pointer, so the shape has to live as long as it does. The capsule is
    // not added to the world; contactTest takes it directly.
    capsule.setCollisionShape(&shape);
    btTransform pose;
    pose.setIdentity();
    // A quarter turn about z lays the y axis along x. Its sign does not matter, as the capsule is
    // symmetric.
    pose.setRotation(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI));
    // Bullet places a capsule by its centre: a start at x = 100000 plus half the length of 100000
    // gives 150000.
    pose.setOrigin(btVector3(150000.0f / 8192, (kPlaneY + kVoxel / 4) / 8192, 200000.0f / 8192));
    capsule.setWorldTransform(pose);
    for (auto _ : state)
    {
        // A new callback starts the count at zero in every iteration.
        CountContacts callback;
        plane.World().contactTest(&capsule, callback);
        benchmark::DoNotOptimize(callback.contacts);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CapsuleAcrossThePlaneBullet)->Unit(benchmark::kMicrosecond);
} // namespace
