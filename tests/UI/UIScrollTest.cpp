#include "UI/UIScroll.h"

#include "Core/Lua/CoreTypes.h"
#include "UI/UI.h"
#include "UI/UIFrame.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using ke::ui::UIFrame;
using ke::ui::UIScroll;

// A container frame with two drawn children and scroll bars on both axes
// over a 100 x 50 pixel view, with a UI manager for the drag state.
class UIScrollTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager's start-up fills its style map with registered types.
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        ui.Init();
        owner.margin = {2, 3};
        owner.padding = {4, 5};
        owner.marginMode = ke::ui::UIPropertyMode::Inherit;
        a = owner.AddSubFrame();
        b = owner.AddSubFrame();
        scroll = std::make_unique<UIScroll>(&owner);
        scroll->SetBarsVisible(true, true);
        scroll->content->sizeInPx = {100, 50};
    }

    void Layout(float contentX, float contentY)
    {
        scroll->content->contentSize = {contentX, contentY};
        scroll->trackX->sizeInPx = {90, 16};
        scroll->trackY->sizeInPx = {16, 60};
        scroll->Update();
    }

    ke::ui::UI ui{nullptr};
    UIFrame owner;
    UIFrame* a = nullptr;
    UIFrame* b = nullptr;
    std::unique_ptr<UIScroll> scroll;
};

TEST_F(UIScrollTest, TheContentFrameTakesTheChildrenAndGivesThemBack)
{
    ASSERT_EQ(owner.children.size(), 3U);
    EXPECT_EQ(owner.children[0], scroll->content);
    EXPECT_EQ(owner.children[1], scroll->trackY);
    EXPECT_EQ(owner.children[2], scroll->trackX);
    EXPECT_EQ(scroll->content->children, (std::vector<UIFrame*>{a, b}));
    EXPECT_EQ(a->parent, scroll->content);
    EXPECT_EQ(scroll->content->margin, (TVector2<float>{2, 3}));
    EXPECT_EQ(scroll->content->marginMode, ke::ui::UIPropertyMode::Inherit);
    EXPECT_EQ(owner.padding, (TVector2<float>{0, 0}));
    EXPECT_FALSE(scroll->content->endLine);
    scroll.reset();
    EXPECT_EQ(owner.children, (std::vector<UIFrame*>{a, b}));
    EXPECT_EQ(b->parent, &owner);
    EXPECT_EQ(owner.margin, (TVector2<float>{2, 3}));
    EXPECT_EQ(owner.padding, (TVector2<float>{4, 5}));
    EXPECT_EQ(owner.marginMode, ke::ui::UIPropertyMode::Inherit);
}

TEST_F(UIScrollTest, ThumbsFollowTheContent)
{
    Layout(100, 50);
    EXPECT_EQ(scroll->maxScroll, (TVector2<float>{0, 0}));
    EXPECT_FALSE(scroll->trackX->visible);
    EXPECT_FALSE(scroll->trackY->visible);

    // Three views wide: a thumb of a third, at two thirds at the end.
    Layout(300, 100);
    EXPECT_TRUE(scroll->trackX->visible);
    EXPECT_NEAR(scroll->thumbX->size.x, 100.0F / 3, 1e-4);
    scroll->SetScrollX(1000);
    EXPECT_EQ(scroll->pos.x, 200);
    scroll->Update();
    EXPECT_NEAR(scroll->thumbX->pos.x, 90.0F * 2 / 3, 1e-4);
    EXPECT_EQ(scroll->thumbX->posType, ke::ui::UIPosType::Fixed);
    // Offsets are clamped down when the content shrinks.
    Layout(150, 100);
    EXPECT_EQ(scroll->pos.x, 50);

    // A thin bar keeps its thumb at least ScrollThumbMin units high.
    scroll->SetThin(true);
    Layout(100, 50000);
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    EXPECT_NEAR(scroll->thumbY->size.y, config.scrollThumbMin / 60 * 100, 1e-3);
    EXPECT_EQ(scroll->thumbY->size.x, config.scrollBarWidthThin);
    EXPECT_EQ(scroll->thumbY->pos.x, config.scrollBarWidth - config.scrollBarWidthThin);
    EXPECT_EQ(scroll->trackY->glyphColor.a, 0);
    scroll->ResetColors();
    EXPECT_EQ(scroll->trackY->glyphColor, config.windowBg);
}

TEST_F(UIScrollTest, SmoothScrollingApproachesAndSnaps)
{
    Layout(100, 5000);
    scroll->SetTargetY(1000);
    ASSERT_TRUE(scroll->Animate(1.0F / 60));
    EXPECT_FLOAT_EQ(scroll->pos.y, 250);
    int frames = 1;
    while (scroll->Animate(1.0F / 60))
    {
        ++frames;
        ASSERT_LT(frames, 1000);
        if (scroll->pos.y != 1000)
        {
            EXPECT_GT(1000 - scroll->pos.y, 0.5F);
        }
    }
    EXPECT_EQ(scroll->pos.y, 1000);
    EXPECT_FALSE(scroll->Animate(1.0F / 60));
    scroll->SetTargetY(0);
    EXPECT_TRUE(scroll->Animate(0));
    EXPECT_EQ(scroll->pos.y, 1000);
}

TEST_F(UIScrollTest, WheelSteps)
{
    Layout(100, 500);
    // Immediate: -0.3 moves nothing, a second -0.3 moves one pixel.
    EXPECT_TRUE(scroll->OnMouseWheel({0, -0.3F}, true));
    EXPECT_EQ(scroll->pos.y, 0);
    EXPECT_TRUE(scroll->OnMouseWheel({0, -0.3F}, true));
    EXPECT_EQ(scroll->pos.y, 1);
    EXPECT_NEAR(scroll->wheelRest.y, -0.4F, 1e-5);
    // Smooth: the target moves by whole pixels of the delta.
    EXPECT_TRUE(scroll->OnMouseWheel({0, -40}, false));
    EXPECT_EQ(scroll->target.y, 41);
    EXPECT_EQ(scroll->wheelRest.y, 0);
    // At the start a step towards it changes nothing.
    EXPECT_TRUE(scroll->OnMouseWheel({0, 100}, false));
    EXPECT_EQ(scroll->target.y, 0);
    EXPECT_FALSE(scroll->OnMouseWheel({0, 1}, false));
}

TEST_F(UIScrollTest, PressesPageAndDrag)
{
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    Layout(300, 500);
    scroll->thumbY->rect = {90, 0, 106, 6};
    scroll->OnThumbPressStart(scroll->trackY, {95, 30});
    EXPECT_EQ(scroll->target.y, 50);
    scroll->OnPressEnd();

    scroll->OnThumbPressStart(scroll->thumbX, {10, 55});
    EXPECT_TRUE(ui.mScrollDragX);
    EXPECT_EQ(scroll->thumbX->glyphColor, config.buttonBgPress);
    scroll->OnThumbDrag(scroll->thumbX, {30, 55});
    EXPECT_EQ(scroll->pos.x, 60);
    // Ending off the thumb gives it its resting colour, on it the hover one.
    ui.mHoveredFrame = nullptr;
    scroll->OnPressEnd();
    EXPECT_FALSE(ui.mScrollDragX);
    EXPECT_EQ(scroll->thumbX->glyphColor, config.buttonBgNormal);
    scroll->OnThumbPressStart(scroll->thumbX, {10, 55});
    ui.mHoveredFrame = scroll->thumbX;
    scroll->OnPressEnd();
    EXPECT_EQ(scroll->thumbX->glyphColor, config.buttonBgHover);

    // In thin mode a press on the thumb's rows of the track drags.
    scroll->SetThin(true);
    scroll->OnThumbPressStart(scroll->trackY, {95, 3});
    EXPECT_TRUE(ui.mScrollDragY);
    scroll->OnPressEnd();
}
} // namespace
