// The tracer's material tables from a collection's mask layers (present,
// empty and missing ones, the three special materials, the ratio layer's
// notes) and the blended material at a voxel, with and without the ratio.

#include "ke_raytrace/Materials.h"

#include "../kv_t/OutputCapture.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ke::database::ILayer;
using ke::database::LayerManager;
using Ctx = _KERaytrace::_CollectionCtx;

// Each test starts with a fresh in-memory layer manager and one plotter head. The head gets a raw
// pointer to the manager, so m_manager is declared before m_head: members are destroyed in reverse
// order and the manager outlives the head.
class MaterialsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_head.Init(0, &m_settings, m_manager.get(), "terrain");
        m_head.lodRecordCount = 1;
        // -1 means that a slot holds no layer. A test which needs the ratio layer in the head sets
        // its slot, number 30, by hand.
        m_head.slotLayer.fill(-1);
    }
    // Creates a layer with one level, level 0, which has no voxel set yet. The manager keeps the
    // layer; the returned pointer is for the test's use and must not be deleted.
    ILayer* Add(const char* name, uint32_t kind)
    {
        ILayer* layer = m_manager->GetLayer(int32_t(m_manager->CreateLayer()));
        layer->name = name;
        layer->SetLodGenMethod(kind, true);
        layer->AddLod(3, 0);
        return layer;
    }
    // A 4-bit value of the layer's level 0.
    static void SetNibble(ILayer* layer, ke::database::CellPos p, uint32_t value)
    {
        ke::database::VLod* lod = layer->GetLod(0);
        ke::database::BtHandle bt = lod->GetBtForWrite(lod->CellOf(p));
        const uint32_t n = lod->SlotOf(p);
        // Two values share a byte: even slots take the low four bits, odd slots the high four.
        // Slot 5, for example, lies in byte 2 with a shift of 4, so the mask clears 0xF0 and
        // leaves slot 4 alone. The value must stay below 16, or it spills over into its neighbour.
        uint8_t& byte = bt.GetBtForWrite()[n >> 1];
        byte = uint8_t((byte & ~(15u << ((n & 1) * 4))) | value << ((n & 1) * 4));
    }
    int32_t IndexOf(const char* name) { return int32_t(m_manager->FindLayerIndex(name, 0)); }

    std::unique_ptr<LayerManager> m_manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings m_settings;
    _KvVPlotterHead m_head{0};
    _KvVPlotterHead* m_heads[1] = {&m_head};
    Ctx m_ctx[8];
    kvtest::KvOutCapture m_capture;
};

TEST_F(MaterialsTest, PresentMaskLayersBecomeEntriesInTableOrder)
{
    // The layers are added in another order than the one expected below, which shows that the
    // entries follow the tracer's own table and not the manager's order.
    Add("mortar mask", 1)->GetLod(0)->SetVoxel({1, 1, 1});
    Add("stone mask", 1); // empty
    Add("sand mask", 1)->GetLod(0)->SetVoxel({1, 1, 1});
    Add("wood mask", 1)->GetLod(0)->SetVoxel({2, 2, 2});
    _KERaytrace::_InitMaterials(m_ctx, m_heads, 1);
    const Ctx& c = m_ctx[0];
    EXPECT_EQ(c.materialsDone, 1u);
    ASSERT_EQ(c.count, 3);
    EXPECT_STREQ(c.entries[0].name, "sand mask");
    EXPECT_STREQ(c.entries[1].name, "mortar mask");
    EXPECT_STREQ(c.entries[2].name, "wood mask");
    // The stone layer exists but has no voxel, so it takes no entry and no number. Three entries
    // are left, and the place after the last one holds layer -1.
    EXPECT_EQ(c.entries[3].layer, -1);
    EXPECT_EQ(c.sandEntry, 0);
    EXPECT_EQ(c.mortarEntry, 1);
    EXPECT_EQ(c.bedrockEntry, -1);
    // The specials take their own values; the others the defaults.
    EXPECT_EQ(c.entries[0].bit, 0);
    EXPECT_FLOAT_EQ(c.entries[0].weight, 2.0f);
    EXPECT_FLOAT_EQ(c.entries[0].base[1], 0.08f);
    EXPECT_FLOAT_EQ(c.entries[1].power, 30.0f);
    EXPECT_FLOAT_EQ(c.entries[1].second[2], 0.025f);
    EXPECT_EQ(c.entries[2].bit, 19 + 3);
    EXPECT_FLOAT_EQ(c.entries[2].base[0], 0.4f);
    EXPECT_EQ(c.entries[2].layer, IndexOf("wood mask"));
    const std::string text = m_capture.Text();
    // The find must return 0, so nothing may be printed before this text. The running number
    // counts the entries taken: sand is #0 and mortar #1, although three skipped layers stand
    // between them.
    EXPECT_EQ(text.find("Materials: \n  ph[0] (\"terrain\"): ['bedrock mask' missing], #0: sand mask, "
                        "['stone mask' empty], ['concrete mask' missing], ['brick mask' missing], \n    #1: "
                        "mortar mask, "),
              0u)
        << text;
    // Mortar without a ratio layer anywhere: the index mismatch cannot
    // arise (-1 both), the missing layer is noted.
    EXPECT_NE(text.find("\nNote: 'matratio' layer not loaded in PH and is not present in LMAN! "), std::string::npos);
    EXPECT_EQ(c.ratioUsable, 0);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(MaterialsTest, TheRatioLayerNotes)
{
    Add("mortar mask", 1)->GetLod(0)->SetVoxel({0, 0, 0});
    // The cases build on each other. The data written in the third stays in the ratio layer, so
    // that case has to come last.
    struct Case
    {
        bool inManager, inSlot, withData;
        const char* note;
        uint8_t usable;
    } cases[] = {
        {true, false, false, "\nNote: 'matratio' layer not loaded in PH - yet it seems to be the LMAN layer #", 0},
        {true, true, false, "\nNote: 'matratio' layer contains no data! ", 0},
        {true, true, true, nullptr, 1},
    };
    ILayer* ratio = Add("matratio", 110);
    for (const Case& k : cases)
    {
        m_head.slotLayer[30] = k.inSlot ? IndexOf("matratio") : -1;
        if (k.withData)
            SetNibble(ratio, {0, 0, 0}, 0); // a BT, even of zeros
        m_capture.Clear();
        // A finished build leaves materialsDone set in the context, so it is reset before the next
        // case builds its table anew.
        m_ctx[0].ResetMaterials();
        _KERaytrace::_InitMaterials(m_ctx, m_heads, 1);
        const std::string text = m_capture.Text();
        EXPECT_EQ(m_ctx[0].ratioUsable, k.usable) << text;
        // The mismatch is reported when the manager knows the layer but slot 30 still holds -1, as
        // in the first case. In the other two both give the same index.
        EXPECT_EQ(text.find("doesn't match MATRATIOLAYER_I") != std::string::npos, !k.inSlot) << text;
        if (k.note)
        {
            EXPECT_NE(text.find(k.note), std::string::npos) << text;
        }
        else
        {
            EXPECT_EQ(text.find("Note:"), std::string::npos) << text;
        }
    }
}

TEST_F(MaterialsTest, TheBlendWeighsEachPresentMaterial)
{
    Add("sand mask", 1)->GetLod(0)->SetVoxel({0, 0, 0});
    ILayer* mortar = Add("mortar mask", 1);
    mortar->GetLod(0)->SetVoxel({0, 0, 0});
    mortar->GetLod(0)->SetVoxel({8, 0, 0});
    ILayer* ratio = Add("matratio", 110);
    m_head.slotLayer[30] = IndexOf("matratio");
    _KERaytrace::_InitMaterials(m_ctx, m_heads, 1);

    // No ratio data: sand (weight 2, 0.08) and mortar (weight 4, 0.03) on
    // top of the base material's 0.01.
    _KERaytrace::_MaterialSample s = _KERaytrace::_AverageMaterialAt(m_ctx[0], m_head, {0, 0, 0}, 0);
    EXPECT_EQ(s.present, 2);
    // The base material's value goes in unweighted, and the divisor is the sum of the weights plus
    // 0.000001: (0.01 + 0.16 + 0.12) / 6.000001, about 0.0483.
    EXPECT_NEAR(s.base.x, (0.01f + 2 * 0.08f + 4 * 0.03f) / (6.000001f), 1e-6f);
    EXPECT_NEAR(s.power, (1.0f + 2 * 3.0f + 4 * 30.0f) / 6.000001f, 1e-4f);
    EXPECT_EQ(s.mask, 0b11u);
    // This is an index into the entries, not a weight: mortar is entry 1 and its weight 4 beats
    // the sand's 2.
    EXPECT_EQ(s.heaviest, 1);
    EXPECT_EQ(s.sand + s.mortar + s.bedrock, 2);
    EXPECT_EQ(s.ratio, 0.0f);

    // With ratio data the mortar counts r / 15 of its weight; r = 0 drops it.
    SetNibble(ratio, {0, 0, 0}, 6);
    // The first build found a ratio layer without data. The table has to be built again before
    // ratioUsable becomes 1.
    m_ctx[0].ResetMaterials();
    _KERaytrace::_InitMaterials(m_ctx, m_heads, 1);
    ASSERT_EQ(m_ctx[0].ratioUsable, 1);
    s = _KERaytrace::_AverageMaterialAt(m_ctx[0], m_head, {0, 0, 0}, 0);
    EXPECT_EQ(s.present, 2);
    EXPECT_FLOAT_EQ(s.ratio, 0.4f);
    EXPECT_NEAR(s.base.x, (0.01f + 2 * 0.08f + 1.6f * 0.03f) / 3.600001f, 1e-6f);
    EXPECT_EQ(s.heaviest, 0);
    s = _KERaytrace::_AverageMaterialAt(m_ctx[0], m_head, {8, 0, 0}, 0);
    // The mortar voxel at x = 8 is set, but its ratio reads 0 now that the layer has data. With no
    // material left the base value comes back undivided; dividing 0.01 by 0.000001 would give
    // 10000.
    EXPECT_EQ(s.present, 0);
    EXPECT_NEAR(s.base.x, 0.01f, 1e-7f);
    // Nothing at an empty voxel or a level the layers do not have.
    for (const auto& [position, level] : {std::pair{KvVec3i{40, 40, 40}, 0}, std::pair{KvVec3i{0, 0, 0}, 3}})
    {
        s = _KERaytrace::_AverageMaterialAt(m_ctx[0], m_head, position, level);
        EXPECT_EQ(s.present, 0);
        EXPECT_EQ(s.heaviest, -1);
        EXPECT_NEAR(s.power, 1.0f, 1e-6f);
    }
}
} // namespace

namespace
{
TEST_F(MaterialsTest, MaskLayersGetTheirCoarserLevelsRebuilt)
{
    ILayer* sand = Add("sand mask", 1);
    sand->AddNextLod();
    // The coarser levels were added first and are still empty. The voxel is set at level 0 alone,
    // so finding it at level 1 proves that the rebuild carried it there.
    sand->GetLod(0)->SetVoxel({2, 2, 2});
    ILayer* other = Add("not a mask", 1);
    other->AddNextLod();
    other->GetLod(0)->SetVoxel({2, 2, 2});
    _KERaytrace::_ReconstructMaterialLODs(m_head);
    EXPECT_TRUE(sand->GetLod(1)->IsVoxelSet({2, 2, 2}));
    // The layer is set up just like the sand, but its name is not in the material table, so its
    // level 1 stays as it was.
    EXPECT_FALSE(other->GetLod(1)->IsVoxelSet({2, 2, 2}));
    EXPECT_EQ(m_capture.Text().find("Reconstructing material LODs.. Warn: only PHCommon collection processed!\n"
                                    "done in "),
              0u)
        << m_capture.Text();
}
} // namespace
