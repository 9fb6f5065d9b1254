#include "UI/Window.h"

#include "Core/Lua/CoreTypes.h"
#include "Support/LoggerFixture.h"
#include "UI/UI.h"
#include "UI/UITypes.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace
{
using ke::ui::Window;

std::shared_ptr<Window> NewWindow(Window* parent)
{
    auto window = std::make_shared<Window>(nullptr, parent);
    window->mSharedPtr = window;
    return window;
}

class WindowTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
    }
};

TEST_F(WindowTest, ANewWindowHasItsDrawParts)
{
    const auto window = NewWindow(nullptr);
    ASSERT_NE(window->mDrawList, nullptr);
    EXPECT_TRUE(window->mDrawList->enabled);
    EXPECT_EQ(window->mDrawList->clipTable, nullptr);
    EXPECT_EQ(window->mDrawList->clipRect[0], 0);
    EXPECT_EQ(window->mFrameBufferList, nullptr);
    EXPECT_EQ(window->GetScroll(), nullptr);
    EXPECT_TRUE(window->mLayoutDirty);
    EXPECT_FALSE(window->mRedrawDirty);
    EXPECT_EQ(window->GetChildFrame(), window->mContentFrame);
    window->mDestroyed = true;
    window->Destroy();
}

TEST_F(WindowTest, DirtyFlagsReachEveryEnclosingWindow)
{
    const auto outer = NewWindow(nullptr);
    const auto inner = NewWindow(outer.get());
    ASSERT_TRUE(outer->AddExisting(inner.get(), nullptr, false, true));
    outer->mLayoutDirty = false;
    inner->mLayoutDirty = false;
    inner->MarkRedraw();
    EXPECT_TRUE(inner->mRedrawDirty);
    EXPECT_TRUE(outer->mRedrawDirty);
    EXPECT_FALSE(outer->mLayoutDirty);
    inner->MarkLayoutDirty();
    EXPECT_TRUE(outer->mLayoutDirty);
    outer->mDestroyed = true;
    outer->Destroy();
}

// A window destroyed through its parent and freed later runs the destroy
// step once; the published manager forgets it, and takes a destroyed
// top-level window out of its list.
TEST_F(WindowTest, DestroyedThroughItsParentThenFreed)
{
    ke::ui::UI ui(nullptr);
    ui.Init();
    const auto outer = NewWindow(nullptr);
    std::shared_ptr<Window> inner = NewWindow(outer.get());
    ASSERT_TRUE(outer->AddExisting(inner.get(), nullptr, false, true));
    ui.mWindows.push_back(outer);
    ui.mHoveredWidget = inner.get();
    outer->RemoveChild(inner.get());
    EXPECT_TRUE(inner->mDestroyed);
    EXPECT_EQ(ui.mHoveredWidget, nullptr);
    inner.reset();
    outer->mDestroyed = true;
    outer->Destroy();
    EXPECT_TRUE(ui.mWindows.empty());
}

// The children of a scrolled window are placed by its scroll bars: only the
// frame they go into answers with them, not the window's other frames.
TEST_F(WindowTest, OnlyTheFrameOfTheChildrenHasTheContainerScroll)
{
    const auto window = NewWindow(nullptr);
    EXPECT_EQ(window->GetChildFrame()->GetContainerScroll(), nullptr) << "no scroll bars yet";
    window->SetScrollY(true);
    ASSERT_NE(window->GetScroll(), nullptr);
    EXPECT_EQ(window->GetChildFrame()->GetContainerScroll(), window->GetScroll());
    for (const ke::ui::UIFrame* other : {&window->mFrame, window->mContentFrame})
        EXPECT_EQ(other->GetContainerScroll(), nullptr);
    window->SetScrollY(false);
    EXPECT_EQ(window->GetChildFrame()->GetContainerScroll(), nullptr);
    window->mDestroyed = true;
    window->Destroy();
}

// The laid-out top-left is kept inside the safe area, the left and top
// edges first, and the declared position is left alone.
TEST_F(WindowTest, ClampIntoSafeAreaKeepsTheOuterSizeInside)
{
    const std::array<float, 4> safe{10, 20, 110, 100};
    const struct
    {
        TVector2<float> at;
        TVector2<float> size;
        TVector2<float> kept;
    } cases[] = {
        {{30, 40}, {50, 30}, {30, 40}},   // inside
        {{90, 40}, {50, 30}, {60, 40}},   // past the right edge
        {{0, 40}, {50, 30}, {10, 40}},    // past the left edge
        {{30, 90}, {50, 30}, {30, 70}},   // past the bottom
        {{30, 0}, {50, 30}, {30, 20}},    // above the top
        {{50, 50}, {150, 120}, {10, 20}}, // larger than the area: left and top win
    };
    const auto window = NewWindow(nullptr);
    window->mFrame.SetPos({7, 8});
    for (const auto& c : cases)
    {
        window->mFrame.localPos = c.at;
        window->mFrame.sizeOutPx = c.size;
        window->ClampIntoSafeArea(safe);
        EXPECT_EQ(window->mFrame.localPos, c.kept) << c.at.x << " " << c.at.y;
        EXPECT_EQ(window->mFrame.pos, (TVector2<float>{7, 8}));
    }
    window->mDestroyed = true;
    window->Destroy();
}

TEST_F(WindowTest, AMovedAssetEntryIsEmpty)
{
    ke::ui::WindowAssetEntry entry("icon", ke::AssetLink("Texture"));
    ke::ui::WindowAssetEntry moved(std::move(entry));
    EXPECT_EQ(moved.name, "icon");
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.link.type, 0);
    ke::ui::WindowAssetEntry assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.name, "icon");
    EXPECT_EQ(moved.name, "");
}
} // namespace
