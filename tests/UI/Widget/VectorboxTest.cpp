/*
 * Drives a Vectorbox from Lua, from typed text and from its saved forms, then compares its own
 * fields with the Inputbox children it builds. The box keeps four floats in mValue, while scalars
 * decides how many inputs exist and integer decides how values are read and shown. Scripts reach
 * it through the global vb, and handlers leave their calls in trace, which Trace() returns joined
 * by " | ". Some tests write C++ fields directly where a Lua assignment would change another field
 * as well.
 */
#include "UI/Widget/Vectorbox.h"

#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"
#include "UI/UI.h"
#include "UI/UIText.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace
{
using ke::ui::Inputbox;
using ke::ui::Vectorbox;

// A window with the Vectorbox "vb" (a Lua global); OnValueChange and
// OnValueCommit of the box and its inputs append "<name> <value>" to "trace".
class VectorboxTest : public ke::test::WidgetLuaFixture
{
protected:
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        // Id 308 has to map to Vectorbox before AddByType runs, because the static_cast below does
        // not check what the table created.
        classes.Set<Vectorbox>(308);
        box = static_cast<Vectorbox*>(window->AddByType(308, nullptr, false, true));
        box->mName = "vb";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("vb", box->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = w.name .. ' ' .. tostring(v) end "
            "vb.onValueChange = 'log' vb.onValueCommit = 'log'");
    }

    // Joins the names in child order, so one string comparison checks the number of inputs, their
    // order and the spacers between them.
    std::string Children() const
    {
        std::string names;
        for (const auto& child : box->mChildren)
            names += (names.empty() ? "" : " ") + child->mName;
        return names;
    }

    // The slot is null when the box has fewer scalars than k + 1. The index is not checked, so k
    // must stay within 0 to 3.
    Inputbox* Input(int k) const { return box->mInputs[static_cast<size_t>(k)]; }

    Vectorbox* box = nullptr;
};

TEST_F(VectorboxTest, ScalarsBuildAndDeleteTheInputs)
{
    EXPECT_EQ(Children(), "i0 sp1 i1");
    EXPECT_EQ(Input(0)->mPrefixLabel, "X");
    EXPECT_EQ(Input(1)->mPrefixLabel, "Y");
    EXPECT_EQ(Input(1)->mInputType, 3);
    EXPECT_EQ(Eval<std::string>("return tostring(vb.value)"), Eval<std::string>("return tostring(Vec2(0, 0))"));
    Run("vb.scalars = 4");
    EXPECT_EQ(Children(), "i0 sp1 i1 sp2 i2 sp3 i3");
    EXPECT_EQ(Input(3)->mPrefixLabel, "W");
    Run("vb.scalars = 2");
    EXPECT_EQ(Children(), "i0 sp1 i1");
    EXPECT_EQ(Input(2), nullptr);
    // The box starts at 2 scalars and ends at 2, so the 1 does not get through. The result does
    // not tell whether 5 was limited or ignored.
    Run("vb.scalars = 5 vb.scalars = 1");
    EXPECT_EQ(box->mScalars, 2);
    Run("vb.integer = true");
    EXPECT_EQ(Input(0)->mInputType, 2);
    // Fractions are cut toward zero: -2.7 reads as -2, where rounding down would give -3.
    EXPECT_EQ(Eval<std::string>("vb.value = Vec2(1.7, -2.7) return tostring(vb.value)"),
              Eval<std::string>("return tostring(Vec2i(1, -2))"));
    // Components beyond the integer range, or NaN, read at its ends or 0.
    box->mValue = {1e30F, -1e30F, std::numeric_limits<float>::quiet_NaN(), 0};
    EXPECT_EQ(Eval<std::string>("return tostring(vb.value)"),
              Eval<std::string>("return tostring(Vec2i(2147483647, -2147483648))"));
    // With two scalars the value read above covers x and y, so the NaN in the third slot was not
    // seen. Here it moves to x, where it has to read as 0.
    box->mValue[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Eval<int>("return vb.value.x"), 0);
}

TEST_F(VectorboxTest, AssignmentsSetTheComponentsTheyCarry)
{
    Run("vb.scalars = 4");
    struct Case
    {
        const char* value;
        std::array<float, 4> stored;
    };
    // The rows build on each other, since a shorter value leaves part of the previous one. After
    // Vec4(1, 2, 3, 4), Vec2(5, 6) clears z but keeps w, giving 5, 6, 0, 4. The Range puts its two
    // ends in x and y, and its w of 1 is left from the Color row.
    for (const Case& c : {Case{"Vec4(1, 2, 3, 4)", {1, 2, 3, 4}}, Case{"Vec2(5, 6)", {5, 6, 0, 4}},
                          Case{"Vec3i(7, 8, 9)", {7, 8, 9, 4}}, Case{"Color(1, 0.5, 0, 1)", {1, 0.5F, 0, 1}},
                          Case{"Range(-1, 2)", {-1, 2, 0, 1}}})
    {
        Run(std::string("vb.value = ") + c.value);
        EXPECT_EQ(box->mValue, c.stored) << c.value;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Input(k)->mFloatValue, c.stored[static_cast<size_t>(k)]) << c.value << " " << k;
    }
    EXPECT_EQ(Trace(), "") << "assignments fire nothing";
    EXPECT_NE(RunError("vb.value = 'x'").find("Vector::SetValue: invalid value type: string"), std::string::npos)
        << RunError("vb.value = 'x'");
    EXPECT_NE(RunError("vb.range = 3").find("Vectorbox::LuaSetRange: invalid range type"), std::string::npos);
    // The last input is checked, so a setting that stopped at the first inputs would show. An
    // integer range reaches mIntRange although the box is not in integer mode, and 30 decimals end
    // up as 17.
    Run("vb.range = Rangei(0, 10) vb.wrap = 360 vb.decimals = 30");
    EXPECT_EQ(Input(3)->mIntRange.b, 10);
    EXPECT_EQ(Input(3)->mWrap, 360);
    EXPECT_EQ(Input(3)->mDecimals, 17);
}

TEST_F(VectorboxTest, NoValueEmptiesTheInputsAndKeepsTheComponents)
{
    // NoValue is a display state beside the components: 3 and 4 stay stored while the texts are
    // hidden, and the next real value clears the flag.
    Run("vb.value = Vec2(3, 4) vb.value = UI.NoValue");
    EXPECT_TRUE(box->mShowNoValue);
    EXPECT_EQ(box->mValue, (std::array<float, 4>{3, 4, 0, 0}));
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(Input(k)->mFrame.text->hidden) << k;
    Run("vb.value = Vec2(5, 6)");
    EXPECT_FALSE(box->mShowNoValue);
    EXPECT_FALSE(Input(0)->mFrame.text->hidden);
    EXPECT_EQ(Trace(), "") << "assignments fire nothing";
}

TEST_F(VectorboxTest, TypingInAnInputFiresOnItThenOnTheBox)
{
    Run("vb.value = Vec2(1, 2)");
    Inputbox* y = Input(1);
    // The input gets a handler of its own, so that the trace can show its calls next to those of
    // the box.
    Run("function obj:named(w, v) trace[#trace + 1] = w.name .. ' ' .. tostring(v) end");
    y->SetEvent("OnValueChange", "named");
    y->SetEvent("OnValueCommit", "named");
    // Focus is moved by hand in two steps, the ui pointer and then the widget's own call, and it
    // is taken away the same way below.
    ui->mFocusedWidget = y;
    y->Focus();
    // With everything selected the typed 7 replaces the old text; otherwise it would be added to
    // the digits of 2.
    y->mFrame.text->SelectAll();
    y->TextInput("7");
    ui->mFocusedWidget = nullptr;
    y->FocusEnd();
    const std::string vector = Eval<std::string>("return tostring(Vec2(1, 7))");
    // Both events log the same text, so the trace reads as two rounds, with the input before the
    // box in each. Lua formats the expected vector, which keeps its print format out of the test.
    EXPECT_EQ(Trace(), "i1 7.0 | vb " + vector + " | i1 7.0 | vb " + vector);
}

TEST_F(VectorboxTest, InputsPaddingFollowsModeAndSizing)
{
    // Assigning a padding also switches the mode to Override; the script does not set the mode
    // here.
    Run("vb.inputsPadding = Vec2(4, 5)");
    EXPECT_EQ(box->mInputsPaddingMode, ke::ui::UIPropertyMode::Override);
    EXPECT_EQ(Input(0)->mFrame.padding, (TVector2<float>{4, 0})) << "a fixed height uses only x";
    EXPECT_EQ(Input(0)->mFrame.sizeTypeY, ke::ui::UISizeType::Percent);
    box->SetSizingY(ke::ui::UISizeType::ByContent);
    EXPECT_EQ(Input(0)->mFrame.padding, (TVector2<float>{4, 5}));
    EXPECT_EQ(Input(0)->mFrame.sizeTypeY, ke::ui::UISizeType::ByContent);
    Run("vb.inputsPaddingMode = 0");
    EXPECT_EQ(Input(1)->mFrame.paddingMode, ke::ui::UIPropertyMode::Default);
    // The mode is any Lua number; a float counts as its whole part.
    Run("vb.inputsPaddingMode = 2.0");
    EXPECT_EQ(box->mInputsPaddingMode, ke::ui::UIPropertyMode::Override);
    Run("vb.inputsPaddingMode = 1.5");
    EXPECT_EQ(box->mInputsPaddingMode, ke::ui::UIPropertyMode::Inherit);
    // The mode is Inherit at this point, so a string that was taken as Override after all would
    // show in the next check.
    EXPECT_NE(RunError("vb.inputsPaddingMode = 'Override'"), "");
    EXPECT_EQ(box->mInputsPaddingMode, ke::ui::UIPropertyMode::Inherit);
}

TEST_F(VectorboxTest, SavedFormsKeepTheFieldsAndRebuildTheInputs)
{
    Run("vb.scalars = 3 vb.integer = true vb.value = Vec3(1, 2, 3) vb.decimals = 2");
    // Written to the fields directly, because assigning inputsPadding from Lua would set the mode
    // to Override.
    box->mInputsPadding = {7, 8};
    box->mInputsPaddingMode = ke::ui::UIPropertyMode::Inherit;
    // The ASSERT inside leaves this lambda, not the test. Three scalars make five children: three
    // inputs and two spacers. Finding more would mean that loading added inputs to those already
    // there.
    const auto expectSame = [](Vectorbox& loaded) {
        loaded.ApplyTextStyle();
        EXPECT_EQ(loaded.mScalars, 3);
        EXPECT_TRUE(loaded.mInteger);
        EXPECT_EQ(loaded.mValue, (std::array<float, 4>{1, 2, 3, 0}));
        EXPECT_EQ(loaded.mInputsPadding, (TVector2<float>{7, 8}));
        EXPECT_EQ(loaded.mInputsPaddingMode, ke::ui::UIPropertyMode::Inherit);
        EXPECT_EQ(loaded.mDecimals, 2);
        ASSERT_NE(loaded.mInputs[2], nullptr);
        EXPECT_EQ(loaded.mInputs[2]->mIntValue, 3);
        EXPECT_EQ(loaded.mChildren.size(), 5U);
    };
    ke::XFile file;
    box->Save(file);
    auto* binary = static_cast<Vectorbox*>(window->AddByType(308, nullptr, false, true));
    binary->Load(file);
    // Load has to consume exactly what Save wrote, or whatever follows in a larger file would be
    // read from the wrong place.
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);

    XNode written;
    written.Clear(false);
    box->XSer(written);
    XNode node;
    ASSERT_TRUE(node.LoadJSONFileStr(written.ToJSONString(false), ""));
    const XNode* saved = node.FindChild("Widgets");
    EXPECT_TRUE(!saved || saved->children.empty()) << "the inputs are not saved";
    auto* tree = static_cast<Vectorbox*>(window->AddByType(308, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    // Without "InputsPaddingMode" a tree loads as Override.
    XNode plain;
    ASSERT_TRUE(plain.LoadJSONFileStr(R"({"Scalars":2})", ""));
    // The tree still holds Inherit from the load before, so Override can come only from this load.
    tree->XSer(plain);
    EXPECT_EQ(tree->mInputsPaddingMode, ke::ui::UIPropertyMode::Override);

    // Version 2 ends after inputsPadding: mode and decimals stay.
    ke::XFile base;
    // These base widget bytes end the hand-made record, after the fields of the box itself.
    ke::ui::Widget().Widget::Save(base);
    ke::XFile old;
    old.SaveTypeVer(308, 2);
    old.WriteUInt8(4);
    old.WriteBool(false);
    for (float c : {1.0F, 2.0F, 3.0F, 4.0F})
        old.WriteFloat(c);
    old.WriteFloat(3);
    old.WriteFloat(3);
    old.data += base.data;
    // A value other than the 2 loaded earlier, so that a load which touched decimals would be
    // noticed.
    tree->mDecimals = 5;
    tree->Load(old);
    EXPECT_EQ(old.Remaining(), 0U);
    EXPECT_EQ(tree->mScalars, 4);
    EXPECT_EQ(tree->mInputsPadding, (TVector2<float>{3, 3}));
    EXPECT_EQ(tree->mInputsPaddingMode, ke::ui::UIPropertyMode::Override);
    EXPECT_EQ(tree->mDecimals, 5);

    ke::XFile newer;
    // Nothing follows the header, so the version has to be refused before a field is read;
    // otherwise the message would be about missing data.
    newer.SaveTypeVer(308, 5);
    EXPECT_NE(ke::test::ThrownMessage([&] { tree->Load(newer); }).find("version mismatch"), std::string::npos);

    // An independent reader of the record, inside its window's.
    window->RemoveChild(binary);
    // Both copies leave the window before it is saved. The binary one was loaded from vb's own
    // record and could satisfy the search below in its place.
    window->RemoveChild(tree);
    ke::XFile windowFile;
    window->Save(windowFile);
    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "window.bin").string();
    ASSERT_TRUE(ke::FileStream::WriteFile(path, windowFile.data));
    // A tool that fails gives an empty string, so the check below fails instead of the test
    // throwing.
    const std::string decoded =
        ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " widget " + path).value_or("");
    EXPECT_NE(decoded.find("child=308,4\n  scalars,integer=3,1\n  value=1.0,2.0,3.0,0.0\n  inputsPadding=7.0,8.0\n"
                           "  inputsPaddingMode,decimals=1,2\n  name=vb\n"),
              std::string::npos)
        << decoded;
}

TEST_F(VectorboxTest, TheMemoryEstimateCountsEachInputOnce)
{
    Run("vb.scalars = 4");
    // For an input, the difference between the two calls is what it reports beyond
    // CalcMemoryUsage. Adding the inputs' full GetMemoryUsage to the box would count their
    // CalcMemoryUsage part again.
    uint64_t inputFields = 0;
    for (int k = 0; k < 4; ++k)
        inputFields += Input(k)->GetMemoryUsage() - Input(k)->CalcMemoryUsage();
    EXPECT_EQ(box->GetMemoryUsage(), box->CalcMemoryUsage() + sizeof(Vectorbox) - sizeof(ke::ui::Widget) + inputFields);
}

TEST_F(VectorboxTest, EveryMemberOfADestroyedVectorboxRefuses)
{
    // The Lua global vb outlives the removal, so the script still has an object to ask.
    window->RemoveChild(box);
    for (const char* member :
         {"scalars", "range", "wrap", "integer", "value", "inputsPadding", "inputsPaddingMode", "decimals"})
    {
        EXPECT_NE(RunError(std::string("return vb.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        // The number 1 is not a valid range, yet the expected error is the one about destruction,
        // so that check has to come before the value's type is looked at.
        EXPECT_NE(RunError(std::string("vb.") + member + " = 1").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
