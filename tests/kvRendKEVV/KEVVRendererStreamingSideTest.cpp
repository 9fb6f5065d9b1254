/*
 * Follows a voxel state from a server's engine to a client's: it is looked up and framed into
 * bytes, sent, stored in the client's stream and finally freed. MakeStream builds a state with
 * known content, At names it by entity, cell and time, and Framed cuts out the bytes that can be
 * compared between engines. Both renderers live in one process, and the fake server just collects
 * the sent messages, so the test hands them to the receiving side itself. The client action lists
 * are checked on their own, through the renderer's item interface.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "game_core/FakeVoxelServer.h"
#include "game_core/kvStreaming.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace KERendVolume
{
namespace
{
using ke::kvstreaming::RARec;
using ke::kvstreaming::RAStateFrame;
using ke::kvstreaming::RAStateLookup;
using ke::kvstreaming::StreamBuffer;
using Manag = _PrecompiledRAtomManag;

// A stream with one state at (3, 4, 5) level 2, times 0..10: two 32 x 32
// RGBA8 TSegms and 100 gelms of bytes that tell them apart.
Manag* MakeStream(CoderMan& coders)
{
    // The returned pointer belongs to coders, so a test's CoderMan has to outlive the use of the
    // stream.
    Manag* stream = coders.GetStream(coders.CreateStream());
    const int32_t line = stream->GetTimelineMan().GetOrAlloc(3, 4, 5, 2, 0);
    Manag::_RAtomStateRec rec;
    rec.Reset(0, 10);
    // The headers are filled in first, since the block sizes asked for below follow from them. A
    // TSegm of 32 x 32 samples at 32 bits takes 4096 bytes, and 100 gelms at 64 per chunk need two
    // chunks, the second partly filled.
    rec.tsegms.header.resX = rec.tsegms.header.resY = 32;
    rec.tsegms.header.bitsPerSample = 32;
    rec.geom.header.gelmSize = 8;
    rec.geom.header.gelmsPerGChunk = 64;
    rec.geom.header.uShift = 32;
    rec.geom.header.uWidth = 13;
    rec.geom.header.vShift = 45;
    rec.geom.header.vWidth = 13;
    const int32_t index = stream->AddRAtomStateHeader(255, line, rec);
    Manag::_RAtomStateRec& state = stream->GetTimelineMan().GetTimeline(line).states[index];
    std::vector<uint8_t> texels(32 * 32 * 4 * 2);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i / 7);
    std::vector<uint64_t> gelms(100);
    for (size_t i = 0; i < gelms.size(); ++i)
        gelms[i] = 0x0102030400000000ull | i;
    state.tsegms.AddTSegmsFromBuffer(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()), texels.data(),
                                     static_cast<int32_t>(texels.size()), true);
    state.geom.AppendGElms(stream->GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(), 100);
    state.loaded = 1;
    return stream;
}

RARec At(int32_t entity, int32_t from)
{
    RARec rec = RARec::Empty();
    rec.pos = {3, 4, 5, 2, 0, static_cast<uint16_t>(entity)};
    rec.timeFrom = from;
    rec.timeTo = 10;
    return rec;
}

// The framed bytes from the TSegm header on.
std::vector<uint8_t> Framed(_KEVVRenderer& renderer, const RARec& rec)
{
    // The TSegm byte count t is at 40 with its bytes from 44; the gelm byte count g is at 60 + t
    // with its bytes from 64 + t. For t = 8192 and g = 800 the result is 36 + 8192 + 800 = 9028
    // bytes long. The first 28 bytes are left out, because the two sides being compared frame the
    // state under different times.
    StreamBuffer out;
    RAStateFrame frame;
    EXPECT_EQ(renderer.FrameRAState(rec, out, frame), RAStateLookup::Framed);
    uint32_t t;
    uint32_t g;
    std::memcpy(&t, out.Bytes() + 40, 4);
    std::memcpy(&g, out.Bytes() + 60 + t, 4);
    return std::vector<uint8_t>(out.Bytes() + 28, out.Bytes() + 64 + t + g);
}
} // namespace

// The engine finds a state through the entity's source stream, the primary
// one first, and learns which piece is missing.
TEST(KEVVRendererStreamingSide, FramingNamesTheMissingPiece)
{
    _KEVVRenderer renderer;
    CoderMan coders;
    Manag* primary = MakeStream(coders);
    Manag* second = coders.GetStream(coders.CreateStream());
    const int32_t source = renderer.SourceMan().CreateSource();
    const int32_t entity = renderer.CreateEntity(source, -1);
    const int32_t unbound = renderer.CreateEntity(-1, -1);

    struct Case
    {
        RARec rec;
        Manag* in;
        Manag* out;
        RAStateLookup want;
    };
    RARec elsewhere = At(entity, 0);
    elsewhere.pos.x = 9;
    // The state covers times from 0 up to but not including 10: a request from -1 still reaches
    // it, one from 10 does not. When inStream is null the lookup falls back to outStream, and
    // NoCoder means that both are null.
    const Case cases[] = {
        {At(entity, 4), primary, second, RAStateLookup::Framed},
        {At(entity, -1), primary, nullptr, RAStateLookup::Framed},
        {At(entity, 4), nullptr, primary, RAStateLookup::Framed},
        {At(entity, 10), primary, nullptr, RAStateLookup::NoState},
        {elsewhere, primary, nullptr, RAStateLookup::NoTimeline},
        {At(entity, 0), nullptr, nullptr, RAStateLookup::NoCoder},
        {At(unbound, 0), primary, nullptr, RAStateLookup::NoSource},
        {At(entity + 100, 0), primary, nullptr, RAStateLookup::NoEntity},
    };
    for (const Case& c : cases)
    {
        renderer.GetSource(source)->inStream = c.in;
        renderer.GetSource(source)->outStream = c.out;
        StreamBuffer out;
        RAStateFrame frame;
        EXPECT_EQ(renderer.FrameRAState(c.rec, out, frame), c.want) << c.rec.timeFrom << " " << c.rec.pos.x;
        if (c.want != RAStateLookup::Framed)
            continue;
        EXPECT_EQ(frame.source, source);
        EXPECT_STREQ(frame.tsegmFormat, GetTSegmSampleFormatName(0, false));
        EXPECT_FALSE(frame.released);
        uint32_t t;
        uint32_t g;
        std::memcpy(&t, out.Bytes() + 40, 4);
        std::memcpy(&g, out.Bytes() + 60 + t, 4);
        EXPECT_EQ(t, 8192u);
        EXPECT_EQ(g, 800u);
        // Texel bytes start at 44, and byte 700 was filled with 700 / 7 = 100, so this checks
        // content and not just sizes.
        EXPECT_EQ(out.Bytes()[44 + 700], 100);
    }
    // The streams belong to coders, which is declared after renderer and therefore destroyed
    // before it, so the source drops its pointers while they are still valid.
    renderer.GetSource(source)->inStream = nullptr;
    renderer.GetSource(source)->outStream = nullptr;
    renderer.RemoveAll();
}

TEST(KEVVRendererStreamingSide, ActionListsAreReadAndConsumedAsItems)
{
    _KEVVRenderer renderer;
    ClientAction action{};
    // Items leave a list in the order they were appended: taking two from 3, 0, 15 leaves 15.
    for (int32_t kind : {3, 0, 15})
    {
        action.type = kind;
        ASSERT_TRUE(renderer.Streaming().Append(2, action));
    }
    EXPECT_EQ(renderer.GetClientListCount(2), 3);
    // A slot out of range counts as empty, and a bad slot or an index equal to the count gives
    // null. Removing more items than the list holds, as at the end, just empties it.
    EXPECT_EQ(renderer.GetClientListCount(64), 0);
    EXPECT_EQ(renderer.GetClientListItem(2, 3), nullptr);
    EXPECT_EQ(renderer.GetClientListItem(-1, 0), nullptr);
    renderer.RemoveClientListItems(2, 2);
    ASSERT_EQ(renderer.GetClientListCount(2), 1);
    uint32_t kind;
    std::memcpy(&kind, renderer.GetClientListItem(2, 0), 4);
    EXPECT_EQ(kind, 15u);
    renderer.RemoveClientListItems(2, 10);
    EXPECT_EQ(renderer.GetClientListCount(2), 0);
}

// A state sent by a server's engine is stored by a client's engine in the
// stream of the client source made for it, byte for byte; sent again it
// replaces the stored one.
TEST(KEVVRendererStreamingSide, ReceivedStatesMatchTheServersBytes)
{
    CoderMan coders;
    _KEVVRenderer server;
    const int32_t serverSource = server.SourceMan().CreateSource();
    server.GetSource(serverSource)->inStream = MakeStream(coders);
    const int32_t serverEntity = server.CreateEntity(serverSource, -1);

    ke::kvstreaming::test::FakeVoxelServer stream;
    stream.clients = {501};
    ke::kvstreaming::_KvStreaming sending;
    sending.SetRenderer(&server);
    sending.SetUpServer(&stream, 1);
    sending.DoServerClientStreaming(true, 0);
    // Whatever the streaming pass sent is dropped, so that sent[0] is the state message alone.
    stream.sent.clear();
    ASSERT_GT(sending.SendKEVVRASTData(0, At(serverEntity, 4), 5, 0x0005, nullptr), 0);
    ASSERT_EQ(stream.sent.size(), 1u);

    _KEVVRenderer client;
    ke::kvstreaming::_KvStreaming receiving;
    receiving.SetRenderer(&client);
    const int8_t levels[2] = {1, 5};
    const AABB3i box{0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
    EXPECT_EQ(client.Streaming().linkTimingMode, -1);
    const int32_t clientSource = receiving.InitGPUClientSource(11, levels, box, -1);
    ASSERT_GE(clientSource, 0);
    // The live link's timing is published: frames of 40,000 us.
    EXPECT_EQ(client.Streaming().linkTimingMode, Manag::TIMING_FRAMES);
    EXPECT_EQ(client.Streaming().linkFrameUs, 40000);
    EXPECT_EQ(receiving.InitGPUClientSource(11, levels, box, -1), clientSource) << "a mapped source stays";
    EXPECT_EQ(client.GetSource(clientSource)->streamInfo.maxLevel, 5);
    const int32_t clientEntity = client.CreateEntity(clientSource, -1);
    // The message names the entity by the server's id, so the mapping has to be in place before
    // the first message is used.
    client.SetServerEntityMap(static_cast<uint32_t>(serverEntity), clientEntity);

    for (int round = 0; round < 2; ++round)
    {
        receiving.UseKEVVMessage(stream.sent[0].bytes.data(), false);
        // Every received state is stored at time 0.
        EXPECT_EQ(Framed(client, At(clientEntity, 0)), Framed(server, At(serverEntity, 4))) << round;
    }
    const Manag* stored = client.GetSource(clientSource)->inStream;
    EXPECT_EQ(stored->GetTimelineMan().GetTimeline(stored->GetTimelineMan().FindTimeline(3, 4, 5, 2)).count, 1);

    // The removal also uses the server's entity id, and time 0, because that is where the client
    // stored the state.
    EXPECT_EQ(receiving._UseRARemoveRASTData(At(serverEntity, 0)), 0);
    StreamBuffer out;
    RAStateFrame frame;
    EXPECT_EQ(client.FrameRAState(At(clientEntity, 0), out, frame), RAStateLookup::Framed);
    EXPECT_TRUE(frame.released) << "a removal frees the data and keeps the state";
    // 11 is the id that was given to InitGPUClientSource, not the index it returned; the lookup by
    // that index then finds no source.
    EXPECT_EQ(receiving.RemoveClientKEVVRendSource(11), 0);
    EXPECT_EQ(client.GetSource(clientSource), nullptr);
    client.RemoveAll();
    server.RemoveAll();
}
} // namespace KERendVolume
