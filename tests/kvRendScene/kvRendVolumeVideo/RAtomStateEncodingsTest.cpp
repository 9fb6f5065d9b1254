/*
 * Checks how a state's gelms and TSegms are encoded, using bit patterns worked out by hand.
 * Serialising replaces a gelm's atlas position by one texel number, n = TSegm index * R * R + y *
 * R + x, with the low bits in the U field and the rest in V; deserialising adds the TSegm's origin
 * back. An index Bitmap links both sides: TSegm serialisation enters an index per atlas cell, and
 * gelm serialisation looks it up. Other tests sort gelms by depth bucket or pack sibling indices
 * into gelm bits.
 */
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "PrintCapture.h"

#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;
using StateRec = Manag::_RAtomStateRec;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

namespace
{

// 8-byte gelms with U at bit 32 (13 bits) and V at bit 45 (13 bits).
StateRec GeomHeader(uint8_t resolution, uint8_t gelmSize = 8, uint8_t uShift = 32, uint8_t vShift = 45)
{
    StateRec rec;
    rec.Reset(0, 1);
    rec.tsegms.header.resX = rec.tsegms.header.resY = resolution;
    rec.geom.header.gelmSize = gelmSize;
    rec.geom.header.gelmsPerGChunk = 4;
    rec.geom.header.uShift = uShift;
    rec.geom.header.uWidth = 13;
    rec.geom.header.vShift = vShift;
    rec.geom.header.vWidth = 13;
    return rec;
}

uint64_t Gelm(uint64_t u, uint64_t v)
{
    // 0x3A5 lies below both fields and shows whether a transcoder disturbs other bits. u is not
    // masked: from 8,192 on it would spill into V.
    return 0x3A5 | u << 32 | v << 45;
}

} // namespace

TEST(RAtomStateEncodings, HeaderValidity)
{
    StateRec rec = GeomHeader(32);
    rec.tsegms.header.bitsPerSample = 32; // 4,096 bytes a TSegm
    // Two TSegms take 4,097 to 8,192 bytes: the data must reach into the last one without passing
    // its end. A negative count is refused even with no bytes.
    const struct
    {
        int16_t count;
        int32_t size;
        bool valid;
    } tsegms[] = {{0, 0, true}, {2, 4097, true}, {2, 8192, true}, {2, 4096, false}, {2, 8193, false}, {-1, 0, false}};
    for (const auto& row : tsegms)
    {
        rec.tsegms.header.count = row.count;
        rec.tsegms.header.dataSize = row.size;
        EXPECT_EQ(rec.tsegms.IsHeaderValid(), row.valid) << row.count << " " << row.size;
    }
    // Five gelms at four a chunk need two chunks, and two 32-byte chunks bound the size to 33 to
    // 64. The last row fails on its field alone: 13 bits from bit 60 end at 73, outside a 64-bit
    // gelm.
    const struct
    {
        int16_t chunks;
        uint16_t gelms;
        int32_t size;
        uint8_t vShift;
        bool valid;
    } geoms[] = {{0, 0, 0, 45, true},  {2, 5, 33, 45, true},   {2, 5, 64, 45, true}, {2, 5, 32, 45, false},
                 {1, 5, 40, 45, false}, {2, 5, 40, 60, false}};
    for (const auto& row : geoms)
    {
        rec.geom.header.gchunkCount = row.chunks;
        rec.geom.header.gelmCount = row.gelms;
        rec.geom.dataSize = row.size;
        rec.geom.header.vShift = row.vShift;
        EXPECT_EQ(rec.geom.IsHeaderValid(), row.valid) << row.chunks << " " << row.size;
    }
}

TEST(RAtomStateEncodings, TextureReferencesRoundTripThroughTheTSegmRelativeForm)
{
    // 32 and 64 are powers of two; 36 is not, so masks and shifts alone cannot split its positions
    // into cell and texel.
    for (uint8_t resolution : {32, 36, 64})
    {
        CoderMan coders;
        Manag* stream = coders.GetStream(coders.CreateStream());
        StateRec rec = GeomHeader(resolution);
        auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
        // TSegm 2 sits in cell (1, 0) of the atlas, TSegm 0 in cell (0, 1).
        Bitmap map;
        map.Alloc(4, 4, true);
        std::fill(map.data, map.data + 16, 0xFFFFFFFFu);
        map.At(1, 0) = 2;
        map.At(0, 1) = 0;
        const uint64_t r = resolution;
        // For R = 32 the first two are (63, 31), texel (31, 31) of cell (1, 0), and (3, 36), texel
        // (3, 4) of cell (0, 1). The last two have no TSegm to refer to.
        std::vector<uint64_t> gelms = {Gelm(r + r - 1, r - 1), Gelm(3, r + 4), Gelm(5 * r, 0), Gelm(0, 0)};
        ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, gelms.data(), 32, true), 0);

        std::vector<uint64_t> stored(4);
        // (5R, 0) lies outside the map and (0, 0) in a cell holding -1.
        EXPECT_EQ(rec.geom._SerializeTo(man, reinterpret_cast<uint8_t*>(stored.data()), resolution, resolution, &map, 0),
                  2);
        // R = 32 gives 2 * 1,024 + 31 * 32 + 31 = 3,071, which fits the U field. R = 64 gives
        // 12,287, so U keeps 4,095 and V gets 1; no other resolution here carries into V.
        const uint64_t n = 2 * r * r + (r - 1) * r + (r - 1);
        EXPECT_EQ(stored[0] >> 32 & 0x1FFF, n & 0x1FFF);
        EXPECT_EQ(stored[0] >> 45 & 0x1FFF, n >> 13 & 0x1FFF);
        EXPECT_EQ(stored[0] & 0xFFFFFFFFu, 0x3A5u); // other bits unchanged

        // An origin holds V in its upper 32 bits and U in the lower ones, indexed by TSegm: 0
        // starts at (0, R) and 2 at (R, 0), as in the map.
        const uint64_t origins[3] = {r << 32, 0, r};
        std::vector<uint64_t> back(stored);
        EXPECT_EQ(rec.DeserializeGElms(back.data(), back.data(), 16, origins, 3), 0);
        EXPECT_EQ(back[0], gelms[0]) << int(resolution);
        EXPECT_EQ(back[1], gelms[1]);
        rec.geom.Release(man, true);
    }
}

// At R = 36 a TSegm has 1,296 texels, so the last texel of TSegm 2 is 2 * 1,296 + 35 * 36 + 35 =
// 3,887. That is below 8,192 and leaves V zero: the split follows the field width, not R.
TEST(RAtomStateEncodings, Resolution36FillsTheUFieldFirst)
{
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    StateRec rec = GeomHeader(36);
    auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
    Bitmap map;
    map.Alloc(4, 1, true);
    std::fill(map.data, map.data + 4, 2u);
    const uint64_t gelm = Gelm(35, 35);
    ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, &gelm, 8, true), 0);
    uint64_t stored[4] = {};
    EXPECT_EQ(rec.geom._SerializeTo(man, reinterpret_cast<uint8_t*>(stored), 36, 36, &map, 0), 0);
    EXPECT_EQ(stored[0] >> 32 & 0x1FFF, 3887u);
    EXPECT_EQ(stored[0] >> 45 & 0x1FFF, 0u);
    rec.geom.Release(man, true);
}

TEST(RAtomStateEncodings, DeserialisingCountsDefects)
{
    StateRec rec = GeomHeader(32);
    // Serial 3 names no origin: a defect placed in entry 0's TSegm.
    uint64_t gelms[2] = {Gelm(3 * 1024 % 8192, 3 * 1024 / 8192), Gelm(1, 0)};
    // Entry 0 starts at (128, 64). 3 * 1,024 is texel 0 of serial 3, so its substitute lands
    // exactly there; the second gelm is texel 1 of TSegm 0 and no defect.
    const uint64_t origins[2] = {64ull << 32 | 128, 0};
    uint64_t out[2];
    EXPECT_EQ(rec.DeserializeGElms(out, gelms, 16, origins, 2), 1);
    EXPECT_EQ(out[0] >> 32 & 0x1FFF, 128u);
    EXPECT_EQ(out[0] >> 45 & 0x1FFF, 64u);

    // No origins: every gelm is a defect and stays as it was.
    uint64_t copy[2] = {gelms[0], gelms[1]};
    EXPECT_EQ(rec.DeserializeGElms(copy, copy, 16, nullptr, 0), 2);
    EXPECT_EQ(copy[0], gelms[0]);

    // A sum past the field width is masked and counted.
    const uint64_t far[1] = {8190};
    uint64_t edge = Gelm(5, 0);
    EXPECT_EQ(rec.DeserializeGElms(&edge, &edge, 8, far, 1), 1);
    EXPECT_EQ(edge >> 32 & 0x1FFF, (8190u + 5u) & 0x1FFF);

    // Unsupported resolutions leave the gelms alone.
    StateRec odd = GeomHeader(48);
    uint64_t untouched = Gelm(1, 1);
    EXPECT_EQ(odd.DeserializeGElms(&untouched, &untouched, 8, origins, 2), 0);
    EXPECT_EQ(untouched, Gelm(1, 1));
}

TEST(RAtomStateEncodings, SixteenByteGelmsWithFieldsInTwoWords)
{
    // U at bit 40 of word 0, V at bit 3 of word 1; n = 4,166 names TSegm 1,
    // texel (6, 1).
    StateRec rec = GeomHeader(64, 16, 40, 64 + 3);
    // Shifts count from the start of the gelm, so 67 is bit 3 of word 1. 4,166 fits in 13 bits and
    // the stored V is 0, yet decoding has to write 1 + 10 into the second word.
    const uint64_t n = 4096 + 64 + 6;
    const uint64_t gelm[2] = {0x1234 | (n & 0x1FFF) << 40, 0xFull << 60 | (n >> 13) << 3};
    const uint64_t origins[2] = {0, 10ull << 32 | 20};
    uint64_t out[2];
    EXPECT_EQ(rec.DeserializeGElms(out, gelm, 16, origins, 2), 0);
    EXPECT_EQ(out[0] >> 40 & 0x1FFF, 6u + 20u);
    EXPECT_EQ(out[1] >> 3 & 0x1FFF, 1u + 10u);
    EXPECT_EQ(out[0] & 0xFFFF, 0x1234u);
    EXPECT_EQ(out[1] >> 60, 0xFu);
}

TEST(RAtomStateEncodings, AUFieldOfTheWholeWordLeavesVOutOfTheTexelNumber)
{
    // A valid header: the U field takes all 64 bits, V has none.
    StateRec rec = GeomHeader(32, 8, 0, 0);
    // Splitting by n >> uWidth would shift by 64, which C++ leaves undefined; hardware that wraps
    // the count would return n itself as V. Both fields start at bit 0, so a stray V would also
    // overwrite U.
    rec.geom.header.uWidth = 64;
    rec.geom.header.vWidth = 0;
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
    const uint64_t gelm = 37; // atlas texel 37: cell (1, 0), which holds TSegm 0
    ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, &gelm, 8, true), 0);
    ASSERT_TRUE(rec.geom.IsHeaderValid());
    Bitmap map;
    map.Alloc(2, 2, true);
    std::fill(map.data, map.data + 4, 0u);
    uint64_t stored[4] = {};
    EXPECT_EQ(rec.geom._SerializeTo(man, reinterpret_cast<uint8_t*>(stored), 32, 32, &map, 0), 0);
    EXPECT_EQ(stored[0], 5u); // TSegm 0, texel (5, 0)
    const uint64_t origins[1] = {32}; // cell (1, 0)
    uint64_t back = stored[0];
    EXPECT_EQ(rec.DeserializeGElms(&back, &back, 8, origins, 1), 0);
    EXPECT_EQ(back, gelm);
    rec.geom.Release(man, true);
}

TEST(RAtomStateEncodings, TranscodersKeepToTheGelmsAtTheEdgesOfValidHeaders)
{
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    const uint64_t origins[1] = {0};
    Bitmap map;
    map.Alloc(1, 1, true);
    map.At(0, 0) = 0;

    // Fields of no bits right behind the last word of a 16-byte gelm.
    StateRec empty = GeomHeader(32, 16, 128, 64);
    // Bit 128 would be word 2 of a two-word gelm, past the buffer's end for the last one, so a
    // field without bits must not be accessed at all. Both coordinates then count as 0, which is
    // texel 0 of TSegm 0 and no defect.
    empty.geom.header.uWidth = empty.geom.header.vWidth = 0;
    std::vector<uint64_t> gelms = {0x1111, 0x2222, 0x3333, 0x4444};
    auto* man = stream->GetSizedElmMan(empty.geom.GetGChunkSize());
    ASSERT_EQ(empty.geom.AddGChunksFromBuffer(man, gelms.data(), 32, true), 0);
    ASSERT_TRUE(empty.geom.IsHeaderValid());
    std::vector<uint64_t> out(4);
    EXPECT_EQ(empty.DeserializeGElms(out.data(), gelms.data(), 32, origins, 1), 0);
    EXPECT_EQ(out, gelms);
    std::vector<uint64_t> stored(8);
    EXPECT_EQ(empty.geom._SerializeTo(man, reinterpret_cast<uint8_t*>(stored.data()), 32, 32, &map, 0), 0);
    EXPECT_EQ(std::vector<uint64_t>(stored.begin(), stored.begin() + 4), gelms);
    empty.geom.Release(man, true);

    // 12-byte gelms are neither transcoding layout: left as they are.
    StateRec odd = GeomHeader(32, 12, 32, 45);
    std::vector<uint8_t> bytes(24, 0x5A);
    // The element manager goes by chunk size, now 4 x 12 = 48 bytes instead of 64, so it is
    // fetched again.
    man = stream->GetSizedElmMan(odd.geom.GetGChunkSize());
    ASSERT_EQ(odd.geom.AddGChunksFromBuffer(man, bytes.data(), 24, true), 0);
    ASSERT_TRUE(odd.geom.IsHeaderValid());
    std::vector<uint8_t> copy(bytes);
    EXPECT_EQ(odd.DeserializeGElms(copy.data(), copy.data(), 24, origins, 1), 0);
    EXPECT_EQ(copy, bytes);
    std::vector<uint8_t> target(odd.geom.GetGChunkSize(), 0);
    // A map asks for transcoding, which this size does not get: target keeps its zeros. The result
    // 0 means no defects, not that data was written.
    EXPECT_EQ(odd.geom._SerializeTo(man, target.data(), 32, 32, &map, 0), 0);
    EXPECT_EQ(target, std::vector<uint8_t>(target.size(), 0));
    // A plain copy takes them at any size.
    EXPECT_EQ(odd.geom._SerializeTo(man, target.data(), 32, 32, nullptr, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(target.begin(), target.begin() + 24), bytes);
    odd.geom.Release(man, true);
}

TEST(RAtomStateEncodings, TSegmSerialisationGrowsTheIndexMap)
{
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    StateRec rec = GeomHeader(64);
    rec.tsegms.header.bitsPerSample = 4;
    auto* man = stream->GetSizedElmMan(rec.tsegms.GetTSegmSize());
    std::vector<uint8_t> texels(2048 * 2);
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(rec.tsegms.AddTSegmsFromBuffer(man, texels.data(), static_cast<int32_t>(texels.size()), true), 0);
    rec.tsegms.list->u0 = 0;
    rec.tsegms.list->v0 = 0;
    // Positions are in texels: (192, 64) / 64 is cell (3, 1), outside the 2 x 1 map, which has to
    // grow to 4 x 2.
    rec.tsegms.list->next->u0 = 192;
    rec.tsegms.list->next->v0 = 64;

    Bitmap map;
    map.Alloc(2, 1, true);
    map.At(0, 0) = 0xFFFFFFFFu;
    map.At(1, 0) = 9;
    std::vector<uint8_t> out(texels.size());
    EXPECT_EQ(rec.tsegms.SerializeTo(man, out.data(), &map), 0);
    EXPECT_EQ(out, texels);
    ASSERT_EQ(map.width, 4);
    ASSERT_EQ(map.height, 2);
    EXPECT_EQ(map.At(0, 0), 0u);
    // Growing keeps cells that no TSegm covers: 9 stays at (1, 0) although rows lengthen from 2 to
    // 4 cells. Added cells hold -1, the mark for no TSegm.
    EXPECT_EQ(map.At(1, 0), 9u);
    EXPECT_EQ(map.At(3, 1), 1u);
    EXPECT_EQ(map.At(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(map.At(0, 1), 0xFFFFFFFFu);
    map.Init(0, 0, true);
    rec.tsegms.Release(man, true);
}

TEST(RAtomStateEncodings, OcclusionSortIsAStableBucketSort)
{
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    StateRec rec = GeomHeader(32);
    auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
    // Puts the 6-bit depth at bit 12, 6 or 0 for orientation 0, 1 or 2. The tag from bit 40 up
    // takes no part in the order and only identifies the gelm afterwards.
    const auto gelm = [](uint64_t orientation, uint64_t depth, uint64_t facing, uint64_t tag) {
        const int shift = (2 - static_cast<int>(orientation)) * 6;
        return orientation << 24 | depth << shift | facing << 26 | tag << 40;
    };
    // Orientation 2, depth 5: bucket 58 with facing bit 1, bucket 5 with 0.
    std::vector<uint64_t> gelms = {gelm(2, 5, 1, 1), gelm(2, 5, 0, 2), gelm(0, 5, 0, 3), gelm(1, 60, 1, 4),
                                   gelm(2, 5, 1, 5)};
    ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, gelms.data(), 40, true), 0);
    ASSERT_EQ(rec.geom.SortGElmsByOcclusion(man, 1), 0);
    std::vector<uint64_t> tags;
    // Five gelms take two chunks of four, so the count has to end the walk before the second
    // chunk's unused slots.
    int32_t left = rec.geom.header.gelmCount;
    for (auto* node = rec.geom.list; node; node = node->next)
        for (int i = 0; i < 4 && left > 0; ++i, --left)
            tags.push_back(static_cast<const uint64_t*>(man->GetElm(node->elm))[i] >> 40);
    // Facing bit 1 mirrors the depth to 63 - depth: tag 4 gets bucket 63 - 60 = 3, tags 2 and 3
    // bucket 5, tags 1 and 5 bucket 58. Equal buckets keep their input order.
    EXPECT_EQ(tags, (std::vector<uint64_t>{4, 2, 3, 1, 5}));
    rec.geom.Release(man, true);

    StateRec wide = GeomHeader(32, 16);
    EXPECT_EQ(wide.geom.SortGElmsByOcclusion(man, 1), -1);
}

TEST(RAtomStateEncodings, StateSiblingEncoding)
{
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    const int32_t line = stream->GetTimelineMan().GetOrAlloc(6, 1, 1, 0, 0);
    StateRec header = GeomHeader(32);
    const int32_t index = stream->AddRAtomStateHeader(255, line, header);
    StateRec& rec = stream->GetTimelineMan().GetTimeline(line).states[index];
    auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
    // Extents 20 x 20 split into four; 4 x 4 stays one.
    const uint64_t big = uint64_t{19} << 19 | uint64_t{19} << 58;
    const uint64_t small = uint64_t{3} << 19 | uint64_t{3} << 58;
    const uint64_t gelms[2] = {big, small};
    ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, gelms, 16, true), 0);

    // This counts existing gelms plus fragments, whereas EncodeRAtomSiblingIdx returns the
    // fragments alone.
    EXPECT_EQ(stream->CountSiblingEncodedGElms(line, index, 2), 2 + 3);
    EXPECT_EQ(stream->CountSiblingEncodedGElms(line, index, 0), 0);
    // Add-all without an array: the state stays as it is.
    EXPECT_EQ(stream->EncodeRAtomSiblingIdx(line, index, 2, Vertex::ENCODE_AND_ADD_ALL, nullptr), 3);
    EXPECT_EQ(rec.geom.header.gelmCount, 2);
    EXPECT_EQ(rec.geom.GetStorageForm(), 0);

    EXPECT_EQ(stream->EncodeRAtomSiblingIdx(line, index, 2, Vertex::ENCODE_AND_ADD_NEW, nullptr), 3);
    EXPECT_EQ(rec.geom.header.gelmCount, 5);
    EXPECT_EQ(rec.geom.GetStorageForm(), 4);
    EXPECT_TRUE(rec.geom.IsHeaderValid());
    // Sibling index of (6, 1, 1) with grouping 2 is 14: bits 18, 23, 62, 63 = 0, 1, 1, 1.
    const auto* first = static_cast<const uint64_t*>(man->GetElm(rec.geom.list->elm));
    EXPECT_EQ(first[0] >> 18 & 1, 0u);
    EXPECT_EQ(first[0] >> 23 & 1, 1u);
    EXPECT_EQ(first[0] >> 62 & 3, 3u);

    // Already encoded: nothing more to do.
    EXPECT_EQ(stream->EncodeRAtomSiblingIdx(line, index, 1, Vertex::ENCODE_IN_PLACE, nullptr), 0);
    EXPECT_EQ(stream->EncodeRAtomSiblingIdx(line, index, 0, Vertex::ENCODE_IN_PLACE, nullptr), -1);
    EXPECT_EQ(rec.geom.header.gelmCount, 5);
}

TEST(RAtomStateEncodings, SplitOffGelmsPastTheGelmLimitAreReported)
{
    // 65,534 gelms of which two split in grouping 1: the two fragments would
    // pass 65,535 gelms, so they are refused and the halved quads leave holes.
    kvtest::PrintCapture capture;
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    const int32_t line = stream->GetTimelineMan().GetOrAlloc(0, 0, 0, 0, 0);
    StateRec header = GeomHeader(32);
    header.geom.header.gelmsPerGChunk = 1024;
    const int32_t index = stream->AddRAtomStateHeader(255, line, header);
    StateRec& rec = stream->GetTimelineMan().GetTimeline(line).states[index];
    auto* man = stream->GetSizedElmMan(rec.geom.GetGChunkSize());
    std::vector<uint64_t> gelms(65534, uint64_t{3} << 19 | uint64_t{3} << 58);
    // 4 x 20 is cut along one axis, so each of these two quads adds one fragment: 65,534 + 2 =
    // 65,536.
    gelms[7] = gelms[40000] = uint64_t{3} << 19 | uint64_t{19} << 58;
    ASSERT_EQ(rec.geom.AddGChunksFromBuffer(man, gelms.data(), static_cast<int32_t>(gelms.size() * 8), true), 0);
    ASSERT_EQ(rec.geom.header.gelmCount, 65534);

    stream->EncodeRAtomSiblingIdx(line, index, 1, Vertex::ENCODE_AND_ADD_NEW, nullptr);
    // The fragments are refused together: a single one would still have fitted, yet the count does
    // not move.
    EXPECT_EQ(rec.geom.header.gelmCount, 65534);
    EXPECT_NE(kvtest::g_printed.find("_PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Error when adding newly created "
                                     "split-off gchunks when encoding sibIdx\n"),
              std::string::npos)
        << kvtest::g_printed;
}

TEST(RAtomStateEncodings, SmallHelpers)
{
    const int32_t point[3] = {6, 1, 1};
    // Bits of x, y and z interleave from the lowest up. The low bits of (6, 1, 1) are 0, 1, 1,
    // giving 6; grouping 2 adds the next bit of x as 8, giving 14.
    EXPECT_EQ(GetRAtomSiblingIdx(point, 0, 1), 6);
    EXPECT_EQ(GetRAtomSiblingIdx(point, 0, 2), 14);
    EXPECT_EQ(GetRAtomSiblingIdx(point, 0, 0), 0);
    EXPECT_EQ(GetRAtomSiblingIdx(point, 1, 1), 1);

    float palette[4][3];
    DecodeRGB565PairToPalette(0xFFFF0000u, palette); // black, white
    // The inner entries are not at plain thirds, 9 / 27 and 18 / 27, but they do mirror each
    // other: 19 / 27 = 1 - 8 / 27.
    EXPECT_FLOAT_EQ(palette[1][0], 8.0f / 27.0f);
    EXPECT_FLOAT_EQ(palette[2][1], 19.0f / 27.0f);
    DecodeRGB565PairToPalette(0x12341234u, palette);
    for (int e = 1; e < 4; ++e)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(palette[e][c], palette[0][c]);

    EXPECT_STREQ(GetTSegmSampleFormatName(5, true), "ETC2ptA");
    EXPECT_STREQ(GetTSegmSampleFormatName(2, false), "FORMAT_S3TC_DXT1");
    EXPECT_STREQ(GetTSegmSampleFormatName(9, false), "invalid");
}
