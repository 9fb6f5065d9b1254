/*
 * Runs DemoPaintMatter and DemoPlotMatter on a slab of voxels and compares the outcome, voxel by
 * voxel, with geometry worked out in the test itself: capsule containment for painting, distance
 * to the centre for plotting. A voxel is addressed by its lowest corner in steps of kE and judged
 * by its centre, half a kE further on each axis. The calls change the fixture's layers and report
 * what they touched through ContentChangeBoxes, so both are checked afterwards.
 */
#include "proj_demo_interact/DemoInteract.h"

#include "SlabFixture.h"

#include "../kv_t/OutputCapture.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using kvtest::IsectFixture;
using kvtest::kE;
using kvtest::kSurfMaskSlot;
using kvtest::SlabFixture;
using Pen = _KvVPlotterHead::Pen;

// Positions are lowest corners, so the outermost voxel on x or z starts at 512 - kE, which is 504
// for a kE of 8. The answer holds only for positions within the slab: x == 0 counts as surface at
// any height.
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
        // A new slab for each case, or the marks of the case before would be read as results of
        // this one.
        SlabFixture f;
        const int64_t before = f.Count();
        // The axis runs from x = 200 to 300 at y = 124 and the radius of 30 reaches down to y =
        // 94, so the capsule also holds voxels below the top layer, which must stay unpainted.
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
                    // A stored 0 stands for no colour, which is why black is expected as 1: a
                    // voxel painted black could not be told from an untouched one otherwise.
                    ASSERT_EQ(colour, inside ? k.code : 0u) << k.what << " " << x << "," << y << "," << z;
                    ASSERT_EQ(stone->GetLod(0)->IsVoxelSet({x, y, z}), inside && k.material == kMaskStone) << k.what;
                    painted += inside ? 1 : 0;
                }
        // Without a lower bound the loop would also pass for a brush that meets no surface voxel.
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
    // The capsule spans x from 170 to 330. Its voxels below x = 256 are marked here beforehand, so
    // only those from 256 on can become newly marked.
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
                // Only this direction is asserted voxel by voxel; the newly marked voxels are
                // merely counted, and enough of them must have a changed code.
                ASSERT_EQ(code, up) << x << "," << z;
            }
            jittered += code != up ? 1 : 0;
        }
    EXPECT_GT(jittered, 10);
    EXPECT_TRUE(boxes.normal.IsValid(true));
    EXPECT_GE(boxes.normal.minX, 256);
}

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
        // 1.74 is just over sqrt(3), the diagonal of a voxel in edges, so the skin comes to 1.5 x
        // 1.74 x 8 = 20.88 DC.
        const float skin = 1.5f * 1.74f * kE;
        int64_t coloured = 0;
        // The walk goes beyond the slab on both sides and below the ground, so stray matter there
        // is noticed too.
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
                    // Slab voxels inside the sphere must carry the mask as well, not only the
                    // added ones.
                    ASSERT_EQ(gold.IsVoxelSet({x, y, z}), inside) << k.what;
                    const uint32_t colour = f.Lod(Pen::kColor32Slot).GetVoxelAttr32({x, y, z}, 0);
                    // (The voxel at the very centre has no direction and counts as skin.)
                    if (inside && k.radius - d > skin + 1.0f && d > 1.0f)
                    {
                        // For the radius of 30 this covers centres less than 30 - 21.88 = 8.12
                        // from the middle.
                        ASSERT_EQ(colour, 0u) << "the interior stays without colour: " << k.what;
                    }
                    coloured += colour != 0 ? 1 : 0;
                }
        EXPECT_GT(coloured, 0) << k.what;
        EXPECT_TRUE(boxes.added.IsValid(true));
        // The box may start one voxel lower than the matter itself, which the loop above holds to
        // y >= 0.
        EXPECT_GE(boxes.added.minY, -kE) << "nothing added below y = 0: " << k.what;
    }
}
} // namespace
