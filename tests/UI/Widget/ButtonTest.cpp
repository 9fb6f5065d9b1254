/*
 * Checks a button's colours, events, icon layout, Lua setters and saved forms. The fixture puts
 * one button in a panel in a window and exposes it to Lua; tests configure it by script, call its
 * pointer handlers from C++, and read back the frame, the fields and the trace. Type and value
 * decide the resting fill, while hover and press override it for the types that react to the
 * pointer. Label and icon share the button's frame, so setting text, icon or icon size changes how
 * both are arranged.
 */
#include "UI/Widget/Button.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::Button;
using ke::ui::UISizeType;

constexpr ke::Colori kClear{0, 0, 0, 0};

// A window with a panel holding the button "btn" (a Lua global); handlers
// append to "trace".
class ButtonTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        panel = Add<ke::test::LuaTestPanel>(*window, "panel");
        // The unchecked cast relies on type id 301 creating a Button.
        button = static_cast<Button*>(panel->AddByType(301, nullptr, false, true));
        button->mName = "btn";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("btn", button->GetSelfIntoLuaObj(L));
        // Logs the widget's name and the first event argument, such as "btn true" for a value
        // change or "btn Vec2(0,0)" for a press. tostring raises an error when given nothing, so
        // an event bound to log must pass at least one argument after the widget.
        Run("function obj:log(w, ...) trace[#trace + 1] = w.name .. ' ' .. tostring(select(1, ...)) end");
    }

    // Pointer enters, presses and leaves again, as the manager routes it.
    void Click(bool leave)
    {
        ui->mHoveredWidget = button;
        button->Hover();
        button->PressStart(nullptr, {0, 0}, 1);
        button->Press(nullptr, {0, 0});
        if (!leave)
            return;
        // Skipped when leave is false, so the button stays hovered and a test can look at the fill
        // after the release but before the pointer goes.
        ui->mHoveredWidget = nullptr;
        button->HoverEnd();
    }

    ke::Colori Fill() const { return button->mFrame.glyphColor; }

    // Writes the widget into a fresh node, then flips the node to loading. XSer both reads and
    // writes, and this flag picks the direction, so the result can go straight into another
    // button's XSer.
    static XNode Saved(Button& widget)
    {
        XNode node;
        node.Clear(false);
        widget.XSer(node);
        node.loading = true;
        return node;
    }

    ke::test::LuaTestPanel* panel = nullptr;
    Button* button = nullptr;
};

TEST_F(ButtonTest, ANewButtonIsNormalWithAnEmptyLabelAndNoIcon)
{
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetTypeId(), 301);
    EXPECT_EQ(button->mButtonType, 2);
    EXPECT_EQ(Fill(), ke::ui::GetConfig().buttonBgNormal);
    EXPECT_EQ(button->mFrame.glyphName, "solid");
    // There is no icon frame until an icon is set, whereas the label frame and its text object
    // exist from the start, even with nothing to show.
    EXPECT_EQ(button->GetIconFrame(), nullptr);
    ASSERT_NE(button->GetLabelFrame()->text, nullptr);
    EXPECT_EQ(button->GetLabelFrame()->GetText(), "");
    // Without an icon the label fills a percentage of the button, while the button itself is sized
    // by its content.
    EXPECT_EQ(button->GetLabelFrame()->sizeTypeX, UISizeType::Percent);
    EXPECT_EQ(button->mFrame.sizeTypeX, UISizeType::ByContent);
    EXPECT_EQ(button->GetTextAlign(), (TVector2<float>{0.5F, 0.5F}));
    EXPECT_GT(button->GetMemoryUsage(), button->CalcMemoryUsage());
}

TEST_F(ButtonTest, FillFollowsTypeAndPointer)
{
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    struct Case
    {
        const char* type;
        // Expected fills for the idle, hovered and pressed button, in the order the loop goes
        // through them.
        ke::Colori rest, hover, press;
    };
    const Case cases[] = {
        {"Gray", config.buttonBgGray, config.buttonBgHover, config.buttonBgPress},
        {"Suggest", config.buttonBgSuggest, config.buttonBgHover, config.buttonBgPress},
        {"Transparent", kClear, config.buttonBgHover, config.buttonBgPress},
        {"Silent", kClear, kClear, kClear},
    };
    for (const Case& c : cases)
    {
        Run(std::string("btn.buttonType = '") + c.type + "'");
        EXPECT_EQ(Fill(), c.rest) << c.type;
        button->Hover();
        EXPECT_EQ(Fill(), c.hover) << c.type;
        button->PressStart(nullptr, {0, 0}, 1);
        EXPECT_EQ(Fill(), c.press) << c.type;
        // Cancelling ends the press without a click, so each row leaves the button idle for the
        // next type.
        button->PressCancel();
        button->HoverEnd();
        EXPECT_EQ(Fill(), c.rest) << c.type;
    }
    // A disabled button keeps its rest colour under the pointer.
    Run("btn.buttonType = 'Normal'");
    // Only the parent is disabled; the button's own flag is untouched, so it has to take the
    // parent's state into account.
    panel->mEnabled = false;
    button->Hover();
    EXPECT_EQ(Fill(), config.buttonBgNormal);
}

TEST_F(ButtonTest, AToggleClickChangesTheValueBeforeOnPress)
{
    // onValueCommit is bound to the same logger, so a commit would add an entry and break the
    // exact trace comparisons below.
    Run("btn.buttonType = 'Toggle' btn.onValueChange = 'log' btn.onPress = 'log' btn.onValueCommit = 'log'");
    EXPECT_EQ(Fill(), kClear);
    Click(false);
    EXPECT_TRUE(button->mValue);
    // The first entry is the value change with the new value, the second is the press with its
    // position.
    EXPECT_EQ(Trace(), "btn true | btn Vec2(0,0)");
    EXPECT_EQ(Fill(), ke::ui::GetConfig().buttonBgHover) << "still hovered";
    ui->mHoveredWidget = nullptr;
    button->HoverEnd();
    // With the value now true the toggle rests in the normal colour; the second click turns it
    // false and the resting fill clears again.
    EXPECT_EQ(Fill(), ke::ui::GetConfig().buttonBgNormal);
    Click(true);
    EXPECT_FALSE(Eval<bool>("return btn.value"));
    EXPECT_EQ(Fill(), kClear);
    EXPECT_EQ(Trace(), "btn true | btn Vec2(0,0) | btn false | btn Vec2(0,0)") << "a button never commits";

    // A value set from Lua fires nothing.
    Run("trace = {} btn.value = true");
    EXPECT_TRUE(button->mValue);
    EXPECT_EQ(Trace(), "");
}

TEST_F(ButtonTest, CloseWindowHidesTheWindowAndOnPressStillFires)
{
    Run("btn.closeWindow = true btn.onPress = 'log'");
    // The handler's entry is expected even though the same click hides the window.
    Click(false);
    EXPECT_FALSE(window->IsVisible());
    EXPECT_EQ(Trace(), "btn Vec2(0,0)");
}

TEST_F(ButtonTest, SetterErrorsAndIgnoredValues)
{
    struct Case
    {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"btn.buttonType = 'toggle'", "Button::SetButtonType - invalid type: toggle"},
        {"btn.value = nil", "Button::SetValue: value is not bool"},
        {"btn.value = 1", "Button::SetValue: value is not bool"},
    };
    // Type 1 differs from the default 2, so a failed setter that fell back to the default would be
    // noticed.
    Run("btn.buttonType = 'Gray'");
    for (const Case& c : cases)
    {
        // Searches for the message as a substring, since the Lua error may carry more text around
        // it.
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos) << c.script;
    }
    EXPECT_EQ(button->mButtonType, 1) << "a refused type changes nothing";
    Run("btn.buttonType = true");
    EXPECT_EQ(button->mButtonType, 1) << "a value neither number nor string is ignored";
    // Numbers are taken as the type directly; 6 is the number that the name 'Toggle' is stored as.
    Run("btn.buttonType = 6");
    EXPECT_EQ(Eval<int>("return btn.buttonType"), 6);
}

TEST_F(ButtonTest, IconsFollowTheValueAndGroupWithTheLabel)
{
    // icon is shown while the value is true and icon2 while it is false, so a new button starts
    // with 'off'.
    Run("btn.icon = 'on' btn.icon2 = 'off'");
    ASSERT_NE(button->GetIconFrame(), nullptr);
    // The two sub-frames are the icon and the label.
    EXPECT_EQ(button->mFrame.subFrames.size(), 2U);
    EXPECT_EQ(button->GetIconFrame()->glyphName, "off");
    Run("btn.value = true");
    EXPECT_EQ(button->GetIconFrame()->glyphName, "on");

    EXPECT_FALSE(button->mGrouped) << "no label yet";
    Run("btn.text = 'Save'");
    // Icon and text together form a centred group, for which the label shrinks to its content. A
    // fixed icon size ends the grouping and the label goes back to a percentage width.
    EXPECT_TRUE(button->mGrouped);
    EXPECT_EQ(button->GetLabelFrame()->sizeTypeX, UISizeType::ByContent);
    EXPECT_EQ(button->mFrame.justifyContent, ke::ui::UIJustify::Center);
    Run("btn.iconSize = 16");
    EXPECT_FALSE(button->mGrouped);
    EXPECT_EQ(button->GetLabelFrame()->sizeTypeX, UISizeType::Percent);
    Run("btn.iconMargin = 4");
    EXPECT_EQ(button->mFrame.gap.x, 4);

    // The undecided state blanks the icon without touching the value, so leaving it brings back
    // 'on'.
    button->ShowNoValueState(true);
    EXPECT_EQ(button->GetIconFrame()->glyphName, "");
    button->ShowNoValueState(false);
    EXPECT_EQ(button->GetIconFrame()->glyphName, "on");
    Run("btn.icon = '' btn.icon2 = ''");
    // Clearing both names empties the glyph but keeps the frame, which is why the pointer can
    // still be dereferenced.
    EXPECT_EQ(button->GetIconFrame()->glyphName, "");
}

TEST_F(ButtonTest, TheIconIsSizedBeforeEachMeasure)
{
    Run("btn.icon = 'on'");
    ke::ui::UIFrame& frame = button->mFrame;
    ke::ui::UIFrame& icon = *button->GetIconFrame();
    // As the last layout left them (the UI scale is 1).
    frame.sizePx = {150, 30};
    frame.sizeInPx = {150, 30};
    frame.paddingPx = {0, 0};
    struct Case
    {
        const char* setup;
        float edge;
        TVector2<float> margin;
    };
    // Rows build on each other because every setup runs on the same button. Alone, the icon is
    // centred in the 150 by 30 frame: edge 28 gives (150 - 28) / 2 = 61 and (30 - 28) / 2 = 1,
    // edge 16 gives 67 and 7. Edge 40 is taller than the frame, so its top margin is 0, not -5.
    // Beside a label the left margin drops to 0, while the 7 equals the top margin of the row
    // before, so keep the order.
    for (const Case& c : {
             Case{"", 28, {61, 1}},                                  // content-sized, alone: a text line, centred
             Case{"btn.size = Vec2(150, 40) btn.sizing = 'px'", 40, {55, 0}}, // the fixed height
             Case{"btn.iconSize = 16", 16, {67, 7}},                 // at most the height
             Case{"btn.iconSize = 0 btn.text = 'Save'", 28, {0, 7}}, // a text line beside a label
         })
    {
        Run(c.setup);
        button->BeforeMeasure(frame, true);
        EXPECT_EQ(icon.size, (TVector2<float>{c.edge, c.edge})) << c.setup;
        EXPECT_EQ(icon.sizeTypeX, UISizeType::Units) << c.setup;
        EXPECT_EQ(icon.margin, c.margin) << c.setup;
    }
    button->BeforeMeasure(*button->GetLabelFrame(), true);
    EXPECT_EQ(icon.size.x, 28) << "only the button's own frame";
}

TEST_F(ButtonTest, SavedFormsKeepEveryField)
{
    Run("btn.text = 'Go' btn.buttonType = 'Toggle' btn.closeWindow = true btn.icon = 'a' btn.icon2 = 'b' "
        "btn.value = true");
    // Shared by both formats. The value is true, so the visible icon must be "a" and a toggle's
    // fill must be the normal colour.
    const auto expectSame = [&](const Button& loaded) {
        EXPECT_EQ(loaded.mText, "Go");
        EXPECT_EQ(loaded.GetLabelFrame()->GetText(), "Go") << "shown when the load applies the look";
        EXPECT_EQ(loaded.mButtonType, 6);
        EXPECT_TRUE(loaded.mCloseWindow);
        EXPECT_EQ(loaded.mIcon, "a");
        EXPECT_EQ(loaded.mIcon2, "b");
        EXPECT_TRUE(loaded.mValue);
        ASSERT_NE(loaded.GetIconFrame(), nullptr);
        EXPECT_EQ(loaded.GetIconFrame()->glyphName, "a");
        EXPECT_EQ(loaded.mFrame.glyphColor, ke::ui::GetConfig().buttonBgNormal);
    };

    ke::XFile file;
    button->Save(file);
    auto* binary = static_cast<Button*>(panel->AddByType(301, nullptr, false, true));
    binary->Load(file);
    // The text style is applied before comparing, on both load paths, because the checks cover the
    // visible label, icon and fill as well as the fields.
    binary->ApplyTextStyle();
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);

    XNode node = Saved(*button);
    EXPECT_EQ(node.FindChild("ButtonType")->value.GetText(), "Toggle");
    auto* tree = static_cast<Button*>(panel->AddByType(301, nullptr, false, true));
    tree->XSer(node);
    tree->ApplyTextStyle();
    expectSame(*tree);

    // Defaults write nothing and an absent key gives the default.
    XNode plain = Saved(*static_cast<Button*>(panel->AddByType(301, nullptr, false, true)));
    for (const char* key : {"Text", "ButtonType", "CloseWindow", "Icon", "Icon2", "Value"})
        EXPECT_EQ(plain.FindChild(key), nullptr) << key;
    // This tree was just loaded with 'Go', Toggle and true, so reading the empty node over it
    // shows that absent keys reset old values.
    tree->XSer(plain);
    tree->ApplyTextStyle();
    EXPECT_EQ(tree->mButtonType, 2);
    EXPECT_FALSE(tree->mValue);
    EXPECT_EQ(tree->GetLabelFrame()->GetText(), "");

    // An unknown type name keeps the current type; a newer record is refused.
    node.FindChild("ButtonType")->value.SetText("Fancy");
    // 3 is neither the saved 6 nor the default 2, so only keeping the current type can pass.
    binary->mButtonType = 3;
    binary->XSer(node);
    EXPECT_EQ(binary->mButtonType, 3);
    ke::XFile newer;
    button->Save(newer);
    // The byte at index 2 holds the record's version; raising it to 2 makes Load throw.
    newer.data[2] = 2;
    EXPECT_EQ(ke::test::ThrownMessage([&] { binary->Load(newer); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
}

TEST_F(ButtonTest, EveryMemberOfADestroyedButtonRefuses)
{
    // The Lua global still refers to the removed button, and every read and write through it must
    // now fail.
    panel->RemoveChild(button);
    for (const char* member :
         {"text", "multiLine", "buttonType", "value", "icon", "icon2", "iconMargin", "iconSize", "closeWindow"})
    {
        EXPECT_NE(RunError(std::string("return btn.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        // 1 is not a bool, so for value a live button would complain about the type. Getting the
        // destroyed message instead shows that this check comes first.
        const std::string error = RunError(std::string("btn.") + member + " = 1");
        EXPECT_NE(error.find("Object is destroyed"), std::string::npos) << member << ": " << error;
    }
}
} // namespace
