#pragma once

// The containers of script variables, as far as the Lua conversions need
// them: a record of named values (VarTable, KEType 618), a list of values of
// one element type (VarList, 619) and a choice among names (VarEnum, 620).
// Values of all three are held through a std::shared_ptr (kind flag 1), so
// copies of such a value share the container. They have no Lua classes of
// their own here; a script sees them through AnyVar::GetValueLua.
//
// KEAny::FromLuaObjNested, the conversion that decides which Lua tables
// become which container, is defined with them.

#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaFwd.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ke::scene
{
class VarTable
{
public:
    VarTable() = default;
    // One variable per field with a string key whose value converts
    // (KEAny::FromLuaObjNested); other fields are skipped.
    explicit VarTable(const ke::lua::Table& table);

    // A new Lua table: every variable's plain form under its name.
    ke::lua::Reference GetPlainLua(lua_State* L) const;

    // By name, in byte-wise name order; never null.
    std::map<std::string, std::shared_ptr<AnyVar>> values;
};

class VarList
{
public:
    VarList() = default;
    // The template is the conversion of `element` (KEAny::FromLuaObjNested);
    // when that fails it holds no value. The list starts empty.
    explicit VarList(const ke::lua::Object& element);

    // A new Lua array: the plain form of element i at i (nil for an element
    // without value).
    ke::lua::Reference GetPlainLua(lua_State* L) const;

    // The template element: its type is the list's element type.
    AnyVar byVar;
    // The elements in order; never null.
    std::vector<std::shared_ptr<AnyVar>> values;
};

class VarEnum
{
public:
    // The options, in declaration order.
    std::vector<std::string> values;
    // The selected option.
    std::string value;
};
} // namespace ke::scene
