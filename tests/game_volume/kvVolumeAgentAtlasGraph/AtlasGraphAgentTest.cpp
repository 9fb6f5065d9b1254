/*
 * Checks how a pointer to a database position is resolved to a copy of the atlas element stored
 * there. The fixture builds an in-memory manager with one 256-bit layer of one level, points a
 * plotter head at it, and lets a test write raw elements into that level's BTs. The tests then
 * call GetAtlasElmCopy, with a segment pointer or with the first link of an attachment chain, and
 * compare the returned fields. A failed lookup returns a zeroed element, so the failure test also
 * varies the verbosity and reads both the log and the captured output.
 */
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "Support/LoggerFixture.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
using ke::database::LayerManager;
using KEVolume::_AtlasGraph::_Elm;
namespace agent = KEPlotterAgent::_AtlasGraphAgent;

constexpr int32_t kVoxelShift = 4; // 16 DC voxels

class AtlasGraphAgentTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::database::ILayer* layer = m_manager->GetLayer(int32_t(m_manager->CreateLayer()));
        layer->name = "atlas graph";
        layer->valueWidthCode = 8; // 256 bits
        layer->AddLod(3, kVoxelShift);
        m_head.Init(3, &m_settings, m_manager.get(), "atlas");
        // The layer created above has index 0, which Put relies on as well. The failure cases
        // overwrite this field.
        m_head.atlasGraphLayer = 0;
    }

    // Writes an element at the DC position (the BT's element by x).
    void Put(int32_t x, int32_t y, int32_t z, uint8_t state, int32_t tag)
    {
        ke::database::VLod* lod = m_manager->GetLayer(0)->GetLod(0);
        const int32_t s = kVoxelShift + 3;
        // Two 32-byte elements fill a BT, so a cell spans 32 DC in x but 16 in y and z. Position
        // (48, 16, 48) gives cell (1, 1, 3) and, as 48 >> 4 is odd, byte offset 32.
        ke::database::BtHandle bt = lod->GetBtForWrite({x >> (s - 2), y >> (s - 3), z >> (s - 3)});
        _Elm elm;
        elm.state = state;
        elm.terminalLevel = 0x7F;
        elm.boxMin[0] = tag;
        elm.boxMax[2] = tag + 1;
        std::memcpy(bt.GetBtForWrite() + 32 * ((x >> kVoxelShift) & 1), &elm, sizeof elm);
    }

    // Declared before the head, which is handed a raw pointer to it, so it is destroyed after the
    // head.
    std::unique_ptr<LayerManager> m_manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings m_settings;
    _KvVPlotterHead m_head{3};
};

TEST_F(AtlasGraphAgentTest, ElementsAreCopiedByTheirPositionInTheBrick)
{
    // Both positions fall in cell (1, 1, 3), so just the offset inside the BT tells them apart.
    Put(32, 16, 48, 2, 100);
    Put(48, 16, 48, 2, 200); // odd x at the voxel size: the second element
    for (const auto& [x, tag] : {std::pair{32, 100}, std::pair{48, 200}})
    {
        const _DbSegmPtr ptr{x, 16, 48, 3, 0, 0};
        const _Elm elm = agent::GetAtlasElmCopy(&ptr, &m_head, 2);
        EXPECT_EQ(elm.state, 2);
        EXPECT_EQ(elm.terminalLevel, 0x7F);
        EXPECT_EQ(elm.boxMin[0], tag);
        EXPECT_EQ(elm.boxMax[2], tag + 1);
    }
    // A successful lookup logs nothing, even at verbosity 2.
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(AtlasGraphAgentTest, OnlyTheFirstAtlasAttachmentOfAnObjectCounts)
{
    Put(0, 0, 0, 2, 7);
    Put(16, 0, 0, 2, 8);
    _DbSegmPtr first{0, 0, 0, 3, 0, 0}, second{16, 0, 0, 3, 0, 0};
    // Built from the tail, as each link points to the next one: other, atlas, later. The link with
    // the foreign tag is stepped over although its pointer is valid, and the search ends at atlas,
    // so 7 comes back and not 8.
    KvLegacyAttachment later{KvLegacyAttachment::kAtlasTag, &second, nullptr};
    KvLegacyAttachment atlas{KvLegacyAttachment::kAtlasTag, &first, &later};
    KvLegacyAttachment other{0x12345678, &second, &atlas};
    EXPECT_EQ(agent::GetAtlasElmCopy(&other, &m_head, 0).boxMin[0], 7);
}

TEST_F(AtlasGraphAgentTest, BrokenChainsGiveTheZeroElementAndSayWhere)
{
    Put(0, 0, 0, 1, 5); // state 1: not an element
    struct Case
    {
        const char* what;
        _DbSegmPtr ptr;
        int32_t atlasLayer;
        std::string message;
    };
    const Case cases[] = {
        {"state 1", {0, 0, 0, 3, 0, 0}, 0,
         "_AtlasGraphAgent::GetAtlasElmCopy: _AtlasGraphAgent::GetAtlasElmCopy: Pos points to non-existent atlas elm "
         "at pos= 0, 0, 0"},
        {"no BT", {-64, 512, 0, 3, 0, 0}, 0,
         "Pos points to non-existent atlas elm at pos= -64, 512, 0"},
        {"another collection", {0, 0, 0, 4, 0, 0}, 0,
         "_AtlasGraphAgent::GetAtlasElmCopy: dbSegmPtr (collectionId=4) does not reference the provided phAtlas "
         "(collectionId=3)"},
        {"no level", {0, 0, 0, 3, 5, 0}, 0,
         "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object points to atlas that is not set up correctly! "
         "atlasGraph:Yes layerInfo:Yes, agLayer:Yes agLod:No"},
        {"no layer index", {0, 0, 0, 3, 0, 0}, -1, "atlasGraph:Yes layerInfo:No, agLayer:No agLod:No"},
        {"no layer", {0, 0, 0, 3, 0, 0}, 9, "atlasGraph:Yes layerInfo:Yes, agLayer:No agLod:No"},
    };
    kvtest::KvOutCapture output;
    for (const Case& c : cases)
    {
        m_head.atlasGraphLayer = c.atlasLayer;
        for (int verbosity : {0, 1, 2})
        {
            output.Clear();
            // The log keeps growing across the cases, unlike the output cleared above, so the line
            // is counted as a difference.
            const size_t before = CountLogged(c.message);
            const _Elm elm = agent::GetAtlasElmCopy(&c.ptr, &m_head, verbosity);
            EXPECT_EQ(elm.state, 0) << c.what;
            EXPECT_EQ(elm.boxMin[0], 0) << c.what;
            // The log folds a repeated line, so verbosity 2's goes uncounted.
            if (verbosity < 2)
            {
                EXPECT_EQ(CountLogged(c.message) - before, size_t(verbosity)) << c.what << " " << verbosity;
            }
            EXPECT_EQ(output.Text().find(c.message) != std::string::npos, verbosity == 2) << c.what;
            if (verbosity == 2)
            {
                EXPECT_EQ(output.Text().rfind("Error: ", 0), 0u) << c.what;
            }
        }
    }
    // The tag matches but there is no segment pointer. The head still has layer index 9 from the
    // last case, and the exact match below shows that nothing is printed about the layer.
    const KvLegacyAttachment empty{KvLegacyAttachment::kAtlasTag, nullptr, nullptr};
    output.Clear();
    EXPECT_EQ(agent::GetAtlasElmCopy(&empty, &m_head, 2).state, 0);
    EXPECT_EQ(output.Text(), "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object doesn't reference an atlas elm - does "
                             "it have any voxels?\n");
    EXPECT_TRUE(Logged("Legacy object doesn't reference an atlas elm"));
}
} // namespace
