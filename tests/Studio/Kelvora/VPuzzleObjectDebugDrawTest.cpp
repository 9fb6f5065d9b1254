// The debug views of the legacy physics objects: the description line, the
// object's axes, its joints' children or its car's wheels, the spheres of
// its recent collidees and the primitives, counted through a sink that
// takes the volume renderer's debug drawing.

#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/LoggerFixture.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/Joint.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/PhysSleepState.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Renderer = KERendVolume::_KEVVRenderer;

// Records what would have been drawn so that the tests can count it. The counters only grow; a
// test that looks at a single draw has to clear them first.
struct CountingSink : KERendVolume::KEVVDebugDrawSink
{
    void DrawLine(const float*, const float*, const float* colour, const float*, float, int32_t) override
    {
        ++lines;
        // Magenta marks the line from a car to its wheel. Comparing floats exactly is fine because
        // 0 and 1 have exact representations.
        magentaLines += colour[0] == 1.0f && colour[1] == 0.0f && colour[2] == 1.0f ? 1 : 0;
    }
    void DrawCapsule(const KvCapsule& capsule, const float colour[4], float, int32_t lifetime, int32_t) override
    {
        // The lifetime is turned into a float so that the three values fit one array and can be
        // compared in one go.
        capsules.push_back({capsule.radius, colour[0], float(lifetime)});
        heights.push_back(capsule.origin.y);
    }
    void DrawText(const float*, const char* text, const float*, int32_t, int32_t, const float*) override
    {
        labels.emplace_back(text);
    }
    int lines = 0;
    int magentaLines = 0;
    std::vector<std::array<float, 3>> capsules; // radius, red, lifetime
    std::vector<float> heights;                 // of the capsules' origins
    std::vector<std::string> labels;
};

// Builds bodies and joints in the process-wide physics and object worlds and swaps the renderer's
// debug sink for the counting one. Because all of these outlive a test, TearDown has to put each
// of them back.
class VPuzzleObjectDebugDrawTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        auto sink = std::make_unique<CountingSink>();
        // The renderer takes ownership of the sink in the next step, so only this plain pointer is
        // left for reading the counters. It is valid until TearDown installs another sink.
        m_sink = sink.get();
        Renderer::Get().SetDebugDrawSink(std::move(sink));
    }
    void TearDown() override
    {
        // A default sink replaces the counting one, and m_sink must not be used from here on.
        Renderer::Get().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
        // Objects go first, while the physics world and the object world they live in still exist.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    // Creates a body and returns its index. A simulated one is moved to domain 1 and then has the
    // kinetic and dynamic records; one left as created has neither.
    int32_t Body(const char* name, bool simulated)
    {
        TMatrix4<float> m;
        // One metre is 8192 units, so this translation of 16384 puts the body 2 m along x. The
        // description prints it as (2.00,0.00,0.00).
        m(3, 0) = 8192.0f * 2.0f;
        const int32_t index = m_factory.CreateLegacyObject(name, &m, 8192.0f);
        if (simulated)
            m_factory.SetLegacyObjectDomain(index, 1);
        return index;
    }
    // The group is the parent's.
    void Join(int32_t parent, int32_t child)
    {
        const int32_t group = m_factory.CreateLegacyJointGroup(parent, false);
        _KvPhysJoint* joint = KvPhysWorld::Get().jointGroups.Get(group)->AddJoint(_KvPhysJoint::kHinge);
        joint->SetObjects(parent, child);
    }

    LegacyPhysics::LegacyVehicleFactory m_factory;
    CountingSink* m_sink = nullptr;
};

TEST_F(VPuzzleObjectDebugDrawTest, TheDescriptionNamesTheObjectAndItsRecords)
{
    const int32_t still = Body("crate", false);
    const int32_t moving = Body("", true);
    const std::string a = ke::studio::DescribeLegacyObject(still);
    // Searching backwards from position 0 can only match at the very start, so the description has
    // to begin with the id and the name.
    EXPECT_EQ(a.rfind("id" + std::to_string(still) + ": crate  type=", 0), 0u) << a;
    EXPECT_NE(a.find("dyn=N"), std::string::npos) << a;
    EXPECT_NE(a.find("(2.00,0.00,0.00)"), std::string::npos) << a;
    EXPECT_NE(a.find("  kin:none   dyn:none "), std::string::npos) << a;

    const std::string b = ke::studio::DescribeLegacyObject(moving);
    EXPECT_NE(b.find(": no-name  "), std::string::npos) << b;
    EXPECT_NE(b.find("dyn=Y"), std::string::npos) << b;
    EXPECT_NE(b.find("kin: act=1.00("), std::string::npos) << b;
    EXPECT_NE(b.find(" v=(0.00,0.00,0.00) av=(0.00,0.00,0.00) tstamp="), std::string::npos) << b;
    EXPECT_NE(b.find("  dyn: m="), std::string::npos) << b;
}

TEST_F(VPuzzleObjectDebugDrawTest, AnObjectDrawsItsAxesAndEachJointsChild)
{
    const float offset[3] = {};
    using ke::studio::VPuzzleObject;
    // An index without an object draws nothing and must not fail.
    VPuzzleObject::DebugRenderObject(12345, 0, offset, nullptr, -1, true, true);
    EXPECT_EQ(m_sink->lines, 0);

    const int32_t parent = Body("hull", true);
    // The 7 is only a number for display: it comes back in the logged line as Vehicle #7, next to
    // the object's real id.
    VPuzzleObject::DebugRenderObject(parent, 7, offset, nullptr, -1, true, true);
    EXPECT_EQ(m_sink->lines, 3);
    ASSERT_EQ(m_sink->labels.size(), 1u);
    EXPECT_EQ(CountLogged("Special object or Vehicle #7: id" + std::to_string(parent) + ": hull"), 1u);

    const int32_t child = Body("door", true);
    Join(parent, child);
    // Cleared so that the counts below cover the second draw alone.
    m_sink->lines = 0;
    m_sink->labels.clear();
    kvtest::KvOutCapture capture;
    VPuzzleObject::DebugRenderObject(parent, 7, offset, nullptr, -1, true, true);
    // Its axes, then the line to the child and the child's axes.
    EXPECT_EQ(m_sink->lines, 7);
    ASSERT_EQ(m_sink->labels.size(), 2u);
    // Label 0 is the parent's own. The child's adds a line for its joint, here the first of one,
    // counted from zero.
    EXPECT_NE(m_sink->labels[1].find("\nj#0/1(") , std::string::npos) << m_sink->labels[1];
    // The captured output names both ends of the joint, parent before child.
    EXPECT_NE(capture.Text().find(",p" + std::to_string(parent) + ":ch" + std::to_string(child) + ") in jg#"),
              std::string::npos)
        << capture.Text();
}

TEST_F(VPuzzleObjectDebugDrawTest, AnObjectWithoutJointsDrawsTheWheelsOfItsCar)
{
    using ke::studio::VPuzzleObject;
    const float offset[3] = {};
    const int32_t hull = Body("hull", true);
    ASSERT_EQ(m_factory.AddLegacyCarProps(hull, 1.0f), 0);
    KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(hull);
    ASSERT_NE(car, nullptr);
    const int32_t named = Body("front wheel", true);
    // The empty name is there for the substitute label checked below.
    const int32_t unnamed = Body("", true);
    // Each WHEEL joint in a group of the wheel's: the hull names no joint.
    for (const int32_t wheel : {named, unnamed})
    {
        const int32_t group = m_factory.CreateLegacyJointGroup(wheel, false);
        KvPhysWorld::Get().jointGroups.Get(group)->AddJoint(_KvPhysJoint::kWheel)->SetObjects(hull, wheel);
    }
    // The count limits the drawing, not the number of joints. Both wheel joints stay in place when
    // it drops to 1 further down, so the change in the result comes from the count alone.
    car->wheelCount = 2;
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, true, false);
    // The hull's axes, then per wheel its axes and the magenta line to it.
    EXPECT_EQ(m_sink->lines, 3 + 2 * 4);
    EXPECT_EQ(m_sink->magentaLines, 2);
    // The hull's own label comes first, then one for each wheel in joint order.
    ASSERT_EQ(m_sink->labels.size(), 3u);
    EXPECT_EQ(m_sink->labels[1], "front wheel");
    EXPECT_EQ(m_sink->labels[2], "no-wheel-name");

    // Only as many wheels as the car counts, and only when drawing.
    car->wheelCount = 1;
    m_sink->lines = m_sink->magentaLines = 0;
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, true, false);
    EXPECT_EQ(m_sink->magentaLines, 1);
    // The counters are deliberately not cleared before this call: with drawing off, the magenta
    // count has to stay at the 1 left by the call before.
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, false, false);
    EXPECT_EQ(m_sink->magentaLines, 1);

    // A joint of the hull's own: its child is drawn, no wheel.
    Join(hull, named);
    m_sink->lines = m_sink->magentaLines = 0;
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, true, false);
    // The hull's axes, the line to the child and the child's axes. The car still counts one wheel,
    // but a joint of the hull's own takes precedence, so there is no magenta line.
    EXPECT_EQ(m_sink->lines, 3 + 1 + 3);
    EXPECT_EQ(m_sink->magentaLines, 0);
}

TEST_F(VPuzzleObjectDebugDrawTest, ContactsOfTheLastTwoFramesShowTheCollideesSpheres)
{
    using ke::studio::VPuzzleObject;
    const float offset[3] = {};
    const int32_t hull = Body("hull", true);
    const int32_t rock = Body("rock", false);
    // Only a simulated body has this record, which is why the hull is one. The pointer has to be
    // cast to the concrete type to reach the contact slots.
    auto* kinetic =
        static_cast<KvPhysKineticProps*>(QvObjArray::GetValid(QvObjWorld::Get().objects, hull)->kineticProps);
    ASSERT_NE(kinetic, nullptr);
    // The frame number is set by hand so that the age of each contact is fixed. A slot holds a
    // frame and an object: 98 is two frames old and still shown, 97 is too old, and the third is
    // current but names no object.
    ke::FrameBudget::Get().appFrame = 100;
    kinetic->slots[0] = {98, rock};
    kinetic->slots[1] = {97, rock};    // three frames old
    kinetic->slots[2] = {100, 12345};  // no such object
    KvPhysWorld& world = KvPhysWorld::Get();
    world.debugShowCDYOffsM = 0.5f;
    kvtest::KvOutCapture capture;
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, false, false);
    EXPECT_TRUE(m_sink->capsules.empty()) << "shown only while the world shows collidees";

    world.debugShowCldeeCDRep = 1;
    VPuzzleObject::DebugRenderObject(hull, 0, offset, nullptr, -1, false, false);
    // The frame counter is shared by the whole process. It is put back before the first ASSERT,
    // which could leave the test early.
    ke::FrameBudget::Get().appFrame = 0;
    ASSERT_EQ(m_sink->capsules.size(), 1u);
    // The radius of 8192 is 1 m, printed below as 1.00.
    EXPECT_EQ(m_sink->capsules[0], (std::array<float, 3>{8192.0f, 1.0f, 1.0f}));
    // The rock lies at height 0, so 4096 is just the configured offset of 0.5 m in units.
    EXPECT_EQ(m_sink->heights[0], 4096.0f);
    // The capture covers both draws, so this single entry also shows that the first draw and the
    // two rejected slots printed nothing.
    EXPECT_EQ(capture.Text(), "{cldee (2.00,0.00,0.00),1.00} ");
}

TEST_F(VPuzzleObjectDebugDrawTest, PrimitivesKeepTheirColoursAndAnUndrawableKindWarnsOnce)
{
    using LegacyPhysics::LegacyPrimitiveRecord;
    // Kind decides how the data is read: the sphere's radius is in element 3, the capsule's in
    // element 7.
    std::vector<LegacyPrimitiveRecord> primitives(4);
    primitives[0].kind = LegacyPrimitiveRecord::kSphere;
    primitives[0].colour[0] = 0.25f;
    primitives[0].data[3] = 100.0f;
    primitives[1].kind = LegacyPrimitiveRecord::kFace;
    primitives[2].kind = LegacyPrimitiveRecord::kCapsule;
    primitives[2].colour[0] = 0.5f;
    primitives[2].data[7] = 50.0f;
    primitives[3].kind = 6;
    // The alpha of -1 lets the records keep their own colours. Red is 1 here, so using this colour
    // by mistake would show up against the expected 0.25 and 0.5.
    const float own[4] = {1.0f, 0.0f, 0.0f, -1.0f};
    const float zero[3] = {};
    EXPECT_EQ(ke::studio::DebugDrawAccumulatedPrimitives(primitives, own, nullptr, 2, zero, zero), 2);
    // With an alpha of 1 this colour replaces those of the records.
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    EXPECT_EQ(ke::studio::DebugDrawAccumulatedPrimitives(primitives, green, nullptr, 2, zero, zero), 2);
    // Spheres reach the sink as capsules too, so each of the two passes adds two.
    ASSERT_EQ(m_sink->capsules.size(), 4u);
    // radius, red, lifetime: spheres last 50 ms, capsules 1 ms.
    EXPECT_EQ(m_sink->capsules[0], (std::array<float, 3>{100.0f, 0.25f, 50.0f}));
    EXPECT_EQ(m_sink->capsules[1], (std::array<float, 3>{50.0f, 0.5f, 1.0f}));
    // Index 2 is the sphere of the second pass: its red is the 0 of green, no longer its own 0.25.
    EXPECT_EQ(m_sink->capsules[2][1], 0.0f);
    // Both passes met the same records, yet the warning is logged a single time.
    EXPECT_EQ(CountLogged("VPuzzleObject::DebugDrawAccumulatedPrimitives: Cannot render this primitive"), 1u);
}
} // namespace

namespace
{
TEST(PrintLayerLodCountsTest, SilentBelowOneMillisecondElseOncePerPeriod)
{
    // One capture spans all four calls, so output from any of them would show up in the
    // comparisons.
    kvtest::KvOutCapture capture;
    ke::studio::VPuzzleObject::PrintLayerLodCounts("bronze mask", -1);
    ke::studio::VPuzzleObject::PrintLayerLodCounts("bronze mask", 0);
    EXPECT_EQ(capture.Text(), "");
    // Without a voxel scene no level exists; a long period holds the second.
    ke::studio::VPuzzleObject::PrintLayerLodCounts("volume", 600000);
    ke::studio::VPuzzleObject::PrintLayerLodCounts("volume", 600000);
    // Two calls leave one line, with a question mark for each of five levels. The period of 600000
    // ms is ten minutes, far longer than the test runs.
    EXPECT_EQ(capture.Text(), "volume: ? ? ? ? ? \n");
}
} // namespace
