// The layout passes through the UI manager's per-frame step, on windows
// with small box widgets.

#include "UI/UI.h"

#include "Core/Lua/CoreTypes.h"
#include "Support/LoggerFixture.h"
#include "UI/UIScroll.h"
#include "UI/UITestFont.h"
#include "UI/UIText.h"
#include "UI/UITypes.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/Slider.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

// A frame placed absolutely (a dragged window, a drag preview at the
// screen's left edge) keeps its negative position instead of jumping to the
// far edge: a child stays there, a window is then kept inside the screen at
// the near edge.
TEST_F(UILayoutTest, AbsolutelyPlacedFramesKeepNegativePositions)
{
    window->mFrame.SetSizeAndSizing({300, 200}, UISizeType::Units, UISizeType::Units);
    Holder& holder = Add<Holder>(*window, {200, 100});
    Box& box = Add<Box>(holder, {50, 20});
    box.mFrame.SetPosAndType({-10, -10}, UIPosType::Fixed);
    window->mFrame.SetPosAndType({-30, -40}, UIPosType::Fixed);
    const struct
    {
        bool absolute;
        Vec2 box;
        Vec2 window;
    } cases[] = {
        {false, {140, 70}, {kScreen.x - 300 - 30, kScreen.y - 200 - 40}},
        {true, {-10, -10}, {0, 0}},
    };
    for (const auto& c : cases)
    {
        box.mFrame.absolutePos = c.absolute;
        window->mFrame.absolutePos = c.absolute;
        Layout();
        EXPECT_EQ(box.mFrame.localPos, c.box) << c.absolute;
        EXPECT_EQ(window->mFrame.localPos, c.window) << c.absolute;
    }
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

// Every visible window is placed each frame, a clean one too: it is kept
// inside the safe area although no layout pass runs for it. A hidden one is
// left where it is.
TEST_F(UILayoutTest, EveryVisibleWindowIsPlacedEachFrame)
{
    window->mFrame.SetPosAndType({0, 0}, UIPosType::Fixed);
    Add<Box>(*window, {20, 20});
    ke::ui::Window* hidden = ui.AddWindow("Hidden");
    Layout();
    UI::HideWidget(hidden);
    for (ke::ui::Window* w : {window, hidden})
    {
        w->mLayoutDirty = false;
        w->mFrame.localPos = {-40, 700};
    }
    ui.UpdateLayout();
    EXPECT_EQ(window->mFrame.localPos, (Vec2{0, kScreen.y - window->mFrame.sizeOutPx.y}));
    EXPECT_EQ(hidden->mFrame.localPos, (Vec2{-40, 700}));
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
    // A script may size the view past any pixel count: its edge stops at the
    // end of the range.
    view.mFrame.SetSize({1e30F, 200});
    ui.Update(kScreen);
    EXPECT_EQ(ui.GetViewportRectPx(), (std::array<int32_t, 4>{0, 0, INT32_MAX, 200}));
    UI::HideWidget(&view);
    ui.Update(kScreen);
    EXPECT_FALSE(ui.IsDockViewVisible());
    EXPECT_EQ(ui.GetViewportRectPx(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

// The third layout pass is left out when the second settled; a window laid
// out so is compared, bit for bit, with an identical window laid out with
// every pass.
class UILayoutSettledTest : public UILayoutTest
{
protected:
    // What a layout leaves in a frame, as bits.
    struct LaidOut
    {
        std::vector<uint64_t> pairs;
        bool shown = false;
        bool visible = false;

        bool operator==(const LaidOut&) const = default;
    };

    static LaidOut Read(const UIFrame& f)
    {
        const auto bits = [](Vec2 v) { return std::bit_cast<uint64_t>(v); };
        LaidOut out{{bits(f.sizePx), bits(f.sizeInPx), bits(f.sizeOutPx), bits(f.localPos), bits(f.posPx),
                     bits({f.rect[0], f.rect[1]}), bits({f.rect[2], f.rect[3]}), bits(f.contentSize), bits(f.marginPx),
                     bits(f.paddingPx), bits(f.pos), bits(f.size)},
                    f.shownInLayout,
                    f.visible};
        if (f.text)
            out.pairs.push_back(bits(f.text->GetTextSize()));
        if (f.owner && &f.owner->mFrame == &f)
            if (const ke::ui::UIScroll* scroll = f.owner->GetScroll())
                out.pairs.insert(out.pairs.end(), {bits(scroll->pos), bits(scroll->maxScroll)});
        return out;
    }

    static void ReadTree(const UIFrame& f, std::vector<LaidOut>& out)
    {
        out.push_back(Read(f));
        for (const UIFrame* child : f.children)
            ReadTree(*child, out);
    }

    // Lays out the window that may leave its third pass out, then the
    // reference with every pass; true when the first left it out.
    bool LayoutBoth(ke::ui::Window& shortened, ke::ui::Window& reference)
    {
        const uint64_t skipped = ui.mSettledPassesSkipped;
        ui.mSkipSettledPass = true;
        ui.LayoutWindow(shortened);
        const uint64_t skippedShortened = ui.mSettledPassesSkipped;
        ui.mSkipSettledPass = false;
        ui.LayoutWindow(reference);
        ui.mSkipSettledPass = true;
        EXPECT_EQ(ui.mSettledPassesSkipped, skippedShortened) << "the reference runs every pass";
        std::vector<LaidOut> got;
        std::vector<LaidOut> want;
        ReadTree(shortened.mFrame, got);
        ReadTree(reference.mFrame, want);
        EXPECT_EQ(got.size(), want.size());
        for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
            EXPECT_TRUE(got[i] == want[i]) << "frame " << i;
        return skippedShortened != skipped;
    }

    static double FixedClock() { return 1; }

    ke::test::UITestFont font;
};

TEST_F(UILayoutSettledTest, ALayoutWithoutItsThirdPassIsTheFullOnes)
{
    // Builds a window's contents; returns the change made to it between
    // layouts.
    using Test = std::remove_reference_t<decltype(*this)>;
    using Build = std::function<std::function<void()>(Test&, Widget&)>;
    const struct
    {
        const char* name;
        Build build;
        // A layout of nothing new leaves its third pass out.
        bool settles;
        // The layout after the change needs its third pass.
        bool changeNeedsThirdPass;
    } cases[] = {
        {"percent sizes nested in stretched frames",
         [](Test& t, Widget& w) -> std::function<void()> {
             Holder& holder = t.Add<Holder>(w, {300, 200});
             holder.mFrame.alignItems = UIAlign::Stretch;
             t.Add<Box>(holder, {20, 130});
             Holder& stretched = t.Add<Holder>(holder, {70, 10}, UISizeType::Percent, UISizeType::Units);
             stretched.mFrame.alignItems = UIAlign::Stretch;
             Holder& inner = t.Add<Holder>(stretched, {60, 33}, UISizeType::Percent, UISizeType::Percent);
             t.Add<Box>(inner, {50, 50}, UISizeType::Percent, UISizeType::Percent);
             t.Add<Box>(inner, {30, 10}, UISizeType::Percent, UISizeType::Units);
             t.Add<Box>(stretched, {40, 67}, UISizeType::Percent, UISizeType::Percent);
             Holder& byContent = t.Add<Holder>(holder, {0, 0}, UISizeType::ByContent, UISizeType::ByContent);
             t.Add<Box>(byContent, {40, 50}, UISizeType::Percent, UISizeType::Percent);
             t.Add<Box>(byContent, {25, 15});
             return [&holder] { holder.mFrame.SetSize({257, 171}); };
         },
         true, false},
        {"a wrap flow of Percent and Units children",
         [](Test& t, Widget& w) -> std::function<void()> {
             Holder& holder = t.Add<Holder>(w, {90, 150}, UISizeType::Percent, UISizeType::Units);
             holder.mFrame.SetOverflow(ke::ui::UIOverflow::Wrap);
             holder.mFrame.SetGap({3, 4});
             holder.mFrame.justifyContent = UIJustify::SpaceBetween;
             for (int i = 0; i < 9; ++i)
                 t.Add<Box>(holder, {i % 3 == 0 ? 31.0F : 97.0F, 13.0F + static_cast<float>(i)},
                            i % 3 == 0 ? UISizeType::Percent : UISizeType::Units, UISizeType::Units);
             Box& last = t.Add<Box>(holder, {120, 20});
             return [&last] { last.mFrame.SetSize({350, 20}); };
         },
         true, false},
        // The first pass measures Percent widths as a placeholder, so the
        // lines, and the height, that the second pass measures differ.
        {"a wrap flow of Percent children in a ByContent-high frame",
         [](Test& t, Widget& w) -> std::function<void()> {
             Holder& holder = t.Add<Holder>(w, {90, 10}, UISizeType::Percent, UISizeType::ByContent);
             holder.mFrame.SetOverflow(ke::ui::UIOverflow::Wrap);
             for (int i = 0; i < 6; ++i)
                 t.Add<Box>(holder, {40, 15}, UISizeType::Percent, UISizeType::Units);
             return [&holder] { holder.mFrame.SetSize({60, 10}); };
         },
         false, true},
        // The panel's content grows in the first pass and settles in the
        // second; only the scroll state's update after it shows the bar,
        // which the third pass makes room for.
        {"a scroll panel whose bar shows after the second pass",
         [](Test& t, Widget& w) -> std::function<void()> {
             auto& panel = t.Add<ke::ui::Panel>(w, {200, 120});
             panel.SetScrolling(false, true);
             Box& first = t.Add<Box>(panel, {150, 20});
             first.mFrame.SetEndLine(true);
             for (int i = 0; i < 3; ++i)
                 t.Add<Box>(panel, {100, 20}).mFrame.SetEndLine(true);
             return [&first] { first.mFrame.SetSize({150, 200}); };
         },
         true, true},
        {"ByContent and wrapped texts",
         [](Test& t, Widget& w) -> std::function<void()> {
             Holder& column = t.Add<Holder>(w, {240, 10}, UISizeType::Units, UISizeType::ByContent);
             Box& label = t.Add<Box>(column, {0, 0}, UISizeType::ByContent, UISizeType::ByContent);
             label.mFrame.SetText("A short label");
             label.mFrame.SetEndLine(true);
             Box& wrapped = t.Add<Box>(column, {0, 0}, UISizeType::ByContent, UISizeType::ByContent);
             wrapped.mFrame.EnsureText().multiLine = true;
             wrapped.mFrame.SetText("words that wrap at the width of the column around them, twice or more");
             wrapped.mFrame.SetEndLine(true);
             Box& share = t.Add<Box>(column, {50, 40}, UISizeType::Percent, UISizeType::Units);
             share.mFrame.EnsureText().multiLine = true;
             share.mFrame.SetText("a text half as wide as the column, wrapped in its share");
             return [&column] { column.mFrame.SetSize({150, 10}); };
         },
         true, false},
        // The text's height follows the width that the first pass measured
        // as a placeholder.
        {"a wrapped text of Percent width in a ByContent-high frame",
         [](Test& t, Widget& w) -> std::function<void()> {
             Holder& column = t.Add<Holder>(w, {240, 10}, UISizeType::Units, UISizeType::ByContent);
             Box& share = t.Add<Box>(column, {50, 0}, UISizeType::Percent, UISizeType::ByContent);
             share.mFrame.EnsureText().multiLine = true;
             share.mFrame.SetText("a text half as wide as the column, wrapped in its share");
             return [&column] { column.mFrame.SetSize({150, 10}); };
         },
         false, true},
        {"checkboxes and sliders",
         [](Test& t, Widget& w) -> std::function<void()> {
             t.ui.mClock = &FixedClock;
             auto* check = static_cast<ke::ui::Checkbox*>(w.AddByType(ke::ui::kCheckboxTypeId, nullptr, false, true));
             check->SetText("Check");
             check->SetValueBool(true);
             auto* toggle = static_cast<ke::ui::Checkbox*>(w.AddByType(ke::ui::kCheckboxTypeId, nullptr, false, true));
             toggle->SetCheckboxType(ke::ui::UICheckboxType::Switch);
             toggle->mFrame.SetEndLine(true);
             Holder& row = t.Add<Holder>(w, {80, 40}, UISizeType::Percent, UISizeType::Units);
             row.mFrame.alignItems = UIAlign::Stretch;
             Widget* slider = row.AddByType(ke::ui::kSliderTypeId, nullptr, false, true);
             slider->mFrame.SetSizing(UISizeType::Percent, UISizeType::Units);
             slider->mFrame.SetSize({70, 20});
             row.AddByType(ke::ui::kSliderTypeId, nullptr, false, true);
             return [&row, check] {
                 row.mFrame.SetSize({45, 40});
                 check->SetText("Checked again");
             };
         },
         true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ke::ui::Window* shortened = ui.AddWindow(std::string("Shortened ") + c.name);
        ke::ui::Window* reference = ui.AddWindow(std::string("Reference ") + c.name);
        std::vector<std::function<void()>> changes;
        for (ke::ui::Window* w : {shortened, reference})
        {
            w->SetHeader(false);
            w->mFrame.SetPosAndType({10, 20}, UIPosType::Fixed);
            w->mFrame.SetSizeAndSizing({400, 300}, UISizeType::Units, UISizeType::Units);
            changes.push_back(c.build(*this, *w));
        }
        LayoutBoth(*shortened, *reference);
        EXPECT_EQ(LayoutBoth(*shortened, *reference), c.settles);
        for (const auto& change : changes)
            change();
        EXPECT_NE(LayoutBoth(*shortened, *reference), c.changeNeedsThirdPass);
        EXPECT_EQ(LayoutBoth(*shortened, *reference), c.settles);
        ui.mClock = nullptr;
    }
}
} // namespace ui_layout_test
