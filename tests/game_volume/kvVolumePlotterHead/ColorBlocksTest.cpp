// Colour blocks: the encoder's edge cases, its palette choice against every
// other index, the decoder against the renderer's, an independent decoder
// in numpy (with the mean error beside libsquish's BC1 error on the same
// sets), and the compression of a colour level into blocks.

#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"

#include "Support/LoggerFixture.h"
#include "kv_t/ColorWord.h"
#include "kv_t/PythonCheck.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Pen = _KvVPlotterHead::Pen;

uint32_t Index(uint64_t block, int k) { return uint32_t(block >> (32 + 2 * k)) & 3; }

float Luma(const KvVec3f& c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; }

// The encoder's weighted error of a palette word against a colour.
float Error(uint32_t word, const KvVec3f& c)
{
    const auto p = UnpackVec3_11_11_10(word);
    const float y = 1.0f - Luma(c);
    const float dr = 0.299f * (p[0] - c.x), dg = 0.587f * (p[1] - c.y), db = 0.114f * (p[2] - c.z);
    return (3.0f - y * y) * (dr * dr + dg * dg + db * db);
}

std::vector<KvVec3f> RandomSet(std::mt19937& rng, int count)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Sets of related colours, as surfaces have, with an occasional outlier.
    const KvVec3f base{unit(rng), unit(rng), unit(rng)};
    std::vector<KvVec3f> set;
    for (int i = 0; i < count; ++i)
    {
        const float spread = i % 5 == 4 ? 1.0f : 0.15f;
        const auto near = [&](float v) { return std::clamp(v + spread * (unit(rng) - 0.5f), 0.0f, 1.0f); };
        set.push_back({near(base.x), near(base.y), near(base.z)});
    }
    return set;
}

class ColorBlocksTest : public ke::test::LoggerFixture
{
};

TEST_F(ColorBlocksTest, EncoderEdgeCases)
{
    const std::vector<KvVec3f> black(16, KvVec3f{0, 0, 0});
    const uint64_t b = EncodeColorBlock(black.data(), 16);
    EXPECT_EQ(b & 0xFFFF, 0x0000u);
    EXPECT_EQ((b >> 16) & 0xFFFF, 0x0800u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(Index(b, k), 1u) << k;
    EXPECT_NE(DecodeColorBlock(b)[1], 0u);

    // One grey: both endpoints its quantised value, index 0.
    const KvVec3f grey{0.5f, 0.5f, 0.5f};
    const uint64_t g = EncodeColorBlock(&grey, 1);
    const uint64_t q = 16 | 32 << 5 | 16 << 11;
    EXPECT_EQ(g, q | q << 16);

    // A component that rounds past its field: the all-zero block.
    const KvVec3f over[2] = {{0.2f, 0.2f, 0.2f}, {1.02f, 0.5f, 0.5f}};
    EXPECT_EQ(EncodeColorBlock(over, 2), 0u);
    const KvVec3f justBelow{1.01f, 1.0f, 1.0f};
    EXPECT_NE(EncodeColorBlock(&justBelow, 1), 0u);

    // Two colours: each takes an endpoint exactly; the darker goes first
    // when that weight pair scores better, never the brighter-first order
    // when the lumas are equal.
    const KvVec3f two[2] = {{1, 1, 1}, {0.2f, 0.4f, 0.6f}};
    const uint64_t t = EncodeColorBlock(two, 2);
    const auto palette = DecodeColorBlock(t);
    EXPECT_EQ(palette[Index(t, 0)], 0xFFFFFFFFu);
    EXPECT_EQ(Index(t, 1) == 0 || Index(t, 1) == 3, true);
    const KvVec3f same[2] = {{0.2f, 0.4f, 0.6f}, {0.2f, 0.4f, 0.6f}};
    const uint64_t s = EncodeColorBlock(same, 2);
    EXPECT_EQ(s & 0xFFFF, (s >> 16) & 0xFFFF);
}

TEST_F(ColorBlocksTest, EveryTexelTakesItsBestEntryAndDecodersAgree)
{
    std::mt19937 rng(111);
    std::uniform_int_distribution<int> counts(1, 16);
    std::uniform_int_distribution<uint64_t> any;
    for (int round = 0; round < 2000; ++round)
    {
        const std::vector<KvVec3f> set = RandomSet(rng, counts(rng));
        const uint64_t block = EncodeColorBlock(set.data(), int(set.size()));
        const auto palette = DecodeColorBlock(block);
        // A black endpoint moves black texels inwards, off their best entry.
        const bool black = (block & 0xFFFF) == 0 || ((block >> 16) & 0xFFFF) == 0;
        for (size_t k = 0; k < set.size() && !black; ++k)
        {
            const float chosen = Error(palette[Index(block, int(k))], set[k]);
            // The decoder's palette may differ from the scored one by the
            // equal-luma weights and by the word's rounding only.
            for (uint32_t p : palette)
                ASSERT_LE(chosen, Error(p, set[k]) + 2e-3f) << round << " " << k;
        }
        for (int k = int(set.size()); k < 16; ++k)
            ASSERT_EQ(Index(block, k), 0u);

        // The renderer's palette, packed, is the decoder's word for word.
        const uint64_t random = any(rng);
        float floats[4][3];
        KERendVolume::DecodeRGB565PairToPalette(uint32_t(random), floats);
        const auto words = DecodeColorBlock(random);
        for (int i = 0; i < 4; ++i)
        {
            uint32_t w = PackVec3_11_11_10({floats[i][0], floats[i][1], floats[i][2]});
            if (w == 0 && std::max({floats[i][0], floats[i][1], floats[i][2]}) > 0)
                w = 1;
            ASSERT_EQ(words[size_t(i)], w) << std::hex << random << " " << i;
        }
    }
    const uint64_t equal = 0x1234 | uint64_t(0x1234) << 16;
    const auto flat = DecodeColorBlock(equal);
    EXPECT_TRUE(flat[0] == flat[1] && flat[1] == flat[2] && flat[2] == flat[3]);
}

struct CompressFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    Pen* pen = nullptr;
    CompressFixture()
    {
        head.SetLevels(1, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        pen = &head.levelCaches[0];
    }
    VLod* Source() { return pen->Lod(Pen::kColor32Slot); }
    VLod* Target() { return pen->Lod(3); }
    // The block Part of the edit cache reads for the voxel at p.
    uint64_t BlockAt(CellPos p)
    {
        const int32_t s = pen->VoxelShift();
        const ke::database::ReadBtHandle h =
            Target()->GetBtForRead({p.x >> (s + 3), p.y >> (s + 2), p.z >> (s + 2)});
        if (!h.HasBt())
            return 0;
        uint64_t block;
        const int n = ((p.x >> (s + 2)) & 1) + 2 * ((p.y >> (s + 1)) & 1) + 4 * ((p.z >> (s + 1)) & 1);
        std::memcpy(&block, h.GetBt() + 8 * n, 8);
        return block;
    }
};

TEST_F(ColorBlocksTest, CompressionWritesOneBlockPerColouredBt)
{
    CompressFixture f;
    EXPECT_EQ(CompressVLodColors(*f.pen, std::nullopt, nullptr, f.Target()), -1);
    EXPECT_EQ(CompressVLodColors(*f.pen, std::nullopt, f.Source(), nullptr), -1);
    std::mt19937 rng(32);
    std::uniform_int_distribution<int32_t> coord(-40, 40);
    std::uniform_int_distribution<uint32_t> word(1, 0xFFFFFFFF);
    const int32_t v = 2; // voxel size at voxel shift 1
    std::map<std::tuple<int, int, int>, uint32_t> written;
    for (int i = 0; i < 3000; ++i)
    {
        const CellPos p{coord(rng) * v, coord(rng) * v, coord(rng) * v};
        const uint32_t w = word(rng);
        f.pen->SetColor32(p, w);
        written[{p.x, p.y, p.z}] = w;
    }
    // A BT whose words are all 0 writes nothing.
    f.pen->SetColor32({1000, 1000, 1000}, 0);
    ASSERT_EQ(CompressVLodColors(*f.pen, std::nullopt, f.Source(), f.Target()), 0);
    EXPECT_EQ(f.BlockAt({1000, 1000, 1000}), 0u);
    EXPECT_FALSE(f.Target()->GetBtForRead({1000 >> 4, 1000 >> 3, 1000 >> 3}).HasBt());
    double error = 0;
    for (int32_t z = -40 * v; z <= 40 * v; z += v)
        for (int32_t y = -40 * v; y <= 40 * v; y += v)
            for (int32_t x = -40 * v; x <= 40 * v; x += v)
            {
                const uint64_t block = f.BlockAt({x, y, z});
                const int k = ((x >> 1) & 3) + 4 * ((y >> 1) & 1) + 8 * ((z >> 1) & 1);
                const auto it = written.find({x, y, z});
                if (it == written.end())
                {
                    ASSERT_EQ(Index(block, k), 0u) << x << " " << y << " " << z;
                    continue;
                }
                const auto a = UnpackVec3_11_11_10(it->second);
                const auto b = UnpackVec3_11_11_10(DecodeColorBlock(block)[Index(block, k)]);
                error += std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
            }
    // Random words in one BT are far apart; the palette still follows them.
    EXPECT_LT(error / double(written.size()), 0.75);

    // With a box only the BTs of the box are converted.
    CompressFixture g;
    g.pen->SetColor32({0, 0, 0}, 0x12345);
    g.pen->SetColor32({64, 0, 0}, 0x12345);
    ASSERT_EQ(CompressVLodColors(*g.pen, AABB3i{0, 0, 0, 8, 4, 4}, g.Source(), g.Target()), 0);
    EXPECT_NE(g.BlockAt({0, 0, 0}) & 0xFFFFFFFF, 0u);
    EXPECT_EQ(g.BlockAt({64, 0, 0}), 0u);
    EXPECT_EQ(g.Target()->GetBtCount(), 1u);
}

TEST_F(ColorBlocksTest, CompressionReachesTheLargestVoxels)
{
    // A file's level may hold voxels of 2^30 DC: a source BT of 4 x 2 x 2
    // of them reaches past the int range, where no voxel lies.
    const std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    const auto level = [&](uint32_t widthCode, int32_t shift) {
        ke::database::ILayer* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->valueWidthCode = widthCode;
        layer->AddLod(3, shift);
        return layer->GetLod(0);
    };
    VLod* source = level(5, 30);
    VLod* target = level(2, 30);
    const int32_t v = 1 << 30;
    source->SetVoxelAttr32({0, 0, 0}, 0x12345);
    source->SetVoxelAttr32({v, v, v}, 0x54321);
    source->SetVoxelAttr32({-2 * v, -2 * v, -2 * v}, 0x12345);
    Pen pen;
    pen.slots[0].voxelSdp = 30;
    ASSERT_EQ(CompressVLodColors(pen, std::nullopt, source, target), 0);
    // One 4-bit BT spans 2^33 x 2^32 x 2^32 DC: cell 0 and cell -1.
    EXPECT_EQ(target->GetBtCount(), 2u);

    // The box of the whole int range reaches past it once scaled (2, 4, 4):
    // on voxels of 2^27 DC it takes the BTs at both ends as the walk over
    // all space does.
    VLod* wide = level(5, 27);
    const int32_t w = 1 << 27;
    for (const CellPos p : {CellPos{0, 0, 0}, CellPos{-16 * w, -16 * w, -16 * w}, CellPos{15 * w, 15 * w, 15 * w}})
        wide->SetVoxelAttr32(p, 0x12345);
    pen.slots[0].voxelSdp = 27;
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    for (const std::optional<AABB3i>& box : {std::optional<AABB3i>{}, std::optional(whole)})
    {
        VLod* blocks = level(2, 27);
        ASSERT_EQ(CompressVLodColors(pen, box, wide, blocks), 0);
        EXPECT_EQ(blocks->GetBtCount(), 3u) << (box ? "whole range" : "all space");
    }

    // A destination of voxels 8 times finer than the source's puts the
    // blocks of far source BTs past its cell keys: they are not written.
    VLod* far = level(5, 3);
    VLod* fine = level(2, 0);
    far->SetVoxelAttr32({1 << 23, 0, 0}, 0x12345);
    far->SetVoxelAttr32({8, 0, 0}, 0x12345);
    pen.slots[0].voxelSdp = 3;
    ASSERT_EQ(CompressVLodColors(pen, std::nullopt, far, fine), 0);
    EXPECT_EQ(fine->GetBtCount(), 1u);
}

TEST_F(ColorBlocksTest, FourThreadsOnDisjointBoxesWriteWhatOneWrites)
{
    CompressFixture one, four;
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> coord(0, 127);
    std::uniform_int_distribution<uint32_t> word(1, 0xFFFFFFFF);
    for (int i = 0; i < 6000; ++i)
    {
        const CellPos p{coord(rng) * 2, coord(rng) % 16 * 2, coord(rng) * 2};
        const uint32_t w = word(rng);
        one.pen->SetColor32(p, w);
        four.pen->SetColor32(p, w);
    }
    ASSERT_EQ(CompressVLodColors(*one.pen, std::nullopt, one.Source(), one.Target()), 0);
    // Quarters along x, each a whole number of the 4-bit layer's BTs.
    std::vector<std::thread> threads;
    for (int32_t q = 0; q < 4; ++q)
        threads.emplace_back([&four, q] {
            const AABB3i box{q * 64, 0, 0, q * 64 + 64, 32, 256};
            EXPECT_EQ(CompressVLodColors(*four.pen, box, four.Source(), four.Target()), 0);
        });
    for (std::thread& t : threads)
        t.join();
    VLod* a = one.Target();
    VLod* b = four.Target();
    ASSERT_EQ(a->GetBtCount(), b->GetBtCount());
    ke::database::ReadBtHandle other = b->GetBtForRead({0, 0, 0});
    for (auto it = a->ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        other.Seek(it.GetBtPosition());
        ASSERT_TRUE(other.HasBt() && std::memcmp(other.GetBt(), it.GetBt(), 64) == 0);
    }
}

TEST_F(ColorBlocksTest, AnIndependentDecoderReadsTheBlocksBitForBit)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 (and python3-numpy) are needed";
    const std::filesystem::path dir = std::filesystem::path(KE_TEST_TEMP_ROOT) / "ColorBlocksTest";
    std::filesystem::create_directories(dir);
    std::mt19937 rng(1610);
    std::uniform_int_distribution<int> counts(1, 16);
    std::ofstream out(dir / "blocks.txt");
    out.precision(9);
    double squishError = 0;
    int squishTexels = 0;
    for (int i = 0; i < 10000; ++i)
    {
        const std::vector<KvVec3f> set = RandomSet(rng, counts(rng));
        // The baseline: the same set through libsquish's BC1 (other format,
        // 8-bit input), its texels outside the set masked off.
        uint8_t rgba[64] = {}, decoded[64], bc1[8];
        for (size_t k = 0; k < set.size(); ++k)
        {
            rgba[4 * k] = uint8_t(std::lround(set[k].x * 255));
            rgba[4 * k + 1] = uint8_t(std::lround(set[k].y * 255));
            rgba[4 * k + 2] = uint8_t(std::lround(set[k].z * 255));
            rgba[4 * k + 3] = 255;
        }
        squish::CompressMasked(rgba, (1 << set.size()) - 1, bc1, squish::kDxt1 | squish::kColourClusterFit);
        squish::Decompress(decoded, bc1, squish::kDxt1);
        for (size_t k = 0; k < set.size(); ++k, ++squishTexels)
            squishError += std::fabs(decoded[4 * k] / 255.0 - set[k].x) + std::fabs(decoded[4 * k + 1] / 255.0 - set[k].y) +
                           std::fabs(decoded[4 * k + 2] / 255.0 - set[k].z);
        const uint64_t block = EncodeColorBlock(set.data(), int(set.size()));
        float floats[4][3];
        KERendVolume::DecodeRGB565PairToPalette(uint32_t(block), floats);
        out << block << ' ' << set.size();
        for (const KvVec3f& c : set)
            out << ' ' << c.x << ' ' << c.y << ' ' << c.z;
        for (uint32_t w : DecodeColorBlock(block))
            out << ' ' << w;
        for (const auto& entry : floats)
            for (float c : entry)
            {
                uint32_t bits;
                std::memcpy(&bits, &c, 4);
                out << ' ' << bits;
            }
        out << '\n';
    }
    out.close();
    // Only the palette rule of the format: endpoints, luma order, weights.
    const std::string script = R"(
import sys
import numpy as np
f32 = np.float32
ok = 0; err = 0.0; texels = 0
for line in open(PATH):
    v = line.split()
    block = int(v[0]); n = int(v[1])
    cols = np.array([float(x) for x in v[2:2 + 3 * n]], dtype=np.float32).reshape(n, 3)
    words = [int(x) for x in v[2 + 3 * n:6 + 3 * n]]
    floats = np.array([int(x) for x in v[6 + 3 * n:]], dtype=np.uint32).view(np.float32).reshape(4, 3)
    def ep(c):
        return np.array([f32(c & 31) / f32(31), f32((c >> 5) & 63) / f32(63), f32((c >> 11) & 31) / f32(31)], dtype=np.float32)
    c0 = ep(block & 0xFFFF); c1 = ep((block >> 16) & 0xFFFF)
    lum = lambda c: f32(0.299) * c[0] + f32(0.587) * c[1] + f32(0.114) * c[2]
    if lum(c1) > lum(c0):
        a, b = f32(8) / f32(27), f32(19) / f32(27)
    else:
        a, b = f32(10) / f32(27), f32(17) / f32(27)
    pal = np.array([c0, c0 * (f32(1) - a) + c1 * a, c0 * (f32(1) - b) + c1 * b, c1], dtype=np.float32)
    if not np.array_equal(pal.view(np.uint32), floats.view(np.uint32)):
        print('float palette differs', line[:40]); sys.exit(1)
    def pack(p):
        q = [min(max(int(np.trunc(f32(2047) * p[0] + f32(0.5))), 0), 2047),
             min(max(int(np.trunc(f32(2047) * p[1] + f32(0.5))), 0), 2047),
             min(max(int(np.trunc(f32(1023) * p[2] + f32(0.5))), 0), 1023)]
        w = q[0] | q[1] << 11 | q[2] << 22
        return 1 if w == 0 and max(p) > 0 else w
    if [pack(p) for p in pal] != words:
        print('words differ', line[:40]); sys.exit(1)
    idx = [(block >> (32 + 2 * k)) & 3 for k in range(16)]
    if any(i != 0 for i in idx[n:]):
        print('unused texels have indices', line[:40]); sys.exit(1)
    err += float(np.abs(pal[idx[:n]] - cols).sum()); texels += n
    ok += 1
print(ok, err / texels / 3)
)";
    const std::string path = "PATH = r'" + (dir / "blocks.txt").string() + "'\n";
    const auto result = kvtest::RunPython(dir / "decode.py", path + script);
    ASSERT_TRUE(result.has_value());
    std::istringstream in(*result);
    int decoded = 0;
    double meanError = 0;
    in >> decoded >> meanError;
    EXPECT_EQ(decoded, 10000) << *result;
    std::printf("colour blocks: mean absolute error per channel %.5f (libsquish BC1 on the same sets: %.5f)\n",
                meanError, squishError / squishTexels / 3);
}
} // namespace
