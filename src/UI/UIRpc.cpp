// The UI RPC payload over the RPC value codec, and the call of a received
// payload's function (see UIRpc.h).

#include "UI/UIRpc.h"

#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/RpcValues.h"
#include "Core/System/Log.h"

#include <cstring>

namespace ke::ui
{
bool IsRpcValueType(KEType id)
{
    return RpcReads(RpcKind::Window, id);
}

uint32_t EncodeRpcArgs(lua_State* L, int skip, std::string& out)
{
    // Lua indices start at 1, so with skip 2 and five values on the stack this writes the three at
    // 3 to 5.
    return WriteRpcArgs(L, skip + 1, lua_gettop(L) - skip, out, RpcKind::Window);
}

RpcRecord RpcRecordFromLuaCall(lua_State* L, int guidUpvalue)
{
    RpcRecord record;
    size_t length = 0;
    const char* guid = lua_tolstring(L, lua_upvalueindex(guidUpvalue), &length);
    // A value that is not a string or number gives length 0, so the null pointer is never copied
    // from.
    if (length == sizeof(record.window))
        std::memcpy(&record.window, guid, sizeof(record.window));
    size_t nameLength = 0;
    const char* name = lua_tolstring(L, 2, &nameLength);
    record.function.assign(name, nameLength);
    EncodeRpcArgs(L, 2, record.payload);
    return record;
}

void DecodeRpcArgs(lua_State* L, XFile& in, std::vector<ke::lua::Reference>& out)
{
    if (in.Remaining() > 0)
        ReadRpcArgs(L, in, RpcKind::Window, out);
}

// The count is tested before the casts to int, which therefore cannot overflow. The four extra
// slots cover the safe caller, the function and self, with one to spare.
bool CallWithRpcValues(LuaState& lua, const ke::lua::Reference& function, const ke::lua::Reference& self,
                       const std::vector<ke::lua::Reference>& values)
{
    lua_State* L = lua.state->Lua();
    ke::lua::StackGuard top(L);
    // A Lua stack holds at most a million values.
    if (values.size() > 1000000 || !lua_checkstack(L, static_cast<int>(values.size()) + 4))
    {
        KE_LOG_WARN("UI RPC: too many arguments for the Lua stack ({})", values.size());
        return false;
    }
    // The safe caller is what gets called; the function and self are its first two arguments, so
    // three values make five arguments.
    lua.GetSafeCaller().Push(L);
    function.Push(L);
    self.Push(L);
    for (const ke::lua::Reference& value : values)
        value.Push(L);
    std::string error;
    // Must exist before the call starts; when it stopped the call, its own error is reported in
    // place of Lua's.
    LuaCallBudget budget(lua);
    if (ke::lua::ProtectedCall(L, static_cast<int>(values.size()) + 2, 0, &error) != LUA_OK)
        lua.ReportAndLogError(budget.Stopped() ? budget.Error() : error);
    // A call that raised an error also ends here, already reported.
    return true;
}
} // namespace ke::ui
