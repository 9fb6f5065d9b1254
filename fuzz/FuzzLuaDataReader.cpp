// The data-only reader of a link's table text: any bytes are either refused
// with a reason or read into a table that a Lua state takes, within the
// reader's depth and size bounds; nothing crashes or runs.

#include "FuzzCheck.h"
#include "Studio/Client/LuaDataReader.h"

#include <lua.hpp>

#include <cstdint>
#include <string_view>

namespace
{
int Depth(const ke::studio::LuaDataTable& table)
{
    int deepest = 0;
    for (const auto& [key, value] : table.fields)
        for (const ke::studio::LuaDataValue* part : {&key, &value})
            if (const auto* nested = std::get_if<std::shared_ptr<ke::studio::LuaDataTable>>(part))
                deepest = std::max(deepest, Depth(**nested));
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = luaL_newstate();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ke::studio::LuaDataReadResult read = ke::studio::ReadLuaDataFields(text);
    KE_FUZZ_CHECK(read.table != nullptr || !read.error.empty());
    if (!read.table)
        return 0;
    KE_FUZZ_CHECK(size <= ke::studio::kLuaDataMaxBytes);
    KE_FUZZ_CHECK(Depth(*read.table) <= ke::studio::kLuaDataMaxDepth);
    const int top = lua_gettop(L);
    ke::studio::PushLuaDataTable(L, *read.table);
    KE_FUZZ_CHECK(lua_istable(L, -1));
    lua_settop(L, top);
    return 0;
}
