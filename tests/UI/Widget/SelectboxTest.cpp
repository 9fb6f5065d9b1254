/*
 * Drives a Selectbox through Lua assignments and simulated clicks, then checks its shown text, the
 * popup list it opens, the events it fires and its saved forms. The fixture binds the widget to
 * the Lua global sb and sets its rectangle by hand, so the expected popup positions follow from
 * plain numbers. A click on the box opens or closes a list window held by the UI, and a click on
 * one of that window's buttons changes the choice. Closed lists leave the UI's window vector in
 * UpdateLayout, so tests read a list pointer before that call and fetch it anew afterwards.
 */
#include "UI/Widget/Selectbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UI.h"
#include "UI/UIScroll.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/WidgetLuaFixture.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::Button;
using ke::ui::Selectbox;
using ke::ui::Window;

// A window with the selectbox "sb" (a Lua global) on a 1000 x 1000 screen,
// laid out at scale 1 as the 200 x 30 pixel rectangle from (100, top);
// OnValueChange appends the value to "trace".
class SelectboxTest : public ke::test::WidgetLuaFixture
{
protected:
    // The window is pushed into both mWindows and mZOrder and the screen size is set directly, so
    // no frame has to run before a click. The handler is installed last, on the global sb that the
    // line before it creates.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        ui->mZOrder.push_back(window.get());
        ui->mScreenSize = {1000, 1000};
        box = static_cast<Selectbox*>(window->AddByType(310, nullptr, false, true));
        box->mName = "sb";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("sb", box->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = tostring(v) end sb.onValueChange = 'log'");
        PlaceAt(100);
    }

    // Sets the rectangle itself as well as the size, because no layout pass runs here and the
    // popup is placed against the rectangle. With top = 900 the box covers y 900 to 930.
    void PlaceAt(float top)
    {
        box->mFrame.SetSizePxX(200);
        box->mFrame.SetSizePxY(30);
        box->mFrame.rect = {100, top, 300, top + 30};
    }

    // A click is a press followed by a release, in that order. It works on the box and on the
    // list's entry buttons alike.
    void Click(ke::ui::Widget& widget)
    {
        widget.PressStart(nullptr, {0, 0}, 1);
        widget.Press(nullptr, {0, 0});
    }

    // The list window that the last click opened.
    Window* List() { return box->GetListWindow(); }

    // Takes a zero-based position, while the Lua value counts from 1. A list must be open, since
    // List() is dereferenced unchecked; a position past the end throws from at().
    Button* Entry(int i) { return static_cast<Button*>(List()->mChildren.at(static_cast<size_t>(i)).get()); }

    std::string Shown() { return box->GetTextFrame()->GetText(); }

    Selectbox* box = nullptr;
};

// Covers the rule that the number is stored as given, even out of range, while the text is looked
// up and falls back to "no value".
TEST_F(SelectboxTest, ValuesAndAssignments)
{
    EXPECT_EQ(box->mFrame.size, (TVector2<float>{200, 30}));
    EXPECT_EQ(Shown(), "");
    // Values count from 1, so a new box already points at the first entry although it has none.
    EXPECT_EQ(Eval<int64_t>("return sb.value"), 1);
    EXPECT_EQ(Eval<std::string>("return sb.valueStr"), "");
    Run("sb.values = {'red', 'green', 'blue'}");
    EXPECT_EQ(Shown(), "red");

    struct Case
    {
        const char* script;
        int64_t value;
        const char* shown;
    };
    // The cases run in order on one box, so each starts from the state the one before left. That
    // is why 'pink', which matches no entry, still gives 3 and "blue": an unknown string leaves
    // the choice alone. Fractions are cut, so 2.9 becomes 2. A number below the int64_t range
    // saturates at its minimum, and NaN becomes 0.
    for (const Case& c : {Case{"sb.value = 2", 2, "green"}, Case{"sb.value = 5", 5, "no value"},
                          Case{"sb.value = 2.9", 2, "green"}, Case{"sb.valueStr = 'blue'", 3, "blue"},
                          Case{"sb.valueStr = 'pink'", 3, "blue"}, Case{"sb.value = 0", 0, "no value"},
                          Case{"sb.value = -1e300", std::numeric_limits<int64_t>::min(), "no value"},
                          Case{"sb.value = 0/0", 0, "no value"}})
    {
        Run(c.script);
        EXPECT_EQ(Eval<int64_t>("return sb.value"), c.value) << c.script;
        EXPECT_EQ(Shown(), c.shown) << c.script;
    }
    // The last case left the value at 0, which names no entry, so the string form is empty rather
    // than "no value".
    EXPECT_EQ(Eval<std::string>("return sb.valueStr"), "");
    // UI.NoValue changes the look and not the choice: the 3 assigned just before must still be
    // readable below.
    Run("sb.value = 3 sb.value = UI.NoValue");
    EXPECT_EQ(Shown(), "(mixed values)");
    EXPECT_TRUE(box->mShowNoValue);
    EXPECT_EQ(Eval<int64_t>("return sb.value"), 3) << "the choice stays";
    box->RefreshStyle();
    EXPECT_EQ(Shown(), "(mixed values)") << "a style reload keeps the look";
    Run("sb.value = 2");
    EXPECT_FALSE(box->mShowNoValue);
    EXPECT_EQ(Shown(), "green");
    EXPECT_NE(RunError("sb.value = 'x'").find("Selectbox::SetValue : Invalid value type"), std::string::npos);
    EXPECT_NE(RunError("sb.value = nil").find("Selectbox::SetValue : Invalid value type"), std::string::npos);

    // The number 7 is not a string and is dropped, so 'b' moves up to position 2. The script below
    // returns the count and both entries joined, hence "2ab".
    Run("sb.values = {'a', 7, 'b'} sb.value = 2");
    EXPECT_EQ(Eval<std::string>("local v = sb.values return #v .. v[1] .. v[2]"), "2ab");
    EXPECT_EQ(Shown(), "b");
    EXPECT_EQ(Trace(), "") << "assignments fire nothing";
}

TEST_F(SelectboxTest, ALongListIsCutScrolledAndCentredOnTheChoice)
{
    // Twelve rows of 30 pixels are more than the list shows at once, and value 7 is row 6 counted
    // from zero.
    Run("local v = {} for i = 1, 12 do v[i] = 'entry ' .. i end sb.values = v sb.value = 7");
    Click(*box);
    ASSERT_NE(List(), nullptr);
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    // The cut falls in the middle of a row: 10.5 rows of 30 pixels make 315, plus the padding
    // above and below.
    const float height = 2 * config.menuPad + 10.5F * 30;
    EXPECT_EQ(List()->mFrame.size.y, height);
    EXPECT_EQ(List()->mFrame.sizeTypeY, ke::ui::UISizeType::Units);
    ASSERT_NE(List()->mScroll, nullptr);
    // The chosen row starts at 6 * 30 = 180. The visible part without padding is 315 high, so
    // centring a 30 pixel row leaves (315 - 30) / 2 = 142.5 above it and the list scrolls to 37.5.
    EXPECT_FLOAT_EQ(List()->mScroll->pos.y, 6 * 30 - (height - 2 * config.menuPad - 30) * 0.5F);
    EXPECT_FALSE(List()->mSave);
    EXPECT_TRUE(List()->mStayOnTop);
    EXPECT_EQ(List()->mPopupOwner.get(), window.get());
    EXPECT_FALSE(List()->mPopupPlacement) << "placed against the box, not fitted each frame";
    // Under the box with the gap, at its left edge.
    EXPECT_EQ(List()->mFrame.pos, (TVector2<float>{100, 135}));
    ASSERT_EQ(List()->mChildren.size(), 12U);
    for (int i = 0; i < 12; ++i)
    {
        // The chosen entry differs from the others by its button type. mIntVar holds the
        // zero-based position, while the name below it is the one-based number as text.
        EXPECT_EQ(Entry(i)->mButtonType, i == 6 ? 2 : 4) << i;
        EXPECT_EQ(Entry(i)->mIntVar, i);
        EXPECT_EQ(Entry(i)->mName, std::to_string(i + 1));
        EXPECT_FALSE(Entry(i)->mSave);
    }
}

TEST_F(SelectboxTest, AShortListGrowsWithItsContentAndOpensAboveNearTheBottom)
{
    // Three rows stay under the cut, so the height comes from the content and no scroll object is
    // made.
    Run("sb.values = {'red', 'green', 'blue'}");
    Click(*box);
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(List()->mFrame.sizeTypeY, ke::ui::UISizeType::ByContent);
    EXPECT_EQ(List()->mScroll, nullptr);

    // Under the box the list would start at 935, and its three rows alone would reach 1025 on a
    // screen 1000 high, so it has to open above.
    PlaceAt(900);
    Click(*box); // closes the open list, opens nothing
    EXPECT_EQ(List(), nullptr);
    Click(*box);
    ASSERT_NE(List(), nullptr);
    const float height = 3 * 30 + 2 * ke::ui::GetConfig().menuPad;
    // Above the box the list's bottom edge keeps the same gap of 5, so its top is the box's top
    // less the gap and the full height.
    EXPECT_EQ(List()->mFrame.pos.y, 900 - height - 5);
}

TEST_F(SelectboxTest, ChoosingAnotherEntryFiresOnceAndClosesTheList)
{
    Run("sb.values = {'red', 'green', 'blue'}");
    Click(*box);
    Window* list = List();
    ASSERT_NE(list, nullptr);
    // Picking the entry that is already chosen closes the list as usual but fires no event,
    // because the value does not change.
    Click(*Entry(0)); // the chosen one
    EXPECT_FALSE(list->IsVisible());
    EXPECT_EQ(Trace(), "");
    // A closed, unsaved popup goes at the next layout.
    const size_t windows = ui->mWindows.size();
    // The count is taken after the click and before this call, so the difference of one is the
    // closed list being removed. The old pointer is not used past this point.
    ui->UpdateLayout();
    EXPECT_EQ(ui->mWindows.size(), windows - 1);

    Click(*box);
    list = List();
    ASSERT_NE(list, nullptr);
    Click(*Entry(2));
    EXPECT_FALSE(list->IsVisible());
    // The event carries the one-based value: the entry at position 2 reports 3.
    EXPECT_EQ(Trace(), "3");
    EXPECT_EQ(Shown(), "blue");
}

TEST_F(SelectboxTest, NewEntriesCloseTheOpenList)
{
    // The list's buttons choose by position: after a reorder the open list
    // would give "red" for a click on "blue".
    Run("sb.values = {'red', 'green', 'blue'}");
    Click(*box);
    Window* list = List();
    ASSERT_NE(list, nullptr);
    // Assigning a table with equal entries leaves the positions valid, so the list may stay open.
    // The comparison is by content, since this is a new Lua table.
    Run("sb.values = {'red', 'green', 'blue'}");
    EXPECT_TRUE(list->IsVisible()) << "the same entries";
    Run("sb.values = {'blue', 'green', 'red'}");
    // The closed window can still be asked here, because UpdateLayout has not run yet.
    EXPECT_FALSE(list->IsVisible());
    ui->UpdateLayout();
    EXPECT_EQ(List(), nullptr);
    Click(*box);
    ASSERT_NE(List(), nullptr) << "the next click opens the new entries";
    EXPECT_EQ(Entry(0)->GetLabelFrame()->GetText(), "blue");
}

// Checks the placement arithmetic alone, without a widget: a popup goes after the anchor if it
// fits, otherwise before it, and is shrunk when neither side has room.
TEST_F(SelectboxTest, PopupPlacementOnOneAxis)
{
    struct Case
    {
        // The anchor spans a to b on the axis and the screen spans 0 to limit. The gap separates
        // popup and anchor, and the margin is kept free at the screen's edges.
        float a, b, size, limit, gap, margin, minSize;
        ke::ui::PlaceResult placed;
    };
    // Second case: 930 + 5 + 102 = 1037 passes 992, so the popup starts at 900 - 5 - 102 = 793.
    // Fifth case: there is 992 - 435 = 557 after the anchor and 395 - 8 = 387 before it, so it
    // stays after and shrinks to 557. In the sixth the larger room, 595 - 8 = 587, lies before.
    // The fourth has minSize 0: it keeps its size of 500, starts at 0 and still reports shrunk.
    for (const Case& c : {Case{100, 130, 50, 1000, 5, 8, 0, {135, 50, false, false}},
                          Case{900, 930, 102, 1000, 5, 8, 0, {793, 102, true, false}},
                          Case{300, 300, 200, 400, 0, 0, 0, {100, 200, true, false}},
                          Case{300, 300, 500, 400, 0, 0, 0, {0, 500, true, true}},
                          Case{400, 430, 900, 1000, 5, 8, 72, {435, 557, false, true}},
                          Case{600, 630, 900, 1000, 5, 8, 72, {8, 587, true, true}}})
    {
        const ke::ui::PlaceResult placed = ke::ui::PlaceOnAxis(c.a, c.b, c.size, c.limit, c.gap, c.margin, c.minSize);
        EXPECT_EQ(placed.start, c.placed.start) << c.a << " " << c.size;
        EXPECT_EQ(placed.size, c.placed.size) << c.a << " " << c.size;
        EXPECT_EQ(placed.before, c.placed.before) << c.a << " " << c.size;
        EXPECT_EQ(placed.shrunk, c.placed.shrunk) << c.a << " " << c.size;
    }
}

TEST_F(SelectboxTest, SavedFormsHoldOnlyTheWidget)
{
    // The entries are set so that they would show up in the saved data if the selectbox wrote
    // them; the tooltip belongs to the plain widget.
    Run("sb.values = {'red'} sb.tooltip = 'pick'");
    ke::XFile file;
    box->Save(file);
    ke::XFile base;
    // The qualified call bypasses virtual dispatch and writes the base widget's record for
    // comparison.
    static_cast<const ke::ui::Widget*>(box)->Widget::Save(base);
    // The header is the type 310 and version 1, two bytes each with the low byte first. The
    // explicit length keeps the zero byte in the expected string.
    EXPECT_EQ(file.data.substr(0, 4), std::string("\x36\x01\x01\x00", 4));
    EXPECT_EQ(file.data.substr(4), base.data);
    auto* loaded = static_cast<Selectbox*>(window->AddByType(310, nullptr, false, true));
    loaded->Load(file);
    loaded->ApplyTextStyle();
    EXPECT_EQ(loaded->mTooltip, "pick");
    EXPECT_TRUE(loaded->GetValues().empty());
    EXPECT_EQ(loaded->GetTextFrame()->GetText(), "no value") << "the loader's style step shows the index";

    ke::XFile newer;
    // Nothing follows the header, so the version must be refused before any field is read.
    newer.SaveTypeVer(310, 2);
    EXPECT_NE(ke::test::ThrownMessage([&] { loaded->Load(newer); }).find("version mismatch"), std::string::npos);

    XNode node;
    node.Clear(false);
    box->XSer(node);
    XNode plain;
    plain.Clear(false);
    // The same comparison for the tree form: the call through the base class writes the widget's
    // fields without the Selectbox override.
    ke::ui::Widget& asWidget = *box;
    asWidget.Widget::XSer(plain);
    EXPECT_EQ(node.ToJSONString(false), plain.ToJSONString(false));
}

TEST_F(SelectboxTest, EveryMemberOfADestroyedSelectboxRefuses)
{
    // The Lua global sb outlives the widget, and box must not be used after this call.
    window->RemoveChild(box);
    for (const char* member : {"value", "valueStr", "values"})
    {
        EXPECT_NE(RunError(std::string("return sb.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        // The same 1 is assigned to values, which takes a table, so the check for a destroyed
        // object has to come before the value's type is looked at.
        EXPECT_NE(RunError(std::string("sb.") + member + " = 1").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
