#include "proj_demo_interact/DemoInteract.h"

#include "IsectFixture.h"

#include "../kv_t/OutputCapture.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace
{
using kvtest::IsectFixture;
using Pen = _KvVPlotterHead::Pen;
constexpr int32_t kE = 1 << IsectFixture::kPen0Sdp;
constexpr int kSurfMaskSlot = 25;

TEST(DemoInteract, ContextDefaultsAndColours)
{
    const _KvProjCore core;
    _DemoInteract context(core);
    EXPECT_EQ(context.inflationFactor, 1.9f);
    EXPECT_EQ(context.result[6], -1);
    EXPECT_EQ(context.collection, nullptr);
    EXPECT_FALSE(context.primBox.IsValid(true));
    context.InitMaterialColors();
    EXPECT_EQ(context.brushColour[0], 0.9f);
    EXPECT_EQ(context.brushColour[2], 0.1f);
    struct Case
    {
        int32_t slot;
        const char* name;
        float r, g, b;
    };
    const Case cases[] = {
        {kMaskVolume, "/volume", 0, 0, 0},           {kMaskSurface, "/surfmask", 0, 0, 0},
        {kMaskRock, "rock mask", 1.243125f, 0.819f, 0.511875f}, {kMaskSand, "sand mask", 1.152f, 0.816f, 0.5376f},
        {kMaskWallPaint, "wall_paint mask", 0.66f, 0.66f, 0.715f}, {kMaskBrick, "brick mask", 0.462f, 0.1848f, 0.0f},
        {kMaskBronze, "bronze mask", 0.6f, 0.6f, 0.6f},
    };
    for (const Case& k : cases)
    {
        EXPECT_STREQ(DemoMaskSlotName(k.slot), k.name);
        EXPECT_EQ(context.slots[size_t(k.slot)].colour[0], k.r) << k.name;
        EXPECT_EQ(context.slots[size_t(k.slot)].colour[1], k.g) << k.name;
        EXPECT_EQ(context.slots[size_t(k.slot)].colour[2], k.b) << k.name;
    }
}

TEST(DemoInteract, InflatedPrimIsMadeOncePerLod)
{
    DemoInflatedPrimTable table;
    const BrushCapsule k{{0, 0, 0}, {1, 0, 0}, 10, 5};
    EXPECT_EQ(DemoGetInflatedPrim(table, 2, k, 3.0f).radius, 8.0f);
    const BrushCapsule other{{1, 1, 1}, {0, 1, 0}, 1, 100};
    EXPECT_EQ(DemoGetInflatedPrim(table, 2, other, 1.0f).radius, 8.0f);
    EXPECT_EQ(DemoGetInflatedPrim(table, 3, other, 1.0f).radius, 101.0f);
}

TEST(DemoInteract, BindsTheCollectionsLayersAndWarnsOnlyOnce)
{
    IsectFixture f;
    kvtest::KvOutCapture capture;
    _DemoInteract first(f.core);
    first.collection = &f.Head(0);
    first.BindMaterialMasks(1);
    EXPECT_EQ(first.slots[kMaskVolume].vlod, f.Head(0).levelCaches[1].Lod(Pen::kVolumeSlot));
    EXPECT_EQ(first.slots[kMaskSurface].vlod, f.Head(0).levelCaches[1].Lod(kSurfMaskSlot));
    EXPECT_EQ(first.slots[kMaskSand].layer, f.managers[0]->FindLayer("sand mask", 4));
    EXPECT_NE(first.slots[kMaskSand].vlod, nullptr);
    for (const auto& slot : first.slots)
        EXPECT_EQ(slot.lod, 1);
    capture.Clear();
    _DemoInteract second(f.core);
    second.collection = &f.Head(0);
    second.BindMaterialMasks(0);
    EXPECT_EQ(capture.Text().find("_DemoInteract: material mask"), std::string::npos);
}

// A slab of pen-0 voxels: x, z in [0, 512), y in [0, 128) DC; the top layer is
// surface.
struct SlabFixture : IsectFixture
{
    static constexpr int32_t kTop = 128;
    SlabFixture()
    {
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < kTop; y += kE)
                {
                    Set(0, {x, y, z});
                    if (y == kTop - kE)
                        Head(0).levelCaches[0].Lod(kSurfMaskSlot)->SetVoxel({x, y, z});
                }
        BuildLods(0);
    }
    ke::database::VLod& Lod(int slot) { return *Head(0).levelCaches[0].Lod(slot); }
    int64_t Count()
    {
        int64_t n = 0;
        for (auto it = Volume(0, 0).ReadBtIteratorAll(false); it.IsValid(); it.Next())
            if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                for (int i = 0; i < 8; ++i)
                {
                    uint64_t w;
                    std::memcpy(&w, bt + 8 * i, 8);
                    n += std::popcount(w);
                }
        return n;
    }
};

TEST(DemoRemoveMatter, RemovesTheCentresInsideAndRecoloursTheShell)
{
    SlabFixture f;
    const int64_t before = f.Count();
    // A stored colour on one shell voxel, and a sand voxel in the shell.
    const KvVec3i coloured{256, 72, 256 + 56};
    f.Lod(Pen::kColor32Slot).SetVoxelAttr32({coloured.x, coloured.y, coloured.z}, 0x12345678u);
    const KvVec3i sandy{256 + 56, 72, 256};
    f.managers[0]->FindLayer("sand mask", 4)->GetLod(0)->SetVoxel({sandy.x, sandy.y, sandy.z});

    const BrushCapsule capsule{{260, 76, 260}, {0, 1, 0}, 0.4f, 40.0f};
    const BrushCapsule grown{capsule.origin, capsule.direction, capsule.length, 40.0f + 1.9f * kE};
    ContentChangeBoxes boxes;
    KESceneIsect::_VolumeIsectInfo hit;
    hit.collectionId = 0;
    DemoRemoveMatter(f.core, hit, 0, capsule, boxes.removed, boxes.colour);

    int64_t inside = 0;
    for (int32_t x = 0; x < 512; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
            for (int32_t y = 0; y < SlabFixture::kTop; y += kE)
            {
                const KvVec3f centre{x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f};
                const bool removed = capsule.ContainsPoint(centre);
                inside += removed ? 1 : 0;
                ASSERT_EQ(f.Volume(0, 0).IsVoxelSet({x, y, z}), !removed) << x << "," << y << "," << z;
                const uint32_t colour = f.Lod(Pen::kColor32Slot).GetVoxelAttr32({x, y, z}, 0);
                const bool shell = !removed && grown.ContainsPoint(centre);
                if (!shell)
                {
                    if (!(x == coloured.x && y == coloured.y && z == coloured.z))
                    {
                        ASSERT_EQ(colour, 0u) << x << "," << y << "," << z;
                    }
                    continue;
                }
                if (x == coloured.x && y == coloured.y && z == coloured.z)
                    EXPECT_EQ(colour, 0x12345678u);
                else if (x == sandy.x && y == sandy.y && z == sandy.z)
                    EXPECT_EQ(colour, PackVec3_11_11_10({0.5f, 1, 0}));
                else
                    ASSERT_EQ(colour, PackVec3_11_11_10({1, 0, 0})) << x << "," << y << "," << z;
                // The stored normal points towards the axis.
                const KvVec3f n = KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(
                    f.Lod(Pen::kNormal16Slot).GetVoxelAttr16({x, z, y}, 0));
                KvVec3f away = centre - capsule.origin;
                if (centre.y > capsule.origin.y)
                    away.y = std::max(0.0f, centre.y - capsule.origin.y - capsule.length);
                away = away / KvLength(away);
                if (!(x == sandy.x && y == sandy.y && z == sandy.z))
                {
                    EXPECT_LT(KvDot(n, away), -0.97f) << x << "," << y << "," << z;
                }
            }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(f.Count(), before - inside);
    EXPECT_LE(boxes.removed.minX, 224);
    EXPECT_GE(boxes.removed.maxX, 288);
    EXPECT_TRUE(boxes.colour.IsValid(true));
}

TEST(DemoRemoveMatter, ACapsuleHoldingAWholeBtRemovesIt)
{
    SlabFixture f;
    // The BT of cell (1, 0, 1) spans [64, 128) on x and z and [0, 64) on y.
    const BrushCapsule capsule{{96, 32, 96}, {1, 0, 0}, 0.5f, 60.0f};
    ContentChangeBoxes boxes;
    DemoRemoveMatter(f.core, KESceneIsect::_VolumeIsectInfo{}, 0, capsule, boxes.removed, boxes.colour);
    ke::database::ReadBtHandle handle = f.Volume(0, 0).GetBtForRead({1, 0, 1});
    EXPECT_FALSE(handle.HasBt() && handle.GetBt() && !handle.IsEmpty());
    EXPECT_LE(boxes.removed.minX, 64);
    EXPECT_GE(boxes.removed.maxX, 128);
}
} // namespace

namespace
{
// Small capsules walk the pen's BTs directly, large ones through the pen
// four levels coarser: both remove exactly the voxels whose centres are inside.
TEST(DemoRemoveMatter, DirectAndCoarseWalksRemoveTheSameVoxels)
{
    const BrushCapsule capsules[] = {
        {{100, 120, 300}, {0.6f, 0, 0.8f}, 150.0f, 30.0f}, // direct
        {{250, 130, 250}, {0, 1, 0}, 10.0f, 300.0f},       // coarse
    };
    for (const BrushCapsule& capsule : capsules)
    {
        SlabFixture f;
        ContentChangeBoxes boxes;
        DemoRemoveMatter(f.core, KESceneIsect::_VolumeIsectInfo{}, 0, capsule, boxes.removed, boxes.colour);
        int64_t mismatches = 0, removed = 0;
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < SlabFixture::kTop; y += kE)
                {
                    const bool inside = capsule.ContainsPoint({x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f});
                    removed += inside ? 1 : 0;
                    mismatches += f.Volume(0, 0).IsVoxelSet({x, y, z}) == inside ? 1 : 0;
                }
        EXPECT_GT(removed, 0) << capsule.radius;
        EXPECT_EQ(mismatches, 0) << capsule.radius;
    }
}
} // namespace

namespace
{
bool IsSurface(int32_t x, int32_t y, int32_t z)
{
    return x == 0 || x == 512 - kE || z == 0 || z == 512 - kE || y == 0 || y == SlabFixture::kTop - kE;
}

TEST(DemoPaintMatter, PaintsTheSurfaceInsideTheCapsule)
{
    struct Case
    {
        const char* what;
        float r, g, b;
        float skip;
        int32_t material;
        uint32_t code;
    };
    const Case cases[] = {
        {"colour", 0.5f, 0.25f, 1.0f, 0.0f, -1, PackVec3_11_11_10({0.5f, 0.25f, 1.0f})},
        {"black is stored as 1", 0, 0, 0, 0.0f, -1, 1},
        {"a colour that rounds to 0", 1e-5f, 0, 0, 0.0f, -1, 1},
        {"skip threshold 1 marks stone only", 0.5f, 0.5f, 0.5f, 1.0f, kMaskStone, 0},
    };
    for (const Case& k : cases)
    {
        SlabFixture f;
        const int64_t before = f.Count();
        const BrushCapsule capsule{{200, 124, 260}, {1, 0, 0}, 100.0f, 30.0f};
        DemoPaintParams params;
        params.colour[0] = k.r;
        params.colour[1] = k.g;
        params.colour[2] = k.b;
        params.colourSkip = k.skip;
        params.materialIndex = k.material;
        ContentChangeBoxes boxes;
        KESceneIsect::_VolumeIsectInfo hit;
        const std::array<int32_t, 8> result =
            DemoPaintMatter(f.core, hit, 0, capsule, params, boxes.colour, boxes.material, boxes.normal);
        ke::database::ILayer* stone = f.managers[0]->FindLayer("stone mask", 4);
        EXPECT_EQ(result[6], k.material < 0 ? -1 : int32_t(f.managers[0]->FindLayerIndex("stone mask", 4))) << k.what;
        int64_t painted = 0;
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < SlabFixture::kTop; y += kE)
                {
                    const bool inside =
                        IsSurface(x, y, z) && capsule.ContainsPoint({x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f});
                    const uint32_t colour = f.Lod(Pen::kColor32Slot).GetVoxelAttr32({x, y, z}, 0);
                    ASSERT_EQ(colour, inside ? k.code : 0u) << k.what << " " << x << "," << y << "," << z;
                    ASSERT_EQ(stone->GetLod(0)->IsVoxelSet({x, y, z}), inside && k.material == kMaskStone) << k.what;
                    painted += inside ? 1 : 0;
                }
        EXPECT_GT(painted, 50) << k.what;
        EXPECT_EQ(f.Count(), before) << k.what;
        EXPECT_EQ(boxes.colour.IsValid(true), k.skip < 0.99f) << k.what;
        EXPECT_EQ(boxes.material.IsValid(true), k.material >= 0) << k.what;
    }
}

TEST(DemoPaintMatter, OnlyNewlyMarkedVoxelsGetJitteredNormals)
{
    SlabFixture f;
    const uint16_t up = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0, 1, 0});
    ke::database::VLod& normals = f.Lod(Pen::kNormal16Slot);
    for (int32_t x = 0; x < 512; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
            normals.SetVoxelAttr16({x, z, SlabFixture::kTop - kE}, up);
    // Half of the brushed strip is concrete already.
    ke::database::VLod& concrete = *f.managers[0]->FindLayer("concrete mask", 4)->GetLod(0);
    for (int32_t x = 0; x < 256; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
            concrete.SetVoxel({x, SlabFixture::kTop - kE, z});
    const BrushCapsule capsule{{200, 124, 260}, {1, 0, 0}, 100.0f, 30.0f};
    DemoPaintParams params;
    params.colourSkip = 1.0f;
    params.materialIndex = kMaskConcrete;
    params.normalJitter = 0.25f;
    ContentChangeBoxes boxes;
    DemoPaintMatter(f.core, KESceneIsect::_VolumeIsectInfo{}, 0, capsule, params, boxes.colour, boxes.material,
                    boxes.normal);
    int32_t jittered = 0;
    for (int32_t x = 0; x < 512; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
        {
            const int32_t y = SlabFixture::kTop - kE;
            const uint16_t code = normals.GetVoxelAttr16({x, z, y}, 0);
            const bool newlyMarked = x >= 256 && capsule.ContainsPoint({x + 4.0f, y + 4.0f, z + 4.0f});
            if (!newlyMarked)
            {
                ASSERT_EQ(code, up) << x << "," << z;
            }
            jittered += code != up ? 1 : 0;
        }
    EXPECT_GT(jittered, 10);
    EXPECT_TRUE(boxes.normal.IsValid(true));
    EXPECT_GE(boxes.normal.minX, 256);
}
} // namespace

namespace
{
TEST(DemoRemoveMaterialMatter, RemovableMaterialsPerKind)
{
    const uint32_t sand = 1u << kMaskSand, plaster = 1u << kMaskPlaster, brick = 1u << kMaskBrick,
                   mortar = 1u << kMaskMortar, stone = 1u << kMaskStone, concrete = 1u << kMaskConcrete,
                   rock = 1u << kMaskRock;
    const uint32_t all = sand | plaster | mortar | brick | stone | concrete | rock;
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, sand},
        {1, sand | plaster},
        {2, sand | plaster | brick},
        {3, sand | plaster | mortar},
        {4, sand | plaster | mortar | brick},
        {5, sand | plaster | mortar | brick | stone},
        {6, sand | plaster | mortar | brick | stone | concrete},
        {7, 0},
        {8, all},
        {9, all},
        {15, all},
    };
    for (const auto& [kind, masks] : cases)
        EXPECT_EQ(DemoRemovableMasks(kind), masks) << kind;
    // Wall paint and the metals never.
    for (const int32_t m : {kMaskWallPaint, kMaskGold, kMaskCopper, kMaskSilver, kMaskBronze})
        EXPECT_EQ(DemoRemovableMasks(9) & (1u << m), 0u) << m;
}

// Sand in the top 32 DC of the slab, brick below; sand also on one brick voxel.
struct LayeredSlab : SlabFixture
{
    LayeredSlab()
    {
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < kTop; y += kE)
                    Mask(y >= kTop - 32 ? "sand mask" : "brick mask").SetVoxel({x, y, z});
        Mask("sand mask").SetVoxel({256, 80, 256});
    }
    ke::database::VLod& Mask(const char* name) { return *managers[0]->FindLayer(name, 4)->GetLod(0); }
};

TEST(DemoRemoveMaterialMatter, RemovesExactlyTheRemovableVoxelsInTheSphere)
{
    struct Case
    {
        uint32_t kind;
        bool brickGoes;
    };
    for (const Case k : {Case{0, false}, Case{3, false}, Case{2, true}})
    {
        LayeredSlab f;
        const KvVec3f centre{260, 100, 260};
        const float r = 40.0f;
        ContentChangeBoxes boxes;
        KESceneIsect::_VolumeIsectInfo hit;
        hit.collectionId = 0;
        DemoRemoveMaterialMatter(f.core, hit, 0, centre, r, boxes.removed, boxes.colour, k.kind);
        int64_t removed = 0;
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < SlabFixture::kTop; y += kE)
                {
                    const KvVec3f d = KvVec3f{x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f} - centre;
                    const bool sand = f.Mask("sand mask").IsVoxelSet({x, y, z});
                    const bool removable = sand || (k.brickGoes && f.Mask("brick mask").IsVoxelSet({x, y, z}));
                    const bool goes = removable && r * r >= KvDot(d, d);
                    ASSERT_EQ(f.Volume(0, 0).IsVoxelSet({x, y, z}), !goes)
                        << k.kind << ": " << x << "," << y << "," << z;
                    removed += goes ? 1 : 0;
                }
        EXPECT_GT(removed, 100) << k.kind;
        // The masks keep their bits; the uncovered brick is surface now and coloured.
        EXPECT_TRUE(f.Mask("sand mask").IsVoxelSet({256, 120, 256}));
        if (!k.brickGoes)
        {
            EXPECT_TRUE(f.Lod(kSurfMaskSlot).IsVoxelSet({256, 88, 256})) << k.kind;
            EXPECT_NE(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({256, 88, 256}, 0), 0u) << k.kind;
            EXPECT_TRUE(boxes.colour.IsValid(true)) << k.kind;
        }
    }
}

TEST(DemoRemoveMaterialMatter, WithoutTheCoarsePenItWarnsAndChangesNothing)
{
    LayeredSlab f;
    const int32_t lod = f.Head(0).lodRecordCount - 4;
    kvtest::KvOutCapture capture;
    ContentChangeBoxes boxes;
    DemoRemoveMaterialMatter(f.core, KESceneIsect::_VolumeIsectInfo{}, lod, {260, 100, 260}, 4000.0f, boxes.removed,
                             boxes.colour, 0);
    EXPECT_NE(capture.Text().find("WARN: Material RM Tool: cannot load matter mask low-LOD pen #" +
                                  std::to_string(lod + 4) + "!\n"),
              std::string::npos);
    EXPECT_FALSE(boxes.removed.IsValid(true));
}
} // namespace

namespace
{
TEST(DemoPlotMatter, AddsTheSphereAboveGroundWithAColouredSkin)
{
    struct Case
    {
        const char* what;
        KvVec3f centre;
        float radius;
    };
    const Case cases[] = {
        {"small, on the slab", {260, 140, 260}, 30.0f},
        {"large, reaching below y = 0", {300, 40, 300}, 150.0f},
    };
    for (const Case& k : cases)
    {
        SlabFixture f;
        DemoPlotParams params;
        params.colour[0] = 1.0f;
        params.materialIndex = kMaskGold;
        params.colourSource = 1.0f;
        ContentChangeBoxes boxes;
        KESceneIsect::_VolumeIsectInfo hit;
        const auto result = DemoPlotMatter(f.core, hit, 0, k.centre, k.radius, params, boxes.added, boxes.colour);
        EXPECT_EQ(result[6], int32_t(f.managers[0]->FindLayerIndex("gold mask", 4))) << k.what;
        ke::database::VLod& gold = *f.managers[0]->FindLayer("gold mask", 4)->GetLod(0);
        const float skin = 1.5f * 1.74f * kE;
        int64_t coloured = 0;
        for (int32_t x = -256; x < 768; x += kE)
            for (int32_t z = -256; z < 768; z += kE)
                for (int32_t y = -256; y < 512; y += kE)
                {
                    const KvVec3f centre{x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f};
                    const float d = KvLength(centre - k.centre);
                    const bool slab = x >= 0 && x < 512 && z >= 0 && z < 512 && y >= 0 && y < SlabFixture::kTop;
                    // Within a voxel diagonal of the surface the whole-block fills may differ.
                    if (std::fabs(d - k.radius) < 1.74f * kE)
                        continue;
                    const bool inside = d < k.radius && y >= 0;
                    ASSERT_EQ(f.Volume(0, 0).IsVoxelSet({x, y, z}), slab || inside)
                        << k.what << " " << x << "," << y << "," << z;
                    ASSERT_EQ(gold.IsVoxelSet({x, y, z}), inside) << k.what;
                    const uint32_t colour = f.Lod(Pen::kColor32Slot).GetVoxelAttr32({x, y, z}, 0);
                    // (The voxel at the very centre has no direction and counts as skin.)
                    if (inside && k.radius - d > skin + 1.0f && d > 1.0f)
                    {
                        ASSERT_EQ(colour, 0u) << "the interior stays without colour: " << k.what;
                    }
                    coloured += colour != 0 ? 1 : 0;
                }
        EXPECT_GT(coloured, 0) << k.what;
        EXPECT_TRUE(boxes.added.IsValid(true));
        EXPECT_GE(boxes.added.minY, -kE) << "nothing added below y = 0: " << k.what;
    }
}
} // namespace
