/*
 * Exercises the interaction context and its helpers directly, without sending a tool event. The
 * first two tests work on plain values: a context's defaults and colours, then a table of inflated
 * capsules. The last one binds two contexts in turn to a fixture's in-memory layers and reads the
 * slots back.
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
    // The floats are compared exactly, so a change in how a colour is computed fails here even if
    // it only alters the rounding.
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
    // LOD 2 has no entry yet, so the capsule's radius 5 grows by 3 to 8.
    EXPECT_EQ(DemoGetInflatedPrim(table, 2, k, 3.0f).radius, 8.0f);
    const BrushCapsule other{{1, 1, 1}, {0, 1, 0}, 1, 100};
    // The LOD alone picks the entry: another capsule and inflation at LOD 2 still give the stored
    // 8, not 101. A table therefore serves one primitive only.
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
    // Drops what the first bind printed. The second context is a new object, so its silence shows
    // that the once-only state outlives a single context.
    capture.Clear();
    _DemoInteract second(f.core);
    second.collection = &f.Head(0);
    second.BindMaterialMasks(0);
    EXPECT_EQ(capture.Text().find("_DemoInteract: material mask"), std::string::npos);
}
} // namespace
