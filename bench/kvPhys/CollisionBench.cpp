// Collision verdicts and segment hits per second, next to Bullet on the same
// shapes: sphere-sphere, capsule-capsule (swell 0, no closest points: the
// volume renderer's overlap test), sphere-box and box-box through the
// algorithm Bullet's dispatcher picks for the pair (found once per pair),
// and segments against spheres, capsules and boxes next to
// btCollisionWorld::rayTestSingle. The items-per-second counters give the
// ratios.

#include "kvPhys/CDPairTests.h"
#include "kvPhys/QvJoint.h"

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
// One pass of a timed loop handles this many pairs or segments, and the item counts below rest on
// it, so the rates of a benchmark and its Bullet twin compare directly.
constexpr int kPairs = 1024;

// Source of random shapes with a fixed seed. Each benchmark creates its own, so a benchmark and
// its Bullet twin see the same shapes as long as both draw the same kinds in the same sequence.
// Adding, removing or moving a draw in one of them breaks that match.
struct Shapes
{
    std::mt19937 random{52};

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    // The braces matter: a braced list is evaluated left to right, so x, y and z take their
    // numbers from the generator in a fixed order. Function arguments in parentheses have no such
    // guarantee.
    KvVec3f Point(float spread) { return {Uniform(-spread, spread), Uniform(-spread, spread), Uniform(-spread, spread)}; }
    // Draws points in a cube until one lies between the spheres of radius 0.2 and 1, then scales
    // it to unit length. Dropping the cube's corners keeps diagonals from being favoured, and
    // dropping short vectors avoids dividing by nearly zero. For example (0.9, 0.9, 0.9) has
    // length 1.56 and is drawn again. About half of the draws pass.
    KvVec3f Dir()
    {
        for (;;)
        {
            const KvVec3f v = Point(1);
            const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (l > 0.2f && l <= 1.0f)
                return v / l;
        }
    }
    // The casts cut towards zero, so -3.8 becomes -3 and 29.7 becomes 29. The radius is at least
    // 1, so no sphere is empty.
    Sphere<int32_t> Sphi() { return {int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)), int32_t(Uniform(-50, 50)), int32_t(Uniform(1, 30))}; }
    Capsulef Caps() { return {Point(30), Dir(), Uniform(1, 60), Uniform(1, 20)}; }
    // Fills only the upper 3 x 3 part. The conversions to Bullet below read nothing else of it, as
    // a box keeps its centre apart from its rotation.
    TMatrix4<float> Rotation()
    {
        const TMatrix3<float> r = QvJoint::Rotation(Point(3));
        TMatrix4<float> m;
        for (int row = 0; row < 3; ++row)
            for (int c = 0; c < 3; ++c)
                m(row, c) = r(row, c);
        return m;
    }
};

btVector3 Bt(const KvVec3f& v)
{
    return {v.x, v.y, v.z};
}

// Builds a right-handed basis whose first column is dir, which turns Bullet's X-aligned capsule
// onto it. The constructor takes elements row by row, so listing x.x, y.x, z.x first puts the axes
// into columns. dir must have unit length: only y is normalised, and z is of unit length because x
// and y are perpendicular units. For dir (1, 0, 0) the result is y = (0, 0, -1) and z = (0, 1, 0).
btMatrix3x3 BasisAlong(const KvVec3f& dir)
{
    const btVector3 x = Bt(dir);
    // The helper axis changes when dir comes close to X, since the cross product of nearly
    // parallel vectors vanishes. Below 0.9 its length is at least sqrt(1 - 0.81), about 0.44.
    btVector3 y = std::fabs(dir.x) < 0.9f ? btVector3(1, 0, 0).cross(x) : btVector3(0, 1, 0).cross(x);
    y.normalize();
    const btVector3 z = x.cross(y);
    return btMatrix3x3(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
}

// Transposes: the rows hold the box's axes, while Bullet expects them in the columns, so element
// (0, 1) lands in row 1, column 0. The sphere-box and segment-box benchmarks use this; box-box
// needs the matrix as it stands.
btMatrix3x3 BoxBasis(const TMatrix4<float>& rows)
{
    return btMatrix3x3(rows(0, 0), rows(1, 0), rows(2, 0), rows(0, 1), rows(1, 1), rows(2, 1), rows(0, 2), rows(1, 2),
                       rows(2, 2));
}

// Pairs of Bullet objects with the algorithm its dispatcher found for each.
struct BulletPairs
{
    // The member order counts. The dispatcher keeps a pointer to the configuration, so that must
    // be built first and destroyed last. Likewise the objects point to their shapes and go before
    // them.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btCollisionObject>> objects;
    struct Pair
    {
        btCollisionObject* a;
        btCollisionObject* b;
        btCollisionAlgorithm* algorithm;
    };
    std::vector<Pair> pairs;

    // Takes ownership of the shape and returns a pointer that stays valid as long as this struct
    // lives: growing the vectors moves the owning pointers, not the objects. The shape has to be
    // set before the move, which leaves the local pointer null.
    btCollisionObject* Object(std::unique_ptr<btCollisionShape> shape, const btTransform& at)
    {
        auto object = std::make_unique<btCollisionObject>();
        object->setCollisionShape(shape.get());
        object->setWorldTransform(at);
        shapes.push_back(std::move(shape));
        objects.push_back(std::move(object));
        return objects.back().get();
    }
    void Add(btCollisionObject* a, btCollisionObject* b)
    {
        const btCollisionObjectWrapper wa(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
        const btCollisionObjectWrapper wb(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
        // The wrappers serve only this lookup and end with the call, so Run makes new ones. No
        // shared manifold is passed, which leaves the algorithm to obtain its own. Run must give
        // it the two objects in this same order.
        pairs.push_back({a, b, dispatcher.findAlgorithm(&wa, &wb, nullptr, BT_CONTACT_POINT_ALGORITHMS)});
    }
    // Runs the narrow phase once for each stored pair and returns the number of contact points,
    // not of touching pairs: two boxes can add up to four. Callers feed the sum to DoNotOptimize
    // so that the work stays.
    int64_t Run()
    {
        btDispatcherInfo info;
        int64_t contacts = 0;
        for (const Pair& pair : pairs)
        {
            const btCollisionObjectWrapper wa(nullptr, pair.a->getCollisionShape(), pair.a, pair.a->getWorldTransform(),
                                              -1, -1);
            const btCollisionObjectWrapper wb(nullptr, pair.b->getCollisionShape(), pair.b, pair.b->getWorldTransform(),
                                              -1, -1);
            btManifoldResult result(&wa, &wb);
            pair.algorithm->processCollision(&wa, &wb, info, &result);
            // The pointer is null when the algorithm reported no manifold for the pair.
            if (btPersistentManifold* manifold = result.getPersistentManifold())
            {
                contacts += manifold->getNumContacts();
                // A manifold outlives the call and caches its points. Clearing it makes each pass
                // start without contacts left from the one before.
                manifold->clearManifold();
            }
        }
        return contacts;
    }
    // The dispatcher hands out raw memory with the algorithm constructed in it, so the destructor
    // is called by hand before the memory goes back. This runs before the members are destroyed,
    // while the dispatcher that the algorithms return their manifolds to still exists.
    ~BulletPairs()
    {
        for (const Pair& pair : pairs)
        {
            pair.algorithm->~btCollisionAlgorithm();
            dispatcher.freeCollisionAlgorithm(pair.algorithm);
        }
    }
};

// The shapes are made before the timed loop, so only the tests count. Summing the verdicts and
// passing the sum to DoNotOptimize keeps the compiler from dropping the calls; the other
// benchmarks here do the same.
void BM_SphereSphere(benchmark::State& state)
{
    Shapes gen;
    std::vector<std::pair<Sphere<int32_t>, Sphere<int32_t>>> pairs;
    for (int i = 0; i < kPairs; ++i)
        pairs.emplace_back(gen.Sphi(), gen.Sphi());
    for (auto _ : state)
    {
        int hits = 0;
        for (const auto& [a, b] : pairs)
            hits += QvVolumeCDTestSphiSphi(a, b, 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_BulletSphereSphere(benchmark::State& state)
{
    Shapes gen;
    BulletPairs bullet;
    for (int i = 0; i < kPairs; ++i)
    {
        // Two spheres are drawn per pair, as in BM_SphereSphere, so pair i holds the same two
        // spheres there and here. The integer values turn into floats for Bullet.
        const Sphere<int32_t> a = gen.Sphi(), b = gen.Sphi();
        bullet.Add(bullet.Object(std::make_unique<btSphereShape>(float(a.r)),
                                 btTransform(btMatrix3x3::getIdentity(), btVector3(a.x, a.y, a.z))),
                   bullet.Object(std::make_unique<btSphereShape>(float(b.r)),
                                 btTransform(btMatrix3x3::getIdentity(), btVector3(b.x, b.y, b.z))));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(bullet.Run());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_CapsuleCapsule(benchmark::State& state)
{
    Shapes gen;
    std::vector<std::pair<Capsulef, Capsulef>> pairs;
    for (int i = 0; i < kPairs; ++i)
        pairs.emplace_back(gen.Caps(), gen.Caps());
    for (auto _ : state)
    {
        int hits = 0;
        for (const auto& [a, b] : pairs)
            hits += QvVolumeCDTestCapsCaps(a, b, 0, false);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

// Bullet centres a capsule on its transform, while p0 is an end of the axis, so the position moves
// half the length along dir: p0 (0, 0, 0), dir (0, 1, 0) and length 10 give the centre (0, 5, 0).
btTransform CapsuleAt(const Capsulef& c)
{
    return btTransform(BasisAlong(c.dir), Bt(c.p0 + c.dir * (c.length * 0.5f)));
}

void BM_BulletCapsuleCapsule(benchmark::State& state)
{
    Shapes gen;
    BulletPairs bullet;
    for (int i = 0; i < kPairs; ++i)
    {
        const Capsulef a = gen.Caps(), b = gen.Caps();
        // Bullet's capsule height is the distance between the centres of its two caps, without the
        // caps themselves.
        bullet.Add(bullet.Object(std::make_unique<btCapsuleShapeX>(a.radius, a.length), CapsuleAt(a)),
                   bullet.Object(std::make_unique<btCapsuleShapeX>(b.radius, b.length), CapsuleAt(b)));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(bullet.Run());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

// The box points to the rotation beside it, so a BoxCase must stay where it was made. A copied or
// moved one would still point into the old object.
struct BoxCase
{
    TMatrix4<float> rotation;
    QvCDOBBm4 box;
};

// Holding each case by pointer keeps its address fixed while the vector grows and when it is
// returned, which the pointer inside each box relies on.
std::vector<std::unique_ptr<BoxCase>> Boxes(Shapes& gen, int count)
{
    std::vector<std::unique_ptr<BoxCase>> boxes;
    for (int i = 0; i < count; ++i)
    {
        auto box = std::make_unique<BoxCase>();
        box->rotation = gen.Rotation();
        box->box = {gen.Point(30), {gen.Uniform(1, 20), gen.Uniform(1, 20), gen.Uniform(1, 20)}, &box->rotation};
        boxes.push_back(std::move(box));
    }
    return boxes;
}

std::unique_ptr<btCollisionShape> BoxShape(const QvCDOBBm4& box)
{
    auto shape = std::make_unique<btBoxShape>(Bt(box.half));
    // A margin of 0 keeps the corners sharp. Bullet's general convex tests otherwise work on a
    // shrunken box widened by the margin, which rounds its edges.
    shape->setMargin(0);
    return shape;
}

void BM_SphereBox(benchmark::State& state)
{
    Shapes gen;
    // The boxes are drawn before the spheres, and the Bullet twin has to keep to that sequence to
    // get the same pairs.
    const auto boxes = Boxes(gen, kPairs);
    std::vector<Sphere<float>> spheres;
    for (int i = 0; i < kPairs; ++i)
        spheres.push_back({gen.Uniform(-40, 40), gen.Uniform(-40, 40), gen.Uniform(-40, 40), gen.Uniform(1, 20)});
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < kPairs; ++i)
            hits += QvVolumeCDTestSphereBox(spheres[size_t(i)], boxes[size_t(i)]->box, 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_BulletSphereBox(benchmark::State& state)
{
    Shapes gen;
    const auto boxes = Boxes(gen, kPairs);
    BulletPairs bullet;
    for (int i = 0; i < kPairs; ++i)
    {
        const Sphere<float> s{gen.Uniform(-40, 40), gen.Uniform(-40, 40), gen.Uniform(-40, 40), gen.Uniform(1, 20)};
        const QvCDOBBm4& box = boxes[size_t(i)]->box;
        bullet.Add(bullet.Object(std::make_unique<btSphereShape>(s.r),
                                 btTransform(btMatrix3x3::getIdentity(), btVector3(s.x, s.y, s.z))),
                   bullet.Object(BoxShape(box), btTransform(BoxBasis(*box.rotation), Bt(box.centre))));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(bullet.Run());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_BoxBox(benchmark::State& state)
{
    Shapes gen;
    const auto boxes = Boxes(gen, 2 * kPairs);
    for (auto _ : state)
    {
        int hits = 0;
        // Box 2i meets box 2i + 1, so pair 3 is boxes 6 and 7 and no box is used twice. That is
        // why twice kPairs boxes are made.
        for (int i = 0; i < kPairs; ++i)
            hits += QvVolumeCDTestBoxBox(boxes[size_t(2 * i)]->box, boxes[size_t(2 * i + 1)]->box, 0);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_BulletBoxBox(benchmark::State& state)
{
    Shapes gen;
    const auto boxes = Boxes(gen, 2 * kPairs);
    BulletPairs bullet;
    for (int i = 0; i < kPairs; ++i)
    {
        const QvCDOBBm4& a = boxes[size_t(2 * i)]->box;
        const QvCDOBBm4& b = boxes[size_t(2 * i + 1)]->box;
        // The box-box test reads its axes from the columns.
        const auto at = [](const QvCDOBBm4& box) {
            const TMatrix4<float>& r = *box.rotation;
            // Passed without transposing, unlike in BoxBasis, because Bullet reads its axes from
            // the columns as well.
            return btTransform(btMatrix3x3(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1),
                                           r(2, 2)),
                               Bt(box.centre));
        };
        bullet.Add(bullet.Object(BoxShape(a), at(a)), bullet.Object(BoxShape(b), at(b)));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(bullet.Run());
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

// Segments of length 200 from 100 away towards the middle of the scene.
std::vector<KvCDSegment> Segments(Shapes& gen)
{
    std::vector<KvCDSegment> segments;
    for (int i = 0; i < kPairs; ++i)
    {
        // Each origin is 100 from the middle and each aim at most about 52 from it (30 x sqrt 3).
        // They are thus 48 to 152 apart, so the division below never meets zero and a length of
        // 200 reaches past the aim.
        const KvVec3f origin = gen.Dir() * -100.0f;
        const KvVec3f aim = gen.Point(30);
        const KvVec3f d = aim - origin;
        segments.push_back({origin, d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 200.0f});
    }
    return segments;
}

// 0 sphere, 1 capsule, 2 box.
void BM_Segment(benchmark::State& state)
{
    Shapes gen;
    const auto segments = Segments(gen);
    const auto boxes = Boxes(gen, kPairs);
    std::vector<Sphere<int32_t>> spheres;
    std::vector<Capsulef> capsules;
    // Spheres and capsules are both drawn whichever kind is tested, so the random sequence doesn't
    // depend on the argument.
    for (int i = 0; i < kPairs; ++i)
    {
        spheres.push_back(gen.Sphi());
        capsules.push_back(gen.Caps());
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < kPairs; ++i)
        {
            QvCDRec rec;
            const KvCDSegment& s = segments[size_t(i)];
            if (state.range(0) == 0)
                hits += QvVolumeCDIsect(s, spheres[size_t(i)], rec);
            else if (state.range(0) == 1)
                hits += QvVolumeCDIsectSegCaps(s, capsules[size_t(i)], rec);
            else
                hits += QvVolumeCDIsectSegBox(s, boxes[size_t(i)]->box, rec);
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}

void BM_BulletRayTestSingle(benchmark::State& state)
{
    Shapes gen;
    const auto segments = Segments(gen);
    const auto boxes = Boxes(gen, kPairs);
    BulletPairs bullet;
    std::vector<btCollisionObject*> targets;
    for (int i = 0; i < kPairs; ++i)
    {
        // Both shapes are drawn even though at most one is used. Drawing only the needed one would
        // shift the sequence and give other shapes than BM_Segment has.
        const Sphere<int32_t> s = gen.Sphi();
        const Capsulef c = gen.Caps();
        if (state.range(0) == 0)
            targets.push_back(bullet.Object(std::make_unique<btSphereShape>(float(s.r)),
                                            btTransform(btMatrix3x3::getIdentity(), btVector3(s.x, s.y, s.z))));
        else if (state.range(0) == 1)
            targets.push_back(bullet.Object(std::make_unique<btCapsuleShapeX>(c.radius, c.length), CapsuleAt(c)));
        else
        {
            const QvCDOBBm4& box = boxes[size_t(i)]->box;
            targets.push_back(bullet.Object(BoxShape(box), btTransform(BoxBasis(*box.rotation), Bt(box.centre))));
        }
    }
    for (auto _ : state)
    {
        int hits = 0;
        for (int i = 0; i < kPairs; ++i)
        {
            const KvCDSegment& s = segments[size_t(i)];
            // Bullet takes two end points where the segment has a direction and a length.
            const btVector3 from = Bt(s.origin), to = Bt(s.origin + s.dir * s.length);
            // The callback remembers the closest hit fraction so far and ignores hits beyond it,
            // so each ray needs a new one; a reused one would let an earlier target hide a later
            // hit.
            btCollisionWorld::ClosestRayResultCallback result(from, to);
            btCollisionObject* target = targets[size_t(i)];
            btCollisionWorld::rayTestSingle(btTransform(btMatrix3x3::getIdentity(), from),
                                            btTransform(btMatrix3x3::getIdentity(), to), target,
                                            target->getCollisionShape(), target->getWorldTransform(), result);
            hits += result.hasHit();
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPairs);
}
} // namespace

BENCHMARK(BM_SphereSphere);
BENCHMARK(BM_BulletSphereSphere);
BENCHMARK(BM_CapsuleCapsule);
BENCHMARK(BM_BulletCapsuleCapsule);
BENCHMARK(BM_SphereBox);
BENCHMARK(BM_BulletSphereBox);
BENCHMARK(BM_BoxBox);
BENCHMARK(BM_BulletBoxBox);
// The argument picks the shape kind, and the same three values go to the Bullet twin so that the
// results pair up.
BENCHMARK(BM_Segment)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_BulletRayTestSingle)->Arg(0)->Arg(1)->Arg(2);
