// The skin influence rule: heaviest weight per bone, the four heaviest of
// five bones, empty groups, boxes, groups reached from their odd z cell and
// the extension layer getting levels of its own, and levels the generator
// adds reaching the pens.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace skin_influences_test
{
using ke::database::CellPos;
using ke::database::LayerManager;

constexpr int kSkin = 39, kExtension = 40;

struct Fixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};

    Fixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "");
        head.PrepareLayers(0);
    }
    void Put(int slot, CellPos p, std::initializer_list<std::pair<uint16_t, uint8_t>> bones)
    {
        KvSkinWeights4 w{};
        for (const auto& [id, weight] : bones)
            w.Insert(id, weight);
        head.levelCaches[0].SetSkinRecord(slot, p, w);
    }
    KvSkinWeights4 Parent(int slot, CellPos p)
    {
        KvSkinWeights4 none{};
        none.ids[0] = 4095;
        return head.levelCaches[1].GetSkinRecord(slot, p, none);
    }
    int Run(int slot, const AABB3i* box = nullptr)
    {
        return head._CalcLodSkinInfluences(head.slotLayer[size_t(slot)], 1, box);
    }
};

KvSkinWeights4 Weights(std::initializer_list<std::pair<uint16_t, uint8_t>> entries)
{
    KvSkinWeights4 w{};
    size_t k = 0;
    for (const auto& [id, weight] : entries)
    {
        w.ids[k] = id;
        w.weights[k++] = weight;
    }
    return w;
}

class SkinInfluencesTest : public ke::test::LoggerFixture
{
};

TEST_F(SkinInfluencesTest, HeaviestWeightPerBoneAndTheFourHeaviestBones)
{
    Fixture f;
    f.Put(kSkin, {0, 0, 0}, {{7, 10}});
    f.Put(kSkin, {1, 1, 1}, {{7, 200}, {3, 5}});
    f.Put(kSkin, {4, 0, 0}, {{1, 10}, {2, 50}});
    f.Put(kSkin, {5, 0, 0}, {{3, 30}, {4, 20}});
    f.Put(kSkin, {4, 1, 1}, {{5, 40}});
    // Children that exist but carry nothing.
    f.Put(kSkin, {8, 0, 0}, {});
    ASSERT_EQ(f.Run(kSkin), 0);
    EXPECT_EQ(f.Parent(kSkin, {0, 0, 0}), Weights({{7, 200}, {3, 5}}));
    EXPECT_EQ(f.Parent(kSkin, {4, 0, 0}), Weights({{2, 50}, {5, 40}, {3, 30}, {4, 20}}));
    EXPECT_EQ(f.Parent(kSkin, {8, 0, 0}).ids[0], 4095) << "nothing written";
}

TEST_F(SkinInfluencesTest, BoxesOddCellsAndTheExtensionLayer)
{
    Fixture f;
    // The group's first voxel (0, 0, 0) lies outside the box, another of
    // its voxels inside: skipped.
    f.Put(kSkin, {1, 1, 1}, {{9, 90}});
    f.Put(kSkin, {2, 0, 0}, {{8, 80}});
    const AABB3i box{1, 0, 0, 4, 2, 2};
    ASSERT_EQ(f.Run(kSkin, &box), 0);
    EXPECT_EQ(f.Parent(kSkin, {0, 0, 0}).weights[0], 0) << "its BT holds the group at x 2";
    EXPECT_EQ(f.Parent(kSkin, {2, 0, 0}), Weights({{8, 80}}));

    // Only the odd z cell of a group holds a BT: the group is still reached.
    f.Put(kSkin, {6, 6, 1}, {{2, 20}});
    ASSERT_EQ(f.Run(kSkin), 0);
    EXPECT_EQ(f.Parent(kSkin, {6, 6, 0}), Weights({{2, 20}}));

    // The extension layer is read and written through its own slot, also
    // from the LOD generator.
    f.Put(kExtension, {0, 0, 0}, {{11, 110}});
    ASSERT_EQ(f.head.GenLODsInBox(f.head.slotLayer[kExtension], 0, 1, false, nullptr, false, 0), 0);
    EXPECT_EQ(f.Parent(kExtension, {0, 0, 0}), Weights({{11, 110}}));
    EXPECT_EQ(f.Parent(kSkin, {0, 0, 0}), Weights({{9, 90}})) << "the whole pass above";

    EXPECT_EQ(f.head._CalcLodSkinInfluences(f.head.slotLayer[kSkin], 0, nullptr), -1);
    EXPECT_EQ(f.head._CalcLodSkinInfluences(9999, 1, nullptr), -1);
}
TEST_F(SkinInfluencesTest, LevelsTheGeneratorAddsReachThePens)
{
    // A stored skin layer with only its finest level, taken into a head:
    // the levels the generator adds are bound into the records it builds
    // them through.
    auto manager = LayerManager::CreateInMemory(13);
    for (const auto& [name, kind] : {std::pair{"volume", 1u}, std::pair{"skin128", 120u}})
    {
        auto* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 0);
        for (int l = 1; kind == 1 && l < 3; ++l)
            layer->AddNextLod();
    }
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    head.SetLevels(0, 1, 0, -1);
    head.Init(0, &settings, manager.get(), "");
    ASSERT_EQ(head.PrepareLayers(1), 0);
    ASSERT_EQ(head.slotLayer[kSkin], 1);
    KvSkinWeights4 w{};
    w.Insert(7, 70);
    head.levelCaches[0].SetSkinRecord(kSkin, {4, 4, 4}, w);
    ASSERT_EQ(head.GenLODsInBox(1, 0, 2, true, nullptr, false, 0), 0);
    ASSERT_NE(head.levelCaches[2].Lod(kSkin), nullptr);
    EXPECT_EQ(head.levelCaches[2].GetSkinRecord(kSkin, {4, 4, 4}, {}), Weights({{7, 70}}));
}

// A stored skin layer whose file gave it 1-bit values: its 64-byte BTs hold
// no 16-byte records, and none is read or written past them.
TEST_F(SkinInfluencesTest, ALayerOfNarrowerValuesIsNeitherReadNorWritten)
{
    auto manager = LayerManager::CreateInMemory(13);
    for (const auto& [name, kind] : {std::pair{"volume", 1u}, std::pair{"skin128", 120u}})
    {
        auto* layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(kind, kind == 1);
        layer->AddLod(3, 0);
        layer->AddNextLod();
    }
    uint8_t* bt = manager->GetLayer(1)->GetLod(0)->GetCachedBtForWrite({0, 0, 0}).GetBtForWrite();
    std::fill(bt, bt + 64, uint8_t(0xFF));
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    head.SetLevels(0, 1, 0, -1);
    head.Init(0, &settings, manager.get(), "");
    ASSERT_EQ(head.PrepareLayers(1), 0);
    ASSERT_EQ(head.slotLayer[kSkin], 1);
    EXPECT_EQ(head.GenLODsInBox(1, 0, 1, false, nullptr, false, 0), 0);
    EXPECT_EQ(manager->GetLayer(1)->GetLod(1)->GetBtCount(), 0u);
    EXPECT_EQ(head.levelCaches[0].GetSkinRecord(kSkin, {0, 0, 0}, {}), KvSkinWeights4{});
    EXPECT_EQ(head.levelCaches[1].SetSkinRecord(kSkin, {0, 0, 0}, Weights({{7, 70}})), -1);
    EXPECT_EQ(manager->GetLayer(1)->GetLod(1)->GetBtCount(), 0u);
}

// Levels scaled until their voxels reach both ends of the int range: the
// box of the whole range, scaled (4, 4, 8) past it, reaches every group as
// the walk over all space does.
TEST_F(SkinInfluencesTest, BoxesReachTheGroupsPastTheIntRangeOnceScaled)
{
    constexpr int32_t kStep = 1 << 27;
    const CellPos groups[] = {{-16, -16, -16}, {14, 14, 14}, {-16, 14, 0}};
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    for (const AABB3i* box : {static_cast<const AABB3i*>(nullptr), &whole})
    {
        SCOPED_TRACE(box ? "whole range" : "all space");
        Fixture f;
        ke::database::ILayer* layer = f.manager->GetLayer(f.head.slotLayer[kSkin]);
        for (uint32_t l = 0; l < 2; ++l)
            layer->GetLod(l)->ShiftLevel(27, 27);
        for (const CellPos& g : groups)
            f.Put(kSkin, {g.x * kStep, g.y * kStep, g.z * kStep}, {{6, 60}});
        ASSERT_EQ(f.Run(kSkin, box), 0);
        for (const CellPos& g : groups)
            EXPECT_EQ(f.Parent(kSkin, {g.x * kStep, g.y * kStep, g.z * kStep}), Weights({{6, 60}}))
                << g.x << " " << g.y << " " << g.z;
    }
}
} // namespace skin_influences_test
