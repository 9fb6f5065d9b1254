/*
 * Exercises the UI manager's scale, style, widget order and drag state. A changed scale input only
 * leaves a pending scale; SetScale makes a scale current and rebuilds the scaled style record from
 * it. Style edits likewise wait in the config map until ApplyConfig moves them to the fields, the
 * scaled record and the open windows. Tests that rely on the published style or scale call Init
 * first, since that is what makes this manager's values the ones seen by the free and static
 * functions.
 */
#include "UI/UI.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "UI/UIStyleConfig.h"
#include "Support/LoggerFixture.h"
#include "UI/UITypes.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace
{
using ke::ui::UI;
using ke::ui::Widget;

// A container that takes children into its own frame and reports itself as an input group, which
// is the property that blocks reordering below.
class GroupWidget : public Widget
{
public:
    using Widget::Widget;
    uint16_t GetTypeId() const override { return 308; }
    ke::ui::UIFrame* GetChildFrame() override { return &mFrame; }
    bool IsInputGroup() const override { return true; }
};

class UITest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        window = std::make_shared<ke::ui::Window>(&ui, nullptr);
        // The window is not made by the manager, so the fixture sets its shared pointer by hand,
        // as Add does for children.
        window->mSharedPtr = window;
    }
    void TearDown() override
    {
        window->mDestroyed = true;
        window->Destroy();
        LoggerFixture::TearDown();
    }

    // Makes a child, picking the constructor by type: a Window also needs the manager, other
    // widgets take just the parent. The shared pointer is set before the child is attached. The
    // local one ends on return, so the caller's raw pointer relies on the references held by the
    // child and its parent.
    template <typename T = ke::ui::Window>
    T* Add(Widget& parent)
    {
        std::shared_ptr<T> child;
        if constexpr (std::is_same_v<T, ke::ui::Window>)
            child = std::make_shared<T>(&ui, &parent);
        else
            child = std::make_shared<T>(&parent);
        child->mSharedPtr = child;
        EXPECT_TRUE(parent.AddExisting(child.get(), nullptr, false, true));
        return child.get();
    }

    UI ui{nullptr};
    std::shared_ptr<ke::ui::Window> window;
};

TEST_F(UITest, LengthsFollowThePublishedScale)
{
    // Before Init the scale in effect is 1, and the half is rounded up to 3.
    EXPECT_EQ(UI::UnitsToPx(2.5F), 3);
    ui.Init();
    ui.mScale = 1.5F;
    // At 1.5 the lengths are 4.5, 2.67 and -1.5 before rounding; halves go away from zero, hence 5
    // and -2.
    EXPECT_EQ(UI::UnitsToPx(3), 5);
    EXPECT_EQ(UI::PxToUnits(4), 3);
    EXPECT_EQ(UI::UnitsToPx(-1), -2);
}

TEST_F(UITest, ScaleFormula)
{
    // The result is user scale * 0.7, times the display scale if that is in use: 1 * 0.7 * 1.5 =
    // 1.05. The adaptive case adds a factor of 1.75 times the screen diagonal over 4405.8, which
    // is about 1 for 3840 x 2160.
    const struct
    {
        float user;
        float display;
        bool useDisplay;
        bool adaptive;
        float expected;
    } cases[] = {
        {1, 1.5F, true, false, 1.05F},
        {1, 1.5F, false, false, 0.7F},
        {2, 1, true, false, 1.4F},
        {1, 1.5F, true, true, 1.05F * 1.75F * std::hypot(3840.0F, 2160.0F) / 4405.8F}, // about 1.8375
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // A new manager for each case keeps the settings of one from reaching the next.
        UI scaled{nullptr};
        scaled.mScreenSize = {3840, 2160};
        scaled.SetUseDisplayScale(c.useDisplay);
        scaled.SetAdaptiveScale(c.adaptive);
        scaled.SetDisplayScale(c.display);
        EXPECT_FLOAT_EQ(scaled.ComputeScale(c.user), c.expected);
    }
    UI adaptive{nullptr};
    adaptive.mScreenSize = {3840, 2160};
    adaptive.SetDisplayScale(1.5F);
    adaptive.SetAdaptiveScale(true);
    EXPECT_NEAR(adaptive.mPendingScale, 1.8375F, 1e-4F) << "a changed input leaves the scale pending";
    EXPECT_EQ(adaptive.mScale, 1);
}

TEST_F(UITest, BadScaleInputsAreMadeUsable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each of these is stored as 1, which is already the display scale, so no change is left
    // pending.
    for (const float display : {0.0F, -2.0F, nan, std::numeric_limits<float>::infinity()})
    {
        ui.SetDisplayScale(display);
        EXPECT_EQ(ui.GetDisplayScale(), 1);
        EXPECT_EQ(ui.mPendingScale, 0) << "counted as 1, nothing changed";
    }
    const struct
    {
        float given;
        // Numbers are limited to 0.1 to 10; NaN cannot be clamped by comparison and becomes 1.
        float stored;
    } users[] = {{0, 0.1F}, {nan, 1}, {20, 10}, {-1, 0.1F}};
    for (const auto& c : users)
    {
        SCOPED_TRACE(c.given);
        ui.SetUserScale(2); // a different value first, so every case is a change
        ui.SetUserScale(c.given);
        EXPECT_EQ(ui.GetUserScale(), c.stored);
        // The corrected value, not the given one, is what reaches the user configuration.
        EXPECT_EQ(ke::GetUserConfig().Get<float>("UI/UserUIScale", -1), c.stored);
        EXPECT_FLOAT_EQ(ui.mPendingScale, c.stored * 0.7F);
    }
    // One line for each bad user scale; the display scales and the valid 2 logged nothing.
    EXPECT_EQ(LoggedLines().size(), 4U);
    EXPECT_TRUE(Logged("UI::SetUserScale - nan is out of range, using 1"));
}

TEST_F(UITest, ScaleAndStyleReachTheScaledRecord)
{
    ui.Init();
    EXPECT_EQ(&ke::ui::GetConfig(), &ui.mConfig);
    EXPECT_EQ(ui.mConfig.config.values.size(), 50U) << "start-up publishes every style value";
    EXPECT_FALSE(ui.mConfig.config.changed);

    // A scale is left pending on purpose, to show that setting another one directly discards it.
    ui.mPendingScale = 2;
    ui.SetScale(1.5F);
    EXPECT_EQ(ui.mPendingScale, 0);
    EXPECT_EQ(ui.mScaledConfig.scale, 1.5F);
    EXPECT_EQ(ui.mScaledConfig.margin, (TVector2<float>{5, 5}));

    ke::ui::StyleConfig changed;
    changed.margin = {4, 4};
    changed.rounding = 9;
    changed.CopyToConfig(ui.mConfig);
    EXPECT_EQ(ui.mConfig.rounding, 6);
    ui.ApplyConfig();
    EXPECT_FALSE(ui.mConfig.config.changed);
    EXPECT_EQ(ke::ui::GetConfig().rounding, 9);
    // The new margin of 4 is scaled by the 1.5 still in effect, so applying a style also rebuilds
    // the scaled record.
    EXPECT_EQ(ui.mScaledConfig.margin, (TVector2<float>{6, 6}));
}

TEST_F(UITest, AStyleChangeRecoloursTheWindowsAndWhatTheyHold)
{
    ui.Init();
    ke::ui::Window* shown = ui.AddWindow("Styled");
    ASSERT_NE(shown, nullptr);
    ke::ui::Inputbox* input = Add<ke::ui::Inputbox>(*shown);
    // Gives the input box its colour from the current style, so that the later change has a known
    // starting point.
    input->RefreshStyle();
    ASSERT_EQ(shown->mFrame.glyphColor, ui.mConfig.windowBg);
    ASSERT_EQ(input->mFrame.glyphColor, ui.mConfig.inputBg);

    ke::ui::StyleConfig changed;
    changed.windowBg = {10, 20, 30, 255};
    changed.inputBg = {40, 50, 60, 255};
    changed.CopyToConfig(ui.mConfig);
    // No widget is refreshed by hand after this, so the new colours must travel from the window
    // down to the input box.
    ui.ApplyConfig();
    EXPECT_EQ(shown->mFrame.glyphColor, (ke::Colori{10, 20, 30, 255}));
    EXPECT_EQ(input->mFrame.glyphColor, (ke::Colori{40, 50, 60, 255}));
}

TEST_F(UITest, MoveWidgetToIndexRefusals)
{
    Widget* a = Add(*window);
    Widget* b = Add(*window);
    Widget* c = Add(*window);
    // Refused in turn: no widget, a negative index, an index past the last of three children, the
    // place c already has, and a window without a parent.
    EXPECT_FALSE(UI::MoveWidgetToIndex(nullptr, 0));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, -1));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, 3));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, 2));
    EXPECT_FALSE(UI::MoveWidgetToIndex(window.get(), 0));
    EXPECT_TRUE(UI::MoveWidgetToIndex(c, 1));
    EXPECT_EQ(window->IndexOfChild(a), 0);
    EXPECT_EQ(window->IndexOfChild(c), 1);
    EXPECT_EQ(window->IndexOfChild(b), 2);
    // The child frames are reordered along with the widgets, so both lists stay in step.
    EXPECT_EQ(window->GetChildFrame()->children[1], &c->mFrame);
    auto* group = Add<GroupWidget>(*window);
    Add(*group);
    Widget* field = Add(*group);
    // The field is second in its group and 0 is a valid index, so only the parent being an input
    // group refuses the move.
    EXPECT_FALSE(UI::MoveWidgetToIndex(field, 0));
}

TEST_F(UITest, ASecondDragReplacesTheFirst)
{
    ui.Init();
    ke::KEAny first;
    first.Set(std::string("one"));
    // A drag may start without a source widget.
    ui.StartDragNow(nullptr, first, {});
    EXPECT_FALSE(Logged("UI::StartDragNow - Drag already in progress"));
    ke::KEAny second;
    second.Set(std::string("two"));
    ui.StartDragNow(window.get(), second, {first, second});
    EXPECT_TRUE(Logged("UI::StartDragNow - Drag already in progress"));
    EXPECT_EQ(ui.GetDragSource(), window);
    EXPECT_EQ(ui.GetDragItems().size(), 2U);
    ui.EndDrag();
    EXPECT_FALSE(ui.IsDragging());
    EXPECT_EQ(ui.GetDragSource(), nullptr);
}
} // namespace
