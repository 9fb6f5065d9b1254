/*
 * Checks the geometry, colours and packed effect parameters of the mesh a text builds from its
 * compiled lines. GetMesh rebuilds while meshValid is false, so tests that write fields directly
 * after a build clear the flag themselves, whereas the effect setters are tested for clearing it
 * and asking the owner for a layout. A quad takes four vertices, and passes follow one another in
 * the streams, which is why quads are addressed by index. The closing tests compare the direct
 * append of a plain text with the append of its built mesh.
 */
#include "UI/UIText.h"

#include "UI/CountingWidget.h"
#include "UI/UIFrame.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITestFont.h"
#include "UI/Widget/Widget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using ke::Colori;
using ke::ui::TextEffects;
using ke::ui::UIFrame;
using ke::ui::UIGlyphList;
using ke::ui::UIText;
using ke::test::CountingWidget;
using Vec2 = TVector2<float>;

// Byte 0 is the lowest one, so the word 0x080000FE reads as 254, 0, 0, 8. The index must stay
// within 0 to 3, as a shift by 32 is undefined for this type.
uint32_t Byte(uint32_t word, int index)
{
    return (word >> (8 * index)) & 0xFF;
}

TEST(UITextPackTest, ParameterWords)
{
    struct Case
    {
        const char* name;
        uint32_t word;
        // Expected bytes, lowest first.
        std::array<uint32_t, 4> bytes;
    };
    TextEffects shape;
    shape.cornerRound = 1;
    shape.bevel = 0.5F;
    shape.bevelLight = 0.125F;
    // Too large for its byte: it must stop at 255 instead of spilling over or wrapping to 44.
    shape.revealMask = 300;
    TextEffects pattern;
    // Below the byte's range, so it must pack as 0 and leave the neighbouring bytes alone.
    pattern.patternKind = -3;
    pattern.patternScale = 0.5F;
    // Must become 0 before the conversion to an integer, which C++ leaves undefined for a NaN.
    pattern.patternAngle = NAN;
    pattern.revealEdge = 2;
    const std::vector<Case> cases = {
        // Outline 2 at pxRange 8 and line scale 0.5: 2 / 4 in distance units.
        {"outline 2", ke::ui::PackEdgeParams(0.5F, 0, 8), {254, 0, 0, 8}},
        {"weight -2", ke::ui::PackEdgeParams(-0.5F, 0, 8), {0, 0, 0, 8}},
        {"unchanged edge, soft", ke::ui::PackEdgeParams(0, 0.25F, 300), {127, 63, 0, 255}},
        {"range below 1, NaN", ke::ui::PackEdgeParams(NAN, NAN, 0.5F), {0, 0, 0, 1}},
        {"units", ke::ui::PackUnitParams(1, 0.5F, -1, 2), {255, 127, 0, 255}},
        {"shape", ke::ui::PackShapeParams(shape), {255, 127, 31, 255}},
        {"pattern", ke::ui::PackPatternParams(pattern), {0, 127, 0, 255}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Byte(c.word, i), c.bytes[i]) << c.name << " byte " << i;
}

// Text "a" lays out on line 0 with its baseline at 20, glyph scale 0.5.
class UITextMeshTest : public ::testing::Test
{
protected:
    UITextMeshTest()
    {
        frame.rect = {0, 0, 100, 40};
        frame.sizePx = {100, 40};
    }

    // Sets and compiles the string but builds no mesh, so a test can still change fields before
    // its first GetMesh. A maxWidth of 0 means a single line.
    UIText& Text(const std::string& value, float maxWidth = 0)
    {
        UIText& text = frame.EnsureText();
        text.SetString(value);
        text.SetMultiLine(maxWidth > 0);
        text.SetMaxWidth(maxWidth);
        text.CompileText();
        return text;
    }

    static size_t Quads(const UIGlyphList& mesh) { return mesh.positions.size() / 4; }
    // Reads the word at the quad's first vertex. An empty stream counts as 0, so a test needn't
    // know whether the mesh has that optional stream.
    static uint32_t Param(const UIGlyphList& mesh, size_t quad, int word)
    {
        const auto& stream = mesh.params[word];
        return stream.empty() ? 0 : stream.at(quad * 4);
    }
    // Vertices 0 and 2 are opposite corners, top left and bottom right; vertex 1 is the bottom
    // left and vertex 3 the top right.
    static ke::ui::UIRect Rect(const UIGlyphList& mesh, size_t quad)
    {
        const Vec2 a = mesh.positions.at(quad * 4);
        const Vec2 c = mesh.positions.at(quad * 4 + 2);
        return {a.x, a.y, c.x, c.y};
    }

    // Must come before the owner, so that the registered fonts outlast the frame and its text.
    ke::test::UITestFont font;
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
};

// The left edge is (1 - 4) x 0.5 = -1.5 and the width 18 x 0.5 = 9. The top is 20 + (-18 - 4 - 10)
// x 0.5 = 4 and the height 38 x 0.5 = 19.
TEST_F(UITextMeshTest, GlyphQuadGeometryAndGradient)
{
    UIText& text = Text("a");
    text.SetFill(true, {0, 0, 255, 255}, 1);
    const UIGlyphList& mesh = text.GetMesh();
    EXPECT_TRUE(text.meshValid);
    ASSERT_EQ(Quads(mesh), 1U);
    // Bearing (1, -18) less the margin 4, descendY -10, padded 18 x 38.
    EXPECT_EQ(Rect(mesh, 0), (ke::ui::UIRect{-1.5F, 4, 7.5F, 23}));
    // The quad is padded beyond the image, so its texture coordinates have to come from the
    // expanded rectangle to match.
    const ke::ui::UIGlyph* a = font.font.FindGlyph('a');
    EXPECT_EQ(mesh.uvs.at(0), (Vec2{a->expandedRect[0], a->expandedRect[1]}));
    EXPECT_EQ(mesh.uvs.at(2), (Vec2{a->expandedRect[2], a->expandedRect[3]}));
    // Along x: left corners white, right ones blue.
    EXPECT_EQ(mesh.colors.at(0), (Colori{255, 255, 255, 255}));
    EXPECT_EQ(mesh.colors.at(1), (Colori{255, 255, 255, 255}));
    EXPECT_EQ(mesh.colors.at(2), (Colori{0, 0, 255, 255}));
    EXPECT_EQ(mesh.colors.at(3), (Colori{0, 0, 255, 255}));
    // Without a weight the edge stays at its neutral value, and the top byte carries the glyph's
    // pixel range.
    EXPECT_EQ(Byte(Param(mesh, 0, 0), 0), 127U);
    EXPECT_EQ(Byte(Param(mesh, 0, 0), 3), 8U);
}

// Passes are drawn back to front and each covers both glyphs, so quads 0 and 1 are the shadow, 2
// and 3 the outline, 4 and 5 the fill. Widths are divided by 8 x 0.5 = 4 before packing.
TEST_F(UITextMeshTest, PassesAndTheirParameterWords)
{
    UIText& text = Text("ab");
    text.outline = true;
    text.weight = -2;
    text.shadow = true;
    text.revealMask = 3;
    text.melt = 0.5F;
    text.GetMesh();
    // Shadow, outline and fill over two glyphs; no second outline at width 0.
    ASSERT_EQ(Quads(text.mesh), 6U);
    EXPECT_EQ(Rect(text.mesh, 0)[0], Rect(text.mesh, 4)[0] + 2);
    EXPECT_EQ(Byte(Param(text.mesh, 0, 0), 1), 127U); // softness 2 / 4
    // The weight of -2 must not reach the outline: added to the width it would give 0 and the byte
    // 127.
    EXPECT_EQ(Byte(Param(text.mesh, 2, 0), 0), 254U); // outline 2
    EXPECT_EQ(Byte(Param(text.mesh, 4, 0), 0), 0U);   // weight -2
    // The fill carries its effects, the edges none without effectOutline;
    // no reveal mask while the reveal is off.
    EXPECT_EQ(Param(text.mesh, 4, 1), 0x00000000U | (31U << 16));
    EXPECT_EQ(Byte(Param(text.mesh, 4, 2), 1), 127U);
    // The melt must not show up here while effectOutline is off.
    EXPECT_EQ(Param(text.mesh, 2, 2), 0U);

    text.effectOutline = true;
    text.revealAmount = 0.5F;
    // A width above 0 adds a pass between the shadow and the first outline, so the fill moves to
    // quads 6 and 7.
    text.outline2Width = 4;
    // The fields above were written without their setters, so the mesh built before would
    // otherwise be returned again.
    text.meshValid = false;
    text.GetMesh();
    ASSERT_EQ(Quads(text.mesh), 8U);
    EXPECT_EQ(Byte(Param(text.mesh, 2, 0), 0), 254U); // outline 4 / 4, clamped
    EXPECT_EQ(Byte(Param(text.mesh, 2, 2), 1), 127U); // melt on the edges
    EXPECT_EQ(Byte(Param(text.mesh, 2, 1), 3), 3U);
    EXPECT_EQ(Byte(Param(text.mesh, 2, 1), 2), 0U); // no bevel light on edges
    EXPECT_EQ(Byte(Param(text.mesh, 6, 1), 3), 3U);

    // A plain image glyph carries no parameters whatever the effects.
    ke::ui::UIGlyph* b = font.atlas.glyphs.at('b' - 32).get();
    b->mode = 0;
    text.meshValid = false;
    text.GetMesh();
    // Quad 7 is the fill of "b"; its five words must be 0 although the text still has its weight
    // and melt.
    for (int word = 0; word < 5; ++word)
        EXPECT_EQ(Param(text.mesh, 7, word), 0U) << word;
}

// Two layers over two glyphs make four quads, in the order of the layers. Shadow and outline add
// none, and neither does the caret, although the text is being edited.
TEST_F(UITextMeshTest, LayersReplaceTheBasePasses)
{
    UIText& text = Text("ab");
    text.shadow = true;
    text.outline = true;
    text.hollow = 0.25F;
    text.layers = {{.d = 1, .hollow = 1, .offset = {3, 0}, .color = {1, 2, 3, 4}},
                   {.color = {5, 6, 7, 8}, .colorBottom = {9, 9, 9, 9}, .gradient = true}};
    text.editing = true;
    text.caret = 1;
    const UIGlyphList& mesh = text.GetMesh();
    ASSERT_EQ(Quads(mesh), 4U);
    EXPECT_EQ(mesh.colors.at(0), (Colori{1, 2, 3, 4}));
    EXPECT_EQ(Byte(Param(mesh, 0, 3), 3), 255U);
    EXPECT_EQ(Byte(Param(mesh, 0, 0), 0), 127U + 63U);
    // The first layer is shifted by its own offset of 3, the second has none.
    EXPECT_EQ(Rect(mesh, 0)[0], Rect(mesh, 2)[0] + 3);
    // The text's own hollow of 0.25 must not leak into a layer that sets none; it would show as
    // 63.
    EXPECT_EQ(Byte(Param(mesh, 2, 3), 3), 0U);
    // Vertex 9 is the second vertex of quad 2, its bottom left corner, and so takes the layer's
    // bottom colour.
    EXPECT_EQ(mesh.colors.at(9), (Colori{9, 9, 9, 9}));
}

TEST_F(UITextMeshTest, SelectionHighlightsEachLine)
{
    // Lines "ab " / "cd " / "ef", selection 1..7.
    UIText& text = Text("ab cd ef", 18);
    text.selecting = true;
    text.selAnchor = 7;
    text.caret = 1;
    const UIGlyphList& mesh = text.GetMesh();
    // Highlights come first so that the glyphs are drawn over them. The 8 glyph quads include the
    // two spaces.
    ASSERT_EQ(Quads(mesh), 3U + 8U);
    // E = 0.75 x 5 x 0.5, F = 2.5.
    EXPECT_EQ(Rect(mesh, 0), (ke::ui::UIRect{5, -4.375F, 12.5F, 20.625F}));
    EXPECT_EQ(Rect(mesh, 1), (ke::ui::UIRect{0, 20.625F, 12.5F, 45.625F}));
    EXPECT_EQ(Rect(mesh, 2), (ke::ui::UIRect{0, 45.625F, 5, 70.625F}));
    EXPECT_EQ(mesh.colors.at(0), ke::ui::GetConfig().textSelect);
    const ke::ui::UIGlyph* solid = font.atlas.FindGlyphByName("solid");
    EXPECT_EQ(mesh.uvs.at(0), (Vec2{solid->insetRect[0], solid->insetRect[1]}));
    // The highlight is a plain image quad and must carry no distance-field parameters, although
    // the glyphs after it do.
    EXPECT_EQ(Param(mesh, 0, 0), 0U);
}

TEST_F(UITextMeshTest, CaretAtItsCharacterEdge)
{
    struct Case
    {
        const char* name;
        std::string text;
        uint64_t caret;
        // Index of the caret's quad, which goes in just before the quad of the character it
        // belongs to. At the end of the text that is the last character, with the caret at its
        // right edge.
        size_t caretQuad;
        // One less than the character's edge: after two letters 10 - 1 = 9, at the start of a line
        // -1.
        float x;
        float top;
    };
    // Caret quads are 3 wide and a line plus the descent high.
    const std::vector<Case> cases = {
        {"after a two-byte character", "a\xC3\xA9", 3, 1, 9, -4.375F},
        {"before a character", "ab", 1, 1, 4, -4.375F},
        {"at the start of a wrapped line", "ab cd", 3, 3, -1, 20.625F},
        {"empty text", "", 0, 0, -1, -4.375F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UIText& text = Text(c.text, c.text == "ab cd" ? 18 : 0);
        text.editing = true;
        text.caret = c.caret;
        // The caret fields were set directly, so a rebuild has to be asked for.
        text.meshValid = false;
        const UIGlyphList& mesh = text.GetMesh();
        EXPECT_EQ(Rect(mesh, c.caretQuad), (ke::ui::UIRect{c.x, c.top, c.x + 3, c.top + 25}));
        EXPECT_EQ(mesh.colors.at(c.caretQuad * 4), ke::ui::GetConfig().textCarret);
        EXPECT_EQ(Quads(mesh), c.text.empty() ? 1U : (c.text == "ab cd" ? 6U : 3U));
        // Gives the next case a new text without leftover state. The reference above dangles from
        // here on, so this has to stay the last step of the loop.
        frame.text.reset();
    }
}

// Eight letters are 40 wide in a frame of 20. The caret at the end has its left edge at 40 - 1 =
// 39, and a scroll of -19 brings that to 20, the frame's width.
TEST_F(UITextMeshTest, EditedTextScrollsToKeepTheCaretVisible)
{
    frame.sizePx = {20, 40};
    UIText& text = Text("abcdefgh");
    text.editing = true;
    text.caret = 8;
    text.GetMesh();
    // The first call finds the caret out of view and changes the scroll, which leaves the mesh
    // invalid; the second call builds with the new scroll and settles.
    EXPECT_FALSE(text.meshValid);
    EXPECT_EQ(text.scrollX, -19);
    text.GetMesh();
    EXPECT_TRUE(text.meshValid);
    EXPECT_EQ(Rect(text.mesh, 0)[0], -1.5F - 19);
    // Back at the start, it scrolls back, never past 0.
    text.caret = 0;
    text.meshValid = false;
    text.GetMesh();
    EXPECT_EQ(text.scrollX, 0);
    // Not edited: no scroll.
    text.editing = false;
    // A scroll left over from editing has to go back to 0 once the text is no longer edited.
    text.scrollX = -5;
    text.meshValid = false;
    text.GetMesh();
    EXPECT_EQ(text.scrollX, 0);
}

// A setter whose effect is off stores its value without a notice, since nothing visible changes.
// Setters without such a group give notice on any real change, so the values in the table have to
// differ from the defaults.
TEST_F(UITextMeshTest, EffectSettersNotifyOnlyWhileTheirGroupIsOn)
{
    struct Case
    {
        const char* name;
        std::function<void(UIText&)> set;
        // Turns the effect on by writing the field directly, which gives no notice of its own.
        // Null for setters that don't depend on another field.
        std::function<void(UIText&)> group;
    };
    const std::vector<Case> cases = {
        {"SetWeight", [](UIText& t) { t.SetWeight(1); }, nullptr},
        {"SetOutline", [](UIText& t) { t.SetOutline(true); }, nullptr},
        {"SetOutlineColor", [](UIText& t) { t.SetOutlineColor({1, 1, 1, 1}); }, [](UIText& t) { t.outline = true; }},
        {"SetOutlineWidth", [](UIText& t) { t.SetOutlineWidth(3); }, [](UIText& t) { t.outline = true; }},
        {"SetOutline2Color", [](UIText& t) { t.SetOutline2Color({1, 1, 1, 1}); }, [](UIText& t) { t.outline = true; }},
        {"SetOutline2Width", [](UIText& t) { t.SetOutline2Width(3); }, [](UIText& t) { t.outline = true; }},
        {"SetEffectOutline", [](UIText& t) { t.SetEffectOutline(true); }, nullptr},
        {"SetShadow", [](UIText& t) { t.SetShadow(true); }, nullptr},
        {"SetShadowColor", [](UIText& t) { t.SetShadowColor({1, 1, 1, 1}); }, [](UIText& t) { t.shadow = true; }},
        {"SetShadowOffset", [](UIText& t) { t.SetShadowOffset({1, 1}); }, [](UIText& t) { t.shadow = true; }},
        {"SetShadowSoftness", [](UIText& t) { t.SetShadowSoftness(1); }, [](UIText& t) { t.shadow = true; }},
        {"SetCornerRound", [](UIText& t) { t.SetCornerRound(1); }, nullptr},
        {"SetBevel", [](UIText& t) { t.SetBevel(1); }, nullptr},
        {"SetBevelLight", [](UIText& t) { t.SetBevelLight(1); }, [](UIText& t) { t.bevel = 0.1F; }},
        {"SetMelt", [](UIText& t) { t.SetMelt(1); }, nullptr},
        {"SetGlitch", [](UIText& t) { t.SetGlitch(1); }, nullptr},
        {"SetBend", [](UIText& t) { t.SetBend(1); }, nullptr},
        {"SetTwist", [](UIText& t) { t.SetTwist(1); }, nullptr},
        {"SetWave", [](UIText& t) { t.SetWave(1); }, nullptr},
        {"SetHollow", [](UIText& t) { t.SetHollow(1); }, nullptr},
        {"SetRevealAmount", [](UIText& t) { t.SetRevealAmount(1); }, nullptr},
        {"SetRevealMask", [](UIText& t) { t.SetRevealMask(2); }, [](UIText& t) { t.revealAmount = 1; }},
        {"SetRevealParam", [](UIText& t) { t.SetRevealParam(1); }, [](UIText& t) { t.revealAmount = 1; }},
        {"SetRevealEdge", [](UIText& t) { t.SetRevealEdge(1); }, [](UIText& t) { t.revealAmount = 1; }},
        {"SetPatternKind", [](UIText& t) { t.SetPatternKind(1); }, nullptr},
        {"SetPatternScale", [](UIText& t) { t.SetPatternScale(1); }, [](UIText& t) { t.patternKind = 2; }},
        {"SetPatternAngle", [](UIText& t) { t.SetPatternAngle(1); }, [](UIText& t) { t.patternKind = 2; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool on : {false, true})
        {
            // A new text for each run, so that the setter meets the default value and not the one
            // stored by the run before.
            UIText text(&frame);
            if (on && c.group)
                c.group(text);
            text.meshValid = true;
            const int before = owner.layouts;
            c.set(text);
            const bool notifies = on || !c.group;
            // Exactly one layout request per change, not merely at least one.
            EXPECT_EQ(owner.layouts, before + (notifies ? 1 : 0));
            EXPECT_EQ(text.meshValid, !notifies);
            // Stored either way: the repeat is quiet, with the group on too.
            if (c.group)
                c.group(text);
            text.meshValid = true;
            // Had the first call dropped the value because the group was off, this one would find
            // a difference and clear the flag.
            c.set(text);
            EXPECT_TRUE(text.meshValid);
        }
    }
}

// A text whose mesh is its fill pass over image glyphs appends straight
// from its lines exactly what appending its built mesh adds: streams and
// draw ranges, after what the list held, one range per run of a texture.
// Any other text, or a text not wholly inside the clip, or a list with
// optional streams, is left to the built mesh and the list stays as it was.
TEST_F(UITextMeshTest, APlainTextAppendsAsItsBuiltMesh)
{
    // Two distinct textures, only compared.
    const int storage[2] = {};
    const auto* first = static_cast<const ke::renderer::Texture*>(static_cast<const void*>(&storage[0]));
    const auto* second = static_cast<const ke::renderer::Texture*>(static_cast<const void*>(&storage[1]));
    // Turns just these three into image glyphs with a texture. Other characters stay distance
    // fields, which the "abc" case relies on.
    for (ke::ui::UIGlyph* g : {font.atlas.glyphs.at('a' - 32).get(), font.atlas.glyphs.at('b' - 32).get(),
                               font.atlas.glyphs.at(' ' - 32).get()})
    {
        g->mode = 0;
        g->texture = first;
    }
    struct Case
    {
        const char* name;
        std::string text;
        float maxWidth;
        // Clip of the list, where four zeros stand for no clip. For the cut case the moved "a"
        // spans x 1.75 to 10.75, across the clip's right edge at 8.
        ke::ui::UIRect clip;
        // Runs once for each of the two lists but on the same text, so what it does to the text
        // has to bear repeating.
        std::function<void(UIText&, ke::ui::UIDrawList&)> change;
        // Whether the direct append must take the text; false means it has to refuse.
        bool plain;
    };
    const auto none = [](UIText&, ke::ui::UIDrawList&) {};
    const std::vector<Case> cases = {
        {"inside", "ab ba", 0, {-50, -50, 200, 200}, none, true},
        {"no clip", "ab", 0, {0, 0, 0, 0}, none, true},
        {"two lines", "abab abab", 50, {-50, -50, 200, 200}, none, true},
        {"a line feed, its entry without a glyph", "ab\nba", 200, {-50, -50, 200, 200}, none, true},
        {"a second texture", "aabba", 0, {-50, -50, 200, 200},
         [&](UIText&, ke::ui::UIDrawList&) { font.atlas.glyphs.at('b' - 32)->texture = second; }, true},
        {"cut by the clip", "ab", 0, {0, 0, 8, 200}, none, false},
        {"a distance-field glyph", "abc", 0, {-50, -50, 200, 200}, none, false},
        {"shadowed", "ab", 0, {-50, -50, 200, 200}, [](UIText& t, ke::ui::UIDrawList&) { t.shadow = true; }, false},
        {"outlined", "ab", 0, {-50, -50, 200, 200}, [](UIText& t, ke::ui::UIDrawList&) { t.outline = true; }, false},
        {"selected", "ab", 0, {-50, -50, 200, 200},
         [](UIText& t, ke::ui::UIDrawList&) {
             t.selecting = true;
             t.selAnchor = 0;
             t.caret = 1;
         },
         false},
        {"edited", "ab", 0, {-50, -50, 200, 200}, [](UIText& t, ke::ui::UIDrawList&) { t.editing = true; }, false},
        {"a gradient", "ab", 0, {-50, -50, 200, 200},
         [](UIText& t, ke::ui::UIDrawList&) { t.SetFill(true, {0, 0, 255, 255}, 0); }, false},
        {"a list with words", "ab", 0, {-50, -50, 200, 200},
         [](UIText&, ke::ui::UIDrawList& l) { l.AddQuad({0, 0, 1, 1}, {0, 0, 1, 1}, {}, nullptr, {0, 0, 5, 0, 0}); },
         false},
    };
    // Copies the draw ranges into tuples, which can be compared as a whole and keep their values
    // when the list changes later.
    const auto commands = [](const ke::ui::UIDrawList& l) {
        std::vector<std::tuple<int, const ke::renderer::Texture*, uint32_t, uint32_t, bool, uint16_t>> out;
        for (const ke::ui::UIDrawCommand& c : l.clipTable->commands)
            out.emplace_back(static_cast<int>(c.kind), c.texture, c.firstIndex, c.indexCount, c.textFlag, c.clipIndex);
        return out;
    };
    const Vec2 move{3.25F, -1.5F};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Undoes the texture swap of the second-texture case, since the atlas is shared by the
        // whole loop.
        font.atlas.glyphs.at('b' - 32)->texture = first;
        // Drops flags such as shadow or editing that the previous case left on the text.
        frame.text.reset();
        UIText& text = Text(k.text, k.maxWidth);
        text.color = {10, 20, 30, 200};
        ke::ui::UIDrawList plain;
        ke::ui::UIDrawList built;
        for (ke::ui::UIDrawList* list : {&plain, &built})
        {
            list->EnsureClipTable();
            // Both lists start with one quad, so the appended indices have to be offset by its 4
            // vertices, and the first run has an earlier range of the same texture before it.
            list->AddQuad({1, 1, 2, 2}, {0, 0, 1, 1}, {1, 2, 3, 4}, first, {});
            k.change(text, *list);
            // Set after the quads above are in, so the clip is in force just for the text.
            list->clipRect = k.clip;
        }
        // Copies of the streams before the attempt, to show that a refusal leaves nothing half
        // written.
        const auto positions = plain.positions;
        const auto uvs = plain.uvs;
        const auto colors = plain.colors;
        const auto indices = plain.indices;
        const auto ranges = commands(plain);
        // Comes before any GetMesh on this new text, so the direct path has to work from the
        // compiled lines alone.
        ASSERT_EQ(text.AppendPlainMesh(plain, move), k.plain);
        if (!k.plain)
        {
            EXPECT_EQ(plain.positions, positions);
            EXPECT_EQ(plain.uvs, uvs);
            EXPECT_EQ(plain.colors, colors);
            EXPECT_EQ(plain.indices, indices);
            EXPECT_EQ(commands(plain), ranges);
            continue;
        }
        // The reference result: the same text, moved by the same amount, through its built mesh.
        built.AppendGlyphListPlain(text.GetMesh(), move, 1);
        // The first quad accounts for 4 vertices, so this proves that the text added some; two
        // lists without it would also compare equal.
        EXPECT_GT(plain.positions.size(), 4U);
        EXPECT_EQ(plain.positions, built.positions);
        EXPECT_EQ(plain.uvs, built.uvs);
        EXPECT_EQ(plain.colors, built.colors);
        EXPECT_EQ(plain.params, built.params);
        EXPECT_EQ(plain.corners, built.corners);
        EXPECT_EQ(plain.indices, built.indices);
        EXPECT_EQ(commands(plain), commands(built));
    }
}

// A text that never found a font has no lines: it appends nothing.
TEST_F(UITextMeshTest, ATextWithoutLinesAppendsNothing)
{
    // Made directly and never given a string or compiled, so its lines stay empty.
    UIText text(&frame);
    ASSERT_TRUE(text.lines.empty());
    ke::ui::UIDrawList list;
    list.EnsureClipTable();
    // Nothing to draw still counts as appended: true tells the caller that the built mesh isn't
    // needed.
    EXPECT_TRUE(text.AppendPlainMesh(list, {0, 0}));
    EXPECT_TRUE(list.positions.empty());
    EXPECT_TRUE(list.clipTable->commands.empty());
}
} // namespace
