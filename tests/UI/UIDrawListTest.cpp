/*
 * Checks how draw lists turn quads into vertex streams, indices and commands, and how clips become
 * numbered records in a shared clip table. AddQuad writes four vertices and six indices and either
 * extends the last command or opens a new one when texture, text flag or clip changes. Pushing a
 * clip narrows the clip rectangle, and rounded shapes also select a record whose index the next
 * commands carry. Glyph lists and whole draw lists are appended with a scale about an origin, then
 * a move, then an opacity. EnsureClipTable has to run on a list before it accepts anything.
 */
#include "UI/UIDrawList.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace ke::renderer
{
// An empty class is enough, since the tests only pass textures by address and compare those
// addresses.
class Texture
{
};
} // namespace ke::renderer

namespace
{
using ke::Colori;
using ke::ui::UIClipShape;
using ke::ui::UIDrawCommand;
using ke::ui::UIDrawList;
using ke::ui::UIGlyphList;
using ke::ui::UIParams;
using ke::ui::UIRect;
using Kind = UIDrawCommand::Kind;

const Colori kWhite{255, 255, 255, 255};
const UIRect kUv{0, 0, 1, 1};

// SetUp gives the list its clip table, without which quads and clips are refused. Tests that want
// this refusal make their own bare list.
class UIDrawListTest : public ::testing::Test
{
protected:
    void SetUp() override { list.EnsureClipTable(); }

    // The commands as (kind, first, count, clip) for comparison.
    std::vector<std::array<uint32_t, 4>> Commands() const
    {
        // In the expected rows, kind 1 sets a texture and has no indices, and kind 0 draws a
        // range: {0, 12, 6, 0} is six indices from index 12 under clip record 0.
        std::vector<std::array<uint32_t, 4>> out;
        for (const UIDrawCommand& c : list.clipTable->commands)
            out.push_back({static_cast<uint32_t>(c.kind), c.firstIndex, c.indexCount, c.clipIndex});
        return out;
    }

    // The shape covers (0, 0) to (100, 100) whatever rectangle is pushed with it. Records are
    // compared by their shapes, so the radius is what makes two of them differ.
    static UIClipShape Rounded(float r)
    {
        UIClipShape shape;
        shape.center = {50, 50};
        shape.halfExtents = {50, 50};
        shape.radiusX = shape.radiusY = {r, r, r, r};
        return shape;
    }

    UIDrawList list;
    ke::renderer::Texture a;
    ke::renderer::Texture b;
};

TEST_F(UIDrawListTest, QuadLayoutAndCommandMerging)
{
    list.AddQuad({0, 0, 10, 20}, {0.25F, 0.5F, 0.75F, 1}, kWhite, nullptr, {});
    EXPECT_EQ(list.indices, (std::vector<uint32_t>{0, 1, 2, 2, 3, 0}));
    // Corners run top left, bottom left, bottom right, top right. Later checks rely on this order,
    // for example when index 2 is read as the bottom right corner.
    EXPECT_EQ(list.positions, (std::vector<TVector2<float>>{{0, 0}, {0, 20}, {10, 20}, {10, 0}}));
    EXPECT_EQ(list.uvs, (std::vector<TVector2<float>>{{0.25F, 0.5F}, {0.25F, 1}, {0.75F, 1}, {0.75F, 0.5F}}));
    // The first quad opens with a texture command even for the remembered (null) texture.
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {});
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, &a, {});
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, &a, {1, 0, 0, 0, 0}); // text flag
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, &a, {1, 0, 0, 0, 0});
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, &b, {});
    // The two quads without a texture merge into 12 indices. Texture a opens a new range; the text
    // flag splits it at index 18 without another texture command, and the two text quads merge.
    // Texture b then needs both a texture command and a range.
    EXPECT_EQ(Commands(), (std::vector<std::array<uint32_t, 4>>{
                              {1, 0, 0, 0}, {0, 0, 12, 0}, {1, 0, 0, 0}, {0, 12, 6, 0}, {0, 18, 12, 0},
                              {1, 0, 0, 0}, {0, 30, 6, 0}}));
    EXPECT_EQ(list.clipTable->commands[2].texture, &a);
    EXPECT_EQ(list.GetCommandCount(), 7U);
}

TEST_F(UIDrawListTest, OptionalStreamsStartWhenFirstNeeded)
{
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {7, 0, 0, 0, 0});
    EXPECT_EQ(list.params[0], (std::vector<uint32_t>(4, 7)));
    EXPECT_TRUE(list.corners.empty()); // P0 alone brings no corner codes
    // Eleven quads in all make 44 vertices. P3 is first used by the last quad, so its stream
    // starts late.
    for (int i = 0; i < 9; ++i)
        list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {});
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {0, 0, 0, 5, 0});
    ASSERT_EQ(list.params[3].size(), 44U);
    // A stream that starts late is filled with zeros for the vertices before it, 44 - 4 = 40, so
    // all streams in use stay aligned by vertex.
    EXPECT_EQ(std::count(list.params[3].begin(), list.params[3].end(), 0U), 40);
    EXPECT_EQ(list.params[0].size(), 44U);
    // A word that no quad has used keeps an empty stream and costs nothing.
    EXPECT_TRUE(list.params[2].empty());
    ASSERT_EQ(list.corners.size(), 44U);
    // Each code holds the corner's x in the low byte and its y in the high byte, as 0 or FF: the
    // bottom left corner is 0xFF00 and the top right is 0x00FF.
    EXPECT_EQ(std::vector<uint32_t>(list.corners.end() - 4, list.corners.end()),
              (std::vector<uint32_t>{0x0000, 0xFF00, 0xFFFF, 0x00FF}));
    // Only the top byte of P2 still counts as non-zero.
    UIDrawList other;
    other.EnsureClipTable();
    other.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {0, 0, 0x01000000, 0, 0});
    EXPECT_EQ(other.corners.size(), 4U);
}

TEST_F(UIDrawListTest, MemoryUsageCountsStreamsAndTheClipTable)
{
    UIDrawList bare;
    EXPECT_EQ(bare.GetMemoryUsage(), 0U);
    const uint64_t empty = list.GetMemoryUsage();
    // A fresh table already holds one record, the default at index 0.
    EXPECT_EQ(empty, sizeof(ke::ui::UIClipTable) + sizeof(ke::ui::UIClipData));
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {0, 0, 0, 5, 0});
    // Four vertices of position, uv, colour, P3 (the only word in use) and
    // corner codes, six indices and two commands.
    EXPECT_EQ(list.GetMemoryUsage(), empty + 4 * (8 + 8 + 4 + 4 + 4) + 6 * 4 + 2 * sizeof(UIDrawCommand));
    ke::ui::UIGlyphList glyphs;
    glyphs.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {});
    // No words are set, so a vertex is only position, uv and colour: 4 * 20 + 24 = 104 bytes
    // before the commands. A glyph list has no clip table to count.
    EXPECT_EQ(glyphs.GetMemoryUsage(), 4 * (8 + 8 + 4) + 6 * 4 + glyphs.commands.size() * sizeof(UIDrawCommand));
}

TEST_F(UIDrawListTest, ClippingDropsAndCuts)
{
    // Without a clip table the quad is dropped and the push reports failure instead of creating
    // the table.
    UIDrawList bare;
    bare.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {});
    EXPECT_TRUE(bare.positions.empty());
    EXPECT_FALSE(bare.PushClipRect({0, 0, 1, 1}));

    // The zero rectangle drops every clipped quad.
    list.AddQuadClipped({0, 0, 10, 10}, kUv, kWhite, nullptr, {});
    EXPECT_TRUE(list.positions.empty());

    ASSERT_TRUE(list.PushClipRect({0, 0, 100, 100}));
    // This quad only touches the clip's right edge. AddQuad drops a quad that lies wholly outside,
    // while cutting is left to AddQuadClipped.
    list.AddQuad({100, 0, 120, 10}, kUv, kWhite, nullptr, {});
    EXPECT_TRUE(list.positions.empty());
    // The quad is 100 wide and 200 high and keeps 50 of each, so its uv ends at 50/100 = 0.5 and
    // 50/200 = 0.25.
    list.AddQuadClipped({50, 50, 150, 250}, {0, 0, 1, 1}, kWhite, nullptr, {});
    EXPECT_EQ(list.positions[2], (TVector2<float>{100, 100}));
    EXPECT_EQ(list.uvs[2], (TVector2<float>{0.5F, 0.25F}));

    // No overlap: nothing pushed.
    EXPECT_FALSE(list.PushClipRect({200, 200, 300, 300}));
    EXPECT_EQ(list.clipTable->rects.size(), 1U);
    ASSERT_TRUE(list.PushClipRect({90, 90, 200, 200}));
    // A pushed rectangle is intersected with the one in force, so a nested clip can only shrink:
    // 90 to 200 within 0 to 100 leaves 90 to 100.
    EXPECT_EQ(list.clipRect, (UIRect{90, 90, 100, 100}));
    list.PopClipRect();
    EXPECT_EQ(list.clipRect, (UIRect{0, 0, 100, 100}));
    list.PopClipRect();
    // Popping the last clip leaves the rectangle as it was instead of going back to zero.
    EXPECT_EQ(list.clipRect, (UIRect{0, 0, 100, 100}));
}

TEST_F(UIDrawListTest, RoundedClipsAndMasksShareRecords)
{
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 100}, Rounded(10)));
    EXPECT_EQ(list.clipTable->currentClip, 1);
    // A plain rectangle has no rounded shape, so it narrows the clip but keeps the record of the
    // shape around it.
    ASSERT_TRUE(list.PushClipRect({10, 10, 90, 90}));
    EXPECT_EQ(list.clipTable->currentClip, 1);
    ASSERT_TRUE(list.PushClipShape({20, 20, 80, 80}, Rounded(4)));
    EXPECT_EQ(list.clipTable->currentClip, 2);
    // The nested record repeats the outer shape after its own, so one record describes the whole
    // stack and a command needs only one index.
    EXPECT_EQ(list.clipTable->clipData[2].count, 2);
    EXPECT_EQ(list.clipTable->clipData[2].shapes[0], Rounded(4)); // innermost first
    list.PopClipRect();
    EXPECT_EQ(list.clipTable->currentClip, 1);

    // A border ring: the outer shape in front, the inset as the mask.
    const UIClipShape outer = Rounded(8);
    const UIClipShape inner = Rounded(6);
    // The ring's record holds the outer shape, then Rounded(10) from the stack, which makes two
    // shapes; the inset is kept apart as the mask and does not count.
    list.SetClipMask(&outer, &inner);
    const uint16_t ring = list.clipTable->currentClip;
    EXPECT_EQ(ring, 3);
    EXPECT_EQ(list.clipTable->clipData[ring].count, 2);
    EXPECT_EQ(list.clipTable->clipData[ring].shapes[0], outer);
    EXPECT_TRUE(list.clipTable->clipData[ring].hasMask);
    list.AddQuad({20, 20, 30, 30}, kUv, kWhite, nullptr, {});
    ASSERT_FALSE(list.clipTable->commands.empty());
    EXPECT_EQ(list.clipTable->commands.back().clipIndex, ring);
    // Null for both ends the mask and returns to the record of the clip stack.
    list.SetClipMask(nullptr, nullptr);
    EXPECT_EQ(list.clipTable->currentClip, 1);
    list.SetClipMask(&outer, &inner);
    EXPECT_EQ(list.clipTable->currentClip, ring);
    // The default and three others: setting the same mask again found its record instead of adding
    // one.
    EXPECT_EQ(list.clipTable->clipData.size(), 4U);

    // Clear drops the commands and all records but the default, so an index kept from before must
    // not be used afterwards.
    list.Clear();
    EXPECT_EQ(list.clipTable->clipData.size(), 1U);
    EXPECT_EQ(list.GetCommandCount(), 0U);
}

// A stack's rounded shapes are looked up where they lie: the same stack
// again, or a record with the same shapes added directly, is one record.
TEST_F(UIDrawListTest, AStackPushedAgainFindsItsRecord)
{
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 100}, Rounded(10)));
    ASSERT_TRUE(list.PushClipShape({20, 20, 80, 80}, Rounded(4)));
    const uint16_t nested = list.clipTable->currentClip;
    // Record 1 is the outer shape alone, record 2 both shapes.
    EXPECT_EQ(nested, 2);
    list.PopClipRect();
    ASSERT_TRUE(list.PushClipShape({20, 20, 80, 80}, Rounded(4)));
    EXPECT_EQ(list.clipTable->currentClip, nested);
    list.PopClipRect();
    ASSERT_TRUE(list.PushClipShape({20, 20, 80, 80}, Rounded(5)));
    // A different inner radius is a different stack, so it gets its own record, with the outer
    // shape again in second place.
    EXPECT_EQ(list.clipTable->currentClip, 3);
    EXPECT_EQ(list.clipTable->clipData[3].shapes[1], Rounded(10));
    list.PopClipRect();
    list.PopClipRect();

    ke::ui::UIClipData data;
    data.count = 2;
    data.shapes[0] = Rounded(4);
    data.shapes[1] = Rounded(10);
    // The shapes are listed innermost first, as the stack stores them; otherwise this would not
    // match the record made by the pushes.
    EXPECT_EQ(list.clipTable->FindOrAddClipData(data), nested);
    data.shapes[0] = Rounded(6);
    const uint16_t added = list.clipTable->FindOrAddClipData(data);
    EXPECT_EQ(added, 4);
    // Now the other way round: the stack finds the record that was added directly. The outer push
    // matches record 1, so the table still ends with five records, 0 to 4.
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 100}, Rounded(10)));
    ASSERT_TRUE(list.PushClipShape({20, 20, 80, 80}, Rounded(6)));
    EXPECT_EQ(list.clipTable->currentClip, added);
    EXPECT_EQ(list.clipTable->clipData.size(), 5U);
}

TEST_F(UIDrawListTest, TheTableStopsGrowingAtItsLimit)
{
    ke::ui::UIClipTable table;
    ke::ui::UIClipData data;
    data.count = 1;
    // Numbering starts at 1 because the default record takes index 0.
    for (uint16_t i = 1; i <= 3; ++i)
    {
        data.shapes[0].center.x = i;
        EXPECT_EQ(table.FindOrAddClipData(data), i);
    }
    data.shapes[0].center.x = 2;
    EXPECT_EQ(table.FindOrAddClipData(data), 2);
    // Filled up to the limit directly: lookups scan every record.
    for (size_t i = table.clipData.size(); i < ke::ui::UIClipTable::kMaxRecords; ++i)
    {
        data.shapes[0].center.x = static_cast<float>(i);
        table.clipData.push_back(data);
    }
    data.shapes[0].center.x = -1;
    // A shape that no longer fits gets the default record instead of an index beyond the table.
    EXPECT_EQ(table.FindOrAddClipData(data), 0);
    EXPECT_EQ(table.clipData.size(), ke::ui::UIClipTable::kMaxRecords);
    data.shapes[0].center.x = 65534;
    // Records already held are still found in a full table. This is the last index, and a float
    // holds 65534 exactly.
    EXPECT_EQ(table.FindOrAddClipData(data), 65534);
    // The default record is always 0.
    EXPECT_EQ(table.FindOrAddClipData(ke::ui::UIClipData{}), 0);
}

TEST_F(UIDrawListTest, GlyphListsAppendWithColoursAndOpacity)
{
    UIGlyphList glyphs;
    const Colori top{200, 0, 0, 200};
    const Colori bottom{0, 0, 200, 100};
    // The second colour with direction 0 runs down the quad: the lower corners take it and the
    // upper ones keep the first colour.
    glyphs.AddQuad({0, 0, 10, 10}, kUv, top, &a, {3, 0, 0, 0, 0}, &bottom, 0);
    glyphs.AddQuad({10, 0, 20, 10}, kUv, top, &a, {3, 0, 0, 0, 0});
    EXPECT_EQ(glyphs.colors[1], bottom);
    EXPECT_EQ(glyphs.colors[3], top);
    ASSERT_EQ(glyphs.commands.size(), 2U); // texture, one range
    EXPECT_EQ(glyphs.commands[1].indexCount, 12U);

    // Half opacity, twice the size about (0, 0), then moved by (5, 5): the first quad's corner
    // (10, 10) becomes (20, 20) and ends at (25, 25).
    list.AppendGlyphList(glyphs, {5, 5}, 0.5F, 2, {0, 0});
    ASSERT_EQ(list.positions.size(), 8U);
    EXPECT_EQ(list.positions[0], (TVector2<float>{5, 5}));
    EXPECT_EQ(list.positions[2], (TVector2<float>{25, 25}));
    // Opacity scales the alpha alone: 200 becomes 100 and 100 becomes 50, while blue stays 200.
    EXPECT_EQ(list.colors[0].a, 100);
    EXPECT_EQ(list.colors[1].a, 50);
    EXPECT_EQ(list.colors[1].b, 200);
    EXPECT_EQ(list.params[0].size(), 8U);
    EXPECT_TRUE(list.clipTable->commands.back().textFlag);
    EXPECT_EQ(list.clipTable->commands[0].texture, &a);

    glyphs.Clear();
    EXPECT_EQ(glyphs.texture, nullptr);
    EXPECT_TRUE(glyphs.params[0].empty());
}

// A glyph list whose streams were cut short appends only the quads that
// every stream holds, wholly inside the clip or faded alike.
TEST_F(UIDrawListTest, AGlyphListCutShortAppendsItsWholeQuadsOnly)
{
    UIGlyphList glyphs;
    glyphs.AddQuad({0, 0, 10, 10}, kUv, kWhite, &a, {});
    glyphs.AddQuad({10, 0, 20, 10}, kUv, kWhite, &a, {});
    // Full and half opacity are both run, as the faded text must keep the same limit as the
    // unfaded one.
    for (const float opacity : {1.0F, 0.5F})
    {
        SCOPED_TRACE(opacity);
        const std::vector<std::pair<const char*, std::function<void(UIGlyphList&)>>> cuts = {
            {"uvs", [](UIGlyphList& g) { g.uvs.resize(6); }},
            {"colors", [](UIGlyphList& g) { g.colors.resize(6); }},
            {"positions", [](UIGlyphList& g) { g.positions.resize(6); }},
        };
        for (const auto& [name, cutShort] : cuts)
        {
            SCOPED_TRACE(name);
            // Each cut works on a fresh copy, so the shortened streams do not add up.
            UIGlyphList cut = glyphs;
            cutShort(cut);
            UIDrawList target;
            target.EnsureClipTable();
            // Large enough to hold both quads, so a missing quad comes from the short stream and
            // not from clipping.
            target.clipRect = {-100, -100, 100, 100};
            target.AppendGlyphList(cut, {0, 0}, opacity, 1, {0, 0});
            EXPECT_EQ(target.positions.size(), 4U);
            EXPECT_EQ(target.uvs.size(), 4U);
            // The source still holds indices for two quads; the second six must be left out, or
            // they would point at vertices that were not appended.
            EXPECT_EQ(target.indices.size(), 6U);
        }
    }
}

// A text appended at once gives the same streams and commands as its quads
// appended one at a time, as texts of one quad each: inside the clip, cut
// by it, faded or scaled, whatever the list held before and whichever
// optional streams the text starts. Wholly inside, that is each quad added
// as it is, placed.
TEST_F(UIDrawListTest, ATextAppendsAsItsQuadsOneAtATime)
{
    const Colori top{200, 0, 0, 200};
    const Colori bottom{0, 0, 200, 100};
    struct Quad
    {
        UIRect rect;
        UIRect uv;
        Colori color;
        const ke::renderer::Texture* texture;
        UIParams words;
        const Colori* second;
        uint32_t along;
    };
    // The quads change texture, text flag and words along the way: the third starts the P1 stream
    // in the middle of the text, and the second has no words at all between quads that do.
    const std::vector<Quad> quads{
        {{0, 0, 10, 10}, kUv, top, &a, {3, 0, 0, 0, 0}, &bottom, 0},
        {{10, 0, 20, 10}, {0.5F, 0, 1, 0.5F}, top, &a, {}, nullptr, 0},
        {{20, 0, 30, 12}, kUv, bottom, &b, {3, 9, 0, 0, 0}, nullptr, 0},
        {{30, 2, 40, 12}, kUv, top, &b, {3, 0, 0, 0, 0}, &bottom, 1},
    };
    UIGlyphList text;
    for (const Quad& q : quads)
        text.AddQuad(q.rect, q.uv, q.color, q.texture, q.words, q.second, q.along);
    struct Case
    {
        const char* name;
        UIRect clip;
        float opacity;
        float scale;
        UIParams before;
        bool inside;
    };
    // At scale 1 the text lands at x -5 to 35 and y 4 to 16. A clip that starts at x 0 therefore
    // cuts the first quad, at -5 to 5, and one that starts at 8 drops it and cuts the second, at 5
    // to 15. The zero rectangle counts as no clip here, unlike in AddQuadClipped.
    const Case cases[] = {
        {"inside", {-100, -100, 500, 500}, 1, 1, {}, true},
        {"no clip", {0, 0, 0, 0}, 1, 1, {}, true},
        {"scaled", {-100, -100, 500, 500}, 1, 2, {}, true},
        {"words before", {-100, -100, 500, 500}, 1, 1, {0, 0, 5, 0, 0}, true},
        {"corners before", {-100, -100, 500, 500}, 1, 1, {0, 4, 0, 0, 0}, true},
        {"last cut", {0, 0, 40, 16}, 1, 1, {}, false},
        {"first cut", {8, 0, 100, 100}, 1, 1, {1, 0, 0, 0, 0}, false},
        {"last on the edge", {0, 0, 36, 100}, 1, 1, {}, false},
        {"faded", {-100, -100, 500, 500}, 0.5F, 1, {}, false},
    };
    // Texture and text flag are compared as well, since both decide where a range is split.
    const auto commands = [](const UIDrawList& l) {
        std::vector<std::tuple<int, const ke::renderer::Texture*, uint32_t, uint32_t, bool, uint16_t>> out;
        for (const UIDrawCommand& c : l.clipTable->commands)
            out.emplace_back(static_cast<int>(c.kind), c.texture, c.firstIndex, c.indexCount, c.textFlag, c.clipIndex);
        return out;
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        UIDrawList whole;
        UIDrawList single;
        UIDrawList added;
        for (UIDrawList* target : {&whole, &single, &added})
        {
            target->EnsureClipTable();
            // The quad placed first means the text does not start at vertex 0, and its words
            // decide which optional streams exist beforehand. The clip is set only after it, so no
            // case can cut it.
            target->AddQuad({1, 1, 2, 2}, kUv, kWhite, &a, k.before);
            target->clipRect = k.clip;
        }
        const TVector2<float> origin{1, 1};
        const TVector2<float> move{-5, 4};
        whole.AppendGlyphList(text, move, k.opacity, k.scale, origin);
        for (const Quad& q : quads)
        {
            // Each glyph list begins with its own texture command, so appending them one by one
            // has to leave out a command that repeats the current texture.
            UIGlyphList one;
            one.AddQuad(q.rect, q.uv, q.color, q.texture, q.words, q.second, q.along);
            single.AppendGlyphList(one, move, k.opacity, k.scale, origin);
            // The placement worked out by hand: scale about the origin, then move. With scale 2, x
            // = 0 becomes (0 - 1) * 2 + 1 - 5 = -6.
            const auto at = [&](float x, float y) {
                return TVector2<float>{(x - origin.x) * k.scale + origin.x + move.x,
                                       (y - origin.y) * k.scale + origin.y + move.y};
            };
            const TVector2<float> p0 = at(q.rect[0], q.rect[1]);
            const TVector2<float> p2 = at(q.rect[2], q.rect[3]);
            // The corner colours are read back from the glyph list, so a two-colour quad can be
            // added directly with the same four colours.
            const ke::ui::UICornerColors colours{one.colors[0], one.colors[1], one.colors[2], one.colors[3]};
            added.AddQuad({p0.x, p0.y, p2.x, p2.y}, q.uv, q.color, q.texture, q.words, &colours);
        }
        // AddQuad neither cuts nor fades, so its list can be compared only where the text lies
        // inside the clip at full opacity.
        if (k.inside)
        {
            EXPECT_EQ(single.positions, added.positions);
            EXPECT_EQ(single.uvs, added.uvs);
            EXPECT_EQ(single.colors, added.colors);
            EXPECT_EQ(single.params, added.params);
            EXPECT_EQ(single.corners, added.corners);
            EXPECT_EQ(commands(single), commands(added));
        }
        // The real comparison, made for all cases: the whole text against its quads one at a time.
        EXPECT_EQ(whole.positions, single.positions);
        EXPECT_EQ(whole.uvs, single.uvs);
        EXPECT_EQ(whole.colors, single.colors);
        EXPECT_EQ(whole.params, single.params);
        EXPECT_EQ(whole.corners, single.corners);
        EXPECT_EQ(whole.indices, single.indices);
        EXPECT_EQ(commands(whole), commands(single));
    }
}

TEST_F(UIDrawListTest, AppendedListsShareEqualClipRecords)
{
    // Two windows' layers with the same rounded clip after their moves.
    const auto layer = [this](float x) {
        UIDrawList sub;
        sub.EnsureClipTable();
        UIClipShape shape = Rounded(5);
        shape.center = {x + 50, 50};
        // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and this
        // lambda returns a list.
        EXPECT_TRUE(sub.PushClipShape({x, 0, x + 100, 100}, shape));
        sub.AddQuad({x, 0, x + 10, 10}, kUv, kWhite, &a, {0, 0, 0, 0, 9});
        sub.PopClipRect();
        return sub;
    };
    const UIDrawList first = layer(0);
    const UIDrawList second = layer(200);
    list.AddQuad({0, 0, 1, 1}, kUv, kWhite, nullptr, {});
    // The moves of 10 and -190 bring both layers to x = 10, so their clip shapes become equal only
    // after moving: centres 50 + 10 and 250 - 190 are both 60.
    list.AppendDrawList(first, {1, 1}, {0, 0}, {10, 0}, 1);
    list.AppendDrawList(second, {1, 1}, {0, 0}, {-190, 0}, 0.5F);
    ASSERT_EQ(list.positions.size(), 12U);
    EXPECT_EQ(list.positions[4], (TVector2<float>{10, 0}));
    EXPECT_EQ(list.positions[8], (TVector2<float>{10, 0}));
    EXPECT_EQ(list.colors[8].a, 127);
    // The quad that was there first had no P4, so four zeros are filled in ahead of the appended
    // values.
    EXPECT_EQ(list.params[4], (std::vector<uint32_t>{0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(list.corners.size(), 12U);
    // Indices are shifted by the four vertices already in the list.
    EXPECT_EQ(list.indices[6], 4U);
    // The default and one shared record: the second layer's clip is looked up after its move and
    // found.
    EXPECT_EQ(list.clipTable->clipData.size(), 2U);
    EXPECT_EQ(list.clipTable->clipData[1].shapes[0].center, (TVector2<float>{60, 50}));
    // Ranges move on by the indices already held. Each appended list brings its own texture
    // command, even when the texture is already the current one.
    EXPECT_EQ(Commands(), (std::vector<std::array<uint32_t, 4>>{
                              {1, 0, 0, 0}, {0, 0, 6, 0}, {1, 0, 0, 0}, {0, 6, 6, 1}, {1, 0, 0, 0}, {0, 12, 6, 1}}));
    EXPECT_EQ(list.clipTable->texture, &a);

    UIDrawList bare;
    // A source without a clip table adds nothing.
    list.AppendDrawList(bare, {1, 1}, {0, 0}, {0, 0}, 1);
    EXPECT_EQ(list.positions.size(), 12U);
}

// Another list's record comes in moved (half extents and radii by the
// scale's size), its own shapes first, then this list's rounded clip while
// fewer than four are held; the same record merged again is found.
TEST_F(UIDrawListTest, AMergedClipRecordIsMovedUnderThisListsClip)
{
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 100}, Rounded(10)));
    ke::ui::UIClipData from;
    from.count = 1;
    from.shapes[0] = Rounded(4);
    from.hasMask = true;
    from.mask = Rounded(2);
    ke::ui::UIClipTable& table = *list.clipTable;
    // The arguments are scale, origin and move. Centre (50, 50) becomes x = (50 - 50) * 2 + 50 + 5
    // = 55 and y = 50 * -1 + 1 = -49. The negative scale mirrors the centre, but extents and radii
    // use its size and stay positive.
    const uint16_t index = table.MergeClipData(from, {2, -1}, {50, 0}, {5, 1});
    // A reference into the record list, valid only until a record is added. The repeated merge
    // below finds the existing one, and the loop fetches its own reference.
    const ke::ui::UIClipData& merged = table.clipData.at(index);
    ASSERT_EQ(merged.count, 2);
    EXPECT_EQ(merged.shapes[0].center, (TVector2<float>{55, -49}));
    EXPECT_EQ(merged.shapes[0].halfExtents, (TVector2<float>{100, 50}));
    EXPECT_EQ(merged.shapes[0].radiusX, (std::array<float, 4>{8, 8, 8, 8}));
    EXPECT_EQ(merged.shapes[0].radiusY, (std::array<float, 4>{4, 4, 4, 4}));
    EXPECT_EQ(merged.shapes[1], Rounded(10)) << "this list's clip is not moved";
    ASSERT_TRUE(merged.hasMask);
    EXPECT_EQ(merged.mask.radiusX, (std::array<float, 4>{4, 4, 4, 4}));
    EXPECT_EQ(table.MergeClipData(from, {2, -1}, {50, 0}, {5, 1}), index);

    // A record that holds four shapes already, or claims more, keeps four.
    for (const int32_t count : {4, 7})
    {
        ke::ui::UIClipData full;
        full.count = count;
        full.shapes.fill(Rounded(3));
        const ke::ui::UIClipData& kept = table.clipData.at(table.MergeClipData(full, {1, 1}, {0, 0}, {0, 0}));
        // The four own shapes leave no room for this list's Rounded(10), and a count of 7 is held
        // to the four slots there are.
        EXPECT_EQ(kept.count, 4) << count;
        EXPECT_EQ(kept.shapes[3], Rounded(3)) << count;
    }
}

TEST_F(UIDrawListTest, TransformAndSingleQuad)
{
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 100}, Rounded(10)));
    list.AddQuad({0, 0, 10, 10}, kUv, {0, 0, 0, 255}, nullptr, {});
    // Taken before the call, as only the step of one matters, not the number itself.
    const uint32_t positionVersion = list.positionVersion;
    list.Transform({2, -1}, {0, 0}, {1, 1}, 0.5F);
    // The corner (10, 10) becomes (20, -10) by the scale and (21, -9) by the move.
    EXPECT_EQ(list.positions[2], (TVector2<float>{21, -9}));
    // 255 * 0.5 is 127.5, and the fraction is dropped.
    EXPECT_EQ(list.colors[0].a, 127);
    EXPECT_EQ(list.positionVersion, positionVersion + 1);
    // The clip records move with the vertices; otherwise the quads would be clipped where they
    // used to be.
    const UIClipShape& moved = list.clipTable->clipData[1].shapes[0];
    EXPECT_EQ(moved.center, (TVector2<float>{101, -49}));
    EXPECT_EQ(moved.halfExtents, (TVector2<float>{100, 50}));
    EXPECT_EQ(moved.radiusX[0], 20);
    EXPECT_EQ(moved.radiusY[0], 10);

    // Replaces what the list held instead of adding to it. The second triangle is listed as 0, 2,
    // 3, not 2, 3, 0 as AddQuad does.
    list.SetSingleQuad({0, 0, 4, 4}, kUv, kWhite);
    EXPECT_EQ(list.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(list.positions.size(), 4U);
}
} // namespace
