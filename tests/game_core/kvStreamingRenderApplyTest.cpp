/*
 * Builds streaming messages byte by byte, hands them to a _KvStreaming engine and checks what
 * reaches a FakeRenderer. Payloads go through the fixture's Use, which wraps them in a block and
 * calls UseKEVVMessage; the results are then read from the lists the renderer recorded, from the
 * engine's render list and drop counts, and from the captured print text. The tests begin with one
 * client source and one client entity already mapped, so the expected counts include that source.
 * The engine works on a manual clock that stands at 0, which keeps time-limited reports
 * predictable.
 */
#include "game_core/FakeRenderer.h"
#include "game_core/kvStreaming.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
using test::Block;
using test::Compressed;
using kvtest::Capture;
using kvtest::g_printed;

template <typename T>
void Append(std::vector<uint8_t>& out, const T& value)
{
    // Copies the object's bytes as they lie in memory, padding and byte order included, so T must
    // be trivially copyable and laid out as the message expects.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

RARec At(uint16_t entity, int32_t x)
{
    // x doubles as a tag that tells records apart later. The rest of the position is fixed at y 2,
    // z 3, level 1, and the child mark test derives its expected coordinates from these values.
    RARec rec = RARec::Empty();
    rec.pos = {x, 2, 3, 1, 0, entity};
    rec.timeFrom = 0;
    rec.timeTo = 1;
    return rec;
}

// An RA data payload of server entity 9 with T bytes of TSegm data and G of
// geometry; `claimT` and `claimG` are the lengths it states.
std::vector<uint8_t> RAData(uint32_t t, uint32_t g, uint32_t claimT, uint32_t claimG, uint16_t childMarks = 0)
{
    // Layout: the 24-byte record, the marks at 24, zeros up to 40, the T length at 40, T bytes
    // from 44, 16 zero bytes, the G length at 60 + t and G bytes from 64 + t. The fixed part is
    // thus 64 bytes, and t = 40 with g = 24 gives 128. The claimed lengths are written as given
    // and don't change how many bytes follow.
    std::vector<uint8_t> p;
    Append(p, At(9, 1));
    Append(p, childMarks);
    p.resize(40, 0);
    Append(p, claimT);
    for (uint32_t i = 0; i < t; ++i)
        p.push_back(static_cast<uint8_t>(i));
    p.resize(p.size() + 16, 0);
    Append(p, claimG);
    // Counts down from 200 while the T bytes count up from 0, so a part cut from the wrong place
    // does not compare equal.
    for (uint32_t i = 0; i < g; ++i)
        p.push_back(static_cast<uint8_t>(200 - i));
    return p;
}

// Owns the renderer and the engine under test, and numbers the messages it sends.
class StreamingRenderApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is set before the engine exists, so no real time enters a test.
        StreamingClock::Get().SetManual(0);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
        engine = std::make_unique<_KvStreaming>();
        engine->SetRenderer(&renderer);
        // Server source 4 and entity 9 are the client's 0.
        renderer.sources.emplace_back();
        renderer.sources[0].streamIndex = 1;
        renderer.sourceMap[4] = 0;
        renderer.entityMap[9] = 0;
    }
    void TearDown() override
    {
        // The callback goes first, so whatever the engine prints while it is destroyed is not
        // captured.
        kvOut.SetOutputCallback(nullptr);
        engine.reset();
        StreamingClock::Get().SetReal();
    }
    void Use(int16_t type, const std::vector<uint8_t>& payload, uint32_t hint = 0, bool superseded = false)
    {
        // The index rises by one with every message of a test. The engine is given a bare pointer
        // without a length, so the sizes in the block's header are all it has to go by; the block
        // lives until the call returns.
        const auto block = Block(type, index++, payload, hint);
        engine->UseKEVVMessage(block.data(), superseded);
    }
    bool Printed(const std::string& text) const { return g_printed.find(text) != std::string::npos; }

    // Declared before the engine, which is given its address; members are destroyed in reverse
    // order, so the renderer outlives the engine.
    test::FakeRenderer renderer;
    std::unique_ptr<_KvStreaming> engine;
    uint64_t index = 0;
};

// Both lengths are checked against the payload in 64 bits before anything
// is stored; a frame that fits is stored as it came.
TEST_F(StreamingRenderApplyTest, RADataLengthsMustLieInsideTheMessage)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> payload;
        bool stored;
    };
    // The honest payload is 128 bytes, so a claim that is one too long needs 129. A T of
    // 0xFFFFFFFF plus the 64 fixed bytes would wrap to 63 in 32 bits and seem to fit, and 2^31
    // turns negative as a signed 32-bit number. The last case is one byte short of the fixed part.
    const Case cases[] = {
        {"fits", RAData(40, 24, 40, 24), true},
        {"empty parts", RAData(0, 0, 0, 0), true},
        {"T past the end", RAData(40, 24, 41, 24), false},
        {"G past the end", RAData(40, 24, 40, 25), false},
        {"T of 2^31", RAData(40, 24, 0x80000000u, 24), false},
        {"T of 0xFFFFFFFF", RAData(40, 24, 0xFFFFFFFFu, 24), false},
        {"G of 0xFFFFFFFF", RAData(40, 24, 40, 0xFFFFFFFFu), false},
        {"shorter than its head", std::vector<uint8_t>(63, 0), false},
    };
    // The engine's counter is never reset between the cases, so the expected value is a running
    // total: it ends at 6 and must stand still on the two payloads that are stored.
    uint64_t drops = 0;
    for (const Case& c : cases)
    {
        renderer.stored.clear();
        Use(RA_UNCOMPR_DATA, c.payload);
        ASSERT_EQ(renderer.stored.size(), c.stored ? 1u : 0u) << c.name;
        drops += c.stored ? 0 : 1;
        EXPECT_EQ(engine->GetDropCounts().badRAData, drops) << c.name;
    }
    // Reported once per 2 s of engine time.
    EXPECT_NE(g_printed.find("runs past the message - dropped (1 so far)"), std::string::npos);
    // The clock doesn't move during the loop, so the five later drops are counted but print
    // nothing.
    EXPECT_EQ(g_printed.find("dropped (2 so far)"), std::string::npos);

    renderer.stored.clear();
    const auto plain = RAData(40, 24, 40, 24);
    // The hint of a compressed message is its size after decompression.
    Use(RA_COMPR_DATA, Compressed(plain), static_cast<uint32_t>(plain.size()));
    ASSERT_EQ(renderer.stored.size(), 1u);
    const auto& stored = renderer.stored[0];
    EXPECT_EQ(stored.entity, 0);
    EXPECT_EQ(stored.rec.pos.x, 1);
    // With t = 40 the T bytes lie at 44 to 83, 16 zeros and the G length take 84 to 103, and the
    // geometry runs from 104 to the end.
    EXPECT_EQ(stored.tsegms, std::vector<uint8_t>(plain.begin() + 44, plain.begin() + 84));
    EXPECT_EQ(stored.geometry, std::vector<uint8_t>(plain.begin() + 104, plain.end()));
    EXPECT_EQ(stored.blockForm, 0);
    // Three is the two accepted table cases plus the compressed payload; the six dropped ones must
    // not touch the cached status.
    EXPECT_EQ(renderer.forgets, 3) << "every stored state forgets the node's cached status first";

    // A corrupt frame and an unmapped entity store nothing.
    renderer.stored.clear();
    std::vector<uint8_t> corrupt = Compressed(plain);
    corrupt[corrupt.size() / 2] ^= 0x5A;
    // Cutting the tail leaves the frame incomplete, so decompression fails whatever the flipped
    // byte did.
    corrupt.resize(corrupt.size() - 3);
    Use(RA_COMPR_DATA, corrupt, static_cast<uint32_t>(plain.size()));
    renderer.entityMap.clear();
    // The same payload was accepted above, so the emptied entity map is the sole reason for it to
    // be refused here.
    Use(RA_UNCOMPR_DATA, plain);
    EXPECT_TRUE(renderer.stored.empty());
    EXPECT_TRUE(Printed("Error: _KvStreaming::UseRAGeometryDataMessage: Cannot match a server-side kevv_rend entity "
                        "#9 to a client-side one.\n"));
}

// Two bits per child octant: 1 empty, 2 without surface, else no mark.
TEST_F(StreamingRenderApplyTest, ChildMarksSetAndClearTheChildrensMarks)
{
    struct Case
    {
        uint16_t marks;
        uint8_t empty;  // octants whose empty mark is set
        uint8_t nosurf; // octants whose no-surface mark is set
    };
    // Child i has bits 2i and 2i + 1. 5 is binary 0101, code 1 for children 0 and 1, hence 0x03.
    // 0x8000 is code 2 for child 7 and 0x0200 is code 2 for child 4, hence 0x90. 0xFFFF is code 3
    // throughout and marks nothing.
    const Case cases[] = {{5, 0x03, 0x00}, {2, 0x00, 0x01}, {0xFFFF, 0x00, 0x00}, {0x8000 | 0x0200, 0x00, 0x90}};
    for (const Case& c : cases)
    {
        renderer.marks.clear();
        Use(RA_UNCOMPR_DATA, RAData(0, 0, 0, 0, c.marks));
        // Eight children with two calls each. Both marks are written even when they are to be
        // cleared, since a mark left by an earlier state would otherwise stay.
        ASSERT_EQ(renderer.marks.size(), 16u) << c.marks;
        for (uint32_t i = 0; i < 8; ++i)
        {
            const auto& empty = renderer.marks[2 * i];
            const auto& nosurf = renderer.marks[2 * i + 1];
            EXPECT_TRUE(empty.empty);
            EXPECT_FALSE(nosurf.empty);
            EXPECT_EQ(empty.set, (c.empty >> i & 1) != 0) << c.marks << " child " << i;
            EXPECT_EQ(nosurf.set, (c.nosurf >> i & 1) != 0) << c.marks << " child " << i;
            // A child's coordinate is twice the parent's plus one bit of its number, one level
            // down. The parent is (1, 2, 3) at level 1, so child 5, binary 101, is (3, 4, 7) at
            // level 0.
            EXPECT_EQ(empty.rec.pos.x, static_cast<int32_t>(2 + (i & 1)));
            EXPECT_EQ(empty.rec.pos.y, static_cast<int32_t>(4 + (i >> 1 & 1)));
            EXPECT_EQ(empty.rec.pos.z, static_cast<int32_t>(6 + (i >> 2 & 1)));
            EXPECT_EQ(empty.rec.pos.level, 0);
            EXPECT_EQ(empty.rec.pos.entityId, 9);
        }
    }
}

// Runs four source records through one message, then calls InitGPUClientSource directly for the
// failures of the stream and the limits of the index.
TEST_F(StreamingRenderApplyTest, SourceInfosMakeMapAndRemoveClientSources)
{
    std::vector<uint8_t> payload;
    auto record = [&](bool add, uint32_t server, int8_t low, int8_t high) {
        uint8_t r[32] = {};
        // The two values differ in bit 0 alone, which tells an add from a removal; the other bits
        // are set in both and must not matter.
        r[0] = add ? 0xFF : 0xFE;
        r[2] = static_cast<uint8_t>(low);
        r[3] = static_cast<uint8_t>(high);
        const AABB3i box{1, 2, 3, 40, 50, 60};
        std::memcpy(r + 4, &box, sizeof box);
        std::memcpy(r + 28, &server, 4);
        payload.insert(payload.end(), r, r + 32);
    };
    // The order matters: source 4 is announced while it is still mapped and removed only
    // afterwards. Were the announcement to make a new source, the count below would be 3.
    record(true, 20, -2, 6);
    record(true, 4, 0, 0);  // already mapped: unchanged
    record(false, 4, 0, 0);
    record(false, 77, 0, 0); // never announced
    // One byte short of a record, with bit 0 set, so it would pass for an add if it were read.
    payload.resize(payload.size() + 31, 0xFF);
    Use(REND_SOURCE_INFO, payload);
    ASSERT_EQ(renderer.sources.size(), 2u) << "a trailing partial record is ignored";
    EXPECT_EQ(renderer.sourceMap.count(20), 1u);
    EXPECT_EQ(renderer.sources[1].levels[0], -2);
    EXPECT_EQ(renderer.sources[1].levels[1], 6);
    EXPECT_EQ(renderer.sources[1].box.maxZ, 60);
    EXPECT_EQ(renderer.sources[1].streamIndex, 100);
    EXPECT_EQ(renderer.sourceMap.count(4), 0u);
    // Removal flags the entry and leaves it in the list, so the indices of the other client
    // sources don't shift.
    EXPECT_TRUE(renderer.sources[0].removed);
    EXPECT_TRUE(Printed("Warning: RemoveClientKEVVRendSource: _KEVVRenderer server source #77 doesn't seem to have a "
                        "client-side counterpart!\n"));

    // A source whose stream cannot be had is refused at once and released.
    renderer.streamResult = ClientStreamResult::NoStream;
    const int8_t levels[2] = {0, 1};
    EXPECT_EQ(engine->InitGPUClientSource(30, levels, AABB3i{}, -1), -1);
    // The last entry is a new one carrying the removed flag: the source is made before its stream
    // is looked up, and has to be taken back when that fails.
    EXPECT_TRUE(renderer.sources.back().removed);
    EXPECT_EQ(renderer.sourceMap.count(30), 0u);
    EXPECT_TRUE(Printed("InitGPUClientSource: Failed to fetch in-stream coder #-1.\n"));
    // An index beyond what a client maps makes nothing; 0xFFFF names no
    // entity or source, so the renderer's maps would never hold it.
    const size_t made = renderer.sources.size();
    // Cut to 16 bits, 65536 would become 0 and 0xFFFFFFFF would become 0xFFFF, so the range has to
    // be checked on the full 32-bit value.
    for (const uint32_t beyond : {65535u, 65536u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(engine->InitGPUClientSource(beyond, levels, AABB3i{}, -1), -1) << beyond;
        EXPECT_EQ(renderer.sources.size(), made) << beyond;
    }
    // Without its live link the source is still made.
    renderer.streamResult = ClientStreamResult::NoLink;
    EXPECT_GE(engine->InitGPUClientSource(31, levels, AABB3i{}, -1), 0);
    EXPECT_TRUE(Printed("Failed to start KEVV streaming with \"dummy\".\n"));
    EXPECT_GE(engine->InitGPUClientSource(65534, levels, AABB3i{}, -1), 0) << "the highest index a client maps";
}

// Sends an accepted addition, a refused one and a removal in one message, so a refusal must not
// stop the records after it.
TEST_F(StreamingRenderApplyTest, EntityInfosReachTheRendererAsDescriptions)
{
    std::vector<uint8_t> payload(3 * 64, 0);
    auto put = [&](int k, uint8_t flags, int8_t detail, uint32_t source, uint32_t entity) {
        uint8_t* r = payload.data() + k * 64;
        r[0] = flags;
        r[3] = static_cast<uint8_t>(detail);
        // An arbitrary byte in the middle of the record, expected to arrive unchanged.
        r[12] = 0xAB;
        std::memcpy(r + 56, &source, 4);
        std::memcpy(r + 60, &entity, 4);
    };
    // 0x27 is binary 100111. Bit 0 says add, and the rest shifted down by one is 10011, the 0x13
    // expected below.
    put(0, 0x27, -40, 4, 50);  // add: bits 1 to 6 move down to 0 to 5
    put(1, 0x01, 0, 88, 51);   // add with an unknown source: refused
    // Bit 0 is clear, which makes this a removal although other flag bits are set.
    put(2, 0x06, 0, 4, 9);     // removal
    Use(REND_ENTITY_INFO, payload);
    EXPECT_EQ(renderer.entityHints, (std::vector<int32_t>{-1, -1})) << "an addition may create its entity";
    ASSERT_EQ(renderer.entities.size(), 1u);
    EXPECT_EQ(renderer.entities[0][0], 0x13);
    EXPECT_EQ(static_cast<int8_t>(renderer.entities[0][3]), -40);
    EXPECT_EQ(renderer.entities[0][12], 0xAB);
    EXPECT_EQ(renderer.entityMap.count(50), 1u);
    EXPECT_EQ(renderer.entityMap.count(51), 0u);
    EXPECT_EQ(renderer.entityMap.count(9), 0u);
    // The renderer is given client index 0, looked up from server entity 9 before the mapping goes
    // away.
    EXPECT_EQ(renderer.removedEntities, std::vector<int32_t>{0});
    EXPECT_TRUE(Printed("Note: f0: _KEVVRenderer::UpdateReceivedEntity: Entity (s: 9 c:0) removed\n"));
}

// Kind 9 removes a state, 10 puts it on the render list, 11 and 12 set and clear the empty mark,
// and 13 and 14 do the same for the no-surface mark.
TEST_F(StreamingRenderApplyTest, RAActionListsRemoveRenderAndMark)
{
    std::vector<uint8_t> payload;
    // x repeats the kind, so a result can be traced to its action. The second 10 stands after the
    // invalid 99 and shows that the list is read on past it.
    for (int32_t kind : {9, 10, 11, 12, 13, 14, 99, 10})
    {
        Append(payload, At(9, kind));
        Append(payload, kind);
        Append(payload, int32_t{0});
    }
    Use(RA_ACTION_LIST, payload);
    ASSERT_EQ(renderer.removedStates.size(), 1u);
    EXPECT_EQ(renderer.removedStates[0].pos.x, 9);
    ASSERT_EQ(engine->GetRenderList().count, 2u);
    EXPECT_EQ(engine->GetRenderList().elements[1].pos.x, 10);
    ASSERT_EQ(renderer.marks.size(), 4u);
    const bool want[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(renderer.marks[i].empty, want[i][0]) << i;
        EXPECT_EQ(renderer.marks[i].set, want[i][1]) << i;
    }

    // Superseding holds back rendering alone. Removals still have to be applied, or the client
    // would keep states the server has dropped.
    Use(RA_ACTION_COMPR_LIST, Compressed(payload), static_cast<uint32_t>(payload.size()), true);
    EXPECT_EQ(engine->GetRenderList().count, 2u) << "a superseded list renders nothing";
    EXPECT_EQ(renderer.removedStates.size(), 2u);

    // Invalid actions are warned of once in a thousand, counted over the
    // process (earlier tests count too): a list of a thousand warns once.
    std::vector<uint8_t> invalid;
    // A thousand counts in a row hold exactly one multiple of a thousand wherever they begin, so
    // the two invalid actions sent above don't change the result.
    for (int i = 0; i < 1000; ++i)
    {
        Append(invalid, At(9, 99));
        Append(invalid, int32_t{99});
        Append(invalid, int32_t{0});
    }
    g_printed.clear();
    Use(RA_ACTION_LIST, invalid);
    const std::string warning = "Warning: _KvStreaming::UseRASTActionMessage: Invalid action in RASTAction rec.\n";
    size_t warnings = 0;
    for (size_t at = g_printed.find(warning); at != std::string::npos; at = g_printed.find(warning, at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
}

// The mark lists carry bare 24-byte records; the render list is not read.
TEST_F(StreamingRenderApplyTest, SingleKindListsApplyEachRecord)
{
    struct Case
    {
        int16_t type;
        bool empty;
        bool set;
    };
    const Case cases[] = {{RA_MARK_EMPTY_LIST, true, true},
                          {RA_UNMARK_EMPTY_COMPR_LIST, true, false},
                          {RA_MARK_NOSURF_COMPR_LIST, false, true},
                          {RA_UNMARK_NOSURF_LIST, false, false}};
    std::vector<uint8_t> payload;
    Append(payload, At(9, 1));
    Append(payload, At(9, 2));
    // Makes 49 bytes, which is two records of 24 and one left over that must be ignored.
    payload.push_back(0);
    for (const Case& c : cases)
    {
        renderer.marks.clear();
        // Plain and compressed types alternate from RA_REMOVE_LIST on, so an odd distance from it
        // means compressed.
        const bool compressed = (c.type - RA_REMOVE_LIST) % 2 == 1;
        if (compressed)
            Use(c.type, Compressed(payload), static_cast<uint32_t>(payload.size()));
        else
            Use(c.type, payload);
        ASSERT_EQ(renderer.marks.size(), 2u) << c.type;
        EXPECT_EQ(renderer.marks[1].rec.pos.x, 2);
        EXPECT_EQ(renderer.marks[0].empty, c.empty);
        EXPECT_EQ(renderer.marks[0].set, c.set);
    }
    Use(RA_REMOVE_LIST, payload);
    EXPECT_EQ(renderer.removedStates.size(), 2u);
    renderer.marks.clear();
    Use(RA_RENDER_LIST, payload);
    EXPECT_EQ(engine->GetRenderList().count, 0u);
    // A known message type, but not one this entry point takes, so it ends in the warning for
    // unrecognized types.
    Use(CAMERA_STATE, payload);
    EXPECT_TRUE(Printed("Warning: UseKEVVMessage: KEVV message has unrecognized type.\n"));
}

// A payload shorter than one record applies nothing.
TEST_F(StreamingRenderApplyTest, BatchesShorterThanARecordApplyNothing)
{
    // Each size is one byte less than the record of its type, for example 31 against 32 for a
    // source and 75 against 76 for a transform.
    const struct
    {
        int16_t type;
        size_t bytes;
    } cases[] = {{REND_SOURCE_INFO, 31}, {REND_ENTITY_INFO, 63},     {RA_ACTION_LIST, 31},
                 {RA_MARK_EMPTY_LIST, 23}, {RA_REMOVE_LIST, 23}, {REND_ENTITY_TRANSF, 75},
                 {REND_ENTITY_DYNAMICS, 55}};
    for (const auto& c : cases)
        Use(c.type, std::vector<uint8_t>(c.bytes, 0x01));
    // The one source is the one SetUp made.
    EXPECT_EQ(renderer.sources.size(), 1u);
    EXPECT_TRUE(renderer.sources[0].removed == false);
    EXPECT_TRUE(renderer.entities.empty());
    EXPECT_TRUE(renderer.marks.empty());
    EXPECT_TRUE(renderer.removedStates.empty());
    EXPECT_TRUE(renderer.transforms.empty());
    EXPECT_TRUE(renderer.dynamics.empty());
    EXPECT_EQ(engine->GetRenderList().count, 0u);
}

// Without a hint the decompressed size is unknown, so the engine must refuse the list before it
// unpacks or applies anything.
TEST_F(StreamingRenderApplyTest, CompressedListsWithoutAHintAreDropped)
{
    // Long enough for two source records or one entity record with the add bit set, so applying
    // the bytes as they are would show in the checks below.
    const std::vector<uint8_t> payload(64, 0x01);
    struct Case
    {
        int16_t type;
        const char* text;
    };
    const Case cases[] = {
        {REND_SOURCE_INFO_COMPR, "Warning: _KvStreaming::UseRendGeometrySourceMessage: Invalid message uncompressed "
                                 "size hint.\n"},
        {REND_ENTITY_INFO_COMPR, "Warning: _KvStreaming::UseRendEntityInfoMessage: Invalid message uncompressed size "
                                 "hint.\n"},
        {RA_ACTION_COMPR_LIST, "Warning: _KvStreaming::UseRASTActionMessage: Invalid message uncompressed size hint.\n"},
    };
    for (const Case& c : cases)
    {
        g_printed.clear();
        // The header is written out here so that the hint is certain to be 0 while the type says
        // compressed.
        MessageHeader header;
        header.type = c.type;
        header.dataSize = static_cast<uint32_t>(payload.size());
        header.uncomprDataSizeHint = 0;
        std::vector<uint8_t> message(sizeof header + payload.size());
        std::memcpy(message.data(), &header, sizeof header);
        std::copy(payload.begin(), payload.end(), message.begin() + sizeof header);
        engine->UseKEVVMessage(message.data(), false);
        EXPECT_TRUE(Printed(c.text)) << c.type;
    }
    EXPECT_EQ(renderer.sources.size(), 1u);
    EXPECT_TRUE(renderer.entities.empty());
    EXPECT_TRUE(renderer.marks.empty());
}

} // namespace
} // namespace ke::kvstreaming
