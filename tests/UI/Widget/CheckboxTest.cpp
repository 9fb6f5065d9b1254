#include "UI/Widget/Checkbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::ui::Checkbox;

// A window with the checkbox "cb" (a Lua global); handlers append to "trace".
class CheckboxTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        ui->mWindows.push_back(window);
        box = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
        box->mName = "cb";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("cb", box->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = w.name .. ' ' .. tostring(v) end "
            "cb.onValueChange = 'log' cb.onValueCommit = 'log'");
    }

    // A press at x (pixels), a move to each of `moves`, then the release.
    void Drag(float x, std::initializer_list<float> moves)
    {
        box->PressStart(nullptr, {x, 0}, 1);
        for (float to : moves)
            box->MouseMove(nullptr, {to, 0});
        box->Press(nullptr, {0, 0});
    }

    Checkbox* box = nullptr;
};

TEST_F(CheckboxTest, AClickTogglesAndFiresOnlyOnValueChange)
{
    EXPECT_EQ(box->GetTypeId(), 305);
    EXPECT_EQ(box->GetMarkFrame()->glyphName, "check");
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{0, 0, 0, 0}));
    Drag(0, {});
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, ke::ui::GetConfig().checkChecked);
    Drag(0, {});
    EXPECT_EQ(Trace(), "cb true | cb false");
    Run("trace = {} cb.value = true");
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(Trace(), "") << "an assignment fires nothing";
    EXPECT_NE(RunError("cb.value = 1").find("Checkbox::SetValue: value is not bool"), std::string::npos);
    EXPECT_TRUE(box->mValue);
}

TEST_F(CheckboxTest, SwitchSizesAndKnobDrags)
{
    Run("cb.checkboxType = 'Switch'");
    EXPECT_EQ(Eval<int>("return cb.checkboxType"), 1);
    EXPECT_EQ(box->mFrame.size, (TVector2<float>{57, 32}));
    for (const auto& [height, size] : {std::pair{40.0F, TVector2<float>{71, 40}}, {0.0F, TVector2<float>{71, 40}},
                                       {32.0F, TVector2<float>{57, 32}}})
    {
        Run("cb.switchHeight = " + std::to_string(height));
        EXPECT_EQ(box->mFrame.size, size) << height;
    }
    // Laid out at scale 1 from x = 0.
    box->mFrame.sizePx = {57, 32};
    box->mFrame.rect = {0, 0, 57, 32};

    Drag(10, {11.5F}); // 1.5 units: no drag, a click
    EXPECT_TRUE(box->mValue);
    EXPECT_EQ(box->mKnobPos, 1);
    Drag(10, {11.5F});
    EXPECT_FALSE(box->mValue);

    Drag(10, {30, 50}); // past the middle
    EXPECT_TRUE(box->mValue);
    Drag(50, {40, 10}); // back below the middle
    EXPECT_FALSE(box->mValue);
    Drag(10, {20}); // dragged but stays below the middle: no change
    EXPECT_FALSE(box->mValue);
    EXPECT_EQ(Trace(), "cb true | cb false | cb true | cb false");

    EXPECT_NE(RunError("cb.checkboxType = 'Sideways'").find("Checkbox::SetCheckboxType - invalid type: Sideways"),
              std::string::npos);
}

TEST_F(CheckboxTest, NoValueLookIsTranslucent)
{
    box->ShowNoValueState(true);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{0, 0, 0, 64}));
    Run("cb.checkboxType = 'Switch'");
    box->ShowNoValueState(true);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{255, 255, 255, 64}));
    box->ShowNoValueState(false);
    EXPECT_EQ(box->GetMarkFrame()->glyphColor, (ke::Colori{255, 255, 255, 255}));
}

TEST_F(CheckboxTest, SavedFormsKeepEveryField)
{
    Run("cb.text = 'Lights' cb.checkboxType = 'Switch' cb.value = true");
    const auto expectSame = [](const Checkbox& loaded) {
        EXPECT_TRUE(loaded.mValue);
        EXPECT_EQ(loaded.GetLabelFrame()->GetText(), "Lights");
        EXPECT_EQ(loaded.mCheckboxType, 1);
        EXPECT_EQ(loaded.mKnobPos, 1);
    };
    ke::XFile file;
    box->Save(file);
    auto* binary = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);

    XNode node;
    node.Clear(false);
    box->XSer(node);
    node.loading = true;
    EXPECT_EQ(node.FindChild("CheckboxType")->value.GetInt64(), 1);
    auto* tree = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    // Version 1 has no type: a Normal checkbox.
    ke::XFile base;
    ke::ui::Widget().Widget::Save(base);
    ke::XFile old;
    old.SaveTypeVer(305, 1);
    old.WriteBool(true);
    old.WritePackedString("Old");
    old.data += base.data;
    auto* fromOld = static_cast<Checkbox*>(window->AddByType(305, nullptr, false, true));
    fromOld->Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(fromOld->mCheckboxType, 0);
    EXPECT_TRUE(fromOld->mValue);
    EXPECT_EQ(fromOld->GetLabelFrame()->GetText(), "Old");
}

TEST_F(CheckboxTest, EveryMemberOfADestroyedCheckboxRefuses)
{
    window->RemoveChild(box);
    for (const char* member : {"text", "value", "checkboxType", "switchHeight"})
    {
        EXPECT_NE(RunError(std::string("return cb.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        EXPECT_NE(RunError(std::string("cb.") + member + " = true").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
