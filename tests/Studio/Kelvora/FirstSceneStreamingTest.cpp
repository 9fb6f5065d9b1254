// A rendering client's streaming set-up: the throttling settings by option
// (tolerance, latency source, rates) and the start of the streaming client;
// a server's execution of its clients' interaction events on the terrain
// and the frame-completed message that ends each of its frames for a client.

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"
#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace
{
using ke::studio::FirstScene;
namespace flow = ke::kvstreaming::FlowControl;

class FirstSceneStreamingTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        ke::test::LoggerFixture::SetUp();
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    }
    void TearDown() override
    {
        ke::studio::GetContext().SetAppDataPath({});
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        ke::kvstreaming::StreamingClock::Get().SetReal();
        ke::test::LoggerFixture::TearDown();
    }
    void Options(const std::string& text)
    {
        m_options.emplace(text, "kelvora");
        ke::studio::GetContext().SetCommandLine(&*m_options);
    }
    // The render modes of a server's command line, before it serves.
    static void GiveServerRenderModes()
    {
        KERendVolume::_KEVVRendContext::Get().pbrMode = 0;
        KERendVolume::_KEVVRendContext::Get().raGroupingMode = 0;
    }
    // After a serving scene: its clients leave in one more streaming frame,
    // and the process-wide engine and renderer serve no clients after the
    // test.
    static void StopServing(ke::kvstreaming::test::FakeVoxelServer& server, int32_t frame)
    {
        ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
        server.clients.clear();
        engine.DoServerClientStreaming(true, frame);
        engine.SetUpServer(nullptr, 0);
        KERendVolume::_KEVVRendContext::Get().pbrMode = -1;
        KERendVolume::_KEVVRendContext::Get().raGroupingMode = -1;
        KERendVolume::_KEVVRenderer::Get().SetServerStreaming(false);
        KERendVolume::_KEVVRenderer::Get().Cameras().active_cam_mask = 0;
        engine.SetRenderer(nullptr);
    }
    std::optional<ke::CommandLine> m_options;
};

TEST_F(FirstSceneStreamingTest, ThrottlingSettingsByOption)
{
    struct Case
    {
        const char* options;
        int64_t low, high;
        int32_t source;
        int64_t stalling, minimum;
        const char* line;
    };
    const flow::Settings defaults;
    // The record starts with thresholds and a source that every valid case replaces.
    const Case cases[] = {
        {"", 50000, 200000, flow::SENDING_LAG, defaults.stallingSendRate, defaults.minSendRate,
         "Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG"},
        {"--throttling-latency-source recvlag --throttling-tolerance 1", 100000, 400000, flow::RECEIVING_LAG,
         defaults.stallingSendRate, defaults.minSendRate,
         "Setting 'throttling-latency-source' to DeviationSource::RECEIVING_LAG"},
        {"--throttling-tolerance 0.5", 70710, 282842, flow::SENDING_LAG, defaults.stallingSendRate,
         defaults.minSendRate, "Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG"},
        {"--throttling-latency-source RecvLag --throttling-tolerance 3 --stalling-send-kbits-per-sec 8000", 1, 2, 7,
         1000000, defaults.minSendRate,
         "Invalid parameter for 'throttling-latency-source', must be 'recvlag' or 'sendlag'"},
        {"--stalling-send-kbits-per-sec 0.9 --min-send-kbits-per-sec 16.7", 50000, 200000, flow::SENDING_LAG,
         defaults.stallingSendRate, 2000, "Setting 'min-send-kbits-per-sec' to 16 (0.002 MByps)"},
    };
    for (const Case& c : cases)
    {
        Options(c.options);
        FirstScene scene(false, false);
        flow::Settings settings;
        settings.silenceLow = 1;
        settings.silenceHigh = 2;
        settings.deviationSource = 7;
        scene.InitStreamingThrottlingParamsByCommandLine(settings);
        EXPECT_EQ(settings.silenceLow, c.low) << c.options;
        EXPECT_EQ(settings.silenceHigh, c.high) << c.options;
        EXPECT_EQ(settings.deviationSource, c.source) << c.options;
        EXPECT_EQ(settings.stallingSendRate, c.stalling) << c.options;
        EXPECT_EQ(settings.minSendRate, c.minimum) << c.options;
        EXPECT_TRUE(Logged(c.line)) << c.options;
    }
}

TEST_F(FirstSceneStreamingTest, AClientSceneMakesTheEngineReadyWithoutASession)
{
    Options("--streaming-buffer-megs 8 --client-transf-sync-limit 3000");
    kvtest::KvOutCapture capture;
    FirstScene scene(true, false);
    EXPECT_TRUE(Logged("Voxel stream message loader buffer size is set to 8 MB"));
    EXPECT_NE(capture.Text().find("Client will be started now..\n"), std::string::npos);
    // No session, no voxel stream: nothing to receive on and no client frame.
    EXPECT_EQ(ke::kvstreaming::Engine().GetClientStream(), nullptr);
    EXPECT_FALSE(scene.IsStreamingClientRunning());
}

// A slab of voxels of 8 DC (x, z in [0, 512), y in [0, 128)), every level
// filled, as a "volume" layer and its "rend/color32" grey.
void WriteSlab(const std::string& path)
{
    auto m = ke::database::LayerManager::CreateInMemory(13);
    const auto add = [&m](const char* name, uint32_t method) {
        ke::database::ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(method, true);
        layer->contentType = 4;
        layer->AddLod(3, 3);
        for (int32_t l = 1; l < 6; ++l)
            layer->AddNextLod();
        return layer;
    };
    ke::database::ILayer* volume = add("volume", 1);
    ke::database::ILayer* colour = add("rend/color32", 15);
    for (int32_t l = 0; l < 6; ++l)
        for (int32_t x = 0; x < 512; x += 8 << l)
            for (int32_t z = 0; z < 512; z += 8 << l)
                for (int32_t y = 0; y < 128; y += 8 << l)
                {
                    volume->GetLod(uint32_t(l))->SetVoxel({x, y, z});
                    colour->GetLod(uint32_t(l))->SetVoxelAttr32({x, y, z}, 512u | 1024u << 11 | 512u << 22);
                }
    ASSERT_TRUE(ke::database::ExportKvScene(*m, path, nullptr, nullptr));
}

uint64_t SetVoxels(ke::database::LayerManager& m)
{
    uint64_t n = 0;
    for (auto it = m.FindLayer("volume", 0)->GetLod(0)->ReadBtIteratorAll(false); it.IsValid(); it.Next())
        if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
            for (int i = 0; i < 8; ++i)
            {
                uint64_t w;
                std::memcpy(&w, bt + 8 * i, 8);
                n += uint64_t(std::popcount(w));
            }
    return n;
}

// A removal straight down onto the slab's middle, claiming the GID.
ClientInteractEvent Removal(int64_t gid)
{
    ClientInteractEvent e;
    e.clientId = gid;
    e.rayOrigin[0] = e.rayOrigin[2] = 256.0f;
    e.rayOrigin[1] = 1000.0f;
    e.rayDirection[1] = -1.0f;
    e.rayLength = 2000.0f;
    e.toolId = e.prevToolId = TOOL_REMOVAL;
    e.strokeId = 1;
    e.toolEmbedCf = 0.5f;
    e.radius[0] = e.radius[1] = 40.0f;
    return e;
}

// A server scene's terrain, once loaded, is edited by what its clients send
// on the voxel stream: under the GID of the connection, never under one the
// event forges, and the renderer hears of the edits; the client scene and a
// scene that has gone edit nothing.
TEST_F(FirstSceneStreamingTest, AServerSceneRunsItsClientsEventsOnItsTerrain)
{
    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "slab.kv").string();
    WriteSlab(path);
    ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
    ke::kvstreaming::test::FakeVoxelServer server;
    server.clients = {41, 42};
    engine.SetUpServer(&server, 1);
    engine.DoServerClientStreaming(true, 0);
    {
        FirstScene scene(false, false);
        ASSERT_TRUE(scene.LoadVoxelDBFromDisk(path, 0, nullptr));
        ke::database::LayerManager& terrain = *scene.GetCollectionLayerManager(0);
        EXPECT_EQ(kvProjCore.Collection(V_COLLECTION_COMMON)->layerManager, static_cast<ke::database::ILayerManager*>(&terrain));
        // Its edits reach the volume renderer, which tells the clients.
        EXPECT_NE(kvProjCore.invalidateByPrim, nullptr);
        const uint64_t before = SetVoxels(terrain);
        ASSERT_GT(before, 0u);

        const uint64_t forged = kvProjCore.interaction.forgedEvents;
        engine.GetInteractionEvents().Add(Removal(41), 42);
        engine.ExecuteClientInteracionEventsMessages();
        EXPECT_EQ(SetVoxels(terrain), before);
        EXPECT_EQ(kvProjCore.interaction.forgedEvents, forged + 1);

        engine.GetInteractionEvents().Add(Removal(41), 41);
        engine.ExecuteClientInteracionEventsMessages();
        EXPECT_LT(SetVoxels(terrain), before);
    }
    EXPECT_EQ(kvProjCore.Collection(V_COLLECTION_COMMON)->layerManager, nullptr);
    server.clients.clear();
    engine.DoServerClientStreaming(true, 1);
    engine.SetUpServer(nullptr, 0);
    EXPECT_EQ(engine.GetClientLists().currentCount, 0);
}

// A client applies what its server streams only up to a frame-completed
// message, so every frame of a serving scene ends, for each connected client,
// with one: the last message the client gets in that frame.
TEST_F(FirstSceneStreamingTest, EveryServerFrameEndsWithFrameCompletedForEachClient)
{
    ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
    ke::kvstreaming::test::FakeVoxelServer server;
    server.clients = {41, 42};
    GiveServerRenderModes();
    {
        FirstScene scene(false, false);
        scene.StartServerStreaming(server);
        // The clients get their records in the first frame's streaming.
        scene.EarlyUpdate();
        scene.Update();
        scene.LateUpdate();
        for (int32_t frame = 1; frame <= 2; ++frame)
        {
            server.sent.clear();
            scene.EarlyUpdate();
            scene.Update();
            scene.LateUpdate();
            for (const uint64_t client : server.clients)
            {
                std::vector<int16_t> types;
                for (const auto& message : server.sent)
                    if (message.clientId == client && message.bytes.size() >= sizeof(ke::kvstreaming::MessageHeader))
                    {
                        ke::kvstreaming::MessageHeader header;
                        std::memcpy(&header, message.bytes.data(), sizeof header);
                        types.push_back(header.type);
                    }
                ASSERT_FALSE(types.empty()) << "client " << client << " frame " << frame;
                EXPECT_EQ(std::count(types.begin(), types.end(), int16_t{ke::kvstreaming::FRAME_COMPLETED}), 1)
                    << "client " << client << " frame " << frame;
                EXPECT_EQ(types.back(), ke::kvstreaming::FRAME_COMPLETED) << "client " << client << " frame " << frame;
            }
        }
        ASSERT_GT(engine.GetAssemblyBuffer().ByteCapacity(), 0u);
    }
    // The scene's end frees what its streaming grew.
    EXPECT_EQ(engine.GetAssemblyBuffer().ByteCapacity(), 0u);
    EXPECT_FALSE(engine.HasCompressionContext());
    EXPECT_FALSE(engine.HasDecompressionContext());
    StopServing(server, 3);
    EXPECT_EQ(engine.GetClientLists().currentCount, 0);
}
// A serving scene puts each client's camera into the renderer's slot of
// that client, where its levels of detail are picked, and sends the clients
// its own view camera with the scene's detail.
TEST_F(FirstSceneStreamingTest, AServerSceneTakesItsClientsCamerasAndSendsItsOwn)
{
    ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
    ke::kvstreaming::test::FakeVoxelServer server;
    server.clients = {41, 42};
    GiveServerRenderModes();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
    const int32_t viewport[2] = {context.GetViewport()[0], context.GetViewport()[1]};
    {
        FirstScene scene(false, false);
        scene.StartServerStreaming(server);
        // A detail the record's default does not have.
        _KvRendVolumeSettings::Get().detailLevel = 300.0f;
        context.SetViewport(1024, 768);
        // A camera goes out at most every 10 ms (40 ms while the link's flow
        // is unknown) of the engine's clock, which starts with the engine:
        // each frame here comes 100 ms after the last, however fast it runs.
        ke::kvstreaming::StreamingClock& clock = ke::kvstreaming::StreamingClock::Get();
        clock.SetManual(clock.NowUs());
        const auto frame = [&scene, &clock] {
            clock.StepUs(100'000);
            scene.EarlyUpdate();
            scene.Update();
            scene.LateUpdate();
        };
        frame();
        const int32_t slot = engine.GetClientLists().FindCurrent(42);
        ASSERT_GE(slot, 0);
        ke::kvstreaming::_CameraInfo camera;
        camera.valid = 1;
        camera.mtx[12] = camera.pos[0] = 20.0f * 8192;
        camera.mtx[13] = camera.pos[1] = 3.0f * 8192;
        camera.mtx[14] = camera.pos[2] = -7.0f * 8192;
        camera.fov[0] = 1.2f;
        camera.fov[1] = 0.9f;
        camera.viewRes[0] = 800;
        camera.viewRes[1] = 600;
        camera.superSample[0] = camera.superSample[1] = 2.0f;
        camera.zNearFar[0] = 100.0f;
        camera.zNearFar[1] = 1.0e6f;
        camera.detail = 250.0f;
        ke::kvstreaming::MessageHeader header;
        header.type = ke::kvstreaming::CAMERA_INFO;
        header.dataSize = header.uncomprDataSizeHint = sizeof camera;
        ke::kvstreaming::StreamBuffer block;
        const int32_t length = ke::kvstreaming::_KvStreaming::AssembleMessage(
            header, reinterpret_cast<const uint8_t*>(&camera), block);
        ASSERT_GT(length, 0);
        const double times[8] = {};
        engine.OnServerBinMessage(42, block.Bytes(), static_cast<uint64_t>(length), times);
        frame();

        const KERendVolume::CameraRecord& taken = renderer.Cameras().cameras[slot];
        EXPECT_EQ(taken.pose[12], 20.0f * 8192);
        EXPECT_EQ(taken.pose[13], 3.0f * 8192);
        EXPECT_EQ(taken.pose[14], -7.0f * 8192);
        EXPECT_EQ(taken.hFov, 1.2f);
        EXPECT_EQ(taken.vFov, 0.9f);
        EXPECT_EQ(taken.viewport[0], 800);
        EXPECT_EQ(taken.viewport[1], 600);
        EXPECT_EQ(taken.resolutionDivisor[0], 2.0f);
        EXPECT_EQ(taken.nearDist, 100.0f);
        EXPECT_EQ(taken.farDist, 1.0e6f);
        EXPECT_EQ(taken.detail, 250.0f);
        EXPECT_EQ(taken.sphere[3], 8192.0f);

        bool sent = false;
        for (const auto& message : server.sent)
        {
            ke::kvstreaming::MessageHeader got;
            if (message.bytes.size() < sizeof got + sizeof camera)
                continue;
            std::memcpy(&got, message.bytes.data(), sizeof got);
            if (got.type != ke::kvstreaming::CAMERA_INFO)
                continue;
            sent = true;
            ke::kvstreaming::_CameraInfo own;
            std::memcpy(&own, message.bytes.data() + sizeof got, sizeof own);
            EXPECT_EQ(own.viewRes[0], 1024);
            EXPECT_EQ(own.viewRes[1], 768);
            EXPECT_EQ(own.detail, _KvRendVolumeSettings::Get().detailLevel);
        }
        EXPECT_TRUE(sent);
    }
    context.SetViewport(viewport[0], viewport[1]);
    StopServing(server, 3);
}

// A windowless server whose one client stalls prints the saturation line
// at most every 2 s of the frame timer and has its client contexts throttle.
TEST_F(FirstSceneStreamingTest, AServerWhoseOneClientStallsSaysSoEveryTwoSeconds)
{
    ke::kvstreaming::test::FakeVoxelServer server;
    server.clients = {41};
    GiveServerRenderModes();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    const double start = ke::FrameBudget::Get().appTime;
    {
        FirstScene scene(false, false);
        scene.StartServerStreaming(server);
        // The client gets its record in the first frame's streaming.
        scene.EarlyUpdate();
        scene.Update();
        scene.LateUpdate();
        kvtest::KvOutCapture capture;
        // Frames 0.5 s apart for 5 s, the client stalling in each.
        for (int frame = 0; frame < 10; ++frame)
        {
            ke::FrameBudget::Get().appTime += 0.5;
            for (int32_t slot = 0; slot < KERendVolume::_Streaming::kSlots; ++slot)
                if (renderer.Streaming().GetClientRec(slot).HoldsRealClient())
                    renderer.Streaming().GetClientRec(slot).clientState = KERendVolume::_Streaming::kStalling;
            scene.EarlyUpdate();
            scene.Update();
            EXPECT_EQ(KELog::Get().GetValue("streamingOperatingOk", -1.0f), 1.0f) << frame;
            scene.LateUpdate();
        }
        size_t lines = 0;
        const std::string text = capture.Text();
        for (size_t at = text.find("Streaming status as seen from renderer: ALL SATURATED\n"); at != std::string::npos;
             at = text.find("Streaming status as seen from renderer: ALL SATURATED\n", at + 1))
            ++lines;
        // At 0.5 s, 2.5 s and 4.5 s.
        EXPECT_EQ(lines, 3u);
    }
    ke::FrameBudget::Get().appTime = start;
    StopServing(server, 12);
}
// The motion the server's physics gave an object is queued for the clients
// by the same frame's scan, not a frame later.
TEST_F(FirstSceneStreamingTest, AServerQueuesEachFramesMotionInThatFrame)
{
    ke::kvstreaming::test::FakeVoxelServer server;
    server.clients = {41};
    GiveServerRenderModes();
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    {
        FirstScene scene(false, false);
        scene.StartServerStreaming(server);
        scene.EarlyUpdate();
        scene.Update();
        scene.LateUpdate();
        LegacyPhysics::LegacyObjectSetup setup;
        const TMatrix4<float> at;
        const int32_t object = setup.CreateLegacyObject("crate", &at, 8192.0f);
        ASSERT_EQ(setup.SetLegacyObjectDomain(object, 1), 0);
        auto& kinetic = *static_cast<KvPhysKineticProps*>(QvObjWorld::Get().objects.Get(object)->kineticProps);
        const int32_t id = renderer.CreateEntity(renderer.SourceMan().CreateSource(), 20);
        ASSERT_GE(id, 0);
        KERendVolume::_KEVVRenderer::_Entity& entity = *renderer.GetLiveEntity(id);
        KERendVolume::_KEVVRenderer::SetTransformMatrix(entity, object, &at(0, 0), false);
        uint64_t clients = 0;
        for (int32_t slot = 0; slot < KERendVolume::_Streaming::kSlots; ++slot)
            if (renderer.Streaming().GetClientRec(slot).HoldsRealClient())
                clients |= uint64_t{1} << slot;
        ASSERT_NE(clients, 0u);
        for (int frame = 1; frame <= 2; ++frame)
        {
            kinetic.v[0] = float(frame);
            scene.EarlyUpdate();
            scene.Update();
            EXPECT_EQ(entity.motionState.velocity[0], float(frame)) << frame;
            EXPECT_EQ(entity.dynamicsDirtyMask & clients, 0u) << frame;
            EXPECT_EQ(entity.transformDirtyMask & clients, 0u) << frame;
            scene.LateUpdate();
        }
        renderer.RemoveAll();
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    }
    KvPhysWorld::TearDown();
    StopServing(server, 4);
}
} // namespace
