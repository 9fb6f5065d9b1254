// Input routing: event sequences against windows of probes.

#include "UIInputFixture.h"

#include "UI/UI.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::test::Probe;
using ke::ui::Window;
using Vec2 = TVector2<float>;

// AddProbe passes each of these to Bind, so a probe made with the list traces every press step as
// "<name>.<event>". A widget that stays out of a press shows up as a missing entry.
const std::vector<std::string> kPressEvents{"OnPressStart", "OnPress", "OnPressCancel"};

// Window A (10, 10, 300 x 200) with probes a1 and a2 side by side; window B
// (400, 10, 300 x 200) with probe b1.
class UIInputTest : public ke::test::UIInputFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first: AddWindow and AddProbe use the UI manager, the Lua state
        // and the clock that it prepares.
        UIInputFixture::SetUp();
        windowA = AddWindow("A", 10, 10, 300, 200);
        a1 = AddProbe(*windowA, "a1", 100, 50, kPressEvents);
        a2 = AddProbe(*windowA, "a2", 100, 50, kPressEvents);
        windowB = AddWindow("B", 400, 10, 300, 200);
        b1 = AddProbe(*windowB, "b1", 100, 50, kPressEvents);
        // Centre reads the rect that the layout fills in, so every position the tests aim at
        // depends on this call. A test that adds widgets later calls Layout again before aiming at
        // them.
        Layout();
    }

public:
    // Public because the case tables hold lambdas that reach these through a UIInputTest&. Each
    // test body belongs to a class derived from this one, and C++ does not let it read protected
    // members through a reference to the base.
    Window* windowA = nullptr;
    Window* windowB = nullptr;
    Probe* a1 = nullptr;
    Probe* a2 = nullptr;
    Probe* b1 = nullptr;
};

TEST_F(UIInputTest, ThePressCycleEndsWithPressOnlyOnTheWidgetThatStartedIt)
{
    struct Case
    {
        const char* name;
        // A function rather than a ready list, so the centres are read when the case runs.
        std::function<std::vector<SDL_Event>(UIInputTest&)> events;
        const char* trace;
    };
    const std::vector<Case> cases{
        {"press and release on a1",
         [](UIInputTest& t) { return std::vector{Button(true, Centre(*t.a1)), Button(false, Centre(*t.a1))}; },
         "a1.OnPressStart | a1.OnPress"},
        {"press on a1, release on a2",
         [](UIInputTest& t) {
             // The motion carries the held press over a2 before the release. The expected trace
             // shows that a2 gets no event of its own and that a1 gets a cancel in place of
             // OnPress.
             return std::vector{Button(true, Centre(*t.a1)), Motion(Centre(*t.a2)), Button(false, Centre(*t.a2))};
         },
         "a1.OnPressStart | a1.OnPressCancel"},
        {"press on a1, release in window B",
         [](UIInputTest& t) { return std::vector{Button(true, Centre(*t.a1)), Button(false, Centre(*t.b1))}; },
         "a1.OnPressStart | a1.OnPressCancel"},
        {"Esc while pressed",
         [](UIInputTest& t) {
             // The cancel comes from the Esc key. The release that follows, though still over a1,
             // must add neither an OnPress nor a second OnPressCancel.
             return std::vector{Button(true, Centre(*t.a1)), Key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE),
                                Button(false, Centre(*t.a1))};
         },
         "a1.OnPressStart | a1.OnPressCancel"},
        {"right button", [](UIInputTest& t) {
             // Press events belong to the left button: the same sequence with the right one leaves
             // the trace empty.
             return std::vector{Button(true, Centre(*t.a1), SDL_BUTTON_RIGHT),
                                Button(false, Centre(*t.a1), SDL_BUTTON_RIGHT)};
         },
         ""},
    };
    for (const Case& c : cases)
    {
        // The trace is one Lua global shared by the cases, so it is emptied to compare only this
        // case's events.
        Run("trace = {}");
        Send(c.events(*this));
        EXPECT_EQ(Trace(), c.trace) << c.name;
        // Whichever way the press ended, no widget may remain as the pressed one, or the next case
        // would begin with a press under way.
        EXPECT_EQ(ui->mPressedWidget, nullptr) << c.name;
    }
}

// A handler that deletes a widget the routing is about to hover or focus
// leaves the manager holding no freed widget.
TEST_F(UIInputTest, AWidgetDeletedByAHandlerOnTheWayIsNeitherHoveredNorFocused)
{
    // The lambda captures the fixture and reads windowA and windowB at the time of the call, so it
    // searches the windows of the running case although both are made anew for each one.
    ke::lua::StateView(lua.state->Lua()).SetFunction("delete", [this](const std::string& name) {
        for (Window* window : {windowA, windowB})
            if (ke::ui::Widget* found = window->FindChildByName(name))
                ui->DeleteWidget(found);
    });
    struct Case
    {
        const char* name;
        // The event of a1 that runs the deletion. It is chosen to fire in the middle of the
        // routing, such as OnFocusEnd, which runs while the focus is on its way from a1 to b1.
        const char* handler; // on a1
        const char* deleted;
        std::function<std::vector<SDL_Event>(UIInputTest&)> events;
    };
    // The windows from SetUp go first, since each case builds its own pair under the same names.
    // Those probes are made without the press events, so the handler set below is their only
    // binding.
    ui->DeleteWindow(windowA);
    ui->DeleteWindow(windowB);
    const std::vector<Case> cases{
        {"focus leaves a1 for b1", "OnFocusEnd", "b1",
         [](UIInputTest& t) { return std::vector{Button(true, Centre(*t.b1)), Button(false, Centre(*t.b1))}; }},
        {"hover leaves a1 for a2", "OnHoverEnd", "a2",
         [](UIInputTest& t) { return std::vector{Motion(Centre(*t.a2))}; }},
        {"a1 pressed", "OnPress", "a1",
         [](UIInputTest& t) { return std::vector{Button(true, Centre(*t.a1)), Button(false, Centre(*t.a1))}; }},
    };
    for (const Case& c : cases)
    {
        windowA = AddWindow("A", 10, 10, 300, 200);
        a1 = AddProbe(*windowA, "a1", 100, 50);
        a2 = AddProbe(*windowA, "a2", 100, 50);
        windowB = AddWindow("B", 400, 10, 300, 200);
        b1 = AddProbe(*windowB, "b1", 100, 50);
        Layout();
        // The Lua handler calls back into C++, so the widget is deleted while OnSDLEvent is still
        // on the stack.
        Run(std::string("obj.handler = function() delete('") + c.deleted + "') end");
        a1->SetEvent(c.handler, "handler");
        // Hover and focus both start on a1. Without that, moving to a2 or clicking b1 would leave
        // nothing, and the OnHoverEnd or OnFocusEnd handler would not run.
        Send(Motion(Centre(*a1)));
        ui->SetFocus(a1, &a1->mFrame);
        Send(c.events(*this));
        // The set of widgets that exist now. The pointers held by the manager are looked up in it
        // by address, which needs no access to the widget itself.
        const auto& live = ke::ui::LiveWidgets();
        for (const ke::ui::Widget* held : {ui->mHoveredWidget, ui->mFocusedWidget, ui->mPressedWidget.get()})
        {
            EXPECT_TRUE(!held || live.count(held)) << c.name;
            // The flag is read only from a widget found in the live set. A stale pointer thus
            // fails the expectation above without being dereferenced.
            if (held && live.count(held))
            {
                EXPECT_FALSE(held->mDestroyed) << c.name;
            }
        }
        // (780, 580) is empty screen: the windows end at x 310 and 700 and at y 210. Hover and
        // focus are moved off the probes before their windows are deleted, so the next case starts
        // with neither.
        Send(Motion({780, 580}));
        ui->SetFocus(nullptr, nullptr);
        ui->DeleteWindow(windowA);
        ui->DeleteWindow(windowB);
    }
}

TEST_F(UIInputTest, AClickFocusesAndRaisesAndEmptySpaceClearsTheFocus)
{
    EXPECT_TRUE(Send(Button(true, Centre(*a1))));
    Send(Button(false, Centre(*a1)));
    EXPECT_EQ(ui->mFocusedWidget, a1);
    EXPECT_EQ(ui->GetFocusedWindow().get(), windowA);
    // The back of mZOrder is the top. Window B was added after A and lay above it, so A is last
    // only because the click raised it.
    EXPECT_EQ(ui->mZOrder.back(), windowA);

    // A press over no window is not consumed, which leaves it to whatever else handles input, yet
    // it still takes the focus from a1.
    EXPECT_FALSE(Send(Button(true, {780, 580})));
    Send(Button(false, {780, 580}));
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->GetFocusedWindow(), nullptr);
}

TEST_F(UIInputTest, PopupsCloseOnAClickElsewhereAndOnEscReleaseButNotOnAClickInside)
{
    Window* popup = AddWindow("popup", 100, 300, 100, 100);
    Probe* inside = AddProbe(*popup, "inside", 50, 50);
    ui->OpenPopup(popup, windowA, {100, 300});
    Layout();
    ASSERT_TRUE(popup->IsPopup());

    Click(Centre(*inside));
    EXPECT_TRUE(popup->IsVisible()) << "a click inside the popup";
    // Press and release of Esc are sent as separate frames to tell which of them closes the popup:
    // the press leaves it open and the release hides it.
    Send(Key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    EXPECT_TRUE(popup->IsVisible()) << "Esc pressed";
    Send(Key(false, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE));
    EXPECT_FALSE(popup->IsVisible()) << "Esc released";

    // Closing only hid the popup, so the same window can be opened a second time.
    ui->OpenPopup(popup, windowA, {100, 300});
    Layout();
    Click(Centre(*b1));
    EXPECT_FALSE(popup->IsVisible()) << "a click in a normal window";
}

TEST_F(UIInputTest, TabMovesTheFocusAmongSiblingsWithoutWrapping)
{
    Probe* a3 = AddProbe(*windowA, "a3", 100, 50);
    Layout();
    // One key-down event, sent again for every step. No release is needed between them for Tab to
    // move the focus once more.
    const SDL_Event tab = Key(true, SDL_SCANCODE_TAB, SDLK_TAB);
    ui->SetFocus(a1, &a1->mFrame);
    Send(tab);
    EXPECT_EQ(ui->mFocusedWidget, a2);
    Send(tab);
    EXPECT_EQ(ui->mFocusedWidget, a3);
    Send(tab);
    EXPECT_EQ(ui->mFocusedWidget, a3) << "the last child keeps the focus";
    // Shift goes through the input layer as a key of its own, since the held keys are tracked
    // there and the Tab event carries no modifier. Its release in the same batch keeps it from
    // counting as held afterwards.
    Send({Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT), tab, Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT)});
    EXPECT_EQ(ui->mFocusedWidget, a2) << "Shift-Tab";

    auto* box = static_cast<ke::ui::Inputbox*>(windowA->AddByType(ke::ui::kInputboxTypeId, nullptr, false, true));
    // The text object has to exist before the next line dereferences it to switch on multi-line
    // editing.
    box->mFrame.EnsureText();
    box->mFrame.text->SetMultiLine(true);
    // The box is the last child of window A, where Tab would not move the focus anyway.
    ui->SetFocus(box, &box->mFrame);
    Send(tab);
    EXPECT_EQ(ui->mFocusedWidget, box) << "a multi-line input box keeps Tab";
}

TEST_F(UIInputTest, KeysAndTextReachTheFocusedWidgetOnlyWhileTheUIHasTheInputOrAFocus)
{
    ui->SetInputActive(false);
    EXPECT_FALSE(Send(Key(true, SDL_SCANCODE_A, SDLK_a))) << "no input, no focus";
    EXPECT_FALSE(Send(Text("x")));

    Bind(*a1, {"OnKeyDown", "OnKeyUp"});
    ui->SetFocus(a1, &a1->mFrame);
    // Focusing a widget can log hooks of its own. Clearing them here leaves the typed text as the
    // only entry to compare below.
    Probe::hooks.clear();
    Run("trace = {}");
    // The result and the delivery are separate matters: false says that the UI did not claim the
    // key, while the trace below shows that a1 saw it.
    EXPECT_FALSE(Send(Key(true, SDL_SCANCODE_A, SDLK_a))) << "a focus without the input: seen, not consumed";
    Send(Key(false, SDL_SCANCODE_A, SDLK_a));
    Send(Text("x"));
    EXPECT_EQ(Trace(), "a1.OnKeyDown | a1.OnKeyUp");
    EXPECT_EQ(Probe::hooks, std::vector<std::string>{"a1.Text x"});

    ui->SetInputActive(true);
    EXPECT_TRUE(Send(Key(true, SDL_SCANCODE_B, SDLK_b)));
    // This event type reaches no widget. OnSDLEvent answers it with whether the UI has the input,
    // which is true since the call above.
    SDL_Event editing{};
    editing.type = SDL_TEXTEDITING;
    EXPECT_TRUE(Send(editing)) << "text editing is not routed and gives the input state";
}

TEST_F(UIInputTest, TheFocusedInputboxConsumesKeysEvenWithoutTheInput)
{
    auto* box = static_cast<ke::ui::Inputbox*>(windowA->AddByType(ke::ui::kInputboxTypeId, nullptr, false, true));
    ui->SetFocus(box, &box->mFrame);
    // The flag is written directly instead of through SetInputActive, so nothing else changes
    // between focusing the box and typing into it.
    ui->mInputActive = false;
    EXPECT_TRUE(ui->IsFocusedInputbox());
    // Compare a focused probe, which sees the key without the input but does not consume it. An
    // input box consumes it, so typing does not also act elsewhere.
    EXPECT_TRUE(Send(Key(true, SDL_SCANCODE_A, SDLK_a)));
    EXPECT_TRUE(Send(Text("a")));
}

TEST_F(UIInputTest, MotionWithAButtonHeldStaysInTheViewWhileTheUIHasNoInput)
{
    ui->SetInputActive(false);
    // A press on empty screen while the UI lacks the input, as when the mouse turns a camera. The
    // input layer now counts the button as held, and this keeps the next motion from hovering a1.
    Send(Button(true, {780, 580}));
    EXPECT_FALSE(Send(Motion(Centre(*a1))));
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
    Send(Button(false, {780, 580}));
    Send(Motion(Centre(*a1)));
    EXPECT_EQ(ui->mHoveredWidget, a1) << "hover follows once no button is held";
}

TEST_F(UIInputTest, TheWheelGoesUpFromTheHoveredWidgetUntilOneTakesIt)
{
    // The chain under test is inner, outer, window B. Only outer takes the wheel, while b1 is its
    // sibling and lies outside the chain.
    Probe* outer = AddProbe(*windowB, "outer", 200, 100);
    Probe* inner = AddProbe(*outer, "inner", 50, 50);
    outer->takesWheel = true;
    Layout();
    Send(Motion(Centre(*inner)));
    ASSERT_EQ(ui->mHoveredWidget, inner);
    const float speed = ui->mConfig.mouseWheelSpeed;
    // Both deltas are fractions on purpose: the event's whole-number fields truncate to 0 here, so
    // a result other than zero can come only from preciseX and preciseY.
    EXPECT_TRUE(Send(Wheel(0.5F, -0.25F)));
    ASSERT_EQ(inner->wheel.size(), 1U);
    EXPECT_EQ(inner->wheel[0], (Vec2{-0.5F * speed, -0.25F * speed})) << "precise deltas, x turned";
    ASSERT_EQ(outer->wheel.size(), 1U);
    // The wheel moves on to outer again because inner logs the delta but returns false. The count
    // of 2 shows one call per event.
    Send(Wheel(0, 1));
    EXPECT_EQ(outer->wheel.size(), 2U);
    EXPECT_EQ(b1->wheel.size(), 0U);

    Send(Motion({780, 580}));
    EXPECT_FALSE(Send(Wheel(0, 1))) << "nothing under the mouse";
}

// A panel's scroll bars learn their overflow from the window's layout, so
// the wheel scrolls a panel of 100 rows and the rows move with it.
TEST_F(UIInputTest, APanelOfAHundredRowsScrollsByTheWheel)
{
    ke::ui::Window* window = AddWindow("rows", 300, 100, 220, 220);
    auto* panel = static_cast<ke::ui::Panel*>(window->AddByType(303, nullptr, false, true));
    panel->mFrame.SetSizeAndSizing({200, 200}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    panel->SetPadding({0, 0});
    panel->SetScrolling(false, true);
    std::vector<Probe*> rows;
    for (int i = 0; i < 100; ++i)
    {
        rows.push_back(AddProbe(*panel, "row" + std::to_string(i), 180, 20));
        // Each row closes its line, so the rows stack one below the other even if two would fit
        // side by side.
        rows.back()->mFrame.endLine = true;
    }
    Layout();
    ke::ui::UIScroll& scroll = *panel->GetScroll();
    std::vector<float> before;
    for (const Probe* row : rows)
        before.push_back(row->mFrame.rect[1]);
    // One row a line: 2000 units of rows in a view of a little under 200.
    EXPECT_GT(scroll.maxScroll.y, 1800);
    // The furthest scroll is the content's height less the view's, so at the maximum the end of
    // the content meets the bottom of the view.
    EXPECT_EQ(scroll.maxScroll.y, scroll.content->contentSize.y - scroll.content->sizeInPx.y);
    EXPECT_TRUE(scroll.thumbY->visible);

    // The wheel goes to what is hovered, and row 2 lies near the top of the view, so the event
    // climbs from a visible row to the panel.
    Send(Motion(Centre(*rows[2])));
    const float speed = ui->mConfig.mouseWheelSpeed;
    EXPECT_TRUE(Send(Wheel(0, -3)));
    // A wheel delta of -3 moves the target forward by 3 x speed: the sign turns, and a positive
    // scroll position means further down the content.
    EXPECT_EQ(scroll.target.y, 3 * speed);
    // The position approaches its target over several updates, as the clock advances. The limit of
    // 50 steps of 0.05 s, 2.5 s in all, ends the loop even if the target is not reached; the
    // assertion after it then fails.
    for (int step = 0; step < 50 && scroll.pos.y != scroll.target.y; ++step)
    {
        now += 0.05;
        ui->Update(kScreen);
    }
    ASSERT_EQ(scroll.pos.y, 3 * speed);
    Layout();
    // Every row moved up by the offset, so the view shows the rows that lay
    // that far below it.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i]->mFrame.rect[1], before[i] - scroll.pos.y, 1) << "row " << i;
    // Row 3 began three rows below row 0, so it is above row 0's old place only if the scroll
    // covered more than those three rows.
    EXPECT_LT(rows[3]->mFrame.rect[1], before[0]) << "the first rows left the view";
}

// Dragging the vertical thumb scrolls by the content's share of the view
// (d pixels of thumb are d x content / view pixels of rows), the rows follow
// in the next layout, and a drag past the track's end stops at the last row.
TEST_F(UIInputTest, APanelOfAHundredRowsScrollsByDraggingItsThumb)
{
    ke::ui::Window* window = AddWindow("rows", 300, 100, 220, 220);
    auto* panel = static_cast<ke::ui::Panel*>(window->AddByType(303, nullptr, false, true));
    panel->mFrame.SetSizeAndSizing({200, 200}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    panel->SetPadding({0, 0});
    panel->SetScrolling(false, true);
    std::vector<Probe*> rows;
    for (int i = 0; i < 100; ++i)
    {
        rows.push_back(AddProbe(*panel, "row" + std::to_string(i), 180, 20));
        rows.back()->mFrame.endLine = true;
    }
    Layout();
    ke::ui::UIScroll& scroll = *panel->GetScroll();
    ASSERT_TRUE(scroll.thumbY->visible);
    std::vector<float> before;
    for (const Probe* row : rows)
        before.push_back(row->mFrame.rect[1]);
    // The gap between the top of the view and the first row, measured before scrolling. It serves
    // at the end to check the gap below the last row.
    const float inset = before[0] - scroll.content->rect[1];
    const float thumbTop = scroll.thumbY->rect[1];
    // The grip is 5 pixels below the thumb's top and centred across it, so the press lands on the
    // thumb and not on the track.
    const TVector2<float> grip{(scroll.thumbY->rect[0] + scroll.thumbY->rect[2]) / 2, thumbTop + 5};
    // Content height over view height. With 2000 pixels of rows in a view of 200 it would be 10,
    // and the drag of 30 pixels below would scroll 300.
    const float ratio = scroll.content->contentSize.y / scroll.content->sizeInPx.y;

    EXPECT_TRUE(Send(Button(true, grip)));
    Send(Motion({grip.x, grip.y + 30}));
    EXPECT_NEAR(scroll.pos.y, 30 * ratio, 0.01);
    // Unlike the wheel, a drag sets position and target together, so no updates of the clock are
    // needed before the rows can be checked.
    EXPECT_EQ(scroll.target.y, scroll.pos.y) << "a drag moves at once";
    Send(Button(false, {grip.x, grip.y + 30}));
    Layout();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i]->mFrame.rect[1], before[i] - scroll.pos.y, 1) << "row " << i;
    EXPECT_NEAR(scroll.thumbY->rect[1], thumbTop + 30, 1) << "the thumb stays under the pointer";

    // The thumb has moved by 30 pixels, so the same spot on it is now 30 pixels lower. Pressing at
    // the old grip could miss it.
    const TVector2<float> moved{grip.x, grip.y + 30};
    EXPECT_TRUE(Send(Button(true, moved)));
    Send(Motion({moved.x, moved.y + 1000}));
    Send(Button(false, {moved.x, moved.y + 1000}));
    // The 1000 pixels run far past the track, and the position is held at the maximum exactly, not
    // just near it.
    EXPECT_EQ(scroll.pos.y, scroll.maxScroll.y);
    Layout();
    // The last row ends the view as far from its bottom as the first row
    // began it from its top (the rows' margin).
    EXPECT_NEAR(scroll.content->rect[3] - rows.back()->mFrame.rect[3], inset, 1);
    // A view of just under 200 units holds about the last ten rows of 20, 90 to 99, so row 89 has
    // to begin above its top.
    EXPECT_LT(rows[89]->mFrame.rect[1], scroll.content->rect[1]) << "earlier rows left the view";
}

TEST_F(UIInputTest, HoverRequestsTheCursorOfTheHoveredFrame)
{
    // Different from the probe's default of 4, so the request can only have come from asking a1.
    a1->cursor = 3;
    Send(Motion(Centre(*a1)));
    EXPECT_EQ(ui->mCursorRequest, 3);
    Send(Motion({780, 580}));
    // With nothing hovered the request goes back to 1 instead of keeping the last widget's cursor.
    EXPECT_EQ(ui->mCursorRequest, 1);
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
}

// A window at (100, 100) of 200 x 150 units, at scale 1: its edges are at
// x 100 and 300, y 100 and 250.
TEST_F(UIInputTest, EdgeResizesKeepTheOppositeEdgeAndTheMinimumSize)
{
    struct Case
    {
        const char* name;
        // Where the drag starts and ends. The window changes by the distance between the two
        // points, not to the end point itself: the top-left corner is grabbed at 102 and released
        // at 82, and the edge moves from 100 to 80.
        Vec2 press;
        Vec2 release;
        Vec2 pos;
        Vec2 size;
        uint8_t cursor;
    };
    // The minimum shows in the second case. Dragging the left edge to x 290 would leave a width of
    // 10, so the width stops at 50 and x at 300 - 50 = 250, which keeps the right edge at 300.
    // Dragging the bottom edge to y 0 likewise stops at a height of 50 with the top still at 100.
    const std::vector<Case> cases{
        {"left edge outwards", {100, 175}, {60, 175}, {60, 100}, {240, 150}, 9},
        {"left edge past the minimum", {100, 175}, {290, 175}, {250, 100}, {50, 150}, 9},
        {"right edge", {300, 175}, {330, 175}, {100, 100}, {230, 150}, 9},
        {"top edge", {200, 100}, {200, 130}, {100, 130}, {200, 120}, 8},
        {"bottom edge past the minimum", {200, 250}, {200, 0}, {100, 100}, {200, 50}, 8},
        {"top-left corner", {102, 102}, {82, 92}, {80, 90}, {220, 160}, 6},
        {"bottom-right corner", {299, 249}, {319, 269}, {100, 100}, {220, 170}, 6},
    };
    for (const Case& c : cases)
    {
        Window* window = AddWindow(c.name, 100, 100, 200, 150);
        Layout();
        // The cursor is requested by hovering the edge, before any button is down.
        Send(Motion(c.press));
        EXPECT_EQ(ui->mCursorRequest, c.cursor) << c.name;
        EXPECT_TRUE(Send(Button(true, c.press))) << c.name;
        Send({Motion(c.release), Button(false, c.release)});
        EXPECT_EQ(window->mFrame.pos, c.pos) << c.name;
        EXPECT_EQ(window->mFrame.size, c.size) << c.name;
        EXPECT_FALSE(ui->IsResizing()) << c.name;
        // All cases use the same place on the screen, so a window left over would share its edges
        // with the next one.
        ui->DeleteWindow(window);
    }
}

TEST_F(UIInputTest, EdgeZonesFollowPercentSizesAndAreCoveredByHigherWindows)
{
    Window* wide = AddWindow("wide", 100, 300, 50, 100);
    // Only the height is in units. A width in percent follows the screen, so the edges that would
    // change it offer no resize.
    wide->mFrame.SetSizeAndSizing({50, 100}, ke::ui::UISizeType::Percent, ke::ui::UISizeType::Units);
    Layout();
    const auto& r = wide->mFrame.rect;
    const float midX = (r[0] + r[2]) / 2;
    const float midY = (r[1] + r[3]) / 2;
    EXPECT_EQ(ui->UpdateResizeHover({midX, r[1]}), 8) << "top";
    EXPECT_EQ(ui->UpdateResizeHover({midX, r[3]}), 8) << "bottom";
    EXPECT_EQ(ui->UpdateResizeHover({r[0], midY}), 0) << "left";
    EXPECT_EQ(ui->UpdateResizeHover({r[2], midY}), 0) << "right";
    // The corner would change the width too, so it gives 0 even though the top edge beside it can
    // be dragged.
    EXPECT_EQ(ui->UpdateResizeHover({r[0] + 1, r[1] + 1}), 0) << "corner";

    // B's left edge at x 400, where a window lies over its upper part.
    Window* cover = AddWindow("cover", 380, 40, 50, 40);
    // The cover spans x 380 to 430 and y 40 to 80. It hides B's left edge at y 60 but not at y
    // 150, and the answer at y 60 then changes with the stacking order alone.
    Layout();
    EXPECT_EQ(ui->UpdateResizeHover({400, 60}), 0) << "covered";
    EXPECT_EQ(ui->UpdateResizeHover({400, 150}), 9) << "below the cover";
    ui->BringToFront(windowB);
    EXPECT_EQ(ui->UpdateResizeHover({400, 60}), 9) << "B above the other window";
    ui->BringToFront(cover);
    EXPECT_EQ(ui->UpdateResizeHover({400, 60}), 0);
}

TEST_F(UIInputTest, AHeaderTitleMovesItsWindowInsideTheScreen)
{
    Window* moved = AddWindow("moved", 100, 300, 200, 100);
    // AddWindow switches the header off, and the title is the part to grab, so it is switched on
    // and laid out before its rect is read.
    moved->SetHeader(true);
    Layout();
    const auto& title = moved->mTitleFrame->rect;
    // Copied out as numbers, because title refers to the live rect, which can change as the window
    // moves. The offsets below have to stay relative to the point of the press.
    const Vec2 grab{(title[0] + title[2]) / 2, (title[1] + title[3]) / 2};
    Send(Button(true, grab));
    EXPECT_TRUE(ui->IsMoving());
    Send(Motion({grab.x + 50, grab.y - 20}));
    EXPECT_EQ(moved->mFrame.pos, (Vec2{150, 280}));
    // Offsets count from the press, not from the previous motion: y is back at 300, and x would be
    // 100 - 500 = -400 but is held at 0.
    Send(Motion({grab.x - 500, grab.y}));
    EXPECT_EQ(moved->mFrame.pos, (Vec2{0, 300})) << "kept inside the safe area";
    EXPECT_TRUE(moved->mFrame.absolutePos) << "a moved window is placed absolutely";
    Send(Button(false, {grab.x - 500, grab.y}));
    EXPECT_FALSE(ui->IsMoving());
}

// A window that scrolls vertically, 100 x 100 units, over content of 400.
class UITouchTest : public UIInputTest
{
protected:
    void SetUp() override
    {
        UIInputTest::SetUp();
        scroller = AddWindow("touch", 100, 300, 100, 100);
        scroller->SetScrollY(true);
        // Content of 400 in a window of 100 leaves about 300 to scroll. The press events make it
        // visible whether a touch ended as a press or as a scroll.
        content = AddProbe(*scroller, "content", 100, 400, kPressEvents);
        Layout();
    }

    Window* scroller = nullptr;
    Probe* content = nullptr;
};

TEST_F(UITouchTest, AFingerPressesLikeTheLeftButton)
{
    // The content's own centre lies 200 pixels down, below the window's visible 100, so the finger
    // goes 20 pixels under the content's top.
    const Vec2 p{Centre(*content).x, content->mFrame.rect[1] + 20};
    EXPECT_TRUE(Send(Finger(SDL_FINGERDOWN, p)));
    EXPECT_TRUE(ui->IsTouchMode());
    // The position is kept in whole pixels: 150 is sent as 150.25 / 800 and comes back as 150.
    EXPECT_EQ(ui->GetLastTouchPos(), (Vec2{std::trunc(p.x), std::trunc(p.y)}));
    EXPECT_EQ(ui->mFocusedWidget, content);
    // The scrolling window is picked at touch-down, before it is known whether the finger will
    // drag.
    EXPECT_EQ(ui->mTouchScrollContainer.get(), scroller);
    Send(Finger(SDL_FINGERUP, p));
    EXPECT_EQ(Trace(), "content.OnPressStart | content.OnPress");
    EXPECT_EQ(ui->mHoveredWidget, nullptr) << "a touch leaves no hover";
    Send(Motion(p));
    EXPECT_FALSE(ui->IsTouchMode()) << "the mouse is back";
}

// A finger reported at no number, or at one far past the screen, presses
// nothing and leaves the touch state as it was.
TEST_F(UITouchTest, AFingerOffTheScreenOrAtNoNumberTouchesNothing)
{
    const Vec2 p = Centre(*content);
    // The order matters. The two values that are not finite come first, while touch mode is still
    // off; the finite ones, though far off the screen, turn it on, and it would then no longer
    // show that a non-finite touch is ignored.
    for (const float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30F,
                          -1e30F})
    {
        for (const Uint32 type : {SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_FINGERUP})
        {
            SDL_Event event = Finger(type, p);
            event.tfinger.x = x;
            // Far off the screen is a touch of nothing; at no number no touch.
            const bool taken = Send(event);
            // Swapping puts the bad number into y and the good one into x, so each coordinate is
            // tested alone.
            std::swap(event.tfinger.x, event.tfinger.y);
            const bool swappedTaken = Send(event);
            if (!std::isfinite(x))
            {
                EXPECT_FALSE(taken) << x << " " << type;
                EXPECT_FALSE(swappedTaken) << x << " " << type;
            }
        }
        EXPECT_EQ(ui->IsTouchMode(), std::isfinite(x)) << x;
    }
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
}

TEST_F(UITouchTest, ADraggedFingerScrollsAndFlingsAtMostAt8000PixelsPerSecond)
{
    ASSERT_GT(scroller->GetScroll()->maxScroll.y, 0);
    struct Case
    {
        const char* name;
        float distance; // pixels up
        double seconds;
        bool fling;
        float speed;
    };
    // Speed is distance over time: 100 / 0.01 = 10000 is cut to 8000, 20 / 0.05 = 400 is kept, and
    // 1 / 0.05 = 20 is too slow to fling and leaves the velocity at 0.
    const std::vector<Case> cases{
        {"10000 pixels per second", 100, 0.01, true, 8000},
        {"400 pixels per second", 20, 0.05, true, 400},
        {"20 pixels per second", 1, 0.05, false, 0},
    };
    for (const Case& c : cases)
    {
        // Back to the top, so every case has the whole range ahead of it.
        scroller->GetScroll()->SetScrollY(0);
        const Vec2 start{Centre(*scroller).x, scroller->mFrame.rect[1] + 80};
        Run("trace = {}");
        Send(Finger(SDL_FINGERDOWN, start));
        // Past the drag-scroll threshold first, then the timed stretch.
        Send(Finger(SDL_FINGERMOTION, {start.x, start.y - 20}));
        ASSERT_TRUE(ui->IsTouchScrollTracking()) << c.name;
        // The clock moves only between the two motions, so the last stretch alone decides the
        // speed.
        now += c.seconds;
        // In the first case the finger ends 40 pixels above the window's top. The scroll goes on,
        // since it belongs to the window where the touch began.
        Send(Finger(SDL_FINGERMOTION, {start.x, start.y - 20 - c.distance}));
        Send(Finger(SDL_FINGERUP, {start.x, start.y - 20 - c.distance}));
        EXPECT_EQ(Trace(), "content.OnPressStart | content.OnPressCancel") << c.name;
        EXPECT_EQ(ui->mTouchFling, c.fling) << c.name;
        EXPECT_NEAR(ui->mFlingVelocity.y, c.speed, 0.01) << c.name;
        EXPECT_EQ(ui->mFlingVelocity.x, 0) << c.name;
        // Ends the fling of this case, which would otherwise still be under way when the next
        // finger goes down.
        ui->ResetTouchScroll();
        now += 1;
    }
}

// Starting a touch scroll cancels the press, whose handler may take the
// scrolling away or delete the scrolled window: the scroll then stops.
TEST_F(UITouchTest, APressCancelHandlerThatEndsTheScrollingStopsTheTouchScroll)
{
    const struct
    {
        const char* name;
        // The deletion has to stay the last case, because the loop reads scroller at the start of
        // each one.
        std::function<void()> end;
    } cases[] = {
        {"scrolling off", [this] { scroller->SetScrollY(false); }},
        {"window deleted", [this] { ui->DeleteWindow(scroller); }},
    };
    for (const auto& c : cases)
    {
        ke::lua::StateView(lua.state->Lua()).SetFunction("endScroll", c.end);
        // Bind tied the event to this name in obj, so putting another function under the name
        // changes the handler without touching the widget.
        Run("obj['content.OnPressCancel'] = function() endScroll() end");
        const Vec2 start{Centre(*scroller).x, scroller->mFrame.rect[1] + 80};
        Send(Finger(SDL_FINGERDOWN, start));
        Send(Finger(SDL_FINGERMOTION, {start.x, start.y - 20}));
        EXPECT_FALSE(ui->IsTouchScrollTracking()) << c.name;
        EXPECT_EQ(ui->mTouchScrollContainer, nullptr) << c.name;
        Send(Finger(SDL_FINGERUP, {start.x, start.y - 20}));
    }
}

TEST_F(UITouchTest, AFlingSlowsDownAndStops)
{
    // The state of a running fling is set by hand, which gives an exact speed and start time
    // without a finger gesture.
    ui->mTouchScrollContainer = scroller->mSharedPtr;
    ui->mTouchFling = true;
    ui->mFlingVelocity = {0, 500};
    ui->mKineticStepTime = now;
    now += 0.05;
    ui->UpdateKineticScroll();
    // The step uses the speed from before the slowing: 500 x 0.05 s = 25 pixels.
    EXPECT_FLOAT_EQ(scroller->GetScroll()->pos.y, 25);
    // The speed decays by exp(-6 x seconds): after 0.05 s it is 500 x exp(-0.3), about 370.
    EXPECT_NEAR(ui->mFlingVelocity.y, 500 * std::exp(-0.3), 0.01);
    // The limit of 100 frames ends the loop if the fling never stops. At this decay it covers only
    // some 107 pixels of about 300, so it stops by slowing down and not at the end of the content.
    for (int frame = 0; frame < 100 && ui->mTouchFling; ++frame)
    {
        now += 0.1;
        ui->UpdateKineticScroll();
    }
    EXPECT_FALSE(ui->mTouchFling);
    EXPECT_EQ(ui->mTouchScrollContainer, nullptr);
}
} // namespace

namespace
{
// a1 drags the number 5 when its OnDragStart runs; b1 takes drops.
class UIDragInputTest : public UIInputTest
{
protected:
    void SetUp() override
    {
        UIInputTest::SetUp();
        // The value returned by start is what gets dragged. These functions append bare words, so
        // the trace tells them from the press events, which carry a widget's name.
        Run("obj.start = function() trace[#trace + 1] = 'start' return 5 end "
            "obj.over = function() return true end "
            "obj.drop = function() trace[#trace + 1] = 'drop' return true end");
        a1->SetEvent(ke::ui::WidgetEvent::OnDragStart, "start");
        b1->SetEvent(ke::ui::WidgetEvent::OnDragOver, "over");
        b1->SetEvent(ke::ui::WidgetEvent::OnDragEnd, "drop");
    }
};

TEST_F(UIDragInputTest, ALeftDragPastFourPixelsStartsTheDragAndTheReleaseDropsIt)
{
    const Vec2 start = Centre(*a1);
    // Distance is measured from the press: 3 pixels are within the limit of 4, and the next
    // motion, at 5 pixels from the same point, passes it.
    Send({Button(true, start), Motion({start.x + 3, start.y})});
    EXPECT_FALSE(ui->IsDragging()) << "within 4 pixels";
    Send(Motion({start.x + 5, start.y}));
    ASSERT_TRUE(ui->IsDragging());
    EXPECT_EQ(ui->mCursorRequest, 11);
    Send(Motion(Centre(*b1)));
    // b1 becomes the target because its OnDragOver handler returned true.
    EXPECT_EQ(ui->GetDropTarget().get(), b1);
    Send(Button(false, Centre(*b1)));
    EXPECT_FALSE(ui->IsDragging());
    // The drop replaces the end of the press: a1 gets no OnPress, and with the mouse no
    // OnPressCancel either.
    EXPECT_EQ(Trace(), "a1.OnPressStart | start | drop");
}

TEST_F(UIDragInputTest, ATouchPressHeldForLongEnoughDragsItsWidget)
{
    // Low enough that the preview around the finger fits on the screen.
    windowA->mFrame.SetPos({10, 300});
    Layout();
    const Vec2 start = Centre(*a1);
    Send(Finger(SDL_FINGERDOWN, start));
    // The finger does not move, so only the clock and the per-frame update can start the drag. It
    // starts somewhere after 0.4 s and by 0.45 s.
    now += 0.4;
    ui->Update(kScreen);
    EXPECT_FALSE(ui->IsDragging()) << "0.4 s";
    now += 0.05;
    ui->Update(kScreen);
    EXPECT_TRUE(ui->IsDragging()) << "0.45 s";
    // OnDragStart runs before the press is cancelled; a mouse drag, by contrast, traces no cancel
    // at all.
    EXPECT_EQ(Trace(), "a1.OnPressStart | start | a1.OnPressCancel");
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
    // One more update after the one that began the drag, so the preview's rect is laid out before
    // it is read.
    ui->Update(kScreen);
    const auto& card = ui->GetDragTooltipWindow()->mFrame.rect;
    // Centred up to the whole pixels of its corner.
    EXPECT_NEAR((card[0] + card[2]) / 2, start.x, 1) << "the preview is centred on the finger";
    EXPECT_NEAR((card[1] + card[3]) / 2, start.y, 1);
    Send(Finger(SDL_FINGERUP, start));
    EXPECT_FALSE(ui->IsDragging());
}

TEST_F(UIInputTest, TheEditorSelectsTheHoveredWidgetWithTheRightButton)
{
    ui->mEditorOpen = true;
    Send(Motion(Centre(*a1)));
    EXPECT_TRUE(Send(Button(true, Centre(*a1), SDL_BUTTON_RIGHT)));
    ASSERT_EQ(ui->GetSelection().size(), 1U);
    EXPECT_EQ(ui->GetSelection()[0].get(), a1);
    // No release was sent, so the right button still counts as held and the selection follows the
    // hover.
    Send(Motion(Centre(*a2)));
    EXPECT_EQ(ui->GetSelection()[0].get(), a2) << "dragging with the right button held";
    Send({Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT), Motion(Centre(*b1))});
    EXPECT_EQ(ui->GetSelection()[0].get(), a2) << "not with Shift";
    // Shift and the button are released because the input layer is one shared instance, and what
    // it holds down would outlast this test.
    Send({Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT), Button(false, Centre(*b1), SDL_BUTTON_RIGHT)});
}

TEST_F(UIInputTest, AShiftRightClickInTheEditorMovesTheSelectionIntoOrAfterTheClickedWidget)
{
    auto* label = Add<ke::ui::Label>(*windowB, "label");
    label->mFrame.SetSizeAndSizing({100, 50}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    AddWindow("UI Editor", 700, 500, 50, 50);
    Layout();
    // The motion comes first, since the editor acts on the hovered widget. Shift is down only
    // around the click, and the layout at the end updates the rects, which a move of the selection
    // changes, before the next call aims at a centre.
    const auto rightClick = [this](const ke::ui::Widget& widget, bool shift) {
        std::vector<SDL_Event> events{Motion(Centre(widget))};
        if (shift)
            events.push_back(Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
        events.push_back(Button(true, Centre(widget), SDL_BUTTON_RIGHT));
        events.push_back(Button(false, Centre(widget), SDL_BUTTON_RIGHT));
        if (shift)
            events.push_back(Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
        Send(events);
        Layout();
    };
    rightClick(*a2, false);
    rightClick(*a1, true);
    EXPECT_EQ(a2->mParent, a1) << "a container takes the selection in";
    rightClick(*b1, false);
    rightClick(*label, true);
    ASSERT_EQ(b1->mParent, windowB) << "a widget without children takes it after itself";
    // b1 was added before the label, so it can follow it only if the click moved it within the
    // same parent.
    EXPECT_EQ(windowB->IndexOfChild(b1), windowB->IndexOfChild(label) + 1);
    rightClick(*windowA, false);
    rightClick(*label, true);
    EXPECT_EQ(windowA->mParent, nullptr) << "a window stays where it is";
}
} // namespace
