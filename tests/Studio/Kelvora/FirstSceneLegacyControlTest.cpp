// The users of a server's voxel world: vehicles bound to clients in list
// order and freed when they leave, keys that drive a vehicle for one frame,
// refused aim rays, the editing tools' keys and options, and the playback
// keys of voxel streams.

#include "Studio/Kelvora/FirstScene.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleMan.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"
#include "kv_t/OutputCapture.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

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
        EXPECT_EQ(out.Text(), t.line);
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
    const int32_t source = renderer.CreateSource();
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
} // namespace
