#pragma once

// The one vocabulary of the session protocol that the server and client
// sessions, the script sync buffers and the message streams speak: the
// stream message types, the tags at the head of a session message, the
// chunk kinds of a UI message, the record types of a sync message and the
// client permissions. Every switch over these values names its cases from
// here; nothing else defines them.
//
// A stream message (Network/Stream/Protocol.h) carries a u32 NetMsgType.
// A session message is a stream message of type Normal:
//   0  u32 tag: kUIMessageTag, kSyncMessageTag or kHeldMessageTag
//   4  u32 message id, consecutive per direction and connection from 0;
//      kUnsentMessageId until the sender patches it in
//   8  the body: UI chunks (u16 UIBufferChunk, then its payload, up to the
//      end) or a sync message (u32 script-state counter, then records of
//      u16 SyncRecordType and their fields; Core/Script/LuaSyncBuffer.h)
// All integers are little-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ke
{
// 3 to 7 belong to the connection protocol; the others are carried
// untouched to the stream's owner.
enum class NetMsgType : uint32_t
{
    // The voxel streaming's debug texts.
    Text = 1,
    // A session message, or the voxel streaming's binary messages.
    Normal = 2,
    Handshake = 3,
    // Delivered to the server's owner too when the client's carries bytes
    // (one byte: the client runs VR).
    Acknowledgment = 4,
    PingRequest = 5,
    Status = 6,
    PingResponse = 7,
};

// The type of a sync record; a receiver stops reading its message at a
// type it does not handle.
enum class SyncRecordType : uint16_t
{
    AddScriptComponent = 0,
    DeleteScriptComponent = 1,
    AddVoxelDataComponent = 2,
    UpdateVoxelDataComponent = 3,
    DeleteVoxelDataComponent = 4,
    Rpc = 5,
    DestroyAllObjects = 6,
};
} // namespace ke

namespace ke::network
{
// The tags of a session message; scripts/check-layers refuses a tag defined
// anywhere else.
inline constexpr uint32_t kUIMessageTag = 0x5B5B5B00;
inline constexpr uint32_t kSyncMessageTag = 0x5B5B5B01;
// A message the client keeps in its UI stream's held-message store instead
// of its receive queue.
inline constexpr uint32_t kHeldMessageTag = 0x5B5B5B03;
inline constexpr uint32_t kUnsentMessageId = 0xFFFFFFFF;

inline constexpr size_t kSessionHeaderSize = 8;

struct SessionHeader
{
    uint32_t tag = 0;
    uint32_t messageId = 0;
};

// The header at the head of a session message, read once by the session
// that receives it; nullopt for a message shorter than the header.
std::optional<SessionHeader> ReadSessionHeader(std::string_view message);

// A client may lower its permission and raise it again up to the one the
// server gave it (u16 in the Hello and ClientPermission chunks).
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

namespace ke
{
// The sync side (Core/Script, Scene) names its tag from ke.
using network::kSyncMessageTag;
} // namespace ke
