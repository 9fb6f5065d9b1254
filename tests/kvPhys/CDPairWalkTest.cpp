/*
 * Checks the collision walk, which takes a query volume through the scene's cells or along a given
 * chain of candidates and leaves its contacts in a QvCDRec. The larger scene queries are compared
 * with plain loops over the fixture's objects, so their expected results owe nothing to the cells.
 * Other tests hand candidates straight to the walk and check which are admitted, which are
 * reported and skipped, and what the record holds afterwards. Reports are limited in how often
 * they print, so those tests repeat a query under one output capture, and the type and voxel tests
 * also move the clock on between cases.
 */
#include "kvPhys/CDPairWalk.h"

#include "../kv_t/OutputCapture.h"
#include "CDPairWalkFixture.h"
#include "Database/BtHandle.h"
#include "kvPhys/CDPairTests.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/VSegmAccessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using kvtest::Chain;

// Adds the two helpers of the report tests: one gathers the output of many identical queries into
// a single string, the other counts a message in it, so a report that is held back on repeats
// shows as a count of 1.
class CDPairWalk : public kvtest::CDSceneFixture
{
protected:
    // Runs fn count times with its output captured; the printed text.
    template <class Fn>
    static std::string Printed(int count, Fn fn)
    {
        // One capture spans all the repeats. A capture per call would hide whether a later call
        // printed the message again.
        kvtest::KvOutCapture out;
        for (int i = 0; i < count; ++i)
            fn();
        return out.Text();
    }
    static int Occurrences(const std::string& text, const std::string& piece)
    {
        int n = 0;
        // The search resumes one character after the last match, so overlapping matches count too:
        // "aa" occurs twice in "aaa".
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
            ++n;
        return n;
    }
};

// Lets the first 40 of 400 random spheres query the scene in turn and compares the touched objects
// with a distance check against every other object.
TEST_F(CDPairWalk, SceneWalkTouchesEveryOverlappingObjectOnce)
{
    // The fixed seed repeats the same layout on every run, so a failure that names a collider can
    // be reproduced.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> place(300000, 400000);
    std::uniform_int_distribution<int32_t> size(500, 9000);
    for (int i = 0; i < 400; ++i)
        Object(place(rng), place(rng), place(rng), size(rng));
    for (int q = 0; q < 40; ++q)
    {
        _QvObj2_& collider = objects[size_t(q)];
        // The querying object is marked as processed, so the cells do not
        // hand it to itself.
        collider.flags |= kQvObjCollectionMark;
        QvCDRec rec;
        Listing(rec);
        KvCDWalkSceneSphere(collider, {collider.position[0], collider.position[1], collider.position[2],
                                       collider.radius},
                            nullptr, rec);
        // The mark has to go before the next round, because this object is then an ordinary
        // candidate for the other colliders. The loop at the end checks that the walks leave no
        // marks behind either.
        collider.flags &= ~kQvObjCollectionMark;

        std::multiset<const _QvObj2_*> expected;
        for (const _QvObj2_& o : objects)
        {
            if (&o == &collider)
                continue;
            double d2 = 0.0;
            // The squares are taken in double: two centres can lie 100000 apart on an axis, and
            // 100000 squared is 1e10, well past the int32_t range.
            for (int a = 0; a < 3; ++a)
                d2 += double(o.position[a] - collider.position[a]) * double(o.position[a] - collider.position[a]);
            const double reach = double(o.radius + collider.radius);
            if (std::fabs(std::sqrt(d2) - reach) < 0.01)
                continue; // too close to call in floats
            if (std::sqrt(d2) + 0.0001 < reach)
                expected.insert(&o);
        }
        // Both sides are multisets, so an object that the walk hands over twice fails here even
        // though the set of distinct objects would be right.
        EXPECT_EQ(Touched(rec), expected) << "collider " << q;
        EXPECT_EQ(rec.count, int64_t(expected.size()));
    }
    for (const _QvObj2_& o : objects)
        EXPECT_EQ(o.flags & kQvObjCollectionMark, 0u);
}

// First places three spheres in a row along the ray and tries all their insertion orders, then
// compares random rays with a plain loop over 300 spheres.
TEST_F(CDPairWalk, RaycastHitsTheNearestSphereWhateverTheChainOrder)
{
    const int32_t r = 4096;
    const int32_t y = 500000, z = 500000, x0 = 100000;
    // The array starts sorted, so next_permutation runs through all six orders before it returns
    // false and ends the loop.
    int orders[3] = {0, 1, 2};
    do
    {
        objects.clear();
        // Each order needs a fresh root. The cells would otherwise still hold what the previous
        // round inserted, and the chains would no longer reflect the order under test.
        SceneCell::Destroy(world.cellRoot, true, true);
        world.cellRoot = SceneCell::CreateRoot({0, 0, 0, kEdge, kEdge, kEdge});
        for (int i : orders)
            Object(x0 + 81920 * (i + 1), y, z, r);
        const _QvObj2_* nearest = nullptr;
        // The nearest sphere is found by its x, 100000 + 81920 = 181920, since its index in
        // objects changes with the permutation.
        for (const _QvObj2_& o : objects)
            if (o.position[0] == x0 + 81920)
                nearest = &o;
        QvCDRec rec;
        QvObj2CellTest({{float(x0), float(y), float(z)}, {1, 0, 0}, 200.0f * 8192.0f}, 1, rec);
        EXPECT_EQ(rec.bestCollidee, nearest);
        // The ray starts at x0 and enters the nearest sphere one radius before its centre: 81920 -
        // 4096 = 77824. The spheres behind it are entered at 159744 and 241664.
        EXPECT_FLOAT_EQ(rec.hitT, float(81920 - r));
        EXPECT_GT(rec.count, 0);
    } while (std::next_permutation(orders, orders + 3));

    // Against a loop over every object: the nearest entry along random rays.
    objects.clear();
    SceneCell::Destroy(world.cellRoot, true, true);
    world.cellRoot = SceneCell::CreateRoot({0, 0, 0, kEdge, kEdge, kEdge});
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> place(200000, 600000);
    std::uniform_int_distribution<int32_t> size(2000, 20000);
    for (int i = 0; i < 300; ++i)
        Object(place(rng), place(rng), place(rng), size(rng));
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int q = 0; q < 50; ++q)
    {
        KvVec3f dir{unit(rng), unit(rng), unit(rng)};
        // The direction is made a unit vector so that ray parameters are distances and can be
        // compared with length.
        dir = dir / std::sqrt(KvDot(dir, dir));
        const KvVec3f origin{float(place(rng)), float(place(rng)), float(place(rng))};
        const float length = 300000.0f;
        float best = 1e38f;
        for (const _QvObj2_& o : objects)
        {
            float nearT, farT;
            const KvVec3f c{float(o.position[0]), float(o.position[1]), float(o.position[2])};
            // A sphere counts when the ray's interval inside it overlaps 0 to length: farT below 0
            // puts it wholly behind the origin, nearT above length wholly beyond the end. A
            // negative nearT means the ray starts inside, and the entry is then 0.
            if (QvCDRaySphere(origin, dir, c, float(o.radius), nearT, farT) && farT >= 0.0f && nearT <= length)
                best = std::min(best, std::max(nearT, 0.0f));
        }
        QvCDRec rec;
        QvObj2CellTest({origin, dir, length}, 1, rec);
        // The exact comparison is sound because best keeps its starting value unless some sphere
        // was hit, and real entries are at most 300000.
        if (best == 1e38f)
        {
            EXPECT_EQ(rec.count, 0) << q;
        }
        else
        {
            EXPECT_NEAR(rec.hitT, best, 0.05f) << q;
        }
    }
}

// The picking ray through the cells against a plain loop over every
// object: the nearest entry (0 from inside) and its object, for rays along
// each axis, rays that start inside a sphere, rays that miss everything and
// random rays over spheres of many sizes, so that objects sit at many
// store levels.
TEST_F(CDPairWalk, PickingRaysMeetTheNearestSphereOfAPlainLoop)
{
    std::mt19937 rng(111);
    std::uniform_int_distribution<int32_t> place(200000, 800000);
    std::uniform_int_distribution<int32_t> size(300, 30000);
    for (int i = 0; i < 600; ++i)
        Object(place(rng), place(rng), place(rng), size(rng));
    // The nearest entry, its object and the second nearest entry. The gap between the two entries
    // tells whether the choice of object is clear enough to be checked.
    struct Nearest
    {
        float t = 1e38f;
        const _QvObj2_* object = nullptr;
        float second = 1e38f;
    };
    const auto plain = [&](const KvCDSegment& ray) {
        Nearest n;
        for (const _QvObj2_& o : objects)
        {
            float nearT, farT;
            const KvVec3f c{float(o.position[0]), float(o.position[1]), float(o.position[2])};
            if (!QvCDRaySphere(ray.origin, ray.dir, c, float(o.radius), nearT, farT) || farT < 0.0f ||
                nearT > ray.length)
                continue;
            const float t = std::max(nearT, 0.0f);
            if (t < n.t)
            {
                // The old best moves down to second before it is replaced. Entries 50, 30, 40
                // leave t = 30 and second = 50 after two steps, and the third lowers second to 40.
                n.second = n.t;
                n = {t, &o, n.second};
            }
            else
                n.second = std::min(n.second, t);
        }
        return n;
    };
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto direction = [&] {
        // Draws again while the squared length is 0.01 or less, so the division never works on a
        // vector close to zero.
        for (;;)
            if (const KvVec3f d{unit(rng), unit(rng), unit(rng)}; KvDot(d, d) > 0.01f)
                return d / std::sqrt(KvDot(d, d));
    };
    std::vector<std::pair<const char*, KvCDSegment>> rays;
    for (int i = 0; i < 60; ++i)
    {
        KvVec3f d{0, 0, 0};
        // The remainder by 3 picks the axis and the remainder by 6 the sign. For i = 4 the ray
        // runs along -y and starts at y = 900000.
        d[i % 3] = i % 6 < 3 ? 1.0f : -1.0f;
        KvVec3f o{float(place(rng)), float(place(rng)), float(place(rng))};
        // Centres lie between 200000 and 800000 and radii reach 30000, so both starts are outside
        // all the spheres, and the length of 800000 carries the ray across the whole field.
        o[i % 3] = i % 6 < 3 ? 100000.0f : 900000.0f;
        rays.push_back({"axis", {o, d, 800000.0f}});
    }
    for (int i = 0; i < 40; ++i)
    {
        const _QvObj2_& o = objects[size_t(i) * 7];
        // Half a radius from the centre is inside the sphere in whatever direction, so the
        // expected entry of these rays is 0.
        const KvVec3f inside = KvVec3f{float(o.position[0]), float(o.position[1]), float(o.position[2])} +
                               direction() * (0.5f * float(o.radius));
        rays.push_back({"inside", {inside, direction(), 300000.0f}});
    }
    for (int i = 0; i < 20; ++i)
    {
        // From beyond the objects' cube, pointing away from it.
        const KvVec3f d = direction();
        rays.push_back({"miss", {KvVec3f{500000, 500000, 500000} + d * 480000.0f, d, 40000.0f}});
    }
    for (int i = 0; i < 80; ++i)
        rays.push_back(
            {"random", {KvVec3f{float(place(rng)), float(place(rng)), float(place(rng))}, direction(), 400000.0f}});
    int hits = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        const auto& [kind, ray] = rays[i];
        const Nearest expected = plain(ray);
        QvCDRec rec;
        QvObj2CellTest(ray, 1, rec);
        if (expected.object == nullptr)
        {
            EXPECT_EQ(rec.count, 0) << kind << " " << i;
            continue;
        }
        ++hits;
        // Without a contact the values read below would mean nothing, so the test stops here
        // instead of going on.
        ASSERT_GT(rec.count, 0) << kind << " " << i;
        EXPECT_NEAR(rec.hitT, expected.t, 0.05f) << kind << " " << i;
        // With two entries closer than 1 apart, float rounding may decide which object wins, as it
        // may for a start inside two spheres at once. Only the distance is checked then.
        if (expected.second - expected.t > 1.0f)
        {
            EXPECT_EQ(rec.bestCollidee, expected.object) << kind << " " << i;
        }
    }
    // Keeps the comparison meaningful: of the 200 rays more than half must hit something, so a
    // field that rays mostly miss cannot pass unnoticed.
    EXPECT_GT(hits, 100);
}

// Runs one candidate at a time through the admission rules and changes a single condition per case
// against the touching "static" one or its "awake" variant.
TEST_F(CDPairWalk, CandidatesAreAdmittedByActivityReachAndClass)
{
    KvPhysKineticProps* awake = KvPhysKineticProps::Create();
    KvPhysKineticProps* asleep = KvPhysKineticProps::Create();
    ASSERT_TRUE(awake && asleep);
    // Stopping the second set of properties is the only difference between the "awake" and
    // "asleep" cases.
    asleep->Stop();
    struct Case
    {
        const char* what;
        int32_t colliderClass;
        int32_t candidateClass;
        KvPhysKineticProps* kinetic;
        float distance;
        bool touched;
    };
    // The radii are 2000 and 1000, so the reach is 3000: a distance of 1000 touches and 3100 does
    // not. The refused cases at 1000 are therefore refused for their activity or class, not for
    // their distance.
    const Case cases[] = {
        {"static", 1, 1, nullptr, 1000, true},
        {"awake", 1, 1, awake, 1000, true},
        {"asleep", 1, 1, asleep, 1000, false},
        {"out of reach", 1, 1, nullptr, 3100, false},
        {"candidate class 0", 1, 0, nullptr, 1000, false},
        {"class not touched", 1, 2, nullptr, 1000, false},
        {"unknown class", 1, 99, nullptr, 1000, false},
        {"collider class -1", -1, 1, nullptr, 1000, false},
        {"collider without row", 2, 1, nullptr, 1000, false},
        {"collider class 0 without row", 0, 1, nullptr, 1000, false},
    };
    for (const Case& c : cases)
    {
        _QvObj2_& o = Object(500000, 500000, 500000, 2000, 0, 0, false);
        o.classIndex = c.candidateClass;
        o.kineticProps = c.kinetic;
        QvCDRec rec;
        QvCDDebugShapes shapes;
        rec.debugShapes = &shapes;
        QvObj2SphereTest({500000.0f + c.distance, 500000.0f, 500000.0f, 1000.0f}, c.colliderClass, &o, rec);
        EXPECT_EQ(rec.count > 0, c.touched) << c.what;
        EXPECT_EQ(rec.bestCollidee, c.touched ? &o : nullptr) << c.what;
        // An admitted candidate's bounding sphere is drawn, in opaque green.
        ASSERT_EQ(shapes.shapes.size(), c.touched ? 1u : 0u) << c.what;
        if (c.touched)
        {
            const QvCDDebugShape& shape = shapes.shapes[0];
            EXPECT_EQ(shape.kind, 1);
            EXPECT_EQ(shape.flags, 1);
            EXPECT_EQ(shape.style, 3);
            EXPECT_EQ(std::vector<float>(shape.colour, shape.colour + 4), std::vector<float>({0, 1, 0, 1}));
            EXPECT_EQ(std::vector<float>(shape.shape, shape.shape + 4),
                      std::vector<float>({500000, 500000, 500000, 2000}));
        }
        // The object stays in the fixture after this round, so it must let go of the properties
        // before they are released below.
        o.kineticProps = nullptr;
    }
    KvPhysKineticProps::Release(awake, true);
    KvPhysKineticProps::Release(asleep, true);

    // Class 0 collides by its row once its slot has one.
    physics.classes.Get(0)->interactionRow = 0;
    {
        // The same class 0 collider was refused in the table above. Giving the slot a row is all
        // that has changed.
        _QvObj2_& o = Object(500000, 500000, 500000, 2000, 0, 0, false);
        QvCDRec rec;
        QvObj2SphereTest({501000.0f, 500000.0f, 500000.0f, 1000.0f}, 0, &o, rec);
        EXPECT_EQ(rec.count, 1);
    }

    // No link to be had: nothing is tested.
    _QvObj2_& o = Object(500000, 500000, 500000, 2000, 0, 0, false);
    // A budget of 0 makes the pool refuse to hand out links, so the walk cannot take up the
    // candidate although the point is well inside it. Setting -1 lifts the limit, and the same
    // query then records its contact.
    kvphys::SetPoolTakeBudget(0);
    QvCDRec rec;
    QvObj2PointTest({500100.0f, 500000.0f, 500000.0f}, 1, &o, rec);
    EXPECT_EQ(rec.count, 0);
    kvphys::SetPoolTakeBudget(-1);
    QvObj2PointTest({500100.0f, 500000.0f, 500000.0f}, 1, &o, rec);
    EXPECT_EQ(rec.count, 1);
}

// Puts the collider itself at the head of its own chain. It must be skipped with a report, and the
// walk must still go on to the candidate behind it.
TEST_F(CDPairWalk, SelfCollisionIsReportedOncePerHundredAndSkipped)
{
    _QvObj2_& self = Object(8192 * 10, 8192 * 20, 4096, 1000, 0, 0, false);
    self.name.Assign("crate");
    self.path.Assign("/yard/crate");
    self.index = 17;
    _QvObj2_& other = Object(8192 * 10 + 500, 8192 * 20, 4096, 1000, 0, 0, false);
    int64_t contacts = 0;
    // The text must equal one message exactly, so the other 99 runs print nothing. Positions are
    // printed in metres of 8192 units: 81920 gives 10.00 and 4096 gives 0.50.
    const std::string text = Printed(100, [&] {
        QvCDRec rec;
        _KvCD(&self, 1, Sphere<int32_t>{self.position[0], self.position[1], self.position[2], self.radius},
              Chain({&self, &other}), rec);
        contacts += rec.count;
        EXPECT_EQ(rec.bestCollidee, &other);
    });
    EXPECT_EQ(text, "Error: _KvCD: attempt to self-collide with oidx=17 (\"crate\", path=/yard/crate) at "
                    "(10.00,20.00,0.50)m - was there a multi-insertion to scene, or a missing removal, or missed "
                    "marking as processed in an isect query?\n");
    // One contact per run, all from the second object: limiting the report does not change what
    // the walk does with the rest of the chain.
    EXPECT_EQ(contacts, 100);
}

// First gives objects declared types that their volume structure does not match or that the walk
// does not handle, then checks that well-formed simple volumes reach the right routine.
TEST_F(CDPairWalk, CandidatesThatBreakTheirDeclaredTypesAreReportedAndSkipped)
{
    Sphere<int32_t> sphere{500000, 500000, 500000, 2000};
    Capsulef capsule{{500000, 500000, 498000}, {0, 0, 1}, 4000, 2000};
    const QvCDOBBm4 box{{500000, 500000, 500000}, {2000, 2000, 2000}, nullptr};

    // One mismatch between what the object declares and what its structure holds, with the part of
    // the report that tells it from the others.
    struct Case
    {
        const char* what;
        uint32_t simpleType, complexType; // declared by the object
        uint32_t simpleKind;              // held by its structure, 8: none
        const char* printed;              // the report's distinguishing part
    };
    const Case cases[] = {
        {"capsule holding a sphere", 2, 0, CDV_SIMPLE_SPHI32,
         "around line 385: cldee-simple=V_BCAPS_COMBI cldee-complex=V_COMPLEX_NONE vs-simple=1 (ptr:valid)"},
        {"box without structure", 3, 0, 8,
         "around line 401: cldee-simple=V_BBOX cldee-complex=V_COMPLEX_NONE vs-simple=bad-vs (ptr:nullptr)"},
        {"hierarchy without tree", 1, 1, CDV_SIMPLE_SPHI32,
         "around line 442: cldee-simple=V_BSPHERE_COMBI cldee-complex=V_COMPLEX_HO vs-simple=1 (ptr:valid) "
         "vs-complex=0 (ptr:nullptr)"},
        {"complex value 6", 0, 6, CDV_SIMPLE_SPHI32,
         "around line 565: cldee-simple=V_SCENE_SPHERE cldee-complex=invalid"},
        {"world-space combination", 1, 5, CDV_SIMPLE_SPHI32,
         "around line 565: cldee-simple=V_BSPHERE_COMBI cldee-complex=V_COMPLEX_COMBI"},
    };
    for (const Case& c : cases)
    {
        // Without the step in time, the report of the previous case would still hold back this one
        // and the count of 1 below would fail.
        kvtest::g_cdNow += 10.0; // past the reports' interval
        _QvObj2_& o = Object(500000, 500000, 500000, 2000, c.simpleType, c.complexType, false);
        // Kind 8 leaves the object without any volume structure, which the report shows as a null
        // pointer.
        if (c.simpleKind != 8)
            Volumes(o, c.simpleKind, &sphere);
        int64_t contacts = 0;
        const std::string text = Printed(50, [&] {
            QvCDRec rec;
            QvObj2SphereTest({500500.0f, 500000.0f, 500000.0f, 1000.0f}, 1, &o, rec);
            contacts += rec.count;
        });
        EXPECT_EQ(contacts, 0) << c.what;
        EXPECT_EQ(Occurrences(text, "Error: _KvCD: CD volume type(s) error "), 1) << c.what << "\n" << text;
        EXPECT_NE(text.find(c.printed), std::string::npos) << c.what << "\n" << text;
    }

    // Each simple candidate volume takes its own routine: the walk records
    // what the routine records by itself.
    _QvObj2_& asSphere = Object(500000, 500000, 500000, 2600, 1, 0, false);
    // The object radius given at creation encloses the volume in all three cases. The box needs
    // the most care: its corners lie 2000 times the root of 3, about 3464, from the centre, within
    // 3500.
    Volumes(asSphere, CDV_SIMPLE_SPHI32, &sphere);
    _QvObj2_& asCapsule = Object(500000, 500000, 500000, 4100, 2, 0, false);
    Volumes(asCapsule, CDV_SIMPLE_CAPSF32, &capsule);
    _QvObj2_& asBox = Object(500000, 500000, 500000, 3500, 3, 0, false);
    Volumes(asBox, CDV_SIMPLE_OBBM4, const_cast<QvCDOBBm4*>(&box));
    // The probe overlaps all three volumes. The sphere's centre is about 3027 away with a reach of
    // 3500, the capsule's axis 3000 away with the same reach, and the box's face 1000 away from a
    // probe of radius 1500.
    const Sphere<float> probe{503000.0f, 500000.0f, 500400.0f, 1500.0f};
    QvCDRec direct;
    for (_QvObj2_* o : {&asSphere, &asCapsule, &asBox})
    {
        // The record is shared by the three rounds, so it has to be cleared for the count of 1
        // below to belong to this routine alone.
        direct.Init(0.0f, 0.0f);
        if (o == &asSphere)
            QvVolumeCDIsect(probe, sphere, direct, 0);
        else if (o == &asCapsule)
            QvVolumeCDIsectSphereCaps({probe.x, probe.y, probe.z}, probe.r, capsule, direct, 0, true);
        else
            QvVolumeCDIsectSphereBox(probe, box, direct, 0);
        ASSERT_EQ(direct.count, 1) << o->flags;
        QvCDRec rec;
        // Goes through the walk with the same probe. Depth and normal must agree with the direct
        // call, which shows that the walk chose the same routine with equivalent arguments.
        const std::string text = Printed(1, [&] { QvObj2SphereTest(probe, 1, o, rec); });
        EXPECT_EQ(text, "");
        EXPECT_EQ(rec.count, 1);
        EXPECT_EQ(rec.bestCollidee, o);
        EXPECT_FLOAT_EQ(rec.lastDepth, direct.lastDepth);
        EXPECT_FLOAT_EQ(rec.normal[2], direct.normal[2]);
    }

    // A point is not measured against a box, and says nothing about it.
    QvCDRec rec;
    EXPECT_EQ(Printed(1, [&] { QvObj2PointTest({500000.0f, 500000.0f, 500000.0f}, 1, &asBox, rec); }), "");
    EXPECT_EQ(rec.count, 0);
}

// A voxel floor in collection 2, layer 0: every voxel below z = 128 DC of
// a 2 x 2 x 1-cell segment of level 4.
TEST_F(CDPairWalk, VoxelSegmentCandidatesReadTheirLayerOrAreReported)
{
    using namespace ke::database;
    ASSERT_TRUE(world.SetLayerManager(2, 13));
    LayerManager* manager = world.GetCollection(2);
    ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    layer->AddLod(3, 4);
    layer->AddNextLod();
    for (int bx = 0; bx < 4; ++bx)
        for (int by = 0; by < 4; ++by)
        {
            BtHandle h = layer->GetBtForWrite(0, {bx, by, 0});
            uint8_t* bt = h.GetBtForWrite();
            std::fill(bt, bt + 64, uint8_t(0xff));
        }
    for (int cx = 0; cx < 2; ++cx)
        for (int cy = 0; cy < 2; ++cy)
            layer->GetBtForWrite(1, {cx, cy, 0}).GetBtForWrite()[0] = 1;
    // A second layer with one LOD only.
    ILayer* thin = manager->GetLayer(int32_t(manager->CreateLayer()));
    thin->SetLodGenMethod(10, true);
    thin->AddLod(3, 4);

    _KvVSegm segment{};
    segment.shape = 4u << 12 | 1u << 17 | 1u << 19;
    segment.cellMask = 0x33;
    // The floor spans 512 x 512 x 128, so its corners lie about 368 from this centre, and the
    // radius of 400 encloses them.
    _QvObj2_& floor = Object(256, 256, 64, 400, 0, V_COMPLEX_WC_AA, false);
    Volumes(floor, CDV_SIMPLE_NONE, nullptr, CDV_COMPLEX_VSEGM, &segment);

    struct Case
    {
        const char* what;
        uint32_t source;
    };
    // The low part of source names the collection and the bits from 16 up the layer: 2 | 1 << 16
    // is layer 1 of collection 2, the one with a single LOD.
    const Case bad[] = {
        {"slot 5", 5u}, {"empty slot", 1u}, {"layer 99", 2u | 99u << 16}, {"one LOD", 2u | 1u << 16}};
    for (const Case& c : bad)
    {
        kvtest::g_cdNow += 10.0;
        segment.source = c.source;
        int64_t contacts = 0;
        const std::string text = Printed(50, [&] {
            QvCDRec rec;
            // This sphere reaches down to z = 110, below the floor's top at 128. With a readable
            // source the same position gives a contact in the sweep below, so the missing contact
            // comes from the source.
            QvObj2SphereTest({256.0f, 256.0f, 150.0f, 40.0f}, 1, &floor, rec);
            contacts += rec.count;
        });
        EXPECT_EQ(contacts, 0) << c.what;
        char expected[32];
        std::snprintf(expected, sizeof expected, "source=0x%08x", c.source);
        EXPECT_EQ(Occurrences(text, "Error: _KvCD: voxel segment "), 1) << c.what << "\n" << text;
        EXPECT_NE(text.find(expected), std::string::npos) << text;
        EXPECT_NE(text.find("around line 501"), std::string::npos) << text;
    }

    // Lowered onto the top voxels' centres, the sphere goes deeper step by
    // step.
    segment.source = 2u;
    float previous = 0.0f;
    // The steps are exact in float, so z = 120 is included. At 170 the sphere's lowest point is
    // 130, just above the floor's top, and a contact is required even there.
    for (float z = 170.0f; z >= 120.0f; z -= 10.0f)
    {
        QvCDRec rec;
        QvObj2SphereTest({256.0f, 256.0f, z, 40.0f}, 1, &floor, rec);
        ASSERT_GT(rec.count, 0) << z;
        // Starting from 0, this asks for a positive depth first and a strictly greater one at each
        // lower position.
        EXPECT_GT(rec.lastDepth, previous) << z;
        EXPECT_EQ(rec.bestCollidee, &floor);
        previous = rec.lastDepth;
    }
    // Takes down the collection that was set up at the start of this test.
    world.ReleaseCollection(2);
}

// Neither a null chain with a null collider nor a ray through a scene without objects may leave a
// trace in the record.
TEST_F(CDPairWalk, EmptyChainDoesNothing)
{
    QvCDRec rec;
    _KvCD(nullptr, 1, KvVec3f{0, 0, 0}, nullptr, rec);
    QvObj2CellTest({{1000, 1000, 1000}, {0, 1, 0}, 50000}, 1, rec);
    EXPECT_EQ(rec.count, 0);
    EXPECT_EQ(rec.bestCollidee, nullptr);
}

// Adding a swell or another radius to INT32_MAX does not fit in int32_t. A sum that wrapped to a
// negative reach would lose these plain overlaps.
TEST_F(CDPairWalk, RadiiAtTheTopOfTheIntRangeStillMeetTheirCandidates)
{
    // A radius saturated at the i32 maximum (a broken file's sphere), with
    // a swell of 1 on top of it.
    _QvObj2_& huge = Object(500000, 500000, 500000, INT32_MAX, 0, 0, false);
    QvCDRec rec;
    rec.Init(1.0f, 0.0f);
    // The capsule's axis runs 100000 above the centre of the sphere, deep inside its radius.
    _KvCD(nullptr, 1, Capsulef{{500000, 500000, 600000}, {1, 0, 0}, 1000, 10}, Chain({&huge}), rec);
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.bestCollidee, &huge);

    _QvObj2_& near = Object(500000, 500000, 500000, 100);
    _QvObj2_& collider = Object(520000, 500000, 500000, INT32_MAX, 0, 0, false);
    // Clears the contact of the first query and sets the swell again, so the count below belongs
    // to the scene walk alone.
    rec.Init(1.0f, 0.0f);
    KvCDWalkSceneSphere(collider, {520000, 500000, 500000, INT32_MAX}, nullptr, rec);
    // A count of 1 requires that the walk meets neither the huge sphere nor the collider itself.
    // Both were created with a last argument of false, unlike the small one.
    EXPECT_EQ(rec.count, 1);
    EXPECT_EQ(rec.bestCollidee, &near);
}
} // namespace
