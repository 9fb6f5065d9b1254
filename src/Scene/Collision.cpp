/*
 * Copies a Lua sequence of objects into a vector of shared pointers, checking the type of each
 * value on the Lua stack before sharing ownership of it.
 */
#include "Scene/Collision.h"

#include "Core/KEType/KEType.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"
#include "Scene/Object.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ke::lua
{
void TableToVectorAny(const Table& table, std::vector<std::shared_ptr<ke::scene::Object>>& out)
{
    out.clear();
    lua_State* L = table.Lua();
    // The first gap ends the list: of {a, nil, b} only a is taken, and an empty table leaves the
    // vector empty.
    for (lua_Integer key = 1;; ++key)
    {
        const Reference value = table.Get(key);
        if (!value.Valid())
            return;
        StackGuard top(L);
        value.Push(L);
        std::shared_ptr<ke::scene::Object> object;
        if (!ReadExactShared<ke::scene::Object>(L, lua_gettop(L), object))
        {
            KE_LOG_ERROR("Unexpected type in table: {}", KETypeToName(GetTypeFromSolObj(value)));
            throw std::runtime_error(
                fmt::format("value of invalid type in table at key : {} (lua_type : {})", key, value.Type()));
        }
        out.push_back(std::move(object));
    }
}
} // namespace ke::lua
