// The collision queries over the scene-cell octree next to Bullet on the
// same shapes: a 200 m picking ray among 10,000 spheres (QvObj2CellTest,
// btCollisionWorld::rayTest over a btDbvtBroadphase); the collision work of
// one step of a resting pile of 1,000 spheres and capsules (_KvCDObjCase per
// body, performDiscreteCollisionDetection), with the contact pairs each
// finds; 10,000 objects registered and removed (the octree, dbvt
// proxies); and a sphere against a voxel segment of 4 x 4 x 4 cells (a
// one-sphere hierarchy, which reads its bricks through the terrain brick
// cache, on and off) next to the same voxels in an OpenVDB BoolGrid probed
// through one ValueAccessor over the sphere's reach. The items-per-second
// counters give the ratios.

#include "Database/BtHandle.h"
#include "Database/Layer.h"
#include "kvPhys/CDHierarchyVoxel.h"
#include "kvPhys/CDObjCase.h"
#include "kvPhys/CDPairWalk.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/SceneCell.h"
#include "kvPhys/VSegmAccessor.h"
#include "kvPhys/VolumeHierarchy.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr float kMetre = 8192.0f;

struct Body
{
    KvVec3f centre;
    float radius;    // sphere or capsule radius
    float length;    // capsule along x; 0 for a sphere
};

// The physics classes of the scene: class 1 touches itself.
void SetClasses()
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    for (int32_t row : {-1, 0})
        physics.classes.Get(physics.classes.Acquire(true))->interactionRow = row;
    physics.interactionShift = 0;
    physics.interactionMatrix = {1};
}

// The bodies as objects of the object world, registered in its octree;
// capsules get a world volume structure.
class OctreeScene
{
public:
    explicit OctreeScene(const std::vector<Body>& bodies)
    {
        SetClasses();
        QvObjWorld& world = QvObjWorld::Get();
        for (const Body& b : bodies)
        {
            _QvObj2_& o = objects.emplace_back();
            o.index = int32_t(objects.size()) - 1;
            o.classIndex = 1;
            o.volumeIndex = o.worldVolumeIndex = -1;
            for (int a = 0; a < 3; ++a)
                o.position[a] = int32_t(std::lround(b.centre[a]));
            o.radius = int32_t(std::ceil(b.radius + b.length / 2));
            if (b.length > 0)
            {
                capsules.push_back({b.centre - KvVec3f{b.length / 2, 0, 0}, {1, 0, 0}, b.length, b.radius});
                const int32_t slot = world.AllocLegacyCDVolume();
                *world.cdVolumes.Get(slot) = {CDV_SIMPLE_CAPSF32, &capsules.back(), nullptr};
                o.worldVolumeIndex = slot;
                o.flags = V_BCAPS_COMBI << kQvObjSimpleTypeShift;
            }
            uint32_t level = 4;
            while ((int64_t(1) << level) < 2 * int64_t(o.radius))
                ++level;
            o.cellPlacement = 1u | level << 3 | level << 8;
            SceneCell::InsertObject(world.cellRoot, &o, true);
        }
    }
    ~OctreeScene()
    {
        QvObjWorld& world = QvObjWorld::Get();
        for (_QvObj2_& o : objects)
        {
            SceneCell::RemoveObject(world.cellRoot, &o, o.position, true);
            if (o.worldVolumeIndex >= 0)
            {
                *world.cdVolumes.Get(o.worldVolumeIndex) = {};
                world.ReleaseCDVolume(o.worldVolumeIndex);
            }
        }
        KvPhysWorld::TearDown();
    }

    std::deque<_QvObj2_> objects;
    std::deque<Capsulef> capsules;
};

// The same bodies in a Bullet collision world over a dbvt broadphase.
class BulletScene
{
public:
    explicit BulletScene(const std::vector<Body>& bodies)
    {
        for (const Body& b : bodies)
        {
            if (b.length > 0)
                shapes.push_back(std::make_unique<btCapsuleShapeX>(b.radius, b.length));
            else
                shapes.push_back(std::make_unique<btSphereShape>(b.radius));
            auto object = std::make_unique<btCollisionObject>();
            object->setCollisionShape(shapes.back().get());
            object->setWorldTransform(
                btTransform(btMatrix3x3::getIdentity(), btVector3(b.centre.x, b.centre.y, b.centre.z)));
            world.addCollisionObject(object.get());
            objects.push_back(std::move(object));
        }
        world.updateAabbs();
    }
    ~BulletScene()
    {
        for (auto& object : objects)
            world.removeCollisionObject(object.get());
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
};

// 10,000 spheres of 0.1 to 1 m in a cube of 200 m.
std::vector<Body> ScatteredSpheres()
{
    std::mt19937 random(53);
    std::uniform_real_distribution<float> place(-100 * kMetre, 100 * kMetre);
    std::uniform_real_distribution<float> size(0.1f * kMetre, kMetre);
    std::vector<Body> bodies;
    for (int i = 0; i < 10000; ++i)
        bodies.push_back({{place(random), place(random), place(random)}, size(random), 0});
    return bodies;
}

// 256 rays of 200 m from the cube's faces inwards.
std::vector<KvCDSegment> PickingRays()
{
    std::mt19937 random(54);
    std::uniform_real_distribution<float> place(-100 * kMetre, 100 * kMetre);
    std::vector<KvCDSegment> rays;
    for (int i = 0; i < 256; ++i)
    {
        const KvVec3f from{place(random), place(random), -100 * kMetre};
        const KvVec3f to{place(random), place(random), 100 * kMetre};
        const KvVec3f d = to - from;
        rays.push_back({from, d / std::sqrt(KvDot(d, d)), 200 * kMetre});
    }
    return rays;
}

void BM_PickingRay(benchmark::State& state)
{
    const OctreeScene scene(ScatteredSpheres());
    const std::vector<KvCDSegment> rays = PickingRays();
    int64_t hits = 0;
    for (auto _ : state)
        for (const KvCDSegment& ray : rays)
        {
            QvCDRec rec;
            QvObj2CellTest(ray, 1, rec);
            hits += rec.count > 0;
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(rays.size()));
    state.counters["hitRays"] = double(hits) / double(state.iterations());
}

void BM_BulletPickingRay(benchmark::State& state)
{
    BulletScene scene(ScatteredSpheres());
    const std::vector<KvCDSegment> rays = PickingRays();
    int64_t hits = 0;
    for (auto _ : state)
        for (const KvCDSegment& ray : rays)
        {
            const KvVec3f end = ray.origin + ray.dir * ray.length;
            const btVector3 from(ray.origin.x, ray.origin.y, ray.origin.z), to(end.x, end.y, end.z);
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            scene.world.rayTest(from, to, result);
            hits += result.hasHit();
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * 256);
    state.counters["hitRays"] = double(hits) / double(state.iterations());
}

// A resting pile: a 10 x 10 x 10 lattice of spheres (radius 0.25 m) and
// x capsules (radius 0.2 m, length 0.1 m) 0.49 m apart, each touching its
// neighbours.
std::vector<Body> Pile()
{
    std::vector<Body> bodies;
    const float step = 0.49f * kMetre;
    for (int x = 0; x < 10; ++x)
        for (int y = 0; y < 10; ++y)
            for (int z = 0; z < 10; ++z)
            {
                const KvVec3f centre{x * step, y * step, z * step};
                if ((x + y + z) % 2 == 0)
                    bodies.push_back({centre, 0.25f * kMetre, 0});
                else
                    bodies.push_back({centre, 0.2f * kMetre, 0.1f * kMetre});
            }
    return bodies;
}

void BM_PileStep(benchmark::State& state)
{
    OctreeScene scene(Pile());
    int64_t contacts = 0;
    for (auto _ : state)
    {
        contacts = 0;
        for (_QvObj2_& body : scene.objects)
        {
            QvCDRec rec;
            rec.contactList.maxHits = 64;
            // Marked as processed, so that its own cells do not hand it back.
            body.flags |= kQvObjCollectionMark;
            _KvCDObjCase(body, rec);
            body.flags &= ~kQvObjCollectionMark;
            contacts += rec.count;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scene.objects.size()));
    // Each touching pair is found from both of its bodies.
    state.counters["contactPairs"] = double(contacts) / 2;
}

void BM_BulletPileStep(benchmark::State& state)
{
    BulletScene scene(Pile());
    int pairs = 0;
    for (auto _ : state)
    {
        scene.world.performDiscreteCollisionDetection();
        pairs = 0;
        for (int i = 0; i < scene.dispatcher.getNumManifolds(); ++i)
            pairs += scene.dispatcher.getManifoldByIndexInternal(i)->getNumContacts() > 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scene.objects.size()));
    state.counters["contactPairs"] = pairs;
}

void BM_OctreeInsertRemove(benchmark::State& state)
{
    const std::vector<Body> bodies = ScatteredSpheres();
    SetClasses();
    std::vector<_QvObj2_> objects(bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        _QvObj2_& o = objects[i];
        for (int a = 0; a < 3; ++a)
            o.position[a] = int32_t(std::lround(bodies[i].centre[a]));
        o.radius = int32_t(std::ceil(bodies[i].radius));
        o.cellPlacement = 1u | 14u << 3 | 14u << 8;
    }
    SceneCell* root = QvObjWorld::Get().cellRoot;
    for (auto _ : state)
    {
        for (_QvObj2_& o : objects)
            SceneCell::InsertObject(root, &o, true);
        for (_QvObj2_& o : objects)
            SceneCell::RemoveObject(root, &o, o.position, true);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(objects.size()));
    KvPhysWorld::TearDown();
}

void BM_BulletDbvtProxies(benchmark::State& state)
{
    const std::vector<Body> bodies = ScatteredSpheres();
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    std::vector<btBroadphaseProxy*> proxies(bodies.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < bodies.size(); ++i)
        {
            const Body& b = bodies[i];
            const btVector3 c(b.centre.x, b.centre.y, b.centre.z), r(b.radius, b.radius, b.radius);
            proxies[i] = broadphase.createProxy(c - r, c + r, SPHERE_SHAPE_PROXYTYPE, nullptr, 1, -1, &dispatcher);
        }
        for (btBroadphaseProxy* proxy : proxies)
            broadphase.destroyProxy(proxy, &dispatcher);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(bodies.size()));
}
// A layer of 16-DC voxels, all set below z = 512 DC over x and y from 0 to
// 1024: the lower half of a segment of 4 x 4 x 4 cells of level 4.
struct VoxelHalfSpace
{
    VoxelHalfSpace()
    {
        manager = ke::database::LayerManager::CreateInMemory(13);
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true);
        layer->AddLod(3, 4);
        layer->AddNextLod();
        for (int bx = 0; bx < 8; ++bx)
            for (int by = 0; by < 8; ++by)
                for (int bz = 0; bz < 4; ++bz)
                {
                    ke::database::BtHandle h = layer->GetBtForWrite(0, {bx, by, bz});
                    uint8_t* bt = h.GetBtForWrite();
                    std::fill(bt, bt + 64, uint8_t(0xff));
                }
        for (int cx = 0; cx < 4; ++cx)
            for (int cy = 0; cy < 4; ++cy)
                for (int cz = 0; cz < 2; ++cz)
                    layer->GetBtForWrite(1, {cx, cy, cz}).GetBtForWrite()[0] = 1;
        segment.shape = 4u << 12 | 3u << 17 | 3u << 19 | 3u << 21;
        segment.cellMask = ~uint64_t(0);
    }

    std::unique_ptr<ke::database::LayerManager> manager;
    ke::database::ILayer* layer = nullptr;
    _KvVSegm segment{};
};

// Sphere centres along the floor's surface, 80 DC in radius.
KvVec3f VoxelProbe(int64_t i)
{
    const float t = float(i % 64);
    return {200.0f + 10.0f * t, 300.0f + 5.0f * t, 530.0f};
}
constexpr float kVoxelProbeRadius = 80.0f;

// 0: cache off, 1: on.
void BM_SphereAgainstVoxelSegment(benchmark::State& state)
{
    VoxelHalfSpace voxels;
    KvCDTerrainBtCache cache;
    cache.Reset(state.range(0) ? KvPhysWorld::kBrickCacheBytes : 0);
    int64_t i = 0, contacts = 0;
    for (auto _ : state)
    {
        const KvVec3f c = VoxelProbe(i++);
        const Sphere<float> leaf{c.x, c.y, c.z, kVoxelProbeRadius};
        QvvHierarchyElm tree{HELM_SPHF32, const_cast<Sphere<float>*>(&leaf), nullptr, nullptr};
        QvCDRec rec;
        _KvVSegmAccessor accessor(voxels.segment, *voxels.layer, state.range(0) ? &cache : nullptr);
        QvVolumeCDIsect(&tree, accessor, rec, 0);
        contacts += rec.count;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) ? "cache on" : "cache off");
    state.counters["contacts"] = double(contacts) / double(state.iterations());
}

void BM_OpenVdbSphereAgainstVoxels(benchmark::State& state)
{
    openvdb::initialize();
    const openvdb::BoolGrid::Ptr grid = openvdb::BoolGrid::create(false);
    {
        auto accessor = grid->getAccessor();
        for (int z = 0; z < 32; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    accessor.setValueOn(openvdb::Coord(x, y, z), true);
    }
    auto accessor = grid->getConstAccessor();
    int64_t i = 0;
    float deepest = 0.0f;
    for (auto _ : state)
    {
        // Every voxel within the sphere's reach, its depth as the voxel
        // tests measure it (voxel centres, a bound of half the voxel).
        const KvVec3f c = VoxelProbe(i++);
        const float reach = kVoxelProbeRadius + 8.0f;
        const openvdb::Coord lo(int(std::floor((c.x - reach) / 16)), int(std::floor((c.y - reach) / 16)),
                                int(std::floor((c.z - reach) / 16)));
        const openvdb::Coord hi(int(std::floor((c.x + reach) / 16)), int(std::floor((c.y + reach) / 16)),
                                int(std::floor((c.z + reach) / 16)));
        float best = 0.0f;
        for (int z = lo.z(); z <= hi.z(); ++z)
            for (int y = lo.y(); y <= hi.y(); ++y)
                for (int x = lo.x(); x <= hi.x(); ++x)
                    if (accessor.isValueOn(openvdb::Coord(x, y, z)))
                    {
                        const KvVec3f d = c - KvVec3f{x * 16 + 8.0f, y * 16 + 8.0f, z * 16 + 8.0f};
                        best = std::max(best, reach - std::sqrt(KvDot(d, d)));
                    }
        deepest += best;
    }
    benchmark::DoNotOptimize(deepest);
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(BM_PickingRay);
BENCHMARK(BM_BulletPickingRay);
BENCHMARK(BM_PileStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BulletPileStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OctreeInsertRemove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletDbvtProxies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SphereAgainstVoxelSegment)->Arg(0)->Arg(1);
BENCHMARK(BM_OpenVdbSphereAgainstVoxels);
