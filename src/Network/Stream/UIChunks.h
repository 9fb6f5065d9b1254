#pragma once

// The vocabulary of the UI stream's messages that both sessions speak: the
// chunk kinds (u16 at the head of each chunk) and the client permissions
// (u16 in the Hello and ClientPermission chunks).

#include <cstdint>
#include <string>

namespace ke::network
{
// A UI message starts with this tag and its message id; the id is patched in
// when the message is sent, and reads as unsent until then.
inline constexpr uint32_t kUIMessageTag = 0x5B5B5B00;
inline constexpr uint32_t kUnsentMessageId = 0xFFFFFFFF;

// A client may lower its permission and raise it again up to the one the
// server gave it.
enum class ClientPermission : uint16_t
{
    View = 0,
    Edit = 1,
    DevDebug = 2,
};

// "View", "Edit" or "DevDebug"; any other name is View.
ClientPermission PermissionFromName(const std::string& name);

enum class UIBufferChunk : uint16_t
{
    Hello = 0,
    LuaScriptsRequest = 1,
    LuaScripts = 2,
    ProductAnalytics = 3,
    HWInfo = 4,
    ClientPermission = 5,
    NetworkThrottlingNow = 6,
    RunLuaOverNetwork = 7,
    RunLuaOverNetworkResult = 8,
    GetLuaErrorsOverNetwork = 9,
    GetLuaErrorsOverNetworkResult = 10,
    GetLuaErrorsFromClientRequest = 11,
    GetLuaErrorsFromClientResult = 12,
    RunLuaOnClientFromServer = 13,
    RunLuaOnClientFromServerResult = 14,
    MCPScreenshotRequest = 15,
    MCPScreenshotResult = 16,
    SendMusicFiles = 17,
    CUIWindowOpen = 18,
    CUIWindowClose = 19,
    CUIRpc = 20,
    NewUIFiles = 21,
    CUIResyncWindows = 22,
    AgentLogFiles = 23,
    AssetSync = 24,
    CUIWindowVisible = 25,
};

// The chunk kind's name (the statistics' key), "Unknown" above 25.
const char* UIBufferChunkName(uint16_t kind);
} // namespace ke::network
