// The users of a server's voxel world: vehicles bound to clients in list
// order and freed when they leave, keys that drive a vehicle for one frame,
// refused aim rays, the editing tools' keys and options, and the playback
// keys of voxel streams.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/Camera.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/KELog.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Database/VLod.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/OutputCapture.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
using ke::kvstreaming::LegacyUserRecord;
using ke::studio::FirstScene;
using Renderer = KERendVolume::_KEVVRenderer;

constexpr int32_t kKeyU = 24, kKeyI = 12, kKeyO = 18, kKeyP = 19, kKeyC = 6;

void Hold(LegacyUserRecord& user, int32_t key) { user.keys[key / 64] |= uint64_t{1} << (key % 64); }

class FirstSceneLegacyControlTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::kvstreaming::Engine().SetServerStream(&m_server);
    }
    void TearDown() override
    {
        Connect({});
        ke::kvstreaming::Engine().SetServerStream(nullptr);
        ke::kvstreaming::Engine().GetServerUser() = {};
        Renderer::Get().RemoveAll();
        ke::studio::GetContext().SetCommandLine(nullptr);
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
        ke::test::LoggerFixture::TearDown();
    }
    void Connect(std::vector<uint64_t> clients)
    {
        m_server.clients = std::move(clients);
        ke::kvstreaming::Engine().UpdateClientsRecordsOnServer();
    }
    // The client record of a connected GID.
    static int32_t IndexOf(uint64_t gid) { return ke::kvstreaming::Engine().GetClientLists().FindCurrent(gid); }
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora-server");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    // A compact demo vehicle in slot 0, on no path.
    int32_t Vehicle(FirstScene& scene)
    {
        const int32_t hull = m_factory.BuildCompactVehicle("car");
        scene.Vehicles().slots[0] = {hull, -1, 0, _VehicleMan::kUnboundTime, 0, -1, -1, -1.0f};
        return hull;
    }
    // The control phase of one frame.
    static void Frame(FirstScene& scene)
    {
        scene.DoLegacyVehicleControlOnServer();
        scene.LatchUserInputs();
    }

    ke::kvstreaming::test::FakeVoxelServer m_server;
    LegacyPhysics::LegacyVehicleFactory m_factory;
    std::optional<ke::CommandLine> m_options;
    kvtest::KvOutCapture out;
};

TEST_F(FirstSceneLegacyControlTest, ClientsBindTheVehicleInListOrderAndItPassesOnWhenTheDriverLeaves)
{
    FirstScene scene(false, false);
    const int32_t hull = Vehicle(scene);
    Connect({1001, 1002});
    const int32_t first = IndexOf(1001), second = IndexOf(1002);
    Frame(scene);
    EXPECT_NE(out.Text().find("Selecting " + std::to_string(hull) + ":'car'\n"), std::string::npos) << out.Text();
    EXPECT_EQ(scene.Vehicles().slots[0].owner, 1001);
    EXPECT_EQ(FirstScene::UserRecord(first).vehicleSlot, 0);
    EXPECT_EQ(FirstScene::UserRecord(second).vehicleSlot, -1);

    // U drives the vehicle for the frame it is held only.
    const KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(hull);
    Hold(FirstScene::UserRecord(first), kKeyU);
    Frame(scene);
    EXPECT_FLOAT_EQ(car->throttle, 1.0f);
    FirstScene::UserRecord(first).keys[0] = 0;
    Frame(scene);
    EXPECT_FLOAT_EQ(car->throttle, 0.0f);

    // O with no free vehicle.
    out.Clear();
    Hold(FirstScene::UserRecord(second), kKeyO);
    Frame(scene);
    EXPECT_NE(out.Text().find("No free vehicle found - skipping\n"), std::string::npos);
    EXPECT_TRUE(Logged("No free vehicle found - skipping"));
    EXPECT_EQ(FirstScene::UserRecord(second).vehicleSlot, -1);

    out.Clear();
    Connect({1002});
    Frame(scene);
    EXPECT_NE(out.Text().find("Detaching vehicle #0 from a (probably) diconnected client with GID=1,001 "
                              "(hex=00000000000003e9)\n"),
              std::string::npos)
        << out.Text();
    EXPECT_EQ(scene.Vehicles().slots[0].owner, 1002);
    EXPECT_EQ(FirstScene::UserRecord(IndexOf(1002)).vehicleSlot, 0);
}

TEST_F(FirstSceneLegacyControlTest, TheServersOwnUserDrivesOnlyWhileTheLocalInputIsInjected)
{
    FirstScene scene(false, false);
    Vehicle(scene);
    Connect({1001});
    RegisterCoreTypes(); // the type of the setting's bool
    ke::GetUserConfig().Set<bool>("Server Input Inject", true);
    Frame(scene);
    EXPECT_EQ(scene.Vehicles().slots[0].owner, -2);
    EXPECT_NE(out.Text().find("Server-user: Selected object 'car' (entity #-1)\n"), std::string::npos);
    EXPECT_EQ(FirstScene::UserRecord(IndexOf(1001)).vehicleSlot, -1);
    ke::GetUserConfig().Remove("Server Input Inject");
    // Without it the server's user takes no vehicle, but keeps the one it
    // has: the client waits until the server's user lets go of it.
    Frame(scene);
    EXPECT_EQ(scene.Vehicles().slots[0].owner, -2);
    scene.UnbindLegacyVehicleFromUserOnServer(-1);
    Frame(scene);
    EXPECT_EQ(scene.Vehicles().slots[0].owner, 1001);
}

TEST_F(FirstSceneLegacyControlTest, HostileKeysLeaveTheVehiclesConsistent)
{
    FirstScene scene(false, false);
    const int32_t hull = Vehicle(scene);
    Connect({7, 8});
    const struct
    {
        const char* what;
        int frames;
        bool allKeys, rotateEveryFrame;
    } cases[] = {
        {"all 256 keys held", 4, true, false},
        {"O pressed every frame", 6, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (int f = 0; f < c.frames; ++f)
        {
            for (const uint64_t gid : {uint64_t{7}, uint64_t{8}})
            {
                LegacyUserRecord& user = FirstScene::UserRecord(IndexOf(gid));
                if (c.allKeys)
                    std::fill(std::begin(user.keys), std::end(user.keys), ~uint64_t{0});
                if (c.rotateEveryFrame)
                {
                    std::fill(std::begin(user.keys), std::end(user.keys), 0);
                    std::fill(std::begin(user.previousKeys), std::end(user.previousKeys), 0);
                    Hold(user, kKeyO);
                }
            }
            Frame(scene);
            // One vehicle, one owner, and only that owner's record names it.
            const int64_t owner = scene.Vehicles().slots[0].owner;
            ASSERT_TRUE(owner == 7 || owner == 8) << owner;
            EXPECT_EQ(FirstScene::UserRecord(IndexOf(uint64_t(owner))).vehicleSlot, 0);
            EXPECT_EQ(FirstScene::UserRecord(IndexOf(owner == 7 ? 8 : 7)).vehicleSlot, -1);
        }
    }
    // The driver leaves holding U: the next frame frees the vehicle, the
    // other client takes it, and without input it follows its path (idle).
    const int64_t driver = scene.Vehicles().slots[0].owner;
    const int64_t other = driver == 7 ? 8 : 7;
    for (const uint64_t gid : {uint64_t{7}, uint64_t{8}})
    {
        LegacyUserRecord& user = FirstScene::UserRecord(IndexOf(gid));
        std::fill(std::begin(user.keys), std::end(user.keys), 0);
        user.Latch();
    }
    Hold(FirstScene::UserRecord(IndexOf(uint64_t(driver))), kKeyU);
    Frame(scene);
    EXPECT_FLOAT_EQ(LegacyPhysics::GetLegacyCarProps(hull)->throttle, 1.0f);
    Connect({uint64_t(other)});
    Frame(scene);
    EXPECT_EQ(scene.Vehicles().slots[0].owner, other);
    EXPECT_FLOAT_EQ(LegacyPhysics::GetLegacyCarProps(hull)->throttle, 0.0f);
}

TEST_F(FirstSceneLegacyControlTest, TwoPicksOnTwoObjectsTieThemWithASpring)
{
    FirstScene scene(false, false);
    KvPhysWorld& physics = KvPhysWorld::Get();
    // The picking ray's class 0 touches class 1.
    for (int32_t row : {0, 1})
        physics.classes.Get(physics.classes.Acquire(true))->interactionRow = row;
    physics.interactionShift = 1;
    physics.interactionMatrix = {0, 1, 0, 0};
    const auto ball = [&](const char* name, float x, float mass) {
        TMatrix4<float> m;
        m(3, 0) = x * 8192.0f;
        const int32_t index = m_factory.CreateLegacyObject(name, &m, 8192.0f);
        const Sphere<float> sphere{0.0f, 0.0f, 0.0f, 8192.0f};
        QvvHierarchyElm* hierarchy = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &sphere);
        _QvObj2_& object = *QvObjWorld::Get().objects.Get(index);
        m_factory.SetLegacyObjectCDVolume(object, hierarchy);
        QvvHierarchyElm::FreeTree(hierarchy);
        m_factory.SetLegacyObjectDomain(index, 1);
        object.classIndex = 1;
        LegacyPhysics::GetLegacyDynProps(object)->mass = mass;
        return index;
    };
    const int32_t a = ball("a", 0.0f, 10.0f), b = ball("b", 5.0f, 4.0f);
    const float fromLeft[3] = {-20.0f * 8192.0f, 0.0f, 0.0f}, right[3] = {1.0f, 0.0f, 0.0f};
    const float fromRight[3] = {20.0f * 8192.0f, 0.0f, 0.0f}, left[3] = {-1.0f, 0.0f, 0.0f};
    const float above[3] = {0.0f, 50.0f * 8192.0f, 0.0f};

    scene.PickLegacyObjectForSpring(above, right);
    EXPECT_NE(out.Text().find("   .. collision model not hit by the ray\n"), std::string::npos);
    // Twice on one object: nothing, and the first pick is forgotten.
    scene.PickLegacyObjectForSpring(fromLeft, right);
    scene.PickLegacyObjectForSpring(fromLeft, right);
    EXPECT_EQ(physics.springs.Springs().GetUsedCount(), 0);
    EXPECT_NE(out.Text().find(".. legacy rigid body object id=" + std::to_string(a) + " hitby the ray at posOc="),
              std::string::npos)
        << out.Text();
    out.Clear();
    scene.PickLegacyObjectForSpring(fromRight, left);
    scene.PickLegacyObjectForSpring(fromLeft, right);
    ASSERT_EQ(physics.springs.Springs().GetUsedCount(), 1);
    const KvPhysics::_Spring& spring = *physics.springs.GetSpring(0);
    EXPECT_EQ(spring.oIdxA, b);
    EXPECT_EQ(spring.oIdxB, a);
    EXPECT_NEAR(spring.restLen, 7.0f, 1e-3);
    EXPECT_NEAR(spring.maxExt, 28.0f, 1e-2);
    EXPECT_NEAR(spring.maxCompr, 3.5f, 1e-3);
    EXPECT_NEAR(spring.stiffness, 6.0f * 4.0f * 9.81f, 1e-3);
    EXPECT_NEAR(spring.damping, 3.0f * 4.0f * 9.81f, 1e-3);
    EXPECT_NE(out.Text().find("Added: (1.000,0.000,0.000) <-> (-1.000,0.000,0.000)\n"), std::string::npos)
        << out.Text();
}

TEST_F(FirstSceneLegacyControlTest, TheServersUserAimsFromTheViewCameraWithoutKeysUnlessInjected)
{
    FirstScene scene(false, false);
    ke::CameraView& camera = ke::studio::GetContext().GetMainCamera();
    camera.position = {1.0f, 2.0f, -3.0f};
    LegacyUserRecord& user = FirstScene::UserRecord(-1);
    Hold(user, kKeyU);
    scene.InjectServerUserInput();
    scene.InjectServerUserInput();
    EXPECT_FALSE(user.Held(kKeyU));
    EXPECT_EQ(user.valid, 1);
    EXPECT_FLOAT_EQ(user.rayOrigin[0], 8192.0f);
    EXPECT_FLOAT_EQ(user.rayOrigin[2], -3.0f * 8192.0f);
    EXPECT_FLOAT_EQ(user.rayLength, 2457600.0f);
    const float* d = user.rayDirection;
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5);
    // At most once in 30 s.
    const std::string note = "Note: This computer doesn't provide a Input object\n";
    const std::string text = out.Text();
    EXPECT_NE(text.find(note), std::string::npos);
    EXPECT_EQ(text.find(note, text.find(note) + 1), std::string::npos);
    camera = {};
}

// A client's early control step puts its own keys and aim ray into the
// record that goes to its server, rebuilt every frame: keys only while the
// input is injected, the eye and the ray from the view camera.
TEST_F(FirstSceneLegacyControlTest, AClientsCommandsCarryItsKeysAndAimEveryFrame)
{
    RegisterCoreTypes(); // the type of the setting's bool
    FirstScene scene(true, false);
    ke::CameraView& camera = ke::studio::GetContext().GetMainCamera();
    camera.position = {1.0f, 2.0f, -3.0f};
    ke::Input& input = ke::Input::Instance();
    auto frame = [&](bool held) {
        input.InjectKey("U", held);
        input.BeginFrame();
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            input.ProcessEvent(record->event);
        scene.EarlyControlAndSimulation(1, 0, 0);
        return ke::kvstreaming::Engine().GetClientCommands();
    };
    for (const bool injected : {true, false})
    {
        SCOPED_TRACE(injected);
        ke::GetUserConfig().Set<bool>("Server Input Inject", injected);
        const ke::kvstreaming::ClientCommands held = frame(true);
        EXPECT_EQ(held.version, 1);
        EXPECT_EQ((held.keys[kKeyU / 64] >> (kKeyU % 64) & 1) != 0, injected);
        EXPECT_FLOAT_EQ(held.eye[0], 8192.0f);
        EXPECT_FLOAT_EQ(held.eye[1], 2.0f * 8192.0f);
        EXPECT_FLOAT_EQ(held.eye[2], -3.0f * 8192.0f);
        const float* d = held.rayDirection;
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0f, 1e-5);
        EXPECT_FLOAT_EQ(held.rayLength, 2457600.0f);
        const ke::kvstreaming::ClientCommands released = frame(false);
        EXPECT_EQ(released.keys[kKeyU / 64], 0u);
    }
    ke::GetUserConfig().Set<bool>("Server Input Inject", false);
    ke::kvstreaming::Engine().GetClientCommands() = {};
    camera = {};
}

// The chase camera follows the entity of the server user's vehicle when the
// user's follow flag was set as the vehicle was bound: 10 m from the
// entity's centre, behind its heading (the first axis, here +z) and above.
// Without the flag the camera stays where it is.
TEST_F(FirstSceneLegacyControlTest, TheChaseCameraFollowsTheServerUsersVehicleWhenItsFollowFlagIsSet)
{
    RegisterCoreTypes(); // the type of the setting's bool
    ke::GetUserConfig().Set<bool>("Server Input Inject", true);
    static const _DbSegmPtr body{};
    for (const int32_t follow : {1, 0})
    {
        SCOPED_TRACE(follow);
        FirstScene scene(false, false);
        const int32_t hull = Vehicle(scene);
        _QvObj2_& object = *QvObjWorld::Get().objects.Get(hull);
        ASSERT_EQ(object.AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
        object.specialProps->value.userData = const_cast<_DbSegmPtr*>(&body);
        Renderer& renderer = Renderer::Get();
        const int32_t entity = renderer.CreateEntity(renderer.SourceMan().CreateSource(), -1);
        Renderer::_Entity& e = *renderer.GetLiveEntity(entity);
        // Turned a quarter about y (x to +z), moved to (10, 2, 20) m; its box
        // [0, 1 m)^3 has its centre at (9.5, 2.5, 20.5) m in the world.
        const float m[16] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 81920, 16384, 163840, 1};
        e.transform.SetMatrixWithId(hull, m);
        e.rootAABB = {0, 0, 0, 8192, 8192, 8192};
        ke::CameraView& camera = ke::studio::GetContext().GetMainCamera();
        camera.position = {1.0f, 2.0f, 3.0f};
        FirstScene::UserRecord(-1).follow = follow;
        Frame(scene);
        ASSERT_EQ(FirstScene::UserRecord(-1).entity, entity);
        scene.UpdateLegacyChaseCamera();
        const auto p = camera.position;
        if (follow)
        {
            const float dx = p.x - 9.5f, dy = p.y - 2.5f, dz = p.z - 20.5f;
            EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 10.0f, 1e-3f);
            EXPECT_NEAR(dx, 0.0f, 1e-4f);
            EXPECT_NEAR(dy, 10.0f * 0.8f / std::sqrt(1.64f), 1e-3f);
            EXPECT_LT(dz, 0.0f);
        }
        else
        {
            EXPECT_TRUE(p.x == 1.0f && p.y == 2.0f && p.z == 3.0f);
        }
        camera = {};
        FirstScene::UserRecord(-1) = {};
        renderer.RemoveAll();
    }
    ke::GetUserConfig().Remove("Server Input Inject");
}

// With the path display on, every frame draws the paths in grey (the
// selected one in magenta) with their keys' uprights and labels.
TEST_F(FirstSceneLegacyControlTest, ThePathDisplayDrawsTheVehiclePathsEveryFrame)
{
    struct Sink : KERendVolume::KEVVDebugDrawSink
    {
        void DrawLine(const float*, const float*, const float* colour, const float*, float, int32_t) override
        {
            ++(colour[1] == 0.0f ? magenta : grey);
        }
        void DrawText(const float*, const char*, const float*, int32_t, int32_t, const float*) override { ++labels; }
        int grey = 0, magenta = 0, labels = 0;
    };
    auto owned = std::make_unique<Sink>();
    Sink& sink = *owned;
    Renderer::Get().SetDebugDrawSink(std::move(owned));
    FirstScene scene(false, false);
    Vehicle(scene);
    _VehicleMan& vehicles = scene.Vehicles();
    for (const int32_t path : {0, 1})
    {
        for (int j = 0; j < 4; ++j)
        {
            KEEntityPath::_CamPathElm key;
            key.matrix[12] = float(j) * 10.0f * 8192.0f;
            key.matrix[14] = float(path) * 8192.0f;
            vehicles.paths[path].keys.push_back(key);
        }
        vehicles.paths[path].length = 30.0f;
    }
    vehicles.selectedPath = 1;
    Frame(scene);
    EXPECT_EQ(sink.grey + sink.magenta + sink.labels, 0);
    vehicles.showPaths = 1;
    Frame(scene);
    // 30 lines and 4 uprights per path, a label per key.
    EXPECT_EQ(sink.grey, 34);
    EXPECT_EQ(sink.magenta, 34);
    EXPECT_EQ(sink.labels, 8);
    Renderer::Get().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
}

// Path driving looks ahead by the renderer's latest frame time.
TEST_F(FirstSceneLegacyControlTest, PathDrivingReadsTheRenderersLatestFrameTime)
{
    FirstScene scene(false, false);
    const auto frameSeconds = scene.Vehicles().frameSeconds;
    ASSERT_NE(frameSeconds, nullptr);
    EXPECT_EQ(frameSeconds(), 0.0f) << "no frame has ended: the driver takes its default";
    Renderer::FrameTiming& timing = Renderer::Get().CurrentFrameTiming();
    timing.startUs = 1000000;
    timing.endUs = 1020000;
    EXPECT_NEAR(frameSeconds(), 0.020f, 1e-6f);
}

// A newly bound vehicle's box pulses for half a second, drawn with three
// boxes inside it, each inset by a share of the pulsing box's own size.
TEST_F(FirstSceneLegacyControlTest, ANewlyBoundVehicleBoxPulsesWithInsetsOfItsOwnSize)
{
    struct Sink : KERendVolume::KEVVDebugDrawSink
    {
        void DrawLine(const float* from, const float* to, const float*, const float*, float, int32_t life) override
        {
            if (life != 1)
                return;
            if (lines++ % 12 == 0)
                extents.push_back(0.0f);
            extents.back() = std::max(extents.back(), std::abs(to[0] - from[0]));
        }
        int lines = 0;
        std::vector<float> extents; // per box, along x
    };
    auto owned = std::make_unique<Sink>();
    Sink& sink = *owned;
    Renderer::Get().SetDebugDrawSink(std::move(owned));
    FirstScene scene(false, false);
    const _QvObj2_* hull = QvObjWorld::Get().objects.Get(Vehicle(scene));
    ASSERT_NE(hull, nullptr);
    // Bound 100 ms ago on a streaming clock that stands still, however long
    // the frame takes: a fifth into the pulse, whose box is then at 40 % of
    // the vehicle's diameter.
    ke::kvstreaming::StreamingClock& clock = ke::kvstreaming::StreamingClock::Get();
    clock.SetManual(clock.NowUs());
    scene.Vehicles().slots[0].bindTime = int32_t(ke::kvstreaming::Engine().EngineNowUs() / 1000 - 100);
    Frame(scene);
    clock.SetReal();
    ASSERT_EQ(sink.extents.size(), 4u);
    const float outer = sink.extents[0];
    EXPECT_NEAR(outer, 0.8f * float(hull->radius), 2.0f);
    const float insets[] = {0.05f, 0.034f, 0.017f};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(sink.extents[size_t(i + 1)], outer * (1.0f - insets[i]), 2.0f) << insets[i];
    Renderer::Get().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
}

// A wheel whose body names an atlas element of the scene's atlas collection
// has its shape sampled on its vehicle's control step, once; the other
// wheels, without voxels, are not.
TEST_F(FirstSceneLegacyControlTest, TheControlStepSamplesTheWheelsFromTheScenesCollections)
{
    constexpr int32_t kAtlasShift = 4;
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    ke::database::ILayer* volume = manager->GetLayer(int32_t(manager->CreateLayer()));
    volume->AddLod(3, 6);
    ke::database::ILayer* atlas = manager->GetLayer(int32_t(manager->CreateLayer()));
    atlas->valueWidthCode = 8;
    atlas->AddLod(3, kAtlasShift);
    const _DbSegmPtr segment{1024, 512, 256, ke::studio::kCollectionAtlas, 0, 0};
    KEVolume::_AtlasGraph::_Elm elm;
    elm.state = 2;
    elm.terminalLevel = 5;
    for (int a = 0; a < 3; ++a)
        elm.boxMax[a] = 4096;
    constexpr int32_t s = kAtlasShift + 3;
    ke::database::BtHandle bt =
        atlas->GetLod(0)->GetBtForWrite({segment.x >> (s - 2), segment.y >> (s - 3), segment.z >> (s - 3)});
    std::memcpy(bt.GetBtForWrite() + 32 * ((segment.x >> kAtlasShift) & 1), &elm, sizeof elm);

    FirstScene scene(false, false);
    _KvVPlotterHead& head = scene.GetPlotterHeads().Ensure(ke::studio::kCollectionAtlas);
    head.Init(ke::studio::kCollectionAtlas, nullptr, manager.get(), "atlas");
    head.slotLayer[0] = 0;
    head.atlasGraphLayer = 1;
    const int32_t hull = Vehicle(scene);
    const int32_t wheel = LegacyPhysics::GetLegacyJoint(hull, 0, -1, -1, LegacyPhysics::kJointMaskWheel).value;
    _QvObj2_& body = *QvObjWorld::Get().objects.Get(wheel);
    ASSERT_EQ(body.AddSpecialProp(KvLegacyAttachment::kAtlasTag, 0), 0);
    body.specialProps->value.userData = const_cast<_DbSegmPtr*>(&segment);
    Connect({1001});
    Frame(scene);
    const KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(hull);
    ASSERT_GT(car->wheelCount, 1);
    EXPECT_TRUE(car->wheels[0].radiusMap.valid);
    EXPECT_FALSE(car->wheels[1].radiusMap.valid);
    Frame(scene);
    EXPECT_TRUE(car->wheels[0].radiusMap.valid);
    scene.GetPlotterHeads().CleanupAll();
}

TEST_F(FirstSceneLegacyControlTest, FreeVehiclesAreFoundFromTheSlotAfterTheStart)
{
    FirstScene scene(false, false);
    _VehicleMan& vehicles = scene.Vehicles();
    const struct
    {
        int32_t start;
        int32_t found;
    } cases[] = {{-1, 1}, {0, 1}, {2, 3}, {3, 3}, {4, 1}};
    for (int32_t s = 0; s < 4; ++s)
        vehicles.slots[s].objectId = s;
    vehicles.slots[0].owner = 7;
    vehicles.slots[2].owner = -2;
    for (const auto& c : cases)
        EXPECT_EQ(scene.FindFreeLegacyVehicle(c.start), c.found) << c.start;
    vehicles.slots[1].owner = vehicles.slots[3].owner = 9;
    EXPECT_EQ(scene.FindFreeLegacyVehicle(0), -1);
}

TEST_F(FirstSceneLegacyControlTest, AnAimRayThatCannotBeFollowedRepositionsAndPicksNothing)
{
    FirstScene scene(false, false);
    const int32_t hull = Vehicle(scene);
    Connect({5});
    Frame(scene);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float direction[3];
        float length;
    } rays[] = {{{nan, 0.0f, 1.0f}, 100.0f}, {{0.0f, 0.0f, 0.0f}, 100.0f}, {{0.0f, 1.0f, 0.0f}, INFINITY}};
    for (const auto& ray : rays)
    {
        LegacyUserRecord& user = FirstScene::UserRecord(IndexOf(5));
        std::copy_n(ray.direction, 3, user.rayDirection);
        user.rayLength = ray.length;
        Hold(user, kKeyI);
        Hold(user, kKeyU);
        out.Clear();
        Frame(scene);
        EXPECT_EQ(out.Text().find("Vehicle position"), std::string::npos) << out.Text();
        EXPECT_FLOAT_EQ(LegacyPhysics::GetLegacyCarProps(hull)->throttle, 1.0f);
        user.keys[0] = 0;
    }
    EXPECT_EQ(CountLogged("aim ray not finite or without a direction"), 1u);
}

TEST_F(FirstSceneLegacyControlTest, AClientsRepositionRayReachesNoFartherThanTheServersAim)
{
    // One voxel of terrain at the origin in the project's first collection.
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    _KvVPlotterHead& terrain = *kvProjCore.Collection(0);
    terrain.SetLevels(3, 1, 0, -1);
    terrain.Init(0, nullptr, manager.get(), "terrain");
    ASSERT_EQ(terrain.PrepareLayers(0), 0);
    terrain.levelCaches[0].Lod(_KvVPlotterHead::Pen::kVolumeSlot)->SetVoxel({0, 0, 0});
    const int32_t layer = terrain.levelCaches[0].slots[_KvVPlotterHead::Pen::kVolumeSlot].layerIndex;
    ASSERT_EQ(terrain.GenLODs(layer, 0, terrain.lodRecordCount - 1, true, nullptr, false, 0), 0);

    FirstScene scene(false, false);
    Vehicle(scene);
    Connect({5});
    Frame(scene);
    // The ray comes straight down and claims a reach of 122 km.
    const struct
    {
        float height;
        const char* outcome;
    } cases[] = {
        {2000000.0f, "Found isect with scene to position vehicle.\n"},
        {3000000.0f, "Failed to find isect with scene to position vehicle.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        LegacyUserRecord& user = FirstScene::UserRecord(IndexOf(5));
        const float origin[3] = {4.0f, c.height, 4.0f}, down[3] = {0.0f, -1.0f, 0.0f};
        std::copy_n(origin, 3, user.rayOrigin);
        std::copy_n(down, 3, user.rayDirection);
        user.rayLength = 1.0e9f;
        Hold(user, kKeyI);
        out.Clear();
        Frame(scene);
        EXPECT_NE(out.Text().find(c.outcome), std::string::npos) << out.Text();
        user.keys[0] = 0;
    }
    terrain.CleanupData();
}

TEST_F(FirstSceneLegacyControlTest, TheToolAndMaterialKeysCycle)
{
    FirstScene scene(false, false);
    LegacyUserRecord& user = FirstScene::UserRecord(-1);
    const struct
    {
        int32_t tool, next;
        const char* line;
    } tools[] = {
        {5, 1, "Switching tool from 5 (#-1) to 1 (#0)\n"},
        {4, 6, "Switching tool from 4 (#3) to 6 (#4)\n"},
        {6, 1, "Switching tool from 6 (#4) to 1 (#0)\n"},
    };
    for (const auto& t : tools)
    {
        out.Clear();
        user.tool = t.tool;
        user.keys[0] = user.previousKeys[0] = 0;
        Hold(user, kKeyP);
        scene.DoLegacyEditingOnThisComputer();
        user.Latch();
        EXPECT_EQ(user.tool, t.next);
        EXPECT_EQ(out.TextWithoutTimeReports(), t.line);
        // Held on, the key does nothing more.
        scene.DoLegacyEditingOnThisComputer();
        EXPECT_EQ(user.tool, t.next);
    }
    const struct
    {
        int32_t tool, material, next;
    } materials[] = {{1, 7, 1}, {1, 18, 4}, {3, 4, 0}, {42, 0, 1}};
    for (const auto& m : materials)
    {
        user.tool = m.tool;
        _KvProjTool& record = kvProjCore.toolTable.tools[size_t(m.tool < 8 ? m.tool : 0)];
        record.colorIndex = m.material;
        user.keys[0] = user.previousKeys[0] = 0;
        Hold(user, kKeyC);
        scene.DoLegacyEditingOnThisComputer();
        EXPECT_EQ(record.colorIndex, m.next) << m.material;
    }
    user = {};
}

TEST_F(FirstSceneLegacyControlTest, TheSplatRangeOptionSetsTheExplosionOrFallsBackWithAWarning)
{
    const struct
    {
        const char* options;
        float radius, second, ratio, power;
        bool warned;
    } cases[] = {
        {"", 0.4f, 0.6f, 0.2f / 0.6f, 1.5f, false},
        {"--splat-rangem-pow '0.3 0.2 1'", 0.4f, 0.6f, 0.2f / 0.6f, 1.5f, true},
        {"--splat-rangem-pow '0 0.5 1'", 0.4f, 0.6f, 0.2f / 0.6f, 1.5f, true},
        {"--splat-rangem-pow 'abc'", 0.4f, 0.6f, 0.2f / 0.6f, 1.5f, true},
        {"--splat-rangem-pow '0.1 0.9 2'", 0.6f, 0.9f, 0.1f / 0.9f, 2.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        const int64_t since = KELog::Get().GetLastMessageId();
        Options(std::string("--legacy-paint-radiusm 0.5 ") + c.options);
        FirstScene scene(false, false);
        scene.InitLegacyEditingTools();
        const _KvProjTool& explosion = kvProjCore.toolTable.tools[TOOL_EXPLOSION];
        EXPECT_FLOAT_EQ(explosion.sizeA, c.radius);
        EXPECT_FLOAT_EQ(explosion.sizeB, c.second);
        EXPECT_NEAR(explosion.sizeRatio, c.ratio, 1e-6);
        EXPECT_FLOAT_EQ(explosion.power, c.power);
        EXPECT_FLOAT_EQ(kvProjCore.toolTable.tools[TOOL_BRUSH].sizeA, 0.5f);
        EXPECT_FLOAT_EQ(kvProjCore.toolTable.tools[TOOL_EROSION].color[2], 0.3f);
        EXPECT_EQ(ke::test::CountLoggedSince(since, "Legacy edititing splat size range or power is not valid "
                                                    "(--splat-rangem-pow), set to default 0.6m/0.2m/1.5"),
                  c.warned ? 1u : 0u);
    }
}

TEST_F(FirstSceneLegacyControlTest, PlaybackKeysPauseAndSeekPlayedStreamsOnly)
{
    Renderer& renderer = Renderer::Get();
    const int32_t source = renderer.SourceMan().CreateSource();
    renderer.Sources().Get(source)->streamInfo.frameTimeUs = 40000;
    const auto played = [&](uint8_t kind) {
        const int32_t entity = renderer.CreateEntity(source, -1);
        KERendVolume::KEVVRenderParam& playback = renderer.GetLiveEntity(entity)->playback;
        playback.kind = kind, playback.mode = 2, playback.current = 100, playback.currentSeconds = 1.0;
        return entity;
    };
    const int32_t frames = played(3), micros = played(2), seconds = played(1), unplayed = renderer.CreateEntity(source, -1);
    const struct
    {
        std::vector<int32_t> keys;
        int64_t frame, micro;
        double second;
        uint8_t paused;
        const char* line;
    } presses[] = {
        {{55}, 101, 40100, 1.04, 0, "DoLegacyVVPlaybackControl: VV seek by 1 frames\n"},
        {{54, 55}, 101, 40100, 1.04, 0, ""},
        {{44, 54}, 100, 100, 1.0, 1,
         "DoLegacyVVPlaybackControl: paused/unpaused VVs\nDoLegacyVVPlaybackControl: VV seek by -1 frames\n"},
    };
    LegacyUserRecord user;
    for (const auto& p : presses)
    {
        out.Clear();
        user = {};
        for (int32_t key : p.keys)
            Hold(user, key);
        ke::studio::DoLegacyVVPlaybackControl(user);
        EXPECT_EQ(out.Text(), p.line);
        EXPECT_EQ(renderer.GetLiveEntity(frames)->playback.current, p.frame);
        EXPECT_EQ(renderer.GetLiveEntity(micros)->playback.current, p.micro);
        EXPECT_NEAR(renderer.GetLiveEntity(seconds)->playback.currentSeconds, p.second, 1e-9);
        EXPECT_EQ(renderer.GetLiveEntity(frames)->playback.flags & 1, p.paused);
        EXPECT_EQ(renderer.GetLiveEntity(unplayed)->playback.flags & 1, 0);
    }
}

// The server's own user pauses and steps the played streams with the local
// keys of the frame in which they went down.
TEST_F(FirstSceneLegacyControlTest, TheLocalUsersPlaybackKeysReachThePlayedStreams)
{
    RegisterCoreTypes(); // the type of the setting's bool
    ke::GetUserConfig().Set<bool>("Server Input Inject", true);
    FirstScene scene(false, false);
    Renderer& renderer = Renderer::Get();
    const int32_t source = renderer.SourceMan().CreateSource();
    const int32_t entity = renderer.CreateEntity(source, -1);
    KERendVolume::KEVVRenderParam& playback = renderer.GetLiveEntity(entity)->playback;
    playback.kind = 3, playback.mode = 2, playback.current = 100;
    ke::Input& input = ke::Input::Instance();
    const auto frame = [&](const char* key, bool down) {
        input.InjectKey(key, down);
        input.BeginFrame();
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            input.ProcessEvent(record->event);
        scene.EarlyUpdate();
    };
    frame("Space", true);
    EXPECT_EQ(playback.flags & 1, 1);
    frame("Space", false);
    frame(".", true);
    EXPECT_EQ(playback.current, 101);
    frame(".", false);
    EXPECT_EQ(playback.flags & 1, 1);
    EXPECT_EQ(playback.current, 101);
    ke::GetUserConfig().Set<bool>("Server Input Inject", false);
}
} // namespace
