/*
 * Evaluates Lua expressions in a fresh state, passes each resulting reference to a conversion
 * operation and checks the C++ value or the refusal. The operations share one untyped signature:
 * they return a bool and hand back a new object through a void pointer. The fixture's Convert
 * restores the type and takes ownership, so in the tests a null pointer means refused. Refusals
 * also leave log lines, which the tests look up.
 */
#include "Core/Script/LuaConversions.h"

#include "Core/Script/LuaVectorChecks.h"
#include "Core/Script/TestVectorClasses.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

namespace
{
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;

// The operations fit the registry's FromLua slot.
static_assert(std::is_same_v<decltype(KETypeInfo::FromLua), decltype(&KETypeFromLuaObjImpl<int32_t>)>);
static_assert(std::is_same_v<decltype(KETypeInfo::FromLua), decltype(&KETypeFromLuaObjSharedImpl<int>)>);

struct SharedThing
{
    int value = 0;
};

class LuaConversionsTest : public ke::test::LoggerFixture
{
protected:
    LuaConversionsTest()
    {
        ke::test::BindTestVectorClasses(state);
        state.NewUsertype<SharedThing>("SharedThing");
    }

    // An expression that fails to run records a test failure and yields an empty Reference, so
    // front() is not called on an empty result.
    ke::lua::Reference Value(const std::string& expression)
    {
        ke::lua::ProtectedResult result = state.Run("return " + expression, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.values.empty() ? ke::lua::Reference() : result.values.front();
    }

    // Converts with T's operation; the value, or nothing when refused.
    template <typename T>
    std::unique_ptr<T> Convert(const ke::lua::Reference& value, bool (*fromLua)(void*&, const ke::lua::Reference&))
    {
        // A conversion must leave the Lua stack at the height it found, whether it succeeds or
        // refuses.
        const int top = lua_gettop(state.Lua());
        void* out = nullptr;
        const bool ok = fromLua(out, value);
        EXPECT_EQ(lua_gettop(state.Lua()), top);
        // The flag and the pointer must agree, since callers of Convert see only the pointer.
        EXPECT_EQ(ok, out != nullptr);
        // T must be the type the operation allocated, as the void pointer carries nothing to check
        // the cast against.
        return std::unique_ptr<T>(static_cast<T*>(out));
    }

    template <typename T>
    std::unique_ptr<T> Convert(const std::string& expression)
    {
        return Convert<T>(Value(expression), &KETypeFromLuaObjImpl<T>);
    }

    ke::lua::State state;
};

// Narrowing keeps the low bits: 300 is 256 + 44, so uint8_t gets 44. The Lua subtype decides, not
// the value, so 2.0 is refused although it is whole.
TEST_F(LuaConversionsTest, IntegersAcceptOnlyLuaIntegersAndKeepTheLowBits)
{
    EXPECT_EQ(*Convert<int32_t>("2"), 2);
    EXPECT_EQ(*Convert<uint8_t>("300"), 44);
    EXPECT_EQ(*Convert<uint32_t>("-1"), 4294967295u);
    EXPECT_EQ(*Convert<int8_t>("-1"), -1);
    EXPECT_EQ(*Convert<uint64_t>("-1"), UINT64_MAX);
    EXPECT_FALSE(Convert<int32_t>("2.0"));
    EXPECT_FALSE(Convert<int32_t>("'2'"));
    EXPECT_FALSE(Convert<int64_t>("0/0"));
    // The logger drops repeats of one line, so one line is seen.
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
}

TEST_F(LuaConversionsTest, NumbersBooleansAndStrings)
{
    EXPECT_EQ(*Convert<float>("3"), 3.0f);
    EXPECT_EQ(*Convert<float>("0.1"), 0.1f);
    EXPECT_EQ(*Convert<double>("0.1"), 0.1);
    EXPECT_FALSE(Convert<double>("'1'"));
    EXPECT_FALSE(Convert<bool>("nil"));
    // The dereference matters: false converts to a non-null pointer to false, while nil above
    // yields no object.
    EXPECT_FALSE(*Convert<bool>("false"));
    // Lua reads the escape as a zero byte, and the explicit length 3 keeps the expected string
    // from ending there.
    EXPECT_EQ(*Convert<std::string>("'a\\0b'"), std::string("a\0b", 3));
    EXPECT_FALSE(Convert<std::string>("12"));
}

TEST_F(LuaConversionsTest, MarkersTakeNilAndTables)
{
    EXPECT_TRUE(Convert<ke::LuaNil>("nil"));
    // A default-constructed Reference counts as nil.
    EXPECT_TRUE(Convert<ke::LuaNil>(ke::lua::Reference(), &KETypeFromLuaObjImpl<ke::LuaNil>));
    EXPECT_FALSE(Convert<ke::LuaNil>("false"));
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl for LuaNil"));

    EXPECT_TRUE(Convert<ke::LuaTable>("{a = 1}"));
    EXPECT_TRUE(Convert<ke::LuaTable>("Vec3(1, 2, 3)"));
    EXPECT_FALSE(Convert<ke::LuaTable>("nil"));
    EXPECT_FALSE(Convert<ke::LuaTable>("'text'"));
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl for LuaTable"));
}

TEST_F(LuaConversionsTest, VectorsAndColoursFollowTheirRules)
{
    const auto vec3 = Convert<Vec3>("Color(0.1, 0.2, 0.3, 0.4)");
    ASSERT_TRUE(vec3);
    EXPECT_EQ(std::tuple(vec3->x, vec3->y, vec3->z), std::tuple(0.1f, 0.2f, 0.3f));
    const auto vec4 = Convert<Vec4>("Color(0.1, 0.2, 0.3, 0.4)");
    ASSERT_TRUE(vec4);
    EXPECT_EQ(std::tuple(vec4->x, vec4->y, vec4->z, vec4->w), std::tuple(0.1f, 0.2f, 0.3f, 0.4f));
    // Vec3 has no fourth component, so alpha becomes 1; in the other direction the Vec3 above
    // dropped the 0.4.
    const auto color = Convert<ke::Colorf>("Vec3(1, 2, 3)");
    ASSERT_TRUE(color);
    EXPECT_EQ(std::tuple(color->r, color->g, color->b, color->a), std::tuple(1.0f, 2.0f, 3.0f, 1.0f));

    // Only Vec3 and Color have interchange rules.
    EXPECT_FALSE(Convert<Vec4>("Vec3(1, 2, 3)"));
    EXPECT_FALSE(Convert<ke::test::TestVec2>("Vec3(1, 2, 3)"));
    EXPECT_FALSE(Convert<Vec3>("{x = 1, y = 2, z = 3}"));
    EXPECT_EQ(Convert<ke::test::TestVec2>("Vec2(5, 6)")->y, 6.0f);
}

TEST_F(LuaConversionsTest, SharedTypesShareTheObject)
{
    auto thing = std::make_shared<SharedThing>();
    state.Set("thing", thing);
    state.Set("copy", SharedThing{});
    auto shared = Convert<std::shared_ptr<SharedThing>>(state.Get("thing"),
                                                        &KETypeFromLuaObjSharedImpl<SharedThing>);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->get(), thing.get());
    // The owners are the local, the copy held by Lua and the converted pointer: 1 + 1 + 1.
    EXPECT_EQ(thing.use_count(), 3);

    // This object was stored by value, so there is no shared_ptr to share and the conversion
    // refuses.
    EXPECT_FALSE(Convert<std::shared_ptr<SharedThing>>(state.Get("copy"), &KETypeFromLuaObjSharedImpl<SharedThing>));
    EXPECT_FALSE(Convert<std::shared_ptr<SharedThing>>(Value("nil"), &KETypeFromLuaObjSharedImpl<SharedThing>));
    EXPECT_FALSE(
        Convert<std::shared_ptr<SharedThing>>(Value("Vec3(1, 2, 3)"), &KETypeFromLuaObjSharedImpl<SharedThing>));
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjSharedImpl"));
}
} // namespace
