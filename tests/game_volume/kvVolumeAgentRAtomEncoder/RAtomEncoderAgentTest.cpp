// The out-stream encoder over a small test terrain, checked against the
// voxels the test wrote (not against the database): every face lies on an
// occupied voxel with an empty neighbour, every such face is present once,
// its texels hold the voxel's colour; nodes without faces keep no
// timeline; states survive a KEVV file round trip; empty children are
// found from the coarser levels.

#include "game_volume/kvVolumeAgentRAtomEncoder/RAtomEncoderAgent.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "BC1/BC1.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/ColorWord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace ratom_encoder_test
{
using KEPlotterAgent::_RAtomEncoderAgent;
using KERendVolume::_PrecompiledRAtomManag;
using KERendVolume::CoderMan;
using ke::database::LayerManager;
using TSegmData = _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData;

constexpr int32_t kS0 = 8; // voxel SDP of level 0: 256 DC
constexpr int32_t kVoxel = 1 << kS0;

// Two known colours as 8-bit RGB (0x00BBGGRR) exactly representable in the
// 11:11:10 word's top bits and in RGB565.
constexpr uint32_t kGreen = 0x20A040, kBrown = 0x205080, kWhite = 0xF8F8F8;

uint32_t Packed(uint32_t rgb)
{
    // The top 8 bits of each channel of the stored word come back as given.
    const uint32_t r = rgb & 0xFF, g = rgb >> 8 & 0xFF, b = rgb >> 16 & 0xFF;
    return r << 3 | g << 14 | b << 24;
}

// The test's own record of its voxels: voxel coordinates to colour.
using Voxels = std::map<std::array<int32_t, 3>, uint32_t>;

struct TerrainFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    Voxels voxels;

    TerrainFixture()
    {
        head.SetLevels(kS0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    void Set(int32_t x, int32_t y, int32_t z, uint32_t rgb)
    {
        head.levelCaches[0].SetVoxelColor32({x * kVoxel, y * kVoxel, z * kVoxel}, Packed(rgb));
        voxels[{x, y, z}] = rgb;
    }
    // A 64 x 64 voxel ground, 3 voxels deep, in 8-voxel squares of two
    // colours, and a raised 8-voxel block on one square.
    void Terrain()
    {
        for (int32_t z = 0; z < 64; ++z)
            for (int32_t x = 0; x < 64; ++x)
                for (int32_t y = 0; y < 3; ++y)
                    Set(x, y, z, ((x / 8 + z / 8) & 1) ? kBrown : kGreen);
        for (int32_t z = 16; z < 24; ++z)
            for (int32_t x = 40; x < 48; ++x)
                for (int32_t y = 3; y < 11; ++y)
                    Set(x, y, z, kWhite);
        const int volume = head.slotLayer[0];
        EXPECT_EQ(head.GenLODsInBox(volume, 0, 4, true, nullptr, false, 0), 0);
    }
    bool Occupied(int32_t x, int32_t y, int32_t z) const { return voxels.count({x, y, z}) != 0; }
};

// One exposed voxel face: voxel, axis, facing.
using Face = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;

// The node's texels as RGB (0x00BBGGRR), decoded from its format.
uint32_t Texel(const _RAtomEncoderAgent::CompiledNode& node, int32_t tsegm, int32_t u, int32_t v)
{
    const int32_t side = _RAtomEncoderAgent::kTSegmSide;
    if (node.sampleFormat == TSegmData::FORMAT_S3TC_DXT1)
    {
        uint64_t block;
        std::memcpy(&block, node.tsegms.data() + size_t(tsegm) * side * side / 2 + size_t((v / 4) * (side / 4) + u / 4) * 8,
                    8);
        uint32_t texels[16];
        uint32_t* rows[4] = {texels, texels + 4, texels + 8, texels + 12};
        ke::DecodeBC1Block(block, rows);
        return texels[(v % 4) * 4 + u % 4] & 0xFFFFFF;
    }
    uint32_t word;
    std::memcpy(&word, node.tsegms.data() + (size_t(tsegm) * side * side + size_t(v) * side + u) * 4, 4);
    if (node.sampleFormat == TSegmData::FORMAT_KE_ENCODED)
    {
        // The material word's 5-bit channels, widened back.
        const uint32_t r = (word >> 16 & 31) << 3, g = (word >> 21 & 31) << 3, b = (word >> 26 & 31) << 3;
        return r | g << 8 | b << 16;
    }
    return word & 0xFFFFFF;
}

bool Near(uint32_t a, uint32_t b, int32_t tolerance)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int32_t(a >> shift & 0xFF) - int32_t(b >> shift & 0xFF)) > tolerance)
            return false;
    return true;
}

// Decodes every gelm of the node (the bit layout, not the encoder's code)
// and checks it against the test's voxels: the faces it covers, once each.
void CheckNode(const TerrainFixture& f, const _RAtomEncoderAgent::CompiledNode& node, const int32_t origin[3],
               int32_t voxelsPerEdge, int32_t tolerance)
{
    const int32_t unit = 64 / voxelsPerEdge;
    // In-plane axes (first, second) per orientation, and the normal axis.
    const int32_t axes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};
    std::set<Face> covered;
    for (uint64_t gelm : node.gelms)
    {
        const int32_t c[3] = {int32_t(gelm & 63), int32_t(gelm >> 6 & 63), int32_t(gelm >> 12 & 63)};
        const int32_t width = int32_t(gelm >> 19 & 31) + 1, height = int32_t(gelm >> 58 & 31) + 1;
        const int32_t orientation = int32_t(gelm >> 24 & 3), facing = int32_t(gelm >> 26 & 1);
        ASSERT_LT(orientation, 3);
        const uint32_t n = uint32_t(gelm >> 32) & 0x3FFFFFF;
        const int32_t tsegm = int32_t(n >> 12), u0 = int32_t(n & 63), v0 = int32_t(n >> 6 & 63);
        ASSERT_LT(tsegm, node.tsegmCount);
        ASSERT_LE(u0 + width, 64);
        ASSERT_LE(v0 + height, 64);
        const int32_t* a = axes[orientation];
        ASSERT_EQ(width % unit, 0);
        ASSERT_EQ(height % unit, 0);
        for (int32_t j = 0; j < height; ++j)
            for (int32_t i = 0; i < width; ++i)
            {
                int32_t unitPos[3];
                unitPos[a[0]] = c[a[0]] + i;
                unitPos[a[1]] = c[a[1]] + j;
                unitPos[a[2]] = c[a[2]];
                int32_t v[3];
                for (int k = 0; k < 3; ++k)
                    v[k] = origin[k] + unitPos[k] / unit;
                if (i % unit == 0 && j % unit == 0)
                {
                    EXPECT_TRUE(covered.insert({v[0], v[1], v[2], a[2], facing}).second)
                        << "face twice at " << v[0] << "," << v[1] << "," << v[2];
                }
                ASSERT_TRUE(f.Occupied(v[0], v[1], v[2])) << v[0] << "," << v[1] << "," << v[2];
                int32_t w[3] = {v[0], v[1], v[2]};
                w[a[2]] += facing ? 1 : -1;
                EXPECT_FALSE(f.Occupied(w[0], w[1], w[2])) << "hidden face at " << v[0] << "," << v[1] << "," << v[2];
                const uint32_t want = f.voxels.at({v[0], v[1], v[2]});
                const uint32_t got = Texel(node, tsegm, u0 + i, v0 + j);
                EXPECT_TRUE(Near(got, want, tolerance)) << std::hex << got << " for " << want;
            }
    }
    // Every exposed face of the node's voxels is there.
    for (const auto& [p, colour] : f.voxels)
    {
        bool inside = true;
        for (int k = 0; k < 3; ++k)
            inside = inside && p[k] >= origin[k] && p[k] < origin[k] + voxelsPerEdge;
        if (!inside)
            continue;
        for (int32_t axis = 0; axis < 3; ++axis)
            for (int32_t facing = 0; facing < 2; ++facing)
            {
                std::array<int32_t, 3> q = p;
                q[size_t(axis)] += facing ? 1 : -1;
                if (!f.Occupied(q[0], q[1], q[2]))
                {
                    EXPECT_TRUE(covered.count({p[0], p[1], p[2], axis, facing}))
                        << "missing face at " << p[0] << "," << p[1] << "," << p[2] << " axis " << axis;
                }
            }
    }
}

class RAtomEncoderAgentTest : public ke::test::LoggerFixture
{
};

TEST_F(RAtomEncoderAgentTest, FacesAreTheExposedSidesOnceWithTheirVoxelsColours)
{
    TerrainFixture f;
    f.Terrain();
    struct Case
    {
        uint8_t format;
        bool finest;
        int32_t tolerance;
    };
    const Case cases[] = {{TSegmData::FORMAT_R8G8B8A8, false, 0},
                          {TSegmData::FORMAT_R8G8B8A8, true, 0},
                          {TSegmData::FORMAT_S3TC_DXT1, false, 8},
                          {TSegmData::FORMAT_S3TC_DXT1, true, 8},
                          {TSegmData::FORMAT_KE_ENCODED, false, 7}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.format) * 10 + int(c.finest));
        const int32_t perEdge = c.finest ? 64 : 32;
        const uint32_t sdp = uint32_t(kS0 + (c.finest ? 6 : 5));
        // Nodes on the ground and the block, across node borders.
        for (const std::array<int32_t, 3>& cell : {std::array<int32_t, 3>{0, 0, 0}, {1, 0, 0}, {1, 0, 1}})
        {
            if (c.finest && cell != std::array<int32_t, 3>{0, 0, 0})
                continue;
            const int32_t origin[3] = {cell[0] * perEdge, cell[1] * perEdge, cell[2] * perEdge};
            const int32_t pos[3] = {origin[0] * kVoxel, origin[1] * kVoxel, origin[2] * kVoxel};
            _RAtomEncoderAgent::CompiledNode node;
            const int32_t gelms = _RAtomEncoderAgent::CompileNode(f.head, pos, sdp, c.finest, c.format, node);
            ASSERT_GT(gelms, 0);
            EXPECT_EQ(node.voxelShift, kS0);
            EXPECT_EQ(node.facesLeftOut, 0);
            EXPECT_EQ(node.tsegms.size(), size_t(node.tsegmCount) * 64 * 64 * node.bitsPerSample / 8);
            CheckNode(f, node, origin, perEdge, c.tolerance);
        }
    }
}

TEST_F(RAtomEncoderAgentTest, ColoursFallBackToTheCoarserColourLayers)
{
    TerrainFixture f;
    _KvVPlotterHead::Pen& pen = f.head.levelCaches[0];
    ASSERT_NE(pen.Lod(_KvVPlotterHead::Pen::kColor16Slot), nullptr);
    ASSERT_NE(pen.Lod(3), nullptr); // "rend/color4"
    // Four lone voxels, each in a colour block of its own: the 32-bit word
    // wins over the 16-bit one, the 16-bit layer alone, the colour blocks
    // alone, no colour at all.
    const auto at = [](int32_t x) { return ke::database::CellPos{x * kVoxel, 0, 0}; };
    const uint16_t brown565 = uint16_t((0x80 >> 3) | (0x50 >> 2) << 5 | (0x20 >> 3) << 11);
    for (int32_t x : {0, 8, 16, 24})
        pen.Lod(_KvVPlotterHead::Pen::kVolumeSlot)->SetVoxel(at(x));
    pen.SetColor32(at(0), Packed(kGreen));
    pen.SetColor16(at(0), brown565);
    pen.SetColor16(at(8), brown565);
    pen.SetColor32(at(16), Packed(kGreen));
    ASSERT_EQ(CompressVLodColors(pen, std::nullopt, pen.Lod(_KvVPlotterHead::Pen::kColor32Slot), pen.Lod(3)), 0);
    pen.SetColor32(at(16), 0);
    f.voxels = {{{0, 0, 0}, kGreen}, {{8, 0, 0}, kBrown}, {{16, 0, 0}, kGreen}, {{24, 0, 0}, 0x808080}};
    _RAtomEncoderAgent::CompiledNode node;
    const int32_t pos[3] = {0, 0, 0}, origin[3] = {0, 0, 0};
    ASSERT_EQ(_RAtomEncoderAgent::CompileNode(f.head, pos, kS0 + 5, false, TSegmData::FORMAT_R8G8B8A8, node), 24);
    // 5:6:5 and colour-block endpoints lose the low bits of each channel.
    CheckNode(f, node, origin, 32, 8);
}

TEST_F(RAtomEncoderAgentTest, PlanesJoinIntoQuadsWithinTheGElmsExtents)
{
    TerrainFixture f;
    f.Terrain();
    _RAtomEncoderAgent::CompiledNode node;
    const int32_t pos[3] = {0, 0, 0};
    // 32 voxels of two units: the ground's top joins into 16 x 16 voxel quads.
    ASSERT_GT(_RAtomEncoderAgent::CompileNode(f.head, pos, kS0 + 5, false, TSegmData::FORMAT_R8G8B8A8, node), 0);
    int32_t tops = 0;
    for (uint64_t gelm : node.gelms)
        if ((gelm >> 24 & 3) == 1 && (gelm >> 26 & 1) == 1 && (gelm >> 6 & 63) == 5)
        {
            ++tops;
            EXPECT_EQ(gelm >> 19 & 31, 31u);
            EXPECT_EQ(gelm >> 58 & 31, 31u);
        }
    EXPECT_EQ(tops, 4);
}

TEST_F(RAtomEncoderAgentTest, EmptyOrBuriedNodesHaveNoStateAndStatesReadBackFromAKevvFile)
{
    TerrainFixture f;
    f.Terrain();
    // A solid cube one voxel larger than a node on every side: the node
    // inside sees no face.
    for (int32_t z = 31; z < 65; ++z)
        for (int32_t y = 127; y < 161; ++y)
            for (int32_t x = 31; x < 65; ++x)
                f.head.levelCaches[0].SetVoxelColor32({x * kVoxel, y * kVoxel, z * kVoxel}, Packed(kGreen));
    CoderMan& coders = CoderMan::Get();
    const int32_t index = coders.CreateStream();
    _PrecompiledRAtomManag& stream = *coders.GetStream(index);
    _RAtomEncoderAgent::CompiledNode scratch;
    const uint32_t sdp = kS0 + 5;
    const int32_t edge = 1 << sdp;
    const int32_t empty[3] = {8 * edge, 4 * edge, 0}, buried[3] = {edge, 4 * edge, edge}, ground[3] = {0, 0, 0};
    EXPECT_EQ(_RAtomEncoderAgent::EncodeNode(f.head, stream, empty, sdp, false, 0, scratch), 0);
    EXPECT_EQ(_RAtomEncoderAgent::EncodeNode(f.head, stream, buried, sdp, false, 0, scratch), 0);
    EXPECT_EQ(stream.GetTimelineMan().GetCount(), 0);
    const int32_t gelms = _RAtomEncoderAgent::EncodeNode(f.head, stream, ground, sdp, false, 0, scratch);
    ASSERT_GT(gelms, 0);
    // Compiling again replaces the state.
    EXPECT_EQ(_RAtomEncoderAgent::EncodeNode(f.head, stream, ground, sdp, false, 0, scratch), gelms);
    const int32_t line = stream.GetTimelineMan().FindTimeline(0, 0, 0, int8_t(sdp - 13));
    ASSERT_GE(line, 0);
    ASSERT_EQ(stream.GetTimelineMan().GetTimeline(line).count, 1);
    EXPECT_EQ(stream.GetTimelineMan().GetTimeline(line).FindStateAtTime(0), 0);
    EXPECT_EQ(stream.GetTimelineMan().GetTimeline(line).states[0].timeTo, 1);

    ke::test::TempDir dir;
    const std::string path = (dir / "node.kevv").string();
    const int32_t file = stream.OpenFile(path.c_str(), _PrecompiledRAtomManag::PLACEMENT_INDEX_FIRST,
                                         _PrecompiledRAtomManag::kOptionRewrite | _PrecompiledRAtomManag::kOptionUntimed,
                                         255);
    ASSERT_GE(file, 0);
    const _PrecompiledRAtomManag::StateRef ref{line, 0};
    ASSERT_GE(stream._WriteFileRAtomStatesBlock(uint32_t(file), &ref, 1, 2), 0);
    ASSERT_GE(stream._WriteFileRAtomTimelines(uint32_t(file), true), 0);

    _PrecompiledRAtomManag& back = *coders.GetStream(coders.CreateStream());
    ASSERT_GE(back.OpenFile(path.c_str(), _PrecompiledRAtomManag::STREAM_IN_FILE, 0, 255), 0);
    ASSERT_EQ(back._LoadFileHeader(0), 0);
    const int32_t read = back.GetTimelineMan().FindTimeline(0, 0, 0, int8_t(sdp - 13));
    ASSERT_GE(read, 0);
    auto& state = back.GetTimelineMan().GetTimeline(read).states[0];
    if (!state.IsLoaded())
    {
        ASSERT_EQ(back._SeekAndLoadRAtomStateData(0, uint32_t(read), 0, false, 0), 0);
    }
    ASSERT_EQ(state.geom.header.gelmCount, uint16_t(gelms));
    std::vector<uint64_t> words;
    auto* chunks = back.GetSizedElmMan(state.geom.GetGChunkSize());
    for (auto* link = state.geom.list; link; link = link->next)
    {
        const auto* at = static_cast<const uint64_t*>(chunks->GetElm(link->elm));
        words.insert(words.end(), at, at + std::min<size_t>(state.geom.header.gelmsPerGChunk, gelms - words.size()));
    }
    EXPECT_EQ(words, scratch.gelms);
    std::vector<uint8_t> texels;
    auto* segms = back.GetSizedElmMan(state.tsegms.GetTSegmSize());
    for (auto* link = state.tsegms.list; link; link = link->next)
    {
        const auto* at = static_cast<const uint8_t*>(segms->GetElm(link->elm));
        texels.insert(texels.end(), at, at + state.tsegms.GetTSegmSize());
    }
    EXPECT_EQ(texels, scratch.tsegms);

    // A node whose faces went keeps no timeline.
    f.head.levelCaches[0].Lod(0)->RemoveBtsInAabb({0, 0, 0, edge, edge, edge});
    EXPECT_EQ(_RAtomEncoderAgent::EncodeNode(f.head, stream, ground, sdp, false, 0, scratch), 0);
    EXPECT_EQ(stream.GetTimelineMan().FindTimeline(0, 0, 0, int8_t(sdp - 13)), -1);
    EXPECT_EQ(stream.GetTimelineMan().GetCount(), 0);
    coders.DestroyAllStreams();
}

TEST_F(RAtomEncoderAgentTest, ChildrenWithoutVoxelsAreFoundEmpty)
{
    TerrainFixture f;
    f.Terrain();
    // A parent of sdp kS0 + 6 reads level 1: 8-voxel bricks of 512 DC voxels.
    const uint32_t child = kS0 + 5;
    const int32_t edge = 1 << child;
    const int32_t air[3] = {0, 2 * edge, 0}, ground[3] = {0, 0, 0}, block[3] = {edge, 0, 0};
    EXPECT_EQ(_RAtomEncoderAgent::ProbeChildEmptyOctants(f.head, air, child), 0xFFu);
    // The ground fills the lower octants only (3 voxels deep).
    EXPECT_EQ(_RAtomEncoderAgent::ProbeChildEmptyOctants(f.head, ground, child), 0xCCu);
    EXPECT_EQ(_RAtomEncoderAgent::ProbeChildEmptyOctants(f.head, block, child) & 0x33u, 0u);
}

} // namespace ratom_encoder_test
