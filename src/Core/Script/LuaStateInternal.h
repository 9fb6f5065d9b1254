#pragma once

// Shared pieces of the LuaState translation units.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/LogSetup.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ke::script::detail
{
// The most bytes of one script text that reach the log.
inline constexpr size_t kMaxScriptLogBytes = 65536;

// Logs a script's text at the level, naming `function` as its source:
// escaped so that its lines cannot pass for records (EscapePeerLines), and
// past kMaxScriptLogBytes cut, with the count of the bytes left out.
void LogFrom(CoreMessageLevel level, const char* function, const std::string& text);

// Installs the globals "Log", "LogErr" and "OnLuaError".
void InstallErrorGlobals(lua_State* L);

// The text without a leading UTF-8 byte-order mark.
inline std::string_view WithoutByteOrderMark(std::string_view text)
{
    if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

// Raises the text as a Lua error. Only for lua_CFunctions, outside any
// catch block.
[[noreturn]] inline void RaiseLuaError(lua_State* L, const std::string& text)
{
    lua_pushlstring(L, text.data(), text.size());
    lua_error(L);
    throw std::logic_error("lua_error returned");
}
} // namespace ke::script::detail
