#pragma once

// The UI RPC payload: the Lua arguments of a call between the two halves of
// a window, in both directions, in the RPC value codec's form
// (Core/Script/RpcValues.h, the window kind); no arguments give no bytes at
// all. A userdata that carries no `ketype` is refused, never walked.
//
// Errors are std::runtime_error: "Unsupported CUI RPC type: " and the
// type's name ("Invalid" for none), "CUI RPC: only string or integer table
// keys allowed", "CUI RPC: unknown table key type: " and the tag, "CUI RPC:
// unknown table reference: " and the path, "CUI RPC: tables nested deeper
// than 64", "CUI RPC: ambiguous table path '<path>'" (the writer's, for a
// reference to a table that shares its path with an earlier one), or the
// XFile's short-data text "XFile: File data load failed.".

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke
{
class LuaState;
}

namespace ke::ui
{
// One queued call of the other half's function.
struct RpcRecord
{
    Guid window;
    std::string function;
    std::string payload;
};

// What a client window tells the server of its server half.
enum class WindowEventKind : uint8_t
{
    Opened = 0,
    Closed = 1,
    Visibility = 2,
};

struct WindowEventRecord
{
    WindowEventKind kind = WindowEventKind::Opened;
    Guid window;
    AssetLink script;
    bool visible = true;
};

// The client's UI chunks of a frame's window messages and server calls:
// opens (CUIWindowOpen: guid, script link) and closes (CUIWindowClose:
// guid) in queue order, then every call (CUIRpc: guid, packed function
// name, u32-length payload), then every visibility change (CUIWindowVisible:
// guid, one byte).
void WriteWindowChunks(XFile& message, const std::vector<WindowEventRecord>& events,
                       const std::vector<RpcRecord>& calls);

// Calls function(self, values...) through the state's safe caller within
// the process's budget of one call; the results are dropped and a Lua error
// is the safe caller's to report. False (logged) only when the values do
// not fit on the Lua stack.
bool CallWithRpcValues(LuaState& lua, const ke::lua::Reference& function, const ke::lua::Reference& self,
                       const std::vector<ke::lua::Reference>& values);

// The Lua error of an "RPC" function called without a function name.
inline constexpr const char* kRpcNameError = "RPC: first argument must be the function name (string)";

// True for the type ids a payload may carry (the codec's table, read by
// the window kind).
bool IsRpcValueType(KEType id);

// Appends the payload of the values of L's stack after the first `skip`
// (the current Lua call's arguments); returns how many were written, 0 with
// nothing written when none is left.
uint32_t EncodeRpcArgs(lua_State* L, int skip, std::string& out);
// The record of a Lua "RPC" call (window, function name, then its values):
// the window's guid comes from the calling closure's upvalue `guidUpvalue`
// (a guid of the wrong length leaves it zero), the name from argument 2 and
// the payload from the arguments after it.
RpcRecord RpcRecordFromLuaCall(lua_State* L, int guidUpvalue);
// Reads one payload at the read position and appends one reference per
// value (nil included); none when the position is at the end. On an error
// nothing is appended.
void DecodeRpcArgs(lua_State* L, XFile& in, std::vector<ke::lua::Reference>& out);
} // namespace ke::ui
