// The `UI` members on windows and on the widget tree: their argument
// errors, the forms of the overloaded members, and what each does to the
// window list, the stacking order, focus, popups and the tree.

#include "UI/Widget/Label.h"
#include "UI/Widget/Widget.h"
#include "UILuaFixture.h"

#include "Core/Asset/Assets.h"
#include "Core/Script/AnyVar.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::test::UILuaFixture;

class UILuaWindowsTest : public UILuaFixture
{
protected:
    void SetUp() override
    {
        UILuaFixture::SetUp();
        first = AddWindow("First");
        second = AddWindow("Second");
        Run("panel = UI:AddPanel(First, 'panel') label = UI:AddLabel(panel, 'label') "
            "other = UI:AddPanel(First, 'other') button = UI:AddButton(Second, 'button')");
    }

    // The names of the children of the global widget, joined by spaces.
    std::string Children(const std::string& global)
    {
        return Eval<std::string>("local t = {} for _, c in ipairs(" + global +
                                 ".children) do t[#t + 1] = c.name end return table.concat(t, ' ')");
    }

    ke::ui::Window* first = nullptr;
    ke::ui::Window* second = nullptr;
};

TEST_F(UILuaWindowsTest, ArgumentErrorsAreTheMembersOwnTexts)
{
    const char* unmatched = "sol: no matching function call takes this number of arguments and the specified types";
    struct Case
    {
        const char* chunk;
        const char* error;
    };
    const Case cases[] = {
        {"UI:OpenWindow('nope')", "UI::OpenWindow: invalid window name: nope"},
        {"UI:OpenWindow('nope', true, true)", "UI::OpenWindow: invalid window name: nope"},
        {"UI:OpenWindow(nil)", "UI::OpenWindow: must specify window"},
        {"UI:OpenWindow(First, true)", unmatched},
        {"UI:CloseAllWindows(nil)",
         "UI::CloseAllWindows: the except window is nil (omit the argument to close all windows)"},
        {"UI:MoveWidgetBy(label, 3)", "UI::MoveWidgetBy: must specify target widget"},
        {"UI:MoveWidgetBy(nil, label)", "UI::MoveWidgetBy: must specify widget"},
        {"UI:MoveWidgetInto(label, 'x')", "UI::MoveWidgetInto: must specify target widget"},
        {"UI:CanMoveWidgetInto({}, panel)", "UI::CanMoveWidgetInto: must specify widget"},
        {"UI:FocusWidget({})", "UI::FocusWidget: invalid widget"},
        {"UI:SelectWidget(UI.NoValue)", "UI::SelectWidget: invalid widget"},
        {"UI:DeleteWindow(nil)", "UI::DeleteWindow: must specify window"},
        {"UI:CloseWindow(nil)", "UI::CloseWindow: must specify window"},
        {"UI:ToggleWindow(nil)", "UI::ToggleWindow: must specify window"},
        {"UI:FocusWindow(nil)", "UI::FocusWindow: must specify window"},
        {"UI:BringToFront(nil)", "UI::BringToFront: must specify window"},
        {"UI:AddWindow(nil)", "UI::AddWindow: must specify lua file asset"},
        {"UI:AddPanel(nil)", "UI::AddWidget: must specify target widget"},
        {"UI:AddButton(label, 'b')", "UI::AddWidget: target widget must be container when 'putInside' was specified"},
        {"UI:AddWidget('Nope', panel)", "UI::AddWidget: invalid widget type: Nope"},
        {"UI:AddWidget('Atlas', panel)", "UI::AddWidget: invalid widget type: Atlas"},
        {"UI:AddWidget('Label', label, true, false, false)",
         "UI::AddWidget: target widget must be container when 'putInside' was specified"},
        {"UI:AddWidget('Label', panel, true)", unmatched},
        {"UI:CloneWidget(3)", "UI::CloneWidget: must specify widget"},
        {"UI:DeleteWidget('x')", "UI::DeleteWidget: invalid widget"},
        {"UI:DeleteWidgets(nil)", "UI::DeleteWidgets: invalid widget"},
        {"UI:AddSubWindow(nil, panel, true)", "UI::AddSubWindow: must specify lua file asset"},
        {"UI:AddSubWindow(Second, nil, true)", "UI::AddSubWindow: must specify target widget"},
        {"UI:AddSubWindow(Second, label, true)", "UI::AddSubWindow: target widget must be container"},
        {"UI:PopupWindow(nil, First)", "UI::PopupWindow: must specify window"},
        {"UI:PopupWindow(Second, label)", "UI::PopupWindow: must specify from window"},
        {"UI:PopupWindow(Second, 1, Vec2(0, 0), Vec2(0, 0))", "UI::PopupWindow: must specify from widget"},
        {"UI:PopupWindow(Second, label, Vec2(0 / 0, 0), Vec2(0, 0))",
         "UI::PopupWindow: the position is not a finite number"},
        {"UI:PopupWindow(Second, label, Vec2(0, 0), Vec2(0, math.huge))",
         "UI::PopupWindow: the position is not a finite number"},
        {"UI:ClickWidget(nil)", "UI::ClickWidget: invalid widget"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.chunk), c.error) << c.chunk;
    // A type name goes whole to the type lookup: a zero byte inside is no
    // end of the name (the error text itself ends there).
    EXPECT_EQ(ErrorOf("UI:AddWidget('Label\\0x', panel)"), "UI::AddWidget: invalid widget type: Label");
    // Nothing was added, moved or shown by the refused calls.
    EXPECT_EQ(Children("First"), "panel other");
    EXPECT_EQ(Children("panel"), "label");
    EXPECT_EQ(ui->mWindows.size(), 2u);
    EXPECT_EQ(second->mPopupOwner, nullptr);
}

TEST_F(UILuaWindowsTest, DestroyedWidgetsAndWindowsCountAsNone)
{
    Run("UI:DeleteWidget(other) UI:DeleteWindow(Second)");
    EXPECT_EQ(ErrorOf("UI:MoveWidgetInto(other, panel)"), "UI::MoveWidgetInto: must specify widget");
    EXPECT_EQ(ErrorOf("UI:DeleteWidget(other)"), "UI::DeleteWidget: invalid widget");
    EXPECT_EQ(ErrorOf("UI:OpenWindow(Second)"), "UI::OpenWindow: must specify window");
    EXPECT_EQ(Eval<int>("return #UI:GetWindows()"), 1);
}

TEST_F(UILuaWindowsTest, WindowsAreFoundShownHiddenAndStacked)
{
    ui->AddWindow("First");
    EXPECT_EQ(Eval<bool>("return UI:WindowByName('First').id == First.id"), true);
    EXPECT_EQ(Eval<bool>("return UI:WindowByName('first') == nil"), true);
    Run("UI:CloseAllWindows()");
    EXPECT_FALSE(first->IsVisible());
    EXPECT_FALSE(second->IsVisible());

    // Shown without focus and left in its place in the stack.
    Run("UI:OpenWindow(First, false, false)");
    EXPECT_TRUE(first->IsVisible());
    EXPECT_EQ(ui->GetFocusedWindow(), nullptr);
    EXPECT_EQ(ui->mZOrder.front(), first);
    // The one-argument form focuses it and brings it to the front.
    Run("UI:OpenWindow('First')");
    EXPECT_EQ(ui->GetFocusedWindow().get(), first);
    EXPECT_EQ(ui->mZOrder.back(), first);

    Run("UI:OpenWindow(Second) UI:CloseAllWindows(Second)");
    EXPECT_FALSE(first->IsVisible());
    EXPECT_TRUE(second->IsVisible());
    Run("UI:ToggleWindow(Second)");
    EXPECT_FALSE(second->IsVisible());
    Run("UI:ToggleWindow(Second)");
    EXPECT_TRUE(second->IsVisible());

    Run("w = UI:AddWindow('Scripted')");
    EXPECT_TRUE(ui->mWindows.back()->mScriptCreated);
    EXPECT_FALSE(ui->mWindows.back()->mSave);
    EXPECT_EQ(Eval<std::string>("return w.name .. ' ' .. #UI:GetWindows() .. ' ' .. UI:GetWindows()[4].name"),
              "Scripted 4 Scripted");
}

TEST_F(UILuaWindowsTest, FocusAcrossWindowsEndsTheOldBeforeTheNewBegins)
{
    Run("UI:FocusWidget(panel)");
    EXPECT_EQ(ui->mFocusedWidget, first->FindChildByName("panel"));
    EXPECT_EQ(ui->GetFocusedWindow().get(), first);
    Run("UI:FocusWidget(button)");
    EXPECT_EQ(ui->GetFocusedWindow().get(), second);
    Run("UI:FocusWidget('clear')");
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
    EXPECT_EQ(ui->GetFocusedWindow().get(), second);
}

TEST_F(UILuaWindowsTest, PopupsOpenAtTheAnchorAndRefuseOwnerCycles)
{
    ui->mScale = 2;
    first->mFrame.rect = {100, 50, 300, 150};
    Run("UI:PopupWindow(Second, First, Vec2(0.5, 0.25), Vec2(10, 5))");
    EXPECT_TRUE(second->IsVisible());
    EXPECT_TRUE(second->mStayOnTop);
    EXPECT_EQ(second->mPopupOwner.get(), first);
    // x = 100 + 200 * 0.5 + 10 * 2, y = 50 + 0.75 * 100 + 5 * 2.
    EXPECT_EQ(second->mFrame.pos.x, 220.0F);
    EXPECT_EQ(second->mFrame.pos.y, 135.0F);
    EXPECT_EQ(ui->mZOrder.back(), second);

    EXPECT_EQ(ErrorOf("UI:PopupWindow(First, Second)"), "UI::PopupWindow: owner cycle");
    EXPECT_EQ(ErrorOf("UI:PopupWindow(First, First)"), "UI::PopupWindow: owner cycle");
    EXPECT_EQ(first->mPopupOwner, nullptr);

    Run("UI:ClosePopups()");
    EXPECT_FALSE(second->IsVisible());
    EXPECT_TRUE(first->IsVisible());
    Run("UI:OpenWindow(Second)");
    EXPECT_EQ(second->mPopupOwner, nullptr);
}

TEST_F(UILuaWindowsTest, WidgetsMoveOnlyWhereTheTreeStaysSound)
{
    Run("inner = UI:AddPanel(panel, 'inner')");
    struct Case
    {
        const char* chunk;
        bool expected;
    };
    const Case refused[] = {
        {"return UI:CanMoveWidgetInto(First, other)", false},  // a window
        {"return UI:CanMoveWidgetInto(panel, panel)", false},  // itself
        {"return UI:CanMoveWidgetInto(panel, inner)", false},  // its own descendant
        {"return UI:CanMoveWidgetInto(other, label)", false},  // not a container
        {"return UI:CanMoveWidgetInto(other, button)", false}, // an input group
        {"return UI:MoveWidgetBy(other, Second)", false},      // after a top-level window
        {"return UI:MoveWidgetBy(panel, inner)", false},       // after its own descendant
        {"return UI:CanMoveWidgetInto(other, panel)", true},
    };
    for (const Case& c : refused)
        EXPECT_EQ(Eval<bool>(c.chunk), c.expected) << c.chunk;
    EXPECT_EQ(Children("First"), "panel other");

    // Into a container: first among its children.
    EXPECT_TRUE(Eval<bool>("return UI:MoveWidgetInto(other, panel)"));
    EXPECT_EQ(Children("panel"), "other label inner");
    EXPECT_EQ(Children("First"), "panel");
    // After a sibling of another window: its window follows.
    EXPECT_TRUE(Eval<bool>("return UI:MoveWidgetBy(label, button)"));
    EXPECT_EQ(Children("Second"), "button label");
    EXPECT_EQ(first->FindChildByName("panel")->mChildren.size(), 2u);
    EXPECT_EQ(second->mChildren.back()->mWindow, second);
}

TEST_F(UILuaWindowsTest, WidgetsAreAddedClonedAndDeleted)
{
    // Beside the target, before it; beside a top-level window there is no place.
    Run("before = UI:AddWidget('Label', other, false, true, true) before.name = 'before'");
    EXPECT_EQ(Children("First"), "panel before other");
    EXPECT_EQ(Eval<bool>("return UI:AddWidget('Label', First, false, false, false) == nil"), true);
    Run("UI:AddWidget('Header', panel)");
    EXPECT_EQ(first->FindChildByName("panel")->mChildren.back()->GetTypeId(), 304);

    // Only saved widgets are cloned, the copy right after the source.
    EXPECT_EQ(Eval<bool>("return UI:CloneWidget(panel) == nil"), true);
    Run("copy = UI:CloneWidget(before) copy.name = 'copy'");
    EXPECT_EQ(Children("First"), "panel before copy other");

    EXPECT_EQ(Eval<bool>("return UI:DeleteWidget(First)"), false);
    EXPECT_TRUE(Logged("UI::DeleteWidget: widget has no parent"));
    Run("UI:DeleteWidgets(First)");
    EXPECT_EQ(Children("First"), "");
    EXPECT_EQ(Eval<bool>("return panel.isDestroyed and label.isDestroyed"), true);
}

TEST_F(UILuaWindowsTest, SubWindowsComeFromWindowFilesOrLoadedAssets)
{
    // A name that no loaded window asset has gives nil, whatever the parent.
    EXPECT_EQ(Eval<bool>("return UI:AddSubWindow('Nope', 5, true) == nil"), true);
    EXPECT_EQ(Children("panel"), "label");

    // The window form reads the window's file; open makes it an embedded
    // panel, closed it keeps the state it was created with.
    ui->mUIFolder = ProjectRoot() / "Sdk" / "NewUI";
    ASSERT_TRUE(ui->SaveUI());
    Run("open = UI:AddSubWindow(Second, panel, true) closed = UI:AddSubWindow(Second, other, false)");
    EXPECT_EQ(Children("panel"), "Second label");
    EXPECT_EQ(Children("other"), "Second");
    const auto* open = static_cast<const ke::ui::Window*>(first->FindChildByName("panel")->mChildren.front().get());
    EXPECT_EQ(open->mFrame.posType, ke::ui::UIPosType::Inline);
    EXPECT_EQ(open->mFrame.sizeTypeX, ke::ui::UISizeType::Percent);
    EXPECT_EQ(open->mFrame.sizeTypeY, ke::ui::UISizeType::ByContent);
    EXPECT_EQ(open->mFrame.size, (TVector2<float>{100, 100}));
    EXPECT_FALSE(open->mHeader);
    const auto* closed = static_cast<const ke::ui::Window*>(first->FindChildByName("other")->mChildren.front().get());
    EXPECT_NE(closed->mFrame.sizeTypeX, ke::ui::UISizeType::Percent);
    // Sub-windows are not in the window list, so DeleteWindow leaves them.
    Run("UI:DeleteWindow(open)");
    EXPECT_EQ(Children("panel"), "Second label");
}

// Every pass over a tree recurses once per level: a tree may reach the
// nesting limit, and nothing may go past it, added or moved.
TEST_F(UILuaWindowsTest, NothingIsAddedOrMovedPastTheNestingLimit)
{
    // Second's window file holds a saved label.
    Run("UI:AddWidget('Label', Second, true, false, true)");
    ui->mUIFolder = ProjectRoot() / "Sdk" / "NewUI";
    ASSERT_TRUE(ui->SaveUI());
    Run("lifted = UI:AddPanel(Second, 'lifted') UI:AddPanel(lifted) single = UI:AddPanel(Second, 'single') "
        "local p = panel for i = 2, " + std::to_string(ke::ui::UI::kMaxNesting) + " do p = UI:AddPanel(p, 'chain') end "
        "p.name = 'deepest' deepest = p above = p.parent");
    const ke::ui::Widget* deepest = ke::ui::Widget::GetWidgetFromLuaObj(Eval<ke::lua::Reference>("return deepest"));
    ASSERT_EQ(ke::ui::UI::NestingOf(*deepest), ke::ui::UI::kMaxNesting);
    struct Case
    {
        const char* chunk;
        const char* result;
    };
    const Case cases[] = {
        {"return UI:AddLabel(deepest) == nil", "true"},
        {"local w = UI:AddWidget('Label', deepest, false, false, false) w.name = 'beside' return w ~= nil", "true"},
        {"return UI:CanMoveWidgetInto(label, deepest)", "false"},
        {"return UI:MoveWidgetInto(label, deepest)", "false"},
        {"return UI:MoveWidgetInto(lifted, above)", "false"},
        {"return UI:MoveWidgetBy(lifted, deepest)", "false"},
        {"return UI:MoveWidgetBy(single, deepest)", "true"},
        {"return UI:AddSubWindow(Second, deepest, true)", "UI::AddSubWindow: failed to add subwindow"},
        {"return UI:AddSubWindow(Second, above, true)", "UI::AddSubWindow: failed to add subwindow"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval<std::string>("local ok, r = pcall(function() " + std::string(c.chunk) +
                                    " end) return tostring(r)"),
                  c.result)
            << c.chunk;
    EXPECT_EQ(Children("deepest"), "");
    EXPECT_EQ(Children("above"), "deepest single beside");
    EXPECT_EQ(Children("panel"), "label chain");
}

// A window made with a Lua file runs that file at once; a sub-window is
// started at once too, even inside a hidden container.
TEST_F(UILuaWindowsTest, WindowsMadeWithALuaFileRunIt)
{
    Run("trace = {}");
    lua.state->Set("script", ke::Assets::GetAssetByPath(WriteScript(
                                 "Sdk/NewUI/counter.lua",
                                 "trace[#trace + 1] = 'run' "
                                 "return { Start = function(self) trace[#trace + 1] = 'Start' end }")));
    Run("top = UI:AddWindow(script)");
    EXPECT_EQ(Eval<std::string>("return table.concat(trace, ' ') .. ' ' .. tostring(top.obj ~= nil)"), "run true");
    Run("trace = {} other.visible = false sub = UI:AddSubWindow(script, other, false)");
    EXPECT_EQ(Eval<std::string>("return table.concat(trace, ' ') .. ' ' .. tostring(sub.obj.onClient)"),
              "run Start true");
}

// A sub-window whose start deletes it, or the container it went into, is
// no sub-window: nothing is listed or handed out.
TEST_F(UILuaWindowsTest, ASubWindowDeletedByItsStartIsNotAdded)
{
    for (const char* victim : {"w", "other"})
    {
        SCOPED_TRACE(victim);
        lua.state->Set("script", ke::Assets::GetAssetByPath(WriteScript(
                                     std::string("Sdk/NewUI/quit_") + victim + ".lua",
                                     std::string("return { Start = function(self, w) UI:DeleteWidget(") + victim +
                                         ") end }")));
        Run("other = UI:AddPanel(First, 'other')");
        EXPECT_EQ(ErrorOf("return UI:AddSubWindow(script, other, false)"), "UI::AddSubWindow: failed to add subwindow");
        for (const ke::ui::Window* sub : ui->mSubWindows)
            EXPECT_FALSE(sub->mDestroyed);
    }
}

// A script file's own code runs as a window takes it and may delete
// windows, the one it loads into too: what made that window gives nil.
TEST_F(UILuaWindowsTest, AWindowDeletedWhileItsScriptLoadsIsNotReturned)
{
    lua.state->Set("purge", ke::Assets::GetAssetByPath(WriteScript(
                                "Sdk/NewUI/purge.lua", "for _, w in ipairs(UI:GetWindows()) do "
                                                       "if w.name == doomed then UI:DeleteWindow(w) end end "
                                                       "collectgarbage() return {}")));
    Run("doomed = ''");
    EXPECT_EQ(ErrorOf("assert(UI:AddWindow(purge) == nil)"), "ok");
    Run("doomed = nil source = UI:AddWindow('Doomed') source.save = true source.luaFile = purge "
        "doomed = 'Doomed'");
    EXPECT_EQ(ErrorOf("assert(UI:CloneWidget(source) == nil)"), "ok");
    for (const auto& window : ui->mWindows)
        EXPECT_FALSE(window->mDestroyed);
}

TEST_F(UILuaWindowsTest, SelectionAndHoverAreReadBack)
{
    Run("UI:SelectWidget(label)");
    EXPECT_EQ(Eval<bool>("return UI:SelectedWidget().id == label.id and label.isSelected"), true);
    Run("UI:SelectWidget(other)");
    EXPECT_EQ(Eval<bool>("return UI:SelectedWidget().id == other.id and not label.isSelected"), true);
    Run("UI:SelectWidget(nil)");
    EXPECT_EQ(Eval<bool>("return UI:SelectedWidget() == nil and not other.isSelected"), true);
    EXPECT_EQ(Eval<bool>("return UI:HoveredWidget() == nil"), true);
}

TEST_F(UILuaWindowsTest, TheDragLabelFitsItsTextAndEndsItsLine)
{
    const std::shared_ptr<ke::ui::Label> label = ui->AddDragLabel(*first);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(first->mChildren.back().get(), label.get());
    const ke::ui::UIFrame& frame = label->mFrame;
    EXPECT_TRUE(label->mSave);
    EXPECT_EQ(frame.sizeTypeX, ke::ui::UISizeType::ByContent);
    EXPECT_EQ(frame.sizeTypeY, ke::ui::UISizeType::ByContent);
    EXPECT_TRUE(frame.endLine);
    EXPECT_EQ(frame.margin, (TVector2<float>{0, 0}));
    EXPECT_EQ(frame.padding, (TVector2<float>{0, 0}));
    EXPECT_EQ(frame.marginMode, ke::ui::UIPropertyMode::Override);
    EXPECT_EQ(frame.paddingMode, ke::ui::UIPropertyMode::Override);
    // A label takes no children.
    EXPECT_EQ(ui->AddDragLabel(*label), nullptr);
}
// Files dragged in from outside: one hovering external-file value per MIME
// text (anything else an empty one), the first as the payload; an empty list
// starts nothing, and only an external drag moves and ends.
TEST_F(UILuaWindowsTest, ExternalDragsStartFromTheirMimeTexts)
{
    Run("UI:ExternalDragBegin({})");
    EXPECT_FALSE(ui->IsDragging());
    Run("UI:ExternalDragBegin({'image/png', 5})");
    ASSERT_TRUE(ui->IsDragging());
    EXPECT_TRUE(ui->IsExternalDrag());
    ASSERT_EQ(ui->GetDragItems().size(), 2u);
    const auto text = [](const ke::KEAny& value) { return *static_cast<const std::string*>(value.GetObject()); };
    EXPECT_EQ(text(ui->GetDragPayload()), text(ke::MakeExternalFileAny("image/png", true)));
    EXPECT_EQ(text(ui->GetDragItems()[1]), text(ke::MakeExternalFileAny("", true)));
    Run("UI:ExternalDragMove(10, 10) UI:ExternalDragEnd()");
    EXPECT_FALSE(ui->IsDragging());
    // A hidden widget takes no click.
    Run("button.visible = false");
    EXPECT_FALSE(Eval<bool>("return UI:ClickWidget(button)"));
}
} // namespace

namespace
{
// DeleteWidgets deletes a Vectorbox's inputs like any children; the box
// then goes on without them, and every member that reaches its inputs
// finds none instead of freed memory, until a new count makes them again.
TEST_F(UILuaWindowsTest, AVectorboxWhoseInputsWereDeletedGoesOnWithout)
{
    Run("vb = UI:AddVectorbox(First, 'vb') UI:DeleteWidgets(vb)");
    EXPECT_EQ(Eval<int64_t>("return vb.childCount"), 0);
    for (const char* chunk : {"vb.value = Vec2(1, 2)", "vb.wrap = 360", "vb.decimals = 2", "vb.range = Range(0, 1)",
                              "vb.integer = true", "vb.inputsPadding = Vec2(1, 1)", "vb.fontSize = 2"})
        EXPECT_EQ(ErrorOf(chunk), "ok") << chunk;
    EXPECT_EQ(Eval<std::string>("return tostring(vb.value)"), Eval<std::string>("return tostring(Vec2i(1, 2))"));
    Run("vb.scalars = 3 vb.value = Vec3i(4, 5, 6)");
    EXPECT_EQ(Eval<int64_t>("return vb.childCount"), 5);
    EXPECT_EQ(Eval<std::string>("return tostring(vb.value)"), Eval<std::string>("return tostring(Vec3i(4, 5, 6))"));
}
} // namespace
