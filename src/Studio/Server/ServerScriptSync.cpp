#include "Studio/Server/ServerScriptSync.h"

#include "Core/File/XFile.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Scene/Scene.h"
#include "Scene/ScriptSync.h"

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
    uint32_t records = 0;
    while (message.Remaining() > 0)
    {
        const uint64_t start = message.pos;
        SyncRecord record;
        try
        {
            if (message.Remaining() < 2 ||
                static_cast<SyncRecordType>(message.data[start] | message.data[start + 1] << 8) != SyncRecordType::Rpc)
            {
                KE_LOG_ERROR("ReceiveSyncMessage - wrong message type");
                return records;
            }
            ReadSyncRecord(message, record);
        }
        catch (const std::exception&)
        {
            KE_LOG_ERROR("ReceiveSyncMessage - record of client {} cut short", clientId);
            return records;
        }
        ++records;
        const scene::RpcApplyResult result = scene::ApplyRpcRecord(scene, record, message.pos - start, true);
        switch (result.outcome)
        {
        case scene::RpcOutcome::Refused:
            KE_LOG_WARN("ReceiveSyncMessage - RPC '{}' of client {} refused: the script does not sync or the name is "
                        "reserved",
                        EscapePeerText(record.functionName), clientId);
            break;
        case scene::RpcOutcome::BadArguments:
            KE_LOG_ERROR("ReceiveSyncMessage - RPC '{}' of client {} skipped: {}", EscapePeerText(record.functionName),
                         clientId, EscapePeerText(result.error));
            break;
        default:
            break;
        }
    }
    return records;
}

void AnnounceScriptsToClient(scene::Scene& scene, uint64_t clientId)
{
    scene::AnnounceSyncedScripts(scene, static_cast<int64_t>(clientId));
}
} // namespace ke::studio
