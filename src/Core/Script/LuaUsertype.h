#pragma once

// Binding native classes as Lua classes that carry their KEType: the class
// table (and so every instance) answers `__name` and `ketypestr` with the
// Lua class name and `ketype` with the type's id. The way back,
// ke::Lua::GetTypeFromSolObj, gives the KEType of any Lua value.

#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"

#include <string>
#include <utility>

// Returns when the global `name` is nil; otherwise throws
// "LuaBindClass: class already registered: <name>".
void LuaBindClass(ke::lua::StateView state, const std::string& name);

namespace ke::script::detail
{
// The type stamp of a Lua class, found on its instances as well.
template <typename T>
void StampClass(ke::lua::Usertype<T>& type, const std::string& name, KEType id)
{
    type.Set("__name", name);
    type.Set("ketype", static_cast<lua_Integer>(id));
    type.Set("ketypestr", name);
}
} // namespace ke::script::detail

// The one registration of a Lua class: binds T as the class `name` of the
// state, stamped with T's KEType id, with the constructor set (tried in the
// given order) as "new" and as the call of the class table; with no
// constructors the class refuses construction from Lua. The caller adds the
// members to the class it gets. Throws the registry's check texts when T's
// id is not registered, and the text of LuaBindClass when the name is
// taken.
template <typename T, typename... F>
ke::lua::Usertype<T> LuaRegisterTypedClass(ke::lua::StateView state, const std::string& name, F&&... constructors)
{
    const KEType id = KETypeOf<T>();
    KETypeCheckRegistered(id);
    LuaBindClass(state, name);
    ke::lua::Usertype<T> type = state.NewUsertype<T>(name);
    ke::script::detail::StampClass(type, name, id);
    if constexpr (sizeof...(F) > 0)
        type.Constructors(std::forward<F>(constructors)...);
    return type;
}

// A class without members that scripts only receive: T bound and stamped as
// by LuaRegisterTypedClass, with no constructor and under no global, so
// scripts reach it only through the values native code hands them. Throws
// the registry's check texts when T's id is not registered.
template <typename T>
void LuaRegisterHiddenTypedClass(ke::lua::StateView state, const std::string& name)
{
    const KEType id = KETypeOf<T>();
    KETypeCheckRegistered(id);
    ke::lua::Usertype<T> type = state.NewHiddenUsertype<T>(name);
    ke::script::detail::StampClass(type, name, id);
}

namespace ke::lua
{
// The KEType of a Lua value: 135 for nil, 11 for a boolean, 6 for an
// integer, 1 for a float, 12 for a string; for a table or a userdata the
// integer field `ketype` (its low 16 bits), else 133; 0 with an error line
// for anything else.
KEType GetTypeFromSolObj(const ke::lua::Object& value);
} // namespace ke::lua

namespace ke
{
// The name callers know it by: ke::Lua::GetTypeFromSolObj.
namespace Lua = lua;
} // namespace ke
