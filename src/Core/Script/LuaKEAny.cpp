// The Lua conversions of ke::KEAny: defined with the script runtime, which
// sees both the type registry and the binding layer, so that the value class
// itself stays free of Lua.

#include "Core/KEAny/KEAny.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"

#include <exception>

namespace ke
{
ke::lua::Reference KEAny::ToLuaObj(lua_State* L) const
{
    ke::lua::Reference out;
    if (obj && info->ToLua)
        info->ToLua(out, obj, L);
    return out;
}

bool KEAny::FromLuaObj(const ke::lua::Object& value)
{
    const KEType id = ke::Lua::GetTypeFromSolObj(value);
    if (id == 0 || id >= kKETypeCount)
        return false;
    KETypeInfo* record = KETypeTryGetInfo(id);
    if (record->FromLua)
    {
        void* object = nullptr;
        bool converted = false;
        try
        {
            converted = record->FromLua(object, value);
        }
        catch (const std::exception& error)
        {
            KE_LOG_ERROR("Error converting Lua object: {}", error.what());
        }
        if (converted && object)
        {
            Adopt(object, record);
            return true;
        }
    }
    return kelogerr("Error converting Lua object to KEAny of type " + record->name);
}
} // namespace ke
