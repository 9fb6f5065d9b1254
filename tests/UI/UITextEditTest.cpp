/*
 * Runs tables of edit operations on a frame's text and compares the state they leave with the
 * state expected. A row holds a start state, an operation and an end state; the fixture writes the
 * start state into the text, compiles it, runs the operation and checks the string, caret, anchor,
 * selecting flag, return value and compiled flag. The last test has no table: it watches the
 * layout count of the owning widget and the mesh flag to see which calls give notice.
 */
#include "UI/UIText.h"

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
using ke::ui::UIFrame;
using ke::ui::UIText;
using ke::test::CountingWidget;
using Vec2 = TVector2<float>;

// The state before and after one operation.
struct EditState
{
    std::string text;
    // A byte offset into the UTF-8 text, not a character count: after "a" and a two-byte character
    // it is 3.
    uint64_t caret;
    // Byte offset of the selection's other end. It keeps its value when a selection ends, so rows
    // state it even with selecting false, and it may then lie past the text, as 3 does in "ad".
    uint64_t anchor;
    bool selecting;
};

struct EditCase
{
    const char* name;
    EditState before;
    std::function<bool(UIText&)> op;
    EditState after;
    // What op must return. Rows leave it out unless the call is expected to return false.
    bool result = true;
};

// A 100 x 40 frame at (0, 0), text at the top left: letters 5 pixels wide,
// the space 2.5, lines 20 high and 25 apart.
class UITextEditTest : public ::testing::Test
{
protected:
    UITextEditTest()
    {
        frame.rect = {0, 0, 100, 40};
        frame.sizePx = {100, 40};
    }

    // Puts the frame's text into the given state. A maxWidth of 0 gives a single line; a positive
    // one turns on multi-line text wrapped at that width.
    UIText& Text(const EditState& state, float maxWidth = 0)
    {
        UIText& text = frame.EnsureText();
        text.SetString(state.text);
        text.SetMultiLine(maxWidth > 0);
        text.SetMaxWidth(maxWidth);
        text.align = {0, 0};
        // Written after SetString and straight into the fields, without clamping, so a row can
        // start from a caret past the end, such as 9 in "ab".
        text.caret = state.caret;
        text.selAnchor = state.anchor;
        text.selecting = state.selecting;
        // Moves by line and by pointer need the compiled lines, and Run needs the compiled flag
        // set beforehand to see whether the operation clears it.
        text.CompileText();
        return text;
    }

    void Run(const std::vector<EditCase>& cases, float maxWidth = 0)
    {
        for (const EditCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            UIText& text = Text(c.before, maxWidth);
            EXPECT_EQ(c.op(text), c.result);
            EXPECT_EQ(text.text, c.after.text);
            EXPECT_EQ(text.caret, c.after.caret);
            EXPECT_EQ(text.selAnchor, c.after.anchor);
            EXPECT_EQ(text.selecting, c.after.selecting);
            // A changed string must clear the flag, as its lines are out of date; a mere caret or
            // selection change must leave it set.
            EXPECT_EQ(text.compiled, c.before.text == c.after.text);
        }
    }

    // Declared first and so destroyed last: the global fonts it registers stay in place until the
    // owner and its frame are gone.
    ke::test::UITestFont font;
    CountingWidget owner;
    UIFrame& frame = owner.mFrame;
};

bool Backspace(UIText& t)
{
    return t.DeleteBackward();
}

bool Delete(UIText& t)
{
    return t.DeleteForward();
}

// Wraps a call without a result so that it reports true, the default a row expects. The callable
// is captured by value because the returned function outlives the argument.
template <typename F>
std::function<bool(UIText&)> Do(F f)
{
    return [f](UIText& t) {
        f(t);
        return true;
    };
}

// With a selection both delete directions remove just the selected bytes and put the caret at the
// lower end, whichever end it was on. An empty selection counts as none: backspace at 2 in "abcd"
// still removes the "b". Ends are clamped first, so 9 and 2 in "abcd" remove bytes 2 to 4.
TEST_F(UITextEditTest, Deletes)
{
    Run({
        {"backspace CR LF as one", {"ab\r\n", 4, 0, false}, Backspace, {"ab", 2, 0, false}},
        {"backspace a two-byte character", {"a\xC3\xA9", 3, 0, false}, Backspace, {"a", 1, 0, false}},
        {"backspace at the start", {"ab", 0, 0, false}, Backspace, {"ab", 0, 0, false}, false},
        {"backspace past the end clamps", {"ab", 9, 0, false}, Backspace, {"a", 1, 0, false}},
        {"backspace a selection", {"abcd", 1, 3, true}, Backspace, {"ad", 1, 3, false}},
        {"backspace ends an empty selection", {"abcd", 2, 2, true}, Backspace, {"acd", 1, 2, false}},
        {"delete a four-byte character", {"\xF0\x9F\x98\x80x", 0, 0, false}, Delete, {"x", 0, 0, false}},
        {"delete CR LF as one", {"a\r\nb", 1, 0, false}, Delete, {"ab", 1, 0, false}},
        {"delete at the end", {"ab", 2, 0, false}, Delete, {"ab", 2, 0, false}, false},
        {"delete stops at a malformed byte", {"a\x80", 1, 0, false}, Delete, {"a\x80", 1, 0, false}, false},
        {"delete a selection", {"abcd", 3, 1, true}, Delete, {"ad", 1, 1, false}},
        {"delete selection", {"abcd", 3, 1, true}, [](UIText& t) { return t.DeleteSelection(); },
         {"ad", 1, 1, false}},
        {"delete selection without one", {"abcd", 3, 1, false}, [](UIText& t) { return t.DeleteSelection(); },
         {"abcd", 3, 1, false}, false},
        {"delete selection clamps its ends", {"abcd", 9, 2, true}, [](UIText& t) { return t.DeleteSelection(); },
         {"ab", 2, 2, false}},
    });
}

// An insert removes the selection first, then leaves the caret behind the new bytes: "axxd" with 1
// to 3 selected becomes "ad" with the caret at 1, and "bc" moves it to 3.
TEST_F(UITextEditTest, Inserts)
{
    Run({
        {"insert", {"ad", 1, 0, false}, Do([](UIText& t) { t.InsertText("bc"); }), {"abcd", 3, 0, false}},
        {"insert replaces the selection", {"axxd", 3, 1, true}, Do([](UIText& t) { t.InsertText("bc"); }),
         {"abcd", 3, 1, false}},
        {"line feed", {"ab", 1, 0, false}, Do([](UIText& t) { t.InsertLineFeed(); }), {"a\nb", 2, 0, false}},
        {"tab", {"ab", 2, 0, false}, [](UIText& t) { return t.InsertTab(); }, {"ab\t", 3, 0, false}},
        {"select all, then an empty delete", {"", 0, 0, false},
         [](UIText& t) {
             // On empty text this selects 0 to 0. The delete then has nothing to remove and
             // returns false, but it must still end the selection.
             t.SelectAll();
             EXPECT_TRUE(t.selecting);
             return t.DeleteSelection();
         },
         {"", 0, 0, false}, false},
    });
}

// An extending move takes the old caret as anchor if nothing was selected and otherwise keeps the
// anchor. A plain move starts from the caret, not from the selection's edge, and ends the
// selection even when the caret can't move. The two-byte literal is split before "b" because the
// hex escape would otherwise take the "b" as another digit.
TEST_F(UITextEditTest, CaretMovesAndSelections)
{
    const auto left = [](bool word, bool extend) { return Do([=](UIText& t) { t.MoveCaretLeft(word, extend); }); };
    const auto right = [](bool word, bool extend) { return Do([=](UIText& t) { t.MoveCaretRight(word, extend); }); };
    Run({
        {"shift-left starts at the caret", {"abcdef", 5, 0, false}, left(false, true), {"abcdef", 4, 5, true}},
        {"shift-left keeps the anchor", {"abcdef", 4, 5, true}, left(false, true), {"abcdef", 3, 5, true}},
        {"left ends the selection from the caret", {"abcdef", 4, 1, true}, left(false, false),
         {"abcdef", 3, 1, false}},
        {"left over CR LF", {"a\r\nb", 3, 0, false}, left(false, false), {"a\r\nb", 1, 0, false}},
        {"left at the start ends the selection", {"ab", 0, 2, true}, left(false, false), {"ab", 0, 2, false}},
        {"shift-left at the start keeps it", {"ab", 0, 2, true}, left(false, true), {"ab", 0, 2, true}},
        {"word left", {"one two", 6, 0, false}, left(true, false), {"one two", 4, 0, false}},
        {"right over a two-byte character", {"\xC3\xA9" "b", 0, 0, false}, right(false, false),
         {"\xC3\xA9" "b", 2, 0, false}},
        {"word right", {"one, two", 0, 0, false}, right(true, true), {"one, two", 3, 0, true}},
        {"word right skips separators", {"one, two", 3, 0, false}, right(true, false), {"one, two", 8, 0, false}},
        {"set caret clamps and ends", {"ab", 0, 0, true}, Do([](UIText& t) { t.SetCaret(7); }),
         {"ab", 2, 0, false}},
        {"to the end", {"abc", 1, 0, true}, Do([](UIText& t) { t.MoveCaretToEnd(); }), {"abc", 3, 0, false}},
        {"set caret where it stands ends", {"abc", 0, 3, true}, Do([](UIText& t) { t.SetCaret(0); }),
         {"abc", 0, 3, false}},
        {"to the end from the end ends", {"abc", 3, 0, true}, Do([](UIText& t) { t.MoveCaretToEnd(); }),
         {"abc", 3, 0, false}},
        {"reset keeps selecting", {"abc", 2, 1, true}, Do([](UIText& t) { t.ResetCaret(); }), {"abc", 0, 0, true}},
        {"select all", {"abc", 1, 1, false}, Do([](UIText& t) { t.SelectAll(); }), {"abc", 3, 0, true}},
        {"extend", {"abc", 1, 0, false}, [](UIText& t) { return t.ExtendSelectionTo(9); }, {"abc", 3, 1, true}},
        {"extend keeps the anchor", {"abc", 1, 2, true}, [](UIText& t) { return t.ExtendSelectionTo(0); },
         {"abc", 0, 2, true}},
    });
}

TEST_F(UITextEditTest, PointerPlacesAndSelectsWords)
{
    // "ab cd": a 0..5, b 5..10, space 10..12.5, c 12.5..17.5, d 17.5..22.5.
    const auto click = [](Vec2 p) { return Do([=](UIText& t) { t.PlaceCaretAt(p); }); };
    // Selects from anchor to caret with the space before the word: x 16 falls on "c" and gives 2
    // to 5. On the space itself the result is an empty selection at 2, still marked as selecting.
    const auto doubleClick = [](Vec2 p) { return Do([=](UIText& t) { t.SelectWordAt(p); }); };
    Run({
        {"click", {"ab cd", 0, 4, true}, click({6, 10}), {"ab cd", 1, 1, false}},
        {"click past the end", {"ab cd", 0, 0, false}, click({90, 10}), {"ab cd", 5, 5, false}},
        {"second word with the space before it", {"ab cd", 0, 0, false}, doubleClick({16, 10}),
         {"ab cd", 5, 2, true}},
        {"first word alone", {"ab cd", 0, 0, false}, doubleClick({6, 10}), {"ab cd", 2, 0, true}},
        {"on the space", {"ab cd", 0, 0, false}, doubleClick({10.5F, 10}), {"ab cd", 2, 2, true}},
        {"empty text", {"", 0, 0, false}, doubleClick({0, 0}), {"", 0, 0, false}},
    });
}

// From caret 1 the right edge of "b" is 10; on the next line "c" ends at 5 and "d" at 10, so the
// caret goes to 4. When there is no line to go to, or no character at the caret, nothing changes
// and a selection survives even a plain move.
TEST_F(UITextEditTest, UpAndDownFollowTheLines)
{
    // Wrapped at 18: "ab " / "cd " / "ef".
    const auto up = [](bool extend) { return Do([=](UIText& t) { t.MoveCaretUp(extend); }); };
    const auto down = [](bool extend) { return Do([=](UIText& t) { t.MoveCaretDown(extend); }); };
    Run(
        {
            {"down", {"ab cd ef", 1, 0, false}, down(false), {"ab cd ef", 4, 0, false}},
            {"shift-down", {"ab cd ef", 1, 0, false}, down(true), {"ab cd ef", 4, 1, true}},
            {"up", {"ab cd ef", 7, 0, true}, up(false), {"ab cd ef", 4, 0, false}},
            {"up from line 0", {"ab cd ef", 1, 0, true}, up(false), {"ab cd ef", 1, 0, true}},
            {"down from the last line", {"ab cd ef", 7, 0, true}, down(false), {"ab cd ef", 7, 0, true}},
            {"after the last character", {"ab cd ef", 8, 0, true}, up(false), {"ab cd ef", 8, 0, true}},
            {"after the last character, down", {"ab cd ef", 8, 0, true}, down(false), {"ab cd ef", 8, 0, true}},
        },
        18);
    // The target is the first entry reaching the right edge of the caret's
    // character; a line 0 ended by a leading line feed has no entries and
    // stops an upward move.
    Run({
        {"single line", {"abc", 1, 0, true}, down(false), {"abc", 1, 0, true}},
        {"into a line feed's line", {"ab\ncd", 1, 0, false}, down(false), {"ab\ncd", 4, 0, false}},
        {"up to a line feed's line", {"\nab\ncd", 5, 0, false}, up(false), {"\nab\ncd", 2, 0, false}},
        {"up into an empty line 0", {"\nab", 2, 0, true}, up(false), {"\nab", 2, 0, false}},
        {"shift-up into an empty line 0", {"\nab", 2, 0, true}, up(true), {"\nab", 2, 0, true}},
    });
}

TEST_F(UITextEditTest, EveryChangeNotifies)
{
    UIText& text = Text({"ab", 0, 0, false});
    // Set by hand, since no mesh is built here; the notice has to clear it again.
    text.meshValid = true;
    const int before = owner.layouts;
    text.MoveCaretRight(false, true);
    EXPECT_FALSE(text.meshValid);
    EXPECT_GT(owner.layouts, before);
    // Nothing to do: no notice.
    text.CompileText();
    text.meshValid = true;
    const int quiet = owner.layouts;
    // The caret already stands at 1, but the extending move above left a selection, which this
    // ends. The next move then anchors at 1 and reaches 0, and the ones after it find no room.
    text.SetCaret(1);
    text.MoveCaretLeft(false, true);
    text.MoveCaretLeft(false, true);
    EXPECT_EQ(text.caret, 0U);
    text.MoveCaretLeft(false, true);
    EXPECT_GT(owner.layouts, quiet);
    // Counted with the caret at 0 and the selection still on, so one more extending move to the
    // left changes nothing and must not give notice.
    const int atStart = owner.layouts;
    text.meshValid = true;
    text.MoveCaretLeft(false, true);
    EXPECT_EQ(owner.layouts, atStart);
    EXPECT_TRUE(text.meshValid);
}
} // namespace
