/*
 * Drives the streaming engine with hand-built messages and checks what reaches the executor, the
 * renderer and the network. On the server side, Receive queues a client's block, Frame runs a
 * streaming pass that ingests it, and ExecuteClientInteracionEventsMessages hands the buffered
 * events to the executor. Some tests skip the queue and call a Use method directly with the
 * sender's id. Fakes record what they are given, and printed text gathers in g_printed. The
 * streaming clock is shared by all tests, so one that sets it by hand sets it back at the end.
 */
#include "game_core/kvStreamingInteraction.h"
#include "game_core/FakeRenderer.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "game_core/LoopbackVoxelStream.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/StreamTestSupport.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
using test::Block;
using test::Compressed;
using test::kNoTimes;
using kvtest::Capture;
using kvtest::g_printed;

// The search resumes one character after each hit, so overlapping matches count too.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Copies the object's memory as it stands, padding included, so T has to be a trivially copyable
// record whose layout is also its wire format.
template <typename T>
std::vector<uint8_t> BytesOf(const T& record)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return std::vector<uint8_t>(p, p + sizeof record);
}

// The stroke number is repeated in radius[0], which lets a test recognise an event after it was
// stored and executed. claimedClient is the id the event itself states, which can differ from the
// client that sends it.
InteractionEvent Event(int32_t stroke, int16_t tool, bool continues, int64_t claimedClient = 0)
{
    InteractionEvent event;
    event.clientId = claimedClient;
    event.strokeId = stroke;
    event.toolId = tool;
    event.continuesStroke = continues ? 1 : 0;
    event.radius[0] = static_cast<float>(stroke);
    return event;
}

// The count is separate from the events so that a test can state an impossible one, such as -1 or
// 129. The payload is the whole buffer whatever the count, 12,304 bytes. The events must fit the
// buffer's array, as the loop does not check this.
std::vector<uint8_t> EventsPayload(const std::vector<InteractionEvent>& events, int32_t count)
{
    auto buffer = std::make_unique<InteractionEventBuffer>();
    buffer->count = count;
    for (size_t i = 0; i < events.size(); ++i)
        buffer->events[i] = events[i];
    return BytesOf(*buffer);
}

// Records lie back to back with no count in front, so a receiver has to derive their number from
// the payload size. matrix[0] repeats the id, which shows whether a transform arrived with the
// entity it was sent for.
std::vector<uint8_t> Transforms(const std::vector<uint32_t>& ids)
{
    std::vector<uint8_t> payload;
    for (const uint32_t id : ids)
    {
        EntityTransfRecord record;
        record.serverEntityId = id;
        record.transform.SetIdentity();
        record.transform.matrix[0] = static_cast<float>(id);
        const auto bytes = BytesOf(record);
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    return payload;
}

struct OwnerScene final : IVoxelScene
{
    // Entity 20 belongs to client 502.
    bool EntityOwnedByClient(int32_t entity, uint64_t client) override { return entity == 20 && client == 502; }
};

// clientId is the sender's id as the engine passes it to the executor, while claimedClientId is
// copied from the event. Keeping both shows that a claimed id does not replace the real one.
struct Executed
{
    int64_t clientId;
    int32_t stroke;
    float radius;
    // The default lets tables of expected events leave this value out.
    int64_t claimedClientId = 0;
};

// Runs a server engine with two connected clients, 501 and 502, on a clock that moves only when a
// test steps it. The engine is given pointers to the fakes, so they are declared before it and
// outlive it.
class StreamingInteractionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StreamingClock::Get().SetManual(0);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        engine->SetVoxelScene(&scene);
        engine->SetUpServer(&server, 1);
        server.clients = {501, 502};
        // This first pass gives the two clients their records, so a test can look up their slots
        // at once.
        Frame();
    }
    void TearDown() override
    {
        // Unhooked before the engine goes away, so nothing it prints while being destroyed reaches
        // the capture.
        kvOut.SetOutputCallback(nullptr);
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    void Frame() { engine->DoServerClientStreaming(true, frame++); }
    // Blocks are numbered per client from 0, as the map creates a missing counter with that value.
    // The block takes effect in the next Frame, not here. For compressed payloads hint is the size
    // after decompression.
    void Receive(uint64_t client, int16_t type, const std::vector<uint8_t>& payload, uint32_t hint = 0)
    {
        const auto block = Block(type, index[client]++, payload, hint);
        engine->OnServerBinMessage(client, block.data(), block.size(), kNoTimes);
    }
    // Nothing is recorded until a test calls this, as the engine starts without an executor from
    // the fixture.
    void Record()
    {
        engine->SetInteractionExecutor([this](const InteractionEvent& event, int64_t clientId) {
            executed.push_back({clientId, event.strokeId, event.radius[0], event.clientId});
        });
    }
    bool Disconnected(uint64_t client) const
    {
        for (const auto& [id, reason] : server.disconnected)
            if (id == client)
                return true;
        return false;
    }

    test::FakeVoxelServer server;
    test::FakeRenderer renderer;
    OwnerScene scene;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t frame = 0;
    std::map<uint64_t, uint64_t> index;
    std::vector<Executed> executed;
};

// Two messages of 100 and 29 events that cannot merge: the buffer keeps the
// first 128 in order, discards one with a single warning, and every event
// runs under the id of the client that sent it, keeping the id it claims
// for the executor to check.
TEST_F(StreamingInteractionTest, FullBufferKeepsOrderAndWarnsOnce)
{
    Record();
    std::vector<InteractionEvent> first;
    std::vector<InteractionEvent> second;
    for (int32_t i = 0; i < 100; ++i)
        first.push_back(Event(i, 1, false, 999));
    for (int32_t i = 100; i < 129; ++i)
        second.push_back(Event(i, 1, false));
    Receive(501, INTERACTION_COMMANDS, EventsPayload(first, 100));
    const auto plain = EventsPayload(second, 29);
    // Type 6 is the compressed form of INTERACTION_COMMANDS. Both forms have to end up in the same
    // buffer, in order of arrival.
    Receive(501, 6, Compressed(plain), static_cast<uint32_t>(plain.size()));
    Frame();
    EXPECT_EQ(engine->GetInteractionEvents().Count(), 128);
    engine->ExecuteClientInteracionEventsMessages();
    ASSERT_EQ(executed.size(), 128u);
    for (int32_t i = 0; i < 128; ++i)
    {
        EXPECT_EQ(executed[i].stroke, i);
        EXPECT_EQ(executed[i].clientId, 501);
        // Strokes 0 to 99 came from the message that claimed client 999, the rest from the one
        // that claimed 0; neither claim changes the executing id of 501.
        EXPECT_EQ(executed[i].claimedClientId, i < 100 ? 999 : 0);
    }
    EXPECT_EQ(Occurrences(g_printed, "Warning: _KvStreaming::ClientInteractEventMan: Too many interaction events put "
                                     "into the event manager - some will be discarded.\n"),
              1u);
    // Execution empties the buffer, so the next frame starts with room for 128 events again.
    EXPECT_EQ(engine->GetInteractionEvents().Count(), 0);
    // The uncompressed message adds nothing here: the counter holds the decompressed size of the
    // second one alone.
    EXPECT_EQ(engine->GetStats().recvDecompr, sizeof(InteractionEventBuffer));
}

TEST_F(StreamingInteractionTest, ContinuedStrokeSegmentsAreReplacedPerClientToolAndStroke)
{
    Record();
    // Stroke 7 of tool 2 continues; its successor replaces it. The same
    // stroke of another tool, a closed stroke and another client's stroke
    // are left alone.
    std::vector<InteractionEvent> events = {Event(7, 2, true), Event(7, 3, true), Event(8, 2, false)};
    events.push_back(Event(7, 2, false));
    // The radius of 70 marks the successor, which otherwise has the same client, tool and stroke
    // as the event it replaces.
    events.back().radius[0] = 70.0f;
    events.push_back(Event(8, 2, false));
    // The same tool and stroke as the first event of client 502, and also continued, so a merge
    // that ignored the client would be noticed.
    Receive(501, INTERACTION_COMMANDS, EventsPayload({Event(7, 2, true)}, 1));
    Receive(502, INTERACTION_COMMANDS, EventsPayload(events, static_cast<int32_t>(events.size())));
    Frame();
    engine->ExecuteClientInteracionEventsMessages();
    ASSERT_EQ(executed.size(), 5u);
    // Six events were sent and five run. The successor takes over its predecessor's place in the
    // order, so radius 70 comes directly after client 501's event and not at the end. The two
    // events of stroke 8 both stay, because the first of them does not continue.
    const Executed want[] = {{501, 7, 7.0f}, {502, 7, 70.0f}, {502, 7, 7.0f}, {502, 8, 8.0f}, {502, 8, 8.0f}};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(executed[i].clientId, want[i].clientId) << i;
        EXPECT_EQ(executed[i].stroke, want[i].stroke) << i;
        EXPECT_EQ(executed[i].radius, want[i].radius) << i;
    }
    EXPECT_EQ(Occurrences(g_printed, "_KvStreaming::UseClientInteracionEventsMessage: Updated previous brush stroke "
                                     "events (-> prolonged segm),\n    not adding 1 new ones (many tiny segments).\n"),
              1u);

    // Within 4 s a further merge prints nothing; after it, once more.
    for (int64_t step : {1000000, 3500000})
    {
        // The steps add up: the first merge here happens at 1 s and is silent, the second at 4.5 s
        // and prints.
        StreamingClock::Get().StepUs(step);
        Receive(501, INTERACTION_COMMANDS, EventsPayload({Event(9, 2, true), Event(9, 2, true)}, 2));
        Frame();
        engine->ExecuteClientInteracionEventsMessages();
    }
    EXPECT_EQ(Occurrences(g_printed, "Updated previous brush stroke events"), 2u);
}

// The budget is 20,000 ms less the last overrun; an executor that runs for
// 45,000 ms leaves 25,000, so the next frame executes nothing and 5,000
// remain. Dropped events are counted and reported at most every 4 s.
TEST_F(StreamingInteractionTest, OverrunCarriesOverAndDroppedEventsAreReported)
{
    // The executor itself moves the clock, which makes one event appear to run for 45 s. The
    // budget can stop only the events after it, not the running one.
    engine->SetInteractionExecutor([this](const InteractionEvent& event, int64_t) {
        executed.push_back({0, event.strokeId, 0.0f});
        StreamingClock::Get().StepUs(45000000);
    });
    const auto three = EventsPayload({Event(1, 1, false), Event(2, 1, false), Event(3, 1, false)}, 3);
    Receive(501, INTERACTION_COMMANDS, three);
    Frame();
    engine->ExecuteClientInteracionEventsMessages();
    // The first event starts within the 20,000 ms and uses 45,000, so the other two are dropped
    // and 25,000 carry over.
    EXPECT_EQ(executed.size(), 1u);
    EXPECT_EQ(engine->GetInteractionOverrunMs(), 25000);
    EXPECT_EQ(engine->GetUnexecutedEventCount(), 2u);
    EXPECT_EQ(Occurrences(g_printed, "Dropped 2 interaction events unexecuted so far."), 1u);

    Receive(501, INTERACTION_COMMANDS, three);
    Frame();
    engine->ExecuteClientInteracionEventsMessages();
    EXPECT_EQ(executed.size(), 1u);
    // 20,000 less the 25,000 carried over leaves nothing to spend. The three new events are
    // dropped, which makes five in total, and the overrun shrinks to 5,000.
    EXPECT_EQ(engine->GetInteractionOverrunMs(), 5000);
    EXPECT_EQ(engine->GetInteractionEvents().Count(), 0);
    EXPECT_EQ(engine->GetUnexecutedEventCount(), 5u);
    // The clock has not moved since the first report, so the higher total is not printed yet.
    EXPECT_EQ(Occurrences(g_printed, "interaction events unexecuted so far."), 1u);

    // Without an executor every event is dropped, and the overrun drains.
    engine->SetInteractionExecutor(nullptr);
    // Exactly 4 s after the first report the next one is due, and it prints the running total of 2
    // + 3 + 3 = 8.
    StreamingClock::Get().StepUs(4000000);
    Receive(501, INTERACTION_COMMANDS, three);
    Frame();
    engine->ExecuteClientInteracionEventsMessages();
    // The remaining 5,000 ms fit into this frame's 20,000, so the overrun ends at 0 and not at a
    // negative value.
    EXPECT_EQ(engine->GetInteractionOverrunMs(), 0);
    EXPECT_EQ(Occurrences(g_printed, "Dropped 8 interaction events unexecuted so far."), 1u);
}

TEST_F(StreamingInteractionTest, ClientCommandsAreStoredAndTheirKeysPrinted)
{
    ClientCommands commands;
    commands.keys[0] = uint64_t{1} << 3;
    // The keys form one bit set over 64-bit words: bit 200 is bit 8 of word 3, because that word
    // starts at 192.
    commands.keys[3] = uint64_t{1} << (200 - 192);
    commands.eye[1] = 8192.0f;
    Receive(502, CLIENT_COMMANDS, BytesOf(commands));
    Frame();
    // The print pairs each set bit with a number 61 higher: 3 with 64 and 200 with 261.
    EXPECT_NE(g_printed.find("{3->64}{200->261}"), std::string::npos);
    const int32_t slot = engine->GetClientLists().FindCurrent(502);
    ASSERT_GE(slot, 0);
    // Compares the whole record, so the fields this test left at their defaults have to arrive
    // unchanged as well.
    EXPECT_EQ(std::memcmp(&engine->GetClientRecord(slot).commands, &commands, sizeof commands), 0);
    EXPECT_EQ(engine->GetStats().recvMsgs, 1u);
    // The client's user record holds them for the voxel scene: newly
    // pressed until the scene latches the frame's keys.
    LegacyUserRecord& user = engine->GetClientRecord(slot).user;
    EXPECT_EQ(user.valid, 1);
    EXPECT_TRUE(user.Pressed(3));
    EXPECT_TRUE(user.Held(200));
    EXPECT_FALSE(user.Held(4));
    EXPECT_FLOAT_EQ(user.rayOrigin[1], 8192.0f);
    EXPECT_FLOAT_EQ(user.rayLength, 2457600.0f);
    // Latching turns the current keys into the old ones: key 3 is still held afterwards but no
    // longer counts as newly pressed.
    user.Latch();
    EXPECT_TRUE(user.Held(3));
    EXPECT_FALSE(user.Pressed(3));
}

TEST_F(StreamingInteractionTest, BubblesReachTheRendererWithTheClientsSlot)
{
    std::vector<uint8_t> bubble(kPlayerBubbleBytes);
    // The pattern repeats every 13 bytes, so it differs by position yet still compresses.
    for (size_t i = 0; i < bubble.size(); ++i)
        bubble[i] = static_cast<uint8_t>(i % 13);
    Receive(502, PLAYER_LOD_PRIORITY_BUBBLE, bubble);
    Receive(501, PLAYER_LOD_PRIORITY_BUBBLE_COMPR, Compressed(bubble), kPlayerBubbleBytes);
    Frame();
    ASSERT_EQ(renderer.bubbles.size(), 2u);
    // The renderer is given the client's slot in the server's lists, not its id, so the expected
    // value is looked up for each sender.
    EXPECT_EQ(renderer.bubbles[0].first, engine->GetClientLists().FindCurrent(502));
    EXPECT_EQ(renderer.bubbles[1].first, engine->GetClientLists().FindCurrent(501));
    EXPECT_EQ(renderer.bubbles[0].second, bubble);
    EXPECT_EQ(renderer.bubbles[1].second, bubble);

    // A client the server has no record of is reported at most every 2 s.
    engine->UsePlayerPriorityBubbleMessage(77, Block(PLAYER_LOD_PRIORITY_BUBBLE, 0, bubble).data(), 0);
    // The clock stands still between the two calls, so this one falls within the same 2 s and
    // prints nothing.
    engine->UsePlayerPriorityBubbleMessage(77, Block(PLAYER_LOD_PRIORITY_BUBBLE, 1, bubble).data(), 0);
    // The id appears in decimal and as 16 hex digits, 77 being 0x4d.
    EXPECT_EQ(Occurrences(g_printed, "Warning: _KvStreaming::UsePlayerPriorityBubbleMessage: Received player bubble "
                                     "from client 77 (000000000000004d) but such client doesn't seem to have a ctx "
                                     "on server (client disconnected?).\n"),
              1u);
    EXPECT_EQ(renderer.bubbles.size(), 2u);

    // A client engine drops bubbles with its own warning.
    _KvStreaming client;
    // This engine is given no server, which is what makes it act as a client here.
    client.SetRenderer(&renderer);
    client.UsePlayerPriorityBubbleMessage(-2, Block(PLAYER_LOD_PRIORITY_BUBBLE, 0, bubble).data(), 0);
    EXPECT_NE(g_printed.find("Warning: _KvStreaming::UsePlayerPriorityBubbleMessage: Received a "
                             "PLAYER_LOD_PRIORITY_BUBBLE message on client - why?\n"),
              std::string::npos);
    EXPECT_EQ(renderer.bubbles.size(), 2u);
}

// Receivers read only inside the message: input of the wrong size or with an
// impossible event count is dropped, counted and its sender disconnected,
// while the other client's input in the same frame still applies.
TEST_F(StreamingInteractionTest, MalformedClientInputIsDroppedAndItsSenderDisconnected)
{
    Record();
    const auto good = EventsPayload({Event(4, 1, false)}, 1);
    // One byte more than the fixed buffer size; the case with one byte less is built from the same
    // payload below.
    auto longer = good;
    longer.push_back(0);
    const std::vector<uint8_t> bubble(kPlayerBubbleBytes, 1);
    // The member pointer names the drop counter a case has to raise, so one loop can check all the
    // receivers.
    struct Case
    {
        const char* what;
        int16_t type;
        std::vector<uint8_t> payload;
        bool compress;
        uint64_t DropCounts::*counter;
    };
    const Case cases[] = {
        {"71-byte commands", CLIENT_COMMANDS, std::vector<uint8_t>(71), false, &DropCounts::badCommands},
        {"73-byte commands", CLIENT_COMMANDS, std::vector<uint8_t>(73), false, &DropCounts::badCommands},
        {"559-byte bubble", PLAYER_LOD_PRIORITY_BUBBLE, std::vector<uint8_t>(559, 1), false, &DropCounts::badBubble},
        {"559-byte compressed bubble", PLAYER_LOD_PRIORITY_BUBBLE_COMPR, std::vector<uint8_t>(559, 1), true,
         &DropCounts::badBubble},
        {"n = -1", INTERACTION_COMMANDS, EventsPayload({}, -1), false, &DropCounts::badEvents},
        {"n = 129", INTERACTION_COMMANDS, EventsPayload({}, 129), false, &DropCounts::badEvents},
        {"n = 129 compressed", 6, EventsPayload({}, 129), true, &DropCounts::badEvents},
        {"12,305 bytes", INTERACTION_COMMANDS, longer, false, &DropCounts::badEvents},
        {"12,303 bytes", INTERACTION_COMMANDS, std::vector<uint8_t>(good.begin(), good.end() - 1), false,
         &DropCounts::badEvents},
    };
    uint64_t client = 600;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case uses a new client id, because the sender of the case before has been
        // disconnected. The frame that follows gives the newcomer its record before its bad
        // message arrives.
        server.clients = {501, client};
        Frame();
        const uint64_t before = engine->GetDropCounts().*c.counter;
        if (c.compress)
            Receive(client, c.type, Compressed(c.payload), static_cast<uint32_t>(c.payload.size()));
        else
            Receive(client, c.type, c.payload);
        // Client 501 sends valid input in the same frame, to show that dropping one sender's
        // message does not stop the other's.
        Receive(501, INTERACTION_COMMANDS, good);
        Receive(501, PLAYER_LOD_PRIORITY_BUBBLE, bubble);
        const size_t bubbles = renderer.bubbles.size();
        Frame();
        engine->ExecuteClientInteracionEventsMessages();
        EXPECT_EQ(engine->GetDropCounts().*c.counter, before + 1);
        // Exactly one event means the good one ran and nothing from the bad message got into the
        // buffer.
        ASSERT_EQ(executed.size(), 1u);
        EXPECT_EQ(executed[0].clientId, 501);
        executed.clear();
        EXPECT_EQ(renderer.bubbles.size(), bubbles + 1);
        // The disconnection is looked for only after this further pass.
        Frame();
        EXPECT_TRUE(Disconnected(client));
        EXPECT_FALSE(Disconnected(501));
        ++client;
    }

    // A corrupt frame is dropped by the decompression alone.
    auto corrupt = Compressed(good);
    // Damages one byte in the middle and one near the start. Unlike the cases above, which
    // decompress but have a wrong size or count, this payload fails earlier, and its sender stays
    // connected.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[5] ^= 0x5A;
    Receive(501, 6, corrupt, static_cast<uint32_t>(good.size()));
    Frame();
    engine->ExecuteClientInteracionEventsMessages();
    EXPECT_TRUE(executed.empty());
    EXPECT_FALSE(Disconnected(501));
}

// A client moves its own entity and those the scene says it owns; records
// for any other entity are skipped, counted and reported every 2 s per
// client, while the allowed records of the same message still apply.
TEST_F(StreamingInteractionTest, ClientsMoveOnlyTheEntitiesTheyOwn)
{
    const int32_t first = engine->GetClientLists().FindCurrent(501);
    const int32_t second = engine->GetClientLists().FindCurrent(502);
    // Client 501 gets entity 10 through its record, while client 502 gets entity 20 through the
    // scene, so both sources of permission are used.
    engine->GetClientRecord(first).ownEntity = 10;
    auto withTail = Transforms({10});
    // One record takes 76 bytes, so 150 bytes hold one whole record and an incomplete second one.
    withTail.resize(150, 0xEE); // the 74 bytes after the record are ignored
    Receive(501, REND_ENTITY_TRANSF, withTail);
    // Entity 10 is allowed and the other three are skipped one by one. 0xFFFFFFFF would be -1 as a
    // signed entity id, and it is refused like 20 and 30.
    Receive(501, REND_ENTITY_TRANSF, Transforms({10, 20, 30, 0xFFFFFFFFu}));
    const auto owned = Transforms({20, 20});
    Receive(502, REND_ENTITY_TRANSF_COMPR, Compressed(owned), static_cast<uint32_t>(owned.size()));
    Receive(502, REND_ENTITY_TRANSF, Transforms({10}));
    Frame();
    // The ingest orders the two senders' messages by itself; the ids count.
    std::vector<uint32_t> ids;
    for (const auto& t : renderer.transforms)
    {
        ids.push_back(t.id);
        EXPECT_EQ(t.first, static_cast<float>(t.id));
        EXPECT_FALSE(t.punchThrough);
    }
    std::sort(ids.begin(), ids.end());
    // Entity 10 comes twice from client 501 and entity 20 twice from client 502; none of the four
    // refused records got through.
    EXPECT_EQ(ids, (std::vector<uint32_t>{10, 10, 20, 20}));
    EXPECT_EQ(engine->GetClientRecord(first).foreignTransforms, 3u);
    EXPECT_EQ(engine->GetClientRecord(second).foreignTransforms, 1u);
    EXPECT_EQ(engine->GetDropCounts().foreignTransforms, 4u);
    const std::string skipped = "Warning: _KvStreaming::UseRendEntityPropMessage: Skipped transforms of entities client ";
    EXPECT_NE(g_printed.find(skipped + "501 may not move (3 so far).\n"), std::string::npos);
    EXPECT_NE(g_printed.find(skipped + "502 may not move (1 so far).\n"), std::string::npos);

    for (int64_t step : {1000000, 1000000})
    {
        // The first step ends 1 s after the last report and stays silent. The second reaches 2 s
        // and prints the total of 3 + 2 = 5, which includes the refusal that was not reported.
        StreamingClock::Get().StepUs(step);
        Receive(501, REND_ENTITY_TRANSF, Transforms({30}));
        Frame();
    }
    EXPECT_EQ(Occurrences(g_printed, skipped + "501"), 2u);
    EXPECT_NE(g_printed.find(skipped + "501 may not move (5 so far).\n"), std::string::npos);
    // Refused entities are only skipped and counted; unlike malformed input, they do not cost the
    // client its connection.
    EXPECT_TRUE(server.disconnected.empty());

    // A sender without a record moves nothing.
    engine->UseRendEntityPropMessage(77, Block(REND_ENTITY_TRANSF, 0, Transforms({10})).data(), REND_ENTITY_TRANSF,
                                     REND_ENTITY_TRANSF_COMPR);
    EXPECT_EQ(renderer.transforms.size(), 4u);
}

// On a client every record goes to the renderer; a refused record of a
// normal type is reported the first time and then every 1,000th, one count
// per family, refused punch-through records are not reported.
TEST(StreamingEntityProperties, ClientAppliesRecordsAndReportsRefusals)
{
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    test::FakeRenderer renderer;
    // The fake renderer refuses this entity id, which stands for one the client's renderer cannot
    // map.
    renderer.unmapped = {1234567};
    _KvStreaming client;
    client.SetRenderer(&renderer);
    // The 10 extra bytes do not make a whole record, so two records have to come out of this
    // payload.
    std::vector<uint8_t> dynamics(2 * sizeof(EntityDynamicsRecord) + 10);
    for (uint32_t i = 0; i < 2; ++i)
    {
        EntityDynamicsRecord record;
        record.serverEntityId = 40 + i;
        record.dynamics[0] = static_cast<uint8_t>(7 + i);
        std::memcpy(dynamics.data() + i * sizeof record, &record, sizeof record);
    }
    client.UseRendEntityPropMessage(-2, Block(REND_ENTITY_DYNAMICS_PT, 0, dynamics).data(), REND_ENTITY_DYNAMICS_PT,
                                    REND_ENTITY_DYNAMICS_PT_COMPR);
    ASSERT_EQ(renderer.dynamics.size(), 2u);
    EXPECT_EQ(renderer.dynamics[1].id, 41u);
    // The first data byte of the second record is 7 + 1 = 8, which shows that the receiver
    // advances by a full record.
    EXPECT_EQ(renderer.dynamics[1].first, 8.0f);
    EXPECT_TRUE(renderer.dynamics[1].punchThrough);

    // The refused record comes first and a valid one for entity 5 follows, so the count of 1,001
    // applied transforms below proves that a refusal does not end the message.
    const auto refused = Block(REND_ENTITY_TRANSF, 0, Transforms({1234567, 5}));
    for (int i = 0; i < 1001; ++i)
        client.UseRendEntityPropMessage(-2, refused.data(), REND_ENTITY_TRANSF, REND_ENTITY_TRANSF_COMPR);
    const auto refusedPt = Block(REND_ENTITY_TRANSF_PT, 0, Transforms({1234567}));
    client.UseRendEntityPropMessage(-2, refusedPt.data(), REND_ENTITY_TRANSF_PT, REND_ENTITY_TRANSF_PT_COMPR);
    EXPECT_EQ(renderer.transforms.size(), 1001u);
    EXPECT_EQ(Occurrences(g_printed, "Error: UseRendEntityPropMessage: Failed to update renderer's entity property "
                                     "with server-side entity #1,234,567 (message type: REND_ENTITY_TRANSF)!\n"),
              2u);
    // Counts failures of any type: the two reports are those of REND_ENTITY_TRANSF, so the
    // punch-through refusal added none.
    EXPECT_EQ(Occurrences(g_printed, "Failed to update"), 2u);
    kvOut.SetOutputCallback(nullptr);
}

// A client applies punch-through properties as they come and the others
// with the frame they belong to.
TEST(StreamingEntityProperties, PunchThroughGoesAheadOfTheFrame)
{
    StreamingClock::Get().SetManual(0);
    test::FakeRenderer renderer;
    _KvStreaming client;
    client.SetRenderer(&renderer);
    client.GetLoader().ReserveChunks(16);
    auto receive = [&](const std::vector<uint8_t>& block) {
        client.OnClientBinMessage(block.data(), block.size(), kNoTimes);
    };
    std::vector<uint8_t> dynamics(sizeof(EntityDynamicsRecord));
    // The record begins with the entity id, and on a little-endian machine its lowest byte comes
    // first, so this gives entity 9.
    dynamics[0] = 9;
    const auto transforms = Transforms({3});
    // This normal transform has the lowest index, yet it has to wait while the punch-through
    // messages after it are applied.
    receive(Block(REND_ENTITY_TRANSF, 0, transforms));
    receive(Block(REND_ENTITY_TRANSF_PT_COMPR, 1, Compressed(transforms), static_cast<uint32_t>(transforms.size())));
    receive(Block(REND_ENTITY_DYNAMICS_PT, 2, dynamics));
    // No FRAME_COMPLETED has arrived yet, so this pass may apply the two punch-through messages
    // only.
    client.IngestAccumulatedMessages(false, 0);
    ASSERT_EQ(renderer.transforms.size(), 1u);
    EXPECT_TRUE(renderer.transforms[0].punchThrough);
    ASSERT_EQ(renderer.dynamics.size(), 1u);
    EXPECT_EQ(renderer.dynamics[0].id, 9u);
    EXPECT_TRUE(renderer.dynamics[0].punchThrough);

    // The empty FRAME_COMPLETED message closes the frame and releases the transform that was held
    // back.
    receive(Block(FRAME_COMPLETED, 3, {}));
    client.IngestAccumulatedMessages(false, 0);
    ASSERT_EQ(renderer.transforms.size(), 2u);
    EXPECT_FALSE(renderer.transforms[1].punchThrough);
    // No message may keep its loader record once applied, whether it went ahead or waited for the
    // frame.
    EXPECT_EQ(client.GetLoader().UsedRecords(), 0);
    EXPECT_EQ(client.GetStats().recvMsgs, 4u);
    StreamingClock::Get().SetReal();
}

// At 50,000 B/s a message of 100 records (7,600 bytes) holds the next one
// back for 0.152 s on the streaming clock; a limit of 0 sends nothing.
TEST(StreamingEntityProperties, ClientTransformsFollowTheByteRateLimit)
{
    StreamingClock::Get().SetManual(1000000);
    test::FakeRenderer renderer;
    _KvStreaming client;
    client.SetRenderer(&renderer);
    // Refills the renderer with 100 changed entities, which stands for one more frame of movement.
    auto pending = [&renderer]() {
        renderer.pendingTransforms.clear();
        for (uint32_t id = 0; id < 100; ++id)
        {
            EntityTransfRecord record;
            record.serverEntityId = id;
            record.transform.SetIdentity();
            renderer.pendingTransforms.push_back(record);
        }
    };
    EXPECT_EQ(client.SendClientObjsTransforms(0), 0);
    EXPECT_EQ(client.GetSenderMsgIdx(), 0u) << "nothing pending, nothing sent";
    pending();
    EXPECT_EQ(client.SendClientObjsTransforms(0), 0);
    // The call returns 0 with or without a message, so the sender's message index is what tells
    // whether something was sent.
    ASSERT_EQ(client.GetSenderMsgIdx(), 1u);
    MessageHeader header;
    // The last message sent is still in the assembly buffer, so its header can be read there
    // without a network stream.
    std::memcpy(&header, client.GetAssemblyBuffer().Bytes(), sizeof header);
    EXPECT_TRUE(header.type == REND_ENTITY_TRANSF || header.type == REND_ENTITY_TRANSF_COMPR) << header.type;
    EXPECT_EQ(header.uncomprDataSizeHint, 7600u);

    pending();
    // 7,600 / 50,000 s is 152,000 microseconds; this stops one short of it, and the single step
    // below reaches it exactly.
    StreamingClock::Get().StepUs(151999);
    client.SendClientObjsTransforms(0);
    EXPECT_EQ(client.GetSenderMsgIdx(), 1u);
    EXPECT_EQ(renderer.pendingTransforms.size(), 100u) << "a blocked pass leaves the changes";
    StreamingClock::Get().StepUs(1);
    // Sends the changes left by the blocked pass; no refill was needed in between.
    client.SendClientObjsTransforms(0);
    EXPECT_EQ(client.GetSenderMsgIdx(), 2u);

    client.SetTransformSyncLimit(0);
    pending();
    // After 10 s the wait from the last message is long over, so the limit of 0 is all that holds
    // the changes back.
    StreamingClock::Get().StepUs(10000000);
    client.SendClientObjsTransforms(0);
    EXPECT_EQ(client.GetSenderMsgIdx(), 2u);
    EXPECT_EQ(renderer.pendingTransforms.size(), 100u);
    StreamingClock::Get().SetReal();
}

// Client commands go at most every 100 ms: ten in a second, whatever the
// frame rate.
TEST(StreamingClientCommands, AtMostTenASecond)
{
    _KvStreaming client;
    int sent = 0;
    // About 60 frames a second. The times are not multiples of 100 ms: the second slot is taken at
    // 6 x 16,667 = 100,002 and the tenth at 900,018. A true result also uses up the slot.
    for (int64_t now = 0; now < 1000000; now += 16667)
        sent += client.TakeClientCommandsSlot(now) ? 1 : 0;
    EXPECT_EQ(sent, 10);
    struct Step
    {
        int64_t now;
        bool due;
    };
    // A fresh engine has no earlier slot to wait for, so its first call is due at once. Exactly
    // 100 ms later counts as due, one microsecond less does not.
    _KvStreaming edges;
    const Step steps[] = {{5000000, true}, {5099999, false}, {5100000, true}, {5100001, false}, {5250000, true}};
    for (const Step& step : steps)
        EXPECT_EQ(edges.TakeClientCommandsSlot(step.now), step.due) << step.now;
}

// Keeps each call of the signal in order, so a second or unwanted call would show up in the
// comparison.
struct ModesReceiver final : sigslot::slot_owner
{
    std::vector<std::pair<uint32_t, uint32_t>> got;
    void OnModes(uint32_t pbr, uint32_t grouping) { got.emplace_back(pbr, grouping); }
};

// New clients get the server's modes in 8 plain bytes, GROUP_2x2x2 too; a
// client hands them to its renderer and its signal, and drops a shorter
// payload.
TEST(StreamingInitialServerInfo, NewClientsGetTheServersModes)
{
    StreamingClock::Get().SetManual(0);
    test::FakeVoxelServer server;
    test::FakeRenderer serverRenderer;
    // The two modes differ, so a swap between sending and applying them would be noticed.
    serverRenderer.serverModes[0] = 3;
    serverRenderer.serverModes[1] = 1;
    _KvStreaming engine;
    engine.SetRenderer(&serverRenderer);
    EXPECT_EQ(engine.SendInitialServerInfo(nullptr, 0), -1) << "no server stream";
    engine.SetUpServer(&server, 1);
    server.clients = {11, 12};
    engine.DoServerClientStreaming(true, 0);
    std::vector<std::vector<uint8_t>> infos;
    for (const auto& sent : server.sent)
    {
        MessageHeader header;
        std::memcpy(&header, sent.bytes.data(), sizeof header);
        // The server sends other messages in the same pass, so the test picks out the type it
        // checks.
        if (header.type != INITIAL_SERVER_INFO)
            continue;
        EXPECT_EQ(header.dataSize, 8u);
        EXPECT_EQ(header.uncomprDataSizeHint, 8u);
        infos.push_back(sent.bytes);
    }
    ASSERT_EQ(infos.size(), 2u);
    engine.DoServerClientStreaming(true, 1);
    // The type field starts at byte 16 of the header, so its low byte is enough to count these
    // messages.
    EXPECT_EQ(std::count_if(server.sent.begin(), server.sent.end(),
                            [](const auto& sent) { return sent.bytes[16] == INITIAL_SERVER_INFO; }),
              2)
        << "only new clients get it";

    test::FakeRenderer renderer;
    ModesReceiver receiver;
    _KvStreaming client;
    client.SetRenderer(&renderer);
    client.initialServerInfo.Connect(&receiver, &ModesReceiver::OnModes);
    client.GetLoader().ReserveChunks(16);
    // Feeds the server's own bytes to the client, so both ends have to agree on the layout.
    client.OnClientBinMessage(infos[0].data(), infos[0].size(), kNoTimes);
    // One byte short of the two 32-bit modes.
    const auto shorter = Block(INITIAL_SERVER_INFO, 1, std::vector<uint8_t>(7, 5));
    client.OnClientBinMessage(shorter.data(), shorter.size(), kNoTimes);
    client.IngestAccumulatedMessages(false, 0);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{3, 1}};
    // One entry in each list: the valid message was applied once, and the short one reached
    // neither the renderer nor the signal.
    EXPECT_EQ(renderer.flagUpdates, want);
    EXPECT_EQ(receiver.got, want);
    EXPECT_EQ(client.GetDropCounts().badServerInfo, 1u);
    // The dropped message has to give back its loader record just like the applied one.
    EXPECT_EQ(client.GetLoader().UsedRecords(), 0);
    StreamingClock::Get().SetReal();
}

// The renderer's changed bubble waits in the renderer while the client is
// not connected, then reaches the server once per change.
TEST(StreamingPlayerBubble, AChangedBubbleGoesToTheServerOnceConnected)
{
    test::LoopbackVoxelStream loopback;
    ASSERT_NE(loopback.server, nullptr);
    network::ClientStream* const stream = loopback.stream.get();
    ke::test::ServerRecorder& recorder = loopback.recorder;
    stream->SetSessionGuid(Guid::Generate());

    test::FakeRenderer renderer;
    for (size_t i = 0; i < kPlayerBubbleBytes; ++i)
        renderer.ownBubble[i] = static_cast<uint8_t>(i * 7);
    renderer.ownBubbleChanged = true;
    _KvStreaming client;
    client.SetRenderer(&renderer);
    // Bound without a dispatcher: the test acknowledges the stream itself.
    client.CreateClient(stream, nullptr);
    // While the stream is not connected the call fails before it takes the change from the
    // renderer. Clearing the flag here would lose the bubble.
    EXPECT_EQ(client.SendPlayerBubble(), -1);
    EXPECT_TRUE(renderer.ownBubbleChanged) << "the change waits for the connection";

    ASSERT_TRUE(loopback.Join());
    EXPECT_EQ(client.SendPlayerBubble(), 0);
    EXPECT_FALSE(renderer.ownBubbleChanged);
    // Returns 0 as well, although nothing is left to send, so the message index below is the real
    // check.
    EXPECT_EQ(client.SendPlayerBubble(), 0);
    EXPECT_EQ(client.GetSenderMsgIdx(), 1u) << "an unchanged bubble is not sent again";

    // The message crosses a real stream and arrives some time later, so the test waits for it
    // instead of reading the recorder at once.
    ASSERT_TRUE(ke::test::WaitUntil([&] { return !recorder.Messages().empty(); }));
    const std::string bytes = recorder.Messages().front().payload;
    ASSERT_GE(bytes.size(), sizeof(MessageHeader));
    MessageHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // These size checks end the test before the copy below could read past a short message.
    ASSERT_GE(bytes.size(), sizeof header + header.dataSize);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + sizeof header;
    std::vector<uint8_t> payload(data, data + header.dataSize);
    // The sender may use the compressed or the plain form, and the test accepts both as long as
    // the content matches.
    if (header.type == PLAYER_LOD_PRIORITY_BUBBLE_COMPR)
    {
        std::vector<uint8_t> plain(header.uncomprDataSizeHint);
        // The buffer starts at the size given by the hint and is then set to the length the
        // decompression reports.
        plain.resize(ZSTD_decompress(plain.data(), plain.size(), payload.data(), payload.size()));
        payload = plain;
    }
    else
        EXPECT_EQ(header.type, PLAYER_LOD_PRIORITY_BUBBLE);
    EXPECT_EQ(payload, renderer.ownBubble);
}

TEST(StreamingInteractionReceivers, ZeroHintIsReportedAndDropped)
{
    g_printed.clear();
    kvOut.SetOutputCallback(&Capture);
    test::FakeVoxelServer server;
    _KvStreaming engine;
    engine.SetServerStream(&server);
    // No client has connected here, so record 0 is given the sender's id by hand.
    engine.GetClientRecord(0).clientId = 9;
    auto block = Block(6, 0, std::vector<uint8_t>(40));
    // The size hint takes four bytes at offset 28 of the header. With 0 there a receiver does not
    // know how much room to decompress into.
    std::memset(block.data() + 28, 0, 4);
    engine.UseClientInteracionEventsMessage(9, block.data(), block.size());
    EXPECT_EQ(engine.GetInteractionEvents().Count(), 0);
    EXPECT_NE(g_printed.find("Warning: _KvStreaming::UseClientInteracionEventsMessage: Invalid message uncompressed "
                             "size hint.\n"),
              std::string::npos);
    // The same block is used again with another type at byte 16, so each receiver meets the same
    // zero hint.
    block[16] = PLAYER_LOD_PRIORITY_BUBBLE_COMPR;
    engine.UsePlayerPriorityBubbleMessage(9, block.data(), block.size());
    EXPECT_NE(g_printed.find("Warning: _KvStreaming::UsePlayerPriorityBubbleMessage: Invalid message uncompressed "
                             "size hint.\n"),
              std::string::npos);
    block[16] = REND_ENTITY_TRANSF_COMPR;
    engine.UseRendEntityPropMessage(9, block.data(), REND_ENTITY_TRANSF, REND_ENTITY_TRANSF_COMPR);
    EXPECT_NE(g_printed.find("Warning: _KvStreaming::UseRendEntityPropMessage: Invalid message uncompressed size "
                             "hint.\n"),
              std::string::npos);
    // The three receivers share one counter, so each has to drop its message exactly once.
    EXPECT_EQ(engine.GetDropCounts().badHint, 3u);
    kvOut.SetOutputCallback(nullptr);
}
} // namespace
} // namespace ke::kvstreaming
