/*
 * Checks how a C++ class bound to Lua carries its type id and Lua name, and how a Lua value is
 * mapped back to a type id. The fixture registers Gadget under kGadgetId and opens a Lua state;
 * the tests then bind Gadget to that state, openly or hidden, and put instances in as globals.
 * Value evaluates a Lua expression to a reference, which the checks convert with As or hand to
 * GetTypeFromSolObj. Unregistered has no id and serves the refusal cases.
 */
#include "Core/Script/LuaUsertype.h"

#include "Core/Script/LuaConversions.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using ke::test::ThrownMessage;
// Ids that the program's table leaves unnamed, claimed once per process.
constexpr KEType kGadgetId = 1280;

struct Gadget
{
    int size = 0;
};
struct Unregistered
{
};

void RegisterGadget()
{
    // The fixture is constructed for each test, but a static local is initialised once, so the id
    // is registered only the first time.
    static const bool once = [] {
        KETypeRegister<Gadget>(kGadgetId, 0);
        return true;
    }();
    (void)once;
}

class LuaUsertypeTest : public ke::test::LoggerFixture
{
protected:
    LuaUsertypeTest()
    {
        // Must come before a test binds Gadget: binding a type without an id throws, as the
        // Unregistered cases show.
        RegisterGadget();
        luaL_openlibs(state.Lua());
    }

    ke::lua::Reference Value(const std::string& expression)
    {
        ke::lua::ProtectedResult result = state.Run("return " + expression, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        // A failed run is reported above and then yields an empty reference, because front() on an
        // empty vector is undefined.
        return result.values.empty() ? ke::lua::Reference() : result.values.front();
    }

    ke::lua::State state;
};

TEST_F(LuaUsertypeTest, ClassTableAndInstancesCarryTheTypeMetadata)
{
    LuaRegisterTypedClass<Gadget>(state, "Widgetish").Property("size", &Gadget::size);
    state.Set("gadget", Gadget{3});
    EXPECT_EQ(Value("Widgetish.ketype").As<int>(), kGadgetId);
    EXPECT_EQ(Value("gadget.ketype").As<int>(), kGadgetId);
    // The Lua class name, not the registry's name for the id.
    EXPECT_EQ(Value("Widgetish.ketypestr").As<std::string>(), "Widgetish");
    EXPECT_EQ(Value("gadget.__name").As<std::string>(), "Widgetish");
    EXPECT_EQ(Value("gadget.size").As<int>(), 3);
    // Only a property was bound, so a script cannot construct the class, although C++ can still
    // put instances in with Set.
    EXPECT_FALSE(state.Run("return Widgetish.new()").ok);
}

TEST_F(LuaUsertypeTest, AHiddenClassIsStampedButNoGlobal)
{
    LuaRegisterHiddenTypedClass<Gadget>(state, "Gadget");
    EXPECT_EQ(state.Get("Gadget").Type(), LUA_TNIL);
    // The hidden class left the global nil, so its name still counts as free.
    EXPECT_NO_THROW(LuaBindClass(state, "Gadget"));
    state.Set("gadget", Gadget{});
    EXPECT_EQ(ke::Lua::GetTypeFromSolObj(state.Get("gadget")), kGadgetId);
    EXPECT_EQ(Value("gadget.ketypestr").As<std::string>(), "Gadget");
    EXPECT_EQ(ThrownMessage([&] { LuaRegisterHiddenTypedClass<Unregistered>(state, "Unregistered"); }),
              "KEType is Invalid. Forgot to register this type?");
}

TEST_F(LuaUsertypeTest, RegistrationRefusesTakenNamesAndUnregisteredTypes)
{
    LuaRegisterTypedClass<Gadget>(state, "Gadget");
    ke::lua::State other;
    EXPECT_NO_THROW(LuaRegisterTypedClass<Gadget>(other, "Gadget"));

    EXPECT_EQ(ThrownMessage([&] { LuaBindClass(state, "Gadget"); }), "LuaBindClass: class already registered: Gadget");
    // A name is taken when its global is anything but nil: false blocks registration, nil does
    // not.
    ASSERT_TRUE(state.Run("Taken = false Free = nil").ok);
    EXPECT_EQ(ThrownMessage([&] { LuaBindClass(state, "Taken"); }), "LuaBindClass: class already registered: Taken");
    EXPECT_NO_THROW(LuaBindClass(state, "Free"));
    EXPECT_EQ(ThrownMessage([&] { LuaRegisterTypedClass<Unregistered>(state, "Unregistered"); }),
              "KEType is Invalid. Forgot to register this type?");
    // The refused registration must leave no half-made global behind.
    EXPECT_EQ(state.Get("Unregistered").Type(), LUA_TNIL);
}

TEST_F(LuaUsertypeTest, TypeOfLuaValues)
{
    LuaRegisterTypedClass<Gadget>(state, "Gadget");
    state.Set("gadget", Gadget{});
    // Looking up a missing field such as ketype in this table raises an error; the lookup must
    // still answer 133, as for a plain table.
    ASSERT_TRUE(state.Run("trap = setmetatable({}, {__index = function() error('no') end})").ok);
    struct Case
    {
        const char* expression;
        KEType type;
    };
    // Lua integers and floats have different ids, so 3 and 3.0 differ. A table's ketype counts
    // only if it is an integer: 65536 + 7 ends as 7, while 7.5 and '7' fall back to the table id
    // 133.
    const Case cases[] = {
        {"nil", 135},
        {"true", 11},
        {"3", 6},
        {"3.0", 1},
        {"'text'", 12},
        {"{}", 133},
        {"{ketype = 7}", 7},
        {"{ketype = 65536 + 7}", 7},
        {"{ketype = 7.5}", 133},
        {"{ketype = '7'}", 133},
        {"Gadget", kGadgetId},
        {"gadget", kGadgetId},
        {"trap", 133},
        {"io.stdout", 133},
    };
    for (const Case& item : cases)
        EXPECT_EQ(ke::Lua::GetTypeFromSolObj(Value(item.expression)), item.type) << item.expression;
    EXPECT_EQ(ke::Lua::GetTypeFromSolObj(ke::lua::Reference()), 135);

    // Functions and coroutines have no id: the result is 0 and the failure is logged.
    EXPECT_EQ(ke::Lua::GetTypeFromSolObj(Value("print")), 0);
    EXPECT_EQ(ke::Lua::GetTypeFromSolObj(Value("coroutine.create(print)")), 0);
    EXPECT_TRUE(Logged("Cannot determine KEType from Lua object"));
}

TEST_F(LuaUsertypeTest, ForgedTypeFieldDoesNotMakeATableAnInstance)
{
    LuaRegisterTypedClass<Gadget>(state, "Gadget");
    // The id lookup goes by the ketype field, so this table reports Gadget's id, but the
    // conversion wants a real instance and leaves out null.
    const ke::lua::Reference forged = Value("{ketype = Gadget.ketype, size = 4}");
    EXPECT_EQ(ke::Lua::GetTypeFromSolObj(forged), kGadgetId);
    void* out = nullptr;
    EXPECT_FALSE(KETypeFromLuaObjImpl<Gadget>(out, forged));
    EXPECT_EQ(out, nullptr);

    state.Set("gadget", Gadget{5});
    ASSERT_TRUE(KETypeFromLuaObjImpl<Gadget>(out, state.Get("gadget")));
    EXPECT_EQ(static_cast<Gadget*>(out)->size, 5);
    // The conversion hands over a heap object that the caller owns; it must be cast back from
    // void* before delete.
    delete static_cast<Gadget*>(out);
}
} // namespace
