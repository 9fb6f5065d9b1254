// Scripts' collision queries (VVCollision: filter resolution, counters,
// metres to DC and back around the volume renderer's query) against a
// loaded volume, one root node of 128 m whose state holds a plane of four
// 32 x 32 voxel quads at 6 m, next to Bullet's rayTest and contactTest on a
// btBvhTriangleMeshShape of the same surface. The rays are a 20 x 20 grid
// cast down onto the plane; the capsule lies across it. The renderer's own
// ray query under the same rays shows what the script-facing query adds.

#include "Scene/Scene.h"
#include "Studio/Kelvora/VoxelApi.h"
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
using Vec3f = TVector3<float>;

constexpr float kPlaneY = 6.0f; // metres: the top faces of voxel row 2 of 2 m voxels
constexpr float kEdge = 128.0f;
constexpr int kGrid = 20;

// The plane's entity in the process's renderer, visible in class 8.
class PlaneVolume
{
public:
    // The order of setup matters: the renderer gets a source and an entity first, then the
    // entity's root is given one state in m_stream, and that state is filled and marked loaded
    // last. All of it goes into the process-wide renderer, so build one PlaneVolume at a time.
    PlaneVolume()
    {
        kvOut.SetOutputCallback(nullptr);
        _KEVVRenderer& renderer = _KEVVRenderer::Get();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        const int32_t sourceId = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        // In DC, at 8192 per metre: 1 << 20 is 1048576, and 1048576 / 8192 = 128 m, the same edge
        // as kEdge.
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        // The source holds the address of m_stream, so the stream must outlive the source; the
        // destructor keeps that order.
        source->inStream = &m_stream;
        const int32_t entity = renderer.CreateEntity(sourceId, -1);
        renderer.GetLiveEntity(entity)->renderFlags |=
            _KEVVRenderer::kRenderGloballyVisible | _KEVVRenderer::kRenderLocallyVisible;
        // The mask covers all eight octants of each existing root, which leaves the root's own
        // state as the place where the surface is found.
        for (_KEVVRenderer::RootSlot& slot : renderer.GetLiveEntity(entity)->rootSlots)
            if (slot.node)
                slot.node->SetOctEmpty(0xFF);
        // Slot 0 is used without a null test: CreateEntity must have put a node there.
        renderer.GetLiveEntity(entity)->rootSlots[0].node->SetStatus(NODE_STATUS_DATA);
        const int32_t line = m_stream.GetTimelineMan().GetOrAlloc(0, 0, 0, 7, 1);
        // The record only supplies the headers. The elements are added afterwards through the
        // reference to the stored state, not through this local.
        StateRec rec;
        rec.Reset(0, 10);
        // Eight bytes match the uint64_t elements packed below, and the four of them fit in one
        // chunk of 16.
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 16;
        // Resolution and sample size must agree with the buffer passed below: 64 x 64 samples of
        // 32 bits are 16384 bytes.
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        StateRec& state = m_stream.GetTimelineMan().GetTimeline(line).states[m_stream.AddRAtomStateHeader(255, line, rec)];
        // Each quad packs its start voxel as x from bit 0, y from bit 6 and z from bit 12. Starts
        // at 0 and 32 on both axes tile 64 x 64 voxels, which at 2 m a voxel is the full 128 m.
        // Row y = 2 spans 4 m to 6 m, so its top lies at kPlaneY. Changing the row means changing
        // kPlaneY too, or the Bullet plane no longer matches.
        std::vector<uint64_t> gelms;
        for (uint32_t x : {0u, 32u})
            for (uint32_t z : {0u, 32u})
                gelms.push_back(uint64_t{31} << 58 | (x | 2u << 6 | z << 12 | 31u << 19 | 1u << 24 | 1u << 26));
        // The size is passed in bytes, not elements: 4 x 8 = 32.
        state.geom.AddGChunksFromBuffer(m_stream.GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                        int32_t(gelms.size() * 8), true);
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        state.tsegms.AddTSegmsFromBuffer(m_stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), solid.data(),
                                         int32_t(solid.size() * 4), true);
        state.loaded = 1;
    }
    ~PlaneVolume()
    {
        // The renderer lets go of its sources before the stream they point to is emptied and
        // destroyed. RemoveAll clears the whole renderer, including whatever others put there.
        _KEVVRenderer::Get().RemoveAll();
        m_stream.ReleaseAllTimelines();
    }

private:
    _PrecompiledRAtomManag m_stream{&CoderMan::Get()};
};

// Returns the centre of cell i in metres. A cell is 128 / 20 = 6.4 m wide, so i = 0 gives 3.2 and
// i = 19 gives 124.8. No ray runs along the plane's border or the seam at 64 m, whose nearest
// neighbours are 60.8 and 67.2.
float GridCoordinate(int i)
{
    return (float(i) + 0.5f) * kEdge / kGrid;
}

// The scene is declared first because the collision object is built from its address; members are
// built in this order and destroyed in reverse.
struct Query
{
    Query() : scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr), collision(&scene) {}
    ke::scene::Scene scene;
    ke::scene::VVCollision collision;
};

// Each ray starts at y = 10 and its direction vector also carries its length, so it ends at y =
// -10 and meets the plane after 4 m. Building the volume and the scene stays outside the timed
// loop.
void BM_VVCollisionRayGrid(benchmark::State& state)
{
    PlaneVolume volume;
    Query query;
    int64_t hits = 0;
    for (auto _ : state)
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
                hits += query.collision
                            .RaycastHit(Vec3f{GridCoordinate(i), 10.0f, GridCoordinate(k)}, Vec3f{0.0f, -20.0f, 0.0f})
                            .has_value();
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    // Mean hits per pass over the grid: 400 when every ray meets the plane. A lower figure means
    // the timing covers misses as well.
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_VVCollisionRayGrid)->Unit(benchmark::kMicrosecond);

// The renderer's own query under the same rays: what the script-facing
// query adds around it.
void BM_RendererRayGrid(benchmark::State& state)
{
    PlaneVolume volume;
    CDParams params;
    params.mEntityVisibilityMask = 8;
    params.detectionGeometryDetail = 0.01f;
    params.traversalStopVxSize = 409;
    int64_t hits = 0;
    for (auto _ : state)
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
            {
                // Here the caller converts metres to DC, and the direction is a unit vector with
                // the length apart: 20 x 8192 = 163840.
                CDRay ray{{GridCoordinate(i) * 8192, 10.0f * 8192, GridCoordinate(k) * 8192}, {0, -1, 0}, 20.0f * 8192};
                CDResult result;
                // Only the return value 3 is counted as a hit.
                hits += _KEVVRenderer::Get().RayCast(ray, result, params, nullptr, 0) == 3;
            }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_RendererRayGrid)->Unit(benchmark::kMicrosecond);

void BM_VVCollisionRayGridBullet(benchmark::State& state)
{
    ke::bench::BulletPlane plane(kPlaneY, kEdge);
    int64_t hits = 0;
    for (auto _ : state)
        for (int i = 0; i < kGrid; ++i)
            for (int k = 0; k < kGrid; ++k)
            {
                const btVector3 from(GridCoordinate(i), 10.0f, GridCoordinate(k));
                // Bullet takes an end point, not an offset: 10 - 20 = -10 gives the same segment
                // as the other two grids.
                const btVector3 to(from.x(), -10.0f, from.z());
                // A new callback for each ray, since it keeps the closest hit so far and would
                // carry it into the next ray.
                btCollisionWorld::ClosestRayResultCallback callback(from, to);
                plane.World().rayTest(from, to, callback);
                hits += callback.hasHit();
            }
    state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_VVCollisionRayGridBullet)->Unit(benchmark::kMicrosecond);

// The capsule's axis runs from x = 12 to x = 24 at y = 6.5; with a radius of 1 it reaches down to
// 5.5 and so cuts the plane at 6.
void BM_VVCollisionCapsule(benchmark::State& state)
{
    PlaneVolume volume;
    Query query;
    int64_t hits = 0;
    for (auto _ : state)
        hits += query.collision
                    .CapsuleOverlapHit(Vec3f{12.0f, kPlaneY + 0.5f, 24.0f}, Vec3f{1.0f, 0.0f, 0.0f}, 12.0f, 1.0f)
                    .has_value();
    state.SetItemsProcessed(state.iterations());
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_VVCollisionCapsule)->Unit(benchmark::kMicrosecond);

// Bullet calls addSingleResult for each contact point, so one overlap can raise the count several
// times.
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

void BM_VVCollisionCapsuleBullet(benchmark::State& state)
{
    ke::bench::BulletPlane plane(kPlaneY, kEdge);
    // Bullet's capsule runs along its local y axis: turned onto x.
    btCapsuleShape shape(1.0f, 12.0f);
    // The object is never added to the world; contactTest takes it as an argument. It refers to
    // the shape by pointer, so the shape is declared before it.
    btCollisionObject capsule;
    capsule.setCollisionShape(&shape);
    btTransform pose;
    pose.setIdentity();
    // A quarter turn about z takes y onto negative x; the capsule is symmetric, so the sign makes
    // no difference.
    pose.setRotation(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI));
    // Bullet places a capsule by its centre, the script query by one end of its axis: 12 + 12 / 2
    // = 18.
    pose.setOrigin(btVector3(18.0f, kPlaneY + 0.5f, 24.0f));
    capsule.setWorldTransform(pose);
    int64_t hits = 0;
    for (auto _ : state)
    {
        CountContacts callback;
        plane.World().contactTest(&capsule, callback);
        // Any number of contacts counts as one hit, which keeps the counter comparable with the
        // script query's yes or no.
        hits += callback.contacts > 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_VVCollisionCapsuleBullet)->Unit(benchmark::kMicrosecond);
} // namespace
