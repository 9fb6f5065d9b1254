// The server's legacy physics frame: the sub-step split, the step's clock and
// its report on the application clock, the terrain's collidee hint, and the
// motion copied into renderer entities through rigid joints.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/SimSettings.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"
#include "kv_t/OutputCapture.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using ke::studio::FirstScene;
using Renderer = KERendVolume::_KEVVRenderer;

// Runs FirstScene against the process-wide physics world, object world, renderer and clocks, then
// reads the results from their records and from captured output. A test constructs a scene, fills
// the worlds through the factory and the Body, Join and EntityOf helpers, calls a step or copy
// method and compares. Objects, joint groups and entities refer to one another by index, so bodies
// are made before the joints or entities that name them. That state outlives a single test, so
// TearDown resets it, and loops that build a scene per case also tear down the physics world
// between cases.
class FirstScenePhysicsTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // Entities go first because they name legacy objects by index. The objects are then
        // destroyed while both worlds still stand, and the object world itself goes last.
        Renderer::Get().RemoveAll();
        // The context holds a plain pointer to m_options, which dies with the fixture object, so
        // the pointer is cleared before that.
        ke::studio::GetContext().SetCommandLine(nullptr);
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
        kvProjCore.physClock = {};
        kvProjCore.projectFlags = 0;
        // Step reports go by this clock, and the clock test leaves it at 135 s.
        ke::FrameBudget::Get().appTime = 0.0;
        ke::test::LoggerFixture::TearDown();
    }
    void Options(const std::string& text)
    {
        // The command line must live in a member because the context gets its address, not a copy.
        // A second call replaces the value in place.
        m_options.emplace(text, "kelvora-server");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    static _QvObj2_& Object(int32_t index) { return *QvObjWorld::Get().objects.Get(index); }
    int32_t Body(const char* name, bool simulated)
    {
        // The object becomes simulated only by the move to domain 1 below; without it the object
        // exists but has no motion of its own.
        const int32_t index = factory.CreateLegacyObject(name, nullptr, 8192.0f);
        if (simulated)
            factory.SetLegacyObjectDomain(index, 1);
        return index;
    }
    // A joint of the type from parent to child in a group both link to.
    void Join(int32_t parent, int32_t child, uint8_t type)
    {
        const int32_t group = factory.CreateLegacyJointGroup(parent, false);
        _KvPhysJoint* joint = KvPhysWorld::Get().jointGroups.Get(group)->AddJoint(type);
        joint->SetObjects(parent, child);
        // The group was created with the parent alone, so the child's link to it has to be added
        // by hand.
        Object(child).AddSpecialProp(kQvSpecialJointGroup, group);
    }
    // A renderer entity that shows the legacy object.
    static int32_t EntityOf(int32_t object)
    {
        Renderer& renderer = Renderer::Get();
        const int32_t entity = renderer.CreateEntity(renderer.SourceMan().CreateSource(), -1);
        // The transform's id is the only link to the legacy object. It is not checked here, so
        // tests can also pass -1 for no object or an index that does not exist.
        renderer.GetLiveEntity(entity)->transform.id = object;
        return entity;
    }

    LegacyPhysics::LegacyVehicleFactory factory;
    std::optional<ke::CommandLine> m_options;
    kvtest::KvOutCapture out;
};

TEST_F(FirstScenePhysicsTest, TheFixedDeltaIsSplitIntoSubStepsOfAtMostTheLongestDomainStep)
{
    // The delta is divided by the smallest count that brings a step to 5000 or less, and the
    // remainder is dropped: 16666 needs 4 steps of 4166, 5001 needs 2 of 2500, and 3000 stays
    // whole. Zero and negative deltas leave the step alone.
    const struct
    {
        int64_t delta;
        int32_t step; // 0: unchanged
    } cases[] = {{16666, 4166}, {10000, 5000}, {3000, 3000}, {5001, 2500}, {0, 0}, {-5, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.delta);
        FirstScene scene(false, false);
        _KvPhysSimParams& params = KvPhysWorld::Get().scheduler.params;
        params.firstDomain = 1, params.frameDomain = params.lastDomain = 2;
        // 777 matches no expected step, so finding it afterwards proves that the value was not
        // written.
        params.domains[0].stepUs = 777;
        // The clock starts in mode 1. A split switches the low two bits to 2, the fixed-step mode,
        // while an unusable delta must leave them at 1.
        kvProjCore.physClock.flags = 1;
        // One entry is added so that a count of 0 shows the frame's preparation cleared the
        // statistics, which it does even when the delta is zero or negative.
        KvPhysWorld::Get().frameStats.Add(1, 2, 3, 4);
        scene.PrepareLegacyPhysicsFrame(1, 0, c.delta);
        EXPECT_EQ(KvPhysWorld::Get().frameStats.count, 0);
        EXPECT_EQ(params.domains[0].stepUs, c.step == 0 ? 777 : c.step);
        EXPECT_EQ(kvProjCore.physClock.flags & 3u, c.step == 0 ? 1u : 2u);
        KvPhysWorld::TearDown();
    }
}

TEST_F(FirstScenePhysicsTest, EachStepAdvancesTheClockAndReportsEveryFifteenSeconds)
{
    FirstScene scene(false, false);
    KvPhysWorld& world = KvPhysWorld::Get();
    // The step empties the brick cache first, so a step without collisions
    // reports no cache use.
    constexpr const char* kIdle = "; Terrain BT cache writes/misses/collis/hits/hit%: 0 / 0 / 0 / 0 / 0.0\n";
    // A report is due 15 s after the last one, not after the last step: 100 reports, 110 does not,
    // 115 does, 129 is only 14 s later, and 131 is 16 s later. The report at 131 comes although
    // the simulation is paused, and the remaining steps fall within 15 s of it.
    const struct
    {
        double appTime;
        int64_t stepUs;
        const char* line; // null: no report
        bool paused = false; // the script's Scene.simulationPaused: the clock stands
        float speed = 1.0f;  // the script's Scene.simulationSpeed
    } steps[] = {{100.0, 16666, kIdle},   {110.0, 16666, nullptr},      {115.0, 5000, kIdle},
                 {129.0, 16666, nullptr}, {131.0, 16666, kIdle, true}, {132.0, 16666, nullptr, true},
                 {133.0, 16666, nullptr}, {134.0, 10000, nullptr, false, 0.5f},
                 {135.0, 10000, nullptr, false, 2.0f}};
    // Accumulates over the whole table, because one scene and one clock serve all the steps; the
    // sum ends at 96664.
    int64_t expected = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.appTime);
        out.Clear();
        ke::FrameBudget::Get().appTime = s.appTime;
        // Three interactions are put in before the step so that the empty list afterwards shows
        // the step cleared them, paused or not.
        world.interactionFilter.interactions.resize(3);
        LegacyPhysics::SetSimulationPaused(s.paused);
        LegacyPhysics::SetSimulationSpeed(s.speed);
        scene.DoLegacyPhysicsStep(7, 0, s.stepUs);
        // The speed scales the step before it is added: 10000 at 0.5 adds 5000 and at 2.0 adds
        // 20000. A paused step adds nothing.
        expected += s.paused ? 0 : int64_t(double(s.stepUs) * double(s.speed));
        EXPECT_TRUE(world.interactionFilter.interactions.empty());
        EXPECT_EQ(kvTimerRegistry.Get(kvProjCore.physClock.simClockTimer)->m_elapsedUs, expected);
        // The renderer's target is the same clock in whole milliseconds, rounded down: 16666 gives
        // 16 after the first step.
        EXPECT_EQ(Renderer::Get().CurrentFrameTiming().physicsTargetMs, expected / 1000);
        if (s.line)
        {
            EXPECT_NE(out.Text().find("Phys step takes "), std::string::npos);
            EXPECT_NE(out.Text().find(s.line), std::string::npos) << out.Text();
        }
        else
        {
            EXPECT_EQ(out.Text().find("Phys step takes"), std::string::npos) << out.Text();
        }
    }
    // Without a step length the clock goes by its mode: fixed steps at the
    // time speed.
    kvProjCore.physClock.flags = 2, kvProjCore.physClock.fixedStepUs = 40000, kvProjCore.physClock.timeScale = 0.5f;
    scene.DoLegacyPhysicsStep(8, 0, 0);
    // The zero length falls back to 40000 * 0.5 = 20000, so the clock ends at 116664.
    EXPECT_EQ(kvTimerRegistry.Get(kvProjCore.physClock.simClockTimer)->m_elapsedUs, expected + 20000);
}

TEST_F(FirstScenePhysicsTest, OnlyAServerWithObjectsStepsInItsFixedUpdate)
{
    const struct
    {
        bool clientMode, object, steps;
    } cases[] = {{false, true, true}, {false, false, false}, {true, true, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.clientMode << c.object);
        // A rendering client reads the HU normal set from there.
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        {
            FirstScene scene(c.clientMode, false);
            if (c.object)
                Body("x", true);
            // Drops what the construction and Body printed, so that only the update's output is
            // searched.
            out.Clear();
            ke::FrameBudget::Get().appFrame += 1;
            scene.FixedUpdate();
            // The report serves as the sign that a step ran, since the first step on a new world
            // prints one.
            EXPECT_EQ(out.Text().find("Phys step takes ") != std::string::npos, c.steps) << out.Text();
        }
        ke::studio::GetContext().SetAppDataPath({});
        // An object left over from the first case would make the second one, a server without
        // objects, step as well.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
    }
}

TEST_F(FirstScenePhysicsTest, TheFirstCollideeSetUpMakesHintZeroAndLaterOnesReinitialise)
{
    // The expected level is minSdp + 6, but not below 0: -5 gives 1, -2 gives 4, and -10 would
    // give -4 and is held at 0.
    const struct
    {
        int minSdp;
        uint8_t level;
    } cases[] = {{-5, 1}, {-2, 4}, {-10, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.minSdp);
        Options("--enable-wheeltracks 1");
        FirstScene scene(false, false);
        scene.ClearCollection(0); // terminal voxels of SDP 7
        KvPhysWorld& world = KvPhysWorld::Get();
        const int32_t material = world.materials.Acquire(true);
        // The hint is expected to carry this name without its leading "props/", together with the
        // material's index as its value.
        world.materials.Get(material)->name.Assign("props/rock/default/normal");
        out.Clear();
        scene.InitLegacyPhysicsSurfaceCollidees(c.minSdp);
        ASSERT_EQ(world.collideeUpdater.sources.size(), 1u);
        // Copied, so the checks below describe the first set-up even after the second call has
        // run.
        const KvPhysCollideeGenHint hint = world.collideeUpdater.sources[0];
        EXPECT_EQ(hint.params[0], 0);
        EXPECT_EQ(hint.params[1], -1);
        EXPECT_EQ(hint.params[2], 0);
        EXPECT_STREQ(hint.name, "rock/default/normal");
        EXPECT_EQ(hint.value, material);
        EXPECT_EQ(hint.levels[0], c.level);
        EXPECT_EQ(hint.levels[1], c.level);
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_EQ(hint.cellExponents[axis], 1);
            EXPECT_EQ(hint.cellCounts[axis], 2);
        }
        EXPECT_EQ(hint.generatorLimit, 1000);
        EXPECT_NE(out.Text().find("gen-colliders hint is set to Yes\n"), std::string::npos);
        EXPECT_NE(out.Text().find("UpdateVolume created cldees=0 done in "), std::string::npos);
        EXPECT_EQ(kvProjCore.projectFlags & 2u, 2u);

        out.Clear();
        // A coarser request must not alter the existing hint. After -5 this asks for -2, which
        // would give level 4 on a fresh world, yet the level stays 1 and no second source is
        // added.
        scene.InitLegacyPhysicsSurfaceCollidees(c.minSdp + 3);
        EXPECT_NE(out.Text().find("re-initializing terrain collidees (may be expensive)!\n"), std::string::npos);
        ASSERT_EQ(world.collideeUpdater.sources.size(), 1u);
        EXPECT_EQ(world.collideeUpdater.sources[0].levels[0], c.level);
        // Leaves the next case a world without sources, so that its first call takes the initial
        // path again and not the re-initialising one.
        KvPhysWorld::TearDown();
    }
}

TEST_F(FirstScenePhysicsTest, RigidJointsCarryTheBodysMotionAndACycleEnds)
{
    FirstScene scene(false, false);
    const int32_t body = Body("body", true);
    const int32_t fixed = Body("fixed", false), hinged = Body("hinged", false);
    Join(body, fixed, _KvPhysJoint::kFixed);
    Join(body, hinged, _KvPhysJoint::kHinge);
    // Two unsimulated parts fixed to each other only.
    const int32_t a = Body("a", false), b = Body("b", false);
    // The two joints point in opposite directions, so a search from a can reach b and return to a
    // without meeting a simulated body. It has to stop there and report no motion.
    Join(a, b, _KvPhysJoint::kDummy);
    Join(b, a, _KvPhysJoint::kFixed);
    auto* kinetic = static_cast<KvPhysKineticProps*>(Object(body).kineticProps);
    // The body's own velocity has length 2 and its history entry has length 3, so the entity must
    // receive the history's vector. The time stamp of 40 arrives as 40000 in stateTimeUs.
    kinetic->v[0] = 2.0f, kinetic->av[1] = 0.5f, kinetic->tstamp = 40;
    kinetic->history[0].vectors[0][2] = 3.0f; // the longer linear velocity

    const struct
    {
        int32_t object;
        bool moves;
    } cases[] = {{body, true}, {fixed, true}, {hinged, false}, {a, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.object);
        const int32_t entity = EntityOf(c.object);
        scene.UpdateDynamicsInRendEntity(c.object, entity);
        const Renderer::_Entity& e = *Renderer::Get().GetLiveEntity(entity);
        // Bit 0 tells whether motion was copied. The hinged part keeps it clear, because a hinge
        // lets it move differently from the body.
        EXPECT_EQ(e.motionState.flags & 1u, c.moves ? 1u : 0u);
        if (c.moves)
        {
            EXPECT_FLOAT_EQ(e.motionState.velocity[2], 3.0f);
            EXPECT_FLOAT_EQ(e.motionState.angularVelocity[1], 0.5f);
            EXPECT_EQ(e.motionState.stateTimeUs, 40000);
            EXPECT_EQ(e.dynamicsDirtyMask, ~uint64_t{0});
        }
    }
    // A missing object: one integrity line, then the growing interval.
    out.Clear();
    scene.UpdateDynamicsInRendEntity(999, 0);
    scene.UpdateDynamicsInRendEntity(999, 0);
    EXPECT_EQ(out.TextWithoutTimeReports(), "Error: FirstScene::UpdateDynamicsInRendEntity: Data integrity fail - "
                                            "referring a legacy object #999 that doesn't exist!\n");
}

// A server's renderer places the legacy object behind an entity where a
// client's transform of that entity puts it, less the centre of the
// entity's box, and marks it as moved by a transform; also when a client's
// scene ran in the process before.
TEST_F(FirstScenePhysicsTest, AClientsEntityTransformMovesTheServersLegacyObject)
{
    // The optional lets the client's scene end before the server's begins, so the two never exist
    // together.
    std::optional<FirstScene> client(std::in_place, true, false);
    client.reset();
    FirstScene scene(false, false);
    const int32_t object = Body("moved", true);
    const int32_t entity = EntityOf(object);
    const AABB3i box{-100, -100, -100, 300, 100, 100}; // centre (100, 0, 0)
    Renderer::SetDBAABB(*Renderer::Get().GetLiveEntity(entity), box);
    // The translation stands in elements 12 to 14. With no rotation or scale the box centre is
    // subtracted as it is: 50000 - 100 = 49900, while y and z keep their values.
    const float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 50000, 6000, -700, 1};
    KvTransform transform;
    transform.SetMatrixWithId(object, pose);
    // Checked before the call as well, so that the flag found afterwards can only come from the
    // received transform.
    EXPECT_EQ(Object(object).flags & kQvObjMovedByTransform, 0u);
    EXPECT_EQ(Renderer::Get().ReceiveEntityTransform(uint32_t(entity), transform, false), 0);
    EXPECT_EQ(Object(object).position[0], 49900);
    EXPECT_EQ(Object(object).position[1], 6000);
    EXPECT_EQ(Object(object).position[2], -700);
    EXPECT_NE(Object(object).flags & kQvObjMovedByTransform, 0u);
}

TEST_F(FirstScenePhysicsTest, ResendMarksGoToLinkedEntitiesAndAreCounted)
{
    FirstScene scene(false, false);
    const int32_t linked = EntityOf(Body("x", true));
    // An entity with id -1 refers to no object on purpose and must not cause a warning, unlike the
    // stale one below.
    EntityOf(-1);
    const int32_t stale = EntityOf(4242);
    Renderer::Get().GetLiveEntity(linked)->transformDirtyMask = 0;
    out.Clear();
    scene.UpdateDynamicsInRendEntities();
    scene.UpdateDynamicsInRendEntities();
    EXPECT_NE(out.Text().find("found renderer's entity #" + std::to_string(stale) +
                              " referring an invalid legacy-scene object #4242\n"),
              std::string::npos);
    // Searches again from just past the first warning: two updates over the same stale entity may
    // print it only once.
    EXPECT_EQ(out.Text().find("Warning", out.Text().find("Warning") + 1), std::string::npos);
    scene.MarkRendEntitiesForClientResend(true, false);
    EXPECT_EQ(Renderer::Get().GetLiveEntity(linked)->transformDirtyMask, ~uint64_t{0});
    // The fallback of -1 cannot pass for a real count, so the 0 for Dynamics shows that the value
    // was logged and that the false argument left dynamics unmarked.
    EXPECT_EQ(KELog::Get().GetValue("FirstScene/ICPSEP/Transf", -1.0f), 2.0f);
    EXPECT_EQ(KELog::Get().GetValue("FirstScene/ICPSEP/BadOidx", -1.0f), 1.0f);
    EXPECT_EQ(KELog::Get().GetValue("FirstScene/ICPSEP/Dynamics", -1.0f), 0.0f);
}
} // namespace
