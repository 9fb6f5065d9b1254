/*
 * Drives an input box through both of its entrances, script assignment and typed text, and
 * compares the stored value, the shown text and the fired events. The fixture adds the box to a
 * window and publishes it to Lua as a global, so a test can set a property in a script and read
 * the result from the C++ object. Script assignments fold the value and rewrite the text, while
 * Type() puts text into the frame first and then reports the edit. Later tests cover setter
 * errors, the prefix frame, both saved forms and access after removal.
 */
#include "UI/Widget/Inputbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
using ke::ui::Inputbox;

// A window with the box "box" (a Lua global); handlers append to "trace".
class InputboxTest : public ke::test::WidgetLuaFixture
{
protected:
    // The base SetUp has to run first, since the window and the Lua state used below come from it.
    // The Lua function log becomes a handler that tests attach by its name.
    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        box = static_cast<Inputbox*>(window->AddByType(306, nullptr, false, true));
        box->mName = "box";
        lua_State* L = lua.state->Lua();
        ke::lua::StateView(L).Set("box", box->GetSelfIntoLuaObj(L));
        Run("function obj:log(w, v) trace[#trace + 1] = w.name .. ' ' .. tostring(v) end");
    }

    // What the editor does after each keystroke.
    void Type(const std::string& text)
    {
        // The text must be in place before OnTextEdited, which takes no argument and so works from
        // what the frame holds.
        box->mFrame.SetText(text);
        box->OnTextEdited();
    }

    Inputbox* box = nullptr;
};

TEST_F(InputboxTest, ANewBoxIsAnEmptyTextBox)
{
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetTypeId(), 306);
    // One string checks six properties at once: input type 1, empty value, no range, wrap 0.0,
    // decimals -1 and an empty prefix.
    EXPECT_EQ(Eval<std::string>("return box.inputType .. '|' .. box.value .. '|' .. tostring(box.range) .. '|' .. "
                                "box.wrap .. '|' .. box.decimals .. '|' .. box.prefixLabel"),
              "1||nil|0.0|-1|");
    EXPECT_EQ(box->mFrame.glyphName, "solid");
}

TEST_F(InputboxTest, FormatNumberStripsTrailingZeros)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };
    // With -1 decimals the number is rounded to four places before zeros are stripped, so 0.123456
    // gives "0.1235" and -0.00001 shrinks to zero but keeps its sign. Zeros before the point stay:
    // 100 is not cut to "1". A request for 40 places must still print 1e20 in full.
    const Case cases[] = {{1.5, -1, "1.5"},   {2, -1, "2"},          {0.123456, -1, "0.1235"}, {3.14159, 2, "3.14"},
                          {100, 0, "100"},    {-0.00001, -1, "-0"},  {2.5, 2, "2.5"},          {1e20, 40, "100000000000000000000"}};
    for (const Case& c : cases)
        EXPECT_EQ(Inputbox::FormatNumber(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST_F(InputboxTest, AssignedNumbersFoldIntoTheirWindowOrRange)
{
    struct Case
    {
        const char* setup;
        const char* value;
        const char* shown;
    };
    // The rows share one box, so a setting lasts until a later row replaces it: the -1e300 row
    // relies on the Rangei(0, 0) set just above it. Wrapping keeps the sign of the value: 725 - 2
    // * 360 = 5, and -450 + 360 = -90. A range of (0, 0) means no limit. Integers beyond 64 bits
    // stop at the nearest end, and NaN becomes 0.
    const Case cases[] = {
        {"box.inputType = 'Float' box.wrap = 360", "725", "5"},
        {"box.inputType = 'Float' box.wrap = 360", "-90", "-90"},
        {"box.inputType = 'Float' box.wrap = 360", "-450", "-90"},
        {"box.inputType = 'Float' box.wrap = 0 box.range = Range(0, 100)", "150", "100"},
        {"box.inputType = 'Float' box.range = Range(0, 0) box.decimals = 2", "3.14159", "3.14"},
        {"box.inputType = 'Int' box.range = Rangei(0, 10)", "42", "10"},
        {"box.inputType = 'Int' box.range = Rangei(0, 0)", "1e300", "9223372036854775807"},
        {"box.inputType = 'Int'", "-1e300", "-9223372036854775808"},
        {"box.inputType = 'Int'", "0/0", "0"},
    };
    for (const Case& c : cases)
    {
        Run(std::string(c.setup) + " box.value = " + c.value);
        EXPECT_EQ(box->mFrame.GetText(), c.shown) << c.setup << " / " << c.value;
    }
    Run("box.inputType = 'Float' box.wrap = 0 box.range = Range(0, 0) box.decimals = 2 box.value = 3.14159");
    EXPECT_EQ(Eval<double>("return box.value"), 3.14159) << "decimals only change the display";
    // Decimals are held within -1 to 17: 40 comes back as 17 and -5 as -1.
    Run("box.decimals = 40");
    EXPECT_EQ(box->mDecimals, 17);
    Run("box.decimals = -5");
    EXPECT_EQ(box->mDecimals, -1);
}

TEST_F(InputboxTest, TypedTextUpdatesTheValueAndFiresOnValueChange)
{
    Run("box.inputType = 'Int' box.range = Rangei(0, 10) box.onValueChange = 'log'");
    // The stored value is clamped to the range at once, 12 to 10, but the text is left alone so
    // that it does not change under the user's cursor.
    Type("12");
    EXPECT_EQ(box->mIntValue, 10);
    EXPECT_EQ(box->mFrame.GetText(), "12") << "the text stays as typed until the edit ends";
    Type(".5");
    EXPECT_EQ(box->mIntValue, 0) << "read as the double 0.5";
    Type("abc");
    EXPECT_EQ(box->mIntValue, 0);
    // Four calls leave three trace entries. The event follows the text, not the value: the first
    // "abc" fires although the value was already 0, and the second does not because the text is
    // the same.
    Type("abc");
    EXPECT_EQ(Trace(), "box 10 | box 0 | box 0") << "an unchanged text fires nothing";

    // Typed extremes stay defined.
    Run("box.range = Rangei(0, 0)");
    // Typed integers are parsed differently from assigned ones. Typing "1e300" stops at the "e"
    // and gives 1, whereas assigning the number 1e300 from a script saturates at the largest
    // integer.
    for (const auto& [text, expected] : {std::pair<const char*, int64_t>{"nan", 0},
                                         {"inf", std::numeric_limits<int64_t>::max()},
                                         {"-inf", std::numeric_limits<int64_t>::min()},
                                         {"1e300", 1}}) // the leading integer
    {
        Type(text);
        EXPECT_EQ(box->mIntValue, expected) << text;
    }
    // In Float mode an edit also refreshes the integer copy, which saturates when the double does
    // not fit.
    Run("box.inputType = 'Float'");
    Type("1e300");
    EXPECT_EQ(box->mFloatValue, 1e300);
    EXPECT_EQ(box->mIntValue, std::numeric_limits<int64_t>::max());
    // Hexadecimal is a form that strtod would accept, so these inputs pin down that parsing stops
    // at the "x", even after a leading space or with a capital X.
    for (const char* hex : {"0x10", " -0X1p4"})
    {
        Type(hex);
        EXPECT_EQ(box->mFloatValue, 0) << hex << " reads as its leading 0";
    }
    Run("box.wrap = 360");
    Type("nan");
    EXPECT_TRUE(std::isnan(box->mFloatValue));
    EXPECT_EQ(box->mIntValue, 0);
    // An infinity has no remainder, so with wrapping on it turns into NaN and the integer copy is
    // 0, not the maximum seen without wrapping.
    Type("inf");
    EXPECT_TRUE(std::isnan(box->mFloatValue)) << "fmod of an infinity";
    EXPECT_EQ(box->mIntValue, 0);
}

TEST_F(InputboxTest, SetterErrors)
{
    struct Case
    {
        const char* script;
        const char* error;
    };
    // The number 7 is accepted as an input type, unlike an unknown name, and the error appears
    // only when a value is assigned. The last row leaves the box in that state for the check after
    // the loop.
    const Case cases[] = {
        {"box.inputType = 'Vector'", "Inputbox::SetInputType - invalid type: Vector"},
        {"box.range = 5", "Input::LuaSetRange: invalid range type"},
        {"box.inputType = 'Int' box.value = 'x'", "Input::SetValue: invalid value type"},
        {"box.inputType = 7 box.value = 1", "Input::SetValue: invalid input type"},
    };
    for (const Case& c : cases)
        EXPECT_NE(RunError(c.script).find(c.error), std::string::npos) << c.script;
    EXPECT_TRUE(Eval<bool>("return box.value == nil")) << "type 7 has no value";
}

TEST_F(InputboxTest, PrefixLabelFrameComesOnceAndHides)
{
    // An empty label on a new box creates no frame. Once a label has created one, clearing the
    // label hides the frame and keeps it.
    Run("box.prefixLabel = ''");
    EXPECT_EQ(box->GetPrefixFrame(), nullptr);
    Run("box.prefixLabel = 'X'");
    ASSERT_NE(box->GetPrefixFrame(), nullptr);
    EXPECT_EQ(box->mFrame.leadFrame, box->GetPrefixFrame());
    EXPECT_EQ(box->GetPrefixFrame()->GetText(), "X");
    Run("box.prefixLabel = ''");
    ASSERT_NE(box->GetPrefixFrame(), nullptr);
    EXPECT_FALSE(box->GetPrefixFrame()->visible);
}

TEST_F(InputboxTest, SavedFormsKeepEveryField)
{
    Run("box.inputType = 'Float' box.range = Range(-5, 5) box.decimals = 3 box.value = 2.25");
    const auto expectSame = [](const Inputbox& loaded) {
        EXPECT_EQ(loaded.mInputType, 3);
        EXPECT_EQ(loaded.mFloatValue, 2.25);
        EXPECT_EQ(loaded.mIntValue, 2);
        EXPECT_EQ(loaded.mFloatRange.a, -5);
        EXPECT_EQ(loaded.mFloatRange.b, 5);
        EXPECT_EQ(loaded.mDecimals, 3);
        EXPECT_EQ(loaded.mFrame.GetText(), "2.25");
    };
    ke::XFile file;
    // The same file object is written and then read back. Nothing remaining afterwards shows that
    // Load consumed exactly the bytes Save produced.
    box->Save(file);
    auto* binary = static_cast<Inputbox*>(window->AddByType(306, nullptr, false, true));
    binary->Load(file);
    EXPECT_EQ(file.Remaining(), 0U);
    expectSame(*binary);

    XNode node;
    node.Clear(false);
    box->XSer(node);
    // XSer both reads and writes, depending on the node's loading flag, and each child node has
    // its own. The lambda receives itself as an argument because it cannot call itself by name.
    const auto flag = [](XNode& n, const auto& self) -> void {
        n.loading = true;
        for (auto& child : n.children)
            self(*child, self);
    };
    flag(node, flag);
    EXPECT_EQ(node.FindChild("InputType")->value.GetText(), "Float");
    auto* tree = static_cast<Inputbox*>(window->AddByType(306, nullptr, false, true));
    tree->XSer(node);
    expectSame(*tree);

    // An Int box writes only its integer range; the float range follows
    // it on loading, as an assignment sets both (so a clone keeps both).
    Run("box.inputType = 'Int' box.range = Rangei(1, 9)");
    ke::XFile intFile;
    box->Save(intFile);
    // The float range is first set to values that match nothing in the record, so finding 1 and 9
    // afterwards proves that loading replaced it.
    binary->mFloatRange = {7, 8};
    binary->Load(intFile);
    EXPECT_EQ(intFile.Remaining(), 0U);
    EXPECT_EQ(binary->mIntRange.b, 9);
    EXPECT_EQ(binary->mFloatRange.a, 1);
    EXPECT_EQ(binary->mFloatRange.b, 9);
}

TEST_F(InputboxTest, EveryMemberOfADestroyedBoxRefuses)
{
    // Removing the box destroys it for scripts, so the C++ pointer is not used again; only the Lua
    // global is.
    window->RemoveChild(box);
    // Assigning 1 is the wrong type for some of these, such as range, so the destroyed check has
    // to come before the type check for the expected message to appear.
    for (const char* member : {"value", "range", "wrap", "inputType", "multiLine", "decimals", "prefixLabel"})
    {
        EXPECT_NE(RunError(std::string("return box.") + member).find("Object is destroyed"), std::string::npos)
            << member;
        EXPECT_NE(RunError(std::string("box.") + member + " = 1").find("Object is destroyed"), std::string::npos)
            << member;
    }
}
} // namespace
