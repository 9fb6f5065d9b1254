/*
 * Turns the bytes of a received message into changes of a scene, for a client or for the server.
 * ApplyMessage checks the header and ApplyRecords walks the records; RPC records go straight to
 * ApplyRpc, the others through Apply to one handler per type. New scripts gather in
 * mPendingScripts until FlushQueued runs them, which ApplyRpc and DeleteScript cause by
 * themselves; after the last message the session has to call FlushPendingScripts. Records refer to
 * components by uid, so each handler that adds one gives it the uid of its record.
 */
#include "Scene/SyncApplier.h"

#include "Core/File/XFile.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ScriptSync.h"

#include <exception>
#include <optional>

namespace ke::scene
{
// The walk jumps to a level's object wherever that lies in the scene: a found object keeps its own
// name and parent, even if it is no child of the level before.
Object* FindOrCreatePath(Scene& scene, const SyncObjectPath& path)
{
    Object* parent = scene.GetRoot().get();
    if (!parent || path.empty() || path.size() > kMaxSyncPathDepth)
        return nullptr;
    // Steps from the root down to `parent`; the root itself is 0.
    size_t depth = 0;
    for (const SyncPathEntry& level : path)
    {
        Object* object = scene.FindObjectByUid(level.id);
        if (object)
        {
            // Counted anew along the real parents, since a found object may lie deeper than its
            // place in the path. If the first level is found two steps below the root, depth is 2
            // and a missing second level would be made at 3.
            depth = 0;
            for (const Object* above = object->GetParent(); above; above = above->GetParent())
                ++depth;
        }
        else
        {
            // Tested before anything is made for this level: below an object at depth 999 a child
            // is still made at 1000, below that one none. Objects made for earlier levels stay.
            if (++depth > kMaxSyncPathDepth)
                return nullptr;
            const std::shared_ptr<Object> made = scene.CreateObject(parent, level.name);
            if (!made)
                return nullptr;
            // The uid is what later levels and later records find the object by.
            made->SetUid(level.id);
            object = made.get();
        }
        parent = object;
    }
    return parent;
}

void SyncApplier::ApplyMessage(XFile& message)
{
    try
    {
        // A foreign tag ends the call without a log line, a header that throws while being read
        // ends it with one. The records are applied outside this try.
        if (ReadSyncHeader(message).tag != kSyncMessageTag)
            return;
    }
    catch (const std::exception&)
    {
        KE_LOG_ERROR("Client::ProcessSyncMessage - message too short");
        return;
    }
    ApplyRecords(message);
}

// Peeks at the type without moving the read position, so that the record can still be read from
// its start. A client lets everything through here and leaves the verdict to ReadSyncRecord.
bool SyncApplier::Takes(const XFile& message) const
{
    if (m_side == Side::Client)
        return true;
    const uint64_t at = message.pos;
    // The length test comes first because two bytes are looked at. The low byte is first: 05 00
    // gives 5, an RPC.
    return message.Remaining() >= 2 &&
           static_cast<SyncRecordType>(message.data[at] | message.data[at + 1] << 8) == SyncRecordType::Rpc;
}

// A record that ends the message is not counted; those before it stay applied.
uint32_t SyncApplier::ApplyRecords(XFile& message)
{
    // Renewed per message, then shared by all scripts the message adds: AddScript hands this same
    // counter to each load.
    m_varItems = kMaxVarItemsPerMessage;
    uint32_t records = 0;
    // One record read into again and again: its strings keep their room.
    SyncRecord record;
    SyncRpcRecord rpc;
    // The RPC calls of one message are one busy pass, from the first.
    std::optional<LuaBusyPass> busy;
    // One pass serves the RPC records of the whole message, and has to be paused whenever
    // something else works on the scene in between.
    RpcPass pass(m_scene, m_side == Side::Server);
    while (message.Remaining() > 0)
    {
        // Taken before the type is read, so the difference to message.pos below is the record's
        // full size, type included.
        const uint64_t start = message.pos;
        // RPC records, most of the traffic, are read where they lie; any
        // other record, and one that does not read whole, the full way.
        if (ReadSyncRpcRecord(message, rpc))
        {
            if (!busy)
                busy.emplace();
            ++records;
            ApplyRpc(pass, rpc, message.pos - start);
            continue;
        }
        // Other records add and remove objects and scripts, and the Rpc case in Apply opens a pass
        // of its own.
        pass.Pause();
        try
        {
            // Takes is asked first, so the server does not parse the fields of a type it refuses.
            // Only the reading stands in the try: what a handler throws is not reported as a short
            // record.
            if (!Takes(message) || !ReadSyncRecord(message, record))
            {
                if (m_side == Side::Client)
                    KE_LOG_ERROR("Client::ReceiveSyncMessages - wrong message type.");
                else
                    KE_LOG_ERROR("ReceiveSyncMessage - wrong message type");
                return records;
            }
        }
        catch (const std::exception&)
        {
            if (m_side == Side::Client)
                KE_LOG_ERROR("Client::ProcessSyncMessage - record cut short");
            else
                KE_LOG_ERROR("ReceiveSyncMessage - record of client {} cut short", m_clientId);
            return records;
        }
        ++records;
        Apply(record, message.pos - start);
    }
    return records;
}

void SyncApplier::Apply(const SyncRecord& record, uint64_t recordBytes)
{
    switch (record.type)
    {
    case SyncRecordType::AddScriptComponent: AddScript(record); break;
    case SyncRecordType::DeleteScriptComponent: DeleteScript(record); break;
    case SyncRecordType::AddVoxelDataComponent: AddVoxelData(record); break;
    case SyncRecordType::UpdateVoxelDataComponent: UpdateVoxelData(record); break;
    case SyncRecordType::DeleteVoxelDataComponent: DeleteVoxelData(record); break;
    case SyncRecordType::Rpc:
    {
        // Reached by an RPC record that the direct read declined and the full read accepted; the
        // pass of ApplyRecords is paused meanwhile.
        RpcPass pass(m_scene, m_side == Side::Server);
        ApplyRpc(pass, SyncRpcRecord{record.componentId, record.functionName, record.hasArgs, record.args},
                 recordBytes);
        break;
    }
    case SyncRecordType::DestroyAllObjects: m_scene.DestroyAllObjects(); break;
    }
}

void SyncApplier::AddScript(const SyncRecord& record)
{
    // Asked before the path is walked, so that a refused announcement leaves no new objects
    // behind.
    if (m_scene.FindComponentByUid(record.componentId))
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Component exists already!");
        return;
    }
    Object* object = FindOrCreatePath(m_scene, record.path);
    if (!object)
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Object path error!");
        return;
    }
    const std::shared_ptr<Script> script = m_scene.AddScriptComponent(object);
    if (!script)
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages - Add SC - Add Component failed!");
        return;
    }
    script->SetUid(record.componentId);
    // Stays detached until FlushQueued has compiled the whole batch and calls AttachIfNeeded.
    script->Detach();
    script->SetLuaFilePath(record.scriptFile);
    try
    {
        // Variables that cannot be read cost the script its values, not its place: it is queued
        // and started all the same.
        XFile vars(record.vars.data(), record.vars.size());
        const VarLoadAllowance allowance(m_varItems);
        script->LoadVarsBinary(vars);
    }
    catch (const std::exception& error)
    {
        KE_LOG_ERROR("Client::ReceiveSyncMessages - Add SC - variables not read: {}", error.what());
    }
    script->SetSyncToClients(true);
    mPendingScripts.push_back(script);
}

void SyncApplier::DeleteScript(const SyncRecord& record)
{
    // A script announced earlier in the message has started before it goes.
    FlushPendingScripts();
    // Looked up after the flush, since starting scripts can remove components. The shared pointer
    // keeps the component alive through its removal.
    const std::shared_ptr<Component> component = m_scene.FindComponentByUid(record.componentId);
    if (!component || component->GetType() != TypeId::Script)
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - target Script Component not found!");
        return;
    }
    // Fetched while the component is still attached; it is needed after the removal to see whether
    // anything is left on it.
    Object* object = component->GetObject();
    if (!object)
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - target Script Component has no object attached!");
        return;
    }
    if (!m_scene.RemoveScript(static_cast<Script*>(component.get())))
        KE_LOG_WARN("Client::ReceiveSyncMessages() - Delete SC - removing the component failed!");
    // The server's objects exist on a client only for their synced
    // components: the last one takes its object along.
    else if (object->GetComponents().empty())
        m_scene.DestroyObject(object);
}

void SyncApplier::ApplyRpc(RpcPass& pass, const SyncRpcRecord& record, uint64_t recordBytes)
{
    // An RPC may be for a script announced just before it, which must be running to take the call.
    // The pass is paused only when there is something to flush.
    if (!mPendingScripts.empty())
    {
        pass.Pause();
        FlushQueued();
    }
    const bool fromClient = m_side == Side::Server;
    // A script's received traffic counts a client's record from its type
    // on, and the server's record from the fields after its type.
    constexpr uint64_t kTypeBytes = 2;
    // A record of 20 bytes counts as 20 when a client sent it and as 18 when the server did.
    const uint64_t counted = fromClient ? recordBytes : recordBytes - kTypeBytes;
    const RpcApplyResult result = pass.Apply(record, counted);
    if (fromClient)
    {
        // Name and error text can hold whatever the client sent, so both are escaped before they
        // enter the log.
        if (result.outcome == RpcOutcome::Refused)
            KE_LOG_WARN("ReceiveSyncMessage - RPC '{}' of client {} refused: the script does not sync or the name is "
                        "reserved",
                        EscapePeerText(record.functionName), m_clientId);
        else if (result.outcome == RpcOutcome::BadArguments)
            KE_LOG_ERROR("ReceiveSyncMessage - RPC '{}' of client {} skipped: {}", EscapePeerText(record.functionName),
                         m_clientId, EscapePeerText(result.error));
        return;
    }
    // On a client the other outcomes, a refusal among them, pass without a log line.
    if (result.outcome != RpcOutcome::BadArguments)
        return;
    KE_LOG_ERROR("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error");
    // Not called, yet received: it counts as a call would.
    if (result.script)
        result.script->AddStats(counted + 14);
}

void SyncApplier::AddVoxelData(const SyncRecord& record)
{
    // An id that names a component already is taken only by that VoxelData
    // announced again on its own object; for any other, a second component
    // of that id would stay out of every later record's reach.
    if (const std::shared_ptr<Component> holder = m_scene.FindComponentByUid(record.componentId))
    {
        const Object* holderObject = holder->GetObject();
        // The empty path is ruled out before back() is called on it.
        if (holder->GetType() != TypeId::VoxelData || !holderObject || record.path.empty() ||
            holderObject != m_scene.FindObjectByUid(record.path.back().id))
        {
            KE_LOG_WARN("Client::ReceiveSyncMessages - Add VRC - Component exists already!");
            return;
        }
    }
    Object* target = FindOrCreatePath(m_scene, record.path);
    if (target)
    {
        // Set before the test for an existing component, so a repeated announcement still updates
        // the id although it ends in the warning. The casts keep the low 32 bits: 4294967295
        // becomes -1.
        target->mEntityId = static_cast<int32_t>(static_cast<uint32_t>(record.entityId));
        if (target->GetVoxelDataComponent())
        {
            KE_LOG_WARN("Client::ReceiveSyncMessages - Add VRC - Component exists already!");
            return;
        }
    }
    // A path that could not be walked ends in the same warning as a component that could not be
    // added.
    const auto data = target ? m_scene.AddVoxelDataComponent(target, false) : nullptr;
    if (!data)
    {
        KE_LOG_WARN("Client::ReceiveSyncMessages - Add - Add Component failed!");
        return;
    }
    m_scene.RefreshStaticVoxelData(data.get());
    data->SetUid(record.componentId);
    data->SetSyncToClientsFlag(true);
}

// Changes only the entity id of the owning object. The cast yields null for an unknown id as for a
// component of another type, so both end in one warning.
void SyncApplier::UpdateVoxelData(const SyncRecord& record)
{
    auto* data = dynamic_cast<VoxelData*>(m_scene.FindComponentByUid(record.componentId).get());
    if (data && data->GetObject())
        data->GetObject()->mEntityId = static_cast<int32_t>(static_cast<uint32_t>(record.entityId));
    else
        KE_LOG_WARN("Client::ReceiveSyncMessages - UpdateVRC - VRC not found!");
}

void SyncApplier::DeleteVoxelData(const SyncRecord& record)
{
    auto* data = dynamic_cast<VoxelData*>(m_scene.FindComponentByUid(record.componentId).get());
    if (!data)
        KE_LOG_WARN("Client::ReceiveSyncMessages() - Delete VRC - target Script Component not found!");
    else if (!data->GetObject())
        KE_LOG_WARN("Client::ReceiveSyncMessages() - Delete VRC - target Script Component has no object attached!");
    else
    {
        // Taken before RemoveComponent, after which `data` may no longer be used.
        Object* object = data->GetObject();
        m_scene.RemoveComponent(data);
        if (object->GetComponents().empty())
            m_scene.DestroyObject(object);
    }
}

void SyncApplier::FlushQueued()
{
    // Moved out first: if running these scripts leads back to a flush or queues more scripts, that
    // works on an empty list and not on the one being walked.
    const std::vector<std::shared_ptr<Script>> queued = std::move(mPendingScripts);
    mPendingScripts.clear();
    // Three separate loops, so that no script attaches before all are compiled and none starts
    // before all are attached. Each loop asks IsDestroyed again, because a script that ran before
    // may have destroyed one further on.
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->Compile();
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->AttachIfNeeded();
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->StartIfNeeded();
}
} // namespace ke::scene
