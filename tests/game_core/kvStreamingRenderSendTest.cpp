/*
 * Tests the sending side: action lists placed in a FakeRenderer are turned into messages by the
 * engine and caught by a FakeVoxelServer. SetUp connects client 501 by running one streaming
 * frame, and a test then calls SendKEVVStuff for a whole list or SendKEVVRASTData for a single
 * state. Sent takes the caught messages, unpacks them and empties the server's list, so a second
 * call sees just what came later. Checks cover batching and order, message indices, the payload
 * cache shared between clients and the reports for states that cannot be sent.
 */
#include "game_core/FakeRenderer.h"
#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
using kvtest::Capture;
using kvtest::g_printed;
using Action = test::FakeRenderer::Action;

// The kind fills the first four bytes and the payload begins at byte 8.
Action MakeAction(uint32_t kind, uint32_t tag = 0)
{
    Action action{};
    std::memcpy(action.data(), &kind, 4);
    // A mark of the item in its first payload word, to follow its order.
    std::memcpy(action.data() + 8, &tag, 4);
    return action;
}

// The header is kept as it was sent, so its dataSize is the size on the wire and can be smaller
// than the payload held here.
struct Message
{
    uint64_t client;
    MessageHeader header;
    std::vector<uint8_t> payload; // decompressed
};

// Holds one engine with a fake server and a fake renderer, and counts the streaming frames it
// runs.
class StreamingRenderSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StreamingClock::Get().SetManual(0);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        engine->SetUpServer(&server, 1);
        server.clients = {501};
        // A client gets its slot during a streaming frame, so one has to run before Slot can find
        // 501.
        engine->DoServerClientStreaming(true, frame++);
        // Drops what connecting sent, so a test sees its own messages.
        server.sent.clear();
    }
    void TearDown() override
    {
        kvOut.SetOutputCallback(nullptr);
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    // The slot of a client id.
    int32_t Slot(uint64_t client) const
    {
        // Sending calls and the renderer's action lists go by slot, not by client id. The result
        // is -1 if the client has none, which tests check before they use it as an index.
        for (int32_t i = 0; i < kMaxClients; ++i)
            if (engine->GetClientRecord(i).clientId == client)
                return i;
        return -1;
    }
    // What went out since the last call, decompressed, in order.
    std::vector<Message> Sent()
    {
        std::vector<Message> out;
        for (const auto& sent : server.sent)
        {
            Message m;
            m.client = sent.clientId;
            // Copied out, since a byte buffer gives no promise of the header's alignment.
            std::memcpy(&m.header, sent.bytes.data(), sizeof m.header);
            const uint8_t* body = sent.bytes.data() + kMessageHeaderBytes;
            // A hint of 0, or one equal to dataSize, means the body was sent as it is.
            if (m.header.uncomprDataSizeHint != 0 && m.header.uncomprDataSizeHint != m.header.dataSize)
            {
                // The hint sizes the buffer, and decompression must fill it exactly; a wrong hint
                // fails here.
                m.payload.resize(m.header.uncomprDataSizeHint);
                EXPECT_EQ(ZSTD_decompress(m.payload.data(), m.payload.size(), body, m.header.dataSize),
                          m.header.uncomprDataSizeHint);
            }
            else
                m.payload.assign(body, body + m.header.dataSize);
            // Camera messages are left out so that the counts in the tests cover render messages
            // alone.
            if (m.header.type != CAMERA_INFO)
                out.push_back(std::move(m));
        }
        server.sent.clear();
        return out;
    }

    // Server and renderer come before the engine that is given their addresses, so they are
    // destroyed after it.
    test::FakeVoxelServer server;
    test::FakeRenderer renderer;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t frame = 0;
};

// Runs of one family become messages of at most the family's record count
// in list order; an unknown kind consumes one action; the list is emptied.
TEST_F(StreamingRenderSendTest, RunsOfActionsBecomeBatchesInListOrder)
{
    const int32_t slot = Slot(501);
    ASSERT_GE(slot, 0);
    std::vector<Action>& list = renderer.actions[slot];
    // Kinds 9 to 14 belong to one family, so the 3000 actions form a single run despite the
    // changing kind. The tag is the position in the list.
    for (uint32_t i = 0; i < 3000; ++i)
        list.push_back(MakeAction(9 + i % 6, i));
    list.push_back(MakeAction(1, 1));
    list.push_back(MakeAction(2, 2));
    // An unknown kind between two families: it must print an error, send nothing and leave the
    // actions behind it to be sent.
    list.push_back(MakeAction(16));
    list.push_back(MakeAction(3, 3));
    list.push_back(MakeAction(4, 4));
    for (uint32_t i = 0; i < 2; ++i)
        list.push_back(MakeAction(5, 10 + i));
    // Kind 6 has a message type of its own, so it ends the run of kind 5 even though its records
    // are equally long.
    list.push_back(MakeAction(6, 12));
    list.push_back(MakeAction(15));
    engine->SendKEVVStuff(slot);
    EXPECT_TRUE(list.empty());

    struct Want
    {
        int16_t type;
        uint64_t records;
        uint64_t recordBytes;
        uint32_t firstTag;
    };
    // The run of 3000 splits into 1242, 1242 and 516, so the batches begin at tags 0, 1242 and
    // 2484. The first entity record has tag 3 moved up by one bit with the add bit set, which is
    // 7.
    const Want want[] = {
        {RA_ACTION_LIST, 1242, 32, 0},   {RA_ACTION_LIST, 1242, 32, 1242},  {RA_ACTION_LIST, 516, 32, 2484},
        {REND_SOURCE_INFO, 2, 32, 1},    {REND_ENTITY_INFO, 2, 64, 3 << 1 | 1},      {REND_ENTITY_TRANSF, 2, 76, 10},
        {REND_ENTITY_TRANSF_PT, 1, 76, 12}, {FRAME_COMPLETED, 1, 24, 0xFFFFFFFF},
    };
    const std::vector<Message> sent = Sent();
    ASSERT_EQ(sent.size(), std::size(want));
    for (size_t m = 0; m < sent.size(); ++m)
    {
        // A batch may go out plain or compressed. Compressed types lie at an odd distance from 26,
        // so 27 is taken back to 26 while 28 stays. The frame end is exempt because it has no such
        // pair.
        const int16_t plain = sent[m].header.type == FRAME_COMPLETED
                                  ? int16_t{FRAME_COMPLETED}
                                  : static_cast<int16_t>(sent[m].header.type - (sent[m].header.type - 26) % 2);
        EXPECT_EQ(plain, want[m].type) << m;
        EXPECT_EQ(sent[m].payload.size(), want[m].records * want[m].recordBytes) << m;
        uint32_t tag;
        std::memcpy(&tag, sent[m].payload.data(), 4);
        EXPECT_EQ(tag, want[m].firstTag) << m;
    }
    // The RA action records carry their kind after the 24-byte record.
    int32_t kind;
    // Skips one whole record of 32 bytes to read the second action, whose kind is 9 + 1.
    std::memcpy(&kind, sent[0].payload.data() + 32 + 24, 4);
    EXPECT_EQ(kind, 10);
    // Bit 0 tells an add from a removal.
    EXPECT_EQ(sent[3].payload[0] & 1, 1);
    // The removal had tag 2 and the add tag 1; the bit follows the action's kind.
    EXPECT_EQ(sent[3].payload[32] & 1, 0);
    EXPECT_EQ(sent[4].payload[64], 4 << 1) << "an entity's flags move up for the add bit";
    EXPECT_EQ(sent.back().header.uncomprDataSizeHint, 0u);
    EXPECT_EQ(sent.back().header.dataSize, 24u);
    EXPECT_NE(g_printed.find("Error: _KvStreaming::SendKEVVStuff: Unknown action to be done/sent to client.\n"),
              std::string::npos);
    for (size_t m = 1; m < sent.size(); ++m)
        EXPECT_EQ(sent[m].header.senderMsgIdx, sent[m - 1].header.senderMsgIdx + 1);
    // Without the gap the next index would be the last one plus 1.
    EXPECT_EQ(engine->GetSenderMsgIdx(), sent.back().header.senderMsgIdx + 2)
        << "a frame end leaves a gap in the indices";
}

// Bit 1 of a dynamics record tells the receiving client that it moves the
// entity itself; it is set for its own entity only, whatever the renderer
// left there.
TEST_F(StreamingRenderSendTest, DynamicsCarryTheOwnEntityBit)
{
    const int32_t slot = Slot(501);
    // The tag is the first payload word, which for dynamics is the server entity, so the first
    // action below concerns the client's own entity and the second does not.
    engine->GetClientRecord(slot).ownEntity = 7;
    Action own = MakeAction(7, 7);
    Action other = MakeAction(7, 8);
    // Byte 16 of the action is payload byte 8, the first dynamics byte. All its bits are set, so
    // the engine has to clear bit 1 actively: 0xFF becomes 0xFD.
    other[16] = 0xFF;
    renderer.actions[slot] = {own, other};
    engine->SendKEVVStuff(slot);
    const std::vector<Message> sent = Sent();
    // No frame end was in the list, so none is sent.
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].payload.size(), 2 * sizeof(EntityDynamicsRecord));
    EntityDynamicsRecord records[2];
    std::memcpy(records, sent[0].payload.data(), sizeof records);
    EXPECT_EQ(records[0].serverEntityId, 7u);
    EXPECT_EQ(records[0].dynamics[0], 2);
    EXPECT_EQ(records[1].dynamics[0], 0xFD);
    EXPECT_EQ(records[1].reserved, 0u);
}

// An RAtom state goes out framed at times 0 to 1 with its child marks; with
// two clients the second gets the first's bytes from the cache, with its own
// header.
TEST_F(StreamingRenderSendTest, RADataIsFramedAndSharedThroughTheCache)
{
    renderer.frameT = 8192;
    renderer.frameG = 800;
    RARec rec = RARec::Empty();
    rec.pos = {3, 4, 5, 2, 0, 9};
    // Times other than 0 and 1, to see that the framed record doesn't take them over.
    rec.timeFrom = 4;
    rec.timeTo = 10;

    const int32_t first = Slot(501);
    // With a single client no one could reuse the payload, so storing it would be wasted.
    ASSERT_GT(engine->SendKEVVRASTData(first, rec, 5, 0x1234, nullptr), 0);
    EXPECT_EQ(engine->GetRACache().Slot(0).valid, 0) << "one client: nothing is cached";

    server.clients = {501, 502};
    engine->DoServerClientStreaming(true, frame++);
    // Called for its side effect: it discards the first state and the traffic of the new
    // connection.
    Sent();
    const int32_t second = Slot(502);
    ASSERT_GE(second, 0);
    // The first send builds the state and fills the cache, and the second must find it there. Both
    // have to happen in the same frame, since the next one empties the cache.
    ASSERT_GT(engine->SendKEVVRASTData(first, rec, 5, 0x1234, nullptr), 0);
    ASSERT_GT(engine->SendKEVVRASTData(second, rec, 5, 0x1234, nullptr), 0);
    const std::vector<Message> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header.type, RA_COMPR_DATA);
    EXPECT_EQ(sent[1].header.type, sent[0].header.type);
    EXPECT_EQ(sent[1].header.dataSize, sent[0].header.dataSize);
    EXPECT_EQ(sent[1].header.uncomprDataSizeHint, sent[0].header.uncomprDataSizeHint);
    EXPECT_EQ(sent[1].header.senderMsgIdx, sent[0].header.senderMsgIdx + 2) << "each RA message leaves a gap";
    EXPECT_EQ(sent[1].payload, sent[0].payload);
    EXPECT_EQ(engine->GetRACacheHits()[0], 1u);
    EXPECT_EQ(engine->GetRACacheMisses()[0], 1u);
    EXPECT_NE(g_printed.find("SendKEVVRASTData: Cache hit ratio: messages="), std::string::npos);

    const std::vector<uint8_t>& p = sent[0].payload;
    ASSERT_EQ(p.size(), 64u + 8192 + 800);
    RARec framed;
    std::memcpy(&framed, p.data(), sizeof framed);
    EXPECT_EQ(framed.pos.x, 3);
    EXPECT_EQ(framed.pos.entityId, 9);
    EXPECT_EQ(framed.timeFrom, 0);
    EXPECT_EQ(framed.timeTo, 1);
    uint16_t marks;
    uint32_t t;
    uint32_t g;
    std::memcpy(&marks, p.data() + 24, 2);
    std::memcpy(&t, p.data() + 40, 4);
    // The second length stands behind the T bytes and 16 more, at 60 + 8192 = 8252, so it can't be
    // found before t is read.
    std::memcpy(&g, p.data() + 60 + t, 4);
    EXPECT_EQ(marks, 0x1234);
    EXPECT_EQ(t, 8192u);
    EXPECT_EQ(g, 800u);
    // The fake fills T with i % 251 and G with i % 251 + 1, so the expected bytes are 198 and 47.
    // A shift by a power of two can't go unnoticed with that period.
    EXPECT_EQ(p[44 + 700], 700 % 251);
    EXPECT_EQ(p[64 + t + 799], 799 % 251 + 1);
    // One build for the lone client and one for the miss; the hit adds none.
    EXPECT_EQ(renderer.framed, 2) << "the cached state is not framed again";

    // A new frame empties the cache: the state is built again.
    engine->DoServerClientStreaming(true, frame++);
    ASSERT_GT(engine->SendKEVVRASTData(second, rec, 5, 0, nullptr), 0);
    EXPECT_EQ(engine->GetRACacheMisses()[0], 2u);
    EXPECT_EQ(renderer.framed, 3);
}

// The format line goes out with the first state and then with every
// 10,000th; a client that connects its streams again starts the count over.
TEST_F(StreamingRenderSendTest, TheFormatLineCountStartsOverWhenTheClientReconnects)
{
    const int32_t slot = Slot(501);
    const RARec rec = RARec::Empty();
    const std::string line = "_KvStreaming::SendKEVVRASTData: RAST TSegm format is ";
    // Counts the line in all text captured so far, so the totals below add up across the
    // reconnect.
    const auto lines = [&] {
        size_t count = 0;
        for (size_t at = g_printed.find(line); at != std::string::npos; at = g_printed.find(line, at + 1))
            ++count;
        return count;
    };
    g_printed.clear();
    // Three sends print the line once, as the counter is 0 for the first of them alone.
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(engine->SendKEVVRASTData(slot, rec, 0, 0, nullptr), 0);
    EXPECT_EQ(lines(), 1u);
    EXPECT_EQ(engine->GetRASenderCounter(), 3u);

    // Without the reset the fourth send would be number 3 and print nothing.
    engine->ResetClientReceiveState();
    EXPECT_EQ(engine->GetRASenderCounter(), 0u);
    ASSERT_GT(engine->SendKEVVRASTData(slot, rec, 0, 0, nullptr), 0);
    EXPECT_EQ(lines(), 2u);
}

// Lets the renderer fail at each stage of the lookup in turn. A failed state must be reported and
// taken off the list, or the frame end behind it would never go out.
TEST_F(StreamingRenderSendTest, MissingPiecesAreReportedAndConsumeTheAction)
{
    const int32_t slot = Slot(501);
    struct Case
    {
        RAStateLookup result;
        const char* text;
    };
    const Case cases[] = {
        {RAStateLookup::NoEntity, "Warning: KEVV entity #9 not found in kevv_rend.\n"},
        {RAStateLookup::NoSource, "Warning: KEVV source #3 not found in kevv_rend.\n"},
        {RAStateLookup::NoCoder, "Warning: KEVV source #3 not associated with a coder.\n"},
        {RAStateLookup::NoTimeline, "_KvStreaming::SendKEVVRASTData: Warning: KEVV RATL #4 in entity #9 coder not found.\n"},
        {RAStateLookup::NoState,
         "Warning: _KvStreaming::SendKEVVRASTData: KEVV RAST #-1/time_range=(10,0) not found in RATL #4.\n"},
        {RAStateLookup::GeometryFailed, "Warning: KEVV RAST #-1/time_range=(10,0) geometry data serialization failed.\n"},
    };
    RARec rec = RARec::Empty();
    rec.pos = {3, 4, 5, 2, 0, 9};
    // The end time stays at the 0 of an empty record, which gives the range (10,0) in the texts
    // above.
    rec.timeFrom = 10;
    for (const Case& c : cases)
    {
        g_printed.clear();
        renderer.frameResult = c.result;
        // The zeroed action has kind 0, which sends a state; its record sits in the payload at
        // byte 8.
        Action action{};
        std::memcpy(action.data() + 8, &rec, sizeof rec);
        // The frame end shows that the loop goes on after the failure.
        renderer.actions[slot] = {action, MakeAction(15)};
        engine->SendKEVVStuff(slot);
        EXPECT_NE(g_printed.find(c.text), std::string::npos) << g_printed;
        const std::vector<Message> sent = Sent();
        // The frame end is the one message left, so nothing of the failed state was sent.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].header.type, FRAME_COMPLETED);
        EXPECT_TRUE(renderer.actions[slot].empty());
    }
}
} // namespace
} // namespace ke::kvstreaming
