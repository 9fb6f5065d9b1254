#include "Core/Script/LuaUsertype.h"

#include "Core/System/Log.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace
{
constexpr KEType kLuaNilType = 135;
constexpr KEType kLuaTableType = 133;
constexpr KEType kBoolType = 11;
constexpr KEType kInt64Type = 6;
constexpr KEType kFloatType = 1;
constexpr KEType kStringType = 12;
} // namespace

void LuaBindClass(ke::lua::StateView state, const std::string& name)
{
    if (state.Get(name).Type() != LUA_TNIL)
        throw std::runtime_error("LuaBindClass: class already registered: " + name);
}

namespace ke::Lua
{
KEType GetTypeFromSolObj(const ke::lua::Object& value)
{
    switch (value.Type())
    {
    case LUA_TNONE:
    case LUA_TNIL:
        return kLuaNilType;
    case LUA_TBOOLEAN:
        return kBoolType;
    case LUA_TNUMBER:
        return value.Is<int64_t>() ? kInt64Type : kFloatType;
    case LUA_TSTRING:
        return kStringType;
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
        return id ? static_cast<KEType>(static_cast<uint64_t>(*id) & 0xFFFFu) : kLuaTableType;
    }
    default:
        KE_LOG_ERROR("Cannot determine KEType from Lua object");
        return 0;
    }
}
} // namespace ke::Lua
