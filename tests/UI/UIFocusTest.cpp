// Focus, hover, the synthetic click, tooltips, popups and the input switch
// of the UI manager.

#include "UIInputFixture.h"

#include "UI/UI.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Label.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using ke::Colori;
using ke::test::Probe;
using ke::ui::UIFrame;
using ke::ui::Window;
using Strings = std::vector<std::string>;
using Vec2 = TVector2<float>;

// An event missing from this list leaves no mark in the trace, so the exact strings compared below
// depend on it.
const Strings kFocusEvents{"OnFocus", "OnFocusEnd", "OnHover", "OnHoverEnd", "OnPressStart", "OnPress",
                           "OnPressCancel"};

// Windows A (10, 10) with probes a1, a2 and B (400, 10) with b1, each
// window and probe tracing its focus, hover and press events.
class UIFocusTest : public ke::test::UIInputFixture
{
protected:
    void SetUp() override
    {
        UIInputFixture::SetUp();
        windowA = AddWindow("A", 10, 10, 300, 200);
        Bind(*windowA, kFocusEvents);
        a1 = AddProbe(*windowA, "a1", 100, 50, kFocusEvents);
        a2 = AddProbe(*windowA, "a2", 100, 50, kFocusEvents);
        windowB = AddWindow("B", 400, 10, 300, 200);
        Bind(*windowB, kFocusEvents);
        b1 = AddProbe(*windowB, "b1", 100, 50, kFocusEvents);
        Layout();
        // Each test starts with a1 focused and window A in front. The events fired on the way
        // there are wiped afterwards, and so is Probe::hooks, which is static and would otherwise
        // carry entries over from an earlier test.
        ui->SetFocus(a1, &a1->mFrame);
        ui->BringToFront(windowA);
        Run("trace = {}");
        Probe::hooks.clear();
    }

    // These pointers do not own anything. The manager deletes windows and widgets, so a pointer is
    // stale once its object has been deleted and must be set again before further use.
    Window* windowA = nullptr;
    Window* windowB = nullptr;
    Probe* a1 = nullptr;
    Probe* a2 = nullptr;
    Probe* b1 = nullptr;
};

TEST_F(UIFocusTest, FocusEndsTheOldWidgetThenBeginsTheNewOneThenMovesBetweenWindows)
{
    ASSERT_EQ(ui->GetFocusedWindow().get(), windowA);
    ui->SetFocus(b1, &b1->mFrame);
    EXPECT_EQ(Trace(), "a1.OnFocusEnd | b1.OnFocus | A.OnFocusEnd | B.OnFocus");
    // The trace holds what scripts hear, the hooks what the C++ widget is told. On leaving, the
    // widget is told before its frame; on entering, the frame before its widget.
    EXPECT_EQ(Probe::hooks, (Strings{"a1.FocusEnd", "a1.FrameFocusEnd", "b1.FrameFocus", "b1.Focus"}));
    EXPECT_EQ(ui->GetFocusedWindow().get(), windowB);
    EXPECT_EQ(ui->mZOrder.back(), windowB) << "raised";

    Run("trace = {}");
    ui->SetFocus(b1, &b1->mFrame);
    EXPECT_EQ(Trace(), "") << "the same widget and frame";

    UIFrame* sub = b1->mFrame.AddSubFrame();
    // The trace was just found empty, so only the hooks need clearing before the change of frame.
    Probe::hooks.clear();
    ui->SetFocus(b1, sub);
    EXPECT_EQ(Trace(), "") << "another frame of the same widget fires no event";
    EXPECT_EQ(Probe::hooks, (Strings{"b1.FrameFocusEnd", "b1.FrameFocus@sub"}));

    ui->SetFocus(nullptr, nullptr);
    EXPECT_EQ(Trace(), "b1.OnFocusEnd");
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->GetFocusedFrame(), nullptr);
    EXPECT_EQ(ui->GetFocusedWindow().get(), windowB) << "clearing the focus keeps the window";
}

TEST_F(UIFocusTest, HoverEndsTheOldWidgetBeforeItBeginsTheNewOne)
{
    ui->SetHovered(a1, &a1->mFrame);
    ui->SetHovered(a2, &a2->mFrame);
    // Hovering the same widget and frame again must add nothing: the four calls yield just two
    // begins and two ends.
    ui->SetHovered(a2, &a2->mFrame);
    ui->SetHovered(nullptr, nullptr);
    EXPECT_EQ(Trace(), "a1.OnHover | a1.OnHoverEnd | a2.OnHover | a2.OnHoverEnd");
    EXPECT_EQ(Probe::hooks, (Strings{"a1.FrameHover", "a1.FrameHoverEnd", "a2.FrameHover", "a2.FrameHoverEnd"}));
}

TEST_F(UIFocusTest, TheFocusedAndHoveredQueriesFollowTheManager)
{
    // SetUp left a1 focused, so hovering a2 shows that the two states are kept apart.
    ui->SetHovered(a2, &a2->mFrame);
    EXPECT_TRUE(ke::ui::IsFocusedWidget(a1));
    EXPECT_FALSE(ke::ui::IsFocusedWidget(a2));
    EXPECT_TRUE(ke::ui::IsHoveredWidget(a2));
    EXPECT_FALSE(ke::ui::IsHoveredWidget(a1));
    ui->SetFocus(nullptr, nullptr);
    ui->SetHovered(nullptr, nullptr);
    EXPECT_FALSE(ke::ui::IsFocusedWidget(a1));
    // With nothing focused, a bare pointer comparison would find null equal to null; the query has
    // to answer false all the same.
    EXPECT_FALSE(ke::ui::IsFocusedWidget(nullptr)) << "no widget is not the empty focus";
    EXPECT_FALSE(ke::ui::IsHoveredWidget(nullptr));
}

TEST_F(UIFocusTest, AFocusedWindowThatGoesIsForgotten)
{
    ui->SetHovered(a1, &a1->mFrame);
    Run("trace = {}");
    // Deleting the widget ends its hover and then its focus, and the scripts still hear both
    // events. Afterwards the manager must hold no pointer to it.
    ui->DeleteWidget(a1);
    EXPECT_EQ(Trace(), "a1.OnHoverEnd | a1.OnFocusEnd");
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    ui->DeleteWindow(windowA);
    EXPECT_EQ(ui->GetFocusedWindow(), nullptr);
}

TEST_F(UIFocusTest, ClickWidgetPressesOnlyAVisibleEnabledUncoveredWidget)
{
    Run("trace = {}");
    EXPECT_TRUE(ui->ClickWidget(b1));
    // The clicked widget's window takes the focus first.
    EXPECT_EQ(Trace(), "A.OnFocusEnd | B.OnFocus | b1.OnHover | a1.OnFocusEnd | b1.OnFocus | b1.OnPressStart | "
                       "b1.OnPress");
    // The synthetic click includes its own release, so no press may stay held.
    EXPECT_EQ(ui->mPressedWidget, nullptr);
    EXPECT_EQ(ui->mHoveredWidget, b1) << "hovered at the click point";

    Probe* hidden = AddProbe(*windowA, "hidden", 50, 50, kFocusEvents);
    Probe* disabled = AddProbe(*windowA, "disabled", 50, 50, kFocusEvents);
    Probe* covered = AddProbe(*windowA, "covered", 50, 50, kFocusEvents);
    Layout();
    hidden->SetVisible(false);
    disabled->mEnabled = false;
    Window* cover = AddWindow("cover", 0, 0, 800, 600);
    ui->BringToFront(cover);
    Layout();
    ui->BringToFront(windowA);
    // The last raise decides the order: cover, 800 by 600 at (0, 0), ends up in front of window A
    // and its probes.
    ui->BringToFront(cover);
    struct Case
    {
        const char* name;
        ke::ui::Widget* widget;
    };
    for (const Case& c : {Case{"null", nullptr}, Case{"hidden", hidden}, Case{"disabled", disabled},
                          Case{"covered", covered}})
    {
        Run("trace = {}");
        EXPECT_FALSE(ui->ClickWidget(c.widget)) << c.name;
        // The empty trace shows that a refused click is turned down before any focus, hover or
        // press event is fired.
        EXPECT_EQ(Trace(), "") << c.name;
    }
}

TEST_F(UIFocusTest, APressHeldByAnotherWidgetIsCancelledByAClickElsewhere)
{
    // The press is started on the widget itself and no release is sent, so it is still held when
    // the click on b1 arrives.
    a2->PressStart(&a2->mFrame, Centre(*a2), 1);
    ASSERT_EQ(ui->mPressedWidget.get(), a2);
    Run("trace = {}");
    // The click's own press start replaces the held one.
    EXPECT_TRUE(ui->ClickWidget(b1));
    EXPECT_NE(Trace().find("b1.OnPress"), std::string::npos);
    EXPECT_EQ(ui->mPressedWidget, nullptr);
}

TEST_F(UIFocusTest, TheTooltipShowsByTheFirstUpdateAndFollowsTheTitle)
{
    // A body without a title is white; under a title it turns grey, 170 in each colour channel,
    // and the title widget is shown only when there is a title.
    struct Case
    {
        std::string title;
        std::string text;
        bool titleShown;
        Colori textColor;
    };
    const std::vector<Case> cases{
        {"", "body", false, {255, 255, 255, 255}},
        {"Title", "body", true, {170, 170, 170, 255}},
    };
    for (const Case& c : cases)
    {
        b1->mTooltip = c.text;
        b1->mTooltipTitle = c.title;
        // Hovering the already hovered widget does nothing, so the hover is cleared first. Without
        // this the second case would get no new tooltip target.
        ui->SetHovered(nullptr, nullptr);
        ui->SetHovered(b1, &b1->mFrame);
        EXPECT_EQ(ui->GetTooltipTarget().get(), b1) << c.title;
        ui->Update(kScreen);
        ASSERT_TRUE(ui->GetTooltipWindow()) << c.title;
        // The tooltip is an ordinary named window of the manager, kept out of input and out of
        // saving by its flags.
        const Window& tip = *ui->GetTooltipWindow();
        EXPECT_TRUE(tip.IsVisible()) << c.title;
        EXPECT_EQ(tip.mName, "__tooltip");
        EXPECT_TRUE(tip.mNoInput);
        EXPECT_FALSE(tip.mSave);
        EXPECT_EQ(ui->mTooltipTitle->IsVisible(), c.titleShown) << c.title;
        EXPECT_TRUE(ui->mTooltipTitle->mFontBold);
        EXPECT_EQ(ui->GetTooltipText()->mFrame.GetText(), c.text) << c.title;
        EXPECT_EQ(ui->GetTooltipText()->GetTextColor(), c.textColor) << c.title;
        EXPECT_EQ(ui->GetTooltipTarget(), nullptr) << "shown once per hover";
    }
    ui->SetHovered(a1, &a1->mFrame);
    EXPECT_FALSE(ui->GetTooltipWindow()->IsVisible()) << "a new hover hides it";
    // Both cases and the later hover must have shared a single tooltip window.
    EXPECT_EQ(std::count_if(ui->mWindows.begin(), ui->mWindows.end(),
                            [](const auto& window) { return window->mName == "__tooltip"; }),
              1)
        << "built once";
}

TEST_F(UIFocusTest, NoTooltipShowsWhileTheMouseIsRelative)
{
    b1->mTooltip = "later";
    ui->SetHovered(b1, &b1->mFrame);
    ke::Input::Instance().SetRelativeMouseMode(true);
    ui->Update(kScreen);
    // There may be no tooltip window yet, which counts as hidden too. The target is kept
    // meanwhile, so the next Update after relative mode ends can show it without a new hover.
    EXPECT_FALSE(ui->GetTooltipWindow() && ui->GetTooltipWindow()->IsVisible()) << "relative";
    ke::Input::Instance().SetRelativeMouseMode(false);
    ui->Update(kScreen);
    ASSERT_TRUE(ui->GetTooltipWindow());
    EXPECT_TRUE(ui->GetTooltipWindow()->IsVisible()) << "the hover waited";
}

TEST_F(UIFocusTest, ATouchTooltipWaitsHalfASecondOfHeldPress)
{
    b1->mTooltip = "hold";
    // Low enough for the tooltip to fit above the finger.
    windowB->mFrame.SetPos({400, 300});
    Layout();
    Send(Finger(SDL_FINGERDOWN, Centre(*b1)));
    ASSERT_EQ(ui->GetTooltipTarget().get(), b1);
    // The fixture's clock is moved by hand, so no real time passes. At 0.4 s the press is too
    // short, and the further 0.1 s brings it to the half second at which the tooltip shows.
    now += 0.4;
    ui->Update(kScreen);
    EXPECT_FALSE(ui->GetTooltipWindow() && ui->GetTooltipWindow()->IsVisible()) << "0.4 s";
    now += 0.1;
    ui->Update(kScreen);
    ASSERT_TRUE(ui->GetTooltipWindow());
    EXPECT_TRUE(ui->GetTooltipWindow()->IsVisible()) << "0.5 s";
    // Placed at its laid-out size in the frame it shows, and kept there.
    for (int frame = 0; frame < 2; ++frame)
    {
        const UIFrame& tip = ui->GetTooltipWindow()->mFrame;
        ASSERT_GT(tip.sizePx.y, 0) << frame;
        EXPECT_EQ(tip.pos.x, std::round(ui->GetLastTouchPos().x - tip.sizePx.x / 2)) << "centred on the finger";
        // The bottom edge stays 24 pixels above the finger. For a finger at y = 340 and a tooltip
        // 20 high, the top would be 340 - 20 - 24 = 296.
        EXPECT_EQ(tip.pos.y, std::round(ui->GetLastTouchPos().y - tip.sizePx.y - 24)) << "above it";
        // The laid-out rectangle must agree with the position already. The second pass of the loop
        // checks that another Update does not shift it.
        EXPECT_EQ(tip.rect[1], tip.pos.y) << frame;
        ui->Update(kScreen);
    }
    Send(Finger(SDL_FINGERUP, Centre(*b1)));
    EXPECT_FALSE(ui->GetTooltipWindow()->IsVisible()) << "the finger left";
}

TEST_F(UIFocusTest, PopupsKeepOnlyAWindowAsOwnerAndCloseTogether)
{
    Window* first = AddWindow("first", 0, 0, 50, 50);
    Window* second = AddWindow("second", 0, 0, 50, 50);
    first->mSave = true;
    second->mSave = true;
    ui->OpenPopup(first, windowA, {780, 580});
    EXPECT_EQ(first->mPopupOwner.get(), windowA);
    EXPECT_TRUE(first->mStayOnTop);
    EXPECT_EQ(first->mFrame.posType, ke::ui::UIPosType::Fixed);
    EXPECT_EQ(first->mRelativeTo, ke::ui::UIRelativeTo::Window);
    EXPECT_EQ(ui->mZOrder.back(), first);
    ui->OpenPopup(second, a1, {10, 10});
    EXPECT_EQ(second->mPopupOwner, nullptr) << "a widget that is no window owns nothing";

    // The fitting shows after a layout. On the 800 by 600 screen a popup 50 wide at x = 780 would
    // reach 830, so it ends at 780 instead; likewise 580 + 50 = 630 is too low, so it ends at 580.
    Layout();
    const UIFrame& frame = first->mFrame;
    EXPECT_EQ(frame.localPos.x + frame.sizeOutPx.x, 780) << "fitted before its position where it does not fit after";
    EXPECT_EQ(frame.localPos.y + frame.sizeOutPx.y, 580);

    // This time second gets a window as its owner, so both popups have one when ClosePopups runs.
    // They are hidden, not deleted, and the pointers stay usable.
    ui->OpenPopup(second, windowA, {10, 10});
    ui->ClosePopups();
    EXPECT_FALSE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());
}

TEST_F(UIFocusTest, APopupCannotBeOwnedByItselfOrByAWindowItOwns)
{
    Window* first = AddWindow("first", 0, 0, 50, 50);
    Window* second = AddWindow("second", 0, 0, 50, 50);
    ASSERT_TRUE(ui->OpenPopup(first, windowA, {0, 0}));
    ASSERT_TRUE(ui->OpenPopup(second, first, {0, 0}));
    // Hiding first makes a refused call visible: had OpenPopup done any of its work before
    // refusing, the window would show again or its owner would differ.
    first->SetVisible(false);
    EXPECT_FALSE(ui->OpenPopup(first, first, {5, 5}));
    EXPECT_FALSE(ui->OpenPopup(first, second, {5, 5})) << "second is owned by first";
    EXPECT_FALSE(first->IsVisible()) << "nothing changes";
    EXPECT_EQ(first->mPopupOwner.get(), windowA);
    // A chain that loops already (set by hand) is walked to an end.
    windowA->mPopupOwner = std::static_pointer_cast<Window>(second->mSharedPtr);
    // The owners now run A, second, first and back to A. A walk along them in search of windowB
    // would never finish unless it notices the loop; windowB is not in it, so the popup is
    // allowed.
    EXPECT_TRUE(ui->OpenPopup(windowB, windowA, {0, 0}));
    // Undoes the loop made by hand before the fixture takes the windows down.
    windowA->mPopupOwner.reset();
}

TEST(PlaceOnAxisTest, PlacesAfterBeforeOrShrunkAndKeepsInsideTheLimit)
{
    struct Case
    {
        // The item is to stand after b or before a on an axis from 0 to limit, with margin kept
        // free at both ends. The second line of fields holds the expected start and size, the
        // third the expected flags.
        float a, b, size, limit, gap, margin, minSize;
        float start, placedSize;
        bool before, shrunk;
    };
    // In the first case 300 + 200 passes 400, so the item goes before, at 300 - 200 = 100. In the
    // fifth neither side holds 150: both have 90 within the margins, and the tie goes after, at
    // 300. The sixth demands at least 200, so the start moves back to 390 - 200 = 190. In the
    // second, with a minimum of 0, the size stays 500 although shrunk is set: the flag says that
    // neither side had room, not that the size changed.
    const std::vector<Case> cases{
        {300, 300, 200, 400, 0, 0, 0, 100, 200, true, false},
        {300, 300, 500, 400, 0, 0, 0, 0, 500, true, true},
        {100, 120, 50, 400, 4, 0, 0, 124, 50, false, false},
        {300, 350, 200, 400, 0, 0, 10, 100, 200, true, false},
        {100, 300, 150, 400, 0, 10, 20, 300, 90, false, true},
        {100, 300, 150, 400, 0, 10, 200, 190, 200, false, true},
        {150, 350, 200, 400, 0, 0, 10, 0, 150, true, true},
    };
    for (const Case& c : cases)
    {
        const ke::ui::PlaceResult r = ke::ui::PlaceOnAxis(c.a, c.b, c.size, c.limit, c.gap, c.margin, c.minSize);
        EXPECT_EQ(r.start, c.start) << c.a << " " << c.size;
        EXPECT_EQ(r.size, c.placedSize) << c.a << " " << c.size;
        EXPECT_EQ(r.before, c.before) << c.a << " " << c.size;
        EXPECT_EQ(r.shrunk, c.shrunk) << c.a << " " << c.size;
    }
}

TEST_F(UIFocusTest, TurningTheInputOffEndsTheScrubAtTheWrappedPointerAndDropsFocusAndPopups)
{
    Window* popup = AddWindow("popup", 0, 0, 50, 50);
    ui->OpenPopup(popup, windowA, {0, 0});
    ui->BeginScrub({790, 300});
    EXPECT_TRUE(ke::Input::Instance().GetRelativeMouseMode());
    // In relative mode only the movement counts: 790 + 25 = 815 and 300 - 310 = -10. GetScrubPos
    // keeps these unwrapped values, while the cursor position wraps at the screen's 800 by 600 to
    // 15 and 590.
    Send(Motion({0, 0}, {25, -310}));
    EXPECT_EQ(ui->GetScrubPos(), (Vec2{815, -10}));
    EXPECT_EQ(ui->GetScrubCursorPos(), (Vec2{15, 590}));

    ui->SetInputActive(false);
    EXPECT_FALSE(ui->IsScrubbing());
    EXPECT_FALSE(ke::Input::Instance().GetRelativeMouseMode());
    // The wrapped position is used because the unwrapped one, (815, -10), lies off the screen.
    EXPECT_EQ(ke::Input::Instance().RoutedMousePosF(), (Vec2{15, 590})) << "the pointer reappears there";
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->GetFocusedWindow(), nullptr);
    EXPECT_FALSE(popup->IsVisible());
}

// While scrubbing, the "__scrubcursor" overlay stands centred on the wrapped
// pointer above every window, about 24 x 10 pixels; the scrub's end hides it.
TEST_F(UIFocusTest, TheScrubCursorFollowsTheWrappedPointer)
{
    ui->SetScale(2);
    ui->BeginScrub({790, 300});
    Send(Motion({0, 0}, {25, -310}));
    // The overlay is checked after an Update, which places it at the pointer moved by the motion
    // just sent.
    ui->Update(kScreen);
    const Window* cursor = ui->FindWindowByName("__scrubcursor");
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->IsVisible());
    EXPECT_EQ(cursor->mFrame.glyphName, "cursor_ew");
    // At scale 2, 12 by 5 units come out as the wanted 24 by 10 pixels.
    EXPECT_EQ(cursor->mFrame.size, (Vec2{12, 5})) << "units at scale 2";
    const auto& r = cursor->mFrame.rect;
    // The centre is the mean of opposite edges, and it must match the wrapped pointer, not the raw
    // scrub position.
    EXPECT_EQ((Vec2{(r[0] + r[2]) / 2, (r[1] + r[3]) / 2}), (Vec2{15, 590}));
    EXPECT_EQ(ui->mZOrder.back(), cursor) << "in front";
    EXPECT_FALSE(cursor->mSave);

    ui->EndScrub();
    ui->Update(kScreen);
    EXPECT_FALSE(cursor->IsVisible());
    ui->BeginScrub({100, 100});
    ui->Update(kScreen);
    // The same pointer comes back for the second scrub, so the overlay is hidden between scrubs
    // and not deleted.
    EXPECT_EQ(ui->FindWindowByName("__scrubcursor"), cursor) << "made once";
    EXPECT_TRUE(cursor->IsVisible());
    ui->EndScrub();
}

TEST_F(UIFocusTest, AReleaseAfterAScrubPressesTheFocusedWidgetAtTheScrubPosition)
{
    a1->PressStart(&a1->mFrame, Centre(*a1), 1);
    ui->BeginScrub(Centre(*a1));
    Run("trace = {}");
    // 900 pixels right wrap to 100 right of a1's centre: a2's.
    Send({Motion({0, 0}, {900, 0}), Button(false, {0, 0})});
    // The release event carries (0, 0), yet a2 is hovered, so the scrub position was used for the
    // hit test. The press still goes to a1, where it began, and not to the widget now under the
    // pointer.
    EXPECT_EQ(Trace(), "a1.OnPress | a2.OnHover");
    EXPECT_FALSE(ui->IsScrubbing());
}

// The widget under the scrub cursor is hovered on release; the end of the
// old hover may delete it, and the captured press then asks nothing of it.
TEST_F(UIFocusTest, AWidgetUnderTheScrubCursorDeletedByTheHoverEndIsNotAskedForItsCursor)
{
    ui->SetHovered(a1, &a1->mFrame);
    a1->PressStart(&a1->mFrame, Centre(*a1), 1);
    ui->mPressCaptured = true;
    // The release again lands on a2, after 900 pixels that wrap to 100. Moving the hover there
    // ends a1's first, and the handler set below deletes a2 just before its own hover would begin.
    ui->BeginScrub(Centre(*a1));
    ke::lua::StateView(lua.state->Lua()).SetFunction("deleteA2", [this] { ui->DeleteWidget(a2); });
    Run("obj['a1.OnHoverEnd'] = function() deleteA2() end");
    Send({Motion({0, 0}, {900, 0}), Button(false, {0, 0})});
    EXPECT_EQ(ui->mHoveredWidget, nullptr);
    EXPECT_EQ(ui->mCursorRequest, 1);
    // Confirms that the handler did run and that a2 is gone, without which the checks above would
    // say nothing about a deleted widget.
    EXPECT_EQ(windowA->FindChildByName("a2"), nullptr);
}

TEST_F(UIFocusTest, SelectingAFieldOfAnInputGroupSelectsTheGroup)
{
    auto* group = Add<ke::test::LuaTestGroup>(*windowA, "group");
    Probe* field = AddProbe(*group, "field", 10, 10);
    // Selecting a1 beforehand shows that the next selection replaces the old one and does not add
    // to it.
    ui->SelectWidget(a1);
    ui->SelectWidget(field);
    ASSERT_EQ(ui->GetSelection().size(), 1U);
    EXPECT_EQ(ui->GetSelection()[0].get(), group);
    EXPECT_TRUE(group->mSelected);
    EXPECT_FALSE(a1->mSelected);
    ui->SelectWidget(nullptr);
    EXPECT_TRUE(ui->GetSelection().empty());
}
} // namespace

namespace
{
TEST_F(UIFocusTest, TheColourPickerOpensFocusedAndHearsTheWidgetsValue)
{
    // The static_cast is unchecked, so the type number passed here must be one that creates a
    // Checkbox.
    auto* box = static_cast<ke::ui::Checkbox*>(windowA->AddByType(305, nullptr, false, true));
    ui->StartColorPick(box);
    EXPECT_EQ(ui->mColorPickTarget.get(), box) << "kept without a picker window";

    Window* picker = AddWindow("Color Picker", 0, 0, 100, 100);
    picker->SetVisible(false);
    // The owner is set by hand, and the picker hidden, so that the checks below can show
    // StartColorPick clearing the one and undoing the other.
    picker->mPopupOwner = std::static_pointer_cast<Window>(windowA->mSharedPtr);
    Run("obj.StartColorPick = function(self, value) trace[#trace + 1] = 'pick ' .. tostring(value) end");
    ui->StartColorPick(box);
    EXPECT_TRUE(picker->IsVisible());
    EXPECT_EQ(picker->mPopupOwner, nullptr);
    EXPECT_EQ(ui->GetFocusedWindow().get(), picker);
    EXPECT_EQ(ui->mZOrder.back(), picker);
    // The window focus moves before the script's StartColorPick is called. The value passed on is
    // the box's own, here false.
    EXPECT_EQ(Trace(), "A.OnFocusEnd | pick false");

    ui->DeleteWidget(box);
    EXPECT_EQ(ui->mColorPickTarget, nullptr) << "forgotten with the widget";
}

// Opening or clicking into window B ends A's focus, whose handler deletes B
// here: B is then neither focused nor raised, and nothing in it is pressed.
TEST_F(UIFocusTest, AWindowThatAFocusHandlerDeletesOnTheWayIsLetGo)
{
    const struct
    {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"toggled open", [this] { ui->ToggleWindowByName("B"); }},
        {"clicked", [this] { Click(Centre(*b1)); }},
        {"clicked by a script", [this] { EXPECT_FALSE(ui->ClickWidget(b1)); }},
    };
    for (const auto& c : cases)
    {
        ui->DeleteWindow(windowB);
        windowB = AddWindow("B", 400, 10, 300, 200);
        Bind(*windowB, kFocusEvents);
        b1 = AddProbe(*windowB, "b1", 100, 50, kFocusEvents);
        // The toggle opens B only if it starts hidden, while the two clicks need it visible to be
        // hit.
        windowB->SetVisible(std::string(c.name) != "toggled open");
        Layout();
        ui->SetFocus(a1, &a1->mFrame);
        // Window A has to hold the focus, since it is the end of that focus that runs the deleting
        // handler.
        ui->SetFocusedWindow(windowA);
        ke::lua::StateView(lua.state->Lua()).SetFunction("delete", [this] { ui->DeleteWindow(windowB); });
        // This handler takes the place of the tracing one bound in SetUp, so it writes its own
        // trace entry before it deletes B.
        Run("trace = {} obj['A.OnFocusEnd'] = function() trace[#trace + 1] = 'A.OnFocusEnd' delete() end");
        c.open();
        // The three ways of opening B need not fire the same events, so the checks look for what
        // must be absent and do not compare whole traces.
        EXPECT_EQ(Trace().find("b1.OnPress"), std::string::npos) << c.name << ": " << Trace();
        EXPECT_EQ(Trace().find("B.OnFocus"), std::string::npos) << c.name << ": " << Trace();
        EXPECT_EQ(ui->FindWindowByName("B"), nullptr) << c.name;
        EXPECT_EQ(ui->GetFocusedWindow(), nullptr) << c.name;
        EXPECT_EQ(ui->mPressedWidget, nullptr) << c.name;
        // obj outlasts the round, so the handler is taken out before the next round sets up its
        // windows and moves the focus.
        Run("obj['A.OnFocusEnd'] = nil");
    }
}

// Raising the picker ends the old window's focus, whose handler may delete
// the picker or the widget: then no pick starts.
TEST_F(UIFocusTest, AColourPickWhosePickerOrWidgetGoesOnTheWayStartsNothing)
{
    for (const char* deleted : {"picker", "box"})
    {
        auto* box = static_cast<ke::ui::Checkbox*>(windowA->AddByType(305, nullptr, false, true));
        Window* picker = AddWindow("Color Picker", 0, 0, 100, 100);
        // Captures the round's box and picker by reference, so it is meant to be called only
        // during the round that registers it.
        ke::lua::StateView(lua.state->Lua()).SetFunction("delete", [&] {
            if (std::string(deleted) == "picker")
                ui->DeleteWindow(picker);
            else
                ui->DeleteWidget(box);
        });
        ui->SetFocusedWindow(windowA);
        Run("trace = {} obj['A.OnFocusEnd'] = function() delete() end "
            "obj.StartColorPick = function(self, value) trace[#trace + 1] = 'pick' end");
        ui->StartColorPick(box);
        // The handler set here deletes without tracing, so an empty trace means that the script's
        // StartColorPick was not reached.
        EXPECT_EQ(Trace(), "") << deleted;
        // Only the chosen object may go: the picker is missing in its own round and still present
        // in the one that deletes the box.
        EXPECT_EQ(ui->FindWindowByName("Color Picker") != nullptr, std::string(deleted) == "box") << deleted;
        // Removes a picker that survived its round, so that a later lookup by name cannot find it.
        if (Window* left = ui->FindWindowByName("Color Picker"))
            ui->DeleteWindow(left);
    }
}
} // namespace
