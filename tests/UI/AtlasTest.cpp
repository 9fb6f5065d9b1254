/*
 * Checks that an atlas built glyph by glyph gets its padding, texture rectangles and name index
 * from Prepare, and that both stored forms, binary record and tree, bring the same atlas back. The
 * tests fill an atlas through Add or SampleAtlas, run Prepare or a load, and then read glyph
 * fields or look glyphs up by name or through a font. A load is expected to prepare the atlas by
 * itself, so the round-trip tests check padded sizes without calling Prepare on what they loaded.
 */
#include "UI/Atlas.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using ke::ui::Atlas;
using ke::ui::UIFont;
using ke::ui::UIGlyph;

// The returned reference points at a glyph the atlas owns, and callers keep it while adding more,
// so a glyph must not move when the list grows.
UIGlyph& Add(Atlas& atlas, const std::string& name, int32_t codePoint)
{
    UIGlyph& g = *atlas.AddGlyph();
    g.name = name;
    g.codePoint = codePoint;
    g.size = {20, 30};
    g.texCoords = {0.25F, 0.5F, 0.5F, 0.75F};
    return g;
}

TEST(AtlasTest, PrepareFillsMarginsAndRectangles)
{
    struct Case
    {
        uint8_t mode;
        float pxRange;
        int margin;
    };
    // The margins fit half the range rounded down, plus one: 5 gives 2 + 1 = 3 and 8 gives 4 + 1 =
    // 5. Mode 0 ignores its range of 8 and keeps the margin of 1.
    const std::vector<Case> cases = {{1, 4, 3}, {1, 5, 3}, {1, 8, 5}, {1, 0, 1}, {0, 8, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int{c.mode} << " " << c.pxRange);
        Atlas atlas;
        atlas.size = {100, 200};
        UIGlyph& g = Add(atlas, "x", 1);
        g.mode = c.mode;
        g.pxRange = c.pxRange;
        atlas.Prepare();
        EXPECT_EQ(g.paddedSize, (TVector2<int>{20 + 2 * c.margin, 30 + 2 * c.margin}));
        // Margins are in pixels but rectangles are fractions of the atlas, so each axis divides by
        // its own side: a margin of 3 is 0.03 across and 0.015 down.
        const float mx = static_cast<float>(c.margin) / 100;
        const float my = static_cast<float>(c.margin) / 200;
        EXPECT_EQ(g.expandedRect, (std::array<float, 4>{0.25F - mx, 0.5F - my, 0.5F + mx, 0.75F + my}));
        // The inset is one pixel on each side whatever the margin: 0.25 + 1/100 across and 0.5 +
        // 1/200 down.
        EXPECT_EQ(g.insetRect, (std::array<float, 4>{0.26F, 0.505F, 0.49F, 0.745F}));
        EXPECT_EQ(g.texture, nullptr);
    }
}

// A damaged atlas may hold any pixel range: the padded size stays within the
// int range, and a range that is not a number pads as no range.
TEST(AtlasTest, PrepareHoldsADamagedRangeToTheIntRange)
{
    Atlas atlas;
    atlas.size = {100, 200};
    UIGlyph& huge = Add(atlas, "huge", 1);
    huge.mode = 1;
    huge.pxRange = 1e29F;
    UIGlyph& nan = Add(atlas, "nan", 2);
    nan.mode = 1;
    nan.pxRange = std::nanf("");
    atlas.Prepare();
    EXPECT_EQ(huge.paddedSize, (TVector2<int>{INT_MAX, INT_MAX}));
    EXPECT_EQ(nan.paddedSize, (TVector2<int>{22, 32}));
}

TEST(AtlasTest, NamesAndFonts)
{
    Atlas atlas;
    UIGlyph& first = Add(atlas, "Inter", 'a');
    first.descendY = -9;
    Add(atlas, "solid", 0);
    UIGlyph& second = Add(atlas, "Inter", 'a');
    UIGlyph& replacement = Add(atlas, "Inter", 0xFFFD);
    UIGlyph& tab = Add(atlas, "Game", 9);
    atlas.Prepare();
    // With a repeated name the atlas lookup returns the first glyph, while a font's code point
    // lookup returns the later one.
    EXPECT_EQ(atlas.FindGlyphByName("Inter"), &first);
    EXPECT_EQ(atlas.FindGlyphByName("solid")->codePoint, 0);
    EXPECT_EQ(atlas.FindGlyphByName("framehl"), nullptr);

    UIFont inter(0, 40, "Inter", L"Inter.ttf");
    inter.SetGlyphs(atlas);
    EXPECT_EQ(inter.glyphs, (std::vector<UIGlyph*>{&first, &second, &replacement}));
    EXPECT_EQ(inter.descender, -9);
    UIFont game(0, 40, "Game", L"");
    game.SetGlyphs(atlas);
    struct Case
    {
        const UIFont& font;
        uint32_t codePoint;
        const UIGlyph* glyph;
    };
    // A code point without a glyph falls back to U+FFFD, but 9 and 31 do not, although this font
    // has that glyph. Code 9 is still found in a font that holds its own glyph for it.
    const std::vector<Case> cases = {
        {inter, 'a', &second}, // the later of two
        {inter, 'b', &replacement},
        {inter, 9, nullptr},
        {inter, 31, nullptr},
        {game, 9, &tab},
        {game, 'a', nullptr}, // no U+FFFD
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.font.FindGlyph(c.codePoint), c.glyph) << c.font.name << " " << c.codePoint;
}

// Returns the atlas unprepared. "arrow" is a name without a glyph, so a load cannot rebuild the
// name set from the glyphs alone.
Atlas SampleAtlas()
{
    Atlas atlas;
    atlas.size = {256, 128};
    Add(atlas, "Inter", 'a').mode = 1;
    Add(atlas, "solid", 0);
    atlas.glyphNames = {"solid", "arrow"};
    return atlas;
}

TEST(AtlasTest, BinaryRecordRoundTripsAndPrepares)
{
    ke::XFile file;
    SampleAtlas().SaveXFile(file);
    Atlas loaded;
    loaded.LoadXFile(file);
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(loaded.size, (TVector2<int>{256, 128}));
    ASSERT_EQ(loaded.glyphs.size(), 2U);
    EXPECT_EQ(loaded.glyphs[0]->mode, 1);
    EXPECT_EQ(loaded.glyphs[0]->paddedSize, (TVector2<int>{22, 32}));
    EXPECT_EQ(loaded.FindGlyphByName("solid"), loaded.glyphs[1].get());
    EXPECT_EQ(loaded.glyphNames, (std::set<std::string>{"arrow", "solid"}));
    ke::XFile again;
    loaded.SaveXFile(again);
    EXPECT_EQ(again.data, file.data);

    // Version 1 ends after the glyphs' end marker.
    ke::XFile old;
    SampleAtlas().SaveXFile(old);
    old.data[2] = 1;
    // The tail cut off is the name set: four bytes, then six for each of the two five-letter
    // names.
    old.data.resize(old.data.size() - 4 - 6 - 6);
    Atlas oldLoaded;
    // A name held before the load shows that a record without names empties the set instead of
    // leaving it.
    oldLoaded.glyphNames = {"stale"};
    oldLoaded.LoadXFile(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(oldLoaded.glyphs.size(), 2U);
    EXPECT_TRUE(oldLoaded.glyphNames.empty());
}

TEST(AtlasTest, BrokenRecordsThrowTheirErrors)
{
    ke::XFile file;
    SampleAtlas().SaveXFile(file);
    // Each proper prefix has to fail, the empty one included, so no missing field may quietly keep
    // its default.
    for (size_t cut = 0; cut < file.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = file.data.substr(0, cut);
        Atlas atlas;
        EXPECT_EQ(ke::test::ThrownMessage([&] { atlas.LoadXFile(part); }), "XFile: File data load failed.") << cut;
    }
    ke::XFile newer = file;
    newer.data[2] = 3;
    Atlas atlas;
    EXPECT_EQ(ke::test::ThrownMessage([&] { atlas.LoadXFile(newer); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
    ke::XFile glyph = file;
    // The type is stored low byte first. 315 is 0x013B, so changing the low byte is enough because
    // the atlas type has the same high byte.
    glyph.data[0] = 0x3B; // 315, a glyph record
    EXPECT_EQ(ke::test::ThrownMessage([&] { atlas.LoadXFile(glyph); }), "XFile: LoadTypeVer: Serializable type mismatch.");
}

TEST(AtlasTest, TreeFormRoundTripsAndPrepares)
{
    Atlas source = SampleAtlas();
    XNode saved;
    saved.Clear(false);
    source.XSer(saved);
    const std::string json = saved.ToJSONString(false);

    XNode node;
    node.Clear(true);
    ASSERT_TRUE(node.LoadJSONFileStr(json, ""));
    // This flag turns XSer from writing into reading; one method serves both directions.
    node.loading = true;
    Atlas loaded;
    loaded.XSer(node);
    ke::XFile a;
    ke::XFile b;
    source.SaveXFile(a);
    loaded.SaveXFile(b);
    // Comparing binary records covers all fields of that form at once.
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(loaded.glyphs[0]->paddedSize, (TVector2<int>{22, 32}));

    // Size and texture stay when absent; glyphs and names are replaced.
    XNode empty;
    empty.Clear(true);
    ASSERT_TRUE(empty.LoadJSONFileStr("{}", ""));
    empty.loading = true;
    loaded.XSer(empty);
    EXPECT_EQ(loaded.size, (TVector2<int>{256, 128}));
    EXPECT_TRUE(loaded.glyphs.empty());
    EXPECT_TRUE(loaded.glyphNames.empty());
    // The name index has to be rebuilt with the glyphs, or this lookup would return a pointer to a
    // glyph that is gone.
    EXPECT_EQ(loaded.FindGlyphByName("solid"), nullptr);
}

TEST(AtlasTest, MemorySizeCountsTheIndexAndGlyphSlots)
{
    Atlas atlas = SampleAtlas();
    atlas.Prepare();
    // Two index entries of a string and a pointer each, and the glyph list by capacity, not size.
    // The glyph objects and the glyphNames entries are not part of the sum.
    EXPECT_EQ(atlas.MemorySize(), sizeof(Atlas) + 2 * (sizeof(std::string) + sizeof(void*)) +
                                      atlas.glyphs.capacity() * sizeof(void*));
}
} // namespace
