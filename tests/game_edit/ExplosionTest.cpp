// The explosion's scorch on one cache against brute force over a slab of
// coloured voxels (surface only, always within the inner radius, never past
// the outer one), the words of dark tints and of uncoloured cells, colour
// cells loaded from blocks and words, and the noise cube map.

#include "game_edit/Explosion.h"
#include "game_edit/ExplosionNoise.h"
#include "game_edit/Flush.h"

#include "Support/LoggerFixture.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "kv_t/ColorWord.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Cache = EffectCache<64>;
using Pen = _KvVPlotterHead::Pen;

struct SlabFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    std::unique_ptr<Cache> cache = std::make_unique<Cache>();
    EffectCacheBoxes boxes;
    Pen* pen = nullptr;

    // A slab 0 <= y < 16 over x and z in -8 .. 72, every voxel coloured
    // with the word, at voxel shift 0.
    explicit SlabFixture(uint32_t word, bool colour = true)
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        head.lodRecordCount = 6;
        pen = &head.levelCaches[0];
        for (int32_t z = -8; z < 72; ++z)
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = -8; x < 72; ++x)
                {
                    pen->Lod(Pen::kVolumeSlot)->SetVoxel({x, y, z});
                    if (colour)
                        pen->SetColor32({x, y, z}, word);
                }
        head.GenLODsInBox(head.slotLayer[0], 0, 4, true, nullptr, false, 0);
        EffectCacheLayout layout;
        AABB3i box{0, 0, 0, 64, 64, 64};
        layout.Build({64, 64, 64}, 0, box, nullptr, 0);
        boxes = layout.CacheBoxes({0, 0, 0});
    }
    bool Set(int32_t x, int32_t y, int32_t z) { return pen->Lod(Pen::kVolumeSlot)->IsVoxelSet({x, y, z}); }
    bool Surface(int32_t x, int32_t y, int32_t z)
    {
        return Set(x, y, z) && (!Set(x - 1, y, z) || !Set(x + 1, y, z) || !Set(x, y - 1, z) || !Set(x, y + 1, z) ||
                                !Set(x, y, z - 1) || !Set(x, y, z + 1));
    }
    EffectResult Explode(const EditSphere& outer, const KvVec3f& tint, const NoiseCubeMap& noise, uint32_t rotation = 5)
    {
        EXPECT_EQ(cache->Init(&head, 0, boxes), 0);
        LoadMask(*cache, true, true, {1, std::nullopt, outer});
        EffectResult result;
        EditSphere inner = outer;
        inner.radius = outer.radius / 2;
        cache->ApplyExplosionEffect(result, outer, inner, {rotation, tint, &noise});
        return result;
    }
    // The cache's word of a voxel, or nothing when its cell is not loaded.
    std::optional<uint32_t> Word(int x, int y, int z)
    {
        const int cell = Cache::ColorCell(x, y, z);
        if ((cache->color.flags[size_t(cell)] & Cache::kStateMask) == 0)
            return std::nullopt;
        uint32_t w;
        std::memcpy(&w, cache->Brick(cache->color.brick[size_t(cell)]) + 4 * Cache::ColorSlot(x, y, z), 4);
        return w;
    }
};

class ExplosionTest : public ke::test::LoggerFixture
{
};

TEST_F(ExplosionTest, ScorchesTheSurfaceBetweenTheRadiiAgainstBruteForce)
{
    const uint32_t before = PackVec3_11_11_10({0.5f, 0.25f, 0.75f});
    SlabFixture f(before);
    const EditSphere outer{30.5f, 15.0f, 33.0f, 14.0f};
    const KvVec3f tint{0.2f, 0.1f, 0.05f};
    const EffectResult result = f.Explode(outer, tint, Noise());
    const auto c = UnpackVec3_11_11_10(before);
    const float m = std::max({c[0], c[1], c[2]});
    const uint32_t after = PackVec3_11_11_10({m * tint.x, m * tint.y, m * tint.z});
    int scorched = 0, inner = 0;
    AABB3i bounds;
    bounds.InitEmpty(true);
    for (int z = 0; z < 64; ++z)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
            {
                const std::optional<uint32_t> w = f.Word(x, y, z);
                const bool changed = w && *w == after;
                // A loaded cell reads 0 off the surface.
                ASSERT_TRUE(!w || *w == after || *w == (f.Surface(x, y, z) ? before : 0u)) << x << " " << y << " " << z;
                const float dx = float(x) + 0.5f - outer.x, dy = float(y) + 0.5f - outer.y, dz = float(z) + 0.5f - outer.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (changed)
                {
                    ASSERT_TRUE(f.Surface(x, y, z)) << x << " " << y << " " << z;
                    ASSERT_LE(d, outer.radius + 1e-3f) << x << " " << y << " " << z;
                    ++scorched;
                    bounds.Extend({x, y, z, x + 1, y + 1, z + 1});
                }
                if (f.Surface(x, y, z) && d <= outer.radius / 2)
                {
                    ASSERT_TRUE(changed) << x << " " << y << " " << z;
                    ++inner;
                }
            }
    EXPECT_GT(inner, 100);
    EXPECT_GT(scorched, inner);
    const AABB3i& box = result.boxes[2];
    EXPECT_TRUE(box.minX == bounds.minX && box.minY == bounds.minY && box.minZ == bounds.minZ &&
                box.maxX == bounds.maxX && box.maxY == bounds.maxY && box.maxZ == bounds.maxZ);
    EXPECT_EQ(result.boxes[0].minX, INT_MAX);
    EXPECT_EQ(result.removedVoxels, 0u);
    // Every loaded colour cell is pending for both layers.
    for (size_t i = 0; i < f.cache->color.flags.size(); ++i)
    {
        if (f.cache->color.flags[i] & Cache::kStateMask)
        {
            ASSERT_EQ(f.cache->color.flags[i] & 0x0C, 0x0C) << i;
        }
    }
}

TEST_F(ExplosionTest, DarkTintsAndUncolouredCellsNeverPackToNoColour)
{
    struct Case
    {
        const char* what;
        bool coloured;
        KvVec3f tint;
        uint32_t word;
    };
    const Case cases[] = {
        {"black tint", true, {0, 0, 0}, 2},
        {"tint rounding to nothing", true, {0.0002f, 0.0001f, 0.0001f}, 1},
        {"cells without colour layers' data", false, {0.9f, 0.9f, 0.9f}, 2},
        // A tool's tint is outside input: what no colour is counts as black.
        {"negative tint", true, {-1, -0.5f, -2}, 2},
        {"NaN tint", true, {NAN, NAN, NAN}, 2},
        {"infinite tint on cells without colour", false, {INFINITY, INFINITY, INFINITY}, 2},
    };
    for (const Case& c : cases)
    {
        SlabFixture f(PackVec3_11_11_10({1, 1, 1}), c.coloured);
        f.Explode({32, 16, 32, 8}, c.tint, Noise());
        int scorched = 0;
        for (int z = 24; z < 40; ++z)
            for (int x = 24; x < 40; ++x)
                if (const std::optional<uint32_t> w = f.Word(x, 15, z); w && *w != 0 && *w != 0xFFFFFFFF)
                {
                    ASSERT_EQ(*w, c.word) << c.what;
                    ++scorched;
                }
        EXPECT_GT(scorched, 20) << c.what;
    }
}

TEST_F(ExplosionTest, ACacheOfTheLargestVoxelsScorchesAcrossTheIntRange)
{
    // Voxels of 2^26 DC, a coarse level of a wide terrain: one cache spans
    // x from -2^31 to 2^30, so a voxel's offset from the cache's corner,
    // and its local coordinate shifted back, are past the int range.
    const std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    const auto layer = [&](const char* name, uint32_t widthCode) {
        ke::database::ILayer* l = manager->GetLayer(int32_t(manager->CreateLayer()));
        l->name = name;
        l->valueWidthCode = widthCode;
        l->AddLod(3, 26);
        return l->GetLod(0);
    };
    VLod* volume = layer("volume", 0);
    VLod* colours = layer("rend/color32", 5);
    const int32_t v = 1 << 26;
    const CellPos p{(1 << 30) - v, 0, 0};
    volume->SetVoxel(p);
    ASSERT_EQ(colours->SetVoxelAttr32(p, PackVec3_11_11_10({1, 1, 1})), 0);
    _KvVPlotterHead head{0};
    head.Init(0, nullptr, manager.get(), "");
    head.slotLayer[0] = 0;
    head.slotLayer[Pen::kColor32Slot] = 1;
    head.lodRecordCount = 1;
    head.BindPens();
    EffectCacheLayout layout;
    AABB3i box{INT32_MIN, 0, 0, 1 << 30, 8 * v, 8 * v};
    ASSERT_EQ(layout.Build({64, 64, 64}, 26, box, nullptr, 0), 0);
    const auto cache = std::make_unique<Cache>();
    ASSERT_EQ(cache->Init(&head, 0, layout.CacheBoxes({0, 0, 0})), 0);
    const EditSphere outer{float(p.x) + float(v) / 2, float(v) / 2, float(v) / 2, float(4 * v)};
    LoadMask(*cache, true, true, {0, std::nullopt, outer});
    EffectResult result;
    cache->ApplyExplosionEffect(result, outer, {outer.x, outer.y, outer.z, float(2 * v)}, {0, {0.5f, 0, 0}, &Noise()});
    EXPECT_TRUE(result.boxes[2] == (AABB3i{p.x, 0, 0, p.x + v, v, v}));
    FlushChangesToDB(*cache, result);
    EXPECT_EQ(colours->GetVoxelAttr32(p, 0), PackVec3_11_11_10({0.5f, 0, 0}));
}

TEST_F(ExplosionTest, AnExplosionInTheAirChangesNothing)
{
    SlabFixture f(0x12345);
    const EffectResult result = f.Explode({32, 50, 32, 10}, {1, 0, 0}, Noise());
    EXPECT_EQ(result.boxes[2].minX, INT_MAX);
    for (uint8_t flags : f.cache->color.flags)
        ASSERT_EQ(flags, 0);
}

TEST_F(ExplosionTest, ColourCellsTakeBlocksThenWordsMaskedByTheSurface)
{
    SlabFixture f(0, false);
    // The block of the cell at x 4..8, y 14..16, z 0..2: two colours.
    const KvVec3f colours[2] = {{1, 0, 0}, {0, 0, 1}};
    uint64_t block = EncodeColorBlock(colours, 2) & 0xFFFFFFFF;
    for (int k = 0; k < 16; ++k)
        block |= uint64_t(k < 8 ? 0 : 3) << (32 + 2 * k);
    VLod* c4 = f.pen->Lod(3);
    // 4-bit BT of (4, 14, 0): cell (0, 3, 0), block 1 + 2 * 1.
    std::memcpy(c4->GetBtForWrite({0, 3, 0}).GetBtForWrite() + 8 * 3, &block, 8);
    f.pen->SetColor32({5, 15, 1}, 0xABCDE);
    ASSERT_EQ(f.cache->Init(&f.head, 0, f.boxes), 0);
    LoadMask(*f.cache, true, true, {0, std::nullopt, std::nullopt});
    const uint8_t* visibility = f.cache->Brick(f.cache->visibility.brick[size_t(Cache::MaskCell(4, 14, 0))]);
    f.cache->LoadColorCell(4, 14, 0, visibility, false);
    const auto palette = DecodeColorBlock(block);
    // y 14 lies below the top surface and is masked to 0; y 15 is the top.
    // Slots 0 .. 7 (z 0) take index 0, slots 8 .. 15 (z 1) index 3.
    EXPECT_EQ(*f.Word(4, 15, 1), palette[3]);
    EXPECT_EQ(*f.Word(5, 15, 1), 0xABCDEu);
    EXPECT_EQ(*f.Word(6, 14, 1), 0u);
    EXPECT_EQ(*f.Word(6, 14, 0), 0u);
    EXPECT_EQ(*f.Word(7, 15, 0), palette[0]);
    // Without a brick nothing is masked; the block's second half is index 3.
    f.cache->LoadColorCell(4, 14, 0, nullptr, false);
    EXPECT_EQ(*f.Word(6, 14, 1), palette[3]);
    EXPECT_EQ(f.cache->color.flags[size_t(Cache::ColorCell(4, 14, 0))] & 0x0F, Cache::kMixed);
    // The albedo table reads the "bck" layers, which hold nothing here.
    f.cache->LoadColorCell(4, 14, 0, visibility, true);
    uint32_t albedo[16];
    std::memcpy(albedo, f.cache->Brick(f.cache->albedo.brick[size_t(Cache::ColorCell(4, 14, 0))]), 64);
    EXPECT_TRUE(std::all_of(std::begin(albedo), std::end(albedo), [](uint32_t w) { return w == 0; }));
}

TEST_F(ExplosionTest, TheNoiseCubeMap)
{
    NoiseCubeMap map(16, 4, 3);
    EXPECT_EQ(map.Size(), 16);
    const std::vector<uint8_t> face5 = map.Image(5);
    ASSERT_EQ(face5.size(), 256u);
    EXPECT_NE(std::count(face5.begin(), face5.end(), face5[0]), 256);
    map.Build(16, 4, -5);
    EXPECT_EQ(map.Image(5), face5);
    // Direction 0: face 5 at column and row size / 2.
    EXPECT_EQ(map.Sample({0, 0, 0}, 0), face5[8 + 8 * 16]);
    // Each axis and sign reads its face's centre.
    struct Case
    {
        KvVec3f d;
        int face;
    };
    for (const Case& c : {Case{{1, 0, 0}, 1}, Case{{-1, 0.2f, 0}, 0}, Case{{0, 3, 1}, 3}, Case{{0, -1, 0}, 2},
                          Case{{0.5f, 0.5f, -2}, 4}, Case{{1, 1, 1}, 5}})
    {
        const NoiseCubeMap::Face& face = NoiseCubeMap::kFaces[size_t(c.face)];
        const float m = 1.0f / std::fabs(c.d[face.normal]);
        const int column = std::clamp(int(std::trunc(m * c.d[face.u] * 8 + 8)), 0, 15);
        const int row = std::clamp(int(std::trunc(8 * m * c.d[face.v] + 8)), 0, 15);
        EXPECT_EQ(map.Sample(c.d, 0), map.Image(c.face)[size_t(column + row * 16)]) << c.face;
    }
    // Index 64 turns by rotation 0; index 0 not at all.
    const auto& r = NoiseRotations()[0];
    const KvVec3f d{0.3f, -0.8f, 0.5f};
    const KvVec3f turned{d.x * r[0] + d.y * r[3] + d.z * r[6], d.x * r[1] + d.y * r[4] + d.z * r[7],
                         d.x * r[2] + d.y * r[5] + d.z * r[8]};
    EXPECT_EQ(map.Sample(d, 64), map.Sample(turned, 0));
    int differ = 0;
    for (int i = 0; i < 50; ++i)
    {
        const KvVec3f e{std::sin(float(i)), std::cos(float(3 * i)), std::sin(float(7 * i))};
        differ += map.Sample(e, 64) != map.Sample(e, 0);
    }
    EXPECT_GT(differ, 10);
    // Rotations are rotations.
    for (const auto& m : NoiseRotations())
    {
        const float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                          m[2] * (m[3] * m[7] - m[4] * m[6]);
        EXPECT_NEAR(det, 1.0f, 1e-5f);
    }
}
} // namespace
