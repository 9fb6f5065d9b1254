#include "Core/Session/SessionProtocol.h"

#include <iterator>

namespace ke::network
{
namespace
{
constexpr const char* kChunkNames[] = {"Hello",
                                       "LuaScriptsRequest",
                                       "LuaScripts",
                                       "ProductAnalytics",
                                       "HWInfo",
                                       "ClientPermission",
                                       "NetworkThrottlingNow",
                                       "RunLuaOverNetwork",
                                       "RunLuaOverNetworkResult",
                                       "GetLuaErrorsOverNetwork",
                                       "GetLuaErrorsOverNetworkResult",
                                       "GetLuaErrorsFromClientRequest",
                                       "GetLuaErrorsFromClientResult",
                                       "RunLuaOnClientFromServer",
                                       "RunLuaOnClientFromServerResult",
                                       "MCPScreenshotRequest",
                                       "MCPScreenshotResult",
                                       "SendMusicFiles",
                                       "CUIWindowOpen",
                                       "CUIWindowClose",
                                       "CUIRpc",
                                       "NewUIFiles",
                                       "CUIResyncWindows",
                                       "AgentLogFiles",
                                       "AssetSync",
                                       "CUIWindowVisible"};
} // namespace

ClientPermission PermissionFromName(const std::string& name)
{
    if (name == "Edit")
        return ClientPermission::Edit;
    if (name == "DevDebug")
        return ClientPermission::DevDebug;
    return ClientPermission::View;
}

const char* UIBufferChunkName(uint16_t kind)
{
    return kind < std::size(kChunkNames) ? kChunkNames[kind] : "Unknown";
}
} // namespace ke::network
