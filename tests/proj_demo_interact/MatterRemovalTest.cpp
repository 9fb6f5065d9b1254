/*
 * Checks the removal brushes on a slab of voxels: what they take away, and how they treat the
 * matter they uncover. DemoRemoveMatter takes the voxels whose centres lie in a capsule and gives
 * the shell around the hole colours and normals; DemoRemoveMaterialMatter takes from a sphere only
 * voxels marked with a material that DemoRemovableMasks allows for the given kind. The tests
 * prepare layers first, call the brush once per slab, then walk the grid and compare each voxel
 * with containment computed on the spot.
 */
#include "proj_demo_interact/DemoInteract.h"

#include "SlabFixture.h"

#include "../kv_t/OutputCapture.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
using kvtest::IsectFixture;
using kvtest::kE;
using kvtest::kSurfMaskSlot;
using kvtest::SlabFixture;
using Pen = _KvVPlotterHead::Pen;
// The pen slots of "rend/color4" and "rend/color4bck".
constexpr int kColor4Slot = 3;
constexpr int kColor4BckSlot = 7;

TEST(DemoRemoveMatter, RemovesTheCentresInsideAndRecoloursTheShell)
{
    SlabFixture f;
    const int64_t before = f.Count();
    // A stored colour on one shell voxel, and a sand voxel in the shell.
    const KvVec3i coloured{256, 72, 256 + 56};
    f.Lod(Pen::kColor32Slot).SetVoxelAttr32({coloured.x, coloured.y, coloured.z}, 0x12345678u);
    const KvVec3i sandy{256 + 56, 72, 256};
    f.managers[0]->FindLayer("sand mask", 4)->GetLod(0)->SetVoxel({sandy.x, sandy.y, sandy.z});

    // A length of 0.4 makes this almost a sphere. The origin is the centre of voxel (256, 72, 256)
    // and the radius is inclusive, so along the middle row centres from x = 220 to 300 are
    // removed.
    const BrushCapsule capsule{{260, 76, 260}, {0, 1, 0}, 0.4f, 40.0f};
    // 1.9 x 8 adds 15.2, so the shell is made of voxels whose centres lie more than 40 and at most
    // 55.2 from the axis.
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
                        // Covers removed voxels as well as those beyond the shell: neither may be
                        // given a colour.
                        ASSERT_EQ(colour, 0u) << x << "," << y << "," << z;
                    }
                    continue;
                }
                if (x == coloured.x && y == coloured.y && z == coloured.z)
                {
                    EXPECT_EQ(colour, 0x12345678u);
                }
                else if (x == sandy.x && y == sandy.y && z == sandy.z)
                {
                    EXPECT_EQ(colour, PackVec3_11_11_10({0.5f, 1, 0}));
                }
                else
                {
                    ASSERT_EQ(colour, PackVec3_11_11_10({1, 0, 0})) << x << "," << y << "," << z;
                }
                // The stored normal points towards the axis.
                const KvVec3f n = KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(
                    f.Lod(Pen::kNormal16Slot).GetVoxelAttr16({x, z, y}, 0));
                // Vector from the nearest axis point to the voxel. Above the origin the length is
                // taken off y and the result held at 0 or more: a centre at y = 84 gives 84 - 76 -
                // 0.4 = 7.6. Shell centres are over 40 from the axis, so the division below never
                // meets a zero length.
                KvVec3f away = centre - capsule.origin;
                if (centre.y > capsule.origin.y)
                    away.y = std::max(0.0f, centre.y - capsule.origin.y - capsule.length);
                away = away / KvLength(away);
                if (!(x == sandy.x && y == sandy.y && z == sandy.z))
                {
                    // For unit vectors this bound allows about 14 degrees off the straight line to
                    // the axis.
                    EXPECT_LT(KvDot(n, away), -0.97f) << x << "," << y << "," << z;
                }
            }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(f.Count(), before - inside);
    EXPECT_LE(boxes.removed.minX, 224);
    EXPECT_GE(boxes.removed.maxX, 288);
    EXPECT_TRUE(boxes.colour.IsValid(true));
}

// A shell voxel without a 32-bit colour takes the palette colour of the
// 4-bit layers: of the backup first where its surface bit is clear, of the
// current layer first where it is set.
TEST(DemoRemoveMatter, ShellColoursComeFromTheFourBitLayersToo)
{
    SlabFixture f;
    const BrushCapsule capsule{{260, 76, 260}, {0, 1, 0}, 0.4f, 40.0f};
    const BrushCapsule grown{capsule.origin, capsule.direction, capsule.length, 40.0f + 1.9f * kE};
    // Returns the first voxel of one layer whose centre lies in the shell. The top layer is on the
    // slab's surface and y = 72 is inside the slab, which selects between the two lookup orders.
    const auto shell = [&](bool top) {
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
            {
                const int32_t y = top ? SlabFixture::kTop - kE : 72;
                const KvVec3f centre{x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f};
                if (grown.ContainsPoint(centre) && !capsule.ContainsPoint(centre))
                    return ke::database::CellPos{x, y, z};
            }
        ADD_FAILURE() << "no shell voxel";
        return ke::database::CellPos{};
    };
    // One colour block of a palette BT: two RGB565 end colours, index 0 everywhere.
    const auto paint = [](ke::database::VLod& lod, const ke::database::CellPos& p, uint32_t ends) {
        const int32_t s = lod.GetVoxelShift();
        // The BT is taken as 8 x 4 x 4 voxels in eight blocks of 4 x 2 x 2, with x counting
        // fastest. Voxel (5, 2, 1) gives 5 / 4 + 2 x 1 + 4 x 0 = block 3, at byte 24.
        const int32_t block = ((p.x >> s) & 7) / 4 + 2 * (((p.y >> s) & 3) / 2) + 4 * (((p.z >> s) & 3) / 2);
        // The end colours fill the low 32 bits and the index bits above stay 0, so the block's
        // voxels take palette entry 0, which is returned below in packed form.
        const uint64_t value = ends;
        ke::database::BtHandle handle = lod.GetBtForWrite(lod.CellOf(p));
        std::memcpy(handle.GetBtForWrite() + 8 * block, &value, sizeof value);
        float palette[4][3];
        KERendVolume::DecodeRGB565PairToPalette(ends, palette);
        return PackVec3_11_11_10({palette[0][0], palette[0][1], palette[0][2]});
    };
    const ke::database::CellPos inner = shell(false), top = shell(true);
    const uint32_t fromBackup = paint(f.Lod(kColor4BckSlot), inner, 0x001FF800u);
    // Puts another colour at the same voxel in the current layer, so the test fails if that layer
    // is asked before the backup.
    paint(f.Lod(kColor4Slot), inner, 0x07E0001Fu);
    const uint32_t fromCurrent = paint(f.Lod(kColor4Slot), top, 0x07E0001Fu);
    // With equal colours the checks below could not tell which layer was used.
    ASSERT_NE(fromBackup, fromCurrent);

    ContentChangeBoxes boxes;
    KESceneIsect::_VolumeIsectInfo hit;
    hit.collectionId = 0;
    DemoRemoveMatter(f.core, hit, 0, capsule, boxes.removed, boxes.colour);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32(inner, 0), fromBackup);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32(top, 0), fromCurrent);
}

// The corners of the BT lie 32 x sqrt(3) = 55.4 from its centre, where the capsule starts, so a
// radius of 60 holds the whole BT.
TEST(DemoRemoveMatter, ACapsuleHoldingAWholeBtRemovesIt)
{
    SlabFixture f;
    // The BT of cell (1, 0, 1) spans [64, 128) on x and z and [0, 64) on y.
    const BrushCapsule capsule{{96, 32, 96}, {1, 0, 0}, 0.5f, 60.0f};
    ContentChangeBoxes boxes;
    DemoRemoveMatter(f.core, KESceneIsect::_VolumeIsectInfo{}, 0, capsule, boxes.removed, boxes.colour);
    ke::database::ReadBtHandle handle = f.Volume(0, 0).GetBtForRead({1, 0, 1});
    // A removed BT may be absent, without data or empty; each of the three passes.
    EXPECT_FALSE(handle.HasBt() && handle.GetBt() && !handle.IsEmpty());
    EXPECT_LE(boxes.removed.minX, 64);
    EXPECT_GE(boxes.removed.maxX, 128);
}

// Small capsules walk the pen's BTs directly, large ones through the pen
// four levels coarser: both remove exactly the voxels whose centres are inside.
TEST(DemoRemoveMatter, DirectAndCoarseWalksRemoveTheSameVoxels)
{
    const BrushCapsule capsules[] = {
        {{100, 120, 300}, {0.6f, 0, 0.8f}, 150.0f, 30.0f}, // direct
        {{250, 130, 250}, {0, 1, 0}, 10.0f, 300.0f},       // coarse
    };
    // Even the large capsule leaves corners of the slab standing: voxel (0, 0, 0) has its centre
    // about 370 from the axis, beyond the radius of 300. Both capsules thus have voxels to remove
    // and voxels to keep.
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
                    // Set and inside, or clear and outside, is a mismatch; in both cases the two
                    // flags are equal.
                    mismatches += f.Volume(0, 0).IsVoxelSet({x, y, z}) == inside ? 1 : 0;
                }
        EXPECT_GT(removed, 0) << capsule.radius;
        EXPECT_EQ(mismatches, 0) << capsule.radius;
    }
}

TEST(DemoRemoveMaterialMatter, RemovableMaterialsPerKind)
{
    const uint32_t sand = 1u << kMaskSand, plaster = 1u << kMaskPlaster, brick = 1u << kMaskBrick,
                   mortar = 1u << kMaskMortar, stone = 1u << kMaskStone, concrete = 1u << kMaskConcrete,
                   rock = 1u << kMaskRock;
    const uint32_t all = sand | plaster | mortar | brick | stone | concrete | rock;
    // The sets do not simply grow with the kind: 2 has brick without mortar, 3 has mortar without
    // brick and 7 has nothing, while 8, 9 and 15 give the full set.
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
        // This voxel carries both bits, so it shows that one removable mask is enough even where
        // brick is kept.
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
                    // Reading the masks after the call still tells what each voxel was, because
                    // removal clears the matter and leaves the mask bits.
                    const bool sand = f.Mask("sand mask").IsVoxelSet({x, y, z});
                    const bool removable = sand || (k.brickGoes && f.Mask("brick mask").IsVoxelSet({x, y, z}));
                    // The sphere includes its surface: a centre exactly 40 away goes.
                    const bool goes = removable && r * r >= KvDot(d, d);
                    ASSERT_EQ(f.Volume(0, 0).IsVoxelSet({x, y, z}), !goes)
                        << k.kind << ": " << x << "," << y << "," << z;
                    removed += goes ? 1 : 0;
                }
        EXPECT_GT(removed, 100) << k.kind;
        // The masks keep their bits; the uncovered brick is surface now and coloured.
        EXPECT_TRUE(f.Mask("sand mask").IsVoxelSet({256, 120, 256}));
        // Voxel (256, 88, 256) is brick right under the sand, its centre 8 from the sphere's.
        // Where brick goes too, it is removed itself and there is no surface left to check.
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
    // Pens count from 0, so lod + 4 equals the number of pens, one past the last, and the coarse
    // pen cannot be found.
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
