// The voxel object's entities and their legacy objects: transforms turned
// about the entity's centre, moved on by the object's motion, the repair of
// an entity whose object is gone with its rate-limited line, the collision
// views of the entities' objects, the extrapolation of received motion and
// the per-frame node preparation line.

#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/LoggerFixture.h"
#include "Support/TextSearch.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVStreaming.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/PhysSleepState.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace
{
using KERendVolume::_KEVVRenderer;
using ke::studio::VPuzzleObject;

constexpr float kDc = 8192.0f;

using ke::test::Occurrences;

struct LabelSink : KERendVolume::KEVVDebugDrawSink
{
    void DrawText(const float*, const char*, const float*, int32_t, int32_t, const float*) override { ++labels; }
    void DrawLine(const float*, const float*, const float*, const float*, float, int32_t) override { ++lines; }
    int labels = 0;
    int lines = 0;
};

class VPuzzleObjectEntitiesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::FrameBudget::Get().appTime = 10.0;
        m_object.emplace(nullptr, nullptr);
        auto sink = std::make_unique<LabelSink>();
        m_sink = sink.get();
        Renderer().SetDebugDrawSink(std::move(sink));
    }
    void TearDown() override
    {
        Renderer().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
        m_object.reset();
        Renderer().RemoveAll();
        Renderer().Clock() = KERendVolume::KEVVClock{};
        Renderer().printFrameNodePrepStats = 0;
        kvProjCore.physClock.timeScale = 1.0f;
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
        ke::FrameBudget::Get().appTime = 0.0;
        ke::test::LoggerFixture::TearDown();
    }
    static _KEVVRenderer& Renderer() { return _KEVVRenderer::Get(); }
    // An entity of the box (0..2 m)^3 standing for the legacy object.
    static _KEVVRenderer::_Entity& Entity(int32_t legacyObject)
    {
        const int32_t id = Renderer().CreateEntity(Renderer().SourceMan().CreateSource(), 20);
        EXPECT_GE(id, 0);
        _KEVVRenderer::_Entity& entity = *Renderer().GetLiveEntity(id);
        const AABB3i box{0, 0, 0, int32_t(2 * kDc), int32_t(2 * kDc), int32_t(2 * kDc)};
        std::memcpy(entity.entityDesc + 8, &box, sizeof(box));
        const TMatrix4<float> identity;
        _KEVVRenderer::SetTransformMatrix(entity, legacyObject, &identity(0, 0), false);
        entity.transformDirtyMask = 0;
        return entity;
    }
    // An object at (x, 0, 0) m, turned a quarter about y.
    int32_t Object(float xMetres, bool kinetic)
    {
        TMatrix4<float> m;
        m(0, 0) = 0.0f;
        m(0, 2) = -1.0f;
        m(2, 0) = 1.0f;
        m(2, 2) = 0.0f;
        m(3, 0) = xMetres * kDc;
        const int32_t index = m_setup.CreateLegacyObject("crate", &m, kDc);
        if (kinetic)
            m_setup.SetLegacyObjectDomain(index, 1);
        return index;
    }
    static KvPhysKineticProps& Kinetic(int32_t object)
    {
        return *static_cast<KvPhysKineticProps*>(QvObjWorld::Get().objects.Get(object)->kineticProps);
    }
    static void SetWorldTimeMs(int64_t ms)
    {
        static _KvTimer* timer = [] {
            auto* made = new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer;
            made->Measure();
            return made;
        }();
        if (KvPhysWorld::Get().simulationTimer < 0)
            KvPhysWorld::Get().simulationTimer = kvTimerRegistry.Add(timer);
        timer->m_elapsedUs = ms * 1000;
    }
    // Where the entity puts a point of its own space (DC).
    static std::array<float, 3> Place(const _KEVVRenderer::_Entity& entity, const float p[3])
    {
        const float* m = entity.transform.matrix;
        std::array<float, 3> out{};
        for (int c = 0; c < 3; ++c)
            out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
        return out;
    }

    LegacyPhysics::LegacyObjectSetup m_setup;
    std::optional<VPuzzleObject> m_object;
    LabelSink* m_sink = nullptr;
};

// The entity's centre lands on the object and its corner turns about it; a
// gone object is reported and dropped, the integrity line at most every
// 0.2 x k s.
TEST_F(VPuzzleObjectEntitiesTest, TheServerPlacesEntitiesByTheirObjectsAndDropsGoneOnes)
{
    _KEVVRenderer::_Entity& placed = Entity(Object(5.0f, false));
    m_object->UpdateVoxelEntityOnServer(placed.entityId);
    const float centre[3] = {kDc, kDc, kDc};
    const float corner[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_EQ(Place(placed, centre), (std::array<float, 3>{5 * kDc, 0.0f, 0.0f}));
    EXPECT_EQ(Place(placed, corner), (std::array<float, 3>{4 * kDc, -kDc, kDc}));
    EXPECT_EQ(placed.transformDirtyMask, ~uint64_t{0});
    placed.transformDirtyMask = 0;
    m_object->UpdateVoxelEntityOnServer(placed.entityId);
    EXPECT_EQ(placed.transformDirtyMask, 0u) << "an unchanged transform is not sent again";

    kvtest::KvOutCapture capture;
    struct Case
    {
        double appTime;
        size_t integrityLines;
    };
    const Case cases[] = {{10.0, 1}, {10.1, 1}, {10.25, 2}, {10.6, 2}, {10.7, 3}};
    size_t resets = 0;
    for (const Case& c : cases)
    {
        ke::FrameBudget::Get().appTime = c.appTime;
        _KEVVRenderer::_Entity& orphan = Entity(77);
        m_object->UpdateVoxelEntityOnServer(orphan.entityId);
        ++resets;
        EXPECT_EQ(orphan.transform.id, -1);
        EXPECT_EQ(orphan.transform.kind, kvTransformIdentity);
        EXPECT_EQ(Occurrences(capture.Text(), "Data integrity fail - rend entity #"), c.integrityLines) << c.appTime;
        EXPECT_EQ(Occurrences(capture.Text(), "refers an invalid legacy object #77 - resetting oidx to -1\n"), resets);
        // Dropped once: the next update leaves it alone.
        m_object->UpdateVoxelEntityOnServer(orphan.entityId);
    }
    EXPECT_EQ(CountLogged("VPuzzleObject::UpdateVoxelEntityOnServer: Entity #"), resets);
}

// The object's motion factor and its age decide how far the entity moves
// on: velocity x age x factor, nothing past 1 s nor backwards, factor 0
// for an object that is not simulated or is gone.
TEST_F(VPuzzleObjectEntitiesTest, EntitiesMoveOnByTheirObjectsMotion)
{
    struct Case
    {
        bool kinetic;
        uint8_t simulated;
        float act;
        int64_t ageMs;
        float expectedCf;
        std::optional<float> expectedXMetres; // none: the transform is left as it was
    };
    const Case cases[] = {
        {true, 1, 1.0f, 500, 1.0f, 5.0f + 0.5f * 2.0f},
        {true, 1, 0.25f, 1000, 0.25f, 5.0f + 1.0f * 2.0f * 0.25f},
        {true, 0, 1.0f, 500, 0.0f, 5.0f},
        {true, 1, 1.0f, 1001, 1.0f, std::nullopt},
        // Stamped after the world's time: the object's own place.
        {true, 1, 1.0f, -30000, 1.0f, 5.0f},
        {false, 0, 0.0f, 0, 0.5f, std::nullopt},
    };
    SetWorldTimeMs(20000);
    for (const Case& c : cases)
    {
        const int32_t object = Object(5.0f, c.kinetic);
        _KEVVRenderer::_Entity& entity = Entity(object);
        _KEVVRenderer::SetPredictionCf(entity, 0.5f);
        if (c.kinetic)
        {
            KvPhysKineticProps& kinetic = Kinetic(object);
            kinetic.simulated = c.simulated;
            kinetic.act = c.act;
            kinetic.v[0] = 2.0f;
            kinetic.tstamp = int32_t(20000 - c.ageMs);
        }
        m_object->UpdateEntityTransformsFromLegacyObjects();
        const float centre[3] = {kDc, kDc, kDc};
        EXPECT_EQ(entity.predictionCf, c.expectedCf) << c.ageMs;
        const float x = Place(entity, centre)[0] / kDc;
        if (c.expectedXMetres)
        {
            EXPECT_FLOAT_EQ(x, *c.expectedXMetres) << c.ageMs;
        }
        else
        {
            EXPECT_EQ(entity.transform.matrix[12], 0.0f) << "left unchanged, " << c.ageMs;
        }
    }
    _KEVVRenderer::_Entity& orphan = Entity(99);
    _KEVVRenderer::SetPredictionCf(orphan, 0.75f);
    m_object->UpdateEntityTransformsFromLegacyObjects();
    EXPECT_EQ(orphan.predictionCf, 0.0f);
    EXPECT_EQ(orphan.transform.id, 99) << "only the server drops an entity's object";
}

// The objects' descriptions are printed at the first call and then every
// 30 min of the renderer's clock; the collision display shows them at
// every call.
TEST_F(VPuzzleObjectEntitiesTest, ObjectViewsComeWithTheDisplayAndEveryThirtyMinutes)
{
    _QvObj2_& object = *QvObjWorld::Get().objects.Get(Object(1.0f, false));
    Entity(object.index);
    Entity(-1);
    // The object's description labels its axes while the display shows it.
    m_object->GetCollisionDisplay().showDescription = 1;
    struct Step
    {
        int64_t clockMs;
        bool display;
        size_t printed;
        int labels;
    };
    const Step steps[] = {{1000, false, 1, 1},
                          {1000 + 1799999, false, 1, 1},
                          {1000 + 1800000, false, 2, 2},
                          {1000 + 1800001, true, 2, 3},
                          {1000 + 1800002, true, 2, 4},
                          {1000 + 3600000, true, 3, 5}};
    for (const Step& s : steps)
    {
        Renderer().Clock().SetManualUs(s.clockMs * 1000);
        // A moved object: the logger drops repeated lines.
        object.position[0] += int32_t(kDc);
        m_object->GetCollisionDisplay().showPrimitives = s.display ? 1 : 0;
        m_object->UpdateEntitiesOnServer();
        EXPECT_EQ(CountLogged("Special object or Vehicle #0: id"), s.printed) << s.clockMs;
        EXPECT_EQ(m_sink->labels, s.labels) << s.clockMs;
    }
}

// Received motion moves every entity that is not static to the renderer's
// clock at the project's time speed (a quarter second: below the time at
// which the renderer starts to damp it).
TEST_F(VPuzzleObjectEntitiesTest, ExtrapolationSkipsStaticEntities)
{
    struct Case
    {
        bool isStatic;
        float timeScale;
        float expectedDx;
    };
    const Case cases[] = {{false, 1.0f, 0.25f * kDc}, {false, 2.0f, 0.5f * kDc}, {true, 1.0f, 0.0f}};
    for (const Case& c : cases)
    {
        _KEVVRenderer::_Entity& entity = Entity(-1);
        _KEVVRenderer::SetStatic(entity, c.isStatic);
        _KEVVRenderer::SetPredictionCf(entity, 1.0f);
        entity.motionState = {};
        entity.motionState.flags = 1;
        entity.motionState.velocity[0] = 1.0f;
        entity.motionState.stateTimeUs = 1000000;
        kvProjCore.physClock.timeScale = c.timeScale;
        Renderer().Clock().SetManualUs(1250000);
        m_object->ExtrapolateEntities();
        EXPECT_FLOAT_EQ(entity.transform.matrix[12], c.expectedDx) << c.timeScale << c.isStatic;
        Renderer().RemoveAll();
    }
}

// A server sends a moved entity's transform to a client that knows the
// entity ahead of its queue (punch-through) at most every 100 ms, and
// always also in the queue's order.
TEST_F(VPuzzleObjectEntitiesTest, AServerSendsMovesAheadOfTheQueueEvery100Ms)
{
    using KERendVolume::kActionTransform;
    using KERendVolume::kActionTransformPT;
    m_object->SetServer(true);
    Renderer().Params().pbrMode = 0;
    Renderer().Params().raGroupingMode = 0;
    KERendVolume::_Streaming& streaming = Renderer().Streaming();
    const int32_t slot = 0;
    const int64_t gid = 100;
    Renderer().SetCameras(&slot, &gid, 1, nullptr);
    streaming.GetClientRec(slot).clientState = 1;
    _KEVVRenderer::_Entity& entity = Entity(-1);
    // The transform actions of a frame at t seconds, after a move to x.
    const auto frame = [&](double t, float x) {
        streaming.RemoveFirstActions(slot, 1 << 20);
        TMatrix4<float> m;
        m(3, 0) = x;
        _KEVVRenderer::SetTransformMatrix(entity, -1, &m(0, 0), true);
        ke::FrameBudget::Get().appTime = t;
        m_object->EarlyUpdate(true);
        EXPECT_TRUE(m_object->Update(0, true));
        std::vector<int32_t> actions;
        for (int32_t i = 0; i < streaming.GetClientListCount(slot); ++i)
        {
            const KERendVolume::ClientAction* action = streaming.GetClientListItem(slot, i);
            if (action->type == kActionTransform || action->type == kActionTransformPT)
                actions.push_back(action->type);
        }
        return actions;
    };
    // The pass queues the entity's info first; its transform then goes both ways.
    EXPECT_EQ(frame(20.0, 1.0f), (std::vector<int32_t>{kActionTransformPT, kActionTransform}));
    EXPECT_EQ(entity.propsDirtyMask & 1, 0u);
    EXPECT_EQ(frame(20.2, 2.0f), (std::vector<int32_t>{kActionTransformPT, kActionTransform}));
    EXPECT_EQ(frame(20.25, 3.0f), std::vector<int32_t>{kActionTransform});
    EXPECT_EQ(frame(20.35, 4.0f), (std::vector<int32_t>{kActionTransformPT, kActionTransform}));
    Renderer().Params().pbrMode = -1;
    Renderer().Params().raGroupingMode = -1;
}

// Motion received during a frame is dated by that frame's reading of the
// renderer's clock, so it moves on only by the time since it arrived.
TEST_F(VPuzzleObjectEntitiesTest, ReceivedMotionIsDatedByTheFramesClock)
{
    _KEVVRenderer::_Entity& entity = Entity(-1);
    _KEVVRenderer::SetPredictionCf(entity, 1.0f);
    const int32_t serverEntity = 7;
    Renderer().Streaming().entityMap.Set(serverEntity, entity.entityId);
    Renderer().Clock().SetManualUs(2000000);
    m_object->EarlyUpdate(true);
    std::array<uint8_t, 48> motion{};
    motion[0] = 1;
    const uint64_t senderStampUs = 500000;
    const float vx = 1.0f;
    std::memcpy(motion.data() + 8, &senderStampUs, 8);
    std::memcpy(motion.data() + 24, &vx, 4);
    ASSERT_EQ(Renderer().ReceiveEntityDynamics(serverEntity, motion.data(), false), 0);
    EXPECT_EQ(entity.motionState.stateTimeUs, 2000000);
    Renderer().Clock().SetManualUs(2250000);
    m_object->ExtrapolateEntities();
    EXPECT_FLOAT_EQ(entity.transform.matrix[12], 0.25f * kDc);
}

// The frames count on (the settings view's copy of the index is not taken
// for a change), each printed while the display is on.
TEST_F(VPuzzleObjectEntitiesTest, PerFrameStatsLineWhileSwitchedOn)
{
    kvtest::KvOutCapture capture;
    ke::FrameBudget::Get().appTime = 1233.0;
    m_object->EarlyUpdate(true);
    EXPECT_EQ(Occurrences(capture.Text(), "vvRA="), 0u);
    Renderer().printFrameNodePrepStats = 1;
    const double times[] = {1234.0, 1236.0, 1236.004};
    for (const double t : times)
    {
        ke::FrameBudget::Get().appTime = t;
        m_object->EarlyUpdate(true);
    }
    for (const char* line : {"F 1 @ 1,234,000ms (dur=0 ~ 1,000fps); RA=50 vvRA=1000 dT=50:8ms\n",
                             "F 2 @ 1,236,000ms (dur=2,000 ~ 0fps); RA=50 vvRA=1000 dT=50:8ms\n",
                             "F 3 @ 1,236,004ms (dur=4 ~ 250fps); RA=50 vvRA=1000 dT=50:8ms\n"})
        EXPECT_EQ(Occurrences(capture.Text(), line), 1u) << line << capture.Text();
    EXPECT_EQ(CountLogged("RA=50 vvRA=1000 dT=50:8ms"), 3u);
    // The settings view shows the index each frame; a value put there is
    // where the frames count on from.
    EXPECT_EQ(KELog::Get().GetValue("Frame Idx", -1.0f), 3.0f);
    KELog::Get().SetValue("Frame Idx", 500.0f);
    m_object->EarlyUpdate(true);
    m_object->EarlyUpdate(true);
    EXPECT_EQ(Occurrences(capture.Text(), "F 500 @ "), 1u) << capture.Text();
}
} // namespace

namespace
{
// Each frame's record in the renderer's 16-frame ring: started at the early
// update, ended at the frame's end, after which the next record is used.
TEST_F(VPuzzleObjectEntitiesTest, TheTimingRingMarksEachFramesStartAndEnd)
{
    EXPECT_EQ(Renderer().LatestFrameDurationUs(), 0) << "no frame has ended";
    // Twenty frames go round the ring; frame i takes 1 + i ms.
    for (int i = 0; i < 20; ++i)
    {
        const double t = 3.0 + 0.05 * i;
        ke::FrameBudget::Get().appTime = t;
        m_object->EarlyUpdate(true);
        const _KEVVRenderer::FrameTiming& started = Renderer().CurrentFrameTiming();
        EXPECT_EQ(started.flags, 1u);
        EXPECT_EQ(started.startUs, int64_t(t * 1e6)) << t;
        // A frame under way is not the latest: the one before it is.
        EXPECT_NEAR(double(Renderer().LatestFrameDurationUs()), 1000.0 * i, 1.0) << i;
        ke::FrameBudget::Get().appTime = t + 0.001 * (i + 1);
        m_object->EndFrame();
        EXPECT_NE(&Renderer().CurrentFrameTiming(), &started) << "the index moves on";
        EXPECT_EQ(started.flags, 2u);
        EXPECT_EQ(started.endUs, int64_t((t + 0.001 * (i + 1)) * 1e6)) << t;
        EXPECT_NEAR(double(Renderer().LatestFrameDurationUs()), 1000.0 * (i + 1), 1.0) << i;
    }
}

// A server without a view of its own whose clients all stall skips the
// scan and tells its client contexts to throttle; one flowing client is
// enough to scan again. A server whose render modes are not known yet does
// not scan either. Each update bounds the frame's work and reports the
// limits, with the flow, at the first update.
TEST_F(VPuzzleObjectEntitiesTest, AServerWhoseClientsAllStallOnlyKeepsThemUp)
{
    m_object->SetServer(true);
    Entity(-1);
    KERendVolume::_Streaming& streaming = Renderer().Streaming();
    struct Case
    {
        int32_t states[2]; // -1: no client in the slot
        int32_t pbrMode;
        float throttling;
        bool scanned;
    };
    const Case cases[] = {
        {{3, 3}, 0, 1.0f, false},
        {{3, 1}, 0, 0.0f, true},
        {{-1, 3}, 0, 1.0f, false},
        {{-1, -1}, 0, 0.0f, true},
        {{-1, -1}, -1, 0.0f, false},
    };
    Renderer().Params().raGroupingMode = 0;
    for (const Case& c : cases)
    {
        for (int32_t slot = 0; slot < 2; ++slot)
        {
            streaming.GetClientRec(slot).gid = c.states[slot] < 0 ? KERendVolume::ClientRecord::kFree : 100u + slot;
            streaming.GetClientRec(slot).clientState = std::max(0, c.states[slot]);
        }
        Renderer().Params().pbrMode = c.pbrMode;
        m_object->EarlyUpdate(true);
        EXPECT_TRUE(m_object->Update(0, true));
        EXPECT_EQ(KELog::Get().GetValue("streamingOperatingOk", -1.0f), c.throttling) << c.states[0] << c.states[1];
        EXPECT_EQ(m_object->IsPrerenderDone(), c.scanned) << c.states[0] << c.states[1];
    }
    EXPECT_EQ(CountLogged("Node limiter: RA Prepare Time Window=50ms (dyn=8ms)  RA compiled<=50  VV nodes<=1000 "
                          "(flow=ALL SATURATED)"),
              1u);
    EXPECT_EQ(CountLogged("PBR and RA grouping rend flags status are/changed to 'Not known'"), 1u);

    // The collision self-tests run on the server whether it scans or not:
    // 400 rays a frame.
    KELog::Get().SetValue("Dev/Collisions/TestVVCDSystem", 1.0f);
    for (const int32_t state : {3, 1})
    {
        streaming.GetClientRec(0).gid = 100u;
        streaming.GetClientRec(0).clientState = state;
        Renderer().Params().pbrMode = 0;
        m_sink->lines = 0;
        m_object->EarlyUpdate(true);
        EXPECT_TRUE(m_object->Update(0, true));
        EXPECT_EQ(m_object->IsPrerenderDone(), state != 3);
        EXPECT_GE(m_sink->lines, 400) << state;
    }
    KELog::Get().SetValue("Dev/Collisions/TestVVCDSystem", 0.0f);
    Renderer().Params().pbrMode = -1;
    Renderer().Params().raGroupingMode = -1;
    for (int32_t slot = 0; slot < 2; ++slot)
    {
        streaming.GetClientRec(slot).gid = KERendVolume::ClientRecord::kFree;
        streaming.GetClientRec(slot).clientState = 0;
    }
}
} // namespace
