/*
 * Guards class names against double registration and maps a Lua value to a KEType id. Plain values
 * are judged by their Lua type alone, while tables and userdata are asked for the `ketype` field
 * that class registration stamps on them.
 */
#include "Core/Script/LuaUsertype.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

void LuaBindClass(ke::lua::StateView state, const std::string& name)
{
    if (state.Get(name).Type() != LUA_TNIL)
        throw std::runtime_error("LuaBindClass: class already registered: " + name);
}

namespace ke::lua
{
KEType GetTypeFromSolObj(const ke::lua::Object& value)
{
    switch (value.Type())
    {
    case LUA_TNONE:
    case LUA_TNIL:
        return ke::CoreTypeId::LuaNil;
    case LUA_TBOOLEAN:
        return ke::CoreTypeId::Bool;
    case LUA_TNUMBER:
        return value.Is<int64_t>() ? ke::CoreTypeId::Int64 : ke::CoreTypeId::Float;
    case LUA_TSTRING:
        return ke::CoreTypeId::String;
    case LUA_TTABLE:
    case LUA_TUSERDATA:
    {
        // An ordinary indexed read, so that a class's member lookup applies;
        // a raising __index counts as no type.
        std::optional<int64_t> id;
        try
        {
            ke::lua::RunProtected(value.Lua(), [&](lua_State*) {
                id = value.As<ke::lua::Table>().Get<std::optional<int64_t>>("ketype");
            });
        }
        catch (const std::exception&)
        {
        }
        // The mask keeps the low 16 bits, so 65541 becomes 5 and -1 becomes 65535. A missing field
        // or a raised read leaves `id` empty and gives LuaTable, even for a userdata.
        return id ? static_cast<KEType>(static_cast<uint64_t>(*id) & 0xFFFFu) : ke::CoreTypeId::LuaTable;
    }
    default:
        KE_LOG_ERROR("Cannot determine KEType from Lua object");
        return 0;
    }
}
} // namespace ke::lua
