// Applying a finished edit: which layers are rebuilt over which boxes, the
// hidden-voxel pass over the edited region, and the union box handed to the
// physics and renderer hooks.

#include "ke_raytrace/KvVoxelEditApply.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using ke::database::ILayer;
using ke::database::LayerManager;

// An in-memory layer store, a plotter head on top of it, and an owner whose two hooks record what
// they are given. Both hooks append to the same mask list, so one notification leaves two entries
// there. The hooks capture this, so a fixture must not be copied or moved: they would go on
// writing to the old object.
struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    KvVoxelEditOwner owner;
    std::vector<AABB3i> physics, renderer;
    std::vector<uint64_t> masks;

    Fixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "");
        head.PrepareLayers(0);
        // The two hooks take their last arguments in opposite order, mask then kind here and kind
        // then mask for the renderer. The fixed kinds 3 and 2 would catch a swap.
        owner.invalidatePhysics = [this](const AABB3i& b, uint64_t mask, int kind) {
            EXPECT_EQ(kind, 3);
            physics.push_back(b);
            masks.push_back(mask);
        };
        owner.invalidateRenderer = [this](const AABB3i& b, int kind, uint64_t mask) {
            EXPECT_EQ(kind, 2);
            renderer.push_back(b);
            masks.push_back(mask);
        };
    }
    // Looks the layer up through the head, so it can be used only once the constructor has set the
    // head up.
    ILayer* Slot(int slot) { return manager->GetLayerChecked(head.slotLayer[size_t(slot)]); }
};

bool Same(const AABB3i& a, const AABB3i& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.minZ == b.minZ && a.maxX == b.maxX && a.maxY == b.maxY &&
           a.maxZ == b.maxZ;
}

class KvVoxelEditApplyTest : public ke::test::LoggerFixture
{
};

TEST_F(KvVoxelEditApplyTest, TheEditBoxRebuildsTheVolumeAndOnlyAnOverlappingVolumeBoxJoins)
{
    Fixture f;
    ILayer* volume = f.Slot(0);
    ASSERT_NE(volume, nullptr);
    // One voxel lies in the edit box and one, at x = 40, in the volume box alone. Both are set at
    // level 0 only, so a coarser level shows a voxel only after a rebuild has covered it.
    volume->GetLod(0)->SetVoxel({3, 3, 3});
    volume->GetLod(0)->SetVoxel({40, 3, 3});
    KvVoxelEdit edit;
    edit.entityIndex = 5;
    edit.editBox = {0, 0, 0, 32, 32, 32};
    // Touches the edit box without overlapping it: not rebuilt.
    edit.volumeBox = {32, 0, 0, 64, 32, 32};
    KvVoxelEditApply(f.owner, edit, f.head, -1);
    for (uint32_t l = 1; l < volume->GetLodCount(); ++l)
        EXPECT_TRUE(volume->GetLod(l)->IsVoxelSet({3, 3, 3})) << l;
    EXPECT_FALSE(volume->GetLod(1)->IsVoxelSet({40, 3, 3}));
    // The union still covers both boxes.
    ASSERT_EQ(f.physics.size(), 1u);
    EXPECT_TRUE(Same(f.physics[0], {0, 0, 0, 64, 32, 32}));
    ASSERT_EQ(f.renderer.size(), 1u);
    EXPECT_TRUE(Same(f.renderer[0], f.physics[0]));
    // Entity 5 becomes bit 5, the value 32, once from each hook.
    EXPECT_EQ(f.masks, (std::vector<uint64_t>{1u << 5, 1u << 5}));

    // Overlapping, the volume box joins the region.
    edit.volumeBox = {16, 0, 0, 64, 32, 32};
    // Runs the rebuild step by itself; the hooks were already checked above.
    KvVoxelEditApply::RegenerateLODs(edit, f.head, -1);
    EXPECT_TRUE(volume->GetLod(1)->IsVoxelSet({40, 3, 3}));
}

TEST_F(KvVoxelEditApplyTest, OnlyTheOtherBoxRebuildsTheColourAndNormalSlots)
{
    Fixture f;
    f.Slot(0)->GetLod(0)->SetVoxel({3, 3, 3});
    f.Slot(6)->GetLod(0)->SetVoxelAttr32({3, 3, 3}, 0x7FF);
    KvVoxelEdit edit;
    edit.otherBox = {0, 0, 0, 8, 8, 8};
    KvVoxelEditApply(f.owner, edit, f.head, -1);
    EXPECT_FALSE(f.Slot(0)->GetLod(1)->IsVoxelSet({3, 3, 3})) << "the volume is left alone";
    // Coarser levels are addressed in level 0 coordinates: at level 1 the cell starting at (2, 2,
    // 2) covers (3, 3, 3).
    EXPECT_EQ(f.Slot(6)->GetLod(1)->GetVoxelAttr32({2, 2, 2}, 0), 0x7FFu);
    ASSERT_EQ(f.physics.size(), 1u);
    EXPECT_TRUE(Same(f.physics[0], edit.otherBox));

    // An entity index that is no bit of the masks invalidates nothing.
    edit.entityIndex = 64;
    // The apply above has already recorded a box, which would hide whether the next call adds one.
    // Index 64 is the first past a 64-bit mask, and shifting by it would be undefined in C++.
    f.physics.clear();
    KvVoxelEditApply::NotifyCaches(f.owner, edit, f.head);
    EXPECT_TRUE(f.physics.empty());
}

TEST_F(KvVoxelEditApplyTest, HiddenVoxelsGoInsideTheGrownRegion)
{
    Fixture f;
    ILayer* volume = f.Slot(0);
    ILayer* colour = f.Slot(6);
    for (int32_t x = 0; x < 8; ++x)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t z = 0; z < 8; ++z)
            {
                // A solid 8 x 8 x 8 cube: (3, 3, 3) has neighbours on all six sides and loses its
                // colour, while (0, 3, 3) lies on the face x = 0 and keeps it.
                volume->GetLod(0)->SetVoxel({x, y, z});
                colour->GetLod(0)->SetVoxelAttr32({x, y, z}, 0x12345);
            }
    KvVoxelEdit edit;
    edit.removeHidden = 1;
    edit.editBox = {0, 0, 0, 8, 8, 8};
    KvVoxelEditApply(f.owner, edit, f.head, -1);
    EXPECT_EQ(colour->GetLod(0)->GetVoxelAttr32({3, 3, 3}, 0), 0u);
    EXPECT_EQ(colour->GetLod(0)->GetVoxelAttr32({0, 3, 3}, 0), 0x12345u);
}
} // namespace
