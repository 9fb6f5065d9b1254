// One level pair's copy: invalid kinds and tests, a whole BT moved by a
// cell, a whole copy replacing its destination, BTs skipped inside boxC
// staying in the source when moving, and kind CUSTOM copying nothing.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"

#include "CopyFixture.h"
#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

namespace
{
using namespace copytest;

struct LevelFixture : Collections
{
    ILayer* a = Add(*src, "volume", 0, 13, 1);
    ILayer* b = Add(*dst, "volume", 0, 13, 1);
    _LODSpec spec;
    LevelFixture()
    {
        spec.pair.srcLayer = a;
        spec.pair.dstLayer = b;
        spec.srcVLod = a->GetLod(0);
        spec.srcLodIndex = 0;
        spec.dstVLod = b->GetLod(0);
        spec.dstLodIndex = 0;
        spec.sdp = 13;
    }
    _CopyStats Run(uint32_t kind, uint8_t test, bool move = false)
    {
        spec.transf.kind = kind;
        spec.constraintTest = test;
        spec.pair.flags = (spec.pair.flags & ~15u) | (move ? 1u : 0u);
        return _DemoAtlasAgent::_CopyLOD(context, spec, 0);
    }
};

class LevelCopyTest : public ke::test::LoggerFixture
{
};

TEST_F(LevelCopyTest, InvalidKindsAndTestsFailEveryTime)
{
    LevelFixture f;
    Collections::Fill(*f.a->GetLod(0), {0, 0, 0}, 1);
    struct Case
    {
        uint32_t kind;
        uint8_t test;
        const char* message;
    };
    const Case cases[] = {{4, 0, "Invalid transform!"}, {255, 1, "Invalid transform!"},
                          {0, 6, "Invalid constraint test!"}};
    for (const Case& c : cases)
        for (int run = 0; run < 2; ++run)
        {
            kvtest::KvOutCapture capture;
            const _CopyStats s = f.Run(c.kind, c.test);
            EXPECT_EQ(s.code, -1);
            EXPECT_EQ(s.lodMask, 0u);
            EXPECT_EQ(s.load_bt_vx_c, 0u);
            EXPECT_NE(capture.Text().find(c.message), std::string::npos) << c.kind << "/" << int(c.test);
        }
    EXPECT_EQ(f.b->GetLod(0)->GetBtCount(), 0u);
}

TEST_F(LevelCopyTest, WholeBtsMoveByCellsAndReplaceTheirDestination)
{
    LevelFixture f;
    Collections::Fill(*f.a->GetLod(0), {5, 2, 3}, 4);
    // The destination BT has voxels where the source BT has none.
    f.b->GetLod(0)->GetCachedBtForWrite({6, 2, 3}).GetBtForWrite()[63] = 0xFF;
    f.spec.transf.scaledDPosLog = {1, 0, 0};
    const _CopyStats s = f.Run(_Transf::LOGPOS, 0);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.store_bt_c, 1u);
    EXPECT_EQ(s.store_bt_vx_c, 512u);
    EXPECT_EQ(s.load_bt_vx_c, 512u);
    EXPECT_EQ(s.lodMask, 1u);
    EXPECT_EQ(Collections::Read(*f.b->GetLod(0)).at({6, 2, 3}), Collections::Read(*f.a->GetLod(0)).at({5, 2, 3}));
}

// Levels scaled past an int BT edge (BT shift 33) copy the BT that an int
// box below the origin meets, cell -1, into the same cell.
TEST_F(LevelCopyTest, BoxWalksOnLevelsPastAnIntBtEdgeCopyTheirCells)
{
    LevelFixture f;
    Collections::Fill(*f.a->GetLod(0), {-1, -1, -1}, 9);
    Collections::Fill(*f.a->GetLod(0), {0, 0, 0}, 4);
    f.a->GetLod(0)->ShiftLevel(17, 17);
    f.b->GetLod(0)->ShiftLevel(17, 17);
    f.spec.boxB = {-65536, -65536, -65536, -1, -1, -1};
    f.spec.boxC = {-1, -1, -1, 0, 0, 0};
    const _CopyStats s = f.Run(_Transf::NONE, 1);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.store_bt_c, 1u);
    const auto copied = Collections::Read(*f.b->GetLod(0));
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied.at({-1, -1, -1}), Collections::Read(*f.a->GetLod(0)).at({-1, -1, -1}));
}

TEST_F(LevelCopyTest, MovesRemoveOnlyWhatTheyCopied)
{
    // Cells 0..3 on each axis; boxC (0..2) holds eight of the 64.
    LevelFixture f;
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                Collections::Fill(*f.a->GetLod(0), {x, y, z}, uint8_t(x + 4 * y + 16 * z + 1));
    f.spec.boxC = {0, 0, 0, 2, 2, 2};
    _CopyStats s = f.Run(_Transf::NONE, 3, true);
    EXPECT_EQ(s.store_bt_c, 56u);
    EXPECT_EQ(s.removed_bt_c, 56u);
    EXPECT_EQ(f.a->GetLod(0)->GetBtCount(), 8u);
    EXPECT_EQ(f.b->GetLod(0)->GetBtCount(), 56u);
    // CUSTOM visits, copies nothing and so removes nothing.
    s = f.Run(_Transf::CUSTOM, 0, true);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.load_bt_vx_c + s.removed_bt_c + s.lodMask, 0u);
    EXPECT_EQ(f.a->GetLod(0)->GetBtCount(), 8u);
    // An empty source level: all zero.
    LevelFixture g;
    s = g.Run(_Transf::NONE, 0, true);
    EXPECT_EQ(s.code + int64_t(s.load_bt_vx_c + s.store_bt_c + s.removed_bt_c + s.lodMask), 0);
}

TEST_F(LevelCopyTest, TheMoveNoteNeedsFlagsAndIsWrittenOncePerWalk)
{
    _GeometryCopyAgent::ResetOnceFlags();
    LevelFixture f;
    kvtest::KvOutCapture capture;
    f.spec.transf.kind = _Transf::LOGPOS;
    f.spec.constraintTest = 5;
    f.spec.pair.flags |= 1;
    _DemoAtlasAgent::_CopyLOD(f.context, f.spec, 0);
    _DemoAtlasAgent::_CopyLOD(f.context, f.spec, 1);
    EXPECT_EQ(capture.Text(), "");
    f.spec.constraintTest = 0;
    _DemoAtlasAgent::_CopyLOD(f.context, f.spec, 1);
    _DemoAtlasAgent::_CopyLOD(f.context, f.spec, 1);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("src_BT_op should invoke hash elm deletion"), std::string::npos);
    EXPECT_EQ(text.find("TODO"), text.rfind("TODO"));
}
} // namespace
