/*
 * Tests camera handling: the range checks and repairs of _CameraInfo, the server's use of received
 * cameras, the pace at which cameras are sent, and the dropping of silent clients. The fixture
 * runs a _KvStreaming against a fake server, renderer and scene on a hand-stepped clock, which
 * makes times exact. A test sets server.clients and runs a Frame before it uses the client's
 * record or sends blocks for it. Receive only hands a block over; the next Frame brings its camera
 * to the scene.
 */
#include "game_core/kvStreamingCamera.h"
#include "game_core/FakeRenderer.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

namespace ke::kvstreaming
{
namespace
{
using test::Block;
using test::kNoTimes;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A camera that passes the checks, from which each bad case departs in one or two values. The
// position is set in pos and in the matrix alike, so the two agree.
_CameraInfo GoodCamera()
{
    _CameraInfo c;
    c.valid = 1;
    c.fov[0] = 1.0f;
    c.fov[1] = 0.8f;
    c.viewRes[0] = 800;
    c.viewRes[1] = 600;
    c.zNearFar[0] = 100.0f;
    c.zNearFar[1] = 1e6f;
    c.pos[0] = c.mtx[12] = 8192.0f;
    return c;
}

std::vector<uint8_t> CameraBlock(const _CameraInfo& c, uint64_t index)
{
    std::vector<uint8_t> payload(sizeof c);
    std::memcpy(payload.data(), &c, sizeof c);
    return Block(CAMERA_INFO, index, payload);
}

struct RecordingScene final : IVoxelScene
{
    int writes = 0;
    RenderCameraSlot last;
    void WriteRenderCamera(int32_t, const RenderCameraSlot& slot) override
    {
        ++writes;
        last = slot;
    }
};

class StreamingCameraServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is shared by the whole process, so it is set before the engine is made and
        // given back in TearDown after the engine is gone.
        StreamingClock::Get().SetManual(0);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        engine->SetVoxelScene(&scene);
        engine->SetUpServer(&server, 1);
    }
    void TearDown() override
    {
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    void Frame() { engine->DoServerClientStreaming(true, frame++); }
    void Receive(uint64_t client, const std::vector<uint8_t>& block)
    {
        engine->OnServerBinMessage(client, block.data(), block.size(), kNoTimes);
    }
    size_t CamerasSentTo(uint64_t client) const
    {
        size_t n = 0;
        // A camera message is recognised by its size of 188 bytes, so messages of other sizes do
        // not count.
        for (const auto& sent : server.sent)
            n += sent.clientId == client && sent.bytes.size() == 188 ? 1 : 0;
        return n;
    }

    // These are declared before engine because it holds pointers to them; members are destroyed in
    // reverse order, so the engine goes first.
    test::FakeVoxelServer server;
    test::FakeRenderer renderer;
    RecordingScene scene;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t frame = 0;
};

TEST(StreamingCameraInfo, RangesAndDefaults)
{
    struct Case
    {
        const char* what;
        std::function<void(_CameraInfo&)> change;
        bool ok;
    };
    // The position limit follows from the first argument of the check: 5000 m at 8192 units each
    // is 40960000, and the position case lies just beyond it.
    const Case cases[] = {
        {"good", [](_CameraInfo&) {}, true},
        {"fov 180", [](_CameraInfo& c) { c.fov[0] = 3.14159f; }, false},
        {"fov 0", [](_CameraInfo& c) { c.fov[1] = 0.0f; }, false},
        {"near > far", [](_CameraInfo& c) { c.zNearFar[0] = 100.0f, c.zNearFar[1] = 50.0f; }, false},
        {"view 16384 x 1", [](_CameraInfo& c) { c.viewRes[0] = 16384, c.viewRes[1] = 1; }, true},
        {"view 0", [](_CameraInfo& c) { c.viewRes[0] = 0; }, false},
        {"view 16385", [](_CameraInfo& c) { c.viewRes[1] = 16385; }, false},
        {"axis 0.94", [](_CameraInfo& c) { c.mtx[5] = 0.94f; }, false},
        {"position beyond 5 km", [](_CameraInfo& c) { c.pos[2] = 40960001.0f * 1.0001f; }, false},
        {"detail 1e9", [](_CameraInfo& c) { c.detail = 1e9f; }, false},
        {"super sample NaN", [](_CameraInfo& c) { c.superSample[0] = kNaN; }, false},
    };
    for (const Case& c : cases)
    {
        _CameraInfo info = GoodCamera();
        c.change(info);
        EXPECT_EQ(info.CheckAndFixBadValues(5000.0f, true, false, false), c.ok) << c.what;
        // This holds for the super sample case too: a NaN there is left to the range check, while
        // HasNaN covers values such as rot.
        EXPECT_FALSE(info.HasNaN()) << c.what;
        // With the last argument true the values are repaired in place, so a second check without
        // repair must pass.
        info.CheckAndFixBadValues(5000.0f, true, false, true);
        EXPECT_TRUE(info.CheckAndFixBadValues(5000.0f, true, false, false)) << c.what << " is fixed";
    }
    _CameraInfo fixedFov = GoodCamera();
    fixedFov.fov[0] = 3.14159f;
    fixedFov.CheckAndFixBadValues(5000.0f, true, false, true);
    // One bad angle resets both: 60 degrees replaces the bad first value and 45 degrees the
    // second, although 0.8 was within range.
    EXPECT_FLOAT_EQ(fixedFov.fov[0], 1.0471976f);
    EXPECT_FLOAT_EQ(fixedFov.fov[1], 0.7853982f);
    _CameraInfo nanRot = GoodCamera();
    nanRot.rot[1] = kNaN;
    EXPECT_TRUE(nanRot.HasNaN());
}

TEST_F(StreamingCameraServerTest, ReceivedCamerasAreCheckedFixedOrDropped)
{
    server.clients = {41};
    Frame();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> block;
        bool used;
    };
    // A NaN gets the whole camera dropped, whereas values that are merely out of range are
    // repaired and the camera is used.
    _CameraInfo nan = GoodCamera();
    nan.rot[0] = kNaN;
    _CameraInfo far = GoodCamera();
    far.detail = 1e9f;
    far.zNearFar[0] = 2e6f;
    auto shortOne = Block(CAMERA_INFO, 2, std::vector<uint8_t>(100));
    const Case cases[] = {
        {"good", CameraBlock(GoodCamera(), 0), true},
        {"NaN", CameraBlock(nan, 1), false},
        {"100 bytes", shortOne, false},
        {"out of range", CameraBlock(far, 3), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const int before = scene.writes;
        Receive(41, c.block);
        Frame();
        EXPECT_EQ(scene.writes - before, c.used ? 1 : 0);
    }
    const _CameraInfo& kept = engine->GetClientRecord(0).camera;
    // The repaired values: detail 1e9 becomes 400, and the near distance 2e6, which lay beyond the
    // far distance 1e6, becomes 81.92.
    EXPECT_FLOAT_EQ(kept.detail, 400.0f);
    EXPECT_FLOAT_EQ(kept.zNearFar[0], 81.92f);
    EXPECT_FLOAT_EQ(scene.last.detail, 400.0f);
    EXPECT_FLOAT_EQ(scene.last.pos[0], 8192.0f);
    // The NaN and the 100-byte block are counted as bad, the out-of-range one as fixed. None of
    // them costs the client its connection.
    EXPECT_EQ(engine->GetDropCounts().badCamera, 2u);
    EXPECT_EQ(engine->GetDropCounts().fixedCamera, 1u);
    EXPECT_TRUE(server.disconnected.empty());
}

TEST_F(StreamingCameraServerTest, CameraIntervalFollowsTheFlowState)
{
    server.clients = {41};
    Frame();
    FlowControl::FlowRecord& flow = engine->GetClientRecord(0).flow;
    struct Case
    {
        int32_t state;
        float fraction;
        // The count brackets the send interval. Ten sends in 100 steps of 1 ms fit one of about 10
        // ms, four fit 25 to 33 ms and three fit 34 to 49 ms. In NOT_SET nothing is sent.
        size_t sentIn100ms;
    };
    // Frames every millisecond for 100 ms; the first is due at once.
    for (const Case c : {Case{FlowControl::FLOWING, 1.0f, 10}, Case{FlowControl::STALLING, 0.0f, 3},
                         Case{FlowControl::JAMMING, 0.5f, 4}, Case{FlowControl::NOT_SET, 1.0f, 0}})
    {
        server.sent.clear();
        // Puts the last send a full second before time 0, so the first step is due whatever the
        // interval.
        flow.silence.lastCameraSendTime = -1000000;
        for (int ms = 0; ms < 100; ++ms)
        {
            flow.summary.finalState = c.state;
            flow.summary.finalFraction = c.fraction;
            engine->SendCameraInfo(engine->EngineNowUs(), ViewCamera{});
            StreamingClock::Get().StepUs(1000);
        }
        EXPECT_EQ(CamerasSentTo(41), c.sentIn100ms) << c.state;
    }
}

TEST_F(StreamingCameraServerTest, SilentStallingClientsAreDroppedAfterTheirTimeout)
{
    struct Case
    {
        std::vector<uint64_t> clients;
        double dropAfter;
    };
    // The timeout depends on how many clients are connected: a lone client has 60 s, two clients
    // have 10 s.
    for (const Case& c : {Case{{41}, 60.0}, Case{{41, 42}, 10.0}})
    {
        // Each case needs a fresh engine and a clock at 0, so the fixture's own steps are repeated
        // by hand. The extra TearDown that the framework runs afterwards finds engine null, and
        // reset does nothing then.
        SetUp();
        // Assigning in place clears the records while the address that the engine was given stays
        // valid.
        server = test::FakeVoxelServer{};
        server.clients = c.clients;
        Frame();
        for (size_t k = 0; k < c.clients.size(); ++k)
            Receive(c.clients[k], CameraBlock(GoodCamera(), 0));
        Frame();
        // Silence from here; frames every 50 ms on the stepped clock.
        const int64_t start = engine->EngineNowUs();
        int64_t droppedAt = -1;
        // The 70 s cap lies above both timeouts and ends the loop if no drop comes; droppedAt then
        // stays -1 and the check below fails.
        while (droppedAt < 0 && engine->EngineNowUs() - start < 70000000)
        {
            StreamingClock::Get().StepUs(50000);
            Frame();
            if (!server.disconnected.empty())
                droppedAt = engine->EngineNowUs() - start;
        }
        // The silence counts beyond the first 50 ms.
        EXPECT_NEAR(static_cast<double>(droppedAt) * 1e-6, c.dropAfter + 0.05, 0.051) << c.clients.size();
        // The loop stops at the first frame with a disconnect, so a full count means that all
        // clients were dropped in the same frame.
        EXPECT_EQ(server.disconnected.size(), c.clients.size());
        EXPECT_EQ(server.disconnected[0].second, "Disconnected due to inactivity - did you tab away?");
        TearDown();
    }
}
} // namespace
} // namespace ke::kvstreaming
