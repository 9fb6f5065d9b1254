#include "Studio/Server/ServerScriptSync.h"

#include "Core/File/XFile.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Scene/Scene.h"
#include "Scene/ScriptSync.h"
#include "Scene/SyncApplier.h"

#include <exception>

namespace ke::studio
{
uint32_t ReceiveSyncMessage(scene::Scene& scene, LuaState& lua, uint64_t clientId, XFile& message)
{
    SyncMessageHeader header;
    try
    {
        header = ReadSyncHeader(message);
    }
    catch (const std::exception&)
    {
        KE_LOG_ERROR("ReceiveSyncMessage - message of client {} too short", clientId);
        return 0;
    }
    if (header.tag != kSyncMessageTag || header.generation != lua.syncGeneration)
        return 0;
    return scene::SyncApplier(scene, scene::SyncApplier::Side::Server, clientId).ApplyRecords(message);
}

void AnnounceScriptsToClient(scene::Scene& scene, uint64_t clientId)
{
    scene::AnnounceSyncedScripts(scene, static_cast<int64_t>(clientId));
    scene::AnnounceSyncedVoxelData(scene, clientId);
}
} // namespace ke::studio
