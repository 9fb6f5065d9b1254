/*
 * Tests how a client renderer takes over entities, transforms and motion from a server renderer,
 * and how transforms travel the other way. The fixture holds both renderers in one process and
 * carries an entity description across as plain bytes, which some tests alter to play a faulty
 * peer. Index maps translate the server's numbers for sources and entities into local ones, so a
 * source must be mapped before an entity can be received, and an entity must be mapped before its
 * transforms or dynamics apply. Captured console text is part of the expected result, because
 * notes, warnings and their rate limits show there.
 */
#include "kvRendKEVV/KEVVClientEntities.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/TextCount.h"
#include "kv_t/ElmPool.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

using kevvtest::CountOf;

TEST(ServerClientTranslationMapTest, SetGrowsOnlyForRealMappings)
{
    ServerClientTranslationMap map;
    // Server index 7 needs eight slots in toClient and client index 3 needs four in toServer. The
    // gaps are filled with -1, which means unmapped.
    map.Set(7, 3);
    EXPECT_EQ(map.toClient, (std::vector<int32_t>{-1, -1, -1, -1, -1, -1, -1, 3}));
    EXPECT_EQ(map.toServer, (std::vector<int32_t>{-1, -1, -1, 7}));
    // Unmapping works in one direction: Get(7) becomes -1, while toServer[3] keeps 7 and toClient
    // keeps its size.
    map.Set(7, -1);
    EXPECT_EQ(map.Get(7), -1);
    EXPECT_EQ(map.GetServerIndex(3), 7);
    EXPECT_EQ(map.toClient.size(), 8u);

    // An invalid server index touches only an existing client-side entry.
    map.Set(-1, 4);
    // Client index 4 is one past the end of toServer, so the call above has nothing to clear.
    // Set(2, 5) then creates entry 5, and the next call clears it while toClient[2] still says 5.
    EXPECT_EQ(map.toServer.size(), 4u);
    map.Set(2, 5);
    map.Set(-1, 5);
    EXPECT_EQ(map.GetServerIndex(5), -1);
    EXPECT_EQ(map.Get(2), 5);
    // A peer's index past the 16 bits of node keys grows nothing.
    map.Set(65535, 1);
    map.Set(70000, 1);
    map.Set(std::numeric_limits<int32_t>::max(), 1);
    EXPECT_EQ(map.toClient.size(), 8u);
    EXPECT_EQ(map.Get(65535), -1);
    EXPECT_EQ(map.GetServerIndex(1), -1);
    // 65534 is the largest server index that is accepted, one below the refused 65535.
    map.Set(65534, 1);
    EXPECT_EQ(map.Get(65534), 1);
    // Reads outside the tables, negative or past the end, also answer -1.
    EXPECT_EQ(map.Get(-5), -1);
    EXPECT_EQ(map.GetServerIndex(99), -1);
}

// The compact occluder's bytes, field by field, and what decoding gives back.
TEST(LightOccluderTest, EncodesEachFieldAndSaturates)
{
    // The eight input floats are start point, direction, length and radius, in units of which 8192
    // make a metre. The stored midpoint is the start plus half the length along the direction:
    // 3000 + 81920 / 2 = 43960. Length and radius are stored in tenths of a metre, 819.2 units
    // each, so 81920 becomes 100 and 16384 becomes 20.
    struct Case
    {
        const char* name;
        float occluder[8];
        int32_t mid[3];
        int8_t dir[3];
        int8_t radius;
        uint8_t length;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Directions are normalised, scaled by 126 and lose their fraction: (3, 4, 0) gives 75.6 and
    // 100.8, stored as 75 and 100. The midpoint uses the full length, not the one saturated at
    // 255, which is why 1e9 along -y still yields -500000000.
    const Case cases[] = {
        {"midpoint of a unit axis",
         {1000, -2000, 3000, 0, 0, 1, 81920, 16384},
         {1000, -2000, 43960},
         {0, 0, 126},
         20,
         100},
        {"direction is normalised", {0, 0, 0, 3, 4, 0, 0, 8192}, {0, 0, 0}, {75, 100, 0}, 10, 0},
        {"negative midpoint truncates to zero", {-10.5f, 0, 0, 1, 0, 0, 0, 0}, {-10, 0, 0}, {126, 0, 0}, 0, 0},
        {"radius and length saturate", {0, 0, 0, 0, -1, 0, 1e9f, -1e9f}, {0, -500000000, 0}, {0, -126, 0}, -128, 255},
        {"negative length codes 0", {0, 0, 0, 1, 0, 0, -8192, 0}, {-4096, 0, 0}, {126, 0, 0}, 0, 0},
        {"NaN fields code 0", {nan, 0, 0, 1, 0, 0, 0, nan}, {0, 0, 0}, {126, 0, 0}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint8_t compact[20];
        // The 0xAB fill exposes a byte that the encoder leaves unwritten, including the three
        // padding bytes checked at the end.
        std::memset(compact, 0xAB, sizeof(compact));
        EncodeLightOccluder(c.occluder, compact);
        // The layout is three 32-bit midpoint coordinates in bytes 0 to 11, three signed direction
        // bytes, a signed radius at 15, an unsigned length at 16 and three zero bytes.
        int32_t mid[3];
        std::memcpy(mid, compact, sizeof(mid));
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_EQ(mid[a], c.mid[a]) << a;
            EXPECT_EQ(int8_t(compact[12 + a]), c.dir[a]) << a;
        }
        EXPECT_EQ(int8_t(compact[15]), c.radius);
        EXPECT_EQ(compact[16], c.length);
        EXPECT_EQ(compact[17] | compact[18] | compact[19], 0) << "the padding is zero";
    }
}

TEST(LightOccluderTest, DecodingGivesTheCapsuleBackToATenthOfAMetre)
{
    const float occluder[8] = {-40000, 12000, 500, 0.6f, 0, -0.8f, 24576, 4096};
    uint8_t compact[20];
    EncodeLightOccluder(occluder, compact);
    float back[8];
    DecodeLightOccluder(compact, back);
    // Direction components may be off by 0.01, a little over one step of 1/126. The other fields
    // may be off by 820, a little over one step of 819.2. The start point is rebuilt from
    // midpoint, length and direction, so it collects the rounding of all three.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(back[i], occluder[i], i >= 3 && i < 6 ? 0.01f : 820.0f) << i;
}

// Plays the game's side of the object interface: index 7 is a free object, 8 a linked one, and
// other indices name no object. Moves and marks are kept in order of arrival, each matrix copied
// so that it can be checked after the call has returned.
class RecordingMover : public GameObjectMover
{
public:
    struct Move
    {
        int32_t index;
        float matrix[16];
    };
    ObjectState GetObjectState(int32_t index) override
    {
        return index == 7 ? kFree : index == 8 ? kLinked : kNoObject;
    }
    void GameMoveObj(int32_t index, const float matrix[16], int32_t flagA, int32_t flagB) override
    {
        Move move{index, {}};
        std::memcpy(move.matrix, matrix, sizeof(move.matrix));
        moves.push_back(move);
        EXPECT_EQ(flagA, 0);
        EXPECT_EQ(flagB, 0);
    }
    void MarkMovedByTransform(int32_t index) override { marked.push_back(index); }

    std::vector<Move> moves;
    std::vector<int32_t> marked;
};

// A client renderer with one source, mapped from the server's source #4, and
// a server renderer whose entity #0 is described to it.
class KEVVClientEntitiesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The node pool is reached through a static record and may already be in use, so TearDown
        // compares with this count and not with zero. A difference there means that RemoveAll left
        // nodes behind.
        m_baseNodes = TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        for (Renderer* r : {&m_client, &m_server})
        {
            r->SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
            // Manual clocks make time stand still until a test moves it, so time offsets and rate
            // limits can be checked exactly.
            r->Clock().SetManualUs(0);
        }
        m_client.Streaming().isClientRenderer = 1;
        m_server.Streaming().isServerRenderer = 1;

        m_clientSource = m_client.SourceMan().CreateSource();
        Renderer::_Source* source = m_client.GetSource(m_clientSource);
        Renderer::ResetStreamInfo(*source);
        // After the reset the description covers nothing: the start time is at its maximum and the
        // box is invalid. The levels and the box are therefore filled in by hand, the box with an
        // edge of 2^20 units, or 128 m.
        EXPECT_EQ(source->streamInfo.minTime, INT32_MAX);
        EXPECT_FALSE(source->streamInfo.boxDC.IsValid(false));
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        // Infos name the source by the server's number, so this entry has to exist before one is
        // received. Without it the client refuses the entity, as it does for source #9 below.
        m_client.Streaming().sourceMap.Set(4, m_clientSource);

        const int32_t serverSource = m_server.SourceMan().CreateSource();
        m_server.GetSource(serverSource)->streamInfo = source->streamInfo;
        m_serverEntity = m_server.CreateEntity(serverSource, -1);
        Renderer::_Entity& e = *m_server.GetLiveEntity(m_serverEntity);
        // The box runs from 1 m to 10 m on every axis, well within the source's 128 m, so the
        // first receipt gives no warning.
        Renderer::SetDBAABB(e, {8192, 8192, 8192, 81920, 81920, 81920});
        Renderer::SetColorTint(e, 0x11223344);
        Renderer::SetVisible(e, true);
        Renderer::SetDetailDelta(e, 0.5f);
        const float occluder[8] = {1000.0f, 2000.0f, 3000.0f, 0.0f, 1.0f, 0.0f, 81920.0f, 16384.0f};
        std::memcpy(e.lightOccluder, occluder, sizeof(occluder));
    }
    void TearDown() override
    {
        m_client.RemoveAll();
        m_server.RemoveAll();
        EXPECT_EQ(TContPool<_RendKEVVGraphNode>::Record()->CountUsedElms(), m_baseNodes);
    }

    // The server entity's info as it travels, with its source numbered 4.
    std::vector<uint8_t> Info()
    {
        ClientAction action = Renderer::EntityInfoAction(*m_server.GetLiveEntity(m_serverEntity));
        const int32_t source = 4;
        // Bytes 56 to 59 carry the source index. The server's own index is replaced by 4, the
        // number that SetUp mapped on the client.
        std::memcpy(action.payload + 56, &source, 4);
        return {action.payload, action.payload + EntityInfoRecord::kBytes};
    }
    // With the default hint of -1 an info for an unmapped server entity creates one. With a hint
    // of 0 the same call returns -1 and creates nothing.
    int32_t Receive(const std::vector<uint8_t>& info, int32_t hint = -1)
    {
        return m_client.ReceiveEntity(hint, info.data());
    }

    Renderer m_client;
    Renderer m_server;
    int32_t m_clientSource = -1;
    int32_t m_serverEntity = -1;
    uint32_t m_baseNodes = 0;
};

TEST_F(KEVVClientEntitiesTest, AnInfoCreatesThenUpdatesTheMappedEntity)
{
    // Collection 0 travels as the static geometry flag.
    Renderer::SetCollectionIdx(*m_server.GetLiveEntity(m_serverEntity), 0);
    kvtest::KvOutCapture out;
    const int32_t c = Receive(Info());
    ASSERT_GE(c, 0);
    // Searching backwards from position 0 can match just at the very beginning, so a result of 0
    // means that the text starts with this line.
    EXPECT_EQ(out.Text().rfind("_KEVVRenderer::CreateReceivedEntity:\n", 0), 0u);
    EXPECT_EQ(out.Text().find("Warn"), std::string::npos);
    EXPECT_EQ(m_client.Streaming().entityMap.Get(m_serverEntity), c);
    const Renderer::_Entity& e = *m_client.GetLiveEntity(c);
    const Renderer::_Entity& s = *m_server.GetLiveEntity(m_serverEntity);
    EXPECT_EQ(e.sourceId, m_clientSource);
    EXPECT_EQ(e.rootNodeSdp, s.rootNodeSdp);
    EXPECT_EQ(e.nodeSdpRange[0], s.nodeSdpRange[0]);
    EXPECT_EQ(e.nodeSdpRange[1], s.nodeSdpRange[1]);
    // The first 8 bytes of the description are left out of the comparison; the box that follows
    // them must arrive bit for bit.
    EXPECT_EQ(std::memcmp(e.entityDesc + 8, s.entityDesc + 8, sizeof(AABB3i)), 0);
    EXPECT_EQ(e.colorTint, 0x11223344u);
    EXPECT_TRUE(e.renderFlags & Renderer::kRenderGloballyVisible);
    EXPECT_TRUE(e.renderFlags & Renderer::kRenderStatic);
    EXPECT_EQ(e.playback.mode, 0);
    // The compact occluder keeps the capsule to a tenth of a metre.
    const float expected[8] = {1000.0f, 2000.0f, 3000.0f, 0.0f, 1.0f, 0.0f, 81920.0f, 16384.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(e.lightOccluder[i], expected[i], 820.0f) << i;

    // The first update takes the detail and prediction; a repeat changes nothing.
    EXPECT_EQ(Receive(Info()), c);
    out.Clear();
    EXPECT_EQ(Receive(Info()), c);
    EXPECT_EQ(out.Text(), "");
    // An unmapped server entity with a hint is not created.
    std::vector<uint8_t> other = Info();
    // Byte 60 starts the server's entity index. Writing 3 there turns a valid info into one for an
    // entity that the client has not mapped.
    other[60] = 3;
    EXPECT_EQ(Receive(other, 0), -1);
    EXPECT_EQ(m_client.Streaming().entityMap.Get(3), -1);

    // Four properties change before one single update, and each must give its own note, hence the
    // count of 4 below. The new box reaches 2097152 units, or 256 m, beyond the source's 128 m, so
    // a warning is expected besides the notes.
    Renderer::_Entity& server = *m_server.GetLiveEntity(m_serverEntity);
    Renderer::SetDBAABB(server, {0, 0, 0, 1 << 21, 8192, 8192});
    Renderer::SetVisible(server, false);
    Renderer::SetPredictionCf(server, 0.5f);
    Renderer::SetColorTint(server, 7);
    EXPECT_EQ(Receive(Info()), c);
    const std::string text = out.Text();
    const std::string note = "Note: f-1: _KEVVRenderer::UpdateReceivedEntity: Entity (s: 0 c:0";
    EXPECT_NE(text.find(note + ") AABB changed\n      (8192..81920, 8192..81920, 8192..81920) ->\n      "
                               "(0..2097152, 0..8192, 0..8192)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Warn: f-1: _KEVVRenderer::UpdateReceivedEntity: Entity (s: 0 c:0) DB AABB=(0.000..256.000, "
                        "0.000..1.000, 0.000..1.000)[m] not inside the source's AABB=(0.000..128.000, 0.000..128.000, "
                        "0.000..128.000)[m].\n"),
              std::string::npos);
    EXPECT_NE(text.find(note + ") global visibility changed\n"), std::string::npos);
    EXPECT_NE(text.find(note + ") global color tint changed\n"), std::string::npos);
    // The factor was set to 0.5 but is reported as 0.53, so it does not travel at full precision.
    // Comparing it with the exact value that was set would fail.
    EXPECT_NE(text.find(note + ") prediction cf changed to 0.53\n"), std::string::npos);
    EXPECT_EQ(CountOf(text, "Note: "), 4u);
    EXPECT_FALSE(m_client.GetLiveEntity(c)->renderFlags & Renderer::kRenderGloballyVisible);
    EXPECT_EQ(m_client.GetLiveEntity(c)->colorTint, 7u);
}

TEST_F(KEVVClientEntitiesTest, UnsoundInfosAreRefusedBeforeAnythingIsMade)
{
    // Each case overwrites the bytes at one offset of an otherwise valid info, so a refusal can be
    // traced to that field alone.
    struct Case
    {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    const auto i32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // The level bytes count from SDP 13: -8 means 5, one below the lowest level allowed, and 18
    // means 31, one above the highest. Offset 2 holds the root's SDP, 56 the source and 60 the
    // entity.
    const Case cases[] = {
        {"levels below SDP 6", 8, {uint8_t(-8)}},
        {"levels above SDP 30", 9, {18}},
        {"minimum above maximum", 8, {6}},
        {"root SDP 40", 2, {40}},
        {"server entity 2^31 - 1", 60, i32(std::numeric_limits<int32_t>::max())},
        {"server entity -1", 60, i32(-1)},
        // 0xFFFF is the "no entity" of a node key.
        {"server entity 65535", 60, i32(65535)},
        {"server source 65535", 56, i32(65535)},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> info = Info();
        std::memcpy(info.data() + c.offset, c.bytes.data(), c.bytes.size());
        kvtest::KvOutCapture out;
        EXPECT_EQ(Receive(info), -1) << c.name;
        EXPECT_EQ(out.Text().rfind("Error: _KEVVRenderer::ReceiveEntity: Refused the info of the server's entity #", 0),
                  0u)
            << c.name;
        // A refusal must leave no trace. The entity table has held no entry and the map has not
        // grown, so an index such as 2^31 - 1 from a peer cannot cause a huge allocation.
        EXPECT_EQ(m_client.Entities().table.GetHighWaterMark(), 0) << c.name;
        EXPECT_TRUE(m_client.Streaming().entityMap.toClient.empty()) << c.name;
    }
    // Source 9 is a well-formed number without a mapping, so it passes the soundness checks and
    // fails later with a message of its own.
    std::vector<uint8_t> unknownSource = Info();
    unknownSource[56] = 9;
    kvtest::KvOutCapture out;
    EXPECT_EQ(Receive(unknownSource), -1);
    EXPECT_EQ(out.Text(), "\nError: _KEVVRenderer::ReceiveEntity: Failed to fetch in-stream source for Server's "
                          "source #9.\n\n");
}

TEST_F(KEVVClientEntitiesTest, ClientTransformsMoveOnlyMappedEntitiesThatExtrapolate)
{
    kvtest::KvOutCapture out;
    const int32_t c = Receive(Info());
    KvTransform moved;
    moved.SetIdentity();
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 200, 300, 1};
    moved.SetMatrixWithId(-1, m);

    // Without the extrapolate flag the client does not follow the server's transform: the message
    // is accepted with 0, yet the entity keeps its identity transform.
    m_client.GetLiveEntity(c)->renderFlags &= uint8_t(~Renderer::kRenderExtrapolate);
    EXPECT_EQ(m_client.ReceiveEntityTransform(uint32_t(m_serverEntity), moved, false), 0);
    EXPECT_EQ(m_client.GetLiveEntity(c)->transform.kind, kvTransformIdentity);
    m_client.GetLiveEntity(c)->renderFlags |= Renderer::kRenderExtrapolate;
    // Cleared before receiving, so that a bit found set afterwards could come only from the
    // receipt. Such a bit would make the client send the server's own transform back to it.
    m_client.GetLiveEntity(c)->transformDirtyMask = 0;
    EXPECT_EQ(m_client.ReceiveEntityTransform(uint32_t(m_serverEntity), moved, false), 0);
    EXPECT_TRUE(m_client.GetLiveEntity(c)->transform.Equals(moved));
    EXPECT_EQ(m_client.GetLiveEntity(c)->transformDirtyMask, 0u) << "a client does not send received transforms on";

    // One infinite or NaN element is enough to refuse the whole transform, on both the normal and
    // the punch-through path, and the transform taken before stays in place.
    KvTransform broken = moved;
    broken.matrix[13] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(m_client.ReceiveEntityTransform(uint32_t(m_serverEntity), broken, false), -1);
    broken.matrix[13] = std::nanf("");
    EXPECT_EQ(m_client.ReceiveEntityTransform(uint32_t(m_serverEntity), broken, true), -1);
    EXPECT_TRUE(m_client.GetLiveEntity(c)->transform.Equals(moved));

    // A mapped entity that is gone: refused, a punch-through only noted.
    m_client.Streaming().entityMap.Set(43, 200);
    // No entity was created under index 200, so the lookup in the map succeeds but leads to
    // nothing. That differs from an unmapped number, for which the punch-through path returns -1
    // below.
    EXPECT_EQ(m_client.ReceiveEntityTransform(43, moved, false), -1);
    EXPECT_EQ(m_client.ReceiveEntityTransform(43, moved, true), 0);

    // Unmapped punch-through transforms: a note at once, then after 1 s,
    // then 1.2 s after that.
    out.Clear();
    // The index is printed with a thousands separator here, while the dynamics note below prints
    // #4321 without one.
    const std::string note = "Note: _KEVVRenderer::ReceiveEntityTransform (punch-through): Server-side kevv_rend "
                             "entity #12,345 not mapped";
    std::vector<size_t> notes;
    // The clock moves 0.1 s after each call, so step n runs at n times 0.1 s. The totals rise at
    // steps 0, 10 and 22, which gives waits of 1.0 s and then 1.2 s. The calls in between still
    // return -1; only their notes are held back.
    for (int step = 0; step <= 24; ++step)
    {
        EXPECT_EQ(m_client.ReceiveEntityTransform(12345, moved, true), -1);
        notes.push_back(CountOf(out.Text(), note));
        m_client.Clock().StepUs(100000);
    }
    EXPECT_EQ(notes[0], 1u);
    EXPECT_EQ(notes[9], 1u);
    EXPECT_EQ(notes[10], 2u);
    EXPECT_EQ(notes[21], 2u);
    EXPECT_EQ(notes[22], 3u);
}

TEST_F(KEVVClientEntitiesTest, ServerMovesTheFreeLegacyObjectOfAClientsEntity)
{
    RecordingMover mover;
    m_server.SetGameObjectMover(&mover);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100000, 200000, 300000, 1};
    struct Case
    {
        int32_t objectIndex;
        size_t moves;
    };
    // The object is the entity's own whatever id the client's record names.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Just the free object 7 is to be moved. For the linked object 8 and the missing object 9 the
    // entity takes the transform, but the mover hears nothing.
    for (const Case& c : {Case{7, 1}, Case{8, 0}, Case{9, 0}})
    {
        mover.moves.clear();
        mover.marked.clear();
        Renderer::_Entity& entity = *m_server.GetLiveEntity(m_serverEntity);
        Renderer::SetTransformMatrix(entity, c.objectIndex, identity, false);
        // The record names the entity's own object first and then object 7. For entities tied to 8
        // or 9, the second round proves that a client cannot move object 7 by naming it.
        for (const int32_t named : {c.objectIndex, 7})
        {
            KvTransform transform;
            transform.SetMatrixWithId(named, m);
            EXPECT_EQ(m_server.ReceiveEntityTransform(uint32_t(m_serverEntity), transform, false), 0);
            // Equality has to ignore the id, because the entity keeps its own object index while
            // the record may name 7.
            EXPECT_TRUE(entity.transform.Equals(transform)) << c.objectIndex << " " << named;
            EXPECT_EQ(entity.transform.id, c.objectIndex) << named;
        }
        // Each case receives two transforms, so a free object is moved twice and marked twice.
        ASSERT_EQ(mover.moves.size(), 2 * c.moves) << c.objectIndex;
        EXPECT_EQ(mover.marked.size(), 2 * c.moves) << c.objectIndex;
        if (c.moves == 0)
            continue;
        // Moved back by the centre of the DB box (45056 on every axis).
        EXPECT_EQ(mover.moves[0].index, 7);
        // The centre is (8192 + 81920) / 2 = 45056, so x arrives as 54944. The object's origin
        // thus lies where the entity's own origin goes, shifted by that centre.
        EXPECT_FLOAT_EQ(mover.moves[0].matrix[12], 100000.0f - 45056.0f);
        EXPECT_FLOAT_EQ(mover.moves[0].matrix[13], 200000.0f - 45056.0f);
        EXPECT_FLOAT_EQ(mover.moves[0].matrix[14], 300000.0f - 45056.0f);
    }
    // The server's change is sent on to every client.
    EXPECT_EQ(m_server.GetLiveEntity(m_serverEntity)->transformDirtyMask, ~uint64_t{0});
    // On the server an index without a live entity is passed over with 0, unlike the -1 that a
    // client returns for an unmapped one.
    EXPECT_EQ(m_server.ReceiveEntityTransform(999, KvTransform{}, false), 0);
}

TEST_F(KEVVClientEntitiesTest, DynamicsTimesMoveOntoTheStreamClockByTheSmallestOffset)
{
    kvtest::KvOutCapture out;
    const int32_t c = Receive(Info());
    // Builds a 48-byte motion record: flags at byte 0, applied time at 4, the sender's stamp in
    // microseconds at 8 and the x velocity at 24. The remaining bytes stay zero.
    const auto dynamics = [](uint64_t stamp, float vx) {
        std::vector<uint8_t> bytes(48, 0);
        bytes[0] = 1;
        const float applied = 3.0f;
        std::memcpy(bytes.data() + 4, &applied, 4);
        std::memcpy(bytes.data() + 8, &stamp, 8);
        std::memcpy(bytes.data() + 24, &vx, 4);
        return bytes;
    };
    struct Step
    {
        int64_t readingUs;
        uint64_t stampUs;
        int64_t offset, smallest, stateTime;
    };
    // The offset is the local reading minus the stamp, and the state time is the stamp plus the
    // smallest offset so far. In the second step 1100000 - 450000 = 650000 does not beat 600000,
    // so the state time is 450000 + 600000 = 1050000. In the last step the stamp acts as -1,
    // giving 1300001 and 499999.
    const Step steps[] = {
        {1000000, 400000, 600000, 600000, 1000000},
        {1100000, 450000, 650000, 600000, 1050000},
        // A faster message lowers the smallest offset for good.
        {1200000, 700000, 500000, 500000, 1200000},
        // A peer's stamp of 2^64 - 1 wraps instead of overflowing.
        {1300000, ~uint64_t{0}, 1300001, 500000, 499999},
    };
    for (const Step& s : steps)
    {
        // The reading is set and the stream clock ticked before the message arrives, so that its
        // offset is measured against this step's time.
        m_client.Clock().SetManualUs(s.readingUs);
        m_client.TickStreamClock();
        ASSERT_EQ(m_client.ReceiveEntityDynamics(uint32_t(m_serverEntity), dynamics(s.stampUs, 2.5f).data(), false), 0);
        const StreamClock& clock = m_client.Streaming().streamClock;
        EXPECT_EQ(clock.lastOffsetUs, s.offset) << s.readingUs;
        EXPECT_EQ(clock.smallestOffsetUs, s.smallest) << s.readingUs;
        const Renderer::_Entity::MotionState& motion = m_client.GetLiveEntity(c)->motionState;
        EXPECT_EQ(motion.stateTimeUs, s.stateTime) << s.readingUs;
        // The record carries 3.0, yet the entity must hold 0: the peer's applied time is not taken
        // over.
        EXPECT_EQ(motion.appliedTime, 0.0f);
        EXPECT_EQ(motion.velocity[0], 2.5f);
        EXPECT_EQ(motion.flags, 1);
    }
    // A non-finite speed is refused before it touches the clock or the entity.
    out.Clear();
    // A copy, not a reference, since a reference would follow the very changes that the checks
    // below look for.
    const StreamClock before = m_client.Streaming().streamClock;
    // Stamp 2000000 would lower the smallest offset to 1300000 - 2000000 = -700000 if it got
    // through. The unchanged clock therefore proves that the values are checked before the stamp
    // is used.
    for (const float bad : {std::nanf(""), INFINITY})
    {
        std::vector<uint8_t> speed = dynamics(2000000, 1.0f), turn = dynamics(2000000, 1.0f);
        std::memcpy(speed.data() + 28, &bad, 4);
        std::memcpy(turn.data() + 44, &bad, 4);
        EXPECT_EQ(m_client.ReceiveEntityDynamics(uint32_t(m_serverEntity), speed.data(), false), -1);
        EXPECT_EQ(m_client.ReceiveEntityDynamics(uint32_t(m_serverEntity), turn.data(), true), -1);
    }
    EXPECT_EQ(m_client.GetLiveEntity(c)->motionState.velocity[0], 2.5f);
    EXPECT_EQ(m_client.Streaming().streamClock.smallestOffsetUs, before.smallestOffsetUs);
    EXPECT_EQ(m_client.Streaming().streamClock.lastSenderStampUs, before.lastSenderStampUs);
    // Four messages were refused but one line is printed, so repeats of this error are held back.
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::ReceiveEntityDynamics: Refused a non-finite motion of entity #" +
                              std::to_string(m_serverEntity) + "\n");
    out.Clear();
    EXPECT_EQ(m_client.ReceiveEntityDynamics(4321, dynamics(0, 0).data(), false), -1);
    EXPECT_EQ(m_client.ReceiveEntityDynamics(4321, dynamics(0, 0).data(), false), -1);
    EXPECT_EQ(out.Text(), "Note: _KEVVRenderer::ReceiveEntityDynamics: Server-side kevv_rend entity #4321 not mapped "
                          "(race condition - OK if rare)\n");
    // This call comes after the text has been compared, so the test fixes its return code but not
    // what it prints.
    EXPECT_EQ(m_client.ReceiveEntityDynamics(4321, dynamics(0, 0).data(), true), -1);
}

TEST_F(KEVVClientEntitiesTest, OwnTransformsGoOutUnderTheServersNumber)
{
    kvtest::KvOutCapture out;
    const int32_t received = Receive(Info());
    // An entity of the client's own that the server has not numbered yet.
    const int32_t own = m_client.CreateEntity(m_clientSource, -1);
    // One the client extrapolates: the server moves it.
    const int32_t extrapolated = m_client.CreateEntity(m_clientSource, -1);
    const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    // This entity is mapped and its transform changed just like the others, but its extrapolate
    // flag is not cleared. That flag alone has to keep it out of the records.
    Renderer::SetTransformMatrix(*m_client.GetLiveEntity(extrapolated), -1, moved, true);
    m_client.Streaming().entityMap.Set(41, extrapolated);
    for (int32_t c : {received, own})
    {
        Renderer::_Entity& e = *m_client.GetLiveEntity(c);
        e.renderFlags &= uint8_t(~Renderer::kRenderExtrapolate);
        // The x translation of c + 1 differs for each entity and is not zero, so a record can be
        // traced back to the entity that it came from.
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(c + 1), 0, 0, 1};
        Renderer::SetTransformMatrix(e, -1, m, true);
    }
    std::vector<ke::kvstreaming::EntityTransfRecord> records;
    m_client.StreamClientEntitiesTransf(records);
    // Of three changed entities one qualifies, being both mapped and not extrapolated.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serverEntityId, uint32_t(m_serverEntity));
    EXPECT_EQ(records[0].transform.matrix[12], float(received + 1));
    EXPECT_EQ(m_client.GetLiveEntity(own)->transformDirtyMask & 1, 1u) << "kept until the server numbers it";
    records.clear();
    // Sending has used up the change of the received entity, and the client's own one still lacks
    // a number, so a second pass finds nothing to send.
    m_client.StreamClientEntitiesTransf(records);
    EXPECT_TRUE(records.empty());
    // Once numbered, the kept change goes.
    m_client.Streaming().entityMap.Set(40, own);
    m_client.StreamClientEntitiesTransf(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].serverEntityId, 40u);
}

} // namespace
} // namespace KERendVolume
