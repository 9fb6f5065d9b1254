/*
 * Drives a Colorbox from two sides, as a Lua value and as a widget that is pressed, and compares
 * its stored float colour with the 8-bit colour its swatch shows. A click makes the box the UI's
 * colour pick target, and the answer given to OnColorPick then lands in that target, so Click has
 * to come before Pick. Whatever scripts observe is collected in the Lua table "trace", whose order
 * shows which step fired which event. The last test swaps the recording picker for a real window
 * loaded from disk and goes the same way through it.
 */
#include "UI/Widget/Colorbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/FileText.h"
#include "Support/Thrown.h"
#include "UI/UIEditorLua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
using ke::Colorf;
using ke::ui::Colorbox;

// A window with the colour box "cb" (a Lua global), whose OnValueChange
// handler appends the value to "trace", and a "Color Picker" window whose
// script records what StartColorPick got.
class ColorboxTest : public ke::test::WidgetLuaFixture
{
protected:
    // The base SetUp has to run first, since the box needs its window, UI and Lua state. The event
    // is bound to the method name "change", and the handler itself is defined on obj a few lines
    // later, before any test changes a value.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        box = static_cast<Colorbox*>(window->AddByType(ke::ui::kColorboxTypeId, nullptr, false, true));
        box->mName = "cb";
        box->SetEvent(ke::ui::WidgetEvent::OnValueChange, "change");
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("cb", box->GetSelfIntoLuaObj(L));
        Run("function obj:change(w, v) trace[#trace + 1] = 'change ' .. tostring(v.r) .. ',' .. tostring(v.g) end "
            "picker = {} function picker:StartColorPick(v) trace[#trace + 1] = 'pick ' .. tostring(v.a) end");
    }

    // The window starts hidden, so a test can tell that the click showed it. Its script object is
    // the Lua table "picker", whose StartColorPick records the alpha it was given.
    void AddPicker()
    {
        ke::ui::Window* picker = ui->AddWindow("Color Picker");
        picker->SetVisible(false);
        picker->mLuaObj = ke::lua::StateView(lua.state->Lua()).Get("picker");
        this->picker = picker;
    }

    // Both press calls use the same point, which makes this a click without movement. The box is
    // made the hovered widget first, as it would be when a pointer rests on it.
    void Click()
    {
        ui->mHoveredWidget = box;
        box->Hover();
        box->PressStart(nullptr, {0, 0}, 1);
        box->Press(nullptr, {0, 0});
    }

    // Evaluates a Lua expression and hands the result over as the picker's answer. Taking source
    // text instead of a colour lets a test also answer with a wrong type.
    void Pick(const char* color)
    {
        lua_State* L = lua.state->Lua();
        ui->OnColorPick(L, Eval<ke::lua::Reference>(std::string("return ") + color));
    }

    ke::Colori Swatch() const { return box->GetSwatch()->bgColor; }

    Colorbox* box = nullptr;
    // Null until AddPicker runs; tests that don't call it have no recording picker.
    ke::ui::Window* picker = nullptr;
};

TEST_F(ColorboxTest, ANewBoxIsAWhiteSwatchInAButtonFrame)
{
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->mFrame.size, (TVector2<float>{150, 30}));
    EXPECT_EQ(box->mFrame.glyphColor, ke::ui::GetConfig().buttonBgNormal);
    EXPECT_EQ(Swatch(), (ke::Colori{255, 255, 255, 255}));
    EXPECT_EQ(box->GetSwatch()->sizeTypeX, ke::ui::UISizeType::Percent);
    // Four floats of 1.0 joined without separators read "1.01.01.01.0".
    EXPECT_EQ(Eval<std::string>("local v = cb.value return v.r .. v.g .. v.b .. v.a"), "1.01.01.01.0");
}

TEST_F(ColorboxTest, ValuesShowClampedAndReadBackExactly)
{
    Run("cb.value = Color(0.25, 2, -1, 0.5)");
    // Only the swatch is clamped and rounded: 0.25 x 255 = 63.75 becomes 64, 2 becomes 255, -1
    // becomes 0 and 0.5 becomes 128. The value itself keeps 2 and -1.
    EXPECT_EQ(Swatch(), (ke::Colori{64, 255, 0, 128}));
    EXPECT_EQ(box->mValue, (Colorf{0.25F, 2, -1, 0.5F}));
    EXPECT_EQ(Trace(), "") << "a value from Lua fires nothing";

    // The no-value look empties the swatch but keeps the colour.
    Run("cb.value = UI.NoValue");
    EXPECT_TRUE(box->mShowNoValue);
    EXPECT_EQ(Swatch(), (ke::Colori{0, 0, 0, 0}));
    EXPECT_EQ(box->mValue.a, 0.5F);
    EXPECT_EQ(Eval<double>("return cb.value.a"), 0.5);
    ui->mPressedWidget = box->mSharedPtr;
    box->PressCancel();
    EXPECT_EQ(Swatch(), (ke::Colori{64, 255, 0, 128})) << "a press cancel fills it again";

    // A Vec4 with four valid numbers is refused like any other non-colour, and so is a plain table
    // with a ketype field. The check after the loop shows that no refused value overwrote the old
    // one.
    for (const char* value : {"Vec4(1, 0, 0, 1)", "nil", "1", "{}", "'red'", "{ketype = 7}"})
        EXPECT_NE(RunError(std::string("cb.value = ") + value).find("Colorbox::SetValue: value is not Color"),
                  std::string::npos)
            << value;
    EXPECT_EQ(box->mValue.r, 0.25F);

    // The Lua global "cb" outlives the widget, so both reading and writing through it must raise
    // an error. The raw box pointer is not used after this.
    window->RemoveChild(box);
    EXPECT_NE(RunError("return cb.value").find("Object is destroyed"), std::string::npos);
    EXPECT_NE(RunError("cb.value = Color(1, 1, 1, 1)").find("Object is destroyed"), std::string::npos);
}

TEST_F(ColorboxTest, AClickOpensThePickerWhoseAnswerIsAChange)
{
    // Without a picker a click only recolours.
    Click();
    // The target is set by the click itself, whether or not a picker exists.
    EXPECT_EQ(ui->mColorPickTarget.get(), box);
    EXPECT_EQ(box->mFrame.glyphColor, ke::ui::GetConfig().buttonBgHover);
    EXPECT_EQ(Trace(), "");

    AddPicker();
    // The alpha of 0.5 is what the recording picker writes to the trace, so it proves that the
    // box's current colour was passed on.
    Run("cb.value = Color(0, 0, 0, 0.5)");
    Click();
    EXPECT_TRUE(picker->IsVisible());
    EXPECT_EQ(ui->mZOrder.back(), picker);
    Pick("Color(1, 0, 0, 1)");
    // "pick" comes from the click and "change" from the answer. The assignment from Lua before
    // them left no entry.
    EXPECT_EQ(Trace(), "pick 0.5 | change 1.0,0.0");
    EXPECT_EQ(Swatch(), (ke::Colori{255, 0, 0, 255}));
    EXPECT_EQ(ui->mColorPickTarget.get(), box) << "the target stays";

    // A refused answer changes nothing; a destroyed target is only cleared.
    EXPECT_NE(ke::test::ThrownMessage([&] { Pick("Vec4(0, 1, 0, 1)"); }).find("value is not Color"),
              std::string::npos);
    EXPECT_EQ(box->mValue.r, 1.0F);
    window->RemoveChild(box);
    EXPECT_EQ(ui->mColorPickTarget, nullptr);
    // Removing the box already cleared the target, so a separate Colorbox is marked destroyed by
    // hand to get a target that is set but dead. The pick must then reset the pointer to null.
    ui->mColorPickTarget = std::make_shared<Colorbox>();
    ui->mColorPickTarget->mDestroyed = true;
    Pick("Color(0, 1, 0, 1)");
    EXPECT_EQ(ui->mColorPickTarget, nullptr);
}

TEST_F(ColorboxTest, SavedFormsKeepTheColour)
{
    Run("cb.value = Color(1, 0, 0, 1)");
    ke::XFile file;
    box->Save(file);
    auto* binary = static_cast<Colorbox*>(window->AddByType(ke::ui::kColorboxTypeId, nullptr, false, true));
    binary->Load(file);
    // Nothing may be left over: Load has to consume exactly the bytes that Save wrote.
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(binary->mValue, (Colorf{1, 0, 0, 1}));
    EXPECT_EQ(binary->GetSwatch()->bgColor, (ke::Colori{255, 255, 255, 255})) << "shown by the style refresh";
    binary->RefreshStyle();
    EXPECT_EQ(binary->GetSwatch()->bgColor, (ke::Colori{255, 0, 0, 255}));
    std::string old = file.data;
    // Zeroing the third byte of a copy turns the record into version 0 and leaves the original
    // data as it was.
    old[2] = 0;
    ke::XFile oldFile(old.data(), old.size());
    binary->Load(oldFile);
    EXPECT_EQ(binary->mValue, (Colorf{1, 0, 0, 1})) << "version 0 carries the colour too";

    XNode node;
    // XSer works in both directions. On a node cleared with false it writes, and on one whose
    // loading flag is set it reads.
    node.Clear(false);
    box->XSer(node);
    ASSERT_NE(node.FindChild("Value"), nullptr);
    XNode reader;
    // Going through JSON text shows that the colour survives the textual form, not just the tree
    // in memory.
    ASSERT_TRUE(reader.LoadJSONFileStr(node.ToJSONString(true), ""));
    auto* tree = static_cast<Colorbox*>(window->AddByType(ke::ui::kColorboxTypeId, nullptr, false, true));
    tree->XSer(reader);
    EXPECT_EQ(tree->mValue, (Colorf{1, 0, 0, 1}));

    // A white box is the default and writes no "Value" key. Reading a node without that key must
    // therefore set white, even on a box that was red before.
    XNode plain;
    plain.Clear(false);
    window->AddByType(ke::ui::kColorboxTypeId, nullptr, false, true)->XSer(plain);
    EXPECT_EQ(plain.FindChild("Value"), nullptr);
    plain.loading = true;
    tree->XSer(plain);
    EXPECT_EQ(tree->mValue, (Colorf{1, 1, 1, 1}));
}

// The program's own "Color Picker" window and script: a swatch button
// answers through UI:OnColorPick and closes the picker.
TEST_F(ColorboxTest, TheShippedPickerAnswersThroughOnColorPick)
{
    // The folder is found two levels above the script root: a root of /a/b/c gives /a/Sdk/NewUI.
    const std::filesystem::path folder =
        std::filesystem::path(KE_SYSTEM_SCRIPT_ROOT).parent_path().parent_path() / "Sdk" / "NewUI";
    XNode file;
    ASSERT_TRUE(file.LoadXMLFile((folder / "Color Picker.keWindow").string()));
    XNode* tree = file.FindTypedNode("Window");
    ASSERT_NE(tree, nullptr);
    // Added without a name on purpose: the name must come from the loaded window data.
    ke::ui::Window* shipped = ui->AddWindow("");
    shipped->XSer(*tree);
    EXPECT_EQ(shipped->mName, "Color Picker");
    const ke::lua::StateView state(lua.state->Lua());
    // The picker's script answers through the global "UI", so the type with its editor members and
    // the global itself are set up before the click opens the picker.
    auto type = LuaRegisterTypedClass<ke::ui::UI>(state, "UITools");
    ke::ui::BindUIEditorMembers(type);
    ke::lua::Push(lua.state->Lua(), ui.get());
    lua_setglobal(lua.state->Lua(), "UI");
    // The script's text is evaluated as a chunk, and the object it returns becomes the window's
    // script object.
    shipped->mLuaObj = Eval<ke::lua::Reference>(ke::test::ReadFile(folder / "Color Picker.lua"));
    shipped->SetVisible(false);

    Run("cb.value = Color(0, 0, 0, 0.25)");
    Click();
    EXPECT_TRUE(shipped->IsVisible());
    state.Set("shipped", shipped->mLuaObj);
    EXPECT_EQ(Eval<float>("return shipped.startColor.a"), 0.25F) << "the picker got the box's colour";
    auto* red = static_cast<ke::ui::Button*>(shipped->FindChildByName("bRed"));
    ASSERT_NE(red, nullptr);
    // Same press sequence as Click, aimed at the picker's red button. Its answer reaches the box
    // because the earlier click left the box as the target.
    ui->mHoveredWidget = red;
    red->PressStart(nullptr, {0, 0}, 1);
    red->Press(nullptr, {0, 0});
    EXPECT_EQ(box->mValue, (Colorf{1, 0, 0, 1}));
    EXPECT_EQ(Trace(), "change 1.0,0.0");
    EXPECT_FALSE(shipped->IsVisible()) << "the swatch closes the picker";
}
} // namespace
