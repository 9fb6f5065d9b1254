/*
 * Drives a button panel inside a window, partly through its Lua global and partly by calling its
 * pointer handlers from C++. The fixture binds Lua handlers that append to a trace, so a test
 * makes some calls and then compares the fill colour and the trace text. The tests set the
 * manager's hovered widget by hand alongside the pointer calls, because they call the handlers
 * directly. The saving test sends one panel through a binary record and through an XNode tree,
 * then holds both copies to the same checks.
 */
#include "UI/Widget/ButtonPanel.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::ButtonPanel;
using ke::ui::WidgetEvent;

constexpr ke::Colori kTransparent{0, 0, 0, 0};

// A window holding the button panel "bp" (a Lua global) with a Label "Label"
// and a Button "Button" inside; their OnHover, OnPress and OnValueChange
// handlers append "Event(name)" to "trace".
class ButtonPanelTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        panel = static_cast<ButtonPanel*>(window->AddByType(ke::ui::kButtonPanelTypeId, nullptr, false, true));
        panel->mName = "panel";
        label = panel->AddByType(ke::ui::kLabelTypeId, nullptr, false, true);
        label->mName = "Label";
        button = panel->AddByType(ke::ui::kButtonTypeId, nullptr, false, true);
        button->mName = "Button";
        // The cast gives the braced list a single element type; with a ButtonPanel pointer beside
        // two Widget pointers the loop would not compile.
        for (ke::ui::Widget* w : {static_cast<ke::ui::Widget*>(panel), label, button})
        {
            // Handlers are bound by name, and obj gains the functions only in the Run call below,
            // so a name has to be resolved when its event fires.
            w->SetEvent(WidgetEvent::OnHover, "hover");
            w->SetEvent(WidgetEvent::OnPress, "press");
            w->SetEvent(WidgetEvent::OnValueChange, "change");
        }
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("bp", panel->GetSelfIntoLuaObj(L));
        // log(e) returns a closure that remembers the event name, so a press on the label adds
        // "OnPress(Label)". self is obj and w is the widget that fired.
        Run("local function log(e) return function(self, w) trace[#trace + 1] = e .. '(' .. w.name .. ')' end end "
            "obj.hover = log('OnHover') obj.press = log('OnPress') obj.change = log('OnValueChange')");
    }

    // Pointer enters, presses and leaves, as the manager routes it.
    void Click(ke::ui::Widget& target)
    {
        // The hovered widget is set before Hover and cleared before HoverEnd, so each handler runs
        // with the manager's state already up to date.
        ui->mHoveredWidget = &target;
        target.Hover();
        target.PressStart(nullptr, {0, 0}, 1);
        target.Press(nullptr, {0, 0});
        ui->mHoveredWidget = nullptr;
        target.HoverEnd();
    }

    ke::Colori Fill() const { return panel->mFrame.glyphColor; }

    ButtonPanel* panel = nullptr;
    ke::ui::Widget* label = nullptr;
    ke::ui::Widget* button = nullptr;
};

TEST_F(ButtonPanelTest, ANewPanelIsANormalButtonThatHoldsChildren)
{
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->mFrame.size, (TVector2<float>{150, 30}));
    EXPECT_EQ(panel->mFrame.glyphName, "solid");
    EXPECT_EQ(panel->mFrame.glyphStretch, ke::ui::UITextureScaleMode::FrameStretch);
    EXPECT_EQ(Fill(), ke::ui::GetConfig().buttonBgNormal);
    // Children go straight into the panel's own frame, without an inner content frame.
    EXPECT_EQ(panel->GetChildFrame(), &panel->mFrame);
    EXPECT_EQ(panel->mChildren.size(), 2U);
    EXPECT_EQ(Eval<std::string>("return bp.type"), "ButtonPanel");
    EXPECT_GT(panel->GetMemoryUsage(), panel->CalcMemoryUsage());
}

TEST_F(ButtonPanelTest, PressesOfLabelsPressThePanelButAButtonKeepsItsOwn)
{
    const ke::ui::StyleConfig& config = ke::ui::GetConfig();
    Run("bp.buttonType = 'Toggle'");
    // An unpressed toggle rests with a clear fill; once its value is true it rests in the normal
    // colour, as checked after the pointer leaves.
    EXPECT_EQ(Fill(), kTransparent);

    ui->mHoveredWidget = label;
    label->Hover();
    EXPECT_TRUE(panel->mHovered);
    EXPECT_EQ(Fill(), config.buttonBgHover);
    label->PressStart(nullptr, {0, 0}, 1);
    EXPECT_EQ(Fill(), config.buttonBgPress);
    label->Press(nullptr, {0, 0});
    EXPECT_EQ(Fill(), config.buttonBgHover) << "still hovered";
    ui->mHoveredWidget = nullptr;
    label->HoverEnd();
    EXPECT_FALSE(panel->mHovered);
    EXPECT_EQ(Fill(), config.buttonBgNormal) << "a pressed toggle";
    // For hover and press the label's handler runs before the panel's, and the panel's value
    // changes before its own OnPress, so that handler already sees the new value.
    EXPECT_EQ(Trace(), "OnHover(Label) | OnHover(panel) | OnPress(Label) | OnValueChange(panel) | OnPress(panel)");
    EXPECT_TRUE(Eval<bool>("return bp.value"));

    Run("trace = {}");
    ui->mHoveredWidget = button;
    button->PressStart(nullptr, {0, 0}, 1);
    button->Press(nullptr, {0, 0});
    EXPECT_EQ(Trace(), "OnPress(Button)");
    // Still true from the click on the label: had the button's press reached the panel, the toggle
    // would have flipped to false.
    EXPECT_TRUE(panel->mValue);

    // A Silent panel keeps its clear fill throughout.
    Run("bp.buttonType = 'Silent' trace = {}");
    EXPECT_EQ(Fill(), kTransparent);
    Click(*label);
    EXPECT_EQ(Fill(), kTransparent);
    EXPECT_TRUE(panel->mValue) << "only a Toggle panel inverts";
}

TEST_F(ButtonPanelTest, SetterErrorsAndIgnoredValues)
{
    struct Case
    {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"bp.value = 1", "ButtonPanel::SetValue: value is not bool"},
        {"bp.value = nil", "ButtonPanel::SetValue: value is not bool"},
        {"bp.buttonType = 'toggle'", "ButtonPanel::SetButtonType - invalid type: toggle"},
    };
    // Both settings differ from a new panel's type 2 and value false, so a refused assignment that
    // reset them would show up below.
    Run("bp.buttonType = 'Gray' bp.value = true");
    for (const Case& c : cases)
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos) << c.script;
    EXPECT_EQ(panel->mButtonType, 1);
    EXPECT_TRUE(panel->mValue);
    EXPECT_EQ(Trace(), "") << "a value from Lua fires nothing";
    // A table is dropped without an error, unlike an unknown name, which raises one.
    Run("bp.buttonType = {}");
    EXPECT_EQ(panel->mButtonType, 1) << "neither number nor string is ignored";
    Run("bp.buttonType = 3");
    EXPECT_EQ(Eval<int>("return bp.buttonType"), 3);
    EXPECT_EQ(Fill(), ke::ui::GetConfig().buttonBgSuggest);

    // The Lua global bp outlives the panel, so from here on the test goes through Lua only and
    // leaves the C++ pointer alone.
    window->RemoveChild(panel);
    for (const char* member : {"buttonType", "value"})
    {
        EXPECT_NE(RunError(std::string("return bp.") + member).find("Object is destroyed"), std::string::npos);
        // true is a valid value for the value member, so the error can only come from the check
        // for a destroyed object.
        EXPECT_NE(RunError(std::string("bp.") + member + " = true").find("Object is destroyed"), std::string::npos);
    }
}

TEST_F(ButtonPanelTest, NoValueShowsTheMixedLookAndKeepsTheValue)
{
    // NoValue raises a display flag and leaves mValue at true. The next real bool clears the flag
    // and replaces the value.
    Run("bp.value = true bp.value = UI.NoValue");
    EXPECT_TRUE(panel->mShowNoValue);
    EXPECT_TRUE(panel->mValue);
    Run("bp.value = false");
    EXPECT_FALSE(panel->mShowNoValue);
    EXPECT_FALSE(panel->mValue);
}

TEST_F(ButtonPanelTest, SavedFormsKeepTheLookAndTheChildren)
{
    Run("bp.buttonType = 'Toggle' bp.value = true");
    // Set directly, without a Hover call: the flag is saved, yet the loaded panel is expected in
    // its resting colour, not the hover colour.
    panel->mHovered = true;
    static_cast<ke::ui::Button*>(button)->SetLabel("Go");
    // ASSERT_EQ needs a function returning void and leaves only this lambda, which is enough to
    // protect the mChildren[1] access after it.
    const auto expectSame = [](const ButtonPanel& loaded) {
        EXPECT_EQ(loaded.mButtonType, 6);
        EXPECT_TRUE(loaded.mValue);
        EXPECT_TRUE(loaded.mHovered);
        EXPECT_EQ(loaded.mFrame.glyphColor, ke::ui::GetConfig().buttonBgNormal);
        ASSERT_EQ(loaded.mChildren.size(), 2U);
        // Index 1 is the button because the fixture adds the label first; the cast depends on that
        // order.
        EXPECT_EQ(static_cast<const ke::ui::Button&>(*loaded.mChildren[1]).mText, "Go");
    };

    ke::XFile file;
    panel->Save(file);
    auto* binary = static_cast<ButtonPanel*>(window->AddByType(ke::ui::kButtonPanelTypeId, nullptr, false, true));
    binary->Load(file);
    // Nothing left over means Load read exactly as much as Save wrote, children included.
    EXPECT_EQ(file.Remaining(), 0U);
    {
        SCOPED_TRACE("binary");
        expectSame(*binary);
    }

    XNode node;
    node.Clear(false);
    panel->XSer(node);
    EXPECT_EQ(node.FindChild("ButtonType")->value.GetText(), "Toggle");
    XNode reader;
    // The tree goes through JSON text, so the type name and the values must survive printing and
    // parsing too.
    ASSERT_TRUE(reader.LoadJSONFileStr(node.ToJSONString(true), ""));
    auto* tree = static_cast<ButtonPanel*>(window->AddByType(ke::ui::kButtonPanelTypeId, nullptr, false, true));
    tree->XSer(reader);
    // On the tree path the look is refreshed explicitly before the colour is compared; the binary
    // path needs no such call here.
    tree->RefreshStyle();
    {
        SCOPED_TRACE("tree");
        expectSame(*tree);
    }

    XNode plain;
    plain.Clear(false);
    window->AddByType(ke::ui::kButtonPanelTypeId, nullptr, false, true)->XSer(plain);
    for (const char* key : {"ButtonType", "Value", "Hovered"})
        EXPECT_EQ(plain.FindChild(key), nullptr) << key;
    plain.loading = true;
    reader.FindChild("ButtonType")->value.SetText("Fancy");
    // 3 is neither the saved type 6 nor the default 2, so finding 3 afterwards proves that the
    // type was kept.
    binary->mButtonType = 3;
    binary->XSer(reader);
    EXPECT_EQ(binary->mButtonType, 3) << "an unknown name keeps the type";
    // A missing key behaves differently from an unknown name: it resets the type to the default 2
    // and the value to false.
    binary->XSer(plain);
    EXPECT_EQ(binary->mButtonType, 2);
    EXPECT_FALSE(binary->mValue);

    // A copy is patched so the original record stays intact. The byte at index 2 carries the
    // version, and 2 is newer than Load accepts.
    std::string newer = file.data;
    newer[2] = 2;
    ke::XFile newerFile(newer.data(), newer.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { binary->Load(newerFile); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");
}
} // namespace
