/*
 * Drives drags through the UI and checks the preview card, the cursor requests and the calls that
 * reach the panels' Lua handlers. StartDragNow takes a source, a payload value and a list of items
 * and fills the card; DragOver then picks the panel under the point, and EndDrag hides the card
 * again. External drags go through their own begin, move and drop calls but share the same drag
 * state, so only one kind can run at a time. The handlers append to a Lua trace, which lets the
 * tests check the order of calls as one string.
 */
#include "UI/UIDragDrop.h"

#include "Core/Asset/Asset.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/ServerRef.h"
#include "UI/UI.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/WidgetLuaFixture.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::KEAny;
using ke::ui::Label;

// The type 901 is what the description test expects to be named "Texture". The value shares
// ownership of the asset, so it stays alive after this function returns.
KEAny AssetValue(const std::string& name)
{
    auto asset = std::make_shared<ke::Asset>("a/" + name, "/tmp/" + name, ke::Guid(), name);
    asset->type = 901;
    KEAny value;
    value.Set(std::move(asset));
    return value;
}

// Names count up from "a0", so a card line shows by its text which item it holds.
std::vector<KEAny> Assets(int n)
{
    std::vector<KEAny> items;
    for (int i = 0; i < n; ++i)
        items.push_back(AssetValue("a" + std::to_string(i)));
    return items;
}

// A shown window at (0, 0, 400, 100) with the panels "left" (0..200) and
// "right" (200..400), each a Lua global; OnDragOver accepts and logs "over
// <name>", OnDragLeave logs "leave <name>", OnDragEnd logs "drop <name>".
class UIDragDropTest : public ke::test::WidgetLuaFixture
{
protected:
    // The base fixture comes first because it provides the UI, the window and the Lua state used
    // here. The window goes into both lists by hand, one for the windows and one for their
    // stacking order.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        ui->mZOrder.push_back(window.get());
        window->mFrame.rect = {0, 0, 400, 100};
        left = Add<ke::ui::Panel>(*window, "left");
        right = Add<ke::ui::Panel>(*window, "right");
        left->mFrame.rect = {0, 0, 200, 100};
        right->mFrame.rect = {200, 0, 400, 100};
        lua_State* L = lua.state->Lua();
        // The panels have to be globals before the script runs, since its last loop sets the
        // handler names on them. The drop handler also logs the number of items it was given.
        ke::lua::StateView(L).Set("left", left->GetSelfIntoLuaObj(L));
        ke::lua::StateView(L).Set("right", right->GetSelfIntoLuaObj(L));
        Run(R"(
            function obj:over(w) trace[#trace + 1] = 'over ' .. w.name return true end
            function obj:leave(w) trace[#trace + 1] = 'leave ' .. w.name end
            function obj:drop(w, var, list, pos) trace[#trace + 1] = 'drop ' .. w.name .. ' ' .. #list return true end
            for _, w in ipairs({left, right}) do w.onDragOver = 'over' w.onDragLeave = 'leave' w.onDragEnd = 'drop' end)");
    }

    // A hidden line reads as "-", which keeps it apart from a visible line with empty text.
    std::string Line(size_t i) const
    {
        const auto* line = static_cast<const Label*>(ui->GetDragLines()[i]);
        return line->IsVisible() ? line->mFrame.GetText() : "-";
    }

    ke::ui::Panel* left = nullptr;
    ke::ui::Panel* right = nullptr;
};

TEST_F(UIDragDropTest, DescriptionsNameTheDraggedValue)
{
    ke::ServerObject object;
    object.name = "Crate";
    KEAny objectValue;
    objectValue.Set(object);
    KEAny number;
    number.Set(3.5);
    struct Case
    {
        KEAny value;
        const char* type;
        const char* name;
    };
    // Values that are neither an asset nor an object, the empty value among them, get the type
    // "Unknown" and no name.
    const Case cases[] = {{AssetValue("grass"), "Texture", "grass"}, {objectValue, "Object", "Crate"},
                          {number, "Unknown", ""}, {KEAny(), "Unknown", ""}};
    for (const Case& c : cases)
    {
        const ke::ui::DragItemText text = ke::ui::DescribeDragItem(c.value);
        EXPECT_EQ(text.type, c.type) << c.type;
        EXPECT_EQ(text.name, c.name) << c.type;
    }
}

TEST_F(UIDragDropTest, TheCardCountsManyItems)
{
    struct Case
    {
        int count;
        const char* subtitle;
        const char* line8;
        const char* line9;
    };
    // The card has ten lines. Ten items fill them exactly; with twelve, the first nine are listed
    // and the last line counts the rest, 12 - 9 = 3. With three items the unused lines are hidden.
    for (const Case& c : {Case{12, "12 assets", "a8", "and 3 more"}, Case{10, "10 assets", "a8", "a9"},
                          Case{3, "3 assets", "-", "-"}})
    {
        // The payload "first" is expected on none of the lines: with several items the card lists
        // the items, not the payload.
        ui->StartDragNow(left, AssetValue("first"), Assets(c.count));
        EXPECT_EQ(static_cast<Label*>(ui->GetDragSubtitle())->mFrame.GetText(), c.subtitle);
        EXPECT_FALSE(ui->GetDragTitle()->IsVisible());
        EXPECT_FALSE(ui->GetDragThumbPanel()->IsVisible());
        EXPECT_EQ(Line(0), "a0");
        EXPECT_EQ(Line(8), c.line8) << c.count;
        EXPECT_EQ(Line(9), c.line9) << c.count;
        EXPECT_TRUE(ui->GetDragTooltipWindow()->IsVisible());
        EXPECT_EQ(ui->mCursorRequest, 11);
        ui->EndDrag();
        EXPECT_FALSE(ui->GetDragTooltipWindow()->IsVisible());
        EXPECT_EQ(ui->mCursorRequest, 1);
    }
    // One item: the icon, the type and the name, which a drag label replaces.
    ui->mDragName = "Renamed";
    ui->StartDragNow(left, AssetValue("first"), Assets(1));
    EXPECT_TRUE(ui->GetDragThumbPanel()->IsVisible());
    EXPECT_EQ(static_cast<Label*>(ui->GetDragSubtitle())->mFrame.GetText(), "Texture");
    EXPECT_EQ(static_cast<Label*>(ui->GetDragTitle())->mFrame.GetText(), "Renamed");
    ui->EndDrag();
}

// The preview windows are windows of the list: a reload of the window files
// destroys them with the others, and a script can delete them or a part.
TEST_F(UIDragDropTest, ThePreviewIsBuiltAgainWhenItsWindowsWentAway)
{
    ui->StartDragNow(left, AssetValue("first"), Assets(3));
    ui->EndDrag();
    ke::ui::Window* card = ui->GetDragTooltipWindow();
    ASSERT_NE(card, nullptr);
    // A part deleted alone: the card is hidden and a new one is built.
    ASSERT_TRUE(ui->DeleteWidget(ui->GetDragTitle()));
    // One missing part makes the UI forget the whole card, although its window still exists.
    ASSERT_EQ(ui->GetDragTooltipWindow(), nullptr);
    ui->StartDragNow(left, AssetValue("first"), Assets(3));
    // The old window is still alive here, so a different address proves that a new one was built.
    EXPECT_NE(ui->GetDragTooltipWindow(), card);
    EXPECT_FALSE(card->IsVisible());
    ui->EndDrag();

    ui->DestroyAllWindows();
    ASSERT_EQ(ui->GetDragTooltipWindow(), nullptr);
    ASSERT_EQ(ui->GetDragTitle(), nullptr);
    // The old card pointer is no longer valid after the windows were destroyed, so it is fetched
    // anew. No source widget is needed to start a drag.
    ui->StartDragNow(nullptr, AssetValue("first"), Assets(3));
    card = ui->GetDragTooltipWindow();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->IsVisible());
    // Last in the stacking order, so the card lies above the other windows.
    EXPECT_EQ(ui->mZOrder.back(), card);
    EXPECT_EQ(Line(0), "a0");
    ui->EndDrag();
}

TEST_F(UIDragDropTest, AnEmptyAssetValueDragsAsUnknown)
{
    KEAny broken;
    // The value does hold an asset pointer, but a null one, so the description has to test the
    // pointer and not only the kind of value.
    broken.Set(std::shared_ptr<ke::Asset>());
    ui->StartDragNow(left, std::move(broken), {});
    EXPECT_TRUE(ui->IsDragging());
    EXPECT_EQ(static_cast<Label*>(ui->GetDragSubtitle())->mFrame.GetText(), "Unknown");
    ui->EndDrag();
}

TEST_F(UIDragDropTest, TargetsChangeWithLeaveOnceAndTheDropEnds)
{
    ui->ShowTooltip("over the panel", "");
    // Without a visible tooltip here, the check that the drag hides it would prove nothing.
    ASSERT_TRUE(ui->GetTooltipWindow() && ui->GetTooltipWindow()->IsVisible());
    ui->StartDragNow(nullptr, AssetValue("x"), Assets(2));
    EXPECT_FALSE(ui->GetTooltipWindow()->IsVisible()) << "a drag hides the tooltip";
    ui->DragOver({50, 50});
    EXPECT_EQ(ui->GetDropTarget().get(), left);
    // The cursor request is 17 over a panel that accepts and 11 where nothing does.
    EXPECT_EQ(ui->mCursorRequest, 17);
    ui->DragOver({60, 50}); // the same target: asked again, no leave
    ui->DragOver({250, 50});
    EXPECT_EQ(ui->GetDropTarget().get(), right);
    ui->DragOver({500, 50}); // nobody there
    EXPECT_EQ(ui->GetDropTarget(), nullptr);
    EXPECT_EQ(ui->mCursorRequest, 11);
    // A new target is asked before the old one is told to leave, so "over right" comes ahead of
    // "leave left".
    EXPECT_EQ(Trace(), "over left | over left | over right | leave left | leave right");
}

TEST_F(UIDragDropTest, ExternalDragsAndDrops)
{
    ui->ExternalDragBegin(AssetValue("file"), Assets(2));
    EXPECT_TRUE(ui->IsDragging());
    EXPECT_TRUE(ui->IsExternalDrag());
    ui->ExternalDragBegin(AssetValue("other"), Assets(5)); // ignored during a drag
    EXPECT_EQ(ui->GetDragItems().size(), 2U);
    ui->mCursorRequest = 4;
    ui->ExternalDragMove({50, 50});
    EXPECT_EQ(ui->GetDropTarget().get(), left);
    EXPECT_EQ(ui->mCursorRequest, 4) << "an external drag leaves the cursor alone";
    // The drop looks up its target at its own point instead of using the last move: left was the
    // target, yet right is asked and gets both items. The result is what the drop handler
    // returned.
    EXPECT_TRUE(ui->ExternalDrop({250, 50}, AssetValue("file"), Assets(2)));
    EXPECT_FALSE(ui->IsDragging());
    EXPECT_TRUE(ui->GetDragItems().empty());
    EXPECT_EQ(ui->mCursorRequest, 4);
    EXPECT_EQ(Trace(), "over left | over right | drop right 2 | leave left");

    // A drop without a drag before it still arrives, then the values go.
    Run("trace = {}");
    EXPECT_TRUE(ui->ExternalDrop({50, 50}, AssetValue("file"), Assets(1)));
    EXPECT_TRUE(ui->GetDragPayload().IsEmpty());
    EXPECT_EQ(Trace(), "over left | drop left 1 | leave left");

    // Refused while an in-app drag runs.
    ui->StartDragNow(left, AssetValue("x"), {});
    EXPECT_FALSE(ui->ExternalDrop({50, 50}, AssetValue("file"), Assets(1)));
    ui->ExternalDragBegin(AssetValue("file"), Assets(1));
    EXPECT_FALSE(ui->IsExternalDrag());
    ui->EndDrag();
}
} // namespace
