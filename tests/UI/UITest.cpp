#include "UI/UI.h"

#include "Core/Lua/CoreTypes.h"
#include "Support/LoggerFixture.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace
{
using ke::ui::UI;
using ke::ui::Widget;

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
        window->mSharedPtr = window;
    }
    void TearDown() override
    {
        window->mDestroyed = true;
        window->Destroy();
        LoggerFixture::TearDown();
    }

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
    EXPECT_EQ(UI::UnitsToPx(2.5F), 3);
    ui.Init();
    ui.mScale = 1.5F;
    EXPECT_EQ(UI::UnitsToPx(3), 5);
    EXPECT_EQ(UI::PxToUnits(4), 3);
    EXPECT_EQ(UI::UnitsToPx(-1), -2);
}

TEST_F(UITest, MoveWidgetToIndexRefusals)
{
    Widget* a = Add(*window);
    Widget* b = Add(*window);
    Widget* c = Add(*window);
    EXPECT_FALSE(UI::MoveWidgetToIndex(nullptr, 0));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, -1));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, 3));
    EXPECT_FALSE(UI::MoveWidgetToIndex(c, 2));
    EXPECT_FALSE(UI::MoveWidgetToIndex(window.get(), 0));
    EXPECT_TRUE(UI::MoveWidgetToIndex(c, 1));
    EXPECT_EQ(window->IndexOfChild(a), 0);
    EXPECT_EQ(window->IndexOfChild(c), 1);
    EXPECT_EQ(window->IndexOfChild(b), 2);
    EXPECT_EQ(window->mFrame.children[1], &c->mFrame);
    auto* group = Add<GroupWidget>(*window);
    Add(*group);
    Widget* field = Add(*group);
    EXPECT_FALSE(UI::MoveWidgetToIndex(field, 0));
}

TEST_F(UITest, ASecondDragReplacesTheFirst)
{
    ui.Init();
    ke::KEAny first;
    first.Set(std::string("one"));
    ui.StartDragNow(nullptr, first, {});
    EXPECT_FALSE(Logged("UI::StartDragNow - Drag already in progress"));
    ke::KEAny second;
    second.Set(std::string("two"));
    ui.StartDragNow(window.get(), second, {first, second});
    EXPECT_TRUE(Logged("UI::StartDragNow - Drag already in progress"));
    EXPECT_EQ(ui.mDragSource, window);
    EXPECT_EQ(ui.mDragItems.size(), 2U);
    ui.EndDrag();
    EXPECT_FALSE(ui.mDragging);
    EXPECT_EQ(ui.mDragSource, nullptr);
}
} // namespace
