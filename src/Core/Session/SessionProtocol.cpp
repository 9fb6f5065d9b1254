/*
 * Decodes raw session protocol values: the first eight bytes of a message into a header, a
 * permission name into its enum value, a chunk number into a printable name. The functions are
 * independent and keep no state, and unrecognised input yields a fallback value or nullopt.
 */
#include "Core/Session/SessionProtocol.h"

#include <iterator>

namespace ke::network
{
namespace
{
// Indexed by the numeric value of UIBufferChunk, so the order must match the enum: entry 5 is
// "ClientPermission".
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

// The match is exact, so "edit" or an empty name gets View, the lowest permission.
ClientPermission PermissionFromName(const std::string& name)
{
    if (name == "Edit")
        return ClientPermission::Edit;
    if (name == "DevDebug")
        return ClientPermission::DevDebug;
    return ClientPermission::View;
}

std::optional<SessionHeader> ReadSessionHeader(std::string_view message)
{
    // Keeps word(4), which reads up to byte 7, in bounds; exactly 8 bytes pass, with an empty
    // body.
    if (message.size() < kSessionHeaderSize)
        return std::nullopt;
    const auto word = [&](size_t at) {
        uint32_t value = 0;
        // Lowest byte first on any host: 01 5B 5B 5B gives 0x5B5B5B01. Without the unsigned char
        // cast, a byte from 0x80 up could sign-extend over the higher bits.
        for (size_t i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(message[at + i])) << (8 * i);
        return value;
    };
    // The tag is returned unchecked, whatever its value.
    return SessionHeader{word(0), word(4)};
}

const char* UIBufferChunkName(uint16_t kind)
{
    return kind < std::size(kChunkNames) ? kChunkNames[kind] : "Unknown";
}
} // namespace ke::network
