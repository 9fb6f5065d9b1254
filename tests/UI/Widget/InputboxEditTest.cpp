/*
 * Plays user input into an Inputbox by calling its focus, key, text and pointer methods directly,
 * then compares text, caret, value and the events in "trace". Button and modifier state comes from
 * the process-wide Input object, so it has to be injected and routed before the call that reads
 * it, and it stays until changed. An edit runs from Focus to Return or Blur and reports at most
 * one commit for what the user changed. On Int and Float boxes a drag on the prefix label scrubs
 * the value, while on a text box a press there works on the caret and selection.
 */
#include "Core/UI/Clipboard.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "UI/UI.h"
#include "UI/UIText.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

namespace
{
using ke::Input;
using ke::ui::Inputbox;

// A window with the box "box" (a Lua global) whose OnValueChange and
// OnValueCommit append "change v" and "commit v" to "trace".
class InputboxEditTest : public ke::test::WidgetLuaFixture
{
protected:
    // Hooks both events up by method name, in the same script that defines the methods on obj. The
    // left button is pressed last and stays down for every test that doesn't release it.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        box = static_cast<Inputbox*>(window->AddByType(306, nullptr, false, true));
        box->mName = "box";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("box", box->GetSelfIntoLuaObj(L));
        Run("function obj:change(w, v) trace[#trace + 1] = 'change ' .. tostring(v) end "
            "function obj:commit(w, v) trace[#trace + 1] = 'commit ' .. tostring(v) end "
            "box.onValueChange = 'change' box.onValueCommit = 'commit'");
        // The pointer tests drag with the left button, as a user does.
        HoldLeftButton(true);
    }

    // The injected button shows in the Input state only after Route has processed it, so the two
    // belong together.
    static void HoldLeftButton(bool down)
    {
        Input::Instance().InjectMouseButton(SDL_BUTTON_LEFT, down);
        Route();
    }

    // Plays one input frame: begins it, begins routing and processes queued events until none is
    // left.
    static void Route()
    {
        Input& input = Input::Instance();
        input.BeginFrame();
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            input.ProcessEvent(record->event);
    }

    // Exactly these modifier keys are held ("Left Shift", "Left Ctrl", "Left Alt").
    static void Hold(std::initializer_list<const char*> keys)
    {
        // Every listed modifier is injected as either down or up, so a call replaces the earlier
        // set instead of adding to it. An empty list releases all three.
        Input& input = Input::Instance();
        for (const char* key : {"Left Shift", "Left Ctrl", "Left Alt"})
        {
            bool wanted = false;
            for (const char* held : keys)
                wanted = wanted || std::string(held) == key;
            input.InjectKey(key, wanted);
        }
        Route();
    }

    // Sends the key to the box without going through Input. For a key combination the modifiers
    // must be held first.
    void Key(const char* name) { box->KeyDown(Input::KeyCodeFromName(name)); }

    // Names the box as the focused widget before telling it so. No focused frame is set on this
    // path; a test that needs one calls the UI's SetFocus.
    void Focus()
    {
        ui->mFocusedWidget = box;
        box->Focus();
    }

    // Ends the edit as a loss of focus does, which is where a changed value gets committed.
    void Blur()
    {
        ui->mFocusedWidget = nullptr;
        box->FocusEnd();
    }

    ke::ui::UIText& Text() { return *box->mFrame.text; }

    Inputbox* box = nullptr;
};

TEST_F(InputboxEditTest, ReturnEndsASingleLineEditWithOneCommit)
{
    Run("box.inputType = 'Int' box.range = Range(0, 10) box.value = 3");
    Focus();
    Text().SelectAll();
    box->TextInput("12");
    // The text stays as typed, 12, while the edit is open. Return applies the range and rewrites
    // it as 10, and both events report the limited value.
    EXPECT_EQ(box->mFrame.GetText(), "12");
    Key("Return");
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(box->mFrame.GetText(), "10");
    EXPECT_EQ(Trace(), "change 10 | commit 10");

    Run("trace = {}");
    Focus();
    Key("Return"); // nothing changed: no commit
    EXPECT_EQ(Trace(), "");

    // Return clears the UI's focus as a click elsewhere does: the frame too.
    ui->SetFocus(box, &box->mFrame);
    Key("Return");
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->GetFocusedFrame(), nullptr);
}

TEST_F(InputboxEditTest, KeysEditTheText)
{
    struct Case
    {
        bool multiLine;
        uint64_t caret;
        std::initializer_list<const char*> modifiers;
        const char* key;
        const char* text;
        uint64_t caretAfter;
    };
    // All cases start from "hello world", 11 characters long, where caret 5 is just after "hello".
    // Tab and Return insert a character only in a multi-line box, Ctrl+Right from 0 stops at 5,
    // and Ctrl+A leaves the caret at the end, 11.
    const Case cases[] = {
        {false, 5, {}, "Backspace", "hell world", 4},
        {false, 0, {}, "Delete", "ello world", 0},
        {false, 0, {}, "Backspace", "hello world", 0},
        {false, 5, {}, "Tab", "hello world", 5},
        {true, 5, {}, "Tab", "hello\t world", 6},
        {true, 5, {}, "Return", "hello\n world", 6},
        {false, 5, {}, "End", "hello world", 11},
        {false, 5, {}, "Home", "hello world", 0},
        {false, 0, {"Left Ctrl"}, "Right", "hello world", 5},
        {false, 3, {"Left Ctrl"}, "A", "hello world", 11},
    };
    for (const Case& c : cases)
    {
        // Restores the text for each case, because the previous one may have edited it.
        Run("box.value = 'hello world'");
        Text().SetMultiLine(c.multiLine);
        Focus();
        Text().SetCaret(c.caret);
        Hold(c.modifiers);
        Key(c.key);
        // Released before the next case, as held modifiers stay in the shared Input state.
        Hold({});
        EXPECT_EQ(Text().text, c.text) << c.key;
        EXPECT_EQ(Text().caret, c.caretAfter) << c.key;
        // None of these keys ends the edit. That includes Return, which inserts a line break in a
        // multi-line box instead of giving up the focus.
        EXPECT_EQ(ui->mFocusedWidget, box) << c.key;
        Blur();
    }
    // Shift+Home selects back to the start; typing replaces the selection.
    Run("box.value = 'hello world'");
    Text().SetMultiLine(false);
    Focus();
    Text().SetCaret(5);
    Hold({"Left Shift"});
    Key("Home");
    Hold({});
    // "hello" is selected from 5 back to 0, so "bye" replaces it and the caret lands at 3.
    box->TextInput("bye");
    EXPECT_EQ(Text().text, "bye world");
    EXPECT_EQ(Text().caret, 3U);
    // Home after Shift+Home leaves nothing selected: typing inserts.
    Hold({"Left Shift"});
    Key("Home");
    Hold({});
    // Shift+Home had selected "bye". A plain Home drops that selection although the caret is
    // already at 0, and "so " is then inserted in front.
    Key("Home");
    box->TextInput("so ");
    EXPECT_EQ(Text().text, "so bye world");
}

// The clipboard of SDL's dummy video driver lives in this process.
class InputboxClipboardTest : public InputboxEditTest
{
protected:
    void SetUp() override
    {
        InputboxEditTest::SetUp();
        // SDL picks its video driver during initialisation, so the hint has to be set before that.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            GTEST_SKIP() << SDL_GetError();
        // Reached only when SDL started. A skipped test still runs TearDown, which must not quit a
        // subsystem that was never opened.
        video = true;
    }

    void TearDown() override
    {
        if (video)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        InputboxEditTest::TearDown();
    }

    bool video = false;
};

TEST_F(InputboxClipboardTest, CopyCutAndPasteFollowTheirKeys)
{
    Run("box.value = 'abc'");
    Focus();
    Hold({"Left Ctrl"});
    Key("C");
    EXPECT_EQ(ke::system::GetTextFromClipboard(), "abc") << "no selection copies everything";
    // Overwrites the clipboard so that the next check can tell Ctrl+X's copy from the one Ctrl+C
    // made.
    ke::system::CopyTextToClipboard("zz");
    Key("X");
    EXPECT_EQ(ke::system::GetTextFromClipboard(), "abc");
    EXPECT_EQ(Text().text, "abc") << "a cut without selection changes nothing";

    struct Case
    {
        std::initializer_list<const char*> modifiers;
        const char* key;
        const char* text;
    };
    // The text carries over from case to case. Ctrl+V with Shift or Alt added pastes nothing, then
    // Ctrl+V and Shift+Insert each put a "+" at the front: "abc", "+abc", "++abc".
    for (const Case& c : {Case{{"Left Ctrl", "Left Shift"}, "V", "abc"}, Case{{"Left Ctrl", "Left Alt"}, "V", "abc"},
                          Case{{"Left Ctrl"}, "V", "+abc"}, Case{{"Left Shift"}, "Insert", "++abc"}})
    {
        Text().SetCaret(0);
        ke::system::CopyTextToClipboard("+");
        Hold(c.modifiers);
        Key(c.key);
        EXPECT_EQ(Text().text, c.text) << c.key;
    }
    Hold({"Left Ctrl"});
    Text().SelectAll();
    // Ctrl+Insert copies, while Shift+Insert above pastes.
    Key("Insert");
    EXPECT_EQ(ke::system::GetTextFromClipboard(), "++abc");
    Text().ExtendSelectionTo(2);
    // Setting the caret drops the old selection and anchors the new one at 0. Extending it to 2
    // selects "++", which Ctrl+X then cuts.
    Text().SetCaret(0);
    Text().ExtendSelectionTo(2);
    Key("X");
    EXPECT_EQ(ke::system::GetTextFromClipboard(), "++");
    EXPECT_EQ(Text().text, "abc");

    // Without the focus a paste does nothing.
    Blur();
    Hold({});
    // The clipboard still holds "++", so a paste that went through would show in the text.
    box->Paste();
    EXPECT_EQ(Text().text, "abc");
}

TEST_F(InputboxEditTest, ScrubbingTheIntPrefixSteps)
{
    Run("box.inputType = 'Int' box.range = Range(0, 100) box.value = 50 box.prefixLabel = 'X'");
    ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    ASSERT_NE(prefix, nullptr);
    Focus();
    // Never more than 3 units from the press: nothing changes.
    box->PressStart(prefix, {0, 0}, 1);
    // The pointer is 3 away on each axis, over 4 in a straight line, so the limit applies to each
    // axis by itself.
    box->MouseMove(prefix, {3, -3});
    box->Press(prefix, {3, -3});
    EXPECT_EQ(box->mIntValue, 50);
    EXPECT_EQ(Trace(), "");

    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {5, 0}); // starts the scrub, changes nothing
    // Passing the limit captures the press and asks for the scrub cursor. The movement that starts
    // the scrub is used up and does not count as a step.
    EXPECT_TRUE(ui->mPressCaptured);
    EXPECT_EQ(ui->mCursorRequest, 9);
    EXPECT_EQ(box->mIntValue, 50);
    Hold({"Left Shift"});
    // Two moves of 5 at a tenth add 0.5 each. The fraction is carried along, so only the second
    // one changes the value, from 50 to 51.
    box->MouseMove(prefix, {10, 0});
    box->MouseMove(prefix, {15, 0}); // 10 units at a tenth: 1
    Hold({});
    // Without Shift a unit counts fully, and 3 units down take 51 to 48. The release then commits
    // once.
    box->MouseMove(prefix, {15, 3}); // down decreases
    box->Press(prefix, {15, 3});
    EXPECT_EQ(box->mIntValue, 48);
    EXPECT_FALSE(ui->mPressCaptured);
    EXPECT_EQ(Trace(), "change 51 | change 48 | commit 48");

    // A cancelled scrub goes back to its start value without a commit.
    Run("trace = {}");
    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {5, 0});
    box->MouseMove(prefix, {25, 0});
    // The value went from 48 to 68. The cancel puts 48 back and reports it as a change, and the
    // later blur finds nothing to commit.
    box->PressCancel();
    EXPECT_EQ(box->mIntValue, 48);
    EXPECT_EQ(Trace(), "change 68 | change 48");
    Blur();
    EXPECT_EQ(Trace(), "change 68 | change 48");

    // Past the end of the range the value stays, and so do the events.
    Run("trace = {}");
    Focus();
    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {5, 0});
    // 60 units from 48 would be 108, which is limited to 100. The two moves after it leave the
    // value at 100 and add no events.
    box->MouseMove(prefix, {65, 0});
    box->MouseMove(prefix, {75, 0});
    box->MouseMove(prefix, {85, 0});
    box->Press(prefix, {85, 0});
    EXPECT_EQ(Trace(), "change 100 | commit 100");

    // A typed value is committed, not forgotten, when a press on the label
    // begins the edit again from it.
    Run("trace = {}");
    Text().SelectAll();
    box->TextInput("7");
    // The pointer doesn't move, so no scrub starts. The typed 7 in place of 100 must still be
    // reported with exactly one change and one commit.
    box->PressStart(prefix, {0, 0}, 1);
    box->Press(prefix, {0, 0});
    Blur();
    EXPECT_EQ(Trace(), "change 7 | commit 7");
}

TEST_F(InputboxEditTest, OnlyALeftButtonDragScrubsOrSelects)
{
    Run("box.inputType = 'Int' box.value = 5 box.prefixLabel = 'X'");
    ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    Focus();
    box->PressStart(prefix, {0, 0}, 1);
    // The press has started, but the Input state now says that the button is up, so the following
    // moves must be ignored even though they pass the limit.
    HoldLeftButton(false);
    box->MouseMove(prefix, {10, 0});
    box->MouseMove(prefix, {30, 0});
    EXPECT_FALSE(ui->mPressCaptured) << "a move without the button starts no scrub";
    EXPECT_EQ(box->mIntValue, 5);
    HoldLeftButton(true);
    box->MouseMove(prefix, {40, 0});
    EXPECT_TRUE(ui->mPressCaptured);
    // Starting the scrub left the value at 5, and still the cancel reports its start value as a
    // change.
    box->PressCancel();
    EXPECT_EQ(Trace(), "change 5");
    Blur();

    // A selection follows the pointer only while the button is down.
    Run("box.inputType = 'Text' box.value = 'one two'");
    Focus();
    box->PressStart(nullptr, {0, 0}, 1);
    ASSERT_TRUE(Text().selecting);
    // The unlaid text puts every point at its end: start the drag at 0.
    Text().caret = 0;
    Text().selAnchor = 0;
    HoldLeftButton(false);
    // With the button up the far pointer position is ignored, and caret and anchor stay together.
    // The same move with the button down moves the caret away from the anchor.
    box->MouseMove(nullptr, {1000, 1000});
    EXPECT_EQ(Text().caret, Text().selAnchor);
    HoldLeftButton(true);
    box->MouseMove(nullptr, {1000, 1000});
    EXPECT_NE(Text().caret, Text().selAnchor);
}

TEST_F(InputboxEditTest, OnlyAMousePressOnThePrefixEntersTheScrubMode)
{
    Run("box.inputType = 'Float' box.prefixLabel = 'X'");
    ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    for (const bool touch : {true, false})
    {
        SDL_Event event{};
        event.type = touch ? SDL_FINGERMOTION : SDL_MOUSEMOTION;
        // A single motion event, finger or mouse, is enough to switch the UI's touch mode, which
        // the press below depends on.
        ui->OnSDLEvent(event);
        ASSERT_EQ(ui->IsTouchMode(), touch);
        box->PressStart(prefix, {0, 0}, 1);
        // The drag is armed for touch and mouse alike; only the mouse press enters the scrub mode.
        EXPECT_TRUE(ui->mDragArmed) << touch;
        EXPECT_EQ(ui->IsScrubbing(), !touch) << touch;
        // Ends the press so that the second pass starts without an armed drag.
        box->PressCancel();
    }
}

TEST_F(InputboxEditTest, AScriptAssignmentDuringAnEditIsNoChangeOfTheUsers)
{
    Run("box.inputType = 'Int' box.value = 3 box.prefixLabel = 'X'");
    Focus();
    // Assigned in the middle of an edit, the 7 becomes the value the edit is compared with, so the
    // blur sees no difference.
    Run("box.value = 7");
    EXPECT_EQ(box->mIntValue, 7);
    Blur();
    EXPECT_EQ(Trace(), "") << "the edit began again from 7";

    // While the user scrubs, the script's value gives way.
    Focus();
    ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {5, 0});
    ASSERT_TRUE(ui->mPressCaptured);
    // The scrub started at x = 5, so moving to 7 adds 2 to the value 7.
    box->MouseMove(prefix, {7, 0});
    // Ignored while the press is captured: the value stays 9, and 9 is what the release commits.
    Run("box.value = 40");
    EXPECT_EQ(box->mIntValue, 9);
    box->Press(prefix, {7, 0});
    EXPECT_EQ(Trace(), "change 9 | commit 9");
}

TEST_F(InputboxEditTest, TheCursorFollowsThePartUnderThePointer)
{
    Run("box.prefixLabel = 'X'");
    const ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    struct Case
    {
        const char* setup;
        const ke::ui::UIFrame* frame;
        uint8_t cursor;
    };
    // The order of the cases matters, because an empty setup keeps the state left by the one
    // before it. The prefix gives 9 only for Int and Float, the box's own frame gives 3, and a
    // disabled box gives 1 everywhere.
    for (const Case& c : {Case{"box.inputType = 'Text'", &box->mFrame, 3}, Case{"", prefix, 1},
                          Case{"box.inputType = 'Int'", prefix, 9}, Case{"box.inputType = 'Float'", prefix, 9},
                          Case{"", &box->mFrame, 3}, Case{"", nullptr, 1}, Case{"box.enabled = false", prefix, 1},
                          Case{"", &box->mFrame, 1}})
    {
        Run(c.setup);
        EXPECT_EQ(box->GetCursor(c.frame), c.cursor) << c.setup;
    }
}

TEST_F(InputboxEditTest, FloatScrubStepsFollowRangeAndWrap)
{
    struct Case
    {
        const char* setup;
        float move;
        double value;
    };
    // The step per unit depends on the setup. Range 0 to 1 gives 0.004, so 10 units add 0.04; with
    // no range, 0 rises by 0.03 per unit and 1e300 by 3 percent of itself. With wrap 360 a unit is
    // 1.4: from 355, 5 units add 7 and 362 wraps to 2. An infinite wrap leaves the value at 1.
    for (const Case& c : {Case{"box.range = Range(0, 1) box.value = 0.5", 10, 0.54},
                          Case{"box.range = Range(0, 0) box.value = 0", 10, 0.3},
                          Case{"box.range = Range(0, 0) box.wrap = 360 box.value = 10", 10, 24},
                          Case{"box.range = Range(0, 0) box.wrap = 360 box.value = 355", 5, 2},
                          Case{"box.range = Range(0, 0) box.value = 1e300", 10, 1e300 + 1e300 * 0.3},
                          // A step past the largest double changes nothing.
                          Case{"box.range = Range(0, 0) box.value = 1e308", 200, 1e308},
                          Case{"box.range = Range(0, 0) box.wrap = math.huge box.value = 1", 10, 1}})
    {
        // Resets wrap, type and label first, since a wrap set by one case would change the steps
        // of the next.
        Run("box.wrap = 0 box.inputType = 'Float' box.prefixLabel = 'X'");
        Run(c.setup);
        ke::ui::UIFrame* prefix = box->GetPrefixFrame();
        box->PressStart(prefix, {0, 0}, 1);
        // These 4 units only start the scrub. The case's own distance is measured from here.
        box->MouseMove(prefix, {4, 0});
        box->MouseMove(prefix, {4 + c.move, 0});
        box->Press(prefix, {4 + c.move, 0});
        EXPECT_DOUBLE_EQ(box->mFloatValue, c.value) << c.setup;
    }
    // A NaN typed or assigned cannot be dragged: no step reports a change.
    Run("box.wrap = 0 box.value = 0/0 trace = {}");
    ke::ui::UIFrame* prefix = box->GetPrefixFrame();
    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {4, 0});
    box->MouseMove(prefix, {14, 0});
    box->MouseMove(prefix, {24, 0});
    // NaN compares unequal even to itself, so a plain comparison of old and new value would report
    // a change at every step.
    EXPECT_TRUE(std::isnan(box->mFloatValue));
    EXPECT_EQ(Trace(), "");
    box->PressCancel();
    // At the end of the range further steps change nothing and report nothing.
    Run("box.range = Range(0, 1) box.value = 0.98 trace = {}");
    box->PressStart(prefix, {0, 0}, 1);
    box->MouseMove(prefix, {4, 0});
    // 10 units add 0.04 to 0.98, and 1.02 is limited to 1. The next move computes the same 1 and
    // must stay silent.
    box->MouseMove(prefix, {14, 0});
    box->MouseMove(prefix, {24, 0});
    EXPECT_EQ(box->mFloatValue, 1);
    EXPECT_EQ(Trace(), "change 1.0");
    box->PressCancel();
}

TEST_F(InputboxEditTest, APressPlacesTheCaretOrSelects)
{
    Run("box.value = 'one two three' box.prefixLabel = 'P'");
    Focus();
    // On the prefix of a text box: like a press anywhere else.
    box->PressStart(box->GetPrefixFrame(), {0, 0}, 1);
    // A text box has no value to scrub, so a press on its label arms no drag and starts a
    // selection instead.
    EXPECT_FALSE(ui->mDragArmed);
    EXPECT_TRUE(Text().selecting);
    box->Press(nullptr, {0, 0});
    EXPECT_FALSE(Text().selecting) << "an empty selection ends with the press";
    // A press with a count of 3 selects the whole text. Since that selection is not empty, it
    // outlasts the release, unlike the one above.
    box->PressStart(nullptr, {0, 0}, 3);
    box->Press(nullptr, {0, 0});
    EXPECT_EQ(Text().GetSelectedText(), "one two three");
    EXPECT_TRUE(Text().selecting);
}
} // namespace
