/*
 * Checks which Lua values may stand in for a Vec3, a Color or a Vec4, and what the result or the
 * error text is. The fixture binds small vector classes and C++ functions whose parameter types
 * select the rule under test. Numbers runs a script that must succeed and ErrorOf one that must
 * fail. The later tests apply the same rules to table fields and to raw stack slots, where a
 * handler can receive the mismatch.
 */
#include "Core/Script/LuaVectorChecks.h"

#include "Core/Script/TestVectorClasses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;

class LuaVectorChecksTest : public ::testing::Test
{
protected:
    LuaVectorChecksTest()
    {
        luaL_openlibs(state.Lua());
        ke::test::BindTestVectorClasses(state);
        // A const reference or a value parameter accepts look-alike types, since the function only
        // reads a converted copy or the object itself.
        state.SetFunction("AsVec3", [](const Vec3& v) { return std::tuple(v.x, v.y, v.z); });
        state.SetFunction("AsColor", [](ke::Colorf c) { return std::tuple(c.r, c.g, c.b, c.a); });
        state.SetFunction("AsVec4", [](const Vec4& v) { return std::tuple(v.x, v.y, v.z, v.w); });
        // A non-const reference writes into the Lua object, so only a real Vec3 will do: a change
        // to a converted copy would be lost.
        state.SetFunction("ScaleVec3", [](Vec3& v) { v.x *= 2; });
    }

    std::vector<double> Numbers(const std::string& code)
    {
        ke::lua::ProtectedResult result = state.Run(code, "=test");
        EXPECT_TRUE(result.ok) << code << ": " << result.error;
        std::vector<double> numbers;
        for (const ke::lua::Reference& value : result.values)
            numbers.push_back(value.As<double>());
        return numbers;
    }

    std::string ErrorOf(const std::string& code)
    {
        ke::lua::ProtectedResult result = state.Run(code, "=test");
        EXPECT_FALSE(result.ok) << code;
        // Keeps the first line only, dropping what follows such as a traceback. Without a newline,
        // find gives npos and substr keeps the whole text.
        return result.error.substr(0, result.error.find('\n'));
    }

    ke::lua::State state;
};

TEST_F(LuaVectorChecksTest, Vec3AndColorStandInForEachOther)
{
    struct Case
    {
        const char* code;
        std::vector<double> expected;
    };
    // Going to Vec3 drops the fourth component, and a Vec3 read as a Color gets alpha 1. Nothing
    // is clamped: Vec3(2, -1, 0.5) becomes 2, -1, 0.5, 1. The inputs are exact in binary, so float
    // results compare equal as doubles.
    const Case cases[] = {
        {"return AsVec3(Vec3(1, 2, 3))", {1, 2, 3}},
        {"return AsVec3(Color(0.25, 0.5, 0.75, 0.5))", {0.25, 0.5, 0.75}},
        {"return AsVec3(Vec4(1, 2, 3, 4))", {1, 2, 3}},
        {"return AsColor(Color(0.25, 0.5, 0.75, 0.5))", {0.25, 0.5, 0.75, 0.5}},
        {"return AsColor(Vec4(1, 2, 3, 4))", {1, 2, 3, 4}},
        {"return AsColor(Vec3(2, -1, 0.5))", {2, -1, 0.5, 1}},
        {"return AsVec4(Color(1, 0, 0, 1))", {1, 0, 0, 1}},
    };
    for (const Case& item : cases)
        EXPECT_EQ(Numbers(item.code), item.expected) << item.code;
}

TEST_F(LuaVectorChecksTest, OtherValuesFailWithTheRuleText)
{
    // A table with fields x, y and z is not enough, nor is another bound class such as Vec2.
    for (const char* value : {"{x = 1, y = 2, z = 3}", "5", "nil", "Vec2(1, 2)"})
    {
        EXPECT_THAT(ErrorOf(std::string("AsVec3(") + value + ")"), HasSubstr("AsVec3: stack index 1"));
        EXPECT_THAT(ErrorOf(std::string("AsVec3(") + value + ")"), HasSubstr(": expected Vec3, Vec4 or Color"));
        EXPECT_THAT(ErrorOf(std::string("AsColor(") + value + ")"), HasSubstr(": expected Color, Vec4 or Vec3"));
    }
    // The Vec4 rule has no Vec3 side, and a changed Vec3 must be a Vec3.
    EXPECT_THAT(ErrorOf("AsVec4(Vec3(1, 2, 3))"),
                HasSubstr("value at this index does not properly reflect the desired type"));
    EXPECT_THAT(ErrorOf("ScaleVec3(Color(1, 2, 3, 4))"),
                HasSubstr("value at this index does not properly reflect the desired type"));
    // The doubled x is read back from the script's own v, which shows that the function received
    // the object and not a copy.
    EXPECT_EQ(Numbers("local v = Vec3(1, 2, 3); ScaleVec3(v); return v.x"), std::vector<double>{2});
}

TEST_F(LuaVectorChecksTest, TableFieldsFollowTheRules)
{
    ASSERT_TRUE(state.Run("fields = {pos = Color(1, 2, 3, 4), tint = Vec3(1, 2, 3), bad = 7}").ok);
    auto fields = state.Get<ke::lua::Table>("fields");
    const Vec3 pos = fields.Get<Vec3>("pos");
    EXPECT_EQ(std::tuple(pos.x, pos.y, pos.z), std::tuple(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(fields.Get<ke::Colorf>("tint").a, 1.0f);
    try
    {
        // Asking for the plain type throws on a mismatch; the optional forms below come back empty
        // for a wrong type, a missing field and an empty table handle.
        fields.Get<Vec3>("bad");
        FAIL() << "a number is not Vec3-like";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_THAT(error.what(), HasSubstr("expected Vec3, Vec4 or Color"));
    }
    EXPECT_FALSE(fields.Get<std::optional<Vec3>>("bad").has_value());
    EXPECT_FALSE(fields.Get<std::optional<ke::Colorf>>("missing").has_value());
    EXPECT_FALSE(ke::lua::Table().Get<std::optional<Vec3>>("pos").has_value());
}

// The handler is a plain function and can capture nothing, so its calls are collected in this
// global, which the test clears before use.
std::vector<std::string> g_handled;
void RecordHandler(lua_State*, int index, int expected, int actual, const char* message)
{
    g_handled.push_back(std::to_string(index) + " " + lua_typename(nullptr, expected) + " " +
                        lua_typename(nullptr, actual) + " " + message);
}

TEST_F(LuaVectorChecksTest, StackFormsCallTheirHandler)
{
    lua_State* L = state.Lua();
    ASSERT_TRUE(state.Run("v = Vec3(1, 2, 3)").ok);
    // The calls below use fixed stack indexes: the number is at 1, the Vec3 at 2.
    lua_pushnumber(L, 4);
    state.Get("v").Push(L);
    g_handled.clear();
    EXPECT_FALSE(ke::LuaIsVec3Like(L, 1));
    // Without a handler the Is and TryGet forms fail silently.
    EXPECT_FALSE(ke::LuaTryGetVec3Like(L, 1).has_value());
    EXPECT_TRUE(g_handled.empty());
    EXPECT_FALSE(ke::LuaTryGetColorLike(L, 1, &RecordHandler).has_value());
    // The handler may return instead of raising an error; the check then reports false.
    EXPECT_FALSE(ke::LuaCheckVec3Like(L, 1, &RecordHandler));
    EXPECT_EQ(g_handled, (std::vector<std::string>{"1 userdata number expected Color, Vec4 or Vec3",
                                                   "1 userdata number expected Vec3, Vec4 or Color"}));
    EXPECT_EQ(ke::LuaTryGetColorLike(L, 2)->a, 1.0f);
    // The Get form has no empty result to give, so without a handler a mismatch throws.
    EXPECT_THROW(ke::LuaGetVec3Like(L, 1), std::runtime_error);
    lua_settop(L, 0);
}
} // namespace
