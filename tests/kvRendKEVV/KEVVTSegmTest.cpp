/*
 * Checks how VRAMMultiDataConsumer gathers TSegms, GChunks and command pairs into batches, and how
 * it transcodes TSegms to a target format on their way in. A push joins the current batch; if it
 * differs in kind or finds no room, the matching Flush method runs first and its failure refuses
 * the push. CountingConsumer overrides those methods so the tests can see when they ran and what
 * they were given. Expected texels come from separate decoders or from calling the codecs
 * directly. The printed notes and the shader data are static state, so the tests that depend on
 * them set them first.
 */
#include "kvRendKEVV/KEVVTSegm.h"

#include "BC1/BC1.h"
#include "Core/Image/ETC2Encoder.h"
#include "Support/EglEtc2.h"
#include "Support/TempDir.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace KERendVolume
{
namespace
{
using Format = _RAtomTSegmMan::_Mat::FrameworkTextureFormat;

// A consumer whose flushes count, keep copies of what they flushed and
// empty the batches, or fail when told.
class CountingConsumer : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        // Counting comes before the failure check, so a refused push still shows that a flush was
        // asked for. On failure the batch is left untouched.
        ++tsegmFlushes;
        if (failFlushes)
            return -1;
        flushedTSegms.push_back(GetTSegmBatch());
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ++gchunkFlushes;
        if (failFlushes)
            return -1;
        ClearGChunkBatch();
        return 0;
    }
    int32_t FlushCommands() override
    {
        ++commandFlushes;
        if (failFlushes)
            return -1;
        // The copy must be taken before the clear, since the tests look at the flushed batch after
        // the live one has started again.
        flushedCommands.push_back(GetCommandBatch());
        ClearCommandBatch();
        return 0;
    }
    using VRAMMultiDataConsumer::SelectCommandPass;

    bool failFlushes = false;
    int tsegmFlushes = 0, gchunkFlushes = 0, commandFlushes = 0;
    std::vector<TSegmBatch> flushedTSegms;
    std::vector<CommandBatch> flushedCommands;
};

// A fixed seed gives the same bytes on each run, and different seeds keep the entries of one batch
// distinguishable.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Random opaque or transparent texels (alpha 0 or 255).
std::vector<uint32_t> RandomTexels(size_t n, uint32_t seed)
{
    // About one texel in eight becomes transparent, so most 4 x 4 blocks mix both kinds and
    // exercise the encoder's alpha handling.
    std::mt19937 random(seed);
    std::vector<uint32_t> texels(n);
    for (uint32_t& t : texels)
        t = (random() & 0xFFFFFF) | (random() % 8 == 0 ? 0 : 0xFF000000u);
    return texels;
}

TEST(VRAMMultiDataConsumerTest, TSegmBatchesFlushWhenFullOrDifferent)
{
    struct Case
    {
        const char* name;
        int32_t format;
        uint32_t size;
        uint32_t fitting; // pushes before the first flush
    };
    // Two limits end a batch, 16 entries or 65,536 bytes, whichever comes first. Sixteen DXT1
    // entries take 32,768 bytes and stop at the entry limit; four RGBA entries of 16,384 bytes
    // fill the block exactly.
    const Case cases[] = {
        {"64x64 DXT1, 2048 bytes", Format::TEXTURE_DXT1_with_ALPHA, 64, 16},
        {"64x64 RGBA, 16,384 bytes", Format::TEXTURE_RGBA8888, 64, 4},
        {"128x128 RGBA fills the block", Format::TEXTURE_RGBA8888, 128, 1},
        {"16x16 RGBA, capacity 16", Format::TEXTURE_RGBA8888, 16, 16},
    };
    for (const Case& c : cases)
    {
        CountingConsumer consumer;
        // Multiplying before dividing by 8 keeps 4-bit formats exact: 64 * 64 * 4 / 8 = 2048
        // bytes.
        const uint32_t bytes = c.size * c.size * static_cast<uint32_t>(GetFrameworkTextureBitsPerTexel(c.format)) / 8;
        std::vector<std::vector<uint8_t>> data;
        // The loop makes one push more than fits, so its last round is the one that triggers the
        // flush.
        for (uint32_t i = 0; i <= c.fitting; ++i)
        {
            data.push_back(RandomBytes(bytes, i));
            ASSERT_EQ(consumer.PushTSegm(3, int32_t(i) * 64, 0, c.size, c.size, c.format, data.back().data()), 0)
                << c.name;
            // A batch that has just become full is not flushed at once; the flush waits for the
            // next push that finds no room.
            EXPECT_EQ(consumer.tsegmFlushes, i == c.fitting ? 1 : 0) << c.name << " push " << i;
        }
        ASSERT_EQ(consumer.flushedTSegms.size(), 1u);
        const auto& flushed = consumer.flushedTSegms[0];
        EXPECT_EQ(flushed.count, c.fitting) << c.name;
        EXPECT_EQ(flushed.bytesPerEntry, bytes);
        EXPECT_EQ(flushed.entries[c.fitting - 1].x, int32_t(c.fitting - 1) * 64);
        // The push after the flush is the first entry of the new batch.
        EXPECT_EQ(consumer.GetTSegmBatch().count, 1u);
        EXPECT_EQ(std::memcmp(consumer.TSegmBatchData(0), data.back().data(), bytes), 0) << c.name;
    }

    // Another texture, size or format flushes a batch that has room.
    CountingConsumer consumer;
    const auto block = RandomBytes(16384, 7);
    // Four pushes cause three flushes: the texture changes from 1 to 2, the size from 64 to 32,
    // and the format from RGBA8888 to PBR_FMT0. The last two formats both use 32 bits per texel,
    // so equal byte sizes are not enough to share a batch.
    ASSERT_EQ(consumer.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, block.data()), 0);
    EXPECT_EQ(std::memcmp(consumer.TSegmBatchData(0), block.data(), 16384), 0);
    ASSERT_EQ(consumer.PushTSegm(2, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, block.data()), 0);
    ASSERT_EQ(consumer.PushTSegm(2, 0, 0, 32, 32, Format::TEXTURE_RGBA8888, block.data()), 0);
    ASSERT_EQ(consumer.PushTSegm(2, 0, 0, 32, 32, Format::TEXTURE_PBR_FMT0, block.data()), 0);
    EXPECT_EQ(consumer.tsegmFlushes, 3);
}

TEST(VRAMMultiDataConsumerTest, PushesThatCannotBeQueuedFail)
{
    const auto block = RandomBytes(65536 * 2, 1);
    // The base consumer's flush fails: a second texture cannot be queued.
    VRAMMultiDataConsumer base;
    ASSERT_EQ(base.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, block.data()), 0);
    EXPECT_EQ(base.PushTSegm(2, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, block.data()), -1);
    // The refused push leaves the first texture's entry in place.
    EXPECT_EQ(base.GetTSegmBatch().texture, 1);
    EXPECT_EQ(base.GetTSegmBatch().count, 1u);

    CountingConsumer consumer;
    // 256 * 256 * 4 is 262,144 bytes, four times the block, so flushing could not make room.
    EXPECT_EQ(consumer.PushTSegm(1, 0, 0, 256, 256, Format::TEXTURE_RGBA8888, block.data()), -1)
        << "larger than a block even when empty";
    // In 32-bit arithmetic the product of these sides wraps to 1, which would pass as a tiny
    // TSegm. The size check has to refuse them before any data is copied.
    EXPECT_EQ(consumer.PushTSegm(1, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, Format::TEXTURE_RGBA8888, block.data()), -1);
    consumer.failFlushes = true;
    ASSERT_EQ(consumer.PushGChunk(1, 0, 1024, block.data()), 0);
    EXPECT_EQ(consumer.PushGChunk(2, 0, 1024, block.data()), -1);
    // Buffer 1 is the one already batched, so these refusals come from the count and not from the
    // failing flush. 1025 is one past the 1024 gelms a piece can hold.
    for (int32_t count : {-1, 1025, 4097})
        EXPECT_EQ(consumer.PushGChunk(1, 0, count, block.data()), -1) << count;
    EXPECT_EQ(consumer.GetGChunkBatch().count, 1u);
}

TEST(VRAMMultiDataConsumerTest, GChunkPiecesArePaddedAndFlushed)
{
    CountingConsumer consumer;
    // A gelm takes 8 bytes, so this is one full piece of 8192 bytes.
    const auto gelms = RandomBytes(1024 * 8, 3);
    for (int32_t i = 0; i < 8; ++i)
        ASSERT_EQ(consumer.PushGChunk(5, i * 1024, 100 + i, gelms.data()), 0);
    EXPECT_EQ(consumer.gchunkFlushes, 0);
    const auto& batch = consumer.GetGChunkBatch();
    EXPECT_EQ(batch.buffer, 5);
    EXPECT_EQ(batch.pieces[7].elementOffset, 7 * 1024);
    EXPECT_EQ(batch.pieces[7].gelmCount, 107);
    const uint8_t* piece = consumer.GChunkBatchData(7);
    EXPECT_EQ(std::memcmp(piece, gelms.data(), 107 * 8), 0);
    // Piece 7 has 107 gelms, or 856 bytes, and the remaining 7336 bytes must be zero. Without that
    // padding, the unused end of the piece could carry bytes from an earlier batch.
    const std::vector<uint8_t> zeros(8192 - 107 * 8, 0);
    EXPECT_EQ(std::memcmp(piece + 107 * 8, zeros.data(), zeros.size()), 0);

    // Eight pieces fill the batch, and this one is queued after the flush has emptied it.
    ASSERT_EQ(consumer.PushGChunk(5, 8 * 1024, 1, gelms.data()), 0);
    EXPECT_EQ(consumer.gchunkFlushes, 1) << "the ninth piece";
    ASSERT_EQ(consumer.PushGChunk(6, 0, 1, gelms.data()), 0);
    EXPECT_EQ(consumer.gchunkFlushes, 2) << "another buffer";
    EXPECT_EQ(consumer.GetGChunkBatch().buffer, 6);
}

TEST(VRAMMultiDataConsumerTest, CommandPairsBatchOnlyWhileAPassIsSelected)
{
    CountingConsumer consumer;
    // No pass yet: the flush is asked and the pair is refused.
    EXPECT_EQ(consumer.PushCommandPair(1, 2), -1);
    EXPECT_EQ(consumer.commandFlushes, 1);
    EXPECT_EQ(consumer.GetCommandBatch().count, 0u);
    // The refused push has already stored a copy of an empty batch; dropping it makes index 0 the
    // first full batch below.
    consumer.flushedCommands.clear();

    consumer.SelectCommandPass(0);
    // One pair more than the capacity forces a single flush and leaves that last pair alone in the
    // new batch.
    for (int32_t i = 0; i < int32_t(VRAMMultiDataConsumer::kCommandCapacity) + 1; ++i)
        ASSERT_EQ(consumer.PushCommandPair(i, 10 + i), 0) << i;
    ASSERT_EQ(consumer.flushedCommands.size(), 1u);
    const VRAMMultiDataConsumer::CommandBatch& first = consumer.flushedCommands[0];
    EXPECT_EQ(first.count, VRAMMultiDataConsumer::kCommandCapacity);
    // The capacity is 32, so the last flushed pair is {31, 41} and pair 32 opens the next batch.
    EXPECT_EQ(first.pairs[31][0], 31);
    EXPECT_EQ(first.pairs[31][1], 41);
    EXPECT_EQ(consumer.GetCommandBatch().count, 1u);
    EXPECT_EQ(consumer.GetCommandBatch().pairs[0][0], 32);

    // A full batch whose flush fails refuses the pair and keeps the batch.
    consumer.failFlushes = true;
    // The batch already holds pair 32, so starting at 1 adds 31 more and fills it without needing
    // a flush.
    for (int32_t i = 1; i < int32_t(VRAMMultiDataConsumer::kCommandCapacity); ++i)
        ASSERT_EQ(consumer.PushCommandPair(i, 1), 0);
    EXPECT_EQ(consumer.PushCommandPair(99, 1), -1);
    EXPECT_EQ(consumer.GetCommandBatch().count, VRAMMultiDataConsumer::kCommandCapacity);
    VRAMMultiDataConsumer base;
    EXPECT_EQ(base.PushCommandPair(1, 1), -1) << "the base consumer batches nothing";
}

TEST(VRAMMultiDataConsumerTest, DXT1ToRGBAWarnsOnceAndMissingTranscodingsEveryTime)
{
    // The transcoding warning is remembered across consumers, so a test that ran earlier could
    // have used it up.
    VRAMMultiDataConsumer::ResetNotesForTest();
    CountingConsumer consumer;
    // An effort of 99 is ignored for this target, and the value stays at 10.
    consumer.SetTargetFormat(Format::TEXTURE_RGBA8888, 99);
    EXPECT_EQ(consumer.GetEtc2Effort(), 10) << "kept only for ETC2";
    const auto blocks = RandomBytes(2048, 11);
    std::vector<uint32_t> expected(64 * 64);
    // The last argument is the row pitch in bytes: 64 texels of 4 bytes make 256.
    ke::DecodeBC1Image(blocks.data(), 64, 64, reinterpret_cast<uint8_t*>(expected.data()), 256);

    kvtest::KvOutCapture out;
    const std::string warning = "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding "
                                "(potentially slow fallback!) from TEXTURE_DXT1_with_ALPHA to TEXTURE_RGBA8888!\n";
    // Both pushes are transcoded, but the warning appears for the first one alone.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(consumer.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_DXT1_with_ALPHA, blocks.data()), 0);
    EXPECT_EQ(out.Text(), warning);
    EXPECT_EQ(consumer.GetTSegmBatch().format, Format::TEXTURE_RGBA8888);
    EXPECT_EQ(consumer.GetTSegmBatch().bytesPerEntry, 16384u);
    EXPECT_EQ(std::memcmp(consumer.TSegmBatchData(1), expected.data(), 16384), 0);

    out.Clear();
    const std::string error = "Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from TEXTURE_PBR_FMT0 to "
                              "TEXTURE_RGBA8888 required but not implemented as a (slow!) fallback!\n";
    // A missing transcoding prints its error and still returns 0, so the caller sees success and
    // must look at the batch format to notice.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(consumer.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_PBR_FMT0, expected.data()), 0);
    EXPECT_EQ(out.Text(), error + error);
    // The message colour has to be back at grey, or later output would be printed in the error's
    // colour.
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
    // Queued as format -1 without data: a batch of its own.
    EXPECT_EQ(consumer.GetTSegmBatch().format, Format::TEXTURE_NOT_SET);
    EXPECT_EQ(consumer.GetTSegmBatch().bytesPerEntry, 0u);
    EXPECT_EQ(consumer.GetTSegmBatch().count, 2u);

    out.Clear();
    // A width of 66 does not divide into 4-texel blocks, and 128 x 128 exceeds the transcoding
    // limit. Both are refused without printing anything.
    EXPECT_EQ(consumer.PushTSegm(1, 0, 0, 66, 64, Format::TEXTURE_DXT1_with_ALPHA, blocks.data()), -1)
        << "not whole blocks of at most 64 x 64";
    EXPECT_EQ(consumer.PushTSegm(1, 0, 0, 128, 128, Format::TEXTURE_DXT1_with_ALPHA, blocks.data()), -1);
    EXPECT_EQ(out.Text(), "");
}

TEST(VRAMMultiDataConsumerTest, RGBAToDXT1DecodesWithinBC1Error)
{
    VRAMMultiDataConsumer::ResetNotesForTest();
    CountingConsumer consumer;
    consumer.SetTargetFormat(Format::TEXTURE_DXT1_with_ALPHA, 10);
    // A smooth gradient with a transparent hole and a half-transparent band.
    std::vector<uint32_t> texels(64 * 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            // The alpha values 0x76 and 0x77 lie on either side of the cut between transparent and
            // opaque. The band fills the bottom row of blocks and changes at x = 32, a block
            // border, so no block contains both values.
            const uint32_t alpha = x < 8 && y < 8 ? 0 : (y >= 60 ? (x < 32 ? 0x76 : 0x77) : 255);
            texels[y * 64 + x] = uint32_t(x * 4) | uint32_t(y * 4) << 8 | 0x80u << 16 | alpha << 24;
        }
    kvtest::KvOutCapture out;
    ASSERT_EQ(consumer.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, texels.data()), 0);
    EXPECT_EQ(out.Text(), "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding "
                          "(potentially slow fallback!) from TEXTURE_RGBA8888 to TEXTURE_DXT1_with_ALPHA!\n");
    ASSERT_EQ(consumer.GetTSegmBatch().bytesPerEntry, 2048u);

    // libsquish's decoder of the queued blocks.
    std::vector<uint8_t> decoded(64 * 64 * 4);
    // Blocks are stored row by row, 16 to a row and 8 bytes each, which gives 256 blocks in 2048
    // bytes.
    for (int block = 0; block < 256; ++block)
    {
        uint8_t rgba[16 * 4];
        squish::Decompress(rgba, consumer.TSegmBatchData(0) + block * 8, squish::kDxt1);
        for (int i = 0; i < 16; ++i)
        {
            // For block 17 and texel 6, x is 1 * 4 + 2 = 6 and y is 1 * 4 + 1 = 5.
            const int x = block % 16 * 4 + i % 4, y = block / 16 * 4 + i / 4;
            std::memcpy(&decoded[(y * 64 + x) * 4], rgba + i * 4, 4);
        }
    }
    // A block of a two-axis gradient is no line in colour space: 16 levels.
    for (int i = 0; i < 64 * 64; ++i)
    {
        const uint32_t source = texels[i];
        const bool opaque = (source >> 24) >= 0x77;
        ASSERT_EQ(decoded[i * 4 + 3], opaque ? 255 : 0) << i;
        // The colour of a transparent texel is lost in DXT1, so its alpha alone can be compared.
        if (!opaque)
            continue;
        for (int c = 0; c < 3; ++c)
            ASSERT_LE(std::abs(int(decoded[i * 4 + c]) - int(source >> (8 * c) & 0xFF)), 16) << i << " " << c;
    }
}

TEST(VRAMMultiDataConsumerTest, ETC2TargetEncodesWithTheEffort)
{
    VRAMMultiDataConsumer::ResetNotesForTest();
    CountingConsumer consumer;
    consumer.SetTargetFormat(Format::TEXTURE_ETC2_PTALPHA, 20);
    EXPECT_EQ(consumer.GetEtc2Effort(), 20);
    const auto texels = RandomTexels(64 * 64, 5);
    const auto blocks = RandomBytes(2048, 6);
    std::vector<uint32_t> decoded(64 * 64);
    // DXT1 has no direct path to ETC2. The expected blocks are made by the same two steps,
    // decoding to RGBA and then encoding.
    ke::DecodeBC1Image(blocks.data(), 64, 64, reinterpret_cast<uint8_t*>(decoded.data()), 256);
    std::vector<uint8_t> fromRgba(2048), fromDxt1(2048);
    // The effort must equal the one given to SetTargetFormat, since the results are compared byte
    // for byte.
    ke::EncodeETC2Image(64, 64, texels.data(), fromRgba.data(), 20);
    ke::EncodeETC2Image(64, 64, decoded.data(), fromDxt1.data(), 20);

    kvtest::KvOutCapture out;
    // Alternating the source formats shows that each pair of formats warns once, and that all four
    // TSegms share one batch because the batch goes by the target format.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(consumer.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, texels.data()), 0);
        ASSERT_EQ(consumer.PushTSegm(1, 64, 0, 64, 64, Format::TEXTURE_DXT1_with_ALPHA, blocks.data()), 0);
    }
    const std::string prefix = "Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding "
                               "(a very slow fallback!) from ";
    EXPECT_EQ(out.Text(), prefix + "TEXTURE_RGBA8888 to TEXTURE_ETC2_PTALPHA!\n" + prefix +
                              "TEXTURE_DXT1_with_ALPHA to TEXTURE_ETC2_PTALPHA!\n");
    ASSERT_EQ(consumer.GetTSegmBatch().count, 4u);
    EXPECT_EQ(consumer.GetTSegmBatch().format, Format::TEXTURE_ETC2_PTALPHA);
    EXPECT_EQ(std::memcmp(consumer.TSegmBatchData(0), fromRgba.data(), 2048), 0);
    EXPECT_EQ(std::memcmp(consumer.TSegmBatchData(1), fromDxt1.data(), 2048), 0);

    // Mesa decodes the blocks of a smooth picture close to it, with the
    // transparent texels hidden.
    const ke::test::EglEtc2Decoder gl;
    // A machine without the decoder fails the test here instead of skipping it, so the comparison
    // cannot silently drop out.
    if (!gl.Ready())
        FAIL() << "needs EGL surfaceless with Mesa's llvmpipe (packages libegl-dev, libgl-dev)";
    std::vector<uint32_t> smooth(64 * 64);
    // Red rises to 189 and green to 126, in small steps that the encoder can follow. The
    // transparent strip is 4 texels wide, exactly one column of blocks.
    for (int i = 0; i < 64 * 64; ++i)
        smooth[i] = uint32_t(i % 64 * 3) | uint32_t(i / 64 * 2) << 8 | 0x40u << 16 | (i % 64 < 4 ? 0u : 255u) << 24;
    CountingConsumer etc2;
    etc2.SetTargetFormat(Format::TEXTURE_ETC2_PTALPHA, 10);
    ASSERT_EQ(etc2.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_RGBA8888, smooth.data()), 0);
    const std::vector<uint8_t> pushed(etc2.TSegmBatchData(0), etc2.TSegmBatchData(0) + 2048);
    const auto mesa = gl.Decode(pushed, 64, 64);
    ASSERT_TRUE(mesa.has_value());
    for (int i = 0; i < 64 * 64; ++i)
    {
        const bool visible = (smooth[i] >> 24) == 255;
        ASSERT_EQ((*mesa)[i * 4 + 3], visible ? 255 : 0) << i;
        // The loop condition includes visible, so hidden texels are checked for alpha and not for
        // colour.
        for (int c = 0; visible && c < 3; ++c)
            ASSERT_LE(std::abs(int((*mesa)[i * 4 + c]) - int(smooth[i] >> (8 * c) & 0xFF)), 16) << i << " " << c;
    }

    // PBR_FMT0 and unset targets take TSegms as they come.
    for (int32_t target : {int32_t(Format::TEXTURE_PBR_FMT0), int32_t(Format::TEXTURE_NOT_SET)})
    {
        CountingConsumer plain;
        plain.SetTargetFormat(target, 10);
        ASSERT_EQ(plain.PushTSegm(1, 0, 0, 64, 64, Format::TEXTURE_DXT1_with_ALPHA, blocks.data()), 0);
        EXPECT_EQ(plain.GetTSegmBatch().format, Format::TEXTURE_DXT1_with_ALPHA);
        EXPECT_EQ(std::memcmp(plain.TSegmBatchData(0), blocks.data(), 2048), 0);
    }
}

TEST(TranscodeDXT1ToPBR0Test, EqualsBC1DecodingThenTheMaterialWord)
{
    // 16 x 8 blocks of 8 bytes cover the 64 x 32 texels used below.
    auto blocks = RandomBytes(16 * 8 * 8, 21);
    // Block 0 with c0 = c1 (three-colour mode, index 3 transparent); block 1
    // with c1 < c0 (four colours).
    const uint64_t equal = 0xE4E4E4E4'12341234ull, fourColour = 0x1B1B1B1B'0841F800ull;
    std::memcpy(blocks.data(), &equal, 8);
    std::memcpy(blocks.data() + 8, &fourColour, 8);
    // The pitch is 16 words wider than the picture, leaving a margin that must stay unwritten.
    constexpr int32_t w = 64, h = 32, pitch = 80;
    std::vector<uint32_t> rgba(w * h);
    ke::DecodeBC1Image(blocks.data(), w, h, reinterpret_cast<uint8_t*>(rgba.data()), w * 4);

    struct Case
    {
        float p;
        uint32_t level;
    };
    // The level is p * 7 rounded and held between 0 and 7: 0.5 gives 3.5 and so 4. Infinity, NaN
    // and 1e10 are included because converting them to an integer without a clamp first is
    // undefined.
    for (const Case& c : {Case{1.0f, 7}, Case{0.5f, 4}, Case{0.0f, 0}, Case{-3.0f, 0}, Case{9.0f, 7}, Case{1e10f, 7},
                          Case{-INFINITY, 0}, Case{NAN, 0}})
    {
        std::vector<uint32_t> words(pitch * h, 0xDEADBEEF);
        TranscodeDXT1ToPBR0(words.data(), blocks.data(), w, h, c.p, pitch * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < pitch; ++x)
            {
                const uint32_t expected =
                    x < w ? KE_VOLUME_MAT::EncodeDielectricMatWord(rgba[y * w + x], c.level, 0) : 0xDEADBEEF;
                ASSERT_EQ(words[y * pitch + x], expected) << c.p << " at " << x << "," << y;
            }
    }
    uint32_t word = 0;
    const uint64_t transparent = 0xFFFFFFFF'00000000ull;
    TranscodeDXT1ToPBR0(&word, reinterpret_cast<const uint8_t*>(&transparent), 4, 3, 1.0f, 0);
    EXPECT_EQ(word, 0u) << "nothing for h < 4";
}

TEST(FloorLog2ByteTest, HighestSetBit)
{
    // Zero has no set bit and gives 32, a value that no real bit position of a 32-bit number can
    // take.
    const std::pair<uint32_t, int32_t> cases[] = {{0, 32},      {1, 0},        {2, 1},         {255, 7},
                                                  {256, 8},     {1000, 9},     {16384, 14},    {0x00FF0000, 23},
                                                  {0x01000000, 24}, {0x80000000u, 31}, {0xFFFFFFFFu, 31}};
    for (const auto& [value, bit] : cases)
        EXPECT_EQ(FloorLog2Byte(value), bit) << value;
}

// A set file of random unit directions, enough to make the set ready.
std::filesystem::path WriteRandomSetFile(const std::filesystem::path& path)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<uint32_t> entries(KE_SAMPLE_ATTR::kvHUSetEntries, 0);
    for (int32_t i = 1; i < KE_SAMPLE_ATTR::kvHUSetEntries; ++i)
    {
        double x, y, z, r2;
        // Points outside the unit ball are drawn again, because scaling them too would crowd the
        // directions towards the cube's corners. Very short vectors are rejected so that the
        // division by r stays accurate.
        do
        {
            x = uniform(random);
            y = uniform(random);
            z = uniform(random);
            r2 = x * x + y * y + z * z;
        } while (r2 > 1.0 || r2 < 1e-6);
        const double r = std::sqrt(r2);
        // The offset maps -1 to 0, 0 to 32767 and 1 to 65534, so each component fits in 16
        // unsigned bits.
        const auto quantised = [](double c) { return static_cast<uint32_t>(std::lround(c * 32767.0) + 32767); };
        // The y component goes in the high half and x in the low half; z is not stored.
        entries[i] = quantised(y / r) << 16 | quantised(x / r);
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(entries.data()), std::streamsize(entries.size() * 4));
    return path;
}

TEST(ShaderSharedDataTest, HUNormalsTableAndSubsetMaps)
{
    using Shared = _TSegmMethodData::_ShaderSharedData;
    ke::test::TempDir dir;
    const auto path = WriteRandomSetFile(dir / "hu_set64k.dat");
    kvtest::KvOutCapture out;

    struct Case
    {
        int32_t uboBytes;
        int32_t count, log2;
    };
    // A normal takes 4 bytes, and the count is rounded down to a power of two and capped at
    // 16,384. So 4000 bytes have room for 1000 and give 512, while 1 << 20 bytes hit the cap. Zero
    // bytes give a count of 1 with 32 as its logarithm.
    for (const Case& c : {Case{65536, 16384, 14}, Case{4000, 512, 9}, Case{1 << 20, 16384, 14}, Case{0, 1, 32}})
    {
        Shared::uniformBlockBytes = c.uboBytes;
        out.Clear();
        ASSERT_EQ(Shared::_LoadHUNormalsLUT(path.c_str(), true), 0) << c.uboBytes << out.Text();
        EXPECT_EQ(Shared::nominalHUNormalCount, c.count);
        EXPECT_EQ(Shared::nominalHUNormalLog2, c.log2);
        // The set's own lines come first on its first initialisation.
        const std::string line = "Nominally UBO would contain " + std::to_string(c.count) +
                                 " HU normals (the actual number may be smaller if reduced-size "
                                 "debug-normals-array is used)\n";
        EXPECT_TRUE(out.Text().ends_with(line)) << out.Text();
        // Slot 0 belongs to 2^8 normals, hence the - 8. A map larger than the nominal count is
        // replaced by the nominal one: with 2^9 normals, all five lookups land in slot 1.
        for (int32_t k : {14, 13, 10, 11, 12})
            EXPECT_NE(KE_SAMPLE_ATTR::_N16Sample::_NLUT::slots[std::min(c.log2, k) - 8].map, nullptr) << k;
    }

    // Fewer than 2^8 normals have no subset map: the first map fails.
    Shared::uniformBlockBytes = 400;
    out.Clear();
    EXPECT_EQ(Shared::_LoadHUNormalsLUT(path.c_str(), false), -1);
    EXPECT_NE(out.Text().find("Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: Failed to init HU "
                              "normal subset map for metallic materials 2^6 normals!\n"),
              std::string::npos)
        << out.Text();
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
    // The size is static, so it is put back to 0 for whatever test runs next.
    Shared::uniformBlockBytes = 0;
}
} // namespace
} // namespace KERendVolume
