// The layout passes through the UI manager's per-frame step, on windows
// with small box widgets.

#include "UI/UI.h"

#include "Core/Lua/CoreTypes.h"
#include "Support/LoggerFixture.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ui_layout_test
{
using ke::ui::UI;
using ke::ui::UIAlign;
using ke::ui::UIFrame;
using ke::ui::UIJustify;
using ke::ui::UIPosType;
using ke::ui::UIPropertyMode;
using ke::ui::UISizeType;
using ke::ui::Widget;
using Vec2 = TVector2<float>;

class Box : public Widget
{
public:
    using Widget::Widget;
};

class Holder : public Widget
{
public:
    using Widget::Widget;
    UIFrame* GetChildFrame() override { return &mFrame; }
};

constexpr Vec2 kScreen{800, 600};

class UILayoutTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        ui.Init();
        // The first frame computes the scale from the screen; the tests pick
        // their own.
        ui.Update(kScreen);
        ui.SetScale(1);
        window = ui.AddWindow("Test");
        window->SetHeader(false);
    }

    template <typename T>
    T& Add(Widget& parent, Vec2 size, UISizeType x = UISizeType::Units, UISizeType y = UISizeType::Units)
    {
        auto child = std::make_shared<T>(&parent);
        child->mSharedPtr = child;
        EXPECT_TRUE(parent.AddExisting(child.get(), nullptr, false, true));
        child->mFrame.SetSizeAndSizing(size, x, y);
        child->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
        child->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
        return *child;
    }

    void Layout()
    {
        window->MarkLayoutDirty();
        ui.Update(kScreen);
    }

    UI ui{nullptr};
    ke::ui::Window* window = nullptr;
};

TEST_F(UILayoutTest, PercentWidthsShareTheFreeWidthWithCumulativeRounding)
{
    const struct
    {
        float first;
        float second;
        float holderWidth;
        float unitsChild;
        float expectFirst;
        float expectSecond;
    } cases[] = {
        // 1.2 is normalised: round(50.5) = 51, then round(101) - 51.
        {60, 60, 101, 0, 51, 50},
        // Less than 100 % takes exactly its share; the rest stays empty.
        {25, 25, 100, 0, 25, 25},
        // A Units child wider than the frame leaves nothing to share.
        {50, 50, 100, 150, 0, 0},
    };
    for (const auto& c : cases)
    {
        Holder& holder = Add<Holder>(*window, {c.holderWidth, 40});
        if (c.unitsChild > 0)
            Add<Box>(holder, {c.unitsChild, 10});
        Box& a = Add<Box>(holder, {c.first, 10}, UISizeType::Percent);
        Box& b = Add<Box>(holder, {c.second, 10}, UISizeType::Percent);
        Layout();
        EXPECT_EQ(a.mFrame.sizePx.x, c.expectFirst) << c.first << " " << c.holderWidth;
        EXPECT_EQ(b.mFrame.sizePx.x, c.expectSecond) << c.second << " " << c.holderWidth;
        window->RemoveChild(&holder);
    }
}

TEST_F(UILayoutTest, FixedChildrenCountNegativePositionsFromTheFarEdges)
{
    Holder& holder = Add<Holder>(*window, {200, 100});
    Box& box = Add<Box>(holder, {50, 20});
    box.mFrame.SetPosAndType({-10, -10}, UIPosType::Fixed);
    Box& plain = Add<Box>(holder, {50, 20});
    plain.mFrame.SetPosAndType({10, 5}, UIPosType::Fixed);
    Layout();
    EXPECT_EQ(box.mFrame.localPos, (Vec2{140, 70}));
    EXPECT_EQ(plain.mFrame.localPos, (Vec2{10, 5}));
    // Absolute: the holder's content origin plus the local position.
    EXPECT_EQ(box.mFrame.rect[0], holder.mFrame.rect[0] + 140);
    EXPECT_EQ(box.mFrame.rect[3], holder.mFrame.rect[1] + 90);
}

TEST_F(UILayoutTest, APercentRootIsCentredInItsArea)
{
    Add<Box>(*window, {101, 51});
    window->mFrame.SetPosAndType({50, 50}, UIPosType::Percent);
    Layout();
    const auto& r = window->mFrame.rect;
    EXPECT_NEAR((r[0] + r[2]) / 2, kScreen.x / 2, 0.5F);
    EXPECT_NEAR((r[1] + r[3]) / 2, kScreen.y / 2, 0.5F);
    // The window's padding is the scaled PaddingWindow on both sides.
    EXPECT_EQ(r[2] - r[0], 101 + 2 * 8);
}

TEST_F(UILayoutTest, ARootWiderThanTheScreenIsCut)
{
    Add<Box>(*window, {1000, 10});
    Layout();
    EXPECT_EQ(window->mFrame.sizePx.x, kScreen.x);
}

TEST_F(UILayoutTest, DefaultMarginsFollowTheScaleRoundedHalfUp)
{
    ui.SetScale(1.5F);
    Box& box = Add<Box>(*window, {10, 10});
    box.mFrame.SetMarginMode(UIPropertyMode::Default);
    Layout();
    // 3 units x 1.5 = 4.5, rounded half away from zero.
    EXPECT_EQ(box.mFrame.marginPx, (Vec2{5, 5}));
    EXPECT_EQ(box.mFrame.sizePx, (Vec2{15, 15}));
    EXPECT_EQ(window->mFrame.paddingPx, (Vec2{12, 12}));
}

// The pixels of declared lengths are kept between layouts: each change,
// through a setter or straight to the field, must be rounded anew.
TEST_F(UILayoutTest, ChangedDeclaredLengthsAreRoundedAgain)
{
    ui.SetScale(1.5F);
    Holder& holder = Add<Holder>(*window, {200, 100});
    holder.mFrame.SetGap({3, 3});
    Box& a = Add<Box>(holder, {10, 10});
    Box& b = Add<Box>(holder, {10, 10});
    Box& fixed = Add<Box>(holder, {4, 4});
    fixed.mFrame.SetPosAndType({5, 5}, UIPosType::Fixed);
    const auto none = [] {};
    const auto scale = [&] { ui.SetScale(2); };
    const auto size = [&] { a.mFrame.SetSize({11, 10}); };
    const auto gap = [&] { holder.mFrame.gap = {4, 4}; };
    const auto pos = [&] { fixed.mFrame.pos = {6, 5}; };
    const auto margin = [&] { a.mFrame.margin = {1, 0}; };
    const auto padding = [&] { holder.mFrame.SetPaddingWithMode({1, 1}, UIPropertyMode::Override); };
    const struct
    {
        const char* change;
        std::function<void()> apply;
        float aWidth;
        float bX;
        float fixedX;
        float holderPadding;
    } cases[] = {
        // 1.5 x 3 = 4.5 and 1.5 x 5 = 7.5, rounded half away from zero.
        {"first layout", none, 15, 20, 8, 0},       {"scale", scale, 20, 26, 10, 0},
        {"size setter", size, 22, 28, 10, 0},       {"gap field", gap, 22, 30, 10, 0},
        {"pos field", pos, 22, 30, 12, 0},          {"margin field", margin, 22, 34, 12, 0},
        {"padding setter", padding, 22, 34, 12, 2},
    };
    for (const auto& c : cases)
    {
        c.apply();
        Layout();
        EXPECT_EQ(a.mFrame.sizePx.x, c.aWidth) << c.change;
        EXPECT_EQ(b.mFrame.localPos.x, c.bX) << c.change;
        EXPECT_EQ(fixed.mFrame.localPos.x, c.fixedX) << c.change;
        EXPECT_EQ(holder.mFrame.paddingPx.x, c.holderPadding) << c.change;
    }
}

TEST_F(UILayoutTest, JustifyContentPlacesASingleChild)
{
    const struct
    {
        UIJustify justify;
        float x;
    } cases[] = {
        {UIJustify::Start, 0}, {UIJustify::Center, 40}, {UIJustify::End, 80},
        {UIJustify::SpaceBetween, 0}, {UIJustify::SpaceAround, 40},
    };
    for (const auto& c : cases)
    {
        Holder& holder = Add<Holder>(*window, {100, 30});
        holder.mFrame.justifyContent = c.justify;
        Box& box = Add<Box>(holder, {20, 10});
        Layout();
        EXPECT_EQ(box.mFrame.localPos.x, c.x) << static_cast<int>(c.justify);
        window->RemoveChild(&holder);
    }
}

TEST_F(UILayoutTest, LinesWrapAndStretchAcrossTheirHeight)
{
    Holder& holder = Add<Holder>(*window, {100, 100});
    holder.mFrame.SetOverflow(ke::ui::UIOverflow::Wrap);
    holder.mFrame.alignItems = UIAlign::Stretch;
    Box& tall = Add<Box>(holder, {60, 40});
    Box& shortBox = Add<Box>(holder, {30, 10});
    shortBox.mFrame.SetMarginWithMode({0, 2}, UIPropertyMode::Override);
    Box& wide = Add<Box>(holder, {70, 10});
    Layout();
    EXPECT_EQ(tall.mFrame.localPos, (Vec2{0, 0}));
    EXPECT_EQ(shortBox.mFrame.localPos, (Vec2{60, 2}));
    // The line is 40 high: the short box takes it less its margins.
    EXPECT_EQ(shortBox.mFrame.sizePx.y, 36);
    // 90 + 70 passes the width: the next line starts below the first.
    EXPECT_EQ(wide.mFrame.localPos, (Vec2{0, 40}));

    // Hidden overflow keeps everything on one line however wide.
    holder.mFrame.SetOverflow(ke::ui::UIOverflow::Hidden);
    Layout();
    EXPECT_EQ(wide.mFrame.localPos, (Vec2{90, 0}));
}

// The flow of a frame comes before its parent's place: the Percent heights
// inside a stretched frame share the height it was measured with.
TEST_F(UILayoutTest, PercentHeightsInsideAStretchedFrameShareItsMeasuredHeight)
{
    Holder& holder = Add<Holder>(*window, {100, 100});
    holder.mFrame.alignItems = UIAlign::Stretch;
    Add<Box>(holder, {20, 40});
    Holder& stretched = Add<Holder>(holder, {30, 10});
    Box& half = Add<Box>(stretched, {10, 50}, UISizeType::Units, UISizeType::Percent);
    Layout();
    EXPECT_EQ(stretched.mFrame.sizePx.y, 40);
    EXPECT_EQ(half.mFrame.sizePx.y, 5);
}

TEST_F(UILayoutTest, RatioSizesFollowTheOtherAxis)
{
    Box& one = Add<Box>(*window, {200, 30}, UISizeType::Ratio, UISizeType::Units);
    Box& both = Add<Box>(*window, {20, 30}, UISizeType::Ratio, UISizeType::Ratio);
    Layout();
    EXPECT_EQ(one.mFrame.sizePx, (Vec2{60, 30}));
    EXPECT_EQ(both.mFrame.sizePx, (Vec2{20, 30}));
    EXPECT_TRUE(ke::ui::IsSizeDefinite(both.mFrame, 0));
    EXPECT_FALSE(ke::ui::IsSizeDefinite(window->mFrame, 0));
}

TEST_F(UILayoutTest, OnlyDirtyVisibleWindowsAreLaidOut)
{
    Box& box = Add<Box>(*window, {10, 10});
    Layout();
    window->mLayoutDirty = false;
    box.mFrame.size = {50, 50}; // no notice: the layout must not see it
    ui.Update(kScreen);
    EXPECT_EQ(box.mFrame.sizePx.x, 10);
    box.mFrame.SetSize({60, 60});
    EXPECT_TRUE(window->mLayoutDirty);
    window->SetVisible(false);
    ui.Update(kScreen);
    EXPECT_EQ(box.mFrame.sizePx.x, 10);
    window->SetVisible(true);
    ui.Update(kScreen);
    EXPECT_EQ(box.mFrame.sizePx.x, 60);
}

TEST_F(UILayoutTest, TheDockViewIsTheViewportOfViewportWindows)
{
    EXPECT_EQ(ui.GetViewportRectPx(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    ke::ui::Window* dock = ui.AddWindow("UI Dock Space");
    dock->SetHeader(false);
    dock->mRelativeTo = ke::ui::UIRelativeTo::Window;
    dock->mFrame.SetPosAndType({0, 0}, UIPosType::Fixed);
    dock->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    Box& view = Add<Box>(*dock, {300, 200});
    view.mName = "wView";
    // A window relative to the viewport, centred in it.
    window->mFrame.SetPosAndType({50, 50}, UIPosType::Percent);
    Add<Box>(*window, {20, 20});
    Layout();
    ui.Update(kScreen);
    EXPECT_EQ(ui.GetViewportRectPx(), (std::array<int32_t, 4>{0, 0, 300, 200}));
    EXPECT_TRUE(ui.IsDockViewVisible());
    const auto& r = window->mFrame.rect;
    EXPECT_NEAR((r[0] + r[2]) / 2, 150, 0.5F);
    EXPECT_NEAR((r[1] + r[3]) / 2, 100, 0.5F);
    // A safe area that misses the view leaves the view alone as the area.
    ui.SetSafeArea({500, 0, 800, 600});
    EXPECT_EQ(ui.GetWindowArea(window->mFrame), (std::array<float, 4>{0, 0, 300, 200}));
    ui.SetSafeArea({100, 50, 800, 600});
    EXPECT_EQ(ui.GetWindowArea(window->mFrame), (std::array<float, 4>{100, 50, 300, 200}));
    ui.SetSafeArea({10, 10, 5, 5});
    EXPECT_EQ(ui.GetSafeAreaRect(), (std::array<float, 4>{0, 0, kScreen.x, kScreen.y}));
    UI::HideWidget(&view);
    ui.Update(kScreen);
    EXPECT_FALSE(ui.IsDockViewVisible());
    EXPECT_EQ(ui.GetViewportRectPx(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}
} // namespace ui_layout_test
