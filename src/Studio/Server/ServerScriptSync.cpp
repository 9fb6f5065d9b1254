/*
 * Takes a client's sync message through checks of size, tag and generation before a server-side
 * SyncApplier reads its records, and announces synced scripts and then voxel data to a single
 * client.
 */
#include "Studio/Server/ServerScriptSync.h"

#include "Core/File/XFile.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Session/SessionProtocol.h"
#include "Core/System/Log.h"
#include "Scene/Scene.h"
#include "Scene/ScriptSync.h"
#include "Scene/SyncApplier.h"

#include <optional>
#include <string_view>

namespace ke::studio
{
uint32_t ReceiveSyncMessage(scene::Scene& scene, LuaState& lua, uint64_t clientId, XFile& message)
{
    if (message.Remaining() < kSyncHeaderSize)
    {
        KE_LOG_ERROR("ReceiveSyncMessage - message of client {} too short", clientId);
        return 0;
    }
    const std::optional<network::SessionHeader> header =
        network::ReadSessionHeader(std::string_view(message.data).substr(message.pos));
    if (header->tag != kSyncMessageTag)
        return 0;
    // The header was read through a view, which does not move the read position, so it is stepped
    // over by hand to reach the generation.
    message.pos += network::kSessionHeaderSize;
    return ReceiveSyncBody(scene, lua, clientId, message);
}

uint32_t ReceiveSyncBody(scene::Scene& scene, LuaState& lua, uint64_t clientId, XFile& message)
{
    // Reading the generation also moves on to the first record. On a mismatch no record is
    // applied.
    if (message.ReadUInt32() != lua.syncGeneration)
        return 0;
    return scene::SyncApplier(scene, scene::SyncApplier::Side::Server, clientId).ApplyRecords(message);
}

void AnnounceScriptsToClient(scene::Scene& scene, uint64_t clientId)
{
    scene::AnnounceSyncedScripts(scene, static_cast<int64_t>(clientId));
    scene::AnnounceSyncedVoxelData(scene, clientId);
}
} // namespace ke::studio
