/*
 * Checks the layout of a UI text and what is read from it: where lines break, the sizes and
 * origins that follow, which byte offset a point falls on, and which changes need a new layout or
 * a new mesh. Many tests go through a fixture helper that sets a string on the frame's text and
 * compiles it, then read the layout fields directly. The frame belongs to a counting widget, so
 * change notifications can be counted there. Setting and compiling are separate steps: a setter
 * that affects layout marks the lines stale, and they are rebuilt by the next compile.
 */
#include "UI/UIText.h"

#include "Support/LoggerFixture.h"
#include "UI/CountingWidget.h"
#include "UI/UIFrame.h"
#include "UI/UITestFont.h"
#include "UI/Widget/Widget.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using ke::test::CountingWidget;
using ke::ui::TextLayer;
using ke::ui::UIFrame;
using ke::ui::UIText;
using Vec2 = TVector2<float>;

// A 100 x 40 frame at (10, 20) without padding, font size 20: letters 5
// pixels wide, the space 2.5, lines 20 high with a descent of 5.
class UITextTest : public ke::test::LoggerFixture
{
protected:
    // No layout pass runs here, so both forms of the size are set by hand and must agree: 110 - 10
    // = 100 and 60 - 20 = 40. Wrapping follows sizePx, while hit points are measured from the
    // corner of rect.
    UITextTest()
    {
        frame.rect = {10, 20, 110, 60};
        frame.sizePx = {100, 40};
    }

    // A maxWidth of 0 gives one unwrapped line; a positive value turns on multi-line text with
    // that limit. The returned reference points into the frame, so it dangles once frame.text is
    // reset.
    UIText& Text(const std::string& value, float maxWidth = 0)
    {
        UIText& text = frame.EnsureText();
        text.SetString(value);
        text.SetMultiLine(maxWidth > 0);
        text.SetMaxWidth(maxWidth);
        text.CompileText();
        return text;
    }

    // An end is the byte offset one past the line's last byte, and so also where the next line
    // starts: "ab cd" broken after its space gives {3, 5}.
    static std::vector<uint64_t> Ends(const UIText& text)
    {
        std::vector<uint64_t> ends;
        for (const auto& line : text.lines)
            ends.push_back(line.end);
        return ends;
    }

    // Members are built in this order and destroyed in reverse, so the font is there before the
    // widget and outlives it. The frame reference has to follow the owner it points into.
    ke::test::UITestFont font;
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
};

// An empty string still gets one line, which gives it a height: 20 for the line plus 5 of descent
// makes 25. With no glyphs to choose from, a hit inside the frame gives offset 0.
TEST_F(UITextTest, EmptyTextIsOneLineOfFontHeight)
{
    UIText& text = Text("");
    ASSERT_EQ(text.lines.size(), 1U);
    EXPECT_EQ(text.lines[0].height, 20);
    EXPECT_EQ(text.lines[0].baseline, 20);
    EXPECT_EQ(text.scale, 0.5F);
    EXPECT_EQ(text.descent, 5);
    EXPECT_EQ(text.GetTextSize(), (Vec2{0, 25}));
    EXPECT_EQ(text.HitTest({50, 30}), 0U);
    EXPECT_TRUE(text.compiled);
    // Compiling settles the lines but does not make the mesh valid; the two flags are kept apart.
    EXPECT_FALSE(text.meshValid);
}

TEST_F(UITextTest, WrapsWholeWordsAndBreaksLongOnes)
{
    struct Case
    {
        const char* name;
        std::string text;
        float maxWidth;
        std::vector<uint64_t> ends;
        std::vector<float> widths;
        float textWidth;
    };
    // At width 18, "ab cd" reaches 10 after "ab", 12.5 after the space, 17.5 after "c" and 22.5
    // after "d", so the break goes back to offset 3. The line's own width keeps the space (12.5),
    // the text width drops it (10). A text 22.5 wide is reported as 23.
    const std::vector<Case> cases = {
        // The space stays on line 0 and is not measured.
        {"whole word", "ab cd", 18, {3, 5}, {12.5F, 10}, 10},
        {"long word", "abcdef", 12, {2, 4, 6}, {10, 10, 10}, 10},
        {"first character always placed", "abc", 3, {1, 2, 3}, {5, 5, 5}, 5},
        {"tab breaks at zero width", "a\tbc", 12, {2, 4}, {5, 10}, 10},
        {"line feeds", "a\nb\n\nc", 100, {1, 3, 4, 6}, {5, 5, 0, 5}, 5},
        {"CR LF as one", "a\r\nb", 100, {1, 4}, {5, 5}, 5},
        {"fits", "ab cd", 100, {5}, {22.5F, 0}, 23},
        {"trailing spaces", "ab  ", 100, {4}, {15, 0}, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UIText& text = Text(c.text, c.maxWidth);
        EXPECT_EQ(Ends(text), c.ends);
        // The loop is bounded by the ends, so the second width of the "fits" row is not read.
        for (size_t i = 0; i < c.ends.size(); ++i)
        {
            EXPECT_EQ(text.lines[i].width, c.widths[i]) << i;
            // The step between baselines is the line height of 20 plus the descent of 5.
            EXPECT_EQ(text.lines[i].baseline, 20 + 25 * static_cast<float>(i)) << i;
            EXPECT_TRUE(text.lines[i].closed);
        }
        EXPECT_EQ(text.GetTextSize().x, c.textWidth);
        EXPECT_EQ(text.GetTextSize().y, 25 * static_cast<float>(c.ends.size()));
    }
}

TEST_F(UITextTest, LineFeedStartsItsLineAsZeroWidthEntry)
{
    // The line feed belongs to the line it opens, not to the one it closes. CR LF makes one entry
    // at the CR's byte, 1, so "b" follows at byte 3.
    const UIText& text = Text("a\r\nb", 100);
    ASSERT_EQ(text.lines.size(), 2U);
    const auto& first = text.lines[1].glyphs.at(0);
    EXPECT_EQ(first.byte, 1U);
    EXPECT_EQ(first.advance, 0);
    EXPECT_EQ(first.glyph, nullptr);
    EXPECT_EQ(text.lines[1].glyphs.at(1).byte, 3U);
}

TEST_F(UITextTest, SingleLineNeverWrapsNorLaysOutTwice)
{
    // Narrower than a single letter, so any wrapping by frame width would show. Resizing the frame
    // afterwards must not make the next compile notify the owner again.
    frame.sizePx = {3, 40};
    UIText& text = Text("ab cd ef");
    EXPECT_EQ(Ends(text), (std::vector<uint64_t>{8}));
    const int layouts = owner.layouts;
    frame.sizePx = {50, 40};
    text.CompileText();
    EXPECT_EQ(owner.layouts, layouts);
}

TEST_F(UITextTest, MultiLineFollowsTheFrameWidth)
{
    // Without a maximum width the limit comes from the frame, and 18 breaks the string as an
    // explicit limit of 18 does.
    frame.sizePx = {18, 40};
    UIText& text = frame.EnsureText();
    text.SetString("ab cd");
    text.SetMultiLine(true);
    text.CompileText();
    EXPECT_EQ(Ends(text), (std::vector<uint64_t>{3, 5}));
    frame.sizePx = {100, 40};
    text.CompileText();
    EXPECT_EQ(Ends(text), (std::vector<uint64_t>{5}));
    EXPECT_EQ(text.wrapWidth, 100);
    // Padding narrows the area on both sides.
    frame.paddingPx = {41, 0};
    // 100 - 2 x 41 = 18. No setter ran since the last compile, so CompileText itself has to notice
    // that the available width changed.
    text.CompileText();
    EXPECT_EQ(text.wrapWidth, 18);
    EXPECT_EQ(Ends(text), (std::vector<uint64_t>{3, 5}));
}

TEST_F(UITextTest, ByContentWidthWrapsAtADefiniteParentWidth)
{
    using ke::ui::UISizeType;
    struct Case
    {
        const char* name;
        UISizeType parentType;
        UISizeType grandType;
        float wrapWidth;
    };
    // A parent sized by percent counts as definite only if the frame above it is. The limit is
    // then the parent's width less the child's margin on both sides, 20 - 2 x 3 = 14; 0 means no
    // wrapping.
    const std::vector<Case> cases = {
        {"units parent", UISizeType::Units, UISizeType::ByContent, 14},
        {"by-content parent", UISizeType::ByContent, UISizeType::Units, 0},
        {"percent defers up", UISizeType::Percent, UISizeType::Units, 14},
        {"percent under by-content", UISizeType::Percent, UISizeType::ByContent, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UIFrame grand;
        UIFrame parent;
        UIFrame child;
        grand.sizeTypeX = c.grandType;
        UIFrame root;
        grand.parent = &root;
        parent.parent = &grand;
        parent.sizeTypeX = c.parentType;
        // Only the parent is given a width, so the 14 in the percent case comes from the parent's
        // own pixels; the grandparent contributes just its size type.
        parent.sizeInPx = {20, 0};
        child.parent = &parent;
        child.sizeTypeX = UISizeType::ByContent;
        child.marginPx = {3, 0};
        UIText& text = child.EnsureText();
        text.SetString("ab cd");
        text.SetMultiLine(true);
        text.CompileText();
        EXPECT_EQ(text.wrapWidth, c.wrapWidth);
    }
}

TEST_F(UITextTest, MalformedUtf8EndsTheLayoutWherePythonsCodecErrs)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<uint64_t> bytes;
    };
    // The literals are split after some escapes because a hex escape takes every hex digit that
    // follows: "\x80cd" would not be the byte 0x80 and two letters. The NUL case passes its
    // length, since a plain C string would end at the NUL.
    const std::vector<Case> cases = {
        {"stray continuation", "ab\x80" "cd", {0, 1}},
        {"bad lead", "a\xF5\x80\x80\x80", {0}},
        {"cut sequence", "a b\xE2\x82", {0, 1, 2}},
        {"overlong", "a\xC0\xAF" "b", {0}},
        {"surrogate", "a\xED\xA0\x80" "b", {0}},
        {"bad continuation", "a\xE2\x28\xA1", {0}},
        {"above U+10FFFF", "\xC3\xA9 x\xF4\x90\x80\x80", {0, 2, 3}},
        {"NUL", std::string("ab\0cd", 5), {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const UIText& text = Text(c.text);
        std::vector<uint64_t> bytes;
        for (const auto& line : text.lines)
            for (const auto& entry : line.glyphs)
                bytes.push_back(entry.byte);
        EXPECT_EQ(bytes, c.bytes);
        // Layout stops at the bad byte, yet the last line still ends at the string's size, so the
        // undrawn bytes belong to it. "ab\x80cd" has entries for bytes 0 and 1 and ends at 5.
        EXPECT_EQ(text.lines.back().end, c.text.size());
    }
}

TEST_F(UITextTest, MissingGlyphsTakeNoSpaceButKeepTheirBytes)
{
    // U+FFFD stands in for any printable code point the font lacks.
    const UIText& text = Text("a\x01\xC3\xA9");
    ASSERT_EQ(text.lines[0].glyphs.size(), 3U);
    EXPECT_EQ(text.lines[0].glyphs[1].glyph, nullptr);
    EXPECT_EQ(text.lines[0].glyphs[1].advance, 0);
    EXPECT_EQ(text.lines[0].glyphs[2].glyph->codePoint, 0xFFFD);
    // The control character at byte 1 adds nothing, so the replacement glyph starts right after
    // "a" at 5 and the line is 10 wide.
    EXPECT_EQ(text.lines[0].glyphs[2].x, 5);
    EXPECT_EQ(text.lines[0].width, 10);
}

TEST_F(UITextTest, NoFontLogsAndKeepsTheOldLines)
{
    UIText& text = Text("ab");
    ke::ui::SetUIFonts({});
    text.SetString("abcd");
    text.CompileText();
    EXPECT_TRUE(Logged("UIText::CompileText: no font"));
    EXPECT_FALSE(text.compiled);
    // The failed compile leaves the lines of "ab" in place, ending at 2 although the string now
    // has four bytes. The cleared flag is what tells the two states apart.
    EXPECT_EQ(Ends(text), (std::vector<uint64_t>{2}));
    // The game face is its own font.
    ke::ui::SetUIFonts({&font.font, &font.font, nullptr});
    // The third font is null, and the name "game" selects it without falling back to the others.
    // "games" does not match and gets a regular font, so the name has to match exactly.
    text.fontName = "game";
    text.CompileText();
    EXPECT_FALSE(text.compiled);
    text.fontName = "games";
    text.CompileText();
    EXPECT_TRUE(text.compiled);
}

TEST_F(UITextTest, InkBoundsAndDigitHeight)
{
    UIText& text = Text("ag");
    // Ink is measured from the top of the text, with the baseline at 20: the "g" reaches 4 below
    // it, and half a pixel stays free at either side of the 10 pixels of advance.
    EXPECT_EQ(text.inkTop, 6);
    EXPECT_EQ(text.inkBottom, 24);
    EXPECT_EQ(text.inkLeft, 0.5F);
    EXPECT_EQ(text.inkRight, 9.5F);

    // With tightY, numbers sit where the zero would, whatever their digits.
    text.tightY = true;
    text.align = {0, 0.5F};
    std::vector<float> origins;
    for (const char* value : {"111", "ggg", "000"})
    {
        text.SetString(value);
        text.CompileText();
        EXPECT_EQ(text.inkTop, 6) << value;
        EXPECT_EQ(text.inkBottom, 20) << value;
        origins.push_back(text.GetOrigin().y);
    }
    // The zero's ink spans 6 to 20, which is 14 high. Centred in 40 it starts at 13, and the
    // origin lies 6 above that, at 7. Taking each string's own ink would make a changing number
    // jump up and down.
    EXPECT_EQ(origins, (std::vector<float>{7, 7, 7}));
    text.tightY = false;
    text.SetString("111");
    text.CompileText();
    EXPECT_EQ(text.inkTop, 10);
}

TEST_F(UITextTest, OriginByAlignment)
{
    struct Case
    {
        const char* name;
        std::string text;
        Vec2 align;
        Vec2 padding;
        bool tightX;
        Vec2 origin;
    };
    // Right and bottom with padding {4, 2}: 100 - 4 - 10 = 86, and 40 - 2 - 25 + 5 x 0.75 = 16.75.
    // Tight x aligns the ink instead of the advance: 100 - 9.5 = 90.5.
    const std::vector<Case> cases = {
        {"left top", "ab", {0, 0}, {0, 0}, false, {0, 0}},
        // (40 - 25) / 2 + 0.5 x 5 x 0.75
        {"centre", "ab", {0.5F, 0.5F}, {0, 0}, false, {45, 9.375F}},
        {"right bottom, padded", "ab", {1, 1}, {4, 2}, false, {86, 16.75F}},
        // Wider than the frame: starts at the inset, never left of it.
        {"overflow right", std::string(30, 'a'), {1, 0.5F}, {3, 0}, false, {3, 9.375F}},
        {"tight x", "ab", {1, 0}, {0, 0}, true, {90.5F, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        frame.paddingPx = c.padding;
        UIText& text = Text(c.text);
        // Alignment and tightX are assigned after the compile, and GetOrigin takes them into
        // account without another one.
        text.align = c.align;
        text.tightX = c.tightX;
        EXPECT_EQ(text.GetOrigin(), c.origin);
    }
}

TEST_F(UITextTest, LeadFrameMovesTheInset)
{
    UIFrame& lead = *frame.AddSubFrame();
    lead.rect = {10, 20, 40, 60};
    lead.marginPx = {2, 0};
    frame.leadFrame = &lead;
    frame.paddingPx = {4, 0};
    // The inset runs from the frame's left edge to the lead frame's right edge plus its margin: 40
    // - 10 + 2 = 32. The padding of 4 is not added; it counts again once the lead frame is hidden.
    EXPECT_EQ(frame.GetTextLeftInset(), 32);
    lead.visible = false;
    EXPECT_EQ(frame.GetTextLeftInset(), 4);
}

TEST_F(UITextTest, HitTestsGiveTheNearestBoundary)
{
    // Lines "ab " and "cd" at the top left: rows 20..40 and 45..65 of the
    // frame's coordinates.
    UIText& text = Text("ab cd", 18);
    text.align = {0, 0};
    struct Case
    {
        Vec2 point;
        uint64_t offset;
    };
    // The switch comes at the middle of a glyph. "a" covers 10 to 15, so 12.4 gives 0 and 12.6
    // gives 1; the space covers 20 to 22.5, so 21.2 gives 2 and 21.3 gives 3. Points above, below
    // or beside the text take the nearest line and its nearest end.
    const std::vector<Case> cases = {
        {{10, 30}, 0},  {{12.4F, 30}, 0}, {{12.6F, 30}, 1}, {{17.6F, 30}, 2},
        {{21.2F, 30}, 2}, {{21.3F, 30}, 3}, {{90, 30}, 3},  {{90, 0}, 3},
        {{10, 62}, 3},  {{17, 62}, 4},    {{90, 62}, 5},   {{90, 200}, 5},
        // Between the lines, nearer to the second.
        {{17, 62.5F}, 4}, {{5, 43}, 3}, {{18, 62}, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text.HitTest(c.point), c.offset) << c.point.x << "," << c.point.y;
    // A scroll of -10 moves the text 10 to the left, so the frame's left edge now falls after
    // "ab".
    text.scrollX = -10;
    EXPECT_EQ(text.HitTest({10, 30}), 2U);
}

TEST_F(UITextTest, SettersNotifyOnChangeAndClearTheLayoutFlag)
{
    struct Case
    {
        const char* name;
        std::function<void(UIText&)> set;
        bool layout;
    };
    const std::vector<Case> cases = {
        {"SetString", [](UIText& t) { t.SetString("x"); }, true},
        {"SetMultiLine", [](UIText& t) { t.SetMultiLine(true); }, true},
        {"SetMaxWidth", [](UIText& t) { t.SetMaxWidth(30); }, true},
        {"SetAlign", [](UIText& t) { t.SetAlign({1, 0}); }, true},
        {"SetFill", [](UIText& t) { t.SetFill(false, {0, 0, 0, 255}, 0); }, false},
        {"SetHidden", [](UIText& t) { t.SetHidden(true); }, false},
        {"SetSelecting", [](UIText& t) { t.SetSelecting(true); }, false},
        {"SetFontName", [](UIText& t) { t.SetFontName("game"); }, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UIText& text = Text("ab");
        text.meshValid = true;
        const int before = owner.layouts;
        c.set(text);
        EXPECT_EQ(owner.layouts, before + 1);
        EXPECT_FALSE(text.meshValid);
        EXPECT_EQ(text.compiled, !c.layout);
        // The mesh flag is raised by hand so that a second call with the same value can be seen to
        // leave it alone. Such a repeat must not notify the owner either.
        text.meshValid = true;
        c.set(text);
        EXPECT_EQ(owner.layouts, before + 1);
        EXPECT_TRUE(text.meshValid);
        // The helper resets only the string and the wrapping. Dropping the text keeps this case's
        // alignment, fill or font name out of the next one.
        frame.text.reset();
    }
}

TEST_F(UITextTest, SetLayersCopiesTheListAndRedrawsWithoutRelayout)
{
    UIText& text = Text("ab");
    ASSERT_TRUE(text.compiled);
    std::vector<TextLayer> layers(2);
    layers[1].d = 0.25F;
    const int before = owner.layouts;
    text.meshValid = true;
    text.SetLayers(layers);
    // Changing the caller's list after the call must not reach the text.
    layers[1].d = 0.5F;
    ASSERT_EQ(text.layers.size(), 2U);
    EXPECT_EQ(text.layers[1].d, 0.25F);
    EXPECT_FALSE(text.meshValid);
    EXPECT_TRUE(text.compiled);
    EXPECT_EQ(owner.layouts, before + 1);
    // An equal list still redraws: the layers are not compared.
    text.meshValid = true;
    // The argument is the text's own list, so SetLayers also has to cope with being handed its own
    // member.
    text.SetLayers(text.layers);
    EXPECT_FALSE(text.meshValid);
    EXPECT_EQ(owner.layouts, before + 2);
}

TEST_F(UITextTest, FrameTextAndSelectedText)
{
    UIFrame bare;
    EXPECT_EQ(bare.GetText(), "");
    EXPECT_EQ(bare.GetTextColor(), (ke::Colori{255, 255, 255, 255}));
    const uint64_t bareBytes = bare.CalcMemoryUsage(nullptr);
    bare.SetTextColor({1, 2, 3, 4});
    EXPECT_EQ(bare.GetTextColor(), (ke::Colori{1, 2, 3, 4}));
    bare.SetText("hello world");
    EXPECT_EQ(bare.GetText(), "hello world");

    UIText& text = *bare.text;
    text.CompileText();
    // The growth exceeds the size of the text object itself, so storage it owns must be counted
    // too.
    EXPECT_GT(bare.CalcMemoryUsage(nullptr), bareBytes + sizeof(UIText));
    bare.InvalidateText();
    EXPECT_FALSE(text.compiled);

    struct Case
    {
        bool selecting;
        uint64_t anchor;
        uint64_t caret;
        std::string selected;
    };
    // Anchor and caret may come in either order: 5 and 0 select bytes 0 to 5. An empty selection,
    // one that is switched off, or a caret past the 11 bytes gives the whole text.
    const std::vector<Case> cases = {
        {true, 6, 11, "world"}, {true, 5, 0, "hello"}, {true, 3, 3, "hello world"},
        {false, 0, 5, "hello world"}, {true, 6, 40, "hello world"},
    };
    for (const Case& c : cases)
    {
        text.selecting = c.selecting;
        text.selAnchor = c.anchor;
        text.caret = c.caret;
        EXPECT_EQ(text.GetSelectedText(), c.selected) << c.anchor << "-" << c.caret;
    }
}
} // namespace
