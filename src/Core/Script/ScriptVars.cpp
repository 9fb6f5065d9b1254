#include "Core/Script/ScriptVars.h"

#include "Core/Script/LuaBind.h"
#include "Core/System/Log.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace
{
// Script variables are records and lists a person declares; nothing real
// nests this deep, while a table that contains itself (or a script-built
// chain) would otherwise recurse until the native stack runs out.
constexpr int kMaxNesting = 100;
thread_local int g_nesting = 0;

struct NestingScope
{
    NestingScope() { ++g_nesting; }
    ~NestingScope() { --g_nesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
};

bool HasStringKey(const ke::lua::Table& table)
{
    bool found = false;
    table.ForEach([&found](const ke::lua::Reference& key, const ke::lua::Reference&) {
        found = found || key.Type() == LUA_TSTRING;
    });
    return found;
}
} // namespace

namespace ke
{
bool KEAny::FromLuaObjNested(const ke::lua::Object& value)
{
    if (value.Type() != LUA_TTABLE)
        return FromLuaObj(value);
    const ke::lua::Table table = value.As<ke::lua::Table>();
    if (table.Get<std::optional<int64_t>>("ketype"))
        return FromLuaObj(value);
    if (g_nesting >= kMaxNesting)
        return kelogerr("Script variable tables nest too deep (or contain themselves)");
    NestingScope scope;
    if (HasStringKey(table))
    {
        Set(std::make_shared<scene::VarTable>(table));
        return true;
    }
    ke::lua::Reference first = table.Get(1);
    if (first.Valid())
    {
        Set(std::make_shared<scene::VarList>(first));
        return true;
    }
    return FromLuaObj(value);
}
} // namespace ke

namespace ke::scene
{
VarTable::VarTable(const ke::lua::Table& table)
{
    table.ForEach([this](const ke::lua::Reference& key, const ke::lua::Reference& field) {
        if (key.Type() != LUA_TSTRING)
            return;
        auto variable = std::make_shared<AnyVar>();
        if (variable->FromLuaObjNested(field))
            values[key.As<std::string>()] = std::move(variable);
    });
}

ke::lua::Reference VarTable::GetPlainLua(lua_State* L) const
{
    ke::lua::Table plain = ke::lua::Table::Create(L, 0, static_cast<int>(values.size()));
    for (const auto& [name, variable] : values)
        plain.RawSet(name, variable->GetValueLua(L));
    return plain;
}

VarList::VarList(const ke::lua::Object& element)
{
    // A failed conversion leaves the template without value.
    byVar.FromLuaObjNested(element);
}

ke::lua::Reference VarList::GetPlainLua(lua_State* L) const
{
    ke::lua::Table plain = ke::lua::Table::Create(L, static_cast<int>(values.size()));
    lua_Integer index = 0;
    for (const auto& element : values)
        plain.RawSet(++index, element->GetValueLua(L));
    return plain;
}
} // namespace ke::scene
