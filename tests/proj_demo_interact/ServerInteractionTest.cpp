#include "proj_demo_interact/ServerInteraction.h"

#include "EventFixture.h"
#include "game_core/FakeRenderer.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace ke::kvstreaming;
using kvtest::Down;

const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
constexpr uint64_t kOther = 77;

std::string g_printed;
void Capture(const char* text) { g_printed.append(text); }

// The slab of EventFixture behind a streaming server with two connections:
// kClient and kOther.
class ServerInteractionTest : public ::testing::Test, public kvtest::EventFixture
{
protected:
    void SetUp() override
    {
        StreamingClock::Get().SetManual(0);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        core.interaction.clientGids.fill(kDemoNoClient);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        engine->SetUpServer(&server, 1);
        server.clients = {uint64_t(kvtest::kClient), kOther};
        engine->DoServerClientStreaming(true, frame++);
        DemoServeClientInteractEvents(*engine, core);
    }
    void TearDown() override
    {
        kvOut.SetOutputCallback(nullptr);
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    // One INTERACTION_COMMANDS message from the connection, then a server frame
    // and its execution of the events.
    void Send(uint64_t connection, const ClientInteractEvent& event)
    {
        auto buffer = std::make_unique<InteractionEventBuffer>();
        buffer->count = 1;
        buffer->events[0] = event;
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.get());
        const auto block = test::Block(INTERACTION_COMMANDS, index[connection]++,
                                       std::vector<uint8_t>(bytes, bytes + sizeof *buffer));
        engine->OnServerBinMessage(connection, block.data(), block.size(), kNoTimes);
        engine->DoServerClientStreaming(true, frame++);
        engine->ExecuteClientInteracionEventsMessages();
    }

    test::FakeVoxelServer server;
    test::FakeRenderer renderer;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t frame = 0;
    std::map<uint64_t, uint64_t> index;
};

// A removal sent on its own connection runs with that connection's GID
// and takes matter out of the slab; the client record is the stream's.
TEST_F(ServerInteractionTest, EventOnTheStreamEditsTheWorld)
{
    const int64_t before = Count();
    Send(uint64_t(kvtest::kClient), Down(TOOL_REMOVAL, 256.0f, 256.0f, 40.0f));
    EXPECT_LT(Count(), before);
    EXPECT_EQ(core.interaction.forgedEvents, 0u);
    const int32_t record = engine->GetClientLists().FindCurrent(uint64_t(kvtest::kClient));
    ASSERT_GE(record, 0);
    EXPECT_EQ(core.interaction.clientGids[size_t(record)], uint64_t(kvtest::kClient));
}

// Events that must change nothing: a GID forged by another connection, the
// server-internal GID claimed by a client, and a connection the stream does
// not serve.
TEST_F(ServerInteractionTest, ForeignGidsChangeNothing)
{
    struct Case
    {
        const char* name;
        uint64_t connection;
        int64_t claimed;
        uint64_t forged;
    };
    const Case cases[] = {
        {"another connection's GID", kOther, kvtest::kClient, 1},
        {"the internal GID", uint64_t(kvtest::kClient), kDemoInternalClient, 1},
        {"an unserved connection", 999, 999, 0},
    };
    const uint64_t sum = Checksum();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        core.interaction.forgedEvents = 0;
        ClientInteractEvent event = Down(TOOL_REMOVAL, 256.0f, 256.0f, 40.0f);
        event.clientId = c.claimed;
        Send(c.connection, event);
        EXPECT_EQ(Checksum(), sum);
        EXPECT_EQ(core.interaction.forgedEvents, c.forged);
    }
}

// A second binding of a collection reads the layers already in the manager
// and leaves them as they are, and gives every pen the collection set-up's
// box; a manager without a volume layer is refused.
TEST(ServerInteractionBind, BindsExistingLayersOnly)
{
    kvtest::EventFixture fixture;
    const uint64_t sum = fixture.Checksum();
    EXPECT_TRUE(DemoBindCollection(fixture.core, 0, *fixture.managers[0]));
    EXPECT_EQ(fixture.Checksum(), sum);
    EXPECT_GT(fixture.Count(), 0);
    const _KvVPlotterHead& head = *fixture.core.Collection(0);
    ASSERT_GT(head.lodRecordCount, 1);
    constexpr int32_t h = 1 << 27;
    for (int32_t i = 0; i < head.lodRecordCount; ++i)
    {
        const AABB3i& b = head.levelCaches[size_t(i)].penBox;
        EXPECT_TRUE(b.minX == -h && b.minY == -h && b.minZ == -h && b.maxX == h && b.maxY == h && b.maxZ == h) << i;
    }
    auto empty = ke::database::LayerManager::CreateInMemory(13);
    EXPECT_FALSE(DemoBindCollection(fixture.core, 1, *empty));
    EXPECT_FALSE(DemoBindCollection(fixture.core, kProjMaxCollections, *fixture.managers[0]));
}
} // namespace
