// The documentation of the core registration against its bindings, on both
// sides: every key of every published class (its functions and fields, its
// properties, its constructor, its metamethods) has a documentation entry,
// and every entry names something bound. A gap prints as
// "<class> <kind> <name> undocumented" or "... not bound".

#include "Core/Lua/LuaRegCore.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/KEType/FreshProcess.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaStateFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
using ke::lua::Reference;
using ke::lua::Table;
using ke::test::RunInFreshProcess;
using Names = std::set<std::string>;

// What one class has: bound or documented.
struct Surface
{
    Names functions; // class table functions and fields
    Names properties;
    Names operators;
    bool constructible = false;
};

std::optional<std::string> KeyText(const Reference& key)
{
    return key.Type() == LUA_TSTRING ? std::optional(key.As<std::string>()) : std::nullopt;
}

Names RawKeys(lua_State* L, int ref)
{
    Names keys;
    ke::lua::StackGuard top(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    Table(L, -1).ForEach([&](const Reference& key, const Reference&) {
        if (auto text = KeyText(key))
            keys.insert(*text);
    });
    return keys;
}

// "new" of a class without constructors raises "<class>.new: the class has
// no constructor"; any other outcome of a call without arguments (a value,
// or an argument error) means constructors are bound.
bool Constructible(lua_State* L, const ke::lua::detail::ClassInfo& info)
{
    ke::lua::StackGuard top(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, info.classTableRef);
    lua_getfield(L, -1, "new");
    std::string error;
    ke::lua::ProtectedCall(L, 0, 0, &error);
    return error.find(info.name + ".new: the class has no constructor") == std::string::npos;
}

Surface Bound(lua_State* L, const ke::lua::detail::ClassInfo& info)
{
    Surface bound;
    for (const std::string& key : RawKeys(L, info.classTableRef))
    {
        // "new" is there in every class; without constructors it refuses.
        if (key == "new")
            bound.constructible = Constructible(L, info);
        // The type stamp of every class (LuaRegisterTypedClass).
        else if (key != "__name" && key != "ketype" && key != "ketypestr")
            bound.functions.insert(key);
    }
    bound.properties = RawKeys(L, info.propertiesRef);
    // The layer's own metamethods serve every class; __index and
    // __newindex count when the class gave them a fallback. The layer also
    // gives every class with a stream text form its __tostring, so that one
    // counts only when documented (and then must be bound).
    for (const std::string& key : RawKeys(L, info.metatableRef))
        if (key != "__name" && key != "__metatable" && key != "__gc" && key != "__index" && key != "__newindex")
            bound.operators.insert(key);
    if (info.indexFallbackRef != LUA_NOREF)
        bound.operators.insert("__index");
    if (info.newIndexFallbackRef != LUA_NOREF)
        bound.operators.insert("__newindex");
    return bound;
}

Names EntryNames(const Table& entry, const char* list)
{
    Names names;
    const Table entries = entry.RawGet<Table>(list);
    for (size_t i = 1; i <= entries.Length(); ++i)
        names.insert(entries.RawGet<Table>(i).RawGet<std::string>("name"));
    return names;
}

Surface Documented(const Table& entry)
{
    Surface documented;
    documented.functions = EntryNames(entry, "functions");
    documented.properties = EntryNames(entry, "properties");
    documented.operators = EntryNames(entry, "operators");
    documented.constructible = entry.RawGet<Table>("constructors").Length() > 0;
    return documented;
}

void Compare(const std::string& name, const char* kind, const Names& bound, const Names& documented,
             std::vector<std::string>& gaps)
{
    for (const std::string& key : bound)
        if (!documented.count(key))
            gaps.push_back(name + " " + kind + " " + key + " undocumented");
    for (const std::string& key : documented)
        if (!bound.count(key))
            gaps.push_back(name + " " + kind + " " + key + " not bound");
}

// Whether the class is the global of its name, which scripts can use.
bool Published(lua_State* L, const ke::lua::detail::ClassInfo& info)
{
    ke::lua::StackGuard top(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_getfield(L, -1, info.name.c_str());
    lua_rawgeti(L, LUA_REGISTRYINDEX, info.classTableRef);
    return lua_rawequal(L, -1, -2) != 0;
}

// Every gap between the published classes and their documentation; the
// classes that are no global go to `hidden`.
std::vector<std::string> Gaps(ke::lua::StateView state, Names& hidden)
{
    lua_State* L = state.Lua();
    const Table classes = ke::LuaDocClass::GetBindingsTable(state).RawGet<Table>("Classes");
    std::vector<std::string> gaps;
    for (const auto& owned : ke::lua::detail::RequireData(L).classes)
    {
        const ke::lua::detail::ClassInfo& info = *owned;
        if (!Published(L, info))
        {
            hidden.insert(info.name);
            continue;
        }
        const auto entry = classes.RawGet<std::optional<Table>>(info.name);
        if (!entry)
        {
            gaps.push_back(info.name + " undocumented");
            continue;
        }
        Surface bound = Bound(L, info);
        const Surface documented = Documented(*entry);
        // A plain field of the class table is documented as a property.
        for (const std::string& property : documented.properties)
            if (bound.functions.erase(property))
                bound.properties.insert(property);
        Compare(info.name, "function", bound.functions, documented.functions, gaps);
        Compare(info.name, "property", bound.properties, documented.properties, gaps);
        if (!documented.operators.count("__tostring"))
            bound.operators.erase("__tostring");
        Compare(info.name, "operator", bound.operators, documented.operators, gaps);
        if (bound.constructible != documented.constructible)
            gaps.push_back(info.name + (bound.constructible ? " constructor undocumented" : " constructor not bound"));
    }
    return gaps;
}

class LuaRegCoreDocTest : public ke::test::LuaStateFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LuaRegCoreDocTest, EveryBindingIsDocumentedAndEveryEntryBound)
{
    RunInFreshProcess([this] {
        RegisterCoreTypes();
        ASSERT_TRUE(lua.OpenLua(ProjectRoot(), SystemRoot()));
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(lua, GetParam());
        Names hidden;
        const std::vector<std::string> gaps = Gaps(*lua.state, hidden);
        EXPECT_TRUE(gaps.empty()) << ::testing::PrintToString(gaps);
        // Only the Lua markers and the values without a script class, which
        // scripts just receive, are no global.
        EXPECT_EQ(hidden, (Names{"ColorHSL", "Colori", "Guid", "LuaNil", "LuaTable", "LuaTableRef", "Mat3d", "Mat3x4d",
                                 "Mat3x4f", "Mat4d", "Vec2b", "Vec2d", "Vec2ui", "Vec3b", "Vec3d", "Vec3ui", "Vec4b",
                                 "Vec4d", "Vec4ui"}));
    });
}

INSTANTIATE_TEST_SUITE_P(ClientAndServer, LuaRegCoreDocTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Client" : "Server"; });
} // namespace
