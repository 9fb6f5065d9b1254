#pragma once

// Template members of the references and of StateView (included by
// Core/Script/Bind/LuaBind.h).

#include "Core/Script/Bind/Function.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace ke::lua
{
template <typename T>
bool Reference::Is() const
{
    lua_State* L = Lua();
    if (!L)
        return false;
    StackGuard top(L);
    Push(L);
    return Check<T>(L, -1);
}

template <typename T>
T Reference::As() const
{
    lua_State* L = Lua();
    if (!L)
        throw std::runtime_error("Lua: reference to a closed state");
    StackGuard top(L);
    Push(L);
    return Read<T>(L, lua_gettop(L));
}

namespace detail
{
// A key or value as the field access takes it: a string literal as a plain
// pointer, so that literals of every length share one instantiation.
template <typename T>
decltype(auto) FieldArg(T&& value)
{
    using D = std::remove_reference_t<T>;
    if constexpr (std::is_array_v<D>)
        return static_cast<const std::remove_extent_t<D>*>(value);
    else
        return std::forward<T>(value);
}

// Reads a field of the referenced table into `out`; `raw` skips metamethods.
template <typename V, typename K>
void ReadField(const Reference& table, K&& key, bool raw, std::optional<V>& out)
{
    lua_State* L = table.Lua();
    if (!L)
    {
        if constexpr (IsOptional<V>::value)
        {
            out.emplace();
            return;
        }
        else
            throw std::runtime_error("Lua: reference to a closed state");
    }
    Guarded(L, [&](lua_State* S) {
        StackGuard top(S);
        table.Push(S);
        const int kind = lua_type(S, -1);
        if (kind != LUA_TTABLE && (raw || kind != LUA_TUSERDATA))
        {
            if constexpr (IsOptional<V>::value)
            {
                out.emplace();
                return;
            }
            else
                throw std::runtime_error(kNotTable);
        }
        Push(S, std::forward<K>(key));
        if (raw)
            lua_rawget(S, -2);
        else
            lua_gettable(S, -2);
        out.emplace(Read<V>(S, lua_gettop(S)));
    });
}

// Pushes the object at `object` as a T (moved from when T is an rvalue).
template <typename T>
void PushErased(lua_State* L, void* object)
{
    Push(L, std::forward<T>(*static_cast<std::remove_reference_t<T>*>(object)));
}

// The field write of every key and value type: the key and the value are
// pushed through their PushErased, so that a pair of types costs no code
// of its own.
void WriteFieldErased(const Reference& table, void (*pushKey)(lua_State*, void*), void* key,
                      void (*pushValue)(lua_State*, void*), void* value, bool raw);

template <typename K, typename V>
void WriteField(const Reference& table, K&& key, V&& value, bool raw)
{
    using KeyObject = std::remove_reference_t<K>;
    using ValueObject = std::remove_reference_t<V>;
    WriteFieldErased(table, &PushErased<K>, const_cast<std::remove_const_t<KeyObject>*>(std::addressof(key)),
                     &PushErased<V>, const_cast<std::remove_const_t<ValueObject>*>(std::addressof(value)), raw);
}

// Pushes the global table.
inline void PushGlobals(lua_State* L)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
}
} // namespace detail

template <typename V, typename K>
V Table::Get(K&& key) const
{
    std::optional<V> out;
    detail::ReadField<V>(*this, detail::FieldArg(std::forward<K>(key)), false, out);
    return std::move(*out);
}

template <typename V, typename K>
V Table::RawGet(K&& key) const
{
    std::optional<V> out;
    detail::ReadField<V>(*this, detail::FieldArg(std::forward<K>(key)), true, out);
    return std::move(*out);
}

template <typename K, typename V>
void Table::Set(K&& key, V&& value) const
{
    detail::WriteField(*this, detail::FieldArg(std::forward<K>(key)), detail::FieldArg(std::forward<V>(value)), false);
}

template <typename K, typename V>
void Table::RawSet(K&& key, V&& value) const
{
    detail::WriteField(*this, detail::FieldArg(std::forward<K>(key)), detail::FieldArg(std::forward<V>(value)), true);
}

template <typename... F>
void Table::SetFunction(const std::string& name, F&&... forms) const
{
    lua_State* L = Lua();
    if (!L)
        throw std::runtime_error("Lua: reference to a closed state");
    StackGuard top(L);
    PushFunction(L, name, std::forward<F>(forms)...);
    RawSet(name, Reference(L, -1));
}

namespace detail
{
// Stores the function on top of the stack (popped) as __call of the
// metatable of the table, made when it has none.
void SetCallOf(lua_State* L, const Reference& table);
} // namespace detail

template <typename... F>
void Table::SetCall(const std::string& name, F&&... forms) const
{
    lua_State* L = Lua();
    if (!L)
        throw std::runtime_error("Lua: reference to a closed state");
    StackGuard top(L);
    PushFunction(L, name, std::forward<F>(forms)...);
    detail::SetCallOf(L, *this);
}

template <typename V>
Reference MakeReference(lua_State* L, V&& value)
{
    StackGuard top(L);
    ke::lua::Push(L, std::forward<V>(value));
    return Reference(L, -1);
}

template <typename Visit>
void Table::ForEach(Visit&& visit) const
{
    lua_State* L = Lua();
    if (!L)
        return;
    std::vector<std::pair<Reference, Reference>> entries;
    Guarded(L, [&](lua_State* S) {
        StackGuard top(S);
        Push(S);
        if (lua_type(S, -1) != LUA_TTABLE)
            return;
        lua_pushnil(S);
        while (lua_next(S, -2) != 0)
        {
            entries.emplace_back(Reference(S, -2), Reference(S, -1));
            lua_pop(S, 1);
        }
    });
    // The visitor runs after the traversal, so it may change the table.
    for (auto& [key, value] : entries)
        visit(key, value);
}

template <typename... A>
ProtectedResult Function::Call(A&&... args) const
{
    ProtectedResult result;
    lua_State* L = Lua();
    if (!L)
    {
        result.ok = false;
        result.error = "Lua: call through a reference to a closed state";
        return result;
    }
    StackGuard top(L);
    const int base = lua_gettop(L);
    Push(L);
    (ke::lua::Push(L, std::forward<A>(args)), ...);
    if (ProtectedCall(L, static_cast<int>(sizeof...(A)), LUA_MULTRET, &result.error) != LUA_OK)
    {
        result.ok = false;
        return result;
    }
    const int after = lua_gettop(L);
    result.values.reserve(static_cast<size_t>(after - base));
    for (int i = base + 1; i <= after; ++i)
        result.values.emplace_back(L, i);
    return result;
}

template <typename V>
V StateView::Get(const std::string& name) const
{
    std::optional<V> out;
    Guarded(m_L, [&](lua_State* S) {
        StackGuard top(S);
        detail::PushGlobals(S);
        lua_getfield(S, -1, name.c_str());
        out.emplace(Read<V>(S, lua_gettop(S)));
    });
    return std::move(*out);
}

template <typename V>
void StateView::Set(const std::string& name, V&& value) const
{
    Guarded(m_L, [&](lua_State* S) {
        StackGuard top(S);
        detail::PushGlobals(S);
        ke::lua::Push(S, std::forward<V>(value));
        lua_setfield(S, -2, name.c_str());
    });
}

template <typename... F>
void StateView::SetFunction(const std::string& name, F&&... forms) const
{
    Guarded(m_L, [&](lua_State* S) {
        StackGuard top(S);
        detail::PushGlobals(S);
        PushFunction(S, name, std::forward<F>(forms)...);
        lua_setfield(S, -2, name.c_str());
    });
}
} // namespace ke::lua
