/*
 * Drives the sending half of the streaming engine and checks what goes out: block layout,
 * compression, queue estimates and the packed flow word. The fixture puts a FakeVoxelServer behind
 * a _KvStreaming under a manual clock, so a SendMessageTo call ends in server.sent, where the
 * tests read headers and payloads back. The format tests need no engine and call StreamBuffer,
 * AssembleMessage and the free functions directly. Decompression is checked with frames made
 * straight from zstd as well as with the engine's own blocks.
 */
#include "game_core/kvStreaming.h"
#include "game_core/FakeVoxelServer.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <vector>

namespace ke::kvstreaming
{
namespace
{
// Copies the header out with memcpy instead of reading a MessageHeader through a byte pointer. The
// block must hold at least the 32 header bytes.
MessageHeader HeaderOf(const std::vector<uint8_t>& block)
{
    MessageHeader header;
    std::memcpy(&header, block.data(), sizeof header);
    return header;
}

// total is the whole block length, check word included, so a 40-byte block has its word at byte
// 36. A total below 4 would wrap the unsigned offset.
uint32_t LastWord(const uint8_t* block, uint64_t total)
{
    uint32_t w;
    std::memcpy(&w, block + total - 4, 4);
    return w;
}

std::vector<uint8_t> Compressible(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i % 7);
    return v;
}

// The fixed seed gives the same bytes on each run, and pseudo-random bytes leave zstd no repeats
// to shorten.
std::vector<uint8_t> Noise(size_t n)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Members are destroyed in reverse order, so the engine goes before the server it points to. Keep
// server declared first.
class StreamingSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StreamingClock::Get().SetManual(1000000);
        engine = std::make_unique<_KvStreaming>();
        engine->SetServerStream(&server);
        // Records 0, 1 and 2 get ids 100, 101 and 102, so a test can tell the record index that
        // SendMessageTo takes from the client id that the server stream sees.
        for (int32_t i = 0; i < 3; ++i)
            engine->GetClientRecord(i).clientId = 100 + i;
    }
    void TearDown() override { StreamingClock::Get().SetReal(); }

    test::FakeVoxelServer server;
    std::unique_ptr<_KvStreaming> engine;
};

TEST(StreamingMessageFormat, AssemblesHeaderPayloadPaddingAndCheckWord)
{
    struct Case
    {
        uint32_t size;
        uint64_t total;
    };
    // The total is 32 header bytes, the payload rounded up to a multiple of 4, and a 4-byte check
    // word. Size 5 gives 32 + 8 + 4 = 44, the same as size 8, and an empty payload still takes 36.
    for (const Case c : {Case{0, 36}, Case{1, 40}, Case{4, 40}, Case{5, 44}, Case{8, 44}, Case{1001, 1040}})
    {
        SCOPED_TRACE(c.size);
        MessageHeader header;
        header.sendTime = 0x1122334455667788ull;
        header.senderMsgIdx = 9;
        header.type = CAMERA_INFO;
        header.flowWord = 0xc8000190u;
        header.dataSize = c.size;
        header.uncomprDataSizeHint = c.size;
        std::vector<uint8_t> payload(c.size, 0xAB);
        StreamBuffer buffer;
        ASSERT_EQ(_KvStreaming::AssembleMessage(header, payload.data(), buffer), static_cast<int32_t>(c.total));
        const uint8_t* block = buffer.Bytes();
        EXPECT_EQ(std::memcmp(block, &header, 32), 0);
        if (c.size > 0)
        {
            EXPECT_EQ(std::memcmp(block + 32, payload.data(), c.size), 0);
        }
        for (uint64_t i = 32 + c.size; i < c.total - 4; ++i)
            EXPECT_EQ(block[i], 0) << "padding byte " << i;
        uint32_t x = 0;
        // The check word is the XOR of the 32-bit words before it, padding included, XORed once
        // more with a constant. The bound i + 4 < total leaves the check word itself out of the
        // sum.
        for (uint64_t i = 0; i + 4 < c.total; i += 4)
        {
            uint32_t w;
            std::memcpy(&w, block + i, 4);
            x ^= w;
        }
        EXPECT_EQ(LastWord(block, c.total), x ^ 0x12345678u);
    }
}

TEST(StreamingMessageFormat, TypeNamesAndReceivedBlockChecks)
{
    EXPECT_STREQ(MessageTypeName(-1), "INVALID");
    EXPECT_STREQ(MessageTypeName(6), "unknown type");
    EXPECT_STREQ(MessageTypeName(25), "FRAME_COMPLETED");
    EXPECT_STREQ(MessageTypeName(41), "DEBUG_TEXT_MESSAGE");
    EXPECT_STREQ(MessageTypeName(42), "unknown type");
    EXPECT_STREQ(MessageTypeName(-2), "unknown type");

    struct Case
    {
        uint64_t length;
        uint32_t dataSize;
        int16_t type;
        BlockVerdict verdict;
    };
    // 36 bytes is the shortest block that can pass. With dataSize 9 the padded payload is 12, so
    // the length would have to be 48 and 44 is refused. The size 0xFFFFFFFF must not wrap into a
    // plausible length when it is rounded up. Type -1 is accepted, while -2 and 42 lie just
    // outside the range.
    for (const Case c : {Case{0, 0, 4, BlockVerdict::TooShort}, Case{35, 0, 4, BlockVerdict::TooShort},
                         Case{36, 0, 4, BlockVerdict::Accepted}, Case{44, 5, 4, BlockVerdict::Accepted},
                         Case{44, 9, 4, BlockVerdict::WrongLength}, Case{40, 0xFFFFFFFFu, 4, BlockVerdict::WrongLength},
                         Case{36, 0, 42, BlockVerdict::BadType}, Case{36, 0, -2, BlockVerdict::BadType},
                         Case{36, 0, -1, BlockVerdict::Accepted}})
    {
        // At least one byte is allocated so that data() is a real pointer even for length 0. The
        // length passed on is still the case's own.
        std::vector<uint8_t> block(std::max<uint64_t>(c.length, 1));
        MessageHeader header;
        header.dataSize = c.dataSize;
        header.type = c.type;
        if (c.length >= 32)
            std::memcpy(block.data(), &header, 32);
        EXPECT_EQ(CheckReceivedBlock(block.data(), c.length), c.verdict) << c.length << " " << c.dataSize;
    }

    struct Hint
    {
        int16_t type;
        uint64_t hint;
        bool ok;
    };
    // Limits depend on the type and are inclusive: type 6 takes 12304 and refuses 12305. Type 6 is
    // checked here although MessageTypeName has no name for it.
    for (const Hint h : {Hint{6, 0, false}, Hint{6, 12304, true}, Hint{6, 12305, false}, Hint{9, 560, true},
                         Hint{9, 561, false}, Hint{12, 20000000, true}, Hint{12, 20000001, false},
                         Hint{12, 0xFFFFFFFFu, false}})
        EXPECT_EQ(SizeHintWithinBounds(h.type, h.hint), h.ok) << h.type << " " << h.hint;
}

TEST(StreamingMessageFormat, BufferGrowsInStepsAndNeverShrinks)
{
    StreamBuffer buffer;
    // Capacity and used count 8-byte units, so one step of 262144 units is 2 MiB. Five bytes make
    // used 1.
    ASSERT_EQ(buffer.Upsize(5, true, __FILE__, __LINE__, kSuspiciousBytes), 0);
    EXPECT_EQ(buffer.capacity, 262144u);
    EXPECT_EQ(buffer.used, 1u);
    buffer.Bytes()[3] = 42;
    // One byte more than the first step holds forces a second step. The false flag leaves used
    // alone, and the byte written at index 3 must survive the move.
    ASSERT_EQ(buffer.Upsize(262144ull * 8 + 1, false, __FILE__, __LINE__, kSuspiciousBytes), 0);
    EXPECT_EQ(buffer.capacity, 2u * 262144u);
    EXPECT_EQ(buffer.used, 1u);
    EXPECT_EQ(buffer.Bytes()[3], 42);
    ASSERT_EQ(buffer.Upsize(16, true, __FILE__, __LINE__, kSuspiciousBytes), 0);
    EXPECT_EQ(buffer.capacity, 2u * 262144u);
    EXPECT_EQ(buffer.used, 2u);
}

TEST_F(StreamingSendTest, OnePayloadToThreeClientsIsCompressedOnceWithOneIndex)
{
    // Only client 1 is jamming, which makes its flow word differ from client 0's. The header is
    // therefore filled in per client even though the payload is compressed once.
    engine->GetClientRecord(1).flow.silence.state = FlowControl::JAMMING;
    const auto payload = Compressible(4000);
    const int32_t targets[] = {0, 1, 2};
    ASSERT_EQ(engine->SendMessageTo(targets, 3, RA_ACTION_LIST, RA_ACTION_COMPR_LIST, payload.data(), 4000, nullptr),
              0);
    ASSERT_EQ(server.sent.size(), 3u);
    // The engine's index moves on by three, one for each target, yet all three headers carry index
    // 0, the value at the start of the call.
    EXPECT_EQ(engine->GetSenderMsgIdx(), 3u);
    const MessageHeader first = HeaderOf(server.sent[0].bytes);
    EXPECT_EQ(first.type, RA_ACTION_COMPR_LIST);
    EXPECT_EQ(first.uncomprDataSizeHint, 4000u);
    EXPECT_LT(first.dataSize, 3600u);
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& sent = server.sent[k];
        EXPECT_EQ(sent.clientId, 100 + k);
        EXPECT_EQ(sent.kind, 2u);
        const MessageHeader h = HeaderOf(sent.bytes);
        EXPECT_EQ(h.senderMsgIdx, 0u);
        EXPECT_EQ(sent.bytes.size(), WholeMessageBytes(h.dataSize));
        // Only the payload is compared, because the flow word and with it the check word may
        // differ between clients.
        EXPECT_EQ(std::memcmp(sent.bytes.data() + 32, server.sent[0].bytes.data() + 32, h.dataSize), 0);
    }
    EXPECT_NE(HeaderOf(server.sent[1].bytes).flowWord, first.flowWord);

    StreamBuffer out;
    ASSERT_EQ(engine->DecompressMessageData(server.sent[2].bytes.data() + 32, first.dataSize, 4000, out), 0);
    EXPECT_EQ(std::memcmp(out.Bytes(), payload.data(), 4000), 0);
}

TEST_F(StreamingSendTest, SmallOrIncompressiblePayloadsGoPlain)
{
    const int32_t target[] = {0};
    struct Case
    {
        std::vector<uint8_t> payload;
        int16_t comprType;
    };
    // Three ways to stay plain: 59 bytes is one below the size at which compression is tried,
    // noise does not shrink enough, and a compressed type of -1 offers none to switch to.
    const Case cases[] = {{Compressible(59), RA_ACTION_COMPR_LIST},
                          {Noise(400), RA_ACTION_COMPR_LIST},
                          {Compressible(400), -1}};
    for (const Case& c : cases)
    {
        server.sent.clear();
        ASSERT_EQ(engine->SendMessageTo(target, 1, RA_ACTION_LIST, c.comprType, c.payload.data(),
                                        static_cast<uint32_t>(c.payload.size()), nullptr),
                  0);
        ASSERT_EQ(server.sent.size(), 1u);
        const MessageHeader h = HeaderOf(server.sent[0].bytes);
        EXPECT_EQ(h.type, RA_ACTION_LIST);
        EXPECT_EQ(h.dataSize, c.payload.size());
        EXPECT_EQ(h.uncomprDataSizeHint, h.dataSize);
    }
    // 60 bytes of repeats are tried and shrink.
    server.sent.clear();
    const auto sixty = Compressible(60);
    engine->SendMessageTo(target, 1, RA_ACTION_LIST, RA_ACTION_COMPR_LIST, sixty.data(), 60, nullptr);
    EXPECT_EQ(HeaderOf(server.sent[0].bytes).type, RA_ACTION_COMPR_LIST);
}

TEST_F(StreamingSendTest, QueueEstimateAndIndexRules)
{
    SendQueueEstimate estimate;
    estimate.lastTime = static_cast<double>(engine->EngineNowUs()) * 1e-6;
    estimate.rate = 1000.0; // bytes per second
    MessageHeader header;
    header.dataSize = 68; // 100 bytes counted with the header
    // 68 + 32 = 100 bytes at 1000 bytes per second take 100 ms.
    engine->UpdateSendQueueEstimate(header, &estimate);
    EXPECT_EQ(header.sendQueueDelayMs, 100);
    StreamingClock::Get().StepUs(50000); // 50 bytes drained
    // After 50 ms, 50 of the first 100 bytes are still queued. The delay adds this message's own
    // 100 bytes, 150 ms in all, while queued holds only what was ahead of it.
    engine->UpdateSendQueueEstimate(header, &estimate);
    EXPECT_EQ(estimate.queued, 50u);
    EXPECT_EQ(header.sendQueueDelayMs, 150);
    header.dataSize = 20000;
    engine->UpdateSendQueueEstimate(header, &estimate);
    // 20032 bytes would take over 20 s at this rate, so the delay is capped at 10000 ms.
    EXPECT_EQ(header.sendQueueDelayMs, 10000);
    engine->UpdateSendQueueEstimate(header, nullptr);
    EXPECT_EQ(header.sendQueueDelayMs, 0);

    // A client's own messages carry no estimate; without a connected stream
    // they are dropped but still take an index. Text messages take none.
    engine->SetServerStream(nullptr);
    const auto payload = Compressible(10);
    engine->SendMessageTo(nullptr, 0, CAMERA_INFO, -1, payload.data(), 10, &estimate);
    EXPECT_EQ(engine->GetSenderMsgIdx(), 1u);
    EXPECT_EQ(HeaderOf(std::vector<uint8_t>(engine->GetAssemblyBuffer().Bytes(),
                                            engine->GetAssemblyBuffer().Bytes() + 36))
                  .sendQueueDelayMs,
              0);
    const char text[] = "hello";
    engine->SendMsg(-1, 0, DEBUG_TEXT_MESSAGE, reinterpret_cast<const uint8_t*>(text), 5);
    EXPECT_EQ(engine->GetSenderMsgIdx(), 1u);
}

TEST_F(StreamingSendTest, DecompressionRefusesBadHintsAndFrames)
{
    const auto payload = Compressible(3000);
    std::vector<uint8_t> frame(ZSTD_compressBound(3000));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), 3000, 3));
    std::vector<uint8_t> corrupt = frame;
    // One flip damages the middle of the frame. The other hits byte 5, right behind zstd's 4-byte
    // magic number and descriptor byte, so the frame header is damaged too.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[5] ^= 0x5A;

    struct Case
    {
        const std::vector<uint8_t>* data;
        uint64_t hint;
        int32_t result;
    };
    // The hint must equal the real size of 3000 exactly: one byte less or more is refused like 0
    // or 0xFFFFFFFF.
    for (const Case c : {Case{&frame, 3000, 0}, Case{&frame, 0, -1}, Case{&frame, 0xFFFFFFFFu, -1},
                         Case{&frame, 2999, -1}, Case{&frame, 3001, -1}, Case{&corrupt, 3000, -1}})
    {
        StreamBuffer out;
        EXPECT_EQ(engine->DecompressMessageData(c.data->data(), c.data->size(), c.hint, out), c.result) << c.hint;
        EXPECT_LE(out.ByteCapacity(), 2u * 1024 * 1024) << "a bad hint must not allocate";
    }
    // The receiver is not told the level, so frames from the whole range 1 to 19 must decompress
    // through the same call.
    for (int level = 1; level <= 19; ++level)
    {
        std::vector<uint8_t> z(ZSTD_compressBound(3000));
        z.resize(ZSTD_compress(z.data(), z.size(), payload.data(), 3000, level));
        StreamBuffer out;
        ASSERT_EQ(engine->DecompressMessageData(z.data(), z.size(), 3000, out), 0) << level;
        EXPECT_EQ(std::memcmp(out.Bytes(), payload.data(), 3000), 0);
    }
}

TEST_F(StreamingSendTest, ContextsComeBackAfterRelease)
{
    // Releasing drops the contexts, and a decompression call made then must return -1.
    // EnsureContexts makes the engine usable again.
    engine->ReleaseBuffers();
    EXPECT_FALSE(engine->HasCompressionContext());
    StreamBuffer out;
    const uint8_t junk[8] = {};
    EXPECT_EQ(engine->DecompressMessageData(junk, 8, 8, out), -1);
    engine->EnsureContexts();
    EXPECT_TRUE(engine->HasCompressionContext());
    EXPECT_TRUE(engine->HasDecompressionContext());
}

TEST(StreamingFlowWord, PacksAndClamps)
{
    using namespace FlowControl;
    struct Case
    {
        int32_t freqState;
        float freqFraction;
        int64_t lagDevUs;
        int32_t lagState;
        float lagFraction;
        uint32_t word;
    };
    // From bit 0 up, the word holds 2 bits of frequency state, 7 bits of percent, 14 bits of lag
    // in ms, 2 bits of lag state and 7 bits of percent. In the first case these are 1, 50, 42, 2
    // and 25. Out-of-range input is clamped: 1.5 becomes 100, 20000 ms becomes 16383, and -0.2 and
    // a negative lag become 0.
    for (const Case c : {Case{FLOWING, 0.5f, 42000, JAMMING, 0.25f, 0x330054C9u},
                         Case{NOT_SET, 1.0f, 0, NOT_SET, 1.0f, kDefaultFlowWord},
                         Case{NOT_SET, 1.5f, 20000000, NOT_SET, -0.2f, (100u << 2) | (16383u << 9)},
                         Case{STALLING, 0.0f, -5000, STALLING, 0.0f, 3u | (3u << 23)}})
    {
        uint32_t word = 0;
        PackFlowWord(&word, c.freqState, c.freqFraction, c.lagDevUs, c.lagState, c.lagFraction);
        EXPECT_EQ(word, c.word) << std::hex << c.word;
    }
    PeerReport peer;
    peer.Unpack(0x330054C9u);
    EXPECT_EQ(peer.msgFreqState, FLOWING);
    EXPECT_FLOAT_EQ(peer.msgFreqFraction, 0.5f);
    EXPECT_EQ(peer.lagUs, 42000);
    EXPECT_EQ(peer.lagState, JAMMING);
    EXPECT_FLOAT_EQ(peer.lagFraction, 0.25f);
}
} // namespace
} // namespace ke::kvstreaming
